// A one-byte spin lock for a few instructions of work.
//
// Contract: lock/unlock pair on one thread; never take another lock while holding it. An
// uncontended lock costs one atomic exchange; under contention it retries once at once, then
// sleeps 1 microsecond before each further attempt. Meets the Lockable requirements; a
// capability for the lock analysis (hold it with xal::LockGuard).
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/xallog/ThreadAnnotations.h"

namespace xal {

class XAL_CAPABILITY("mutex") SpinLock {
 public:
  bool try_lock() XAL_TRY_ACQUIRE(true) { return state_.exchange(1, std::memory_order_acquire) == 0; }
  void lock() XAL_ACQUIRE() {
    if (try_lock() || try_lock()) return;
    do {
      timespec pause{0, 1000};
      nanosleep(&pause, nullptr);
    } while (!try_lock());
  }
  void unlock() XAL_RELEASE() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint8_t> state_{0};
};

}  // namespace xal
