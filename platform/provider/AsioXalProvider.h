// The platform provider: the daemon's main event loop with its RPC facility, repeated timers
// and metrics registry.
//
// Contract:
// - Run blocks the calling thread on the loop until Stop is called or the process receives
//   SIGTERM or SIGINT (the provider is the daemon's only handler of those two); signals that
//   arrive before Run end the loop as soon as it runs. Stop may be called from any thread.
// - A daemon calls ReserveTerminationSignals on its first thread before it starts any other:
//   every thread inherits the block, so the two signals reach only the thread in Run, which
//   unblocks them while its loop runs. No other thread is interrupted by them or holds one
//   up (a thread blocked on a lock would not run the handler until it got the lock).
// - Everything built on the provider (RPC servers, timer callbacks) runs on the loop's thread.
// - Timer handles and RPC servers must be released before the provider is destroyed.
// - The metrics registry is collected on the loop every metricsCollectSeconds (default 60).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/property_tree/ptree.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/metrics/Metrics.h"
#include "platform/rpc/Server.h"

namespace xal {

// All fields zero is the daemon's configuration.
struct AsioXalProviderOptions {
  uint32_t metricsCollectSeconds = 0;  // 0: 60
};

enum class TimerOptions { Default = 0 };

// A repeated timer; the callback stops for good once Cancel is called or the handle goes.
class RepeatedTimer {
 public:
  virtual ~RepeatedTimer() = default;
  virtual void Cancel() = 0;
  virtual uint64_t Fired() const = 0;  // how many times the callback has run
};

class TimerFactory {
 public:
  explicit TimerFactory(boost::asio::io_context& io) : io_(io) {}
  // Runs callback every period on the loop, first one period from now. A period of zero or
  // less is taken as one millisecond.
  std::shared_ptr<RepeatedTimer> ScheduleRepeated(std::chrono::nanoseconds period, std::function<void()> callback,
                                                  TimerOptions options = TimerOptions::Default);

 private:
  boost::asio::io_context& io_;
};

class AsioXalProvider {
 public:
  AsioXalProvider(const AsioXalProviderOptions& options, const boost::property_tree::ptree& config,
                  const std::string& name);
  ~AsioXalProvider();
  AsioXalProvider(const AsioXalProvider&) = delete;
  AsioXalProvider& operator=(const AsioXalProvider&) = delete;

  // Blocks SIGTERM and SIGINT on the calling thread (and so on every thread it starts later).
  static void ReserveTerminationSignals();

  // Runs the loop on the calling thread and threads - 1 more threads (at least the calling
  // one) until the loop ends. SIGTERM and SIGINT are unblocked on the calling thread meanwhile;
  // the extra threads keep the caller's mask.
  void Run(int threads);
  void Stop();
  bool Stopped() const { return stopped_; }

  boost::asio::io_context& io() { return io_; }
  rpc::RpcFacility& rpc() { return rpc_; }
  TimerFactory& timers() { return timers_; }
  metrics::MetricRegistry& metrics() { return metrics_; }
  const std::string& name() const { return name_; }

 private:
  void WaitForSignal();

  std::string name_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::signal_set signals_;
  rpc::RpcFacility rpc_;
  TimerFactory timers_;
  metrics::MetricRegistry metrics_;
  std::shared_ptr<RepeatedTimer> collectTimer_;
  std::atomic<bool> stopped_{false};
};

}  // namespace xal
