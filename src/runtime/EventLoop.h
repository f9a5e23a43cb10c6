// Event loops of the agent: posted handlers, one-shot steady timers and descriptor readiness.
//
// Contract (what a user of a loop may rely on, whichever reactor serves it):
// - A loop is created by EventLoop::Create(), which probes the reactors once for this loop and
//   keeps the choice for its life: epoll (Boost.Asio's io_context) when it serves a TCP socket,
//   a Unix stream socket, a pipe and a Unix socket pair, otherwise our poll(2) reactor. The two
//   behave the same for everything below; Reactor() tells which one serves the loop.
// - Handlers run only on threads inside Run(). Several threads may run one loop at once, and
//   then handlers run concurrently; with one thread they run one at a time, posted handlers in
//   posting order. A handler may post, arm, cancel and destroy timers and watches, and may call
//   Stop(); it must not destroy its own loop.
// - Post, Run, Stop, Stopped and Restart are safe from any thread at any time.
// - Run() returns when Stop() is called, or when the loop runs out of work: no queued handler,
//   no pending wait and no WorkGuard. Running out of work stops the loop as Stop() does. A
//   stopped loop's Run() returns at once until Restart(); its queued handlers and pending waits
//   stay queued. Destroying a loop destroys what is still queued without running it.
// - SteadyTimer and FdWatch belong to one loop and must be destroyed before it. One object must
//   not be used from two threads at once; distinct objects may. Each AsyncWait handler runs
//   exactly once on the loop (unless the loop is stopped for good or destroyed first): with
//   success when the timer expired or the descriptor is ready, with
//   boost::asio::error::operation_aborted when the wait was cancelled, its timer's expiry was
//   changed, or its object was destroyed.
// - Readiness is level-triggered: a read wait completes while the descriptor is readable or has
//   an error or hang-up pending, a write wait while it is writable or has an error pending.
//   Completions may be spurious: use non-blocking descriptors and treat EAGAIN as "wait again".
//   FdWatch never closes the descriptor; destroy the watch before closing it.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace Havlo {

using SteadyClock = std::chrono::steady_clock;

enum class ReactorKind { kEpoll, kPoll };

// "epoll" or "poll".
const char* ReactorKindName(ReactorKind kind);

namespace detail {
class TimerBackend;
class WatchBackend;
}  // namespace detail

class EventLoop {
 public:
  using Handler = std::function<void()>;
  using WaitHandler = std::function<void(const boost::system::error_code&)>;

  // Probes the reactors (see ReactorSelection.h) and builds the loop on the chosen one.
  // Throws boost::system::system_error when neither reactor can be built.
  static std::unique_ptr<EventLoop> Create();

  virtual ~EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  virtual ReactorKind Reactor() const = 0;

  // Runs handlers on the calling thread until the loop stops; returns how many ran.
  // An exception thrown by a handler leaves Run() through the calling thread; the loop stays usable.
  virtual std::size_t Run() = 0;
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
  // Clears the stopped state so that Run() may be called again.
  virtual void Restart() = 0;
  virtual void Post(Handler handler) = 0;

  // Keeps Run() from returning for lack of work while it exists.
  class WorkGuard {
   public:
    explicit WorkGuard(EventLoop& loop);
    ~WorkGuard();
    WorkGuard(const WorkGuard&) = delete;
    WorkGuard& operator=(const WorkGuard&) = delete;
    // Gives the work up early (idempotent).
    void Reset();

   private:
    EventLoop* loop_;
  };

 protected:
  EventLoop() = default;

 private:
  friend class SteadyTimer;
  friend class FdWatch;

  virtual std::unique_ptr<detail::TimerBackend> NewTimer() = 0;
  virtual std::unique_ptr<detail::WatchBackend> NewWatch(int fd, boost::system::error_code& ec) = 0;
  virtual void WorkStarted() = 0;
  virtual void WorkFinished() = 0;
};

// A one-shot waitable timer over the monotonic clock. Waits started on it complete when the
// expiry is reached; a wait started on an expired timer completes at once.
class SteadyTimer {
 public:
  explicit SteadyTimer(EventLoop& loop);
  ~SteadyTimer();  // cancels pending waits
  SteadyTimer(const SteadyTimer&) = delete;
  SteadyTimer& operator=(const SteadyTimer&) = delete;

  // Sets the expiry; pending waits complete with operation_aborted. Returns how many.
  std::size_t ExpiresAt(SteadyClock::time_point expiry);
  std::size_t ExpiresAfter(SteadyClock::duration interval);
  SteadyClock::time_point Expiry() const;
  void AsyncWait(EventLoop::WaitHandler handler);
  // Pending waits complete with operation_aborted; returns how many.
  std::size_t Cancel();
  EventLoop& Loop() const { return *loop_; }

 private:
  EventLoop* loop_;
  std::unique_ptr<detail::TimerBackend> impl_;
};

// Readiness waits on a descriptor the caller owns.
class FdWatch {
 public:
  enum class Event { kReadable, kWritable };

  // Registers fd with the loop's reactor; throws boost::system::system_error on failure
  // (the second form reports it in ec and leaves the watch unusable: Valid() is false).
  // A descriptor has at most one watch per loop (EEXIST otherwise); a closed one gives EBADF.
  FdWatch(EventLoop& loop, int fd);
  FdWatch(EventLoop& loop, int fd, boost::system::error_code& ec);
  ~FdWatch();  // cancels pending waits and deregisters; the descriptor stays open
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  bool Valid() const { return impl_ != nullptr; }
  int Fd() const { return fd_; }
  // Several waits of either kind may be pending at once.
  void AsyncWait(Event event, EventLoop::WaitHandler handler);
  // Pending waits of both kinds complete with operation_aborted.
  void Cancel();
  EventLoop& Loop() const { return *loop_; }

 private:
  EventLoop* loop_;
  int fd_;
  std::unique_ptr<detail::WatchBackend> impl_;
};

}  // namespace Havlo
