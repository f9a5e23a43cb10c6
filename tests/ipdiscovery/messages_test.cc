// Byte layouts of the IP-discovery channel's messages to the kernel.
#include "configapp/ipdisc/IpDiscMessages.h"

#include <gtest/gtest.h>

#include "configapp/ipdisc/IpDiscovery.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using Bytes = std::vector<uint8_t>;

// The first 19 bytes: type and total length as big-endian u16, then two TLVs whose lengths count
// their own 4-byte header and the string's closing NUL. For "p1" that is 4 + 2 + 1 = 7, for "sw1"
// 4 + 3 + 1 = 8, and 4 + 7 + 8 = 19.
Bytes PortHead(uint16_t type, uint16_t total) {
  return {uint8_t(type >> 8), uint8_t(type), uint8_t(total >> 8), uint8_t(total),
          0x00, 0x01, 0x00, 0x07, 'p', '1', 0x00, 0x00, 0x02, 0x00, 0x08, 's', 'w', '1', 0x00};
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IpDiscMessages, DdhcpDeleteConfigAndGkitBindings) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  GkitBindingRecord v4{};
  v4[0] = 1;
  v4[1] = 10, v4[2] = 0, v4[3] = 0, v4[4] = 5;
  const uint8_t mac[6] = {0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
  std::copy(mac, mac + 6, v4.begin() + 17);
  // The lengths follow from the payloads: the configuration is 4 + 1 flag + 4 address + 4 mask + 6
  // MAC = 19 (0x13), so the message has 38 bytes; one binding gives 4 + 23 = 27 (0x1B) and a
  // message of 46.
  const std::vector<Case> cases = {
      {"delete", BuildDdhcpDeleteMsg("p1", "sw1"), Cat(PortHead(3, 23), {0x00, 0x05, 0x00, 0x04})},
      {"config /24", BuildDdhcpConfigMsg("p1", "sw1", true, 0x0A000001, *PrefixToNetmask(24), 0x005056AABBCCull),
       Cat(PortHead(3, 38), {0x00, 0x03, 0x00, 0x13, 0x01, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x50,
                             0x56, 0xAA, 0xBB, 0xCC})},
      {"bindings, none", BuildGkitBindingsMsg("p1", "sw1", {}), Cat(PortHead(1, 23), {0x00, 0x03, 0x00, 0x04})},
      {"bindings, one", BuildGkitBindingsMsg("p1", "sw1", {v4}),
       Cat(Cat(PortHead(1, 46), {0x00, 0x03, 0x00, 0x1B}), Bytes(v4.begin(), v4.end()))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(BuildDdhcpDeleteMsg("p1", "sw1").size(), 23u);
}

TEST(IpDiscMessages, GkitBindingsBeyondTheLengthFieldAreLeftOutNotWrapped) {
  test::LogCapture logs;
  GkitBindingRecord r{};
  r[0] = 1;
  // 19 header and id bytes, the bindings TLV's 4: 2848 records fill the u16 length, 2849 would wrap it.
  const std::vector<GkitBindingRecord> records(3000, r);
  const Bytes msg = BuildGkitBindingsMsg("p1", "sw1", records);
  // This is 65527, still a valid u16; one more record would make 65550. The TLV's own length is
  // 65527 - 19 = 65508, the 0xFFE4 below, and 3000 - 2848 = 152 records are reported as left out.
  ASSERT_EQ(msg.size(), 23u + 2848 * 23);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 19), PortHead(1, static_cast<uint16_t>(msg.size())));
  EXPECT_EQ(Bytes(msg.begin() + 19, msg.begin() + 23), (Bytes{0x00, 0x03, 0xFF, 0xE4}));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00001",
                          "IpDiscovery: 3000 guest-tools bindings do not fit one message, the last 152 left out"));
  logs.Clear();
  // Exactly 2848 records are the boundary: the same size comes out and nothing is reported.
  EXPECT_EQ(BuildGkitBindingsMsg("p1", "sw1", std::vector<GkitBindingRecord>(2848, r)).size(), msg.size());
  EXPECT_FALSE(logs.Contains("do not fit"));
}

TEST(IpDiscMessages, BindingPacksOptionsInCodeOrderWithRoomForEach) {
  DhcpOptionMap options;
  DhcpOptionValue router{kDhcpIpv4List, 4, {10, 0, 0, 1}};
  DhcpOptionValue mask{kDhcpIpv4, 4, {255, 255, 255, 0}};
  // Inserted as 3 then 1 but expected as 1 then 3, so the output order must not depend on
  // insertion.
  options[3] = router;
  options[1] = mask;
  const Bytes msg = BuildDdhcpBindingMsg("p1", "sw1", options, 0x0A000064, 0x005056AABBCCull);
  // Each option reserves 261 bytes, yet the options are packed back to back: a 4-byte value takes
  // 1 + 1 + 4 + 4 = 10. Of 34 + 522 = 556 bytes 54 are filled, and the other 502 must be zero. The
  // TLV length 0x0F covers just the 15 bytes up to the option count.
  ASSERT_EQ(msg.size(), 2u + 3 + 29 + 2 * 261);  // len(P) + len(S) + 29 + 261 m
  const Bytes fixed = Cat(PortHead(3, uint16_t(msg.size())),
                          {0x00, 0x04, 0x00, 0x0F, 0x0A, 0x00, 0x00, 0x64, 0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC, 0x02,
                           1, 4, 5, 0, 0, 0, 255, 255, 255, 0,  // option 1, kind 5 little-endian
                           3, 4, 8, 0, 0, 0, 10, 0, 0, 1});
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + fixed.size()), fixed);
  EXPECT_EQ(Bytes(msg.begin() + fixed.size(), msg.end()), Bytes(msg.size() - fixed.size(), 0));
}

// Length 0 is valid and yields mask 0, so a caller has to tell that apart from nullopt, the answer
// for 33 and 64.
TEST(IpDiscMessages, NetmaskOfPrefixLength) {
  const std::vector<std::pair<uint32_t, std::optional<uint32_t>>> cases = {
      {0, 0u}, {1, 0x80000000u}, {24, 0xFFFFFF00u}, {31, 0xFFFFFFFEu}, {32, 0xFFFFFFFFu}, {33, std::nullopt},
      {64, std::nullopt}};
  for (const auto& [len, mask] : cases) EXPECT_EQ(PrefixToNetmask(len), mask) << len;
}

// What the database message leaves out stays absent, so that an incomplete server
// configuration is refused rather than sent with zeros; a false enabled flag is kept.
TEST(IpDiscMessages, DdhcpConfigFromTheDatabaseMessageKeepsPresence) {
  ostrad::xal::cairndb::LogSwitchDdhcpConfigMsg msg;
  DdhcpServerConfig c = DdhcpConfigFromMsg(msg);
  EXPECT_FALSE(c.serverIp || c.serverMac || c.enabled || c.options);
  EXPECT_TRUE(c.staticBindings.empty());

  msg.set_enabled(false);
  // Touching the mutable accessor makes the sub-message present while its value stays unset; the
  // converted serverMac must still be empty, so presence is decided by the inner value.
  msg.mutable_server_mac();  // present without its value
  auto* b = msg.add_static_bindings();
  b->mutable_mac()->set_mac(7);
  auto* o = msg.mutable_options()->add_generic_options();
  // An option without a code is kept in the list with its code absent rather than dropped or given
  // code 0, and the route without a next hop below is treated the same way.
  o->add_values("x");  // no code
  msg.mutable_options()->mutable_option249()->add_routes()->set_subnet("10.0.0.0/8");
  c = DdhcpConfigFromMsg(msg);
  ASSERT_TRUE(c.enabled);
  EXPECT_FALSE(*c.enabled);
  EXPECT_FALSE(c.serverMac);
  ASSERT_TRUE(c.options);
  ASSERT_EQ(c.options->generic.size(), 1u);
  EXPECT_FALSE(c.options->generic[0].code);
  EXPECT_EQ(c.options->generic[0].values, std::vector<std::string>{"x"});
  EXPECT_FALSE(c.options->routes121);
  ASSERT_TRUE(c.options->routes249);
  ASSERT_EQ(c.options->routes249->size(), 1u);
  EXPECT_FALSE((*c.options->routes249)[0].nextHop);
  ASSERT_EQ(c.staticBindings.size(), 1u);
  EXPECT_EQ(c.staticBindings[0].mac, 7u);
  EXPECT_FALSE(c.staticBindings[0].ip);
  EXPECT_FALSE(c.staticBindings[0].options);
}

}  // namespace
}  // namespace Havlo
