// The life of a datapath port on the config app's road (real database server and client, the
// simulator's switch module): a logical port deleted while its VIF stays connected, a switch
// deleted under its connected ports, and a VIF that connects after the full sync, whose port is
// configured, changed, deleted and whose VIF then leaves, also after a datapath restart. Each
// step asserts what the datapath holds.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <cstdio>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/GlobalLock.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/configapp/RoadMessages.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string& kLs = kRoadSwitch;
const std::string kOtherLs = "22222222-2222-4222-8222-222222222222";
const std::string kBlocked = "block \"true\"";
const std::string kUnblocked = "block \"false\"";

// A logical port and the VIF it is attached to. The datapath reports the VIF with the port's own
// id, or with a QVPort number that the attachment names.
struct PortCase {
  const char* kind;
  std::string lsp;
  std::string vif;
  std::string qvPort;  // empty: the VIF's port id is the LSP id
  std::string VifLine() const { return "vif " + vif + " " + (qvPort.empty() ? lsp : qvPort) + " hs-1"; }
};

// The two kinds, with ids numbered by n so that every round uses its own.
std::vector<PortCase> Cases(int n) {
  char own[40], numbered[40];
  std::snprintf(own, sizeof own, "aaaaaaaa-aaaa-4aaa-8aaa-%012d", 2 * n);
  std::snprintf(numbered, sizeof numbered, "aaaaaaaa-aaaa-4aaa-8aaa-%012d", 2 * n + 1);
  return {{"own id", own, "vif-own-" + std::to_string(n), ""},
          {"QVPort", numbered, "vif-qv-" + std::to_string(n), std::to_string(4000 + n)}};
}

db::LogSwitchConfigMsg Switch(const std::string& id, uint32_t vni) { return RoadSwitch(id, vni, 2); }

db::LogSwitchPortConfigMsg Port(const PortCase& c, bool up, const std::string& ls = kLs) {
  return RoadPort(c.lsp, c.vif, up, ls, c.qvPort);
}


// What a port receives from its switch: VNI, replication mode, VLAN record, teaming.
bool HasSwitchProperties(const PortProps& p) {
  for (uint16_t t : {1, 2, 102, 202})
    if (p.count(t)) return true;
  return false;
}

std::string Text(const PortProps& p) {
  std::string s;
  for (const auto& [t, v] : p) s += " " + std::to_string(t) + ": " + v + ";";
  return s.empty() ? " (no entity)" : s;
}

class PortLifeRoadTest : public ::testing::Test {
 protected:
  // Waits until the datapath's entity of the VIF satisfies pred; a failure names what it holds.
  template <class Pred>
  void ExpectPort(const std::string& vif, Pred pred, const char* what) {
    EXPECT_TRUE(road_.WaitForPort(vif, pred))
        << vif << " should be " << what << "; holds" << Text(road_.PortProperties(vif));
  }
  void ExpectConfigured(const std::string& vif, uint32_t vni, const std::string& block = kUnblocked) {
    const std::string v = "vni " + std::to_string(vni);
    ExpectPort(
        vif, [&](const PortProps& p) { return p.count(1) && p.at(1) == v && p.count(101) && p.at(101) == block; },
        "configured");
  }
  // A port whose logical port is gone: nothing of a switch left, blocked.
  void ExpectGone(const std::string& vif) {
    ExpectPort(
        vif, [](const PortProps& p) { return !HasSwitchProperties(p) && p.count(101) && p.at(101) == kBlocked; },
        "without switch properties and blocked");
  }
  // The converter's port-list record of the VIF; false when it has none.
  bool Record(const std::string& vif, LogSwitchPortInfo* out) {
    GlobalLock lock(*GlobalRecursiveMutex());
    for (const auto& r : ConfigAppImplTestPeer(road_.Impl()).Convertor()->Ports())
      if (r.vifID == vif) {
        *out = r;
        return true;
      }
    return false;
  }
  void WaitForSyncedSession() {
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
      GlobalLock lock(*GlobalRecursiveMutex());
      return ConfigAppImplTestPeer(road_.Impl()).DpFullSyncDone() && road_.State().find(" open,") != std::string::npos;
    })) << road_.State();
  }

  // A VIF connects after the full sync; its port is configured, changed and deleted; the VIF
  // leaves. The VIF goes through the port list's add and remove paths.
  void LateVifLife(const PortCase& c, uint32_t vni) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(road_.Configure(c.VifLine()));
    LogSwitchPortInfo r;
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Record(c.vif, &r); })) << "the VIF is not in the port list";
    EXPECT_EQ(r.portID, c.qvPort.empty() ? c.lsp : c.qvPort);
    EXPECT_EQ(r.outOfSync, 1);

    ASSERT_TRUE(road_.db.Put(Port(c, true)).ok());
    ExpectConfigured(c.vif, vni);
    ASSERT_TRUE(Record(c.vif, &r));
    EXPECT_EQ(r.lspID, c.lsp);
    EXPECT_EQ(r.lswitchID, kLs);

    ASSERT_TRUE(road_.db.Put(Port(c, false)).ok());
    ExpectConfigured(c.vif, vni, kBlocked);
    ASSERT_TRUE(road_.db.Put(Port(c, true)).ok());
    ExpectConfigured(c.vif, vni);
    ASSERT_TRUE(road_.db.Put(Switch(kLs, vni + 1000)).ok());
    ExpectConfigured(c.vif, vni + 1000);
    ASSERT_TRUE(road_.db.Put(Switch(kLs, vni)).ok());
    ExpectConfigured(c.vif, vni);

    ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchPortConfigMsg>(c.lsp)).ok());
    ExpectGone(c.vif);
    EXPECT_TRUE(Record(c.vif, &r)) << "the VIF is still connected";

    ASSERT_TRUE(road_.Configure("disconnect " + c.vif));
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !Record(c.vif, &r); })) << "the VIF left the port list";
    EXPECT_TRUE(road_.PortProperties(c.vif).empty()) << Text(road_.PortProperties(c.vif));
  }

  // A port on the other switch whose VIF the datapath holds from its start.
  const PortCase survivor_ = Cases(9)[1];
  void PutSurvivor() {
    ASSERT_TRUE(road_.Configure(survivor_.VifLine()));
    ASSERT_TRUE(road_.db.Commit(Transaction().Put(Switch(kOtherLs, 6001)).Put(Port(survivor_, true, kOtherLs))).ok());
    ExpectConfigured(survivor_.vif, 6001);
  }

  ConfigAppRoad road_{ConfigAppRoad::Database::kClient};
};

TEST_F(PortLifeRoadTest, ConnectedPortDeletedLosesItsSwitchAndIsBlocked) {
  const auto cases = Cases(0);
  Transaction t;
  t.Put(Switch(kLs, 5001));
  for (const auto& c : cases) {
    ASSERT_TRUE(road_.Configure(c.VifLine()));
    t.Put(Port(c, true));
  }
  ASSERT_TRUE(road_.db.Commit(t).ok());
  for (const auto& c : cases) ExpectConfigured(c.vif, 5001);

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].kind);
    ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchPortConfigMsg>(cases[i].lsp)).ok());
    ExpectGone(cases[i].vif);
    for (size_t j = i + 1; j < cases.size(); ++j) ExpectConfigured(cases[j].vif, 5001);
  }
}

TEST_F(PortLifeRoadTest, SwitchDeletedUnderItsConnectedPortsBlocksThem) {
  const auto cases = Cases(0);
  const PortCase bystander = Cases(1)[0];
  Transaction t;
  t.Put(Switch(kLs, 5001)).Put(Switch(kOtherLs, 6001)).Put(Port(bystander, true, kOtherLs));
  ASSERT_TRUE(road_.Configure(bystander.VifLine()));
  for (const auto& c : cases) {
    ASSERT_TRUE(road_.Configure(c.VifLine()));
    t.Put(Port(c, true));
  }
  ASSERT_TRUE(road_.db.Commit(t).ok());
  for (const auto& c : cases) ExpectConfigured(c.vif, 5001);
  ExpectConfigured(bystander.vif, 6001);

  ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchConfigMsg>(kLs)).ok());
  for (const auto& c : cases) ExpectGone(c.vif);
  ExpectConfigured(bystander.vif, 6001);

  // Their logical ports go after the switch: they stay blocked.
  for (const auto& c : cases) ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchPortConfigMsg>(c.lsp)).ok());
  ASSERT_TRUE(road_.db.Put(Switch(kOtherLs, 6002)).ok());
  ExpectConfigured(bystander.vif, 6002);
  for (const auto& c : cases) ExpectGone(c.vif);
}

TEST_F(PortLifeRoadTest, VifConnectedAfterTheFullSyncThenAfterADatapathRestart) {
  ASSERT_TRUE(road_.db.Put(Switch(kLs, 5001)).ok());
  PutSurvivor();
  WaitForSyncedSession();
  for (const auto& c : Cases(0)) LateVifLife(c, 5001);

  // The new datapath holds the marker's VIF from its first session: the port lives through it.
  const unsigned sessions = ConfigAppImpl::vifSessionId.load();
  std::remove(road_.StateFile().c_str());
  road_.RestartDatapath({survivor_.VifLine()});
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return ConfigAppImpl::vifSessionId.load() > sessions; }));
  WaitForSyncedSession();
  ExpectConfigured(survivor_.vif, 6001);

  ASSERT_TRUE(road_.db.Put(Switch(kLs, 5002)).ok());
  for (const auto& c : Cases(1)) LateVifLife(c, 5002);
}

}  // namespace
}  // namespace Havlo::test
