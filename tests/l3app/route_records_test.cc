// Route, ARP and prefix-list records byte for byte, and the refusal of records whose length would
// not fit its field.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>

#include "l3app/ArpRecords.h"
#include "l3app/PrefixListRecord.h"
#include "l3app/RouteRecords.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

const std::string kFib = "f1b00000-0000-4000-8000-000000000001";
const std::string kLrp = "aaaaaaaa-0000-4000-8000-00000000000a";

// Takes ownership of a builder's record: copies as many bytes as the big-endian length at bytes 2
// and 3 gives, then frees it. A builder that refuses returns null, which comes back here as an
// empty vector, so tests check a refusal by size or `empty()`.
Bytes Take(unsigned char* r) {
  if (r == nullptr) return {};
  Bytes b(r, r + qrt::GetBe16(r + 2));
  std::free(r);
  return b;
}

// Gives the 16 raw address bytes in network order, the form in which the messages hold IPv6
// addresses.
std::string V6(const char* text) {
  std::string b(16, '\0');
  inet_pton(AF_INET6, text, b.data());
  return b;
}

l3db::FibMsg Fib(const char* prefix, uint32_t length, size_t nextHops) {
  l3db::FibMsg f;
  *f.mutable_id() = Id(kFib);
  f.mutable_prefix()->set_ipv4(Ipv4(prefix));
  f.mutable_prefix()->set_prefix_length(length);
  for (size_t i = 0; i < nextHops; ++i) *f.add_next_hops() = NextHop("10.0.0.1", kLrp);
  return f;
}

class RouteRecordTest : public ::testing::Test {
 protected:
  LogCapture log_;
};

TEST_F(RouteRecordTest, TheRemovalOfARoute) {
  // The length 0x14 is 20: a 12-byte head, then an entry of 8. The head ends in the removed count
  // (1) and the added count (0). The entry starts with its own length, and its 0x10 is the prefix
  // length 16.
  EXPECT_EQ(Hex(Take(QRTRouteDelPB2TLV(4097, Fib("10.1.0.0", 16, 0).prefix()))),
            "00 05 00 14 00 00 10 01 00 01 00 00 08 02 01 10 0a 01 00 00");
  l3db::IpPrefixMsg v6;
  v6.set_ipv6(V6("fd00:1::"));
  v6.set_prefix_length(64);
  const Bytes b = Take(QRTRouteDelPB2TLV(4097, v6));
  ASSERT_EQ(b.size(), 32u);
  // The entry grows by the 12 extra address bytes, from 8 to 20 (0x14), so the record has 32
  // bytes. 0x40 is the prefix length 64.
  EXPECT_EQ(Hex(Bytes(b.begin() + 12, b.begin() + 16)), "14 18 01 40");
  // A prefix with neither an IPv4 nor an IPv6 address gives no record, only the log line below.
  EXPECT_EQ(Take(QRTRouteDelPB2TLV(4097, l3db::IpPrefixMsg())).size(), 0u);
  EXPECT_TRUE(log_.Contains("Received Route Update for unknown address family, returning"));
}

TEST_F(RouteRecordTest, TheAdditionOfARouteWithOneNextHop) {
  // 0x65 is 101: 31 bytes up to the first next hop, then 70 for the hop (type, 64 bytes of
  // interface, address length, 4 address bytes). Two inner lengths repeat this: 0x59 is 89, the
  // bytes from offset 12 on, and 0x4a is 74, four bytes more than the hop.
  EXPECT_EQ(Hex(Take(QRTRouteAddPB2TLV(4097, Fib("10.1.0.0", 16, 1), false))),
            Hex(Cat({H("00 05 00 65 00 00 10 01 00 00 00 01 59 01 02 01 00 00 10 00 00 00 00 0a 01 00 00 03 4a 00 01"),
                     H("01"), Field(kLrp, 64), H("04 0a 00 00 01")})));
}

// An IPv4 record has 31 + 70 * hops bytes. Bytes 12, 28 and 30 hold the low eight bits of length -
// 12, 70 * hops + 4 and the hop count. With 4 hops the length is 311, so byte 12 is 299 - 256 = 43
// and byte 28 is 284 - 256 = 28; with 300 hops the count also wraps, to 0x2c.
TEST_F(RouteRecordTest, LengthsAndCountsByNextHops) {
  struct Case {
    size_t hops;
    size_t length;
    uint8_t byte12, byte28, byte30;
  } cases[] = {
      {0, 31, 19, 4, 0}, {3, 241, 229, 214, 3}, {4, 311, 43, 28, 4}, {300, 21031, 0x1b, 0x0c, 0x2c},
  };
  for (const auto& c : cases) {
    const Bytes b = Take(QRTRouteAddPB2TLV(7, Fib("10.1.0.0", 16, c.hops), false));
    ASSERT_EQ(b.size(), c.length) << c.hops;
    EXPECT_EQ(b[12], c.byte12) << c.hops;
    EXPECT_EQ(b[28], c.byte28) << c.hops;
    EXPECT_EQ(b[30], c.byte30) << c.hops;
  }
}

TEST_F(RouteRecordTest, NextHopTypesAndTheTransitGatewayScope) {
  auto fib = Fib("10.1.0.0", 16, 0);
  l3db::FibNextHopMsg blackhole;
  blackhole.set_blackhole(true);
  *fib.add_next_hops() = NextHop("10.0.0.1");
  *fib.add_next_hops() = blackhole;
  *fib.add_next_hops() = l3db::FibNextHopMsg();
  // With false as the last argument the flag at bytes 19 to 22 stays zero; the scope cases below
  // pass true.
  const Bytes plain = Take(QRTRouteAddPB2TLV(1, fib, false));
  EXPECT_EQ(Hex(Bytes(plain.begin() + 19, plain.begin() + 23)), "00 00 00 00");
  // The type bytes stand 70 apart, one for each hop: 1 for a hop with an address, 4 for a
  // blackhole, 3 for a hop with nothing set.
  EXPECT_EQ((std::vector<uint8_t>{plain[31], plain[101], plain[171]}), (std::vector<uint8_t>{1, 4, 3}));
  EXPECT_EQ(Bytes(plain.begin() + 32, plain.begin() + 96), Field("", 64));  // no egress interface

  // A missing scope and the scopes 0, 2 and the unknown 9 share one flag, 0x00800000, which is the
  // 8388608 of the log line. Only scope 3 changes the hop type as well, to 5 on both hops.
  struct Case {
    bool hasScope;
    uint32_t scope;
    std::string flag;
    uint8_t type;
  } cases[] = {{false, 0, "00 80 00 00", 1}, {true, 0, "00 80 00 00", 1}, {true, 1, "01 00 00 00", 1},
               {true, 2, "00 80 00 00", 1}, {true, 3, "01 80 00 00", 5}, {true, 9, "00 80 00 00", 1}};
  for (const auto& c : cases) {
    auto scoped = Fib("10.1.0.0", 16, 2);
    if (c.hasScope) scoped.mutable_route_scope()->set_scope(c.scope);
    const Bytes b = Take(QRTRouteAddPB2TLV(1, scoped, true));
    EXPECT_EQ(Hex(Bytes(b.begin() + 19, b.begin() + 23)), c.flag) << c.scope;
    EXPECT_EQ(b[31], c.type) << c.scope;
    EXPECT_EQ(b[101], c.type) << c.scope;
  }
  EXPECT_TRUE(log_.Contains("QRTGetRouteScopeFlag: FIB " + kFib + " unknown routeScope 9, setting to 8388608"));
}

TEST_F(RouteRecordTest, IpV6RoutesCarrySixteenAddressBytes) {
  l3db::FibMsg fib;
  *fib.mutable_id() = Id(kFib);
  fib.mutable_prefix()->set_ipv6(V6("fd00:1::"));
  fib.mutable_prefix()->set_prefix_length(64);
  fib.add_next_hops()->set_blackhole(true);
  const Bytes b = Take(QRTRouteAddPB2TLV(1, fib, false));
  // An IPv6 head is 12 bytes longer than an IPv4 one (43 against 31), and a hop takes 82 bytes
  // instead of 70.
  ASSERT_EQ(b.size(), 43u + 82);
  EXPECT_EQ(b[14], 24);
  EXPECT_EQ(b[39], 3);
  // 86 is 82 + 4, the same inner length as byte 28 of an IPv4 record, moved by the longer prefix
  // address.
  EXPECT_EQ(b[40], 86);
  // The blackhole hop has no address, yet its address length is 16: the size follows the family of
  // the route's prefix.
  EXPECT_EQ(b[43 + 65], 16);
  EXPECT_EQ(Bytes(b.begin() + 43 + 66, b.end()), Field("", 16));
}

TEST_F(RouteRecordTest, ANextHopUpdateListsAddedThenRemovedHops) {
  const auto fib = Fib("10.1.0.0", 16, 0);
  l3db::FibMsg added, removed;
  *added.add_next_hops() = NextHop("10.0.0.2", kLrp);
  *removed.add_next_hops() = NextHop("10.0.0.3", kLrp);
  const Bytes b = Take(QRTRouteNHUpdatePB2TLV(4097, fib.prefix(), added, removed));
  // 0xa4 is 164: a head of 24 bytes and two hops of 70. 0x98 is 152, the bytes from offset 12 on.
  // The removed hop keeps its address, but its interface field is written empty although the
  // message names `kLrp`.
  EXPECT_EQ(Hex(b), Hex(Cat({H("00 14 00 a4 00 00 10 01 00 01 00 00 98 02 01 10 01 01 00 00 0a 01 00 00 01"),
                             Field(kLrp, 64), H("04 0a 00 00 02 01"), Field("", 64), H("04 0a 00 00 03")})));
}

// The limit is the 16-bit length, 65535. IPv4 adds: 31 + 70 * 935 = 65481 fits, 936 hops need
// 65551. IPv6 adds: 43 + 82 * 798 = 65479 fits, 799 need 65561. An update counts added and removed
// hops together: 24 + 70 * 935 = 65474 fits, one more does not.
TEST_F(RouteRecordTest, RoutesBeyondTheLengthFieldAreRefused) {
  struct Case {
    const char* name;
    bool v6;
    size_t added, removed;
    bool update, refused;
  } cases[] = {
      {"935 IPv4 next hops", false, 935, 0, false, false}, {"936 IPv4 next hops", false, 936, 0, false, true},
      {"798 IPv6 next hops", true, 798, 0, false, false},  {"799 IPv6 next hops", true, 799, 0, false, true},
      {"an update of 935 in all", false, 500, 435, true, false},
      {"an update of 936 in all", false, 500, 436, true, true},
      {"an IPv6 update of 799 in all", true, 400, 399, true, true},
  };
  for (const auto& c : cases) {
    log_.Clear();
    l3db::FibMsg fib, removed;
    *fib.mutable_id() = Id(kFib);
    if (c.v6) {
      fib.mutable_prefix()->set_ipv6(V6("fd00::"));
    } else {
      fib.mutable_prefix()->set_ipv4(Ipv4("10.1.0.0"));
    }
    // The hops have IPv4 addresses even on the IPv6 route, where each still takes 82 bytes; at 70
    // bytes, 799 of them would fit.
    for (size_t i = 0; i < c.added; ++i) *fib.add_next_hops() = NextHop("10.0.0.1");
    for (size_t i = 0; i < c.removed; ++i) *removed.add_next_hops() = NextHop("10.0.0.1");
    const Bytes b = Take(c.update ? QRTRouteNHUpdatePB2TLV(1, fib.prefix(), fib, removed)
                                  : QRTRouteAddPB2TLV(1, fib, false));
    EXPECT_EQ(b.empty(), c.refused) << c.name;
    EXPECT_EQ(log_.HasTag("errorCode:LCP00913", "FIB " + kFib + " length"), c.refused) << c.name;
  }
}

TEST_F(RouteRecordTest, AnArpEntryAndTheRecordHead) {
  l3db::ArpTableConfigMsg table;
  *table.mutable_router_port_id() = Id(kLrp);
  *table.add_entries() = ArpEntry(Ipv4("10.0.0.1"), 0x021122aabbccull);
  const Bytes b = Take(QRTArpTableUpdatePB2TLV(4097, table, true, 0, 1));
  // 0x63 is 99: 8 bytes of head, 64 of port id, two 16-bit counts (removed, then added) and an
  // entry of 23. The entry is family, 16 address bytes of which IPv4 uses the first 4, and the
  // MAC.
  EXPECT_EQ(Hex(b), Hex(Cat({H("00 19 00 63 00 00 10 01"), Field(kLrp, 64), H("00 00 00 01"),
                             H("02 0a 00 00 01"), Field("", 12), H("02 11 22 aa bb cc")})));
  // Removed entries of an entry update carry no MAC.
  l3db::ArpTableConfigMsg none;
  const Bytes del = Take(QRTArpUpdatePB2TLV(4097, Id(kLrp), none, 0, 0, table, 0, 1));
  EXPECT_EQ(Hex(Bytes(del.begin() + 72, del.end())), Hex(Cat({H("00 01 00 00 02 0a 00 00 01"), Field("", 18)})));
}

TEST_F(RouteRecordTest, PrefixListRecords) {
  l3db::PrefixListMsg list;
  *list.mutable_id() = Id(kFib);
  list.set_index(9);
  auto* v4 = list.add_entries();
  v4->mutable_prefix()->set_ipv4(Ipv4("10.1.0.0"));
  v4->mutable_prefix()->set_prefix_length(16);
  v4->set_action(1);
  auto* v6 = list.add_entries();
  v6->mutable_prefix()->set_ipv6(V6("fd00::"));
  v6->mutable_prefix()->set_prefix_length(8);
  v6->set_action(3);
  list.add_entries();
  // 0x83 is 131: a head of 74 bytes and three entries of 19 (action, family, prefix length, 16
  // address bytes). The unexpected action 3 is logged and written as 0, and the entry without a
  // prefix still takes its 19 bytes, so the count in the head stays 3.
  const Bytes b = Take(QRTPrefixListAddPB2TLV(list));
  const std::string fd = V6("fd00::");
  EXPECT_EQ(Hex(b), Hex(Cat({H("00 1e 00 83"), Field(kFib, 64), H("00 00 00 09 00 03"), H("01 02 10 0a 01 00 00"),
                             Field("", 12), H("00 18 08"), Bytes(fd.begin(), fd.end()), Field("", 19)})));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00905", "QRTGetPrefixAction: Unexpected type 3"));

  // 74 + 19 * 3445 = 65529 still fits the 16-bit length; 3446 entries would need 65548.
  for (const auto& [n, refused] : std::vector<std::pair<int, bool>>{{3445, false}, {3446, true}}) {
    l3db::PrefixListMsg big;
    for (int i = 0; i < n; ++i) big.add_entries();
    EXPECT_EQ(Take(QRTPrefixListAddPB2TLV(big)).empty(), refused) << n;
  }
}

}  // namespace
}  // namespace Havlo::test
