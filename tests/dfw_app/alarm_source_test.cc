// The firewall alarm source's life cycle against the monitoring service's configuration
// deliveries, which come on the service's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dfw/realize/DfwAlarmSource.h"
#include "platform/metrics/Metrics.h"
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

}  // namespace
}  // namespace Havlo::test
