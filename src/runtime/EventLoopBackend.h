// What a reactor backend provides behind EventLoop, SteadyTimer and FdWatch (internal to the
// runtime; users include EventLoop.h). A backend object is created and used under the
// contract of EventLoop.h: one user thread at a time per object, loop outlives the object.
#pragma once

#include <memory>

#include "runtime/EventLoop.h"

namespace Havlo::detail {

class TimerBackend {
 public:
  virtual ~TimerBackend() = default;  // cancels pending waits
  virtual std::size_t ExpiresAt(SteadyClock::time_point expiry) = 0;
  virtual SteadyClock::time_point Expiry() const = 0;
  virtual void AsyncWait(EventLoop::WaitHandler handler) = 0;
  virtual std::size_t Cancel() = 0;
};

class WatchBackend {
 public:
  virtual ~WatchBackend() = default;  // cancels pending waits, deregisters, leaves fd open
  virtual void AsyncWait(FdWatch::Event event, EventLoop::WaitHandler handler) = 0;
  virtual void Cancel() = 0;
};

// The epoll backend (Boost.Asio io_context). Making it builds no reactor yet.
std::unique_ptr<EventLoop> MakeAsioEventLoop();
// Builds the epoll reactor of a loop made by MakeAsioEventLoop; throws boost::system::system_error
// when epoll is unavailable.
void BuildEpollReactor(EventLoop& asioLoop);
// Registers fd with that loop's epoll reactor and deregisters it at once (without closing it).
// Returns 0 or the registration's error number.
int ProbeEpollRegistration(EventLoop& asioLoop, int fd);

// The poll(2) backend. Throws boost::system::system_error when its wake-up descriptor cannot be made.
std::unique_ptr<EventLoop> MakePollEventLoop();

}  // namespace Havlo::detail
