// Lanes: a few threads that build the items of one pass while the thread that asked for them
// waits, holding the process-wide mutex for them (see runtime/Lane.h for what a build on a lane
// may do).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/Lane.h"

namespace Havlo {

class BuildLanes {
 public:
  // The threads (named "xal-build") start at the first Start.
  explicit BuildLanes(int lanes);
  ~BuildLanes();
  BuildLanes(const BuildLanes&) = delete;
  BuildLanes& operator=(const BuildLanes&) = delete;

  int Lanes() const { return lanes_; }
  // Starts work(lane, i) once for every i in [0, n), the items taken in order in small runs by
  // the lanes (0 .. Lanes() - 1); Wait returns when all have run. One round at a time: each
  // Start is waited for before the next.
  void Start(size_t n, std::function<void(int lane, size_t i)> work);
  void Wait();

 private:
  void Loop(int lane);

  const int lanes_;
  xal::Mutex mutex_;
  std::vector<std::thread> threads_ XAL_GUARDED_BY(mutex_);
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t round_ XAL_GUARDED_BY(mutex_) = 0;  // rounds begun
  bool stop_ XAL_GUARDED_BY(mutex_) = false;
  int running_ XAL_GUARDED_BY(mutex_) = 0;  // lanes still in the current round
  size_t items_ XAL_GUARDED_BY(mutex_) = 0;
  // The lanes call it without the lock, through a pointer taken under it; it stays in place
  // until Wait has seen every lane finish the round.
  std::function<void(int, size_t)> work_ XAL_GUARDED_BY(mutex_);
  std::atomic<size_t> next_{0};
#if XAL_LOCK_OWNER_CHECKS
  std::thread::id starter_ XAL_GUARDED_BY(mutex_);  // of the current round
#endif
};

}  // namespace Havlo
