// Units of work for the work group (WorkGroup.h).
//
// Contract: a WorkItem is held by boost::shared_ptr; the group keeps its reference until the
// item has run and drops it outside the group's lock, so an item (and an owner whose last
// reference it holds) may enqueue further items from its destructor. WorkItemImpl<T> binds one
// member function of one intrusively counted object and holds a reference to the object for
// the item's life.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>
#include <chrono>

namespace Havlo {

class WorkItem {
 public:
  virtual ~WorkItem() = default;
  virtual void Run() = 0;

 private:
  friend class WorkGroup;
  std::chrono::steady_clock::time_point enqueueTime_{};  // written by Enqueue, read on dequeue
};

template <class T>
class WorkItemImpl : public WorkItem, private boost::noncopyable {
 public:
  using Method = void (T::*)();

  WorkItemImpl(Method method, const boost::intrusive_ptr<T>& object) : method_(method), object_(object) {}
  void Run() override { (object_.get()->*method_)(); }

 private:
  Method method_;
  boost::intrusive_ptr<T> object_;
};

}  // namespace Havlo
