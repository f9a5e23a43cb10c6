#include "platform/provider/AsioXalProvider.h"

#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "platform/xallog/Logger.h"

namespace xal {

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

class AsioRepeatedTimer : public RepeatedTimer, public std::enable_shared_from_this<AsioRepeatedTimer> {
 public:
  AsioRepeatedTimer(boost::asio::io_context& io, std::chrono::nanoseconds period, std::function<void()> callback)
      : timer_(io), period_(period), callback_(std::move(callback)) {}

  void Arm() {
    timer_.expires_after(period_);
    std::weak_ptr<AsioRepeatedTimer> weak = weak_from_this();
    timer_.async_wait([weak](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || self->cancelled_) return;
      ++self->fired_;
      self->callback_();
      if (!self->cancelled_) self->Arm();
    });
  }

  void Cancel() override {
    if (cancelled_.exchange(true)) return;
    // The wait is cancelled on the loop, where the timer lives; the flag stops the callback now.
    boost::asio::post(timer_.get_executor(), [self = shared_from_this()]() { self->timer_.cancel(); });
  }

  uint64_t Fired() const override { return fired_; }

 private:
  boost::asio::steady_timer timer_;
  std::chrono::nanoseconds period_;
  std::function<void()> callback_;
  std::atomic<bool> cancelled_{false};
  std::atomic<uint64_t> fired_{0};
};

// The caller's handle: dropping it cancels the timer.
class TimerHandle : public RepeatedTimer {
 public:
  explicit TimerHandle(std::shared_ptr<AsioRepeatedTimer> timer) : timer_(std::move(timer)) {}
  ~TimerHandle() override { timer_->Cancel(); }
  void Cancel() override { timer_->Cancel(); }
  uint64_t Fired() const override { return timer_->Fired(); }

 private:
  std::shared_ptr<AsioRepeatedTimer> timer_;
};

}  // namespace

std::shared_ptr<RepeatedTimer> TimerFactory::ScheduleRepeated(std::chrono::nanoseconds period,
                                                              std::function<void()> callback, TimerOptions) {
  if (period <= std::chrono::nanoseconds::zero()) period = std::chrono::milliseconds(1);
  auto timer = std::make_shared<AsioRepeatedTimer>(io_, period, std::move(callback));
  // Armed on the loop, so callers on any thread never touch the timer object concurrently.
  boost::asio::post(io_, [timer]() { timer->Arm(); });
  return std::make_shared<TimerHandle>(std::move(timer));
}

AsioXalProvider::AsioXalProvider(const AsioXalProviderOptions& options, const boost::property_tree::ptree&,
                                 const std::string& name)
    : name_(name), work_(boost::asio::make_work_guard(io_)), signals_(io_, SIGTERM, SIGINT), rpc_(io_), timers_(io_) {
  WaitForSignal();
  const uint32_t seconds = options.metricsCollectSeconds != 0 ? options.metricsCollectSeconds : 60;
  collectTimer_ = timers_.ScheduleRepeated(std::chrono::seconds(seconds), [this]() { metrics_.collect(); });
}

AsioXalProvider::~AsioXalProvider() {
  collectTimer_.reset();
  Stop();
  boost::system::error_code ec;
  signals_.cancel(ec);
}

void AsioXalProvider::WaitForSignal() {
  signals_.async_wait([this](const boost::system::error_code& ec, int signo) {
    if (ec) return;
    if (Logger::logLevel.load(std::memory_order_relaxed) >= 4)
      Logger(4).s2comp("xal-provider").put("Platform provider: signal %d received, ending the main loop", signo);
    Stop();
  });
}

void AsioXalProvider::ReserveTerminationSignals() {
  const sigset_t terminate = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
}

void AsioXalProvider::Run(int threads) {
  if (stopped_) return;
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([this]() { io_.run(); });
  // A signal that came while blocked is delivered here, at the unblock.
  const sigset_t terminate = TerminationSignals();
  sigset_t previous;
  pthread_sigmask(SIG_UNBLOCK, &terminate, &previous);
  io_.run();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (auto& t : extra) t.join();
}

void AsioXalProvider::Stop() {
  stopped_ = true;
  work_.reset();
  io_.stop();
}

}  // namespace xal
