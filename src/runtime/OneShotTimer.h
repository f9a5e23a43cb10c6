// Havlo::AsyncTimer<T>: a one-shot timer that calls one member function of its owner.
//
// Contract: a timer is always held by boost::shared_ptr (Start fails, with the LCP00113
// record, on one that is not). Start(interval) arms it on its event loop; when the interval
// has passed the owner's callback runs once on a thread of that loop (for the shared loops,
// an I/O worker; on the main shared loop callbacks of different timers may run at once, so
// callbacks take the locks their work needs). Re-arm from the callback for periodic work. A
// pending wait holds the timer and the timer holds its owner (an intrusive reference), so an
// armed timer keeps both alive until the wait completes; owners Cancel and drop their timers
// when they stop. After Cancel, or once the owner has called SetStopped, completions are
// ignored (debug record). Start, Cancel and the release of the last reference of one timer
// must not run on two threads at once; the flags themselves may be read by the loop's thread
// while the owner sets them.
#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <exception>

#include "runtime/EventLoop.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace timer_detail {
// now + nanoseconds, saturating at the clock's largest and smallest time points.
SteadyClock::time_point SaturatedExpiry(long double nanoseconds);
// The interval in whole microseconds, saturating at the limits of int64.
int64_t SaturatedMicros(long double nanoseconds);
}  // namespace timer_detail

template <class T>
class AsyncTimer : public boost::enable_shared_from_this<AsyncTimer<T>> {
 public:
  using Callback = void (T::*)();

  AsyncTimer(EventLoop& loop, Callback callback, T* owner) : timer_(loop), callback_(callback), owner_(owner) {
    HAVLO_LOG(kLogDebug, "AsyncTimer construct, timerObj is %1, pObj is %2", static_cast<const void*>(this),
              static_cast<const void*>(owner));
  }

  ~AsyncTimer() {
    Cancel();
    HAVLO_LOG(kLogDebug, "AsyncTimer destruct, timerObj is %1, pObj is %2", static_cast<const void*>(this),
              static_cast<const void*>(owner_.get()));
  }

  AsyncTimer(const AsyncTimer&) = delete;
  AsyncTimer& operator=(const AsyncTimer&) = delete;

  // Arms the timer; a wait still pending completes with operation_aborted (and is reported as
  // a failed callback without calling the owner).
  template <class Rep, class Period>
  void Start(std::chrono::duration<Rep, Period> interval) {
    long double ns = std::chrono::duration<long double, std::nano>(interval).count();
    try {
      cancelled_.store(false);
      timer_.ExpiresAt(timer_detail::SaturatedExpiry(ns));
      boost::shared_ptr<AsyncTimer> self = this->shared_from_this();
      timer_.AsyncWait([self](const boost::system::error_code& error) { self->HandleTimeout(error); });
    } catch (const std::exception& e) {
      HAVLO_LOG(kLogError, "async_wait failed, interval %1 us, error : %2", timer_detail::SaturatedMicros(ns), e.what())
          .AddTag("errorCode:LCP00113");
    }
  }

  void Cancel() {
    try {
      cancelled_.store(true);
      timer_.Cancel();
      HAVLO_LOG(kLogDebug, "Timer cancelled");
    } catch (const std::exception& e) {
      HAVLO_LOG(kLogError, "cancel timer failed : %1", e.what()).AddTag("errorCode:LCP00114");
    }
  }

  // Later completions are ignored; Start stays usable.
  void SetStopped() { stopped_.store(true); }
  bool Stopped() const { return stopped_.load(); }

  // The completion handler of the pending wait.
  void HandleTimeout(const boost::system::error_code& error) {
    if (cancelled_.load() || stopped_.load()) {
      HAVLO_LOG(kLogDebug, "Ignoring timer callback triggered for cancelled timer");
      return;
    }
    if (error) {
      HAVLO_LOG(kLogError, "timer callback failed, Error code : %1, %2", error.message(), error.category().name())
          .AddTag("errorCode:LCP00113");
      return;
    }
    (owner_.get()->*callback_)();
  }

 private:
  SteadyTimer timer_;
  Callback callback_;
  boost::intrusive_ptr<T> owner_;  // released before the timer is destroyed
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace Havlo
