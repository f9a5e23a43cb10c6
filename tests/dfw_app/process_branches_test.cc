// The process loop's less travelled branches, pass by pass: a clear request that fails, the
// identity-firewall and intrusion-detection modes, a firewall cache that does not build, the
// packet-log limit and the fast-path flag, the configuration optimisation, the MAC-set
// optimisation flag and a vif's MAC from its runtime state.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using PelqFirewall::FwCall;
using test::DbRule;
using test::FwRecord;
using test::kLspA;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

class DfwProcessBranchesTest : public test::DfwAppFixture {
 protected:
  // The message cache's global settings, as its transactions would leave them.
  void Global(const std::function<void(DfwGlobalSettings&)>& change) {
    xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
    change(DfwMainImplTestPeer(*app_).MsgCache().globalSettings);
  }
  // A rule on every filter, realised by a first pass.
  void Realised() {
    Global([](DfwGlobalSettings& g) { g.globalAddr = false; });
    DeliverRule();
    Change(0x1, 1);
    Pass();
    ASSERT_TRUE(WaitForStatus(0).has_value());
    logs_.Clear();
  }
};

// The first clear request that fails ends the pass: the update requests of the pass are dropped.
TEST_F(DfwProcessBranchesTest, AFailingClearRequestDropsTheRestOfThePass) {
  const DfwFilterRecord gone = Filter("vif1", kLspA);
  const DfwFilterRecord fresh = Filter("vif2", kLspA);
  Realised();
  const uint64_t before = Evaluations(fresh);
  app_->RequestVifConfig("vif1", gone, false, RULE_COMPONENT_DFW);
  app_->RequestVifConfig("vif2", fresh, true, RULE_COMPONENT_DFW);
  device_->FailNext(FwCall::kEvaluate, 65);
  Pass();
  EXPECT_TRUE(logs_.Contains("dfw: Failed to cleanup DFW config to filter nic-vif1\n"));
  EXPECT_EQ(Evaluations(fresh), before);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01155", "dfw: Failed to process request"));
  // Requests alone are no cause: no barrier.
  EXPECT_FALSE(logs_.Contains("dfw: update the processed barrier number"));
}

// A changed identity-firewall or intrusion-detection mode applies the rules of every dfw filter
// again and reports the barrier; it re-applied no objects, so no status is written.
TEST_F(DfwProcessBranchesTest, AModeChangeAppliesEveryDfwFilterAgain) {
  for (const uint32_t mask : {0x20u, 0x40u}) {
    SCOPED_TRACE(mask);
    device_->Reset();
    const DfwFilterRecord f = Filter("vif1", kLspA);
    const DfwFilterRecord si = Filter("vif2", kLspA, "ostrad-si");
    Realised();
    const uint64_t dfw = Evaluations(f), other = Evaluations(si);
    int statuses = 0;
    DfwMainImplTestPeer(*app_).SetStatusWriter([&statuses](const auto&) { ++statuses; });
    Change(mask, 40 + mask);
    Pass();
    EXPECT_EQ(Evaluations(f), dfw + 1);
    EXPECT_EQ(Evaluations(si), other);
    EXPECT_TRUE(logs_.Contains("dfw: apply dfw config to filter vif1, lsp id " + kLspA + " due to feature flags\n"));
    EXPECT_TRUE(logs_.Contains("dfw: Applied feature flags config to filter count  1\n"));
    EXPECT_TRUE(WaitForBarrier(40 + mask).has_value());
    EXPECT_EQ(statuses, 0);
    DfwMainImplTestPeer(*app_).SetStatusWriter(nullptr);
  }
}

// A cache that does not build touches no filter and drops the pass's requests; every later pass
// fails the same way until a rebuild succeeds, which realises every filter.
TEST_F(DfwProcessBranchesTest, ACacheThatDoesNotBuildDropsTheRequestsUntilItBuilds) {
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Global([](DfwGlobalSettings& g) { g.globalAddr = false; });
  Deliver({FwRecord(29, 1, DbRule(1, 7, 99))});  // a rule of a section that does not exist
  app_->RequestVifConfig("vif1", f, true, RULE_COMPONENT_DFW);
  Change(0x1, 5);
  Pass();
  EXPECT_EQ(Evaluations(f), 0u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01155", "dfw: Failed to process request"));
  EXPECT_TRUE(WaitForBarrier(5).has_value());

  logs_.Clear();
  app_->RequestVifConfig("vif1", f, true, RULE_COMPONENT_DFW);
  Pass();
  EXPECT_EQ(Evaluations(f), 0u);
  EXPECT_TRUE(logs_.Contains("dfw: Failed to process request"));
  EXPECT_FALSE(logs_.Contains("dfw: update the processed barrier number"));

  DeliverRule();
  Change(0x1, 6);
  Pass();
  EXPECT_EQ(Evaluations(f), 1u);
  EXPECT_TRUE(WaitForBarrier(6).has_value());
  EXPECT_TRUE(WaitForStatus(0).has_value());
}

// The packet-log limit goes to the device; the fast-path flag to every dfw and si filter.
TEST_F(DfwProcessBranchesTest, PacketLogLimitAndFastPathFlag) {
  struct Case {
    uint32_t limit;
    const char* line;
  };
  const Case cases[] = {{0, "dfw: Disabled packet log rate limit\n"},
                        {25, "dfw: Applied packet log rate limit: 25 logs per-second\n"}};
  const DfwFilterRecord f = Filter("vif1", kLspA);
  const DfwFilterRecord si = Filter("vif2", kLspA, "ostrad-si");
  uint64_t barrier = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    logs_.Clear();
    {
      xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
      DfwMainImplTestPeer(*app_).MsgCache().packetLogRateLimit = c.limit;
    }
    Global([](DfwGlobalSettings& g) { g.fastPath = true; });
    Change(0x110, ++barrier);
    Pass();
    EXPECT_TRUE(logs_.Contains(c.line));
    EXPECT_EQ(Port(f).fastPathFlag, 1u);
    EXPECT_EQ(Port(si).fastPathFlag, 1u);
    EXPECT_TRUE(WaitForBarrier(barrier).has_value());
  }
}

// With the configuration optimisation a pass without a re-apply-all cause realises the rules of
// the filters whose LSP changed or that were requested; the others only get their address sets.
TEST_F(DfwProcessBranchesTest, TheOptimisationRealisesOnlyChangedAndRequestedFilters) {
  boost::property_tree::ptree config;
  config.put("default.config_optimization", true);
  app_->ApplySettings(config);
  const DfwFilterRecord changed = Filter("vif1", kLspA);
  const DfwFilterRecord requested = Filter("vif2", DfwUuidToString(0, 8));
  const DfwFilterRecord other = Filter("vif3", DfwUuidToString(0, 9));
  Realised();
  const uint64_t a = Evaluations(changed), b = Evaluations(requested), c = Evaluations(other);
  {
    xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
    DfwMainImplTestPeer(*app_).MsgCache().changedLsps.insert(kLspA);
  }
  app_->RequestVifConfig("vif2", requested, true, RULE_COMPONENT_DFW);
  Change(0x1, 2);
  Pass();
  EXPECT_EQ(Evaluations(changed), a + 1);
  EXPECT_EQ(Evaluations(requested), b + 1);
  EXPECT_EQ(Evaluations(other), c);
  EXPECT_TRUE(logs_.Contains("dfw: Update kernel addrset on filter nic-vif3 of vif vif3\n"));
  EXPECT_TRUE(WaitForBarrier(2).has_value());
}

// A changed MAC-set optimisation flag with the shared address sets in use applies, activates
// and cleans up the shared sets alone: no filter is configured, no status written.
TEST_F(DfwProcessBranchesTest, TheMacSetFlagSwitchesTheSharedAddressSetsOver) {
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Global([](DfwGlobalSettings& g) { g.globalAddr = true; });
  DeliverRule();
  Change(0x1, 1);
  Pass();
  ASSERT_TRUE(WaitForStatus(0).has_value());
  const PelqFirewall::FwPortState shared = device_->Port(test::kSharedPort);
  const uint64_t evaluations = Evaluations(f);
  int statuses = 0;
  DfwMainImplTestPeer(*app_).SetStatusWriter([&statuses](const auto&) { ++statuses; });
  Change(0x80, 2);
  Pass();
  EXPECT_TRUE(logs_.Contains(
      "dfw: apply global address set due to MACSET Optimization flag change (dirty cache)\n"));
  EXPECT_EQ(device_->Port(test::kSharedPort).evaluations, shared.evaluations + 1);
  EXPECT_EQ(device_->Port(test::kSharedPort).activations, shared.activations + 1);
  EXPECT_EQ(device_->Port(test::kSharedPort).cleanups, shared.cleanups + 1);
  EXPECT_EQ(Evaluations(f), evaluations);
  EXPECT_EQ(statuses, 0);
  EXPECT_TRUE(WaitForBarrier(2).has_value());
}

// A dfw filter without a MAC takes its vif's MAC from the runtime state when its rules are
// applied again: the device and the repository hold it.
TEST_F(DfwProcessBranchesTest, AFilterTakesItsVifsMacFromTheRuntimeState) {
  const DfwFilterRecord f = Filter("vif1", kLspA);
  {
    ostrad::xal::cairndb::VifStateMsg state;
    state.add_macs()->set_mac(0x0a0b0c0d0e0fULL);
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(24, "vif1", OPERATION_UPDATE, 0, std::string());
    records.emplace_back(24, "vif1", OPERATION_UPDATE, 251, state.SerializeAsString());
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    configTable_->UpdateRuntimeState(records, false);
  }
  Realised();
  ASSERT_TRUE(Port(f).mac.has_value());
  EXPECT_EQ(*Port(f).mac, (std::array<uint8_t, 6>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));
  DfwFilterMap filters;
  DfwMainImplTestPeer(*app_).Repo().GetFilters(filters, RULE_COMPONENT_DFW);
  EXPECT_EQ(filters.at("vif1").mac, 0x0a0b0c0d0e0fULL);
}

}  // namespace
}  // namespace Havlo
