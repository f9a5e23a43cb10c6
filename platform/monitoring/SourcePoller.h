// The monitoring service's poll of its event sources: every started source is polled (its poll
// callback called with its event types) on a thread of the service, once per interval of its
// own, the first time one interval after it started. A poll that comes late does not make up
// the ones it missed: the next is one interval after it.
//
// Contract: every call may come from any thread. One mutex guards the sources; it is never held
// while a source is polled, and sources are polled one at a time. Remove returns only once no
// poll of that source is running (a poll's own Remove does not wait), so after it the source
// may go. The process's poller (Instance) starts its thread with the first source and stops it
// at process exit, before the objects built before it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

namespace xal::monitoring {

class EventSourceAPI;

class SourcePoller {
 public:
  using Clock = std::chrono::steady_clock;

  static SourcePoller& Instance();

  // withThread false: only PollDue polls (tests).
  explicit SourcePoller(bool withThread);
  ~SourcePoller();
  SourcePoller(const SourcePoller&) = delete;
  SourcePoller& operator=(const SourcePoller&) = delete;

  // Polls source every interval from now on; a source already added takes the new interval.
  void Add(EventSourceAPI* source, Clock::duration interval, Clock::time_point now = Clock::now());
  void Remove(EventSourceAPI* source);
  // Polls every source due at now; the time the next one is due (Clock::time_point::max() when
  // there is none).
  Clock::time_point PollDue(Clock::time_point now) XAL_EXCLUDES(mu_);
  // Ends the thread; sources added later are no longer polled by it.
  void Stop();

  // ---- Read access (tests) ----
  std::size_t SourceCount() const;
  // Removals waiting for a poll in progress.
  std::size_t RemovalsWaiting() const;

 private:
  struct Entry {
    EventSourceAPI* source;
    Clock::duration interval;
    Clock::time_point due;
  };
  void Run();
  Clock::time_point NextDue() const XAL_REQUIRES(mu_);

  mutable xal::Mutex mu_;
  std::condition_variable changed_;
  std::vector<Entry> entries_ XAL_GUARDED_BY(mu_);
  EventSourceAPI* polling_ XAL_GUARDED_BY(mu_) = nullptr;  // the source being polled, and by which thread
  std::thread::id pollingThread_ XAL_GUARDED_BY(mu_);
  std::size_t removalsWaiting_ XAL_GUARDED_BY(mu_) = 0;
  const bool withThread_;
  bool stopping_ XAL_GUARDED_BY(mu_) = false;
  std::thread thread_ XAL_GUARDED_BY(mu_);
};

}  // namespace xal::monitoring
