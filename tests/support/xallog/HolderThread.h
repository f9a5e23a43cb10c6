// A thread that holds a mutex from construction to destruction, for tests of what a claim
// made by another thread sees.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace xal::test {

// Guard is the scoped lock the thread holds (xal::LockGuard<M>, xal::SharedLock<M>, ...);
// underHold runs on the thread once it holds the mutex, before the constructor returns.
template <class Guard>
class HolderThread {
 public:
  template <class M>
  explicit HolderThread(M& mu, std::function<void()> underHold = {})
      : thread_([this, &mu, underHold = std::move(underHold)] {
          const Guard lock(mu);
          if (underHold) underHold();
          std::unique_lock<std::mutex> g(gate_);
          held_ = true;
          cv_.notify_all();
          cv_.wait(g, [this] { return release_; });
        }) {
    std::unique_lock<std::mutex> g(gate_);
    cv_.wait(g, [this] { return held_; });
  }
  ~HolderThread() {
    {
      const std::lock_guard<std::mutex> g(gate_);
      release_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HolderThread(const HolderThread&) = delete;
  HolderThread& operator=(const HolderThread&) = delete;

 private:
  std::mutex gate_;
  std::condition_variable cv_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;  // last: it starts once the gate is made
};

}  // namespace xal::test
