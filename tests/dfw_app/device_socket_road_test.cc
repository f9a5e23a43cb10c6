// The firewall's realisation through the firewall device's socket: the simulator's switch module
// connects a VIF, its firewall module makes the VIF's kernel filter; the running app reads the
// filter list through the device, realises the database's rule on the filter, removes it when
// the rule goes, and reports its status into the database. Nothing here makes the in-process
// device model, so every firewall call crosses the device wire to the simulator's model.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/DispatchQueue.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwMainImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbRule;
using test::DbSection;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(2, 12));

const std::string kVif = "5e1f0001-0000-4000-8000-000000000001";
const std::string kFilter = "sfw-" + kVif;
const std::string kLsp = DfwUuidToString(0, 6);

class DfwDeviceSocketRoad : public ::testing::Test {
 protected:
  DfwDeviceSocketRoad() {
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    client_->Start();
    app_ = new DfwMainImpl(configTable_.get(), dispatcher_.get(), client_.get(), client_->GetUpmService());
    DfwAlarmReporterTestPeer::Reset();
    DfwLspMetricsTestPeer().Clear();
  }
  ~DfwDeviceSocketRoad() override {
    if (DfwMainImplTestPeer(*app_).Started()) {
      app_->Stop();
      EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
    }
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); }));
    DfwAlarmReporterTestPeer::Reset();
  }
  // What the simulator's firewall module holds, as its state text.
  std::string Kernel() {
    const std::string path = dp_.root().Under("/pelq.state");
    std::string error;
    EXPECT_TRUE(dp_.sim().ConfigureModule(DfwFilterRepoImpl::kChannelName, "state " + path, &error)) << error;
    return test::TempRoot::ReadFile(path);
  }
  bool FilterHoldsRules(size_t rules) {
    const std::string want = "port " + kFilter + "/ostrad-sfw:";
    const std::string state = Kernel();
    const size_t port = state.find(want);
    return port != std::string::npos &&
           state.find("  ruleset mainrs (" + std::to_string(rules) + " rules)", port) != std::string::npos;
  }

  test::LogCapture logs_;
  test::DatapathSim dp_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> configTable_{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<DfwMainImpl> app_;
};

TEST_F(DfwDeviceSocketRoad, AVifsKernelFilterTakesTheRuleAndLosesItWithTheRule) {
  dp_.Serve(DfwFilterRepoImpl::kChannelName, "pelq");
  dp_.Serve("config", "qvs", "vif " + kVif + " " + kLsp + " hs-1");
  ASSERT_NE(Kernel().find("filter " + kFilter + " agent ostrad-sfw vif " + kVif), std::string::npos) << Kernel();

  app_->Start(boost::property_tree::ptree());
  dispatcher_->Start();
  db::RuleMsg rule = DbRule(1, 7, 3);
  rule.add_services()->set_protocol(6);
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbSection(3, 10)).Put(rule).Barrier(5)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return FilterHoldsRules(1); })) << Kernel();
  // The realisation's status reached the database.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
    for (const auto& s : db_.List<db::RuntimeStatusMsg>())
      if (s.component_id() == 1 && s.errors_size() == 0) return true;
    return false;
  }));

  ASSERT_TRUE(db_.Commit(Transaction().Delete(rule).Delete(DbSection(3, 10)).Barrier(6)).ok());
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return FilterHoldsRules(0); })) << Kernel();

  // The VIF goes: the kernel drops its filter and whatever was realised on it.
  std::string error;
  ASSERT_TRUE(dp_.sim().ConfigureModule("config", "disconnect " + kVif, &error)) << error;
  EXPECT_EQ(Kernel().find(kFilter), std::string::npos) << Kernel();
}

}  // namespace
}  // namespace Havlo
