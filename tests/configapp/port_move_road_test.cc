// Ports that change switch, and switch ids deleted and created again, on the config app's road
// (real database server and client, the simulator's switch module). After every transaction,
// and after a datapath resync, each port of a connected VIF must carry exactly what the
// database gives it: its switch's VNI, replication mode and VLAN record, and a block that is
// "false" only when it and its switch are admin up and the switch has a VNI or VLAN; a port
// whose switch id names no switch carries nothing of a switch and is blocked.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

std::string IdText(const char* prefix, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%s-%012d", prefix, n);
  return text;
}
std::string SwitchId(int n) { return IdText("5e5e5e5e-0000-4000-8000", n); }
std::string OwnPortId(int n) { return IdText("aaaaaaaa-aaaa-4aaa-8aaa", n); }
std::string FreshPortId(int n) { return IdText("bbbbbbbb-bbbb-4bbb-8bbb", n); }

// What a switch is written with.
struct SwitchSpec {
  std::optional<uint32_t> vni;
  std::optional<uint32_t> vlan;
  bool up = true;
};
SwitchSpec Spec(std::optional<uint32_t> vni, std::optional<uint32_t> vlan = std::nullopt, bool up = true) {
  return {vni, vlan, up};
}

db::LogSwitchConfigMsg SwitchMsg(const std::string& id, const SwitchSpec& s) {
  db::LogSwitchConfigMsg m;
  StringToUuidMsg(id, *m.mutable_id());
  if (s.vni) m.set_vni(*s.vni);
  if (s.vlan) m.set_vlan(*s.vlan);
  m.set_admin_state_up(s.up);
  m.set_replication_mode(2);
  return m;
}

// A VIF the datapath holds: named by its port's own id, or by a QVPort number that any logical
// port attached to it names.
struct Vif {
  std::string name;
  std::string ownPort;  // empty: a QVPort VIF
  std::string qvPort;
  std::string Line() const { return "vif " + name + " " + (ownPort.empty() ? qvPort : ownPort) + " hs-1"; }
};

std::string Text(const PortProps& p) {
  std::string s;
  for (const auto& [t, v] : p) s += " " + std::to_string(t) + ": " + v + ";";
  return s.empty() ? " (no entity)" : s;
}

class PortMoveRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(road_.Configure(kMarkVif.Line()));
    ASSERT_TRUE(road_.db.Commit(Transaction()
                                    .Put(SwitchMsg(kMarkSwitch, Spec(kMarkVni)))
                                    .Put(RoadPort(kMarkVif.ownPort, kMarkVif.name, true, kMarkSwitch)))
                    .ok());
    ASSERT_TRUE(Settle());
  }

  // A VIF of the datapath; n numbers its ids.
  static Vif MakeVif(int n, bool own) {
    return {"vif-" + std::to_string(n), own ? OwnPortId(n) : std::string(), own ? std::string() : std::to_string(7000 + n)};
  }
  Vif AddVif(int n, bool own) { return Connect(MakeVif(n, own)); }
  // Another VIF that a port of v's kind can be attached to: for a VIF named by its port's own
  // id, one named by the same id (the datapath's VIF of that port after the re-attachment).
  static Vif OtherVif(const Vif& v, int n) {
    Vif o = MakeVif(n, v.ownPort.empty() ? false : true);
    if (!v.ownPort.empty()) o.ownPort = v.ownPort;
    return o;
  }
  // The datapath reports v connected.
  Vif Connect(const Vif& v) {
    EXPECT_TRUE(road_.Configure(v.Line()));
    // The VIF's report comes on the datapath's session, apart from the database's transactions
    // that Settle orders: the steps begin once the converter holds the VIF.
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
      GlobalLock lock(*GlobalRecursiveMutex());
      for (const auto& r : ConfigAppImplTestPeer(road_.Impl()).Convertor()->Ports())
        if (r.vifID == v.name) return true;
      return false;
    })) << v.name << " is not in the port list";
    vifs_.push_back(v);
    return v;
  }
  // A port attached to v on switch ls; a QVPort VIF's port takes the given id.
  db::LogSwitchPortConfigMsg PortMsg(const Vif& v, const std::string& ls, bool up = true,
                                     const std::string& qvPortLsp = {}) const {
    return RoadPort(v.ownPort.empty() ? qvPortLsp : v.ownPort, v.name, up, ls, v.qvPort);
  }
  // Port lsp attached to v on switch ls.
  static db::LogSwitchPortConfigMsg AttachedTo(const std::string& lsp, const Vif& v, const std::string& ls,
                                               bool up = true) {
    return RoadPort(lsp, v.name, up, ls, v.qvPort);
  }

  // Every change committed before reaches the datapath before the marker's next VNI does: the
  // agent handles transactions in order and the channel keeps its order.
  bool Settle() {
    const uint32_t vni = ++markVni_;
    if (!road_.db.Put(SwitchMsg(kMarkSwitch, Spec(vni))).ok()) return false;
    const std::string want = "vni " + std::to_string(vni);
    return road_.WaitForPort(kMarkVif.name, [&](const PortProps& p) { return p.count(1) && p.at(1) == want; });
  }

  // The datapath opens a new session and is sent the whole desired state again.
  bool Resync() {
    const uint32_t before = ConfigAppImpl::vifSessionId.load();
    if (!road_.Configure("outofsync")) return false;
    if (!CairnDbTestServer::WaitFor([&] {
          GlobalLock lock(*GlobalRecursiveMutex());
          return ConfigAppImpl::vifSessionId.load() > before && ConfigAppImplTestPeer(road_.Impl()).DpFullSyncDone();
        }))
      return false;
    return Settle();
  }

  // The switch module's port entities, by name.
  std::map<std::string, PortProps> Entities() {
    std::map<std::string, PortProps> out;
    std::istringstream in(road_.State());
    std::string line;
    PortProps* current = nullptr;
    while (std::getline(in, line)) {
      if (line.rfind("port ", 0) == 0) {
        current = &out[line.substr(5)];
      } else if (line.rfind("  ", 0) == 0 && current != nullptr) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
          (*current)[static_cast<uint16_t>(std::stoul(line.substr(2, colon - 2)))] = line.substr(colon + 2);
      } else {
        current = nullptr;
      }
    }
    return out;
  }

  // What the datapath holds against what the database holds, for every VIF of the test.
  std::vector<std::string> Mismatches() {
    std::map<std::string, db::LogSwitchConfigMsg> switches;
    for (const auto& s : road_.db.List<db::LogSwitchConfigMsg>()) switches[Uuid(s.id()).ToString()] = s;
    std::map<std::string, db::LogSwitchPortConfigMsg> portOfVif;
    for (const auto& p : road_.db.List<db::LogSwitchPortConfigMsg>()) portOfVif[p.attachment().vif().vif_id()] = p;
    const std::map<std::string, PortProps> held = Entities();
    std::vector<std::string> out;
    for (const Vif& v : vifs_) {
      const auto e = held.find(v.name);
      const PortProps props = e == held.end() ? PortProps() : e->second;
      const auto has = [&](uint16_t t, const std::string& text) { return props.count(t) && props.at(t) == text; };
      const auto port = portOfVif.find(v.name);
      const auto sw = port == portOfVif.end() ? switches.end() : switches.find(Uuid(port->second.switch_id()).ToString());
      bool ok = true;
      std::string want;
      if (sw == switches.end()) {
        // No port, or a port whose switch id names no switch: nothing of a switch, blocked (a VIF
        // without port may hold no entity at all).
        want = "no switch property, blocked";
        for (uint16_t t : {1, 2, 102, 202}) ok = ok && props.count(t) == 0;
        ok = ok && (has(101, "block \"true\"") || (port == portOfVif.end() && props.empty()));
      } else {
        const db::LogSwitchConfigMsg& s = sw->second;
        const bool forwards = port->second.admin_state_up() && s.admin_state_up() && (s.has_vni() || s.has_vlan());
        want = "switch " + sw->first;
        ok = has(2, "replication 0.0.0.1") && has(101, forwards ? "block \"false\"" : "block \"true\"");
        if (s.has_vni()) {
          want += " vni " + std::to_string(s.vni());
          ok = ok && has(1, "vni " + std::to_string(s.vni()));
        } else {
          ok = ok && props.count(1) == 0;
        }
        if (s.has_vlan()) {
          want += " vlan " + std::to_string(s.vlan());
          ok = ok && has(102, "vlan " + std::to_string(s.vlan()));
        } else {
          ok = ok && (props.count(102) == 0 || has(102, "vlan none"));
        }
        want += forwards ? " forwarding" : " blocked";
      }
      if (!ok) out.push_back(v.name + " (" + want + ") holds" + Text(props));
    }
    return out;
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "\n  " + l;
    return s;
  }

  // The datapath against the database now and (unless the next step is to follow this one's
  // deltas alone) after a resync.
  void ExpectInStep(const std::string& step, bool resync = true) {
    ASSERT_TRUE(Settle()) << step;
    EXPECT_EQ(Joined(Mismatches()), "") << step;
    if (!resync) return;
    ASSERT_TRUE(Resync()) << step << ", resync";
    EXPECT_EQ(Joined(Mismatches()), "") << step << ", after a resync";
  }

  const Vif kMarkVif{"vif-mark", "cccccccc-cccc-4ccc-8ccc-000000000001", ""};
  const std::string kMarkSwitch = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  static constexpr uint32_t kMarkVni = 900000;
  uint32_t markVni_ = kMarkVni;
  std::vector<Vif> vifs_;
  ConfigAppRoad road_;
};

// A port moved between two switches, for each kind of VIF: the table's pairs differ in what the
// new switch lacks, and in the block the move must change.
TEST_F(PortMoveRoadTest, MovedPortCarriesExactlyItsNewSwitch) {
  struct Case {
    const char* what;
    SwitchSpec from, to;
    bool toExists = true;
  };
  const Case cases[] = {
      {"VNI to VNI", Spec(5001), Spec(5002)},
      {"VNI and VLAN to VNI", Spec(5003, 30), Spec(5004)},
      {"VNI to VLAN", Spec(5005), Spec(std::nullopt, 40)},
      {"admin down to up", Spec(5006, std::nullopt, false), Spec(5007)},
      {"up to admin down", Spec(5008), Spec(5009, std::nullopt, false)},
      {"to a switch id that names no switch", Spec(5010, 50), Spec(1), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool own : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (own ? ", own id" : ", QVPort"));
      const std::string a = SwitchId(2 * n), b = SwitchId(2 * n + 1);
      const Vif v = AddVif(n, own);
      const std::string lsp = FreshPortId(n);
      Transaction t;
      t.Put(SwitchMsg(a, c.from)).Put(PortMsg(v, a, true, lsp));
      if (c.toExists) t.Put(SwitchMsg(b, c.to));
      ASSERT_TRUE(road_.db.Commit(t).ok());
      ExpectInStep("on its first switch");
      ASSERT_TRUE(road_.db.Put(PortMsg(v, b, true, lsp)).ok());
      ExpectInStep("moved");
      ASSERT_TRUE(road_.db.Put(PortMsg(v, a, true, lsp)).ok());
      ExpectInStep("moved back");
      ++n;
    }
  }
}

// A switch id deleted under its connected ports and written again: by itself, together with a
// change of its ports, and in the transaction that deletes it.
TEST_F(PortMoveRoadTest, RecreatedSwitchIdGivesItsPortsItsNewProperties) {
  const std::string ls = SwitchId(0), other = SwitchId(1);
  const Vif own = AddVif(0, true), qv = AddVif(1, false);
  const std::string qvLsp = FreshPortId(1);
  ASSERT_TRUE(road_.db.Commit(Transaction()
                                  .Put(SwitchMsg(ls, Spec(5001, 10)))
                                  .Put(SwitchMsg(other, Spec(6001)))
                                  .Put(PortMsg(own, ls))
                                  .Put(PortMsg(qv, ls, true, qvLsp)))
                  .ok());
  ExpectInStep("first");

  // A resync would give the records their switch id again: the id is written again after the
  // deletion's deltas alone, then after a resync.
  for (bool resync : {false, true}) {
    SCOPED_TRACE(resync ? "with a resync in between" : "deltas alone");
    ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchConfigMsg>(ls)).ok());
    ExpectInStep("switch deleted", resync);
    ASSERT_TRUE(road_.db.Put(SwitchMsg(ls, Spec(resync ? 5012 : 5002))).ok());
    ExpectInStep("switch written again");
  }

  ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchConfigMsg>(ls)).ok());
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(SwitchMsg(ls, Spec(std::nullopt, 20))).Put(PortMsg(own, ls, false))).ok());
  ExpectInStep("written again with an admin-down port");

  ASSERT_TRUE(road_.db.Commit(Transaction()
                                  .Delete(RoadKey<db::LogSwitchConfigMsg>(ls))
                                  .Put(SwitchMsg(ls, Spec(5003)))
                                  .Put(PortMsg(own, ls)))
                  .ok());
  ExpectInStep("deleted and written in one transaction");

  // Ports of a deleted switch moved elsewhere, then back once it is written again.
  ASSERT_TRUE(road_.db.Delete(RoadKey<db::LogSwitchConfigMsg>(ls)).ok());
  ASSERT_TRUE(road_.db.Put(PortMsg(qv, other, true, qvLsp)).ok());
  ExpectInStep("a port of the deleted switch moved");
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(SwitchMsg(ls, Spec(5004))).Put(PortMsg(qv, ls, true, qvLsp))).ok());
  ExpectInStep("moved back to the switch written again");

  // A port deleted in the transaction that deletes its switch after it, while its VIF stays: its
  // switch's removal comes after the port's; the id written again gives the VIF nothing.
  ASSERT_TRUE(road_.db.Commit(Transaction()
                                  .Delete(RoadKey<db::LogSwitchPortConfigMsg>(own.ownPort))
                                  .Delete(RoadKey<db::LogSwitchConfigMsg>(ls)))
                  .ok());
  ExpectInStep("a port deleted with its switch");
  ASSERT_TRUE(road_.db.Put(SwitchMsg(ls, Spec(5005, 60))).ok());
  ExpectInStep("its switch written again");
}

// A port re-attached from one VIF to another, for both kinds of VIF: the VIF it leaves keeps
// nothing of its switch and is blocked, the VIF it joins carries its switch; to a connected VIF,
// to one that connects later, back again, and with a switch move in the same transaction.
TEST_F(PortMoveRoadTest, ReattachedPortLeavesItsFormerVifBlockedWithoutSwitch) {
  const std::string a = SwitchId(0), b = SwitchId(1);
  ASSERT_TRUE(road_.db.Commit(Transaction()
                                  .Put(SwitchMsg(a, Spec(5101, 31)))
                                  .Put(SwitchMsg(b, Spec(5102)))
                                  .Put(SwitchMsg(SwitchId(2), Spec(std::nullopt, 32, false))))
                  .ok());
  struct Case {
    const char* what;
    bool own;
    bool laterVif;     // the VIF it is re-attached to connects after the re-attachment
    bool moveSwitch;   // the same transaction moves the port to switch b
  };
  const Case cases[] = {
      {"to a connected VIF", false, false, false},
      {"to a connected VIF", true, false, false},
      {"to a VIF that connects later", false, true, false},
      {"to a VIF that connects later", true, true, false},
      {"with a switch move", false, false, true},
      {"with a switch move", true, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.own ? ", own id" : ", QVPort"));
    const Vif first = AddVif(2 * n, c.own);
    const Vif second = OtherVif(first, 2 * n + 1);
    if (!c.laterVif) Connect(second);
    const std::string lsp = c.own ? first.ownPort : FreshPortId(n);
    ASSERT_TRUE(road_.db.Put(AttachedTo(lsp, first, a)).ok());
    ExpectInStep("attached to the first VIF");

    ASSERT_TRUE(road_.db.Put(AttachedTo(lsp, second, c.moveSwitch ? b : a)).ok());
    ExpectInStep("re-attached");
    if (c.laterVif) {
      Connect(second);
      ExpectInStep("the second VIF connected");
    }
    ASSERT_TRUE(road_.db.Put(AttachedTo(lsp, first, a)).ok());
    ExpectInStep("back to the first VIF");
    ASSERT_TRUE(road_.db.Put(AttachedTo(lsp, second, SwitchId(2))).ok());
    ExpectInStep("to the second VIF again, on an admin-down switch");
    ++n;
  }
}

// Ports of both kinds of VIF re-attached in one transaction, one moved to another switch too,
// then resynced twice (the VIFs they left hold no port the datapath is sent), and back.
TEST_F(PortMoveRoadTest, ReattachmentsInOneTransactionHoldThroughResyncs) {
  const std::string ls = SwitchId(0), other = SwitchId(1);
  const Vif qv1 = AddVif(0, false), qv2 = AddVif(1, false);
  const Vif own1 = AddVif(2, true), own2 = Connect(OtherVif(own1, 3));
  const std::string qvLsp = FreshPortId(0);
  ASSERT_TRUE(road_.db.Commit(Transaction()
                                  .Put(SwitchMsg(ls, Spec(5201)))
                                  .Put(SwitchMsg(other, Spec(5202, 40)))
                                  .Put(AttachedTo(qvLsp, qv1, ls))
                                  .Put(AttachedTo(own1.ownPort, own1, ls)))
                  .ok());
  ExpectInStep("attached");
  // Both re-attached in one transaction, one of them moved too; then a resync alone.
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(AttachedTo(qvLsp, qv2, other)).Put(AttachedTo(own1.ownPort, own2, ls)))
                  .ok());
  ExpectInStep("both re-attached");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Resync());
    EXPECT_EQ(Joined(Mismatches()), "") << "resync " << i;
  }
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(AttachedTo(qvLsp, qv1, ls)).Put(AttachedTo(own1.ownPort, own1, other)))
                  .ok());
  ExpectInStep("both back");
}

// Seeded random transactions that move ports between switches, delete switches under their
// ports and write deleted switch ids again, change switches and ports, and delete and create
// ports; the datapath is compared with the database after each, and after a resync now and then.
TEST_F(PortMoveRoadTest, SeededChurnOfMovesAndReusedSwitchIds) {
  constexpr int kSwitches = 4, kVifs = 6, kSteps = 60, kResyncEvery = 15;
  std::mt19937 rnd(77);
  const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
  std::map<int, SwitchSpec> live;  // switch number -> what it was written with
  struct PortState {
    int sw = 0;
    bool up = true;
    std::string lsp;
  };
  std::map<int, PortState> ports;  // VIF index -> its port
  std::vector<Vif> vifs;
  for (int i = 0; i < kVifs; ++i) vifs.push_back(AddVif(i, i % 2 == 0));
  uint32_t vni = 5000;
  int freshLsp = 100;
  const auto randomSwitch = [&]() {
    SwitchSpec s;
    const int kind = pick(4);
    if (kind != 3) s.vni = ++vni;
    if (kind >= 2) s.vlan = 1 + pick(4094);
    s.up = pick(6) != 0;
    return s;
  };
  const auto putPort = [&](Transaction& t, int i) {
    t.Put(PortMsg(vifs[static_cast<size_t>(i)], SwitchId(ports[i].sw), ports[i].up, ports[i].lsp));
  };
  for (int i = 0; i < kSwitches; ++i) live[i] = randomSwitch();
  {
    Transaction t;
    for (const auto& [i, s] : live) t.Put(SwitchMsg(SwitchId(i), s));
    for (int i = 0; i < kVifs; ++i) {
      ports[i] = {pick(kSwitches), true, FreshPortId(freshLsp++)};
      putPort(t, i);
    }
    ASSERT_TRUE(road_.db.Commit(t).ok());
  }
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Joined(Mismatches()), "");

  for (int step = 1; step <= kSteps; ++step) {
    Transaction t;
    std::string what;
    const int ops = pick(4) == 0 ? 2 + pick(2) : 1;
    for (int o = 0; o < ops; ++o) {
      const int kind = pick(10);
      const int s = pick(kSwitches);
      const int i = pick(kVifs);
      if (kind <= 3 && ports.count(i)) {
        // A move, to any switch id: live, deleted, or its own.
        ports[i].sw = pick(kSwitches);
        putPort(t, i);
        what += " move " + vifs[static_cast<size_t>(i)].name + " to " + std::to_string(ports[i].sw) + ";";
      } else if (kind == 4 && live.count(s)) {
        live.erase(s);
        t.Delete(RoadKey<db::LogSwitchConfigMsg>(SwitchId(s)));
        what += " delete switch " + std::to_string(s) + ";";
      } else if (kind <= 6) {
        // A switch written again (a deleted id re-used) or changed.
        what += std::string(live.count(s) ? " change" : " re-create") + " switch " + std::to_string(s) + ";";
        live[s] = randomSwitch();
        t.Put(SwitchMsg(SwitchId(s), live[s]));
      } else if (kind == 7 && ports.count(i)) {
        ports[i].up = !ports[i].up;
        putPort(t, i);
        what += " port admin " + vifs[static_cast<size_t>(i)].name + ";";
      } else if (kind == 8 && ports.count(i)) {
        const Vif& v = vifs[static_cast<size_t>(i)];
        t.Delete(RoadKey<db::LogSwitchPortConfigMsg>(v.ownPort.empty() ? ports[i].lsp : v.ownPort));
        ports.erase(i);
        what += " delete port of " + v.name + ";";
      } else if (!ports.count(i)) {
        ports[i] = {s, pick(5) != 0, FreshPortId(freshLsp++)};
        putPort(t, i);
        what += " create port of " + vifs[static_cast<size_t>(i)].name + " on " + std::to_string(s) + ";";
      }
    }
    if (t.Requests().empty()) continue;
    ASSERT_TRUE(road_.db.Commit(t).ok());
    const std::string name = "step " + std::to_string(step) + ":" + what;
    ASSERT_TRUE(Settle()) << name;
    const std::vector<std::string> wrong = Mismatches();
    ASSERT_EQ(Joined(wrong), "") << name;
    if (step % kResyncEvery == 0) {
      ASSERT_TRUE(Resync()) << name;
      ASSERT_EQ(Joined(Mismatches()), "") << name << ", after a resync";
    }
  }
}

}  // namespace
}  // namespace Havlo::test
