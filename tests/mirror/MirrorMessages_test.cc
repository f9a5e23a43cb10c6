// The database's mirroring messages to the bytes of the blob: each session kind from its
// message fields (singular and older list fields), byte by byte.
#include "configapp/propconv/mirror/MirrorMessages.h"

#include <gtest/gtest.h>

#include <functional>

#include "configapp/propconv/mirror/UplinkSessions.h"
#include "runtime/Uuid.h"
#include "tests/mirror/BlobFields.h"

namespace Havlo::mirror {
namespace {

namespace db = ostrad::xal::cairndb;

constexpr size_t S0 = kHeaderSize;
constexpr size_t E1 = S0 + kSessionSize;
const std::string kPort = "11111111-2222-3333-4444-555555555555";
const std::string kDst = "aaaaaaaa-2222-3333-4444-555555555555";
const std::string kSession = "99999999-2222-3333-4444-555555555555";

db::UuidMsg Id(const std::string& text) {
  db::UuidMsg m;
  uint64_t hi = 0, lo = 0;
  EXPECT_TRUE(ParseUuidText(text, hi, lo));
  m.set_hi(hi);
  m.set_lo(lo);
  return m;
}

MirrorContext Ctx() {
  MirrorContext c;
  c.isKnownPort = [](const std::string& p) { return p == kPort; };
  c.mapPnic = [](const std::string& host, std::string& sn) {
    if (host != "pnic1") return false;
    sn = "snic1";
    return true;
  };
  return c;
}

struct Case {
  const char* name;
  std::function<db::PortMirrorSessionMsg()> message;
  std::function<std::string(const PortMirrorSession&)> build;
  size_t size;
  std::vector<Field> fields;
};

std::string Local(const PortMirrorSession& s) {
  MirrorBlob b;
  BuildLocalPortSpan(kPort, s, Ctx(), b);
  return b.Serialize();
}

const Case kCases[] = {
    {"logical_port_singular_fields",
     [] {
       db::PortMirrorSessionMsg m;
       auto* l = m.add_logical_port_sessions();
       *l->mutable_source_port_id() = Id(kPort);
       *l->mutable_destination_port_id() = Id(kDst);
       l->set_direction(1);
       return m;
     },
     Local, E1 + 2 * kEntitySize,
     Cat({Header(1, 2), Session(S0, "LocalPortSpan-" + kPort, "LocalPortSpan-" + kPort, 1, 0xFFFFFFFF, 7, 1, 1, 0, 1, 0),
          PortEntity(E1, kDst), PortEntity(E1 + 52, kPort)})},
    {"logical_port_older_lists_both_directions",
     [] {
       db::PortMirrorSessionMsg m;
       auto* l = m.add_logical_port_sessions();
       *l->add_src_port_ids() = Id(kPort);
       *l->add_dst_port_ids() = Id(kDst);
       l->set_snap_length(512);
       return m;
     },
     Local, E1 + 3 * kEntitySize,
     Cat({Header(1, 3), Session(S0, "LocalPortSpan-" + kPort, "LocalPortSpan-" + kPort, 1, 512, 7, 1, 1, 1, 1, 0),
          PortEntity(E1, kDst), PortEntity(E1 + 52, kPort), PortEntity(E1 + 104, kPort)})},
    {"logical_local_span_to_a_remote_port_by_mac",
     [] {
       db::PortMirrorSessionMsg m;
       auto* l = m.add_logical_port_sessions();
       *l->mutable_source_port_id() = Id(kPort);
       *l->mutable_destination_port_id() = Id(kDst);  // not known here
       l->set_logical_lspan(true);
       l->add_destination_macs()->set_mac(0x0250568a0b0cull);
       l->set_direction(2);
       l->set_snap_length(100);
       return m;
     },
     Local, E1 + 2 * kEntitySize,
     Cat({Header(1, 2),
          Session(S0, "LogicalLocalSpan-" + kPort, "LogicalLocalSpan-" + kPort, 5, 100, 7, 1, 1, 1, 0, 0),
          {{E1, 4, 5}, {E1 + 4, -1, 0, std::string("\x02\x50\x56\x8a\x0b\x0c", 6)}}, PortEntity(E1 + 52, kPort)})},
    {"rspan_source_preserving_the_vlan",
     [] {
       db::PortMirrorSessionMsg m;
       auto* r = m.add_rspan_src_sessions();
       *r->mutable_source_port_id() = Id(kPort);
       r->set_destination_pnic("pnic1");
       r->set_encapsulation_vlan(300);
       r->set_preserve_original_vlan(true);
       r->set_snap_length(64);
       return m;
     },
     [](const PortMirrorSession& s) {
       MirrorBlob b;
       BuildRspanSrcSession(kPort, s, Ctx(), b);
       return b.Serialize();
     },
     E1 + 3 * kEntitySize,
     Cat({Header(1, 3), Session(S0, "RspanSrc-" + kPort, "RspanSrc-" + kPort, 2, 64, 12, 1, 1, 1, 1, 0),
          {{S0 + 128, 2, 300}}, {{E1, 4, 1}, {E1 + 4, 0, 0, "snic1"}}, PortEntity(E1 + 52, kPort),
          PortEntity(E1 + 104, kPort)})},
    {"rspan_source_older_fields",
     [] {
       db::PortMirrorSessionMsg m;
       auto* r = m.add_rspan_src_sessions();
       *r->add_src_port_ids() = Id(kPort);
       r->set_dst_uplink("pnic1");
       r->set_encap_vlan(7);
       r->set_direction(1);
       return m;
     },
     [](const PortMirrorSession& s) {
       MirrorBlob b;
       BuildRspanSrcSession(kPort, s, Ctx(), b);
       return b.Serialize();
     },
     E1 + 2 * kEntitySize,
     Cat({Header(1, 2), Session(S0, "RspanSrc-" + kPort, "RspanSrc-" + kPort, 2, 0xFFFFFFFF, 8, 1, 1, 0, 1, 0),
          {{S0 + 128, 2, 7}}, {{E1, 4, 1}, {E1 + 4, 0, 0, "snic1"}}, PortEntity(E1 + 52, kPort)})},
    {"rspan_destination_with_its_source_vlan",
     [] {
       db::PortMirrorSessionMsg m;
       auto* r = m.add_rspan_dst_sessions();
       *r->mutable_destination_port_id() = Id(kDst);
       r->set_source_vlan(200);
       r->set_encap_vlan(9);  // the singular field wins
       r->set_snap_length(1500);
       return m;
     },
     [](const PortMirrorSession& s) {
       MirrorBlob b;
       BuildRspanDstSession(kSession, s, b);
       return b.Serialize();
     },
     E1 + 2 * kEntitySize,
     Cat({Header(1, 2), Session(S0, kSession, "RspanDst-" + kSession, 3, 1500, 7, 1, 1, 1, 0, 0), PortEntity(E1, kDst),
          {{E1 + 52, 4, 2}, {E1 + 56, 2, 200}}})},
    {"l3span_with_filters",
     [] {
       db::PortMirrorSessionMsg m;
       auto* l = m.add_l3span_sessions();
       l->set_type(3);
       l->set_direction(1);
       *l->mutable_source_port_id() = Id(kPort);
       l->mutable_destination()->set_ipv4(0x0A000001);
       l->set_key(7);
       l->set_snap_length(128);
       l->set_erspan_id(9);
       l->set_mirror_stack(1);
       auto* f = m.add_filters();
       auto* src = f->mutable_src_ips()->add_ip_address();
       src->set_ipv4(0xC0A80100);
       src->set_prefix_length(24);
       f->mutable_dst_ips()->add_ip_address()->set_ipv6(std::string("\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
       f->mutable_dst_ips()->add_ip_address()->set_ipv6("short");  // refused
       f->mutable_src_ports()->set_start(1000);
       f->mutable_src_ports()->set_end(2000);
       f->mutable_dst_ports()->set_start(80);
       f->set_ip_protocol(6);
       f->set_filter_action(1);
       return m;
     },
     [](const PortMirrorSession& s) {
       MirrorBlob b;
       BuildErspanSourceSession(kPort, s, b);
       return b.Serialize();
     },
     E1 + 2 * kEntitySize + kFilterSize + 2 * kFilterAddressSize,
     [] {
       const size_t F = E1 + 2 * kEntitySize, A = F + kFilterSize;
       return Cat({Header(1, 2, 1, 2),
                   Session(S0, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 128, 7, 0, 1, 0, 1, 0),
                   {{S0 + 140, 4, 7}, {S0 + 148, 1, 1}, {S0 + 149, 4, 2}, {S0 + 153, 2, 9}, {S0 + 157, 2, 1},
                    {S0 + 159, 2, 0}},
                   {{E1, 4, 3}, {E1 + 4, 4, 0}, {E1 + 8, -1, 0, std::string("\x0a\x00\x00\x01", 4)}},
                   PortEntity(E1 + 52, kPort),
                   {{F, 2, 0}, {F + 2, 2, 1}, {F + 4, 2, 1}, {F + 6, 2, 6}, {F + 8, 1, 7}, {F + 9, 2, 1000},
                    {F + 11, 2, 2000}, {F + 13, 2, 80}, {F + 15, 2, 80}, {F + 17, 1, 1}},
                   {{A, 1, 0}, {A + 1, 1, 24}, {A + 4, -1, 0, std::string("\xc0\xa8\x01\x00", 4)}},
                   {{A + 20, 1, 1}, {A + 21, 1, 128}, {A + 24, -1, 0, std::string("\xfe\x80", 2)}, {A + 39, 1, 1}}});
     }()},
    {"l3span_older_fields_and_filter",
     [] {
       db::PortMirrorSessionMsg m;
       auto* l = m.add_l3span_sessions();
       *l->add_src_port_ids() = Id(kPort);
       l->add_dst_ips()->set_ipv4(0x0A000002);
       l->set_encap_type(2);
       l->set_gre_key(5);
       l->set_direction(2);
       auto* f = m.add_filters();
       f->mutable_dst_prefix()->set_ipv4(0x0B000000);
       f->mutable_dst_prefix()->set_prefix_length(8);
       f->set_protocol(17);
       f->set_dst_port(53);
       f->set_action(2);
       return m;
     },
     [](const PortMirrorSession& s) {
       MirrorBlob b;
       BuildErspanSourceSession(kPort, s, b);
       return b.Serialize();
     },
     E1 + 2 * kEntitySize + kFilterSize + kFilterAddressSize,
     [] {
       const size_t F = E1 + 2 * kEntitySize, A = F + kFilterSize;
       return Cat({Header(1, 2, 1, 1),
                   Session(S0, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 0xFFFFFFFF, 7, 0, 1, 1, 0, 0),
                   {{S0 + 140, 4, 5}, {S0 + 149, 4, 1}, {S0 + 157, 2, 1}},
                   {{E1, 4, 3}, {E1 + 8, -1, 0, std::string("\x0a\x00\x00\x02", 4)}}, PortEntity(E1 + 52, kPort),
                   {{F + 4, 2, 1}, {F + 6, 2, 17}, {F + 8, 1, 5}, {F + 13, 2, 53}, {F + 15, 2, 53}, {F + 17, 1, 2}},
                   {{A, 1, 0}, {A + 1, 1, 8}, {A + 4, -1, 0, std::string("\x0b\x00\x00\x00", 4)}}});
     }()},
    {"uplink_session_singular_fields",
     [] {
       db::PortMirrorSessionMsg m;
       auto* u = m.add_uplink_port_sessions();
       u->set_source_pnic("pnic1");
       *u->mutable_destination_port_id() = Id(kDst);
       u->set_direction(2);
       u->set_snap_length(96);
       u->set_encapsulated(true);
       u->add_src_uplinks("pnic0");  // no SmartNIC mapping: left out
       return m;
     },
     [](const PortMirrorSession& s) {
       UplinkMirrorSessions t;
       const UplinkTable up{{"snic1", {"p-1", "hs-1", "snic1", "uplink-1"}}};
       t.HandleUpdate(kSession, 1, s, up, Ctx());
       return t.BuildUplinkSpanBlob("hs-1", up);
     },
     E1 + 2 * kEntitySize,
     Cat({Header(1, 2), Session(S0, kSession, "LocalUplinkSpan-" + kSession, 1, 96, 7, 5, 1, 1, 0, 0),
          PortEntity(E1, kDst), PortEntity(E1 + 52, "uplink-1")})},
};

class MessageToBlob : public ::testing::TestWithParam<Case> {};

TEST_P(MessageToBlob, Bytes) {
  const Case& c = GetParam();
  const std::string got = c.build(FromMessage(c.message()));
  ASSERT_EQ(got.size(), c.size);
  const std::string want = Expected(c.size, c.fields);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(got[i])),
                                                     static_cast<int>(static_cast<uint8_t>(want[i])))
      << "offset " << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageToBlob, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MirrorMessages, EverySourceWithEveryDestination) {
  db::PortMirrorSessionMsg m;
  auto* l = m.add_logical_port_sessions();
  *l->mutable_source_port_id() = Id(kPort);
  *l->add_src_port_ids() = Id(kDst);
  *l->add_dst_port_ids() = Id(kDst);
  *l->add_dst_port_ids() = Id(kPort);
  const PortMirrorSession s = FromMessage(m);
  ASSERT_EQ(s.logicalPort.size(), 4u);
  EXPECT_EQ(s.logicalPort[0].sourcePortId, kPort);
  EXPECT_EQ(s.logicalPort[0].destinationPortId, kDst);
  EXPECT_EQ(s.logicalPort[3].sourcePortId, kDst);
  EXPECT_EQ(s.logicalPort[3].destinationPortId, kPort);
  EXPECT_EQ(s.logicalPort[0].direction, 3u);  // no direction: both
}

TEST(MirrorMessages, MirrorTargetsByRole) {
  db::LogSwitchPortConfigMsg port;
  auto* t = port.add_mirror_targets();
  t->set_target_type(2);
  t->set_direction(3);
  t->mutable_destination()->set_ipv4(0x0A000001);
  t->set_key(5);
  t->set_snap_length(100);
  t->set_erspan_id(0x10003);  // low 16 bits
  auto* bad = port.add_mirror_targets();
  bad->mutable_destination()->set_ipv6("xx");  // refused
  port.add_mirror_targets()->set_direction(1);
  const auto targets = MirrorTargetsFromMessage(port);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].targetType, 2u);
  EXPECT_EQ(targets[0].direction, 3u);
  EXPECT_EQ(targets[0].destination, IpAddress::V4(0x0A000001));
  EXPECT_EQ(targets[0].key, 5u);
  EXPECT_EQ(targets[0].snapLength, 100u);
  EXPECT_EQ(targets[0].erspanId, 3);
  EXPECT_FALSE(targets[1].key.has_value());
  EXPECT_FALSE(targets[1].snapLength.has_value());
}

}  // namespace
}  // namespace Havlo::mirror
