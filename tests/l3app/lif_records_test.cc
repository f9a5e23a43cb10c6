// LIF add and delete records byte for byte: the fixed part, the IP entry area with its room
// rules, the DHCP, NDRA, routing-policy and NDRA-subnet blocks, the value conversions, and the
// refusal of ports whose counts or length do not fit their fields.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>

#include "l3app/LifRecords.h"
#include "l3app/QrtMessage.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

const std::string kLrp = "aaaaaaaa-1111-4222-8333-444444444444";
const std::string kPrefixList = "cccccccc-1111-4222-8333-444444444444";

uint32_t V4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}
std::string V6(const char* text) {
  std::string b(16, '\0');
  inet_pton(AF_INET6, text, b.data());
  return b;
}

// An admin-up port with one IPv4 subnet on an attachment of link type 2.
l3db::LogRouterPortConfigMsg Port() {
  l3db::LogRouterPortConfigMsg p;
  *p.mutable_id() = Id(kLrp);
  p.mutable_mac()->set_mac(0x021122aabbccull);
  auto* s = p.add_subnets();
  s->add_ipv4(V4("10.0.0.1"));
  s->set_prefix_length(24);
  p.mutable_attachment()->set_link_type(2);
  p.mutable_attachment()->set_mtu(1500);
  p.set_admin_state_up(true);
  return p;
}

struct Built {
  Bytes bytes;
  bool refused = false;
};

Built Build(const l3db::LogRouterPortConfigMsg& port, const l3db::NdraProfileConfigMsg& ndra = {},
            const std::map<std::string, uint32_t>& index = {}, uint32_t binding = 1, uint32_t replication = 2) {
  unsigned char* r = QRTPortAddPB2TLV(4097, port, binding, 5001, replication, "qvs-1", ndra, index);
  if (r == nullptr) return {{}, true};
  Built b{Bytes(r, r + qrt::GetBe16(r + 2)), false};
  std::free(r);
  return b;
}

uint16_t U16(const Bytes& b, size_t at) { return qrt::GetBe16(b.data() + at); }
uint32_t U32(const Bytes& b, size_t at) { return qrt::GetBe32(b.data() + at); }
bool ZeroFrom(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

class LifRecordTest : public ::testing::Test {
 protected:
  LogCapture log_;
};

TEST_F(LifRecordTest, OneIpv4SubnetGivesThe312ByteRecord) {
  const Built b = Build(Port());
  const Bytes expected = Cat({
      H("00 04 01 38 00 00 10 01 01 00 00 00"),
      Field(kLrp, 64),
      Field("qvs-1", 48),
      H("02 01 02 02 00 00 13 89 00 00 05 dc 00 00 00 00 02 11 22 aa bb cc 00 00 00 00 00 01"),
      H("00 00 00 00 00 01 00 00 00 00 00"),
      Field("", 128),
      H("02 ff ff ff 00 0a 00 00 01"),
      Field("", 12),
  });
  EXPECT_EQ(Hex(b.bytes), Hex(expected));
}

TEST_F(LifRecordTest, TheDeleteRecordNamesTheInterface) {
  unsigned char* r = QRTPortDelPB2TLV(4097, Port());
  const Bytes b(r, r + qrt::GetBe16(r + 2));
  std::free(r);
  EXPECT_EQ(Hex(b), Hex(Cat({H("00 04 00 84 00 00 10 01 00 01 00 00"), Field(kLrp, 64), Field("", 56)})));
  EXPECT_TRUE(log_.Contains("QRTPortDelPB2TLV->QrtLifDelEntry, lifName: " + kLrp));
}

TEST_F(LifRecordTest, SubnetsFillTheIpAreaAndKeepRoomForEveryAddress) {
  struct Case {
    const char* name;
    std::vector<const char*> v4, v6;
    size_t numIp, length;
    std::vector<uint8_t> families;  // of the slots of the IP area
    const char* error;
  } cases[] = {
      {"two IPv4 addresses", {"10.0.0.1", "10.0.0.2"}, {}, 2, 333, {2, 0}, "Multiple IPv4 in IpSubnetAddressMsg. msg: "},
      {"IPv4 and IPv6", {"10.0.0.1"}, {"fe80::1", "fe80::2"}, 1, 354, {2}, nullptr},
      {"two IPv6", {}, {"fe80::1", "fe80::2"}, 2, 333, {24, 24}, nullptr},
      {"three IPv6", {}, {"fe80::1", "fe80::2", "fe80::3"}, 3, 354, {24, 24, 0},
       "Not more than two  IPv6 in IpSubnetAddressMsg is supported. msg: "},
  };
  for (const auto& c : cases) {
    log_.Clear();
    auto port = Port();
    auto* s = port.mutable_subnets(0);
    s->clear_ipv4();
    for (const char* a : c.v4) s->add_ipv4(V4(a));
    for (const char* a : c.v6) s->add_ipv6(V6(a));
    const Built b = Build(port);
    ASSERT_EQ(b.bytes.size(), c.length) << c.name;
    EXPECT_EQ(U16(b.bytes, 2), c.length) << c.name;
    EXPECT_EQ(b.bytes[125], c.numIp) << c.name;
    for (size_t i = 0; i < c.families.size(); ++i) EXPECT_EQ(b.bytes[291 + 21 * i], c.families[i]) << c.name << i;
    // Empty slots and the room of the family left out are zero.
    size_t firstEmpty = 291;
    while (firstEmpty < 291 + 21 * c.families.size() && b.bytes[firstEmpty] != 0) firstEmpty += 21;
    EXPECT_TRUE(ZeroFrom(b.bytes, firstEmpty, c.length)) << c.name;
    if (c.error) { EXPECT_TRUE(log_.HasTag("errorCode:LCP00028", c.error)) << c.name; }
    if (!c.v6.empty() && c.v4.empty()) {
      EXPECT_EQ(U32(b.bytes, 292), 24u) << c.name;  // the prefix length
      EXPECT_EQ(std::string(b.bytes.begin() + 296, b.bytes.begin() + 312), V6(c.v6[0])) << c.name;
    }
  }
}

TEST_F(LifRecordTest, ValueConversions) {
  struct Case {
    const char* name;
    std::function<void(l3db::LogRouterPortConfigMsg&)> change;
    uint32_t binding, replication;
    size_t at;
    std::vector<uint8_t> bytes;
    const char* log;
  } cases[] = {
      {"VLAN binding", nullptr, 2, 0, 124, {1}, nullptr},
      {"binding 0", nullptr, 0, 2, 124, {0}, nullptr},
      {"binding 5", nullptr, 5, 2, 124, {2}, nullptr},
      {"binding 6", nullptr, 6, 2, 124, {0}, "QRTGetTLVLifType: Unexpected type 6"},
      {"replication 1", nullptr, 1, 1, 148, {0, 0, 0, 2}, nullptr},
      {"replication 0", nullptr, 1, 0, 148, {0, 0, 0, 0}, nullptr},
      {"replication 3", nullptr, 1, 3, 148, {0, 0, 0, 0}, "QRTGetTLVLifMulticastIp: Unexpected type 3"},
      {"access mode 2", [](auto& p) { p.set_subnet_access_mode(2); }, 1, 2, 162, {3}, nullptr},
      {"access mode 3", [](auto& p) { p.set_subnet_access_mode(3); }, 1, 2, 162, {2}, nullptr},
      {"access mode 4", [](auto& p) { p.set_subnet_access_mode(4); }, 1, 2, 162, {4}, nullptr},
      {"access mode 5", [](auto& p) { p.set_subnet_access_mode(5); }, 1, 2, 162, {0},
       "unknown subnetAccessMode 5, setting to 0"},
      {"link type 1", [](auto& p) { p.mutable_attachment()->set_link_type(1); }, 1, 2, 126, {0x02, 0x01}, nullptr},
      {"link type 4", [](auto& p) { p.mutable_attachment()->set_link_type(4); }, 1, 2, 126, {0x02, 0x08}, nullptr},
      {"loopback", [](auto& p) { p.mutable_attachment()->set_link_type(5); }, 1, 2, 126, {0x02, 0x00},
       "QRTGetTLVLifFlags: no corresponding type for LOOPBACK yet."},
      {"transit gateway", [](auto& p) { p.mutable_attachment()->set_link_type(16); }, 1, 2, 126, {0x42, 0x00},
       nullptr},
      {"no attachment", [](auto& p) { p.clear_attachment(); }, 1, 2, 126, {0x02, 0x00},
       "QRTGetTLVLifFlags: Unexpected type 0"},
      {"no attachment, no MTU", [](auto& p) { p.clear_attachment(); }, 1, 2, 132, {0, 0, 0, 0}, nullptr},
      {"linked router kernel id", [](auto& p) { p.mutable_attachment()->set_linked_router_qrt_id(7); }, 1, 2, 126,
       {0x06, 0x02}, nullptr},
      {"linked router id", [](auto& p) { *p.mutable_attachment()->mutable_linked_router_id() = Id(kPrefixList); }, 1,
       2, 126, {0x06, 0x02}, nullptr},
      {"all-zero linked router", [](auto& p) { p.mutable_attachment()->mutable_linked_router_id()->set_hi(0); }, 1, 2,
       126, {0x02, 0x02}, nullptr},
      {"multicast", [](auto& p) { p.set_multicast_enabled(true); }, 1, 2, 126, {0x22, 0x02}, nullptr},
      {"multicast off", [](auto& p) { p.set_multicast_enabled(false); }, 1, 2, 126, {0x02, 0x02}, nullptr},
      {"uRPF", [](auto& p) { p.set_urpf_mode(1); }, 1, 2, 146, {1}, nullptr},
      {"prefix length 0", [](auto& p) { p.mutable_subnets(0)->set_prefix_length(0); }, 1, 2, 292, {0, 0, 0, 0},
       nullptr},
      {"prefix length 32", [](auto& p) { p.mutable_subnets(0)->set_prefix_length(32); }, 1, 2, 292,
       {0xff, 0xff, 0xff, 0xff}, nullptr},
  };
  for (const auto& c : cases) {
    log_.Clear();
    auto port = Port();
    if (c.change) c.change(port);
    const Built b = Build(port, {}, {}, c.binding, c.replication);
    ASSERT_FALSE(b.refused) << c.name;
    EXPECT_EQ(Bytes(b.bytes.begin() + c.at, b.bytes.begin() + c.at + c.bytes.size()), c.bytes) << c.name;
    if (c.log) { EXPECT_TRUE(log_.Contains(c.log)) << c.name; }
  }
}

TEST_F(LifRecordTest, TheAliasKeepsAtMost127Characters) {
  auto port = Port();
  port.set_name(std::string(200, 'n'));
  const Built b = Build(port);
  EXPECT_EQ(Bytes(b.bytes.begin() + 163, b.bytes.begin() + 291), Field(std::string(127, 'n'), 128));
}

TEST_F(LifRecordTest, DhcpServersFollowTheIpArea) {
  auto port = Port();
  port.add_dhcp_servers()->set_ipv4(V4("10.0.0.254"));
  port.add_dhcp_servers()->set_ipv6(V6("fe80::fe"));
  const Built b = Build(port);
  const std::string v6 = V6("fe80::fe");
  ASSERT_EQ(b.bytes.size(), 312u + 4 + 34);
  EXPECT_EQ(U16(b.bytes, 126), 0x0212);
  EXPECT_EQ(Hex(Bytes(b.bytes.begin() + 312, b.bytes.end())),
            Hex(Cat({H("02 00 00 00 02 0a 00 00 fe"), Field("", 12), H("18"),
                     Bytes(v6.begin(), v6.end())})));
}

TEST_F(LifRecordTest, AnNdraProfileAddsItsBlockAndAnEmptyOneNone) {
  l3db::NdraProfileConfigMsg p;
  *p.mutable_id() = Id("dddddddd-1111-4222-8333-444444444444");
  p.set_managed(1);
  p.set_prefix_preferred_lifetime(600);
  p.set_prefix_valid_lifetime(2);
  p.set_router_lifetime(3);
  p.set_reachable_time(4);
  p.set_retransmit_interval(5);
  p.set_max_ra_interval(6);
  p.set_min_ra_interval(7);
  p.set_hop_limit(64);
  p.set_ra_suppressed(true);
  auto* d = p.add_dns_domains();
  d->set_domain_name("corp.example");
  d->set_lifetime(30);
  auto* s = p.add_dns_servers();
  s->set_dns_server(V6("fd00::53"));
  s->set_lifetime(40);
  auto* r = p.add_adv_routes();
  r->mutable_adv_route()->set_ipv6(V6("fd00:1::"));
  r->mutable_adv_route()->set_prefix_length(64);
  r->set_lifetime(50);
  r->set_pref(1);

  EXPECT_EQ(U16(Build(Port(), l3db::NdraProfileConfigMsg()).bytes, 126), 0x0202);
  const Built b = Build(Port(), p);
  ASSERT_EQ(b.bytes.size(), 312u + 34 + 259 + 20 + 26);
  EXPECT_EQ(U16(b.bytes, 126), 0x0282);
  const Bytes fixed = H(
      "01 00 00 02 58 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 01 01 02 01 40");
  EXPECT_EQ(Hex(Bytes(b.bytes.begin() + 312, b.bytes.begin() + 346)), Hex(fixed));
  EXPECT_EQ(Bytes(b.bytes.begin() + 346, b.bytes.begin() + 346 + 259), Cat({Field("corp.example", 255), H("00 00 00 1e")}));
  const std::string server = V6("fd00::53");
  EXPECT_EQ(Bytes(b.bytes.begin() + 605, b.bytes.begin() + 625),
            Cat({Bytes(server.begin(), server.end()), H("00 00 00 28")}));
  const std::string route = V6("fd00:1::");
  EXPECT_EQ(Bytes(b.bytes.begin() + 625, b.bytes.end()),
            Cat({H("00 00 00 00 40"), Bytes(route.begin(), route.end()), H("00 00 00 32 01")}));
}

TEST_F(LifRecordTest, RoutingPoliciesCarryPrefixListIndexesAndNextHops) {
  auto port = Port();
  auto* policy = port.add_routing_policies();
  policy->set_type(1);
  auto* byMac = policy->add_prefix_list_next_hops();
  *byMac->mutable_prefix_list_id() = Id(kPrefixList);
  byMac->mutable_next_hop()->set_type(1);
  byMac->mutable_next_hop()->set_mac(0x0200000000aaull);
  auto* byIp = policy->add_prefix_list_next_hops();
  *byIp->mutable_prefix_list_id() = Id("eeeeeeee-1111-4222-8333-444444444444");
  byIp->mutable_next_hop()->set_type(2);
  byIp->mutable_next_hop()->mutable_ipv4()->set_ipv4(V4("10.0.0.9"));
  auto* bad = port.add_routing_policies();
  bad->set_type(7);
  auto* noAddress = bad->add_prefix_list_next_hops();
  noAddress->mutable_next_hop()->set_type(2);
  auto* unknown = bad->add_prefix_list_next_hops();
  unknown->mutable_next_hop()->set_type(9);

  const Built b = Build(port, {}, {{IdBytes(kPrefixList), 77}});
  ASSERT_EQ(b.bytes.size(), 312u + 3 + 42 + 3 + 42);
  EXPECT_EQ(U16(b.bytes, 152), 2);
  EXPECT_EQ(Hex(Bytes(b.bytes.begin() + 312, b.bytes.end())),
            Hex(Cat({H("01 00 02"), H("00 00 00 4d 01 02 00 00 00 00 aa"), Field("", 10), H("00 00 00 00 02 0a 00 00 09"),
                     Field("", 12), H("00 00 02"), Field("", 42)})));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "Prefix list eeeeeeee-1111-4222-8333-444444444444 index is not found"));
  EXPECT_TRUE(log_.Contains("QRTGetRoutingPolicyType: Unexpected type 7"));
  EXPECT_TRUE(log_.Contains("QRTGetNextHopType: Unexpected type 9"));
  EXPECT_EQ(log_.Count("Only type mac/ipv4 are supported, type"), 2u);
}

TEST_F(LifRecordTest, NdraSubnetsCloseTheRecord) {
  auto port = Port();
  auto* e = port.add_ndra_subnets();
  e->mutable_subnet()->add_ipv6(V6("fd00:2::1"));
  e->mutable_subnet()->set_prefix_length(64);
  e->set_valid_lifetime(100);
  e->set_preferred_lifetime(90);
  const Built b = Build(port);
  ASSERT_EQ(b.bytes.size(), 312u + 9 + 21);
  EXPECT_EQ(U16(b.bytes, 126), 0x0302);
  EXPECT_EQ(U32(b.bytes, 158), 1u);
  const std::string ip = V6("fd00:2::1");
  EXPECT_EQ(Hex(Bytes(b.bytes.begin() + 312, b.bytes.end())),
            Hex(Cat({H("01 00 00 00 64 00 00 00 5a 18 00 00 00 40"), Bytes(ip.begin(), ip.end())})));
}

TEST_F(LifRecordTest, PortsWhoseCountsOrLengthDoNotFitAreRefused) {
  struct Case {
    const char* name;
    std::function<void(l3db::LogRouterPortConfigMsg&, l3db::NdraProfileConfigMsg&)> change;
    bool refused;
    const char* what;
  } cases[] = {
      {"255 addresses", [](auto& p, auto&) { for (int i = 1; i < 255; ++i) p.mutable_subnets(0)->add_ipv4(i); },
       false, nullptr},
      {"300 addresses", [](auto& p, auto&) { for (int i = 1; i < 300; ++i) p.mutable_subnets(0)->add_ipv4(i); },
       true, "numIp 300"},
      {"300 subnets",
       [](auto& p, auto&) {
         for (int i = 1; i < 300; ++i) p.add_subnets()->add_ipv6(V6("fe80::1"));
       },
       true, "numIp 300"},
      {"256 DHCP servers", [](auto& p, auto&) { for (int i = 0; i < 256; ++i) p.add_dhcp_servers()->set_ipv4(i); },
       true, "DHCP servers 256"},
      {"256 DNS domains",
       [](auto&, auto& n) {
         for (int i = 0; i < 256; ++i) n.add_dns_domains()->set_domain_name("d");
       },
       true, "DNS domains 256"},
      {"256 DNS servers",
       [](auto&, auto& n) {
         for (int i = 0; i < 256; ++i) n.add_dns_servers()->set_dns_server(V6("fd00::1"));
       },
       true, "DNS servers 256"},
      {"256 advertised routes", [](auto&, auto& n) { for (int i = 0; i < 256; ++i) n.add_adv_routes(); }, true,
       "advertised routes 256"},
      {"256 NDRA subnet addresses",
       [](auto& p, auto&) {
         auto* s = p.add_ndra_subnets()->mutable_subnet();
         for (int i = 0; i < 256; ++i) s->add_ipv6(V6("fd00::1"));
       },
       true, "NDRA subnet addresses 256"},
      {"a length beyond the field",
       [](auto& p, auto&) {
         auto* policy = p.add_routing_policies();
         for (int i = 0; i < 3200; ++i) policy->add_prefix_list_next_hops();
       },
       true, "length 67549"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    auto port = Port();
    l3db::NdraProfileConfigMsg ndra;
    *ndra.mutable_id() = Id("dddddddd-1111-4222-8333-444444444444");
    c.change(port, ndra);
    const Built b = Build(port, ndra);
    EXPECT_EQ(b.refused, c.refused) << c.name;
    if (c.refused) {
      EXPECT_TRUE(log_.HasTag("errorCode:LCP00913", std::string("QRTPortAddPB2TLV: LRP ") + kLrp + " " + c.what))
          << c.name;
    } else {
      EXPECT_EQ(b.bytes[125], 255) << c.name;
    }
  }
}

}  // namespace
}  // namespace Havlo::test
