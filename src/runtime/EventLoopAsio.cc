// The epoll backend: Boost.Asio's io_context, whose reactor on Linux is its epoll reactor.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/EventLoopBackend.h"

namespace Havlo::detail {

namespace {

class AsioTimer final : public TimerBackend {
 public:
  explicit AsioTimer(boost::asio::io_context& ctx) : timer_(ctx) {}
  std::size_t ExpiresAt(SteadyClock::time_point expiry) override { return timer_.expires_at(expiry); }
  SteadyClock::time_point Expiry() const override { return timer_.expiry(); }
  void AsyncWait(EventLoop::WaitHandler handler) override { timer_.async_wait(std::move(handler)); }
  std::size_t Cancel() override { return timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

class AsioWatch final : public WatchBackend {
 public:
  explicit AsioWatch(boost::asio::io_context& ctx) : descriptor_(ctx) {}
  ~AsioWatch() override {
    // Deregisters and completes pending waits with operation_aborted; the descriptor stays open.
    if (descriptor_.is_open()) descriptor_.release();
  }
  void Assign(int fd, boost::system::error_code& ec) { descriptor_.assign(fd, ec); }
  void AsyncWait(FdWatch::Event event, EventLoop::WaitHandler handler) override {
    descriptor_.async_wait(event == FdWatch::Event::kReadable ? boost::asio::posix::descriptor_base::wait_read
                                                              : boost::asio::posix::descriptor_base::wait_write,
                           std::move(handler));
  }
  void Cancel() override {
    boost::system::error_code ignored;
    descriptor_.cancel(ignored);
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;
};

}  // namespace

namespace {

class AsioEventLoop final : public EventLoop {
 public:
  ReactorKind Reactor() const override { return ReactorKind::kEpoll; }
  std::size_t Run() override { return ctx_.run(); }
  void Stop() override { ctx_.stop(); }
  bool Stopped() const override { return ctx_.stopped(); }
  void Restart() override { ctx_.restart(); }
  void Post(Handler handler) override { boost::asio::post(ctx_, std::move(handler)); }

  boost::asio::io_context& Context() { return ctx_; }

 private:
  std::unique_ptr<TimerBackend> NewTimer() override { return std::make_unique<AsioTimer>(ctx_); }
  std::unique_ptr<WatchBackend> NewWatch(int fd, boost::system::error_code& ec) override {
    auto watch = std::make_unique<AsioWatch>(ctx_);
    watch->Assign(fd, ec);
    if (ec) return nullptr;
    return watch;
  }
  void WorkStarted() override { ctx_.get_executor().on_work_started(); }
  void WorkFinished() override { ctx_.get_executor().on_work_finished(); }

  boost::asio::io_context ctx_;
};

}  // namespace

std::unique_ptr<EventLoop> MakeAsioEventLoop() { return std::make_unique<AsioEventLoop>(); }

void BuildEpollReactor(EventLoop& loop) {
  // The descriptor service's construction builds (or finds) the loop's epoll reactor and
  // throws boost::system::system_error when epoll cannot be set up.
  boost::asio::posix::stream_descriptor probe(static_cast<AsioEventLoop&>(loop).Context());
}

int ProbeEpollRegistration(EventLoop& loop, int fd) {
  boost::asio::posix::stream_descriptor probe(static_cast<AsioEventLoop&>(loop).Context());
  boost::system::error_code ec;
  probe.assign(fd, ec);
  if (ec) return ec.value() ? ec.value() : EINVAL;
  probe.release();
  return 0;
}

}  // namespace Havlo::detail
