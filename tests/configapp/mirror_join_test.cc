// A port's mirroring when it joins or leaves its logical switch, through the config app over a
// real config cache: a port moving onto the source switch of an L3SPAN session gets its port
// property 81 with its switch properties, one moving away gets the empty value, a connecting
// port carries 81 once, and the logical port mirror sessions naming the port are applied again
// (mirror dispatch follows the port's connection and its removal), as the datapath receives it.
#include <gtest/gtest.h>

#include <algorithm>

#include "configapp/propconv/mirror/MirrorBlob.h"
#include "tests/configapp/CacheAppFixture.h"
#include "tests/mirror/BlobFields.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using mirror::Cat;
using mirror::Expected;
using mirror::Header;
using mirror::kEntitySize;
using mirror::kSessionSize;
using mirror::PortEntity;
using mirror::Session;

const std::string kLs1 = "11111111-1111-4111-8111-111111111111";
const std::string kLs2 = "22222222-2222-4222-8222-222222222222";
const std::string kPort = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kRemote = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";  // never in the config cache
const std::string kL3Span = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
const std::string kSpan = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

db::UuidMsg Id(const std::string& text) { return IdMsg(text); }
std::string IdBytes(const std::string& text) { return IdMsgBytes(text); }

using Props = std::vector<std::pair<uint16_t, ByteString>>;
using Entities = std::vector<std::pair<std::string, Props>>;

const std::string kNoVlan(8, '\0');
std::string Vni(uint32_t v) { return std::string({char(v >> 24), char(v >> 16), char(v >> 8), char(v)}); }

// The ERSPAN source session of kPort from the L3SPAN session below: type 2, direction 1,
// destination 10.0.0.1, key 7.
std::string L3SpanBlob() {
  constexpr size_t S = mirror::kHeaderSize, E = S + kSessionSize;
  return Expected(E + 2 * kEntitySize,
                  Cat({Header(1, 2),
                       Session(S, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 0xFFFFFFFF, 7, 0, 1, 0, 1, 0),
                       {{S + 140, 4, 7}, {S + 149, 4, 1}},
                       {{E, 4, 3}, {E + 8, -1, 0, std::string("\x0a\x00\x00\x01", 4)}},
                       PortEntity(E + 52, kPort)}));
}

class MirrorJoinTest : public CacheAppFixture {
 protected:
  void Populate() override {
    AddSwitch(kLs1, 5001);
    AddSwitch(kLs2, 5002);
  }
  void AddSwitch(const std::string& id, uint32_t vni) {
    db::LogSwitchConfigMsg v, up;
    v.set_vni(vni);
    up.set_admin_state_up(true);
    Apply({{ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, 0, ""},
           {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_VNI, v.SerializeAsString()},
           {ObjType::LOG_SWITCH_CONFIG, IdBytes(id), OPERATION_UPDATE, Prop::LS_ADMIN_STATE_UP, up.SerializeAsString()}});
  }
  static db::LogSwitchPortConfigMsg SwitchOf(const std::string& ls) {
    db::LogSwitchPortConfigMsg m;
    *m.mutable_switch_id() = Id(ls);
    return m;
  }
  // The port attached to vif-1, on switch ls (none when empty).
  void AddPort(const std::string& ls) {
    db::LogSwitchPortConfigMsg att;
    att.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
    std::list<CairnDBUpdateMsg> r{
        {ObjType::LOG_SWITCH_PORT_CONFIG, IdBytes(kPort), OPERATION_UPDATE, 0, ""},
        {ObjType::LOG_SWITCH_PORT_CONFIG, IdBytes(kPort), OPERATION_UPDATE, Prop::LSP_ATTACHMENT,
         att.SerializeAsString()}};
    if (!ls.empty())
      r.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, IdBytes(kPort), OPERATION_UPDATE, Prop::LSP_SWITCH_ID,
                     SwitchOf(ls).SerializeAsString());
    Apply(r);
  }
  void Connect() { Deliver(AppFixture::Connected(AppFixture::Vif("vif-1", kPort))); }
  // The L3SPAN session mirroring every port of ls.
  void AddL3SpanOfSwitch(const std::string& ls) {
    db::PortMirrorSessionMsg l3;
    *l3.mutable_id() = Id(kL3Span);
    auto* e = l3.add_l3span_sessions();
    e->set_type(2);
    e->set_direction(1);
    *e->mutable_source_switch_id() = Id(ls);
    e->mutable_destination()->set_ipv4(0x0A000001);
    e->set_key(7);
    Apply({{ObjType::PORT_MIRROR_SESSION, IdBytes(kL3Span), OPERATION_UPDATE, 0, ""}});
    Feed(ObjType::PORT_MIRROR_SESSION, kL3Span, OPERATION_UPDATE, Prop::PMS_L3SPAN_MIRROR_SESSION, l3);
  }
  // Moves the port from one switch to the other: the DELETE of the old switch ID, then the
  // UPDATE naming the new one; returns what the UPDATE sent.
  std::vector<DecodedUpdate> Move(const std::string& from, const std::string& to) {
    Feed(ObjType::LOG_SWITCH_PORT_CONFIG, kPort, OPERATION_DELETE, Prop::LSP_SWITCH_ID, SwitchOf(from));
    sink_.Clear();
    Feed(ObjType::LOG_SWITCH_PORT_CONFIG, kPort, OPERATION_UPDATE, Prop::LSP_SWITCH_ID, SwitchOf(to));
    return sink_.PortUpdates();
  }
  static size_t Count(const Props& props, uint16_t type) {
    return std::count_if(props.begin(), props.end(), [type](const auto& p) { return p.first == type; });
  }
};

TEST_F(MirrorJoinTest, MovingBetweenSwitchesFollowsTheL3SpanSessionOfTheNewSwitch) {
  AddPort(kLs1);
  AddL3SpanOfSwitch(kLs2);
  Connect();

  // Onto the L3SPAN source switch: its switch properties and the ERSPAN source session.
  auto sent = Move(kLs1, kLs2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, kcp::kOpUpdate);
  EXPECT_EQ(sent[0].entities, (Entities{{"vif-1", {{1, Vni(5002)}, {81, L3SpanBlob()}, {102, kNoVlan}}}}));

  // Back onto a switch nothing mirrors: the empty value ends the mirroring.
  sent = Move(kLs2, kLs1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].entities, (Entities{{"vif-1", {{1, Vni(5001)}, {81, ""}, {102, kNoVlan}}}}));
}

TEST_F(MirrorJoinTest, ARestatedSwitchIdSendsNoEmptyMirrorProperty) {
  AddPort(kLs1);
  Connect();
  sink_.Clear();
  Feed(ObjType::LOG_SWITCH_PORT_CONFIG, kPort, OPERATION_UPDATE, Prop::LSP_SWITCH_ID, SwitchOf(kLs1));
  const auto sent = sink_.PortUpdates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].entities, (Entities{{"vif-1", {{1, Vni(5001)}, {102, kNoVlan}}}}));
}

// Mirrored through its switch or as the source of a logical port mirror session, the
// connecting port's update carries property 81 once.
TEST_F(MirrorJoinTest, AConnectingPortCarriesItsMirrorPropertyOnce) {
  struct Case {
    const char* name;
    bool bySwitch;
    LogLevel level;  // below debug, a port being built asks the cache once whether it holds it
  };
  for (const Case c : {Case{"L3SPAN of its switch", true, kLogDebug}, Case{"logical port session", false, kLogDebug},
                       Case{"L3SPAN of its switch, at info", true, kLogInfo},
                       Case{"logical port session, at info", false, kLogInfo}}) {
    SCOPED_TRACE(c.name);
    Restart();
    Logger::logLevel = c.level;
    AddPort(kLs2);
    if (c.bySwitch) {
      AddL3SpanOfSwitch(kLs2);
    } else {
      db::PortMirrorSessionMsg s;
      *s.mutable_id() = Id(kSpan);
      auto* l = s.add_logical_port_sessions();
      *l->mutable_source_port_id() = Id(kPort);
      *l->mutable_destination_port_id() = Id(kRemote);
      l->set_direction(1);
      Apply({{ObjType::PORT_MIRROR_SESSION, IdBytes(kSpan), OPERATION_UPDATE, 0, ""}});
      Feed(ObjType::PORT_MIRROR_SESSION, kSpan, OPERATION_UPDATE, Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, s);
    }
    sink_.Clear();
    Connect();
    const auto sent = sink_.PortUpdates();
    ASSERT_FALSE(sent.empty());
    for (const auto& u : sent)
      for (const auto& [entity, props] : u.entities) EXPECT_LE(Count(props, 81), 1u) << entity;
    // The connection's own update comes last, after the sessions applied again.
    const auto& connection = sent.back();
    ASSERT_EQ(connection.entities.size(), 1u);
    const Props& props = connection.entities[0].second;
    ASSERT_EQ(Count(props, 81), 1u);
    auto p81 = std::find_if(props.begin(), props.end(), [](const auto& p) { return p.first == 81; });
    if (c.bySwitch) {
      EXPECT_EQ(p81->second, L3SpanBlob());
    } else {
      EXPECT_EQ(p81->second.substr(mirror::kHeaderSize, 14), "LocalPortSpan-");
    }
  }
}

// A logical local SPAN session towards a local destination port from a remote source: mirror
// dispatch of the destination's host switch goes on when the port connects (the session is
// applied again then) and off when the port, gone from the config cache, leaves its switch.
TEST_F(MirrorJoinTest, MirrorDispatchFollowsTheDestinationPortsConnectionAndRemoval) {
  AddPort(kLs1);
  db::PortMirrorSessionMsg s;
  *s.mutable_id() = Id(kSpan);
  auto* l = s.add_logical_port_sessions();
  *l->mutable_source_port_id() = Id(kRemote);
  *l->mutable_destination_port_id() = Id(kPort);
  l->set_direction(3);
  l->set_logical_lspan(true);
  Apply({{ObjType::PORT_MIRROR_SESSION, IdBytes(kSpan), OPERATION_UPDATE, 0, ""}});
  Feed(ObjType::PORT_MIRROR_SESSION, kSpan, OPERATION_UPDATE, Prop::PMS_LOGICAL_PORT_MIRROR_SESSION, s);
  EXPECT_TRUE(SwitchMessages().empty()) << "the destination is not connected yet";

  Connect();
  const std::string on("\x00\x04\x00\x05\x01", 5), off("\x00\x04\x00\x05\x00", 5);
  EXPECT_EQ(SwitchMessages(), (std::vector<QswMessage>{{"hs-1", kcp::kOpUpdate, on}}));

  // The VIF goes, the port leaves the config cache; then its switch ID is deleted.
  Deliver(dk::VifUpdate(kcp::kOpDelete, {AppFixture::Vif("vif-1", kPort)}));
  Apply({{ObjType::LOG_SWITCH_PORT_CONFIG, IdBytes(kPort), OPERATION_DELETE, 0, ""}});
  sink_.Clear();
  Convert(ObjType::LOG_SWITCH_PORT_CONFIG, kPort, OPERATION_DELETE, Prop::LSP_SWITCH_ID,
          SwitchOf(kLs1).SerializeAsString());
  EXPECT_EQ(SwitchMessages(), (std::vector<QswMessage>{{"hs-1", kcp::kOpDelete, off}}));
  EXPECT_TRUE(sink_.PortUpdates().empty()) << "the port is gone; no other port is mirrored";
}

}  // namespace
}  // namespace Havlo::test
