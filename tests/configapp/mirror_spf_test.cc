// SPF ports (datapath ports named "spfPort...") through the config app over a real config
// cache: their VIF connection, resync, the clean-up of a switch that stops being a
// service-plane switch, the re-configuration on a transport-switch change and on an update of
// a service-plane switch of their host switch, and the disconnection, with the exact entities
// the datapath receives.
#include <gtest/gtest.h>

#include <optional>

#include "tests/configapp/CacheAppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

const std::string kSp = "51515151-5151-4151-8151-515151515151";     // service plane, no sub-type
const std::string kSp1 = "50505050-5050-4050-8050-505050505050";    // service plane, sub-type 1, first in the cache
const std::string kOther = "53535353-5353-4353-8353-535353535353";  // service plane, other zone
const std::string kTn = "54545454-5454-4454-8454-545454545454";
const std::string kZone = "61616161-6161-4161-8161-616161616161";
const std::string kZone2 = "62626262-6262-4262-8262-626262626262";
const std::string kPort = "spfPort-1";
const std::string kDefaultMac = std::string("\x01\x01\x01\x00\x10\x00\x00\x00\x00\x00\x00", 11);

db::UuidMsg Id(const std::string& text) { return IdMsg(text); }
std::string IdBytes(const std::string& text) { return IdMsgBytes(text); }
std::string Text(const char* t) { return std::string(t, std::strlen(t) + 1); }

using Props = std::vector<std::pair<uint16_t, ByteString>>;
using Entities = std::vector<std::pair<std::string, Props>>;

class SpfPortsTest : public CacheAppFixture {
 protected:
  void Populate() override {
    AddSwitch(kSp, kZone, std::nullopt, 7001);
    AddSwitch(kSp1, kZone, 1, 7002);
    AddSwitch(kOther, kZone2, 2, 7003);
    SetTransportSwitches(kZone);
  }
  void AddSwitch(const std::string& id, const std::string& zone, std::optional<uint32_t> subtype, uint32_t vni) {
    db::LogSwitchConfigMsg type, tz, sub, v, up;
    type.set_type(3);
    *tz.mutable_transport_zone_id() = Id(zone);
    v.set_vni(vni);
    up.set_admin_state_up(true);
    std::list<CairnDBUpdateMsg> r{
        {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, 0, ""},
        {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_TYPE, type.SerializeAsString()},
        {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_TRANSPORT_ZONE_ID, tz.SerializeAsString()},
        {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_VNI, v.SerializeAsString()},
        {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_ADMIN_STATE_UP, up.SerializeAsString()}};
    if (subtype) {
      sub.set_sp_subtype(*subtype);
      r.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_SP_SUBTYPE,
                     sub.SerializeAsString());
    }
    Apply(r);
  }
  // The node's transport switch hs-1 in one zone; returns the property value.
  std::string SetTransportSwitches(const std::string& zone) {
    db::TransportNodeConfigMsg tn;
    auto* ts = tn.add_transport_switches();
    ts->set_host_switch_id("hs-1");
    *ts->add_transport_zone_ids() = Id(zone);
    const std::string value = tn.SerializeAsString();
    Apply({{ObjType::TRANSPORT_NODE_CONFIG, IdBytes(kTn), OPERATION_UPDATE, 0, ""},
           {ObjType::TRANSPORT_NODE_CONFIG, IdBytes(kTn), OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES, value}});
    return value;
  }
  void Connect() { Deliver(AppFixture::Connected(AppFixture::Vif("vif-s", kPort))); }
  std::string SwitchOfPort() {
    GlobalLock lock(*GlobalRecursiveMutex());
    const auto& byVif = Peer().Convertor()->Ports().get<portlist::ByVif>();
    auto it = byVif.find("vif-s");
    return it == byVif.end() ? "(none)" : it->lswitchID;
  }
  // Whether some message sent holds these bytes (the switch-level TLVs).
  bool SentBytes(const std::string& bytes) const {
    for (const auto& m : sink_.messages)
      if (m.find(bytes) != std::string::npos) return true;
    return false;
  }
  static bool Has(const Props& props, uint16_t type, const std::string& value) {
    for (const auto& [t, v] : props)
      if (t == type && v == value) return true;
    return false;
  }
};

const std::string kLearnStaticOn = std::string("\x00\x09\x00\x09true\x00", 9);
const std::string kLearnStaticOff = std::string("\x00\x09\x00\x0a""false\x00", 10);

TEST_F(SpfPortsTest, ConnectionAttachesToTheServicePlaneSwitchAndConfiguresThePort) {
  Connect();
  EXPECT_EQ(SwitchOfPort(), kSp);  // sub-type 1 and the other zone's switch are never chosen
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 2u);
  // The default MAC management record on its own, then the switch's properties.
  EXPECT_EQ(ports[0].op, kcp::kOpUpdate);
  EXPECT_EQ(ports[0].entities, (Entities{{kPort, {{141, kDefaultMac}}}}));
  ASSERT_EQ(ports[1].entities.size(), 1u);
  EXPECT_EQ(ports[1].op, kcp::kOpUpdate);
  const Props& p = ports[1].entities[0].second;
  EXPECT_EQ(ports[1].entities[0].first, kPort);  // an SPF port is its own entity
  EXPECT_TRUE(Has(p, 1, std::string("\x00\x00\x1b\x59", 4))) << "VNI 7001";
  EXPECT_TRUE(Has(p, 141, kDefaultMac));
  EXPECT_TRUE(Has(p, 101, Text("false")));
  EXPECT_TRUE(SentBytes(kLearnStaticOn));
}

TEST_F(SpfPortsTest, WithoutServingSwitchThePortIsBlockedOnResync) {
  SetTransportSwitches("63636363-6363-4363-8363-636363636363");
  Connect();
  EXPECT_EQ(SwitchOfPort(), "");
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 1u);  // MAC management only; no switch configuration
  EXPECT_EQ(ports[0].entities, (Entities{{kPort, {{141, kDefaultMac}}}}));
  EXPECT_TRUE(SentBytes(kLearnStaticOn));

  sink_.Clear();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->SetPortOutOfSync("vif-s");
    Peer().Convertor()->OnResyncProperty(false);
  }
  const auto resync = sink_.PortUpdates();
  ASSERT_EQ(resync.size(), 1u);
  EXPECT_EQ(resync[0].op, kcp::kOpFullSync);
  EXPECT_EQ(resync[0].entities, (Entities{{kPort, {{101, Text("true")}}}}));
}

TEST_F(SpfPortsTest, ResyncOfAnAttachedPortSendsItsConfigurationAsFullSync) {
  Connect();
  sink_.Clear();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->SetPortOutOfSync("vif-s");
    Peer().Convertor()->OnResyncProperty(false);
  }
  const auto resync = sink_.PortUpdates();
  ASSERT_EQ(resync.size(), 1u);
  EXPECT_EQ(resync[0].op, kcp::kOpFullSync);
  ASSERT_EQ(resync[0].entities.size(), 1u);
  EXPECT_TRUE(Has(resync[0].entities[0].second, 101, Text("false")));
  EXPECT_TRUE(Has(resync[0].entities[0].second, 141, kDefaultMac));
}

TEST_F(SpfPortsTest, SwitchLosingItsTypeDetachesAndBlocksItsSpfPorts) {
  Connect();
  sink_.Clear();
  db::LogSwitchConfigMsg type;
  type.set_type(3);
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    // Another switch's delete leaves the port alone.
    Peer().Convertor()->ProcessConfigPropertyUpdate(ObjType::LOG_SWITCH_CONFIG, IdBytes(kOther), OPERATION_DELETE,
                                                   Prop::LS_TYPE, type.SerializeAsString());
  }
  EXPECT_EQ(SwitchOfPort(), kSp);
  EXPECT_TRUE(sink_.PortUpdates().empty());
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->ProcessConfigPropertyUpdate(ObjType::LOG_SWITCH_CONFIG, IdBytes(kSp), OPERATION_DELETE,
                                                   Prop::LS_TYPE, type.SerializeAsString());
  }
  EXPECT_EQ(SwitchOfPort(), "");
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].op, kcp::kOpFullSync);
  EXPECT_EQ(ports[0].entities, (Entities{{kPort, {{101, Text("true")}}}}));
}

// Only the deletion of type 3 or of sub-type 2 detaches the SPF ports of a switch.
TEST_F(SpfPortsTest, OnlyAServicePlaneTypeOrSubType2DeletedDetachesTheSpfPorts) {
  Connect();
  struct Case {
    const char* what;
    PropertyType prop;
    std::optional<uint32_t> type, subtype;  // the fields of the deleted record's value
    bool detached;
  };
  const Case cases[] = {
      {"type 1", Prop::LS_TYPE, 1, std::nullopt, false},
      {"sub-type 1", Prop::LS_SP_SUBTYPE, std::nullopt, 1, false},
      {"no sub-type", Prop::LS_SP_SUBTYPE, std::nullopt, std::nullopt, false},
      {"type 3", Prop::LS_TYPE, 3, std::nullopt, true},
      {"sub-type 2", Prop::LS_SP_SUBTYPE, std::nullopt, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::LogSwitchConfigMsg m;
    if (c.type) m.set_type(*c.type);
    if (c.subtype) m.set_sp_subtype(*c.subtype);
    {
      GlobalLock lock(*GlobalRecursiveMutex());
      Peer().Convertor()->SetPortSwitch("vif-s", kSp);
    }
    sink_.Clear();
    Convert(ObjType::LOG_SWITCH_CONFIG, kSp, OPERATION_DELETE, c.prop, m.SerializeAsString());
    EXPECT_EQ(SwitchOfPort(), c.detached ? "" : kSp);
    const auto ports = sink_.PortUpdates();
    if (!c.detached) {
      EXPECT_TRUE(ports.empty());
      continue;
    }
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].op, kcp::kOpFullSync);
    EXPECT_EQ(ports[0].entities, (Entities{{kPort, {{101, Text("true")}}}}));
  }
}

TEST_F(SpfPortsTest, ResyncAttachesAPortItsSwitchServesAgain) {
  Connect();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    // A sub-type 2 delete detaches the port; the switch (no sub-type) still serves it.
    db::LogSwitchConfigMsg sub;
    sub.set_sp_subtype(2);
    Peer().Convertor()->ProcessConfigPropertyUpdate(ObjType::LOG_SWITCH_CONFIG, IdBytes(kSp), OPERATION_DELETE,
                                                   Prop::LS_SP_SUBTYPE, sub.SerializeAsString());
  }
  ASSERT_EQ(SwitchOfPort(), "");
  sink_.Clear();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->SetPortOutOfSync("vif-s");
    Peer().Convertor()->OnResyncProperty(false);
  }
  EXPECT_EQ(SwitchOfPort(), kSp);
  const auto resync = sink_.PortUpdates();
  ASSERT_EQ(resync.size(), 1u);
  EXPECT_EQ(resync[0].op, kcp::kOpFullSync);
  ASSERT_EQ(resync[0].entities.size(), 1u);
  EXPECT_TRUE(Has(resync[0].entities[0].second, 101, Text("false")));
}

TEST_F(SpfPortsTest, TransportSwitchChangeConfiguresAndAttachesThePort) {
  SetTransportSwitches("63636363-6363-4363-8363-636363636363");
  Connect();
  ASSERT_EQ(SwitchOfPort(), "");
  sink_.Clear();
  const std::string value = SetTransportSwitches(kZone2);
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->ProcessConfigPropertyUpdate(ObjType::TRANSPORT_NODE_CONFIG, IdBytes(kTn), OPERATION_UPDATE,
                                                   Prop::TN_TRANSPORT_SWITCHES, value);
  }
  EXPECT_EQ(SwitchOfPort(), kOther);
  const auto ports = sink_.PortUpdates();
  ASSERT_FALSE(ports.empty());
  const auto& last = ports.back();
  ASSERT_EQ(last.entities.size(), 1u);
  EXPECT_EQ(last.op, kcp::kOpUpdate);
  EXPECT_TRUE(Has(last.entities[0].second, 1, std::string("\x00\x00\x1b\x5b", 4))) << "VNI 7003";
  EXPECT_TRUE(Has(last.entities[0].second, 101, Text("false")));
}

// A transport-switch update re-sends the SPF ports' configuration within its handler: before
// the vtep labels the handler built.
TEST_F(SpfPortsTest, TransportSwitchUpdateSendsTheSpfPortsBeforeItsVtepLabels) {
  Connect();
  sink_.Clear();
  db::TransportNodeConfigMsg tn;
  auto* ts = tn.add_transport_switches();
  ts->set_host_switch_id("hs-1");
  *ts->add_transport_zone_ids() = Id(kZone);
  auto* vtep = ts->add_vteps();
  vtep->set_device_name("vtep-pyx-1");
  vtep->set_label(4097);
  Feed(ObjType::TRANSPORT_NODE_CONFIG, kTn, OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES, tn);
  std::vector<std::string> order;  // the entities of the entity updates, in sending order
  for (const auto& u : sink_.Updates())
    for (const auto& [id, props] : u.entities) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{kPort, "vtep-pyx-1"}));
}

// A zone only the SPF port's host switch carries once SetTransportSwitches(kZone3) ran, and
// switches a test writes into it.
const std::string kZone3 = "64646464-6464-4464-8464-646464646464";
const std::string kSvc = "55555555-5555-4555-8555-555555555555";
const std::string kSvc2 = "56565656-5656-4656-8656-565656565656";

// The records of a switch, each into the cache and then to the converter (as the config app
// hands them over one by one), in this order; absent parts are not written.
struct SwitchRecords {
  std::optional<uint32_t> type;
  std::optional<uint32_t> subtype;  // the LS_SP_SUBTYPE record (0: one without sub-type)
  std::optional<std::string> zone;
  std::optional<uint32_t> vni;
};

class SpfSwitchUpdateTest : public SpfPortsTest {
 protected:
  // The SPF port connected while no service-plane switch serves its host switch.
  void SetUp() override {
    SpfPortsTest::SetUp();
    SetTransportSwitches(kZone3);
    Connect();
    ASSERT_EQ(SwitchOfPort(), "");
    sink_.Clear();
  }
  void Write(const std::string& id, const SwitchRecords& r) {
    db::LogSwitchConfigMsg m;
    if (r.type) {
      m.set_type(*r.type);
      Feed(ObjType::LOG_SWITCH_CONFIG, id, OPERATION_UPDATE, Prop::LS_TYPE, m);
    }
    if (r.subtype) {
      m.Clear();
      if (*r.subtype != 0) m.set_sp_subtype(*r.subtype);
      Feed(ObjType::LOG_SWITCH_CONFIG, id, OPERATION_UPDATE, Prop::LS_SP_SUBTYPE, m);
    }
    if (r.zone) {
      m.Clear();
      *m.mutable_transport_zone_id() = Id(*r.zone);
      Feed(ObjType::LOG_SWITCH_CONFIG, id, OPERATION_UPDATE, Prop::LS_TRANSPORT_ZONE_ID, m);
    }
    if (r.vni) {
      m.Clear();
      m.set_vni(*r.vni);
      Feed(ObjType::LOG_SWITCH_CONFIG, id, OPERATION_UPDATE, Prop::LS_VNI, m);
    }
  }
};

// The KCP Update of one port entity's properties, laid out by hand: header, flags, the
// port-property TLV, the operation, the entity (its 48-byte name, its length, its TLVs).
std::string PortPropertyUpdate(uint8_t op, const std::string& entity, const Props& props) {
  const auto be16 = [](size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; };
  std::string tlvs;
  for (const auto& [type, value] : props) tlvs += be16(type) + be16(4 + value.size()) + value;
  std::string name = entity;
  name.resize(48, '\0');
  const std::string body = name + be16(50 + tlvs.size()) + tlvs;
  const size_t total = 10 + body.size();
  return be16(2) + be16(total) + std::string(1, '\0') + be16(2) + be16(total - 5) + std::string(1, static_cast<char>(op)) +
         body;
}

TEST_F(SpfSwitchUpdateTest, AServicePlaneSwitchUpdatePointsTheSpfPortsOfItsHostSwitchAtIt) {
  LogCapture logs;
  // Its type, then its sub-type: the cache holds no zone of the switch yet, nothing happens.
  Write(kSvc, {3, std::nullopt, std::nullopt, std::nullopt});
  Write(kSvc, {std::nullopt, 2, std::nullopt, std::nullopt});
  EXPECT_EQ(SwitchOfPort(), "");
  EXPECT_TRUE(sink_.messages.empty());
  // Its zone, which the port's host switch carries: the port joins it and is sent its switch's
  // properties (none yet), its MAC management and its block.
  Write(kSvc, {std::nullopt, std::nullopt, kZone3, std::nullopt});
  EXPECT_EQ(SwitchOfPort(), kSvc);
  ASSERT_EQ(sink_.messages.size(), 1u);
  EXPECT_EQ(sink_.messages[0], PortPropertyUpdate(kcp::kOpUpdate, kPort, {{141, kDefaultMac}, {101, Text("true")}}));
  EXPECT_EQ(logs.Count("Add LSwitch " + kSvc + " for SPF port " + kPort), 1u);
  EXPECT_EQ(logs.Count("Set lSwitch properties on SPF port [" + kPort + "]"), 1u);

  // Its VNI: the port is sent it before the VNI's own handler runs (which skips SPF ports).
  sink_.Clear();
  Write(kSvc, {std::nullopt, std::nullopt, std::nullopt, 7101});
  ASSERT_EQ(sink_.messages.size(), 1u);
  // With a VNI the switch marks a service-plane port (181); its admin state is not written
  // yet: blocked. No VLAN record: the switch has none.
  EXPECT_EQ(sink_.messages[0], PortPropertyUpdate(kcp::kOpUpdate, kPort,
                                                  {{1, std::string("\x00\x00\x1b\xbd", 4)},
                                                   {141, kDefaultMac},
                                                   {181, std::string(4, '\0')},
                                                   {101, Text("true")}}));
  EXPECT_EQ(logs.Count("Update LSwitch " + kSvc + " -> LSwitch " + kSvc + " for SPF port " + kPort), 1u);
}

TEST_F(SpfSwitchUpdateTest, ASecondServicePlaneSwitchOfTheHostSwitchTakesThePort) {
  Write(kSvc, {3, 2, kZone3, 7101});
  ASSERT_EQ(SwitchOfPort(), kSvc);
  sink_.Clear();
  LogCapture logs;
  Write(kSvc2, {3, 0, kZone3, std::nullopt});
  EXPECT_EQ(SwitchOfPort(), kSvc2);
  EXPECT_EQ(logs.Count("Update LSwitch " + kSvc + " -> LSwitch " + kSvc2 + " for SPF port " + kPort), 1u);
  // The port's configuration is that of the switch serving its host switch (the first in the
  // cache's order).
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].op, kcp::kOpUpdate);
  ASSERT_EQ(ports[0].entities.size(), 1u);
  EXPECT_EQ(ports[0].entities[0].first, kPort);
  EXPECT_TRUE(Has(ports[0].entities[0].second, 141, kDefaultMac));
  EXPECT_EQ(logs.Count("Set lSwitch properties on SPF port [" + kPort + "]"), 1u);
}

// The port is sent what each property of its switch gives a port, its MAC management among
// them in type order, then its block state: no VLAN record nor block of a switch without
// segment beside the block state's own.
TEST_F(SpfSwitchUpdateTest, TheSpfPortGetsWhatEachPropertyOfItsSwitchGivesThenItsBlockState) {
  Write(kSvc, {3, 2, kZone3, std::nullopt});
  db::LogSwitchConfigMsg up;
  up.set_admin_state_up(true);
  sink_.Clear();
  Feed(ObjType::LOG_SWITCH_CONFIG, kSvc, OPERATION_UPDATE, Prop::LS_ADMIN_STATE_UP, up);
  ASSERT_EQ(sink_.messages.size(), 1u);
  EXPECT_EQ(sink_.messages[0], PortPropertyUpdate(kcp::kOpUpdate, kPort, {{141, kDefaultMac}, {101, Text("true")}}));

  Write(kSvc, {std::nullopt, std::nullopt, std::nullopt, 7101});
  db::LogSwitchConfigMsg teaming;
  teaming.set_uplink_teaming_policy("team-a");
  sink_.Clear();
  Feed(ObjType::LOG_SWITCH_CONFIG, kSvc, OPERATION_UPDATE, Prop::LS_UPLINK_TEAMING_POLICY, teaming);
  ASSERT_FALSE(sink_.messages.empty());
  EXPECT_EQ(sink_.messages[0], PortPropertyUpdate(kcp::kOpUpdate, kPort,
                                                  {{1, std::string("\x00\x00\x1b\xbd", 4)},
                                                   {141, kDefaultMac},
                                                   {202, Text("team-a")},
                                                   {181, std::string(4, '\0')},
                                                   {101, Text("false")}}));
}

TEST_F(SpfSwitchUpdateTest, SwitchesThatServeNoSpfPortOfTheHostSwitchSendNothing) {
  const std::string kFarZone = "65656565-6565-4565-8565-656565656565";
  struct Case {
    const char* what;
    SwitchRecords records;
  };
  const Case cases[] = {
      {"sub-type 1", {3, 1, kZone3, 7201}},
      {"no sub-type record", {3, std::nullopt, kZone3, 7202}},
      {"not a service-plane switch", {1, 2, kZone3, 7203}},
      {"no zone", {3, 2, std::nullopt, 7204}},
      {"a zone no transport switch carries", {3, 2, kFarZone, 7205}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    Write("57575757-5757-4757-8757-57575757570" + std::to_string(n++), c.records);
    EXPECT_EQ(SwitchOfPort(), "");
    EXPECT_TRUE(sink_.PortUpdates().empty());
    EXPECT_EQ(logs.Count("LSwitch "), 0u);
  }
}

TEST_F(SpfPortsTest, DisconnectionTurnsMacLearnStaticOff) {
  Connect();
  sink_.Clear();
  auto vif = AppFixture::Vif("vif-s", kPort);
  Deliver(dk::VifUpdate(kcp::kOpDelete, {vif}));
  EXPECT_EQ(SwitchOfPort(), "(none)");
  EXPECT_TRUE(SentBytes(kLearnStaticOff));
}

}  // namespace
}  // namespace Havlo::test
