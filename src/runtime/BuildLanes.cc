#include "runtime/BuildLanes.h"

#include <pthread.h>

#include <algorithm>

namespace Havlo {

namespace {
// Items a lane takes at a time: neighbours share their switch's and their cache's lines.
constexpr size_t kRun = 16;
}  // namespace

BuildLanes::BuildLanes(int lanes) : lanes_(std::max(lanes, 1)) {}

BuildLanes::~BuildLanes() {
  {
    const xal::LockGuard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void BuildLanes::Start(size_t n, std::function<void(int lane, size_t i)> work) {
  const xal::LockGuard lock(mutex_);
  if (threads_.empty()) {
    threads_.reserve(static_cast<size_t>(lanes_));
    for (int i = 0; i < lanes_; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }
  work_ = std::move(work);
  items_ = n;
  next_.store(0, std::memory_order_relaxed);
  running_ = lanes_;
#if XAL_LOCK_OWNER_CHECKS
  starter_ = std::this_thread::get_id();
#endif
  ++round_;
  wake_.notify_all();
}

void BuildLanes::Wait() {
  xal::UniqueLock lock(mutex_);
  lock.Wait(done_, [this]() XAL_REQUIRES(mutex_) { return running_ == 0; });
  work_ = nullptr;
}

void BuildLanes::Loop(int lane) {
  ::pthread_setname_np(::pthread_self(), "xal-build");
  uint64_t seen = 0;
  xal::UniqueLock lock(mutex_);
  while (true) {
    lock.Wait(wake_, [&]() XAL_REQUIRES(mutex_) { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    const auto* work = &work_;
    const size_t n = items_;
#if XAL_LOCK_OWNER_CHECKS
    lane::t_starter = starter_;
#endif
    lock.unlock();
    for (size_t begin = next_.fetch_add(kRun, std::memory_order_relaxed); begin < n;
         begin = next_.fetch_add(kRun, std::memory_order_relaxed)) {
      const size_t end = std::min(n, begin + kRun);
      for (size_t i = begin; i < end; ++i) (*work)(lane, i);
    }
    lock.lock();
#if XAL_LOCK_OWNER_CHECKS
    lane::t_starter = std::thread::id();
#endif
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace Havlo
