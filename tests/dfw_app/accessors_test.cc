// The firewall app's operator accessors: library levels, feature bits, the counters in their
// order and under the data mutex, and the alarm and metrics steps.
#include <gtest/gtest.h>

#include <boost/thread/lock_guard.hpp>
#include <thread>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo::test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

class DfwAccessorsTest : public DfwAppFixture {};

TEST_F(DfwAccessorsTest, LibraryLevelsOfOneOrEveryComponent) {
  const uint64_t before = device_->LibVerboseLevelSets();
  app_->SetLibLogLevel(255, 3);
  EXPECT_EQ(device_->LibVerboseLevelSets(), before + 19);
  for (uint32_t level : device_->LibVerboseLevels()) EXPECT_EQ(level, 3u);
  app_->SetLibLogLevel(4, 1);
  app_->SetLibLogLevel(254, 2);  // handed to the library as it is; the library refuses it
  EXPECT_EQ(device_->LibVerboseLevelSets(), before + 21);
  EXPECT_EQ(device_->LibVerboseLevels()[4], 1u);
  EXPECT_EQ(device_->LibVerboseLevels()[5], 3u);
}

TEST_F(DfwAccessorsTest, SetFeatureTouchesExactlyTheBitsGiven) {
  struct Case {
    uint32_t start, bits;
    bool on;
    uint32_t result;
  };
  const Case cases[] = {
      {0x1, 0x4, true, 0x5}, {0x5, 0x4, true, 0x5}, {0x7, 0x2, false, 0x5},
      {0x1, 0x2, false, 0x1}, {0x1, 0x0, true, 0x1}, {0xF0, 0x6, true, 0xF6},
  };
  for (const Case& c : cases) {
    {
      xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
      DfwMainImplTestPeer(*app_).MsgCache().featureFlags = c.start;
    }
    app_->SetFeature(c.bits, c.on);
    EXPECT_EQ(app_->GetFeature(), c.result) << c.start << " " << c.bits << " " << c.on;
  }
}

TEST_F(DfwAccessorsTest, CountersInTheirOrderUnderTheDataMutex) {
  {
    xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
    DfwMsgCache& c = DfwMainImplTestPeer(*app_).MsgCache();
    c.dfwUpdateCounter = 3;
    c.barrierUpdateCounter = 4;
    c.globalAddressUpdateCounter = 5;
    c.fastpathUpdateCounter = 6;
    c.idfwUpdateCounter = 7;
    c.idsUpdateCounter = 8;
    c.macsetOptimizationUpdateCounter = 9;
    c.packetLogRateLimitUpdateCounter = 10;
  }
  // Each row notes whether the data mutex was held when it was handed out.
  struct Seen {
    boost::mutex* mutex;
    std::vector<std::pair<std::string, uint64_t>> rows;
    std::vector<bool> underTheMutex;
  } seen{&DfwMainImplTestPeer(*app_).ProcessMutex().NativeMutex(), {}, {}};
  DfwMainImpl::CounterCallback callback{[](const std::string& name, uint64_t value, void* context) {
                                          auto* s = static_cast<Seen*>(context);
                                          s->rows.emplace_back(name, value);
                                          const bool free = s->mutex->try_lock();
                                          if (free) s->mutex->unlock();
                                          s->underTheMutex.push_back(!free);
                                        },
                                        &seen};
  EXPECT_TRUE(app_->GetCounters(callback));
  using Rows = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(seen.rows, (Rows{{"last update process time (ms)", DfwMainImplTestPeer(*app_).LastProcessTimeMs()},
                             {"maximum update process time (ms)", DfwMainImplTestPeer(*app_).MaxProcessTimeMs()},
                             {"dfw update counter", 3},
                             {"barrier update counter", 4},
                             {"global address update counter", 5},
                             {"fastpath update counter", 6},
                             {"idfw update counter", 7},
                             {"ids update counter", 8},
                             {"macset optimization mode update counter", 9},
                             {"packet log rate limit update counter", 10}}));
  EXPECT_EQ(seen.underTheMutex, std::vector<bool>(10, true));
  // While the data mutex is held elsewhere the counters wait for it: the reader returns only
  // after the holder let go.
  seen.rows.clear();
  std::atomic<bool> released{false};
  bool returnedAfterRelease = false;
  std::thread reader;
  {
    xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
    reader = std::thread([&] {
      app_->GetCounters(callback);
      returnedAfterRelease = released.load();
    });
    released = true;
  }
  reader.join();
  EXPECT_TRUE(returnedAfterRelease);
  EXPECT_EQ(seen.rows.size(), 10u);
}

TEST_F(DfwAccessorsTest, AlarmAndMetricsStepsReachTheirOwners) {
  app_->SetHostMaxRuleCnt(5000);
  app_->SetVnicMaxRuleCnt(12);
  DfwRuleAlarmConfig config;
  EXPECT_TRUE(app_->GetRuleAlarmConfigData({[](const DfwRuleAlarmConfig& c, void* context) {
                                              *static_cast<DfwRuleAlarmConfig*>(context) = c;
                                            },
                                            &config}));
  EXPECT_EQ(config, (DfwRuleAlarmConfig{98, 80, 98, 80, 5000, 12}));
  DfwAlarmReporter::GetInstance()->RuleLimits().DfwSetRuleAlarmCounts(7, "vif1");
  std::map<std::string, uint32_t> counts;
  EXPECT_TRUE(app_->GetVnicRuleCountTable({[](const std::map<std::string, uint32_t>& m, void* context) {
                                             *static_cast<std::map<std::string, uint32_t>*>(context) = m;
                                           },
                                           &counts}));
  EXPECT_EQ(counts, (std::map<std::string, uint32_t>{{"vif1", 7}}));
  uint8_t level = 0;
  app_->SetLogLevel(2);
  app_->GetLogLevel(level);
  EXPECT_EQ(level, 2);
  app_->SetLogLevel(kLogTrace);
  std::map<std::string, DfwLspMetricsEntry> metrics;
  EXPECT_FALSE(app_->GetLspMetrics(metrics));  // no transport node yet
  DfwTnMetrics tn;
  EXPECT_FALSE(app_->GetTnMetrics(tn));
}

}  // namespace
}  // namespace Havlo::test
