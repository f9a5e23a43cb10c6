// The mirror session handlers against a fake converter: which ports are rebuilt, what they
// receive as property 81, and the mirror dispatch switch property of logical local SPAN.
#include "configapp/propconv/mirror/MirrorSessions.h"
#include "configapp/propconv/mirror/MirrorHandlers.h"
#include "runtime/GlobalLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

namespace Havlo::mirror {
namespace {

struct SentSwitchProperty {
  uint8_t op;
  std::string switchId;
  std::string tlv;
};

class FakeEnv : public IMirrorEnv {
 public:
  std::set<std::string> known;
  std::map<std::pair<std::string, uint32_t>, PortMirrorSession> sessions;
  std::map<std::string, std::vector<MirrorTarget>> targets;
  PortList ports;
  std::vector<SentSwitchProperty> switchSent;
  std::vector<QVSEntityUpdate> entitySent;

  bool IsKnownPort(const std::string& p) override { return known.count(p) != 0; }
  bool GetSession(const std::string& id, uint32_t type, PortMirrorSession* out) override XAL_REQUIRES(processMutex) {
    auto it = sessions.find({id, type});
    if (it == sessions.end()) return false;
    *out = it->second;
    return true;
  }
  bool QuerySessions(uint32_t type, std::vector<std::pair<std::string, PortMirrorSession>>* out) override {
    for (const auto& [key, msg] : sessions) {
      if (key.second == type) out->push_back({key.first, msg});
    }
    return !out->empty();
  }
  bool GetMirrorTargets(const std::string& p, std::vector<MirrorTarget>* out) override XAL_REQUIRES(processMutex) {
    auto it = targets.find(p);
    if (it == targets.end()) return false;
    *out = it->second;
    return true;
  }
  const PortList& Ports() override { return ports; }
  void AddPortProperty(const std::string& p, const KCPProperty& prop, QVSEntityUpdate& u) override XAL_REQUIRES(processMutex) {
    u.entities["dp-" + p].props.push_back(prop);
  }
  bool SendEntityUpdate(QVSEntityUpdate& u) override {
    entitySent.push_back(u);
    return true;
  }
  bool SendSwitchProperties(uint8_t op, std::list<QSWPropertyItem>& items) override {
    for (auto& i : items) {
      switchSent.push_back({op, i.switchId, std::string(reinterpret_cast<const char*>(i.tlv), i.tlvLength)});
      std::free(i.tlv);
    }
    items.clear();
    return true;
  }
  bool MapPnic(const std::string& h, std::string& s) override {
    s = "sn-" + h;
    return true;
  }
};

const std::string kS1 = "00000000-0000-0000-0000-000000000001";
const std::string kS2 = "00000000-0000-0000-0000-000000000002";
const std::string kP1 = "11111111-0000-0000-0000-000000000001";
const std::string kP2 = "11111111-0000-0000-0000-000000000002";
const std::string kP3 = "11111111-0000-0000-0000-000000000003";

uint32_t U32(const std::string& s, size_t off) {
  uint32_t v;
  std::memcpy(&v, &s[off], 4);
  return v;
}

// The property 81 values in an update, by port.
std::map<std::string, std::vector<std::string>> Mirror81(const QVSEntityUpdate& u) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [id, e] : u.entities) {
    for (const auto& p : e.props) {
      if (p.type == kPropPortMirror) out[id.substr(3)].push_back(p.value);
    }
  }
  return out;
}

class MirrorSessionsTest : public ::testing::Test {
 protected:
  FakeEnv env;
  MirrorSessions m{env};

  bool Apply(uint32_t type, const std::string& id, uint32_t op, const PortMirrorSession& msg, QVSEntityUpdate& u) {
    if (op == 1) env.sessions[{id, type}] = msg;
    else env.sessions.erase({id, type});
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    return m.HandleSessionUpdate(type, id, op, "value", msg, u);
  }
  static PortMirrorSession RspanDst(std::vector<std::string> ports, uint16_t vlan = 10) {
    PortMirrorSession s;
    for (const auto& p : ports) s.rspanDst.push_back({p, 3, vlan, 0});
    return s;
  }
  static PortMirrorSession Llspan(const std::string& src, const std::string& dst, bool flag = true) {
    PortMirrorSession s;
    s.logicalPort.push_back({src, 3, 0, dst, flag, {Mac{0, 1, 2, 3, 4, 5}}});
    return s;
  }
  void Connect(const std::string& lsp, const std::string& ls, const std::string& hs, uint8_t vifType = kVifVnic) {
    env.known.insert(lsp);
    env.ports.insert({"vif-" + lsp, ls, hs, "qv-" + lsp, PortLspText(lsp), 0, vifType});
  }
};

TEST_F(MirrorSessionsTest, RspanDestinationThatDropsAPortClearsItsProperty) {
  env.known = {kP1, kP2};
  QVSEntityUpdate u1;
  EXPECT_TRUE(Apply(Prop::PMS_RSPAN_DST_MIRROR_SESSION, kS1, 1, RspanDst({kP1, kP2}), u1));
  auto got = Mirror81(u1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(U32(got[kP1][0], 8), 1u);
  EXPECT_EQ(U32(got[kP1][0], kHeaderSize + 116), uint32_t{kSessionRspanDst});
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(m.RspanDstPortSessions().count(kP2), 1u);
  }

  QVSEntityUpdate u2;
  EXPECT_TRUE(Apply(Prop::PMS_RSPAN_DST_MIRROR_SESSION, kS1, 1, RspanDst({kP1}), u2));
  got = Mirror81(u2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[kP1][0].empty());
  ASSERT_EQ(got[kP2].size(), 1u);
  EXPECT_EQ(got[kP2][0], "");  // TLV length 4
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(m.RspanDstPortSessions().count(kP2), 0u);
  }
  EXPECT_EQ(u2.op, kcp::kOpUpdate);
}

TEST_F(MirrorSessionsTest, DeletingASessionRebuildsEveryPortOfItsValue) {
  env.known = {kP1, kP2, kP3};
  PortMirrorSession s;
  s.rspanSrc.push_back({kP1, 3, 0, "pnic0", 5, false});
  s.rspanSrc.push_back({kP2, 3, 0, "pnic0", 5, false});
  QVSEntityUpdate u1;
  Apply(Prop::PMS_RSPAN_SRC_MIRROR_SESSION, kS1, 1, s, u1);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    ASSERT_EQ(m.SessionPorts().at(kS1).size(), 2u);
  }
  QVSEntityUpdate u2;
  Apply(Prop::PMS_RSPAN_SRC_MIRROR_SESSION, kS1, 2, s, u2);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(m.SessionPorts().count(kS1), 0u);
  }
  const auto got = Mirror81(u2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(kP1), std::vector<std::string>{""});
  EXPECT_EQ(got.at(kP2), std::vector<std::string>{""});
}

TEST_F(MirrorSessionsTest, EmptyValueIsRefused) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  QVSEntityUpdate u;
  EXPECT_FALSE(m.HandleSessionUpdate(Prop::PMS_L3SPAN_MIRROR_SESSION, kS1, 1, "", {}, u));
  EXPECT_TRUE(u.entities.empty());
  EXPECT_TRUE(m.SessionPorts().empty());
}

TEST_F(MirrorSessionsTest, UnknownPortGetsNoProperty) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  QVSEntityUpdate u;
  EXPECT_FALSE(m.BuildPortMirrorProperty(kP1, u, true));
  env.known = {kP1};
  EXPECT_FALSE(m.BuildPortMirrorProperty(kP1, u, false));
  EXPECT_TRUE(m.BuildPortMirrorProperty(kP1, u, true));
  EXPECT_EQ(Mirror81(u).at(kP1), std::vector<std::string>{""});
}

// With no session at all, a port's own targets decide alone: an unknown port gets nothing, a
// port without targets nothing unless the empty value is asked for.
TEST_F(MirrorSessionsTest, WithoutSessionsThePortsTargetsDecide) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::vector<MirrorTarget> target = {{2, 1, IpAddress::V4(1), std::nullopt, std::nullopt, std::nullopt}};
  struct Case {
    bool known, targets, sendEmpty, built;
    bool emptyBlob;
  };
  const Case cases[] = {
      {true, true, false, true, false},   {true, true, true, true, false},   {false, true, false, false, false},
      {false, true, true, false, false},  {true, false, false, false, false}, {true, false, true, true, true},
      {false, false, false, false, false}, {false, false, true, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    env.known.clear();
    env.targets.clear();
    if (c.known) env.known.insert(kP1);
    if (c.targets) env.targets[kP1] = target;
    QVSEntityUpdate u;
    EXPECT_EQ(m.BuildPortMirrorProperty(kP1, u, c.sendEmpty), c.built) << i;
    const auto got = Mirror81(u);
    ASSERT_EQ(got.size(), c.built ? 1u : 0u) << i;
    if (!c.built) continue;
    ASSERT_EQ(got.at(kP1).size(), 1u) << i;
    const std::string& blob = got.at(kP1)[0];
    EXPECT_EQ(blob.empty(), c.emptyBlob) << i;
    if (!c.emptyBlob) {
      EXPECT_EQ(U32(blob, 12), 2u) << i;
    }
  }
}

TEST_F(MirrorSessionsTest, L3SpanOfASwitchRebuildsItsNonPyxnicPorts) {
  Connect(kP1, "ls-1", "hs-1");
  Connect(kP2, "ls-1", "hs-1", kVifPyxnic);
  Connect(kP3, "ls-2", "hs-1");
  PortMirrorSession s;
  L3SpanEntry e;
  e.sourceSwitchId = "ls-1";
  e.destination = IpAddress::V4(0x0A000001);
  s.l3span.push_back(e);
  QVSEntityUpdate u;
  Apply(Prop::PMS_L3SPAN_MIRROR_SESSION, kS1, 1, s, u);
  auto got = Mirror81(u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(U32(got.at(kP1)[0], kHeaderSize + 116), uint32_t{kSessionErspanSrc});
  // The switch leaves the session: its port is rebuilt empty.
  s.l3span[0].sourceSwitchId = "ls-2";
  QVSEntityUpdate u2;
  Apply(Prop::PMS_L3SPAN_MIRROR_SESSION, kS1, 1, s, u2);
  got = Mirror81(u2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(kP1)[0], "");
  EXPECT_FALSE(got.at(kP3)[0].empty());
}

TEST_F(MirrorSessionsTest, RspanDestinationAndSwitchL3SpanBothReachThePortDestinationFirst) {
  Connect(kP1, "ls-1", "hs-1");
  QVSEntityUpdate u;
  Apply(Prop::PMS_RSPAN_DST_MIRROR_SESSION, kS2, 1, RspanDst({kP1}), u);
  PortMirrorSession s;
  L3SpanEntry e;
  e.sourceSwitchId = "ls-1";
  e.destination = IpAddress::V4(0x0A000001);
  s.l3span.push_back(e);
  QVSEntityUpdate u2;
  Apply(Prop::PMS_L3SPAN_MIRROR_SESSION, kS1, 1, s, u2);
  const std::string blob = Mirror81(u2).at(kP1)[0];
  ASSERT_EQ(U32(blob, 8), 2u);
  EXPECT_EQ(U32(blob, kHeaderSize + 116), uint32_t{kSessionRspanDst});
  EXPECT_EQ(U32(blob, kHeaderSize + kSessionSize + 116), uint32_t{kSessionErspanSrc});
}

TEST_F(MirrorSessionsTest, L3SpanNamingThePortAndItsSwitchAppliesOnce) {
  Connect(kP1, "ls-1", "hs-1");
  PortMirrorSession s;
  L3SpanEntry e;
  e.sourcePortId = kP1;
  e.sourceSwitchId = "ls-1";
  e.destination = IpAddress::V4(0x0A000001);
  s.l3span.push_back(e);
  QVSEntityUpdate u;
  Apply(Prop::PMS_L3SPAN_MIRROR_SESSION, kS1, 1, s, u);
  const auto got = Mirror81(u);
  ASSERT_FALSE(got.at(kP1).empty());
  for (const auto& blob : got.at(kP1)) EXPECT_EQ(U32(blob, 8), 1u);
}

TEST_F(MirrorSessionsTest, MirrorTargetsOfThePortFollowItsSessions) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  env.known = {kP1};
  env.targets[kP1] = {{2, 1, IpAddress::V4(1), std::nullopt, std::nullopt, std::nullopt}};
  QVSEntityUpdate u;
  EXPECT_TRUE(m.HandleLSPMirrorTargetsUpdate(kP1, u));
  const std::string blob = Mirror81(u).at(kP1)[0];
  EXPECT_EQ(U32(blob, 8), 1u);
  EXPECT_EQ(U32(blob, 12), 2u);
}

TEST_F(MirrorSessionsTest, LogicalLocalSpanSwitchesDispatchOnAndOff) {
  Connect(kP2, "ls-1", "hs-1");  // the local destination; the sources are remote
  QVSEntityUpdate u;
  Apply(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, kS1, 1, Llspan(kP1, kP2), u);
  ASSERT_EQ(env.switchSent.size(), 1u);
  EXPECT_EQ(env.switchSent[0].op, kcp::kOpUpdate);
  EXPECT_EQ(env.switchSent[0].switchId, "hs-1");
  EXPECT_EQ(env.switchSent[0].tlv, std::string("\x00\x04\x00\x05\x01", 5));
  Apply(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, kS2, 1, Llspan("remote-2", kP2), u);
  ASSERT_EQ(env.switchSent.size(), 2u);
  std::list<QSWPropertyItem> items;
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    m.AppendMirrorDispatchProperties(items);
  }
  ASSERT_EQ(items.size(), 1u);
  env.SendSwitchProperties(1, items);

  env.switchSent.clear();
  Apply(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, kS1, 2, Llspan(kP1, kP2), u);
  EXPECT_TRUE(env.switchSent.empty());  // the second session still needs it
  Apply(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, kS2, 2, Llspan("remote-2", kP2), u);
  ASSERT_EQ(env.switchSent.size(), 1u);
  EXPECT_EQ(env.switchSent[0].op, kcp::kOpDelete);
  EXPECT_EQ(env.switchSent[0].tlv, std::string("\x00\x04\x00\x05\x00", 5));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(m.DispatchSwitches().empty());
  }
}

TEST_F(MirrorSessionsTest, PlainLogicalSessionNeverTouchesDispatch) {
  Connect(kP1, "ls-1", "hs-1");
  Connect(kP2, "ls-1", "hs-1");
  QVSEntityUpdate u;
  Apply(Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, kS1, 1, Llspan(kP1, kP2, false), u);
  EXPECT_TRUE(env.switchSent.empty());
  const std::string blob = Mirror81(u).at(kP1)[0];
  EXPECT_EQ(U32(blob, kHeaderSize + 116), uint32_t{kSessionLocalSpan});
}

TEST_F(MirrorSessionsTest, RefreshReappliesSessionsNamingThePort) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Connect(kP1, "ls-1", "hs-1");
  env.sessions[{kS1, Prop::PMS_LOGICAL_PORT_MIRROR_SESSION}] = Llspan(kP1, kP3, false);
  env.sessions[{kS2, Prop::PMS_LOGICAL_PORT_MIRROR_SESSION}] = Llspan(kP2, kP3, false);
  EXPECT_TRUE(m.RefreshLogicalPortMirrorSessions(kP1));
  ASSERT_EQ(env.entitySent.size(), 1u);
  EXPECT_EQ(Mirror81(env.entitySent[0]).count(kP1), 1u);
  EXPECT_EQ(m.SessionPorts().count(kS2), 0u);
}

TEST_F(MirrorSessionsTest, HandlerRowsParseDatabaseValues) {
  UplinkMirrorSessions uplinkSessions;
  UplinkTable uplinks = {{"sn-pnic0", {"p0", "hs-1", "sn-pnic0", "uplink-1"}}};
  std::vector<std::pair<std::string, uint8_t>> spans;
  HandlerDeps deps;
  deps.sessions = &m;
  deps.uplinkSessions = &uplinkSessions;
  deps.context.mapPnic = [this](const std::string& h, std::string& s) { return env.MapPnic(h, s); };
  deps.uplinkTable = [&uplinks]() -> const UplinkTable& { return uplinks; };
  deps.sendUplinkSpan = [&spans](const std::string& sw, uint8_t op) { spans.push_back({sw, op}); };
  deps.addPortProperties = [](const std::string& port, std::list<KCPProperty>& props,
                              std::map<std::string, QVSEntity>& entities) {
    auto& e = entities["dp-" + port].props;
    e.insert(e.end(), props.begin(), props.end());
  };
  std::map<PropertyType, TableHandler> table;
  for (auto& [type, h] : MakeHandlerRows(deps)) table[type] = h;
  ASSERT_EQ(table.size(), 8u);
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the converter runs its handlers under it

  Uuid session, port;
  ASSERT_TRUE(session.FromString(kS1));
  ASSERT_TRUE(port.FromString(kP1));
  env.known = {kP1};
  ostrad::xal::cairndb::PortMirrorSessionMsg msg;
  auto* dst = msg.add_rspan_dst_sessions();
  dst->set_encap_vlan(30);
  StringToUuidMsg(kP1, *dst->add_dst_port_ids());
  env.sessions[{kS1, Prop::PMS_RSPAN_DST_MIRROR_SESSION}] = FromMessage(msg);
  QVSEntityUpdate u;
  ASSERT_TRUE(table[153](session, OPERATION_UPDATE, 153, msg.SerializeAsString(), u));
  const std::string blob = Mirror81(u).at(kP1)[0];
  EXPECT_EQ(U32(blob, kHeaderSize + 116), uint32_t{kSessionRspanDst});
  uint16_t vlan;
  std::memcpy(&vlan, &blob[kHeaderSize + kSessionSize + kEntitySize + 4], 2);
  EXPECT_EQ(vlan, 30);
  QVSEntityUpdate refused;
  EXPECT_FALSE(table[154](session, OPERATION_UPDATE, 154, "", refused));
  EXPECT_FALSE(table[154](session, OPERATION_UPDATE, 154, "\xff\xff\xff", refused));

  ostrad::xal::cairndb::PortMirrorSessionMsg up;
  auto* ul = up.add_uplink_port_sessions();
  ul->add_src_uplinks("pnic0");
  StringToUuidMsg(kP1, *ul->add_dst_port_ids());
  QVSEntityUpdate none;
  EXPECT_FALSE(table[151](session, OPERATION_UPDATE, 151, up.SerializeAsString(), none));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].first, "hs-1");
  EXPECT_EQ(uplinkSessions.Sessions().at("hs-1").count(kS1), 1u);

  QVSEntityUpdate mac;
  ASSERT_TRUE(table[58](port, OPERATION_DELETE, 58, "", mac));
  EXPECT_EQ(mac.op, kcp::kOpDelete);
  EXPECT_EQ(mac.entities.at("dp-" + kP1).props.front().type, 141);
  QVSEntityUpdate sec;
  EXPECT_FALSE(table[53](port, OPERATION_DELETE, 53, "", sec));
  ASSERT_TRUE(table[53](port, OPERATION_UPDATE, 53, "", sec));
  EXPECT_EQ(sec.entities.at("dp-" + kP1).props.size(), 2u);
}

}  // namespace
}  // namespace Havlo::mirror
