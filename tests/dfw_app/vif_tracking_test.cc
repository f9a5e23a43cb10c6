// The filter repository as the config table's VIF_STATE observer: the vif table against the
// filters' vifs (refresh through command 30), MAC changes of dfw filters' vifs pushed by the
// update loop, and the update loop's requests (a refresh never drops queued MAC changes).
#include <gtest/gtest.h>

#include "cairndb/decoder/ConfigTypes.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using PelqFirewall::FwCall;
using test::kLspA;
using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

CairnDBUpdateMsg VifObject(const std::string& vif, uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(ObjType::VIF_STATE, vif, op, Prop::INVALID_PROPERTY, "");
}
CairnDBUpdateMsg VifMac(const std::string& vif, std::vector<uint64_t> macs) {
  db::VifStateMsg m;
  m.set_id(vif);
  for (uint64_t mac : macs) m.add_macs()->set_mac(mac);
  return CairnDBUpdateMsg(ObjType::VIF_STATE, vif, OPERATION_UPDATE, Prop::VIF_MAC, m.SerializeAsString());
}

constexpr uint64_t kMac1 = 0x005056000001;
constexpr uint64_t kMac2 = 0x005056000002;

class DfwVifTrackingTest : public test::DfwAppFixture {
 protected:
  DfwFilterRepoImpl& repo() { return app_->Repo(); }
  void Runtime(std::list<CairnDBUpdateMsg> updates, bool fullSync = false) {
    repo().ProcessConfigRuntimeStateUpdate(updates, fullSync);
  }
  // What the update loop would do with the requests held now.
  void RunUpdateLoopOnce() {
    uint8_t requests = 0;
    if (repo().PendingUpdateRequests() != 0 && repo().TakeUpdateRequests(&requests)) repo().UpdatePass(requests);
  }
  size_t Refreshes() {
    size_t n = 0;
    for (const auto& q : device_->FilterQueries()) {
      if (q.command != kFwIoctlFilterRefresh) continue;
      ++n;
      const FwFilterQueryPayload sent = q.sent;  // packed: read by copy
      const uint32_t count = sent.count, length = sent.bufferLength;
      const uint64_t buffer = sent.buffer;
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(buffer, 0u);
    }
    return n;
  }
  uint64_t HeldMac(const std::string& vif) {
    DfwFilterMap held;
    repo().GetVifs(RULE_COMPONENT_DFW, held);
    return held[vif].mac;
  }
  static std::array<uint8_t, 6> Octets(uint64_t mac) {
    std::array<uint8_t, 6> o{};
    for (int i = 0; i < 6; ++i) o[i] = static_cast<uint8_t>(mac >> (40 - 8 * i));
    return o;
  }
};

TEST_F(DfwVifTrackingTest, FullSyncWithoutVifsRefreshesTheKernelFilters) {
  Filter("vif1", kLspA);
  Filter("vif2", kLspA, "ostrad-si");
  Runtime({}, true);
  EXPECT_TRUE(repo().VifTable().empty());
  EXPECT_TRUE(logs_.Contains("dfw: Vif vif1 is still associated to a filter\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Vif vif2 is still associated to a filter\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Filter config out of sync (2/0). Refresh kernel filters\n"));
  EXPECT_EQ(repo().PendingUpdateRequests(), DfwFilterRepoImpl::kRefreshFilters);
  RunUpdateLoopOnce();
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_TRUE(logs_.Contains("dfw: Sent PELQ_IOCMD_FILTER_UPDATE_CONFIG command to PELQ\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Updated config of 2 filters\n"));

  // A failing command is logged, not retried.
  device_->FailNext(FwCall::kIoctl, EIO);
  Runtime({}, true);
  RunUpdateLoopOnce();
  EXPECT_TRUE(logs_.HasTag("errorCode:DFWERR_FILTER_UPDATE_CONFIG", "dfw: Failed to update filter config: "));
  EXPECT_TRUE(logs_.Contains("dfw: Updated config of 0 filters\n"));
  EXPECT_EQ(repo().PendingUpdateRequests(), 0u);
}

TEST_F(DfwVifTrackingTest, VifsAndFiltersThatDisagree) {
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> updates;
    std::set<std::string> excludedDfw, excludedSi;
    const char* log;  // nullptr: in sync, no request
  };
  const Case cases[] = {
      {"every vif has its filter", {VifObject("vif1")}, {}, {}, nullptr},
      {"a new vif whose filter the kernel has not reported", {VifObject("vif1"), VifObject("vif9")}, {}, {},
       "dfw: Filter config out of sync (0/1). Refresh kernel filters\n"},
      {"excluded for dfw only", {VifObject("vif1"), VifObject("vif9")}, {"vif9"}, {},
       "dfw: Vif vif9 is not associated to any filter\n"},
      {"excluded for both needs no filter", {VifObject("vif1"), VifObject("vif9")}, {"vif9"}, {"vif9"}, nullptr},
      {"a deleted vif whose filter stays", {VifObject("vif1", OPERATION_DELETE)}, {}, {},
       "dfw: Vif vif1 is still associated to a filter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->Reset();
    Filter("vif1", kLspA);
    app_->Spans().UpdateExcludedVifs(c.excludedDfw, RULE_COMPONENT_DFW);
    app_->Spans().UpdateExcludedVifs(c.excludedSi, RULE_COMPONENT_SI);
    Runtime({VifObject("vif1")}, true);
    logs_.Clear();
    Runtime(c.updates);
    if (c.log == nullptr) {
      EXPECT_FALSE(logs_.Contains("Refresh kernel filters"));
      EXPECT_EQ(repo().PendingUpdateRequests(), 0u);
    } else {
      EXPECT_TRUE(logs_.Contains(c.log));
      EXPECT_EQ(repo().PendingUpdateRequests(), DfwFilterRepoImpl::kRefreshFilters);
    }
    RunUpdateLoopOnce();
  }
}

TEST_F(DfwVifTrackingTest, MacChangesOfDfwFiltersReachTheKernel) {
  const DfwFilterRecord dfw = Filter("vif1", kLspA);
  const DfwFilterRecord si = Filter("vif2", kLspA, "ostrad-si");
  // Only MAC records: the vif table is unchanged, yet the change is queued; of two changes
  // before the loop runs the later counts; si filters, empty lists and bad values are ignored.
  Runtime({VifMac("vif1", {kMac2}), VifMac("vif1", {kMac1, kMac2}), VifMac("vif2", {kMac1}), VifMac("vif1", {}),
           CairnDBUpdateMsg(ObjType::VIF_STATE, "vif1", OPERATION_UPDATE, Prop::VIF_MAC, "\xff\xff")});
  EXPECT_TRUE(logs_.Contains("dfw: No vif update\n"));
  EXPECT_TRUE(logs_.Contains("dfw: MAC update for vif vif1, old mac: 0, new mac: " + std::to_string(kMac1) + "\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Updated 2 vif MAC addresses\n"));
  EXPECT_EQ(repo().PendingMacUpdates().size(), 1u);
  RunUpdateLoopOnce();
  EXPECT_EQ(Port(dfw).mac, Octets(kMac1));
  EXPECT_FALSE(Port(si).mac.has_value());
  EXPECT_EQ(HeldMac("vif1"), kMac1);
  EXPECT_TRUE(logs_.Contains("dfw: Updated MAC for 1 filters\n"));

  // The same MAC again queues nothing.
  logs_.Clear();
  Runtime({VifMac("vif1", {kMac1})});
  EXPECT_FALSE(logs_.Contains("MAC update for vif"));
  EXPECT_EQ(repo().PendingUpdateRequests(), 0u);

  // A failed push leaves the held MAC, so the next report of the new MAC queues it again.
  device_->FailNext(FwCall::kDeleteLurewatch, 5);
  Runtime({VifMac("vif1", {kMac2})});
  RunUpdateLoopOnce();
  EXPECT_EQ(HeldMac("vif1"), kMac1);
  Runtime({VifMac("vif1", {kMac2})});
  RunUpdateLoopOnce();
  EXPECT_EQ(Port(dfw).mac, Octets(kMac2));
  EXPECT_EQ(HeldMac("vif1"), kMac2);
}

TEST_F(DfwVifTrackingTest, ARefreshBeforeTheLoopRanKeepsTheMacChange) {
  const DfwFilterRecord dfw = Filter("vif1", kLspA);
  Runtime({VifMac("vif1", {kMac1})});
  Runtime({}, true);  // the refresh request comes before the loop took the MAC request
  EXPECT_EQ(repo().PendingUpdateRequests(), DfwFilterRepoImpl::kRefreshFilters | DfwFilterRepoImpl::kUpdateMac);
  RunUpdateLoopOnce();
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(Port(dfw).mac, Octets(kMac1));
  EXPECT_TRUE(repo().PendingMacUpdates().empty());
}

TEST_F(DfwVifTrackingTest, TheRunningLoopServesTheConfigTableAndEndsAtStop) {
  const DfwFilterRecord dfw = Filter("vif1", kLspA);
  boost::property_tree::ptree config;
  app_->Start(config);
  std::list<CairnDBUpdateMsg> updates{VifObject("vif1"), VifMac("vif1", {kMac2})};
  configTable_->UpdateRuntimeState(updates, true);
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return Port(dfw).mac == Octets(kMac2); }));
  std::list<CairnDBUpdateMsg> none;
  configTable_->UpdateRuntimeState(none, true);
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return Refreshes() == 1; }));
  app_->Stop();
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !app_->LoopActive(); }));
}

}  // namespace
}  // namespace Havlo
