// The firewall alarm source's life cycle against the monitoring service's configuration
// deliveries, which come on the service's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dfw/realize/DfwAlarmSource.h"
#include "platform/metrics/Metrics.h"
#include "platform/monitoring/SourcePoller.h"
#include "runtime/WorkGroup.h"
#include "tests/support/app/TempRoot.h"

namespace Havlo::test {
namespace {

using xal::monitoring::EventTypeCfgSampleChg;

// A delivery under way when Stop runs reads the work group while Stop clears it: it sees the
// group or null, and after Stop the source hands out null.
TEST(DfwAlarmSourceTest, StopWhileAConfigurationDeliveryReadsTheWorkGroup) {
  TempRoot root;
  xal::metrics::MetricRegistry registry;
  WorkGroup group(registry, 1);
  DfwAlarmReporterEnv env;
  env.hostName = [](std::string& out) {
    out = "hv-01";
    return true;
  };
  env.now = [] { return timeval{1000, 0}; };
  env.workGroup = [&group] { return &group; };
  DfwAlarmSource source(env);
  ASSERT_TRUE(source.HasEventSource());

  std::atomic<bool> inCallback{false};
  std::atomic<bool> stopped{false};
  std::atomic<int> sawOther{0};
  source.Start(
      [&](const EventTypeCfgSampleChg*, int) {
        inCallback.store(true);
        for (int i = 0; i < 1000000 && !stopped.load(); ++i) {
          WorkGroup* w = source.Workers();
          if (w != &group && w != nullptr) sawOther.fetch_add(1);
        }
        return 0;
      },
      [](const uint16_t*, int) { return 0; });

  inCallback.store(false);  // Start's own delivery, if any, ran here
  const std::vector<EventTypeCfgSampleChg> changes(1);
  std::thread service([&] { source.EventSourceApi().DeliverConfig(changes); });
  while (!inCallback.load()) std::this_thread::yield();
  source.Stop();
  stopped.store(true);
  service.join();

  EXPECT_EQ(sawOther.load(), 0);
  EXPECT_EQ(source.Workers(), nullptr);
  EXPECT_EQ(source.EventSourceApi().DeliverConfig(changes), -1);  // no callback after Stop
}

// Mended: Stop refuses new work before it destroys the source. A configuration batch delivered
// while Destroy waits (here for a poll in progress) queues nothing: no work item holding the
// reporter is queued once Destroy began.
TEST(DfwAlarmSourceTest, ABatchDeliveredWhileStopDestroysTheSourceQueuesNothing) {
  TempRoot root;
  xal::metrics::MetricRegistry registry;
  WorkGroup group(registry, 16);  // not started: what is queued stays queued
  xal::monitoring::SourcePoller poller(false);
  DfwAlarmReporterEnv env;
  env.hostName = [](std::string& out) {
    out = "hv-01";
    return true;
  };
  env.workGroup = [&group] { return &group; };
  env.poller = &poller;
  DfwAlarmSource source(env);
  ASSERT_TRUE(source.HasEventSource());

  struct Item : WorkItem {
    void Run() override {}
  };
  std::mutex m;
  std::condition_variable cv;
  bool polling = false, release = false;
  std::vector<DfwAlarmSource::Queued> during;
  source.Start(
      [&](const EventTypeCfgSampleChg*, int) {
        during.push_back(source.Enqueue(boost::make_shared<Item>()));
        return 0;
      },
      [&](const uint16_t*, int) {
        std::unique_lock<std::mutex> lock(m);
        polling = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return 0;
      });
  ASSERT_EQ(source.Enqueue(boost::make_shared<Item>()), DfwAlarmSource::Queued::kQueued);
  std::thread service([&] { poller.PollDue(xal::monitoring::SourcePoller::Clock::now() + std::chrono::hours(1)); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return polling; });
  }
  std::thread stopper([&] { source.Stop(); });
  while (poller.RemovalsWaiting() == 0) std::this_thread::yield();  // Destroy began and waits
  const std::vector<EventTypeCfgSampleChg> changes(1);
  source.EventSourceApi().DeliverConfig(changes);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  service.join();
  stopper.join();

  EXPECT_EQ(during, std::vector<DfwAlarmSource::Queued>{DfwAlarmSource::Queued::kStopped});
  EXPECT_EQ(source.Enqueue(boost::make_shared<Item>()), DfwAlarmSource::Queued::kStopped);
}

}  // namespace
}  // namespace Havlo::test
