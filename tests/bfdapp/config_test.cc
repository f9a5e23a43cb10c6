// The BFD configuration messages: the global (EVPN) one from the dispatcher, the per-zone one
// from the transport node's BFD property, pushed again when the node's transport switches arrive
// and before the sessions when the kernel's full sync asks for everything again.
#include <gtest/gtest.h>

#include <functional>
#include <list>

#include "tests/bfdapp/BfdFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// Feeds desired-state records to the BFD app and compares the configuration messages it sends,
// some of them byte by byte. Global records go straight to the app, while a transport node's
// properties pass through the config table on their way. A zone's settings go out under the
// identifier of a switch that carries the zone, so the app keeps both halves and sends once they
// match. What it keeps also feeds the resend: global settings, then zones, then sessions. Sent
// messages collect in one buffer, which the tests clear before the step they measure.
const std::string kNodeText = "70000000-0000-4000-8000-000000000007";
const std::string kZone1 = "a1000000-0000-4000-8000-0000000000a1";
const std::string kZone2 = "a2000000-0000-4000-8000-0000000000a2";

class BfdConfigTest : public BfdFixture {
 protected:
  void Global(const db::BfdGlobalConfigMsg& config, uint32_t op = OPERATION_UPDATE) {
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(214, IdBytes(kNodeText), op, 0, config.SerializeAsString());
    // The false marks an incremental update, so objects missing from the list stay as they are.
    // With true, a missing object counts as removed.
    bfd_->UpdateDesiredState(records, false);
  }
  // The zone id alone is set, so a message built from this unchanged shows no field as present.
  static db::BfdMonitoringConfigMsg Zone(const std::string& zone) {
    db::BfdMonitoringConfigMsg m;
    StringToUuidMsg(zone, *m.mutable_transport_zone_id());
    return m;
  }
  // The property tells which part of the node changed. A TN_BFD record can do without switches, as
  // the app still has those of an earlier TN_TRANSPORT_SWITCHES record.
  void NodeProperty(uint32_t property, const db::TransportNodeConfigMsg& node, uint32_t op = OPERATION_UPDATE) {
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(ObjType::TRANSPORT_NODE_CONFIG, IdBytes(kNodeText), op, property, node.SerializeAsString());
    configTable_->UpdateDesiredState(records, false);
  }
  // Each pair becomes one switch with a single zone. An empty list gives a node with its id alone,
  // the usual base for a BFD property.
  static db::TransportNodeConfigMsg Switches(const std::vector<std::pair<std::string, std::string>>& switchZones) {
    db::TransportNodeConfigMsg node;
    StringToUuidMsg(kNodeText, *node.mutable_id());
    for (const auto& [name, zone] : switchZones) {
      db::TransportSwitchMsg* s = node.add_transport_switches();
      s->set_host_switch_id(name);
      StringToUuidMsg(zone, *s->add_transport_zone_ids());
    }
    return node;
  }
};

TEST_F(BfdConfigTest, GlobalConfigurationGivesTheEvpnMessage) {
  struct Case {
    const char* name;
    // An empty optional leaves the protobuf field unset, which is a different input from false or
    // 0.
    std::optional<bool> enabled;
    std::optional<uint32_t> interval, multiple;
    const char* bytes;
  };
  // The interval 1000 appears as 00 00 03 e8 and the multiple 3 as 00 00 00 03, high byte first. A
  // value that was not set leaves zeros in its place.
  const Case cases[] = {
      {"no fields", {}, {}, {}, "00 02 00 1c 00 09 00 18 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"every field", true, 1000, 3,
       "00 02 00 1c 00 09 00 18 00 00 00 00 0b 01 00 00 00 00 03 e8 00 00 00 03 00 00 00 00"},
      {"disabled with a multiple", false, {}, 5,
       "00 02 00 1c 00 09 00 18 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.Clear();
    db::BfdGlobalConfigMsg config;
    if (c.enabled) config.set_enabled(*c.enabled);
    if (c.interval) config.set_vtep_health_interval(*c.interval);
    if (c.multiple) config.set_multiple(*c.multiple);
    Global(config);
    // Comparing the whole list also catches a second message: one record must give exactly one.
    EXPECT_EQ(sent_.All(), std::vector<Bytes>{H(c.bytes)});
  }
}

TEST_F(BfdConfigTest, OtherRecordsOfTheComponentAreRefusedAndTheRestSent) {
  LogCapture log;
  db::BfdGlobalConfigMsg config;
  config.set_enabled(true);
  // The records that must send nothing stand before the good one, which shows that a refusal does
  // not end the walk through the list.
  std::list<CairnDBUpdateMsg> records;
  records.emplace_back(214, IdBytes(kNodeText), OPERATION_DELETE, 0, std::string());
  records.emplace_back(215, IdBytes(kNodeText), OPERATION_UPDATE, 0, std::string());
  // 0x08 is the protobuf key of field 1 as a varint, and no value follows it, so parsing fails.
  records.emplace_back(214, IdBytes(kNodeText), OPERATION_UPDATE, 0, std::string("\x08", 1));  // cut short
  records.emplace_back(214, IdBytes(kNodeText), OPERATION_UPDATE, 0, config.SerializeAsString());
  bfd_->UpdateDesiredState(records, false);
  EXPECT_TRUE(log.HasTag("errorCode:LCP02203", "unexpected cairndb object type 214"));
  EXPECT_TRUE(log.HasTag("errorCode:LCP02203", "unexpected cairndb object type 215"));
  ASSERT_EQ(BfdConfigs().size(), 1u);
  // Byte 13 is 01 when enabled is true, as in the table of the test above, so the single message
  // comes from the last record.
  EXPECT_EQ(BfdConfigs()[0][13], 1);
}

TEST_F(BfdConfigTest, ZoneConfigurationWaitsForItsTransportSwitch) {
  NodeProperty(Prop::TN_TRANSPORT_SWITCHES, Switches({{"qvs-one", kZone1}}));
  // This node lists no switches, so the switch name in the expected message has to come from the
  // record sent before it.
  db::TransportNodeConfigMsg node = Switches({});
  db::BfdMonitoringConfigMsg z1 = Zone(kZone1);
  z1.set_enabled(true);
  z1.set_vtep_health_interval(1000);
  z1.set_latency_enable(true);
  *node.add_bfd() = z1;
  *node.add_bfd() = Zone(kZone2);       // no switch carries it yet
  *node.add_bfd() = db::BfdMonitoringConfigMsg();  // no zone: skipped
  NodeProperty(Prop::TN_BFD, node);

  const std::string qvs = "qvs-one";
  // 0x49 is 73, the whole message: 8 bytes here, 48 of switch identifier and 17 of settings. 0x45
  // is 69, the same without the first four bytes.
  Bytes expected = H("00 02 00 49 00 08 00 45");
  // The identifier field is always 48 bytes wide, and a shorter name is filled up with zeros.
  Bytes id(48, 0);
  std::copy(qvs.begin(), qvs.end(), id.begin());
  expected.insert(expected.end(), id.begin(), id.end());
  const Bytes tail = H("01 07 01 00 00 00 00 03 e8 00 00 00 00 00 00 00 00");
  expected.insert(expected.end(), tail.begin(), tail.end());
  ASSERT_EQ(BfdConfigs(), std::vector<Bytes>{expected});

  // The node's switches arrive for the second zone: both configurations are pushed again.
  sent_.Clear();
  // This record holds no BFD settings, so both messages are built from those the app kept. The
  // first must come out exactly as before.
  NodeProperty(Prop::TN_TRANSPORT_SWITCHES, Switches({{"qvs-one", kZone1}, {"qvs-two", kZone2}}));
  const std::vector<Bytes> pushed = BfdConfigs();
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0], expected);
  EXPECT_EQ(std::string(pushed[1].begin() + 8, pushed[1].begin() + 15), "qvs-two");
  EXPECT_EQ(pushed[1][57], 0) << "no field of the second zone is present";

  // A delete of the BFD property sends nothing.
  sent_.Clear();
  NodeProperty(Prop::TN_BFD, node, OPERATION_DELETE);
  EXPECT_TRUE(BfdConfigs().empty());
}

TEST_F(BfdConfigTest, ASwitchIdentifierLongerThanTheFieldIsCut) {
  // 60 characters are 12 more than the identifier field holds.
  const std::string longName(60, 'q');
  NodeProperty(Prop::TN_TRANSPORT_SWITCHES, Switches({{longName, kZone1}}));
  db::TransportNodeConfigMsg node = Switches({});
  *node.add_bfd() = Zone(kZone1);
  NodeProperty(Prop::TN_BFD, node);
  const std::vector<Bytes> msgs = BfdConfigs();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_EQ(msgs[0].size(), 73u);
  EXPECT_EQ(std::string(msgs[0].begin() + 8, msgs[0].begin() + 56), std::string(48, 'q'));
  // Byte 56 is the first one after the identifier. No setting is given for this zone, so it is 0,
  // while a name running past its field would leave a 'q' here.
  EXPECT_EQ(msgs[0][56], 0);
}

// A module that has restarted holds no configuration: the resend after its full sync gives it
// the global and the zone settings the sessions run with, ahead of the sessions.
TEST_F(BfdConfigTest, TheResendAfterAFullSyncSendsTheConfigurationBeforeTheSessions) {
  // The two global settings differ, so the resend can be seen to use the later one.
  db::BfdGlobalConfigMsg first, last;
  first.set_enabled(false);
  last.set_enabled(true);
  last.set_multiple(3);
  Global(first);
  Global(last);
  NodeProperty(Prop::TN_TRANSPORT_SWITCHES, Switches({{"qvs-one", kZone1}}));
  db::TransportNodeConfigMsg node = Switches({{"qvs-one", kZone1}});
  db::BfdMonitoringConfigMsg zone = Zone(kZone1);
  zone.set_enabled(true);
  *node.add_bfd() = zone;
  *node.add_bfd() = Zone(kZone2);  // no switch carries it: left out again
  NodeProperty(Prop::TN_BFD, node);
  // Without a known VNI the session would stay in the table unsent, and the resend would be one
  // message short.
  KnowVni(kLsText, 5001);
  DesiredL2({RemoteVtep(L2::LOG_SWITCH_FIB, kLsText, Ip(10, 1, 1, 1), 20)});
  LocalVtep(L2::LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  const std::vector<Bytes> configs = BfdConfigs();
  ASSERT_EQ(configs.size(), 3u);
  // Messages are listed in the order they were sent: the first global one, the last global one,
  // then the zone with a switch.
  const Bytes global = configs[1], ofZone = configs[2];

  sent_.Clear();
  LogCapture log;
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->SyncBFDSessionsToDataplane();
  }
  ASSERT_EQ(sent_.All().size(), 3u);
  EXPECT_EQ(sent_.All()[0], global) << "the last global configuration";
  EXPECT_EQ(sent_.All()[1], ofZone);
  EXPECT_EQ(Sessions(), std::vector<std::string>{"add 10.0.0.1>10.1.1.1 vni 5001"});
  EXPECT_TRUE(log.Contains("Sync BFD configuration to dataplane"));
}

// Mended: a deleted global object (and one a full sync no longer carries) is not resent: the
// module is sent nothing at the delete, as before, and receives no EVPN settings afterwards.
TEST_F(BfdConfigTest, ADeletedGlobalObjectIsNotResent) {
  struct Case {
    const char* what;
    std::function<void()> remove;
  };
  const Case cases[] = {
      {"deleted", [&] { Global(db::BfdGlobalConfigMsg(), OPERATION_DELETE); }},
      {"left out of a full sync",
       [&] {
         // An empty list with the full-sync flag set says that no such object exists any more, so
         // the app must drop the one it holds.
         std::list<CairnDBUpdateMsg> none;
         bfd_->UpdateDesiredState(none, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db::BfdGlobalConfigMsg config;
    config.set_enabled(true);
    // The object is stored anew in each round, because the round before removed it and the second
    // case would otherwise have nothing to remove.
    Global(config);
    sent_.Clear();
    c.remove();
    EXPECT_TRUE(sent_.All().empty());
    {
      GlobalLock lock(*GlobalRecursiveMutex());
      bfd_->SyncBFDSessionsToDataplane();
    }
    EXPECT_TRUE(sent_.All().empty()) << "no EVPN settings of the removed object";
  }
  // A full sync that carries it again resends it.
  db::BfdGlobalConfigMsg config;
  config.set_multiple(4);
  std::list<CairnDBUpdateMsg> full;
  full.emplace_back(214, IdBytes(kNodeText), OPERATION_UPDATE, 0, config.SerializeAsString());
  bfd_->UpdateDesiredState(full, true);
  sent_.Clear();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->SyncBFDSessionsToDataplane();
  }
  // This test sets up no zone and no session, so the one message is the global configuration.
  EXPECT_EQ(sent_.All().size(), 1u);
}

// The reverse of a zone waiting for its switch: a switch whose zone has no settings must not cause
// a message with empty ones.
TEST_F(BfdConfigTest, TransportSwitchesWithoutBfdConfigurationSendNothing) {
  NodeProperty(Prop::TN_TRANSPORT_SWITCHES, Switches({{"qvs-one", kZone1}}));
  EXPECT_TRUE(BfdConfigs().empty());
}

}  // namespace
}  // namespace Havlo::test
