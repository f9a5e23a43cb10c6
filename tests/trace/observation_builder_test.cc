// Observation building: every record type becomes its observation, read from a heap block of
// exactly the record's size, with the lookups served by a real config cache.
#include <gtest/gtest.h>

#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/trace/TraceFixture.h"

namespace Havlo {
namespace {

using namespace test;
using B = ObservationBuilder;
using xal::dpsim::Bytes;

class ObservationBuilderTest : public ::testing::Test {
 protected:
  ObservationBuilderTest() {
    cif_->childSwitches["0a0b0c0d-0000-0000-0000-000000000001_7"] = "not-a-uuid";
    cif_->childSwitches["0a0b0c0d-0000-0000-0000-000000000001_8"] = "11111111-2222-3333-4444-555555555555";
  }

  // Builds from an exact-size copy; the observation's text, or "rejected".
  std::string Build(const Bytes& record) {
    ExactBlock block(record);
    ostrad::xal::lcp::LcpDpMsg out;
    if (!builder_.BuildObservation(block.data(), block.size(), out)) return "rejected";
    return out.pathsonde_msg().packet_in_request().observation().ShortDebugString();
  }

  boost::intrusive_ptr<StateCacheConfigTable> table_ = FilledConfigTable();
  std::shared_ptr<FakeCIFConfig> cif_ = std::make_shared<FakeCIFConfig>();
  ObservationBuilder builder_{"PathsondeApp", table_.get(), cif_};
};

TEST_F(ObservationBuilderTest, HeaderGivesRoundIdTimestampAndComponent) {
  Bytes round;
  for (int i = 0; i < 16; ++i) round.push_back(static_cast<uint8_t>(i * 0x11));
  const auto record = RecordBytes(B::kDrop, 10).Raw(0, round).U64(16, 0x0102030405060708ull).U32(26, 9).bytes();
  ExactBlock block(record);
  ostrad::xal::lcp::LcpDpMsg out;
  ScopedLogLevel debug(kLogDebug);
  LogCapture log;
  ASSERT_TRUE(builder_.BuildObservation(block.data(), block.size(), out));
  const auto& in = out.pathsonde_msg().packet_in_request();
  EXPECT_EQ(UuidText(in.metadata().round_id().hi(), in.metadata().round_id().lo()),
            "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(in.observation().timestamp(), 0x0102030405060708ull);
  EXPECT_EQ(in.observation().component(), ostrad::xal::pathsonde::COMPONENT_LOGICAL_SWITCH);
  EXPECT_TRUE(log.Contains("PathsondeApp: set component parent_logical_switch"));
  EXPECT_TRUE(log.Contains("PathsondeApp: reply internal message drop"));
  EXPECT_TRUE(log.Contains("PathsondeApp: unknown pathsonde drop reason 9"));
  EXPECT_TRUE(in.observation().has_dropped());  // present, empty
}

TEST_F(ObservationBuilderTest, ComponentOutsideTheTableIsLeftUnsetAndTheObservationStillBuilt) {
  LogCapture log;
  EXPECT_EQ(Build(RecordBytes(B::kDrop, 0x0a00).U32(26, 1).bytes()), "timestamp: 0 dropped { }");
  EXPECT_TRUE(log.Contains("PathsondeApp: incorrect component 2560"));
}

// In the expected texts, MAC a1:b2:c3:d4:e5:f6 is 177789161760246 and the child switch
// 11111111-2222-3333-4444-555555555555 is hi 1229782938533638963, lo 4919150517987661141.
struct Case {
  const char* name;
  Bytes record;
  std::string observation;  // its text, or "rejected"
};

void RunCases(const std::vector<Case>& cases, const std::function<std::string(const Bytes&)>& build) {
  for (const Case& c : cases) EXPECT_EQ(build(c.record), c.observation) << c.name;
}

TEST_F(ObservationBuilderTest, ForwardDropReceiveReplicationAndRelay) {
  const Bytes v4a{0xc0, 0xa8, 0x01, 0x02}, v4b{0x0a, 0x00, 0x00, 0x01};
  Bytes v6(16, 0);
  v6[0] = 0xfe;
  v6[15] = 0x01;
  const std::string fullName(48, 'u');
  const std::string head = "timestamp: 0 component: COMPONENT_PHYSICAL ";
  const std::vector<Case> cases = {
      {"forward to a tunnel, IPv4",
       RecordBytes(B::kForward, 4).U16(26, 1).Raw(28, v4a).Raw(44, v4b).U32(60, 7).Text(74, "uplink0").bytes(),
       head + "forwarded { remote_ip { ipv4: 167772161 } local_ip { ipv4: 3232235778 } vtep_label: 7 "
              "uplink_name: \"uplink0\" }"},
      {"forward to a tunnel, IPv6",
       RecordBytes(B::kForward, 4).U16(26, 1).Raw(28, v6).Raw(44, v6).U8(122, 1).bytes(),
       head + "forwarded { remote_ip { ipv6: \"\\376\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
              "\\000\\001\" } local_ip { ipv6: \"\\376\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
              "\\000\\001\" } vtep_label: 0 }"},
      {"forward to a sequence", RecordBytes(B::kForward, 4).U16(26, 2).U16(72, 9).bytes(),
       head + "forwarded { sequence_no: 9 }"},
      {"forward to an unknown type keeps a 48-byte uplink name",
       RecordBytes(B::kForward, 4).U16(26, 3).U32(60, 7).Text(74, fullName).bytes(),
       head + "forwarded { uplink_name: \"" + fullName + "\" }"},
      {"drop at a port", RecordBytes(B::kDrop, 4).Uuid(30, 1, 2).bytes(),
       head + "dropped { reason: DROP_REASON_PORT qvport { hi: 1 lo: 2 } }"},
      {"drop for reason 5", RecordBytes(B::kDrop, 4).U32(26, 5).Uuid(30, 1, 2).bytes(), head + "dropped { }"},
      {"receive from type 1", RecordBytes(B::kReceive, 4).U16(26, 1).Raw(28, v4a).Text(66, "up").bytes(),
       head + "received { }"},
      {"receive from a tunnel", RecordBytes(B::kReceive, 4).U16(26, 2).Raw(28, v4a).Raw(44, v4b).U32(60, 3).bytes(),
       head + "received { remote_ip { ipv4: 167772161 } local_ip { ipv4: 3232235778 } vtep_label: 3 }"},
      {"receive from a sequence", RecordBytes(B::kReceive, 4).U16(26, 3).U16(64, 12).Text(66, "up").bytes(),
       head + "received { uplink_name: \"up\" sequence_no: 12 }"},
      {"receive from type 4", RecordBytes(B::kReceive, 4).U16(26, 4).bytes(), head + "received { }"},
      {"replication Tx VTEP",
       RecordBytes(B::kLogicalReplication, 4).U16(26, 1).Raw(28, v4a).U32(32, 77).Text(36, "up1").bytes(),
       head + "logical_replication { local_ip { ipv4: 3232235778 } vtep_label: 77 replication_type: "
              "REPLICATION_TX_VTEP uplink_name: \"up1\" }"},
      {"replication type 7", RecordBytes(B::kLogicalReplication, 4).U16(26, 7).bytes(),
       head + "logical_replication { local_ip { ipv4: 0 } vtep_label: 0 }"},
      {"relay over IPv4 with a UUID",
       RecordBytes(B::kLogicalRelay, 4).U8(26, 1).U8(27, 1).Raw(28, v4a).Raw(44, v4b).Uuid(60, 3, 4).bytes(),
       head + "logical_relayed { relay_server_ip { ipv4: 3232235778 } dst_server_ip { ipv4: 167772161 } "
              "component_id { hi: 3 lo: 4 } relay_type: RELAY_TYPE_1 }"},
      {"relay flag 2 reads IPv6, a name, relay type 1",
       RecordBytes(B::kLogicalRelay, 4).U8(26, 2).Raw(28, v6).Text(60, "relay-a").U16(76, 1).bytes(),
       head + "logical_relayed { relay_server_ip { ipv6: \"\\376\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
              "\\000\\000\\000\\000\\001\" } dst_server_ip { ipv6: \"\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
              "\\000\\000\\000\\000\\000\\000\" } component_name: \"relay-a\" relay_type: RELAY_TYPE_2 }"},
      {"relay type 2 is incorrect", RecordBytes(B::kLogicalRelay, 4).U8(26, 1).U16(76, 2).bytes(),
       head + "logical_relayed { relay_server_ip { ipv4: 0 } dst_server_ip { ipv4: 0 } }"},
  };
  RunCases(cases, [this](const Bytes& r) { return Build(r); });
}

TEST_F(ObservationBuilderTest, DeliverObservations) {
  const Bytes mac{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  const std::string cif1 = "0a0b0c0d-0000-0000-0000-000000000001_7", cif2 = "0a0b0c0d-0000-0000-0000-000000000001_8";
  const std::string head = "timestamp: 0 component: COMPONENT_LOGICAL_SWITCH ";
  const std::vector<Case> cases = {
      {"to DHCP", RecordBytes(B::kDeliver, 1).U16(26, 6).bytes(), head + "delivered { }"},
      {"to a VLAN", RecordBytes(B::kDeliver, 1).U16(26, 2).U32(140, 30).bytes(), head + "delivered { vlan_id: 30 }"},
      {"to a port given by UUID", RecordBytes(B::kDeliver, 1).U16(26, 1).Uuid(28, 5, 6).bytes(),
       head + "delivered { component_id { hi: 5 lo: 6 } }"},
      {"to a port given by VIF", RecordBytes(B::kDeliver, 1).U16(26, 1).Uuid(28, 5, 6).Text(44, "vif-11").bytes(),
       head + "delivered { component_id { hi: 2748 lo: 11 } }"},
      {"to an unknown VIF", RecordBytes(B::kDeliver, 1).U16(26, 1).Uuid(28, 5, 6).Text(44, "vif-404").bytes(),
       head + "delivered { }"},
      {"after ARP, to a router port by name",
       RecordBytes(B::kDeliver, 1).U16(26, 3).Text(44, "lif-1").U16(144, 5).Raw(146, mac).bytes(),
       head + "delivered { component_name: \"lif-1\" arp_resolution_type: ARP_RESOLUTION_ROUTER_PORT target_mac { mac: "
              "177789161760246 } }"},
      {"after ARP from the port cache, to a VIF",
       RecordBytes(B::kDeliver, 1).U16(26, 4).Text(44, "vif-11").U16(144, 1).Raw(146, mac).bytes(),
       head + "delivered { component_id { hi: 2748 lo: 11 } arp_resolution_type: ARP_RESOLUTION_PORT_CACHE "
              "target_mac { mac: 177789161760246 } }"},
      {"after ARP of type 0", RecordBytes(B::kDeliver, 1).U16(26, 3).Uuid(28, 5, 6).Raw(146, mac).bytes(),
       head + "delivered { component_id { hi: 5 lo: 6 } target_mac { mac: 177789161760246 } }"},
      {"to a router port by UUID", RecordBytes(B::kDeliver, 1).U16(26, 5).Uuid(28, 7, 8).bytes(),
       head + "delivered { component_id { hi: 7 lo: 8 } }"},
      {"to a container interface whose child switch is no UUID",
       RecordBytes(B::kDeliver, 1).U16(26, 1).Text(44, cif1).Text(92, "vif-11").bytes(),
       head + "delivered { component_name: \"" + cif1 +
           "\" parent_port_id { hi: 2748 lo: 11 } child_switch_id { hi: 0 lo: 0 } }"},
      {"to a container interface with a child switch",
       RecordBytes(B::kDeliver, 1).U16(26, 1).Text(44, cif2).Text(92, "vif-404").bytes(),
       head + "delivered { component_name: \"" + cif2 +
           "\" child_switch_id { hi: 1229782938533638963 lo: 4919150517987661141 } }"},
      {"to a container interface without a port text", RecordBytes(B::kDeliver, 1).U16(26, 1).Text(92, "vif-11").bytes(),
       head + "delivered { }"},
      {"to a port that is no child segment port",
       RecordBytes(B::kDeliver, 1).U16(26, 1).Text(44, "plain").Text(92, "vif-11").bytes(), head + "delivered { }"},
      {"to type 9", RecordBytes(B::kDeliver, 1).U16(26, 9).bytes(), head + "delivered { }"},
  };
  RunCases(cases, [this](const Bytes& r) { return Build(r); });
}

TEST_F(ObservationBuilderTest, LogicalForwardObservations) {
  const Bytes mac{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  auto head = [](const char* component) { return std::string("timestamp: 0 component: ") + component + " "; };
  const std::vector<Case> cases = {
      {"switch without resend ignores the port UUID",
       RecordBytes(B::kLogicalForward, 1).U32(26, 5001).Uuid(65, 9, 9).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_forwarded { src_component_id { hi: 2748 lo: 1 } }"},
      {"switch with a resend takes the port UUID, VLAN key",
       RecordBytes(B::kLogicalForward, 1).U32(26, 0x80000064).Uuid(65, 9, 9).U16(191, 2).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_forwarded { src_component_id { hi: 2748 lo: 2 } logical_port_id { "
                                          "hi: 9 lo: 9 } resend_type: RESEND_ARP_QUERY_RESULT }"},
      {"firewall with a port alias and no VIF keeps an empty port",
       RecordBytes(B::kLogicalForward, 3).U8(64, 1).bytes(),
       head("COMPONENT_FIREWALL") + "logical_forwarded { logical_port_id { } }"},
      {"firewall with only an L2 rule id",
       RecordBytes(B::kLogicalForward, 3).Text(113, "vif-11").U32(169, 7).bytes(),
       head("COMPONENT_FIREWALL") + "logical_forwarded { logical_port_id { hi: 2748 lo: 11 } l2_rule_id: 7 }"},
      {"firewall with an unknown VIF and rules",
       RecordBytes(B::kLogicalForward, 3).Text(113, "vif-404").U32(161, 1).U32(165, 2).bytes(),
       head("COMPONENT_FIREWALL") + "logical_forwarded { rule_id: 1 jump_to_rule_id: 2 }"},
      {"load balancer with a port alias", RecordBytes(B::kLogicalForward, 8).Uuid(32, 3, 4).U8(64, 1).bytes(),
       head("COMPONENT_DLB") + "logical_forwarded { src_component_id { hi: 3 lo: 4 } }"},
      {"service insertion with subtype 3",
       RecordBytes(B::kLogicalForward, 6)
           .U32(173, 11).U32(177, 12).U16(181, 3).U8(183, 13).U8(184, 14).Raw(185, mac).bytes(),
       head("COMPONENT_SERVICE_INSERTION") +
           "logical_forwarded { rule_id: 12 service_index: 13 service_path_index: 11 service_ttl: 14 "
           "service_next_hop_mac { mac: 177789161760246 } }"},
      {"lurewatch with flags 0", RecordBytes(B::kLogicalForward, 7).Uuid(65, 1, 1).bytes(),
       head("COMPONENT_LUREWATCH") + "logical_forwarded { logical_port_id { hi: 1 lo: 1 } lurewatch { } }"},
      {"lurewatch with VLAN, MAC and IPv4 prefix",
       RecordBytes(B::kLogicalForward, 7).U8(64, 1).U8(193, 15).Raw(194, {5, 0, 0, 0}).Raw(198, mac)
           .Raw(204, {10, 1, 0, 0}).U8(220, 16).bytes(),
       head("COMPONENT_LUREWATCH") +
           "logical_forwarded { logical_port_id { } lurewatch { vlan_id: 5 mac { mac: 177789161760246 } ip_prefix { "
           "ipv4: 167837696 prefix_length: 16 } } }"},
      {"router with a named port and an IPv6 route",
       RecordBytes(B::kLogicalForward, 2).U32(26, 5001).U8(30, 0).Text(32, "lr-1").Text(113, "lrp-1").U8(221, 2)
           .U8(222, 64).bytes(),
       head("COMPONENT_LOGICAL_ROUTER") +
           "logical_forwarded { src_component_name: \"lr-1\" dst_component_id { hi: 2748 lo: 1 } logical_port_name: "
           "\"lrp-1\" route_prefix { ipv6: \"\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\" prefix_length: 64 } "
           "route_next_hop { ipv6: \"\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\" "
           "} }"},
      {"router with route family 0 and an unknown switch",
       RecordBytes(B::kLogicalForward, 2).U32(26, 9).U8(30, 1).Uuid(32, 3, 4).Uuid(65, 5, 6).bytes(),
       head("COMPONENT_LOGICAL_ROUTER") +
           "logical_forwarded { src_component_id { hi: 3 lo: 4 } logical_port_id { hi: 5 lo: 6 } }"},
      {"bridge with an IPv4 route is no router",
       RecordBytes(B::kLogicalForward, 5).U32(26, 0x80000064).U8(64, 1).U8(221, 1).bytes(),
       head("COMPONENT_BRIDGE") + "logical_forwarded { dst_component_id { hi: 2748 lo: 2 } }"},
      {"NAT with pair 2 only",
       RecordBytes(B::kLogicalForward, 12).U8(64, 4).Uuid(65, 1, 2).U32(255, 1).U32(263, 3).U32(267, 4).bytes(),
       head("COMPONENT_NAT") + "logical_forwarded { logical_port_id { hi: 1 lo: 2 } nat_addr_2a { ipv4: 3 } "
                               "nat_addr_2b { ipv4: 4 } }"},
      {"parent logical switch", RecordBytes(B::kLogicalForward, 10).Uuid(65, 1, 2).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_forwarded { logical_port_id { hi: 1 lo: 2 } }"},
      {"physical sets nothing", RecordBytes(B::kLogicalForward, 4).Uuid(65, 1, 2).bytes(),
       head("COMPONENT_PHYSICAL") + "logical_forwarded { }"},
  };
  RunCases(cases, [this](const Bytes& r) { return Build(r); });
}

TEST_F(ObservationBuilderTest, LogicalReceiveAndDropObservations) {
  const Bytes mac{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  const std::string cif = "0a0b0c0d-0000-0000-0000-000000000001_8";
  auto head = [](const char* component) { return std::string("timestamp: 0 component: ") + component + " "; };
  const std::vector<Case> cases = {
      {"bridge on an unknown switch is rejected", RecordBytes(B::kLogicalReceive, 5).U32(26, 9).bytes(), "rejected"},
      {"router on an unknown switch is kept", RecordBytes(B::kLogicalReceive, 2).U32(26, 9).U8(64, 1).bytes(),
       head("COMPONENT_LOGICAL_ROUTER") + "logical_received { }"},
      {"router with a destination UUID and a port UUID",
       RecordBytes(B::kLogicalReceive, 2).U32(26, 5001).U8(31, 1).Uuid(48, 3, 4).Uuid(65, 5, 6).bytes(),
       head("COMPONENT_LOGICAL_ROUTER") + "logical_received { src_component_id { hi: 2748 lo: 1 } dst_component_id { "
                                          "hi: 3 lo: 4 } logical_port_id { hi: 5 lo: 6 } }"},
      {"switch on an unknown switch is rejected", RecordBytes(B::kLogicalReceive, 1).U32(26, 9).bytes(), "rejected"},
      {"child switch with a UUID port form", RecordBytes(B::kLogicalReceive, 11).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_received { }"},
      {"child switch of a child segment port",
       RecordBytes(B::kLogicalReceive, 11).U8(64, 1).Text(65, cif).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_received { logical_port_name: \"" + cif +
           "\" child_switch_id { hi: 1229782938533638963 lo: 4919150517987661141 } }"},
      {"child switch with an empty alias", RecordBytes(B::kLogicalReceive, 11).U8(64, 1).bytes(), "rejected"},
      {"service insertion subtype 2", RecordBytes(B::kLogicalReceive, 6).U16(161, 2).Raw(163, mac).bytes(),
       head("COMPONENT_SERVICE_INSERTION") +
           "logical_received { service_insertion_subtype: SI_SUBTYPE_2 service_next_hop_mac { mac: 177789161760246 } }"},
      {"service insertion subtype 1", RecordBytes(B::kLogicalReceive, 6).U16(161, 1).Raw(163, mac).bytes(),
       head("COMPONENT_SERVICE_INSERTION") + "logical_received { service_insertion_subtype: SI_SUBTYPE_1 }"},
      {"service insertion subtype 3", RecordBytes(B::kLogicalReceive, 6).U16(161, 3).bytes(), "rejected"},
      {"load balancer from bytes 32", RecordBytes(B::kLogicalReceive, 8).Uuid(32, 1, 2).Uuid(48, 3, 4).bytes(),
       head("COMPONENT_DLB") + "logical_received { dst_component_id { hi: 1 lo: 2 } logical_port_id { hi: 0 lo: 0 } }"},
      {"firewall on an unknown VIF is kept without a port",
       RecordBytes(B::kLogicalReceive, 3).Text(113, "vif-404").bytes(),
       head("COMPONENT_FIREWALL") + "logical_received { }"},
      {"switch drop for a firewall rule", RecordBytes(B::kLogicalDrop, 1).U16(26, 2).Uuid(31, 1, 1).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_dropped { reason: LOGICAL_DROP_FIREWALL_RULE }"},
      {"switch drop for ARP, fail reason 6", RecordBytes(B::kLogicalDrop, 1).U16(26, 4).U16(28, 6).Uuid(31, 1, 1).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_dropped { reason: LOGICAL_DROP_ARP_FAIL arp_fail_reason: ARP_FAIL_7 }"},
      {"switch drop for ARP, fail reason 0",
       RecordBytes(B::kLogicalDrop, 1).U16(26, 4).Uuid(31, 1, 1).U8(59, 0).Uuid(60, 2, 2).bytes(),
       head("COMPONENT_LOGICAL_SWITCH") + "logical_dropped { reason: LOGICAL_DROP_ARP_FAIL arp_fail_reason: ARP_FAIL_1 "
                                          "drop_component_id { hi: 1 lo: 1 } logical_port_id { hi: 2 lo: 2 } }"},
      {"host switch drop for no MAC", RecordBytes(B::kLogicalDrop, 9).U16(26, 11).Text(108, "vif-11").bytes(),
       head("COMPONENT_HOST_SWITCH") + "logical_dropped { reason: LOGICAL_DROP_NO_MAC }"},
      {"firewall drop without rule ids", RecordBytes(B::kLogicalDrop, 3).U16(26, 2).Text(108, "vif-11").bytes(),
       head("COMPONENT_FIREWALL") + "logical_dropped { reason: LOGICAL_DROP_FIREWALL_RULE logical_port_id { hi: 2748 "
                                    "lo: 11 } }"},
      {"service insertion drop with a port alias",
       RecordBytes(B::kLogicalDrop, 6).U16(26, 7).U32(47, 5).U8(59, 1).U32(156, 6).U16(160, 1).bytes(),
       head("COMPONENT_SERVICE_INSERTION") + "logical_dropped { reason: LOGICAL_DROP_SERVICE_INSERTION rule_id: 5 "
                                             "service_path_index: 6 service_insertion_subtype: SI_SUBTYPE_1 }"},
      {"router drop by name, reason 5", RecordBytes(B::kLogicalDrop, 2).U16(26, 5).Text(31, "lr-9").bytes(),
       head("COMPONENT_LOGICAL_ROUTER") + "logical_dropped { reason: LOGICAL_DROP_REASON_28 drop_component_name: "
                                          "\"lr-9\" }"},
      {"physical drop, reason 17", RecordBytes(B::kLogicalDrop, 4).U16(26, 17).Uuid(31, 1, 1).bytes(),
       head("COMPONENT_PHYSICAL") + "logical_dropped { }"},
  };
  RunCases(cases, [this](const Bytes& r) { return Build(r); });
}

// The guard's debug record gives an IPv4 prefix as the other debug records give IPv4 addresses:
// the host-order number.
TEST_F(ObservationBuilderTest, TheGuardRecordNamesItsPrefixAsTheOtherRecordsDo) {
  const Bytes mac{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  const Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  struct Case {
    const char* name;
    uint8_t flags;
    Bytes address;
    std::string record;
  };
  const Case cases[] = {
      {"IPv4", 15, {10, 1, 0, 0},
       "Pathsonde Lurewatch Sub Forward Observation - flags: 15, VLAN: 5, MAC: a1:b2:c3:d4:e5:f6, IPv4: 167837696/16"},
      {"IPv6", 7, v6,
       "Pathsonde Lurewatch Sub Forward Observation - flags: 7, VLAN: 5, MAC: a1:b2:c3:d4:e5:f6, IPv6: "
       "20010db8000000000000000000000001/16"},
  };
  ScopedLogLevel debug(kLogDebug);
  for (const Case& c : cases) {
    LogCapture log;
    const auto record = RecordBytes(B::kLogicalForward, 7).U8(64, 1).U8(193, c.flags).Raw(194, {5, 0, 0, 0})
                            .Raw(198, mac).Raw(204, c.address).U8(220, 16).bytes();
    EXPECT_NE(Build(record), "rejected") << c.name;
    EXPECT_TRUE(log.Contains(c.record)) << c.name;
  }
}

TEST_F(ObservationBuilderTest, RecordsCutShortAreDroppedUnread) {
  for (uint32_t type = B::kForward; type <= B::kLogicalRelay; ++type) {
    Bytes record = RecordBytes(type, 1).bytes();
    record.pop_back();
    LogCapture log;
    EXPECT_EQ(Build(record), "rejected") << type;
    EXPECT_TRUE(log.HasTag("errorCode:LCP01005", "shorter than its " + std::to_string(record.size() + 1))) << type;
  }
  LogCapture log;
  EXPECT_EQ(Build(Bytes{0, 2, 0}), "rejected");
  EXPECT_TRUE(log.Contains("PathsondeApp: drop pathsonde msg of 3 bytes, shorter than its header"));
  EXPECT_EQ(Build(Bytes{0, 11, 0, 4}), "rejected");
  EXPECT_TRUE(log.HasTag("errorCode:LCP01005", "PathsondeApp: error pathsonde msg type 11"));
}

TEST_F(ObservationBuilderTest, LookupsAndTexts) {
  ostrad::xal::UuidMsg id;
  LogCapture log;
  EXPECT_TRUE(builder_.FindLogSwitchUuid(0x80000064, &id));  // VLAN 100
  EXPECT_EQ(id.lo(), kSwitchByVlan);
  EXPECT_FALSE(builder_.FindLogSwitchUuid(100, &id));  // VNI 100
  EXPECT_TRUE(log.Contains("PathsondeApp: Failed to find LS UUID for VNI 100"));
  EXPECT_FALSE(builder_.FindLogSwitchUuid(0x80000000 | 5001, &id));
  EXPECT_TRUE(log.Contains("PathsondeApp: Failed to find LS UUID for VLAN ID 5001"));
  EXPECT_EQ(id.lo(), kSwitchByVlan);  // untouched by failures
  const unsigned char empty[48] = {};
  log.Clear();
  EXPECT_FALSE(builder_.FindLogSwitchPortUuidByVif(empty, &id));
  EXPECT_TRUE(log.Lines().empty());
  unsigned char control[48] = {'v', '\n', 'x'};
  EXPECT_FALSE(builder_.FindLogSwitchPortUuidByVif(control, &id));
  EXPECT_FALSE(log.Contains("v\nx"));  // outside text is escaped

  EXPECT_EQ(ObservationBuilder::MacToString(0xffffa1b2c3d4e5f6ull), "a1:b2:c3:d4:e5:f6");
  EXPECT_EQ(ObservationBuilder::Ipv4ToString(0xc0a80102), "192.168.1.2");
}

}  // namespace
}  // namespace Havlo
