// A one-byte spin lock for a few instructions of work.
//
// Contract: lock/unlock pair on one thread; never take another lock while holding it. An
// uncontended lock costs one atomic exchange; under contention it retries once at once, then
// sleeps 1 microsecond before each further attempt. Meets the Lockable requirements.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace xal {

class SpinLock {
 public:
  bool try_lock() { return state_.exchange(1, std::memory_order_acquire) == 0; }
  void lock() {
    if (try_lock() || try_lock()) return;
    do {
      timespec pause{0, 1000};
      nanosleep(&pause, nullptr);
    } while (!try_lock());
  }
  void unlock() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint8_t> state_{0};
};

}  // namespace xal
