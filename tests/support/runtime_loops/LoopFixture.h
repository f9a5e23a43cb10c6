// Fixtures for tests that run on the agent's event loops.
//
// Contract: MakeLoopOn builds a loop through the real probe, forcing the poll reactor by an
// injected epoll failure; ScopedReactor does the same process-wide for loops that other code
// creates (the shared loops). LoopThreads runs a loop on its own threads, holding a work guard,
// until it is destroyed (which stops the loop and joins). Parameterise a suite with
// BothReactors() and ReactorName to run every case on epoll and on poll.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/EventLoop.h"
#include "runtime/ReactorSelection.h"

namespace Havlo::test {

std::unique_ptr<EventLoop> MakeLoopOn(ReactorKind kind);

// Forces the reactor of every loop created while it exists; restores the previous fault.
class ScopedReactor {
 public:
  explicit ScopedReactor(ReactorKind kind);
  ~ScopedReactor();
  ScopedReactor(const ScopedReactor&) = delete;
  ScopedReactor& operator=(const ScopedReactor&) = delete;

 private:
  ReactorProbeFault saved_;
};

class LoopThreads {
 public:
  LoopThreads(EventLoop& loop, int threads);
  ~LoopThreads();
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;
  // Stops the loop and joins the threads (idempotent).
  void Join();

 private:
  EventLoop& loop_;
  std::unique_ptr<EventLoop::WorkGuard> guard_;
  std::vector<std::thread> threads_;
};

inline auto BothReactors() { return ::testing::Values(ReactorKind::kEpoll, ReactorKind::kPoll); }
std::string ReactorName(const ::testing::TestParamInfo<ReactorKind>& info);

// Polls pred until it holds or the deadline passes; true when it held.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Number of descriptors open in this process.
int OpenDescriptorCount();



namespace detail {
inline ReactorProbeFault FaultFor(ReactorKind kind) {
  ReactorProbeFault f;
  if (kind == ReactorKind::kPoll) f.epollUnavailable = true;
  return f;
}
}  // namespace detail

inline std::unique_ptr<EventLoop> MakeLoopOn(ReactorKind kind) {
  ScopedReactor scoped(kind);
  auto loop = EventLoop::Create();
  EXPECT_EQ(loop->Reactor(), kind);
  return loop;
}

inline ScopedReactor::ScopedReactor(ReactorKind kind) : saved_(CurrentReactorProbeFault()) {
  SetReactorProbeFault(detail::FaultFor(kind));
}

inline ScopedReactor::~ScopedReactor() { SetReactorProbeFault(saved_); }

inline LoopThreads::LoopThreads(EventLoop& loop, int threads)
    : loop_(loop), guard_(std::make_unique<EventLoop::WorkGuard>(loop)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop_.Run(); });
}

inline LoopThreads::~LoopThreads() { Join(); }

inline void LoopThreads::Join() {
  if (guard_) {
    loop_.Stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    guard_.reset();
  }
}

inline std::string ReactorName(const ::testing::TestParamInfo<ReactorKind>& info) { return ReactorKindName(info.param); }

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline int OpenDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int n = 0;
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n - 1;  // the directory's own descriptor
}

}  // namespace Havlo::test
