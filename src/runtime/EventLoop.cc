#include "runtime/EventLoop.h"

#include <boost/system/system_error.hpp>

#include "runtime/EventLoopBackend.h"

namespace Havlo {

const char* ReactorKindName(ReactorKind kind) { return kind == ReactorKind::kEpoll ? "epoll" : "poll"; }

EventLoop::WorkGuard::WorkGuard(EventLoop& loop) : loop_(&loop) { loop_->WorkStarted(); }

EventLoop::WorkGuard::~WorkGuard() { Reset(); }

void EventLoop::WorkGuard::Reset() {
  if (loop_) {
    EventLoop* loop = loop_;
    loop_ = nullptr;
    loop->WorkFinished();
  }
}

SteadyTimer::SteadyTimer(EventLoop& loop) : loop_(&loop), impl_(loop.NewTimer()) {}

SteadyTimer::~SteadyTimer() = default;

std::size_t SteadyTimer::ExpiresAt(SteadyClock::time_point expiry) { return impl_->ExpiresAt(expiry); }

std::size_t SteadyTimer::ExpiresAfter(SteadyClock::duration interval) {
  return impl_->ExpiresAt(SteadyClock::now() + interval);
}

SteadyClock::time_point SteadyTimer::Expiry() const { return impl_->Expiry(); }

void SteadyTimer::AsyncWait(EventLoop::WaitHandler handler) { impl_->AsyncWait(std::move(handler)); }

std::size_t SteadyTimer::Cancel() { return impl_->Cancel(); }

FdWatch::FdWatch(EventLoop& loop, int fd) : loop_(&loop), fd_(fd) {
  boost::system::error_code ec;
  impl_ = loop.NewWatch(fd, ec);
  if (ec) throw boost::system::system_error(ec, "FdWatch");
}

FdWatch::FdWatch(EventLoop& loop, int fd, boost::system::error_code& ec) : loop_(&loop), fd_(fd) {
  ec.clear();
  impl_ = loop.NewWatch(fd, ec);
  if (ec) impl_.reset();
}

FdWatch::~FdWatch() = default;

void FdWatch::AsyncWait(Event event, EventLoop::WaitHandler handler) {
  if (!impl_) {
    // An unusable watch still completes its waits, as a wait on a bad descriptor would.
    loop_->Post([h = std::move(handler)] { h(boost::system::error_code(EBADF, boost::system::system_category())); });
    return;
  }
  impl_->AsyncWait(event, std::move(handler));
}

void FdWatch::Cancel() {
  if (impl_) impl_->Cancel();
}

}  // namespace Havlo
