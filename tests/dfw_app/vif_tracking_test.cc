// The filter repository as the config table's VIF_STATE observer: the vif table against the
// filters' vifs (refresh through command 30), MAC changes of dfw filters' vifs pushed by the
// update loop, and the update loop's requests (a refresh never drops queued MAC changes).
#include <gtest/gtest.h>

#include <functional>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/GlobalLock.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/dfw/DfwFilterRepoImplTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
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
  DfwFilterRepoImpl& repo() { return DfwMainImplTestPeer(*app_).Repo(); }
  DfwFilterRepoImplTestPeer peer() { return DfwFilterRepoImplTestPeer(repo()); }
  void Runtime(std::list<CairnDBUpdateMsg> updates, bool fullSync = false) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());  // as the config cache calls its observers
    repo().ProcessConfigRuntimeStateUpdate(updates, fullSync);
  }
  // What the update loop would do with the requests held now.
  void RunUpdateLoopOnce() {
    uint8_t requests = 0;
    if (peer().PendingUpdateRequests() != 0 && repo().TakeUpdateRequests(&requests)) repo().UpdatePass(requests);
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
  EXPECT_TRUE(peer().VifTable().empty());
  EXPECT_TRUE(logs_.Contains("dfw: Vif vif1 is still associated to a filter\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Vif vif2 is still associated to a filter\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Filter config out of sync (2/0). Refresh kernel filters\n"));
  EXPECT_EQ(peer().PendingUpdateRequests(), DfwFilterRepoImpl::kRefreshFilters);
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
  EXPECT_EQ(peer().PendingUpdateRequests(), 0u);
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
      EXPECT_EQ(peer().PendingUpdateRequests(), 0u);
    } else {
      EXPECT_TRUE(logs_.Contains(c.log));
      EXPECT_EQ(peer().PendingUpdateRequests(), DfwFilterRepoImpl::kRefreshFilters);
    }
    RunUpdateLoopOnce();
  }
}

// The observer looks again only at what changed since its last update: vifs of the table's
// updates, filters filed or erased by the import, and every vif after a change of the excluded
// vifs or a kernel emptied. After each step its picture is what the definition gives from the
// repository's state as it is then.
TEST_F(DfwVifTrackingTest, TheDisagreementFollowsEveryChangeOnEitherSide) {
  auto expected = [this] {
    std::set<std::string> filterVifs;
    repo().GetFilterVifs(filterVifs);
    const std::set<std::string> table = peer().VifTable();
    std::pair<std::set<std::string>, std::set<std::string>> out;
    for (const std::string& v : filterVifs)
      if (table.count(v) == 0) out.first.insert(v);
    for (const std::string& v : table) {
      const bool needsNone = app_->Spans().IsVifExcluded(v, RULE_COMPONENT_DFW) &&
                             app_->Spans().IsVifExcluded(v, RULE_COMPONENT_SI);
      if (filterVifs.count(v) == 0 && !needsNone) out.second.insert(v);
    }
    return out;
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    std::list<CairnDBUpdateMsg> updates;
    bool fullSync;
    std::set<std::string> withoutVif, withoutFilter;
  };
  const Step steps[] = {
      {"the first full sync", [&] { Filter("vif1", kLspA), Filter("vif2", kLspA, "ostrad-si"), Filter("vif3", kLspA); },
       {VifObject("vif1"), VifObject("vif2")}, true, {"vif3"}, {}},
      {"vifs added", nullptr, {VifObject("vif3"), VifObject("vif4")}, false, {}, {"vif4"}},
      {"a filter filed since", [&] { Filter("vif4", kLspA); }, {VifObject("vif5")}, false, {}, {"vif5"}},
      {"a filter the import erased", [&] {
         ASSERT_TRUE(device_->RemoveFilter("nic-vif3", "ostrad-sfw"));
         repo().QueryPass();
       },
       {VifObject("vif5", OPERATION_DELETE)}, false, {}, {"vif3"}},
      {"excluded for both since", [&] {
         app_->Spans().UpdateExcludedVifs({"vif3", "vif7"}, RULE_COMPONENT_DFW);
         app_->Spans().UpdateExcludedVifs({"vif3"}, RULE_COMPONENT_SI);
       },
       {VifObject("vif7")}, false, {}, {"vif7"}},
      {"no longer excluded for si", [&] { app_->Spans().UpdateExcludedVifs({}, RULE_COMPONENT_SI); },
       {VifObject("vif7", OPERATION_DELETE)}, false, {}, {"vif3"}},
      {"a vif gone whose filter stays", nullptr, {VifObject("vif1", OPERATION_DELETE)}, false, {"vif1"}, {"vif3"}},
      {"a kernel emptied", [&] {
         device_->Reset();
         repo().QueryPass();
       },
       {VifObject("vif8")}, false, {}, {"vif2", "vif3", "vif4", "vif8"}},
      {"filters back, then a full sync without vifs", [&] {
         Filter("vif1", kLspA);
         Filter("vif2", kLspA, "ostrad-si");
       },
       {}, true, {"vif1", "vif2"}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.before) s.before();
    logs_.Clear();
    Runtime(s.updates, s.fullSync);
    EXPECT_EQ(peer().FiltersWithoutVif(), s.withoutVif);
    EXPECT_EQ(peer().VifsWithoutFilter(), s.withoutFilter);
    EXPECT_EQ(std::make_pair(peer().FiltersWithoutVif(), peer().VifsWithoutFilter()), expected());
    if (s.withoutVif.empty() && s.withoutFilter.empty()) {
      EXPECT_FALSE(logs_.Contains("Refresh kernel filters"));
    } else {
      EXPECT_TRUE(logs_.Contains("dfw: Filter config out of sync (" + std::to_string(s.withoutVif.size()) + "/" +
                                 std::to_string(s.withoutFilter.size()) + "). Refresh kernel filters\n"));
    }
    for (const std::string& v : s.withoutVif) {
      EXPECT_TRUE(logs_.Contains("dfw: Vif " + v + " is still associated to a filter\n")) << v;
    }
    for (const std::string& v : s.withoutFilter) {
      EXPECT_TRUE(logs_.Contains("dfw: Vif " + v + " is not associated to any filter\n")) << v;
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
  EXPECT_EQ(peer().PendingMacUpdates().size(), 1u);
  RunUpdateLoopOnce();
  EXPECT_EQ(Port(dfw).mac, Octets(kMac1));
  EXPECT_FALSE(Port(si).mac.has_value());
  EXPECT_EQ(HeldMac("vif1"), kMac1);
  EXPECT_TRUE(logs_.Contains("dfw: Updated MAC for 1 filters\n"));

  // The same MAC again queues nothing.
  logs_.Clear();
  Runtime({VifMac("vif1", {kMac1})});
  EXPECT_FALSE(logs_.Contains("MAC update for vif"));
  EXPECT_EQ(peer().PendingUpdateRequests(), 0u);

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
  EXPECT_EQ(peer().PendingUpdateRequests(), DfwFilterRepoImpl::kRefreshFilters | DfwFilterRepoImpl::kUpdateMac);
  RunUpdateLoopOnce();
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(Port(dfw).mac, Octets(kMac1));
  EXPECT_TRUE(peer().PendingMacUpdates().empty());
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
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
}

}  // namespace
}  // namespace Havlo
