/*
 * Calls Poll on registered sources when their intervals have passed. Add stores the due time and,
 * if the poller is to have a thread, starts it on first use; Run sleeps until the earliest due
 * time and leaves the polling to PollDue. mu_ guards the entries and is released during a poll,
 * while polling_ and pollingThread_ record whose poll is running so that Remove can wait for it.
 * After Stop no new thread is started.
 */
#include "platform/monitoring/SourcePoller.h"

#include <algorithm>
#include <cstdlib>

#include "platform/monitoring/EventSourceAPI.h"

namespace xal::monitoring {

SourcePoller& SourcePoller::Instance() {
  // Never destroyed: sources held by objects that outlive every other static (reporters in
  // function-local singletons) still remove themselves from it. Its thread ends at exit.
  static SourcePoller* const poller = [] {
    auto* p = new SourcePoller(true);
    std::atexit([] { Instance().Stop(); });
    return p;
  }();
  return *poller;
}

SourcePoller::SourcePoller(bool withThread) : withThread_(withThread) {}

SourcePoller::~SourcePoller() { Stop(); }

void SourcePoller::Add(EventSourceAPI* source, Clock::duration interval, Clock::time_point now) {
  xal::LockGuard lock(mu_);
  // The first poll comes one interval after now; adding a source again replaces its interval and
  // due time.
  const Entry entry{source, interval, now + interval};
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.source == source; });
  if (it != entries_.end()) {
    *it = entry;
  } else {
    entries_.push_back(entry);
  }
  if (withThread_ && !stopping_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
}

void SourcePoller::Remove(EventSourceAPI* source) {
  xal::UniqueLock lock(mu_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.source == source; }),
                 entries_.end());
  // The entry is already gone, so what is left to wait for is a poll in progress. A poll that
  // removes its own source returns at once, since it would wait for itself.
  if (polling_ != source || pollingThread_ == std::this_thread::get_id()) return;
  ++removalsWaiting_;
  changed_.notify_all();
  lock.Wait(changed_, [this, source]() XAL_REQUIRES(mu_) { return polling_ != source; });
  --removalsWaiting_;
}

SourcePoller::Clock::time_point SourcePoller::NextDue() const {
  Clock::time_point next = Clock::time_point::max();
  for (const Entry& e : entries_) next = std::min(next, e.due);
  return next;
}

SourcePoller::Clock::time_point SourcePoller::PollDue(Clock::time_point now) {
  xal::UniqueLock lock(mu_);
  for (;;) {
    // The most overdue first; each source at most once, since its next time is after now.
    auto it = std::min_element(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.due < b.due; });
    if (it == entries_.end() || it->due > now) return NextDue();
    // Counted from now, not from the missed time: with interval 60, due 100 and now 250 there is
    // one poll and the next is due at 310.
    it->due = now + it->interval;
    EventSourceAPI* source = it->source;
    polling_ = source;
    pollingThread_ = std::this_thread::get_id();
    lock.unlock();
    source->Poll();
    lock.lock();
    polling_ = nullptr;
    pollingThread_ = {};
    changed_.notify_all();
  }
}

void SourcePoller::Run() {
  xal::UniqueLock lock(mu_);
  while (!stopping_) {
    const Clock::time_point next = NextDue();
    if (next <= Clock::now()) {
      lock.unlock();
      PollDue(Clock::now());
      lock.lock();
    } else if (next == Clock::time_point::max()) {
      lock.Wait(changed_);
    } else {
      lock.WaitUntil(changed_, next);
    }
  }
}

void SourcePoller::Stop() {
  std::thread thread;
  {
    xal::LockGuard lock(mu_);
    stopping_ = true;
    changed_.notify_all();
    // Taking the thread out under the lock leaves one caller to join it; a later Stop finds none.
    // The join happens outside the lock because Run needs mu_ to end.
    thread.swap(thread_);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // a poll that stops its own poller: the loop ends after it
    return;
  }
  thread.join();
}

std::size_t SourcePoller::SourceCount() const {
  xal::LockGuard lock(mu_);
  return entries_.size();
}

std::size_t SourcePoller::RemovalsWaiting() const {
  xal::LockGuard lock(mu_);
  return removalsWaiting_;
}

}  // namespace xal::monitoring
