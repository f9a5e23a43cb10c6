// The firewall kernel channel end to end: the simulator's firewall module on
// "xal_pelq_pyxlink" notifies the running app of a filter, and the app reads the kernel's filter
// list again at once and asks for the new filter's configuration; its flood reports reach the
// alarm reporter.
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <condition_variable>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwFilterRepoImplTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using test::kLspA;
using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(2, 12));

class DfwPelqChannelTest : public test::DfwAppFixture {
 protected:
  size_t CountQueries() {
    size_t n = 0;
    for (const auto& q : device_->FilterQueries()) n += q.command == kFwIoctlFilterCount ? 1 : 0;
    return n;
  }
  // The query timer wakes the query once, then sleeps until the test ends it. The sleep's state
  // outlives the test body, so a failed assertion cannot leave the timer on a dead stack.
  void HoldTimerAfterFirstQuery() {
    DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app_).Repo()).SetTimerSleep([this](uint32_t) {
      std::unique_lock<std::mutex> lock(sleepMu_);
      sleepCv_.wait(lock, [this] { return sleepEnded_; });
    });
  }
  void EndTimerSleep() {
    {
      std::lock_guard<std::mutex> lock(sleepMu_);
      sleepEnded_ = true;
    }
    sleepCv_.notify_all();
  }
  ~DfwPelqChannelTest() override {
    EndTimerSleep();
    StopApp();
    DfwAlarmReporterTestPeer::Reset();
  }
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
  bool sleepEnded_ = false;
  test::TempRoot root_;
  test::DatapathSim dp_;
};

TEST_F(DfwPelqChannelTest, TheModulesNotificationMakesTheAgentReadTheFilterListAgain) {
  const std::string channel = DfwFilterRepoImpl::kChannelName;
  dp_.Serve(channel, "pelq");
  DfwAlarmReporter& reporter = *DfwAlarmReporter::GetInstance();
  HoldTimerAfterFirstQuery();
  boost::property_tree::ptree config;
  app_->Start(config);
  ASSERT_TRUE(dp_.sim().WaitForConnection(channel, 1, std::chrono::seconds(10)));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return CountQueries() == 1; }));

  device_->AddFilter(test::KernelFilter("nic-vif1", "ostrad-sfw", kLspA, "vif1"));
  std::string error;
  ASSERT_TRUE(dp_.sim().ConfigureModule(channel, "notify 0 ostrad-sfw nic-vif1 vif1", &error)) << error;
  EXPECT_TRUE(logs_.WaitFor("dfw: DataplanePktHandler: received notification for filter vif1\n"));
  EXPECT_TRUE(logs_.WaitFor("dfw: dfwFilterRepo(dfw) requests a vif update config: vif1\n"));
  EXPECT_GE(CountQueries(), 2u);

  // The process loop hands the reporter the new filter, and the feature worker applies the new
  // VIF's flood configuration (which clears the flood alarms it held); a flood report then
  // raises on its port.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return reporter.Source().FilterList().count("vif1") == 1; }));
  ASSERT_TRUE(logs_.WaitFor("dfw: process flood config done\n"));
  ASSERT_TRUE(dp_.sim().ConfigureModule(channel, "flood raise nic-vif1 vif1 UDP CRITICAL", &error)) << error;
  EXPECT_TRUE(CairnDbTestServer::WaitFor(
      [&] { return reporter.Flood().FloodMap(DfwAlarmSource::kFloodCritical).count("vif1") == 1; }));
  const auto raised = reporter.Source().EventSourceApi().RaisedAlarms();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised.begin()->first.first, DfwAlarmSource::kFloodCritical);
  EXPECT_EQ(boost::uuids::to_string(raised.begin()->first.second), kLspA);
  EXPECT_TRUE(raised.begin()->second.context.find("\"nic-vif1\"") != std::string::npos);

  app_->Stop();
  EndTimerSleep();
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
}

}  // namespace
}  // namespace Havlo
