// The bridge-cluster, port-mirror, IPFIX-configuration and profile decoders (form B).
#include <gtest/gtest.h>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "tests/cairndb/decoder/ConfigUpdates.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;

constexpr uint32_t SET = 7, CLEAR = 8;

// Op is deduced from the decoder's signature, so a call names just the decoder. The id starts as
// "stale", which lets a caller that passes idOut notice a decoder that never set it.
template <class Op>
std::vector<CairnDBUpdateMsg> DecodeB(void (*decoder)(const db::MonitorUpdateMsg&, Op&, std::string&,
                                                      std::list<CairnDBUpdateMsg>&),
                                      const db::MonitorUpdateMsg& update, std::string* idOut = nullptr) {
  Op op;
  std::string id = "stale";
  std::list<CairnDBUpdateMsg> out;
  decoder(update, op, id, out);
  if (idOut) *idOut = id;
  return Records(out);
}

// Numbers the entries so they differ: sessions get directions 1, 2 and so on, filters protocols 6,
// 7, 8.
db::PortMirrorSessionMsg Mirror(int logicalSessions, int filters) {
  db::PortMirrorSessionMsg m;
  *m.mutable_id() = UuidOf(22);
  for (int i = 0; i < logicalSessions; ++i) m.add_logical_port_sessions()->set_direction(i + 1);
  for (int i = 0; i < filters; ++i) m.add_filters()->set_protocol(6 + i);
  return m;
}

TEST(PortMirrorDecoderTest, SessionPropertiesCarryEveryFilter) {
  const db::PortMirrorSessionMsg mirror = Mirror(2, 3);
  std::string id;
  const auto r = DecodeB(&Decoder::DecodePortMirrorSession, ConfigUpdate(22, SET, mirror), &id);
  EXPECT_EQ(id, mirror.id().SerializeAsString());
  // One record for the object and five for its properties. A SET describes the whole object, so a
  // property without content is sent as a DELETE instead of being left out.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0], CairnDBUpdateMsg(22, id, OPERATION_UPDATE, 0, ""));
  EXPECT_EQ(r[1].propertyType, Prop::PMS_LOGICAL_PORT_MIRROR_SESSION);
  EXPECT_EQ(r[1].operation, uint32_t(OPERATION_UPDATE));
  // The expected value holds the sessions and the filters but no id, because the id travels in the
  // record's own field.
  db::PortMirrorSessionMsg expected;
  *expected.mutable_logical_port_sessions() = mirror.logical_port_sessions();
  *expected.mutable_filters() = mirror.filters();
  EXPECT_EQ(r[1].propertyValue, expected.SerializeAsString());
  for (size_t i = 2; i < 6; ++i) {
    // The property number follows the position: i = 2 gives 151 and i = 5 gives 154, each with an
    // empty value.
    EXPECT_EQ(r[i], CairnDBUpdateMsg(22, id, OPERATION_DELETE, 150 + uint32_t(i) - 1, "")) << i;
  }
  // Filters alone make no session.
  const auto filtersOnly = DecodeB(&Decoder::DecodePortMirrorSession, ConfigUpdate(22, SET, Mirror(0, 3)));
  ASSERT_EQ(filtersOnly.size(), 6u);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(filtersOnly[i].operation, uint32_t(OPERATION_DELETE)) << i;
}

TEST(BridgeAndIpfixDecoderTest, PropertiesInTableOrder) {
  db::BridgeClusterConfigMsg bridge;
  *bridge.mutable_id() = UuidOf(6);
  bridge.mutable_bfd_ha()->set_enabled(true);
  const auto b = DecodeB(&Decoder::DecodeBridgeClusterConfig, ConfigUpdate(6, SET, bridge));
  ASSERT_EQ(b.size(), 3u);
  // The bridge has no nodes, so that property is deleted while the HA setting beside it is
  // updated.
  EXPECT_EQ(b[1], CairnDBUpdateMsg(6, bridge.id().SerializeAsString(), OPERATION_DELETE, Prop::BRIDGE_NODES, ""));
  // A value is a message of the object's own type with the one property filled in, so the id set
  // on bridge must not appear in it.
  db::BridgeClusterConfigMsg haOnly;
  *haOnly.mutable_bfd_ha() = bridge.bfd_ha();
  EXPECT_EQ(b[2], CairnDBUpdateMsg(6, bridge.id().SerializeAsString(), OPERATION_UPDATE, Prop::BFD_HA,
                                   haOnly.SerializeAsString()));

  db::IpfixConfigurationMsg ipfix;
  *ipfix.mutable_id() = UuidOf(23);
  ipfix.mutable_switch_config_legacy()->set_max_flows(10);
  ipfix.mutable_switch_global_config()->set_enabled(true);
  db::SpanContextMsg span;
  span.set_span_id(4);
  const auto i = DecodeB(&Decoder::DecodeIpfixConfiguration, ConfigUpdate(23, SET, ipfix, nullptr, &span));
  ASSERT_EQ(i.size(), 3u);
  // The order is that of the decoder's property table and not of the numbers: 201 comes before
  // 200.
  EXPECT_EQ(PropertyTypes({i.begin(), i.end()}), (std::vector<uint32_t>{0, 201, 200}));
  EXPECT_EQ(Operations({i.begin(), i.end()}), (std::vector<uint32_t>{1, 1, 1}));
  for (const auto& r : i) EXPECT_TRUE(r.spanContext.empty());  // IPFIX passes no span context on
}

TEST(ProfileDecoderTest, ProfileTypeChoosesTheProperty) {
  // The type is optional so that a profile without one differs from a profile with an unknown one;
  // the decoder logs an error for the first and not for the second.
  auto profile = [](std::optional<uint32_t> type, bool withSwitch, bool withCollector) {
    db::ProfileMsg p;
    *p.mutable_id() = UuidOf(105);
    if (type) p.set_profile_type(*type);
    if (withSwitch) p.mutable_ipfix_switch_profile()->set_max_flows(1);
    if (withCollector) p.mutable_ipfix_collector_profile()->add_collectors()->set_port(4739);
    return p;
  };
  // On SET the new body's type picks the property: 1 gives 451, 2 gives 452, and a type whose own
  // message is missing gives a DELETE (2) in place of an UPDATE (1). On CLEAR the type comes from
  // the old body, so without one, or with an unknown or absent type there, no record is made even
  // if the new body has a type.
  const struct Case {
    const char* name;
    uint32_t dbOp;
    db::ProfileMsg object;
    std::optional<db::ProfileMsg> old;
    std::vector<uint32_t> properties;
    std::vector<uint32_t> operations;
    bool errorLogged;
  } cases[] = {
      {"switch profile", SET, profile(1, true, false), {}, {0, 451}, {1, 1}, false},
      {"collector profile without its message", SET, profile(2, true, false), {}, {0, 452}, {1, 2}, false},
      {"unknown type", SET, profile(3, true, true), {}, {0}, {1}, false},
      {"no type", SET, profile({}, true, true), {}, {0}, {1}, true},
      {"clear of a collector profile", CLEAR, profile({}, false, false), profile(2, false, true), {0}, {2}, false},
      {"clear of an unknown type", CLEAR, profile({}, false, false), profile(3, false, false), {}, {}, false},
      {"clear of a profile without type", CLEAR, profile({}, false, false), profile({}, false, false), {}, {}, false},
      {"clear without an old body", CLEAR, profile(1, true, false), {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto r = DecodeB(&Decoder::DecodeProfile, ConfigUpdate(105, c.dbOp, c.object, c.old ? &*c.old : nullptr));
    EXPECT_EQ(PropertyTypes({r.begin(), r.end()}), c.properties) << c.name;
    EXPECT_EQ(Operations({r.begin(), r.end()}), c.operations) << c.name;
    EXPECT_EQ(log.HasTag("errorCode:LCP00028", "Decoder: Received PROFILE msg without profile_type!"), c.errorLogged)
        << c.name;
    EXPECT_EQ(log.Lines().size(), c.errorLogged ? 2u : 1u) << c.name;  // the receipt, and the error
    // Of the cases above, just the switch profile gets in here; the collector case also has two
    // records, but its second is a DELETE without a value to parse.
    if (r.size() == 2 && r[1].operation == OPERATION_UPDATE) {
      EXPECT_EQ(r[1].propertyValue, ValueOf<db::ProfileMsg>(r[1]).SerializeAsString());
      // The type chose the property number and is not repeated in the value.
      EXPECT_FALSE(ValueOf<db::ProfileMsg>(r[1]).has_profile_type()) << c.name;
    }
  }
}

}  // namespace
}  // namespace Havlo
