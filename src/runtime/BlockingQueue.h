// Havlo::MsgQueue<T>: the hand-off queue of heap items between threads.
//
// Contract: any number of producers push T* (ownership passes to the queue when Push returns
// true; on false the caller keeps the item); consumers pop in arrival order and own what they
// get. The queue's mutex is a leaf lock, never held while an item is processed. Stop() wakes
// every waiter: afterwards pushes fail and pops return nullptr at once; items still queued are
// destroyed with the queue. The agent builds every queue unbounded and blocking on both sides.
#pragma once

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <deque>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/Logger.h"

namespace Havlo {

template <class T>
class MsgQueue {
 public:
  static constexpr unsigned kUnlimited = 0xFFFFFFFFu;

  MsgQueue(unsigned capacity = kUnlimited, bool blockWhenFull = true, bool blockWhenEmpty = true)
      : capacity_(capacity), blockWhenFull_(blockWhenFull), blockWhenEmpty_(blockWhenEmpty) {}
  ~MsgQueue() {
    for (T* item : items_) delete item;
  }
  MsgQueue(const MsgQueue&) = delete;
  MsgQueue& operator=(const MsgQueue&) = delete;

  bool Push(T* item) XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    if (stopping_) return false;
    for (;;) {
      if (capacity_ == kUnlimited || items_.size() < capacity_) {
        items_.push_back(item);
        if (waitingPoppers_) notEmpty_.notify_all();
        return true;
      }
      if (!blockWhenFull_) {
        lock.unlock();
        HAVLO_LOG(kLogError, "Msg Queue is full!").AddTag("errorCode:LCP00008");
        return false;
      }
      ++waitingPushers_;
      lock.Wait(notFull_);
      --waitingPushers_;
      if (stopping_) {
        waitersGone_.notify_all();
        return false;
      }
    }
  }

  T* Pop() XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    if (stopping_) return nullptr;
    while (items_.empty()) {
      if (!blockWhenEmpty_) return nullptr;
      ++waitingPoppers_;
      lock.Wait(notEmpty_);
      --waitingPoppers_;
      if (stopping_) {
        waitersGone_.notify_all();
        return nullptr;
      }
    }
    T* item = items_.front();
    items_.pop_front();
    if (waitingPushers_) notFull_.notify_all();
    return item;
  }

  // Ends the queue's service: wakes every waiting push and pop, which give up.
  void Stop() XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    stopping_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  // Waits until no push or pop is waiting any more (after Stop).
  void WaitForWaiters() XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    while (waitingPushers_ || waitingPoppers_) lock.Wait(waitersGone_);
  }

  bool Stopped() const XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    return stopping_;
  }
  size_t Size() const XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    return items_.size();
  }
  unsigned WaitingPoppers() const XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    return waitingPoppers_;
  }
  unsigned WaitingPushers() const XAL_EXCLUDES(mu_) {
    Lock lock(mu_);
    return waitingPushers_;
  }

 private:
  using Mutex = xal::BasicMutex<boost::mutex, boost::unique_lock>;
  using Lock = xal::UniqueLock<Mutex>;

  mutable Mutex mu_;
  std::deque<T*> items_ XAL_GUARDED_BY(mu_);
  const unsigned capacity_;
  const bool blockWhenFull_;
  unsigned waitingPushers_ XAL_GUARDED_BY(mu_) = 0;
  const bool blockWhenEmpty_;
  unsigned waitingPoppers_ XAL_GUARDED_BY(mu_) = 0;
  bool stopping_ XAL_GUARDED_BY(mu_) = false;
  boost::condition_variable_any notEmpty_;
  boost::condition_variable_any notFull_;
  boost::condition_variable_any waitersGone_;
};

}  // namespace Havlo
