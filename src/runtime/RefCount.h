// Intrusive reference counting of the agent's long-lived objects.
//
// Contract: two families. xal::RefCounted<T, Base> (platform/xallog/RefCounted.h; relaxed
// increments, release-ordered decrements with an acquire fence on the last one) and the
// smaller RefCounter<T>, whose hooks count with sequentially consistent operations. Either
// way an object starts at 0, boost::intrusive_ptr holders count it from any thread, and the
// thread that drops the last reference destroys it through its virtual destructor.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "platform/xallog/RefCounted.h"

template <class T>
class RefCounter {
 public:
  virtual ~RefCounter() = default;
  int32_t RefCount() const { return count_.load(); }

  friend void intrusive_ptr_add_ref(const RefCounter* p) { p->count_.fetch_add(1); }
  friend void intrusive_ptr_release(const RefCounter* p) {
    if (p->count_.fetch_sub(1) == 1) delete p;
  }

 protected:
  RefCounter() = default;
  RefCounter(const RefCounter&) : count_(0) {}
  RefCounter& operator=(const RefCounter&) { return *this; }

 private:
  mutable std::atomic<int32_t> count_{0};
};
