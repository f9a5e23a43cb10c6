// The kernel side's KCP messages, byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/dpsim/MessageBytes.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace xal::dpsim::kcp {
namespace {

using Havlo::test::Cat;
using Havlo::test::Field;
using Havlo::test::H;

// Builds messages with the KCP builders and compares them with hand-written bytes, both sides as
// hex text so that a failure prints readable bytes. The plain messages sit in one table, while the
// VIF and uplink updates are assembled from fixed-width fields. Lengths nest and count their own
// header: a Session Open has outer length 0x0f = 15 for the whole message and inner length 0x0b =
// 11 for what follows the first four bytes.
TEST(KcpKernelMessagesTest, ControlAndNotificationMessages) {
  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  } cases[] = {
      {"Open ACK", SessionControl(2, 7), H("00 05 00 0f 00 01 00 0b 02 00 00 00 07 00 00")},
      {"Session Open", SessionControl(1, 0xdeadbeef, 10240), H("00 05 00 0f 00 01 00 0b 01 de ad be ef 28 00")},
      {"Full Sync End", SessionControl(3, 258), H("00 05 00 0f 00 01 00 0b 03 00 00 01 02 00 00")},
      {"DP status OutOfSync", DpStatusNotification(1), H("00 03 00 09 00 01 00 05 01")},
      {"DP status Sync", DpStatusNotification(2), H("00 03 00 09 00 01 00 05 02")},
      {"Init", Init(10240), H("00 01 00 0a 00 01 00 06 28 00")},
      {"port out of sync", PortPropertyOutOfSync("vif-1"), Cat({H("00 03 00 38 00 02 00 34"), Field("vif-1", 48)})},
      {"pyxnic out of sync", PyxnicPropertyOutOfSync("pyxnic3"),
       Cat({H("00 03 00 18 00 03 00 14"), Field("pyxnic3", 16)})},
      {"travant sync", PortContainerTravantSync("vif-2", 3), Cat({H("00 03 00 3a 00 04 00 36"), Field("vif-2", 48), H("00 03")})},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(c.built), ToHex(c.expected)) << c.name;
}

TEST(KcpKernelMessagesTest, VifAndUplinkUpdates) {
  DiscoveredBinding b;
  b.address = {10, 0, 0, 5};
  b.mac = {0, 0x50, 0x56, 0, 0, 1};
  b.vlan = 0x0102;
  b.method = 4;
  b.timestamp = 0x1122334455667788ULL;
  VifEntry vif{"vif-1", "port-1", "sw-1", "parent", 3, 1, 1,
               Cat({VifStatusProperty(1, {0, 0x50, 0x56, 0, 0, 1}), VifMacProperty({{1, 2, 3, 4, 5, 6}}),
                    VifBindingsProperty({b})})};
  Bytes ts(8);
  std::memcpy(ts.data(), &b.timestamp, 8);  // host order on the wire
  // Three lengths must agree here: 0x011a = 282 is the whole message, 0x0115 = 277 counts from
  // byte 5, and 0x0110 = 272 is the entry from its first name to its last property. A property of
  // another size changes all three.
  const Bytes expected = Cat({H("00 02 01 1a 80 00 01 01 15 01"), Field("vif-1", 48), Field("port-1", 48),
                              Field("sw-1", 64), Field("parent", 48), H("03 01 01 01 10"),
                              H("00 01 00 0b 01 00 50 56 00 00 01"), H("00 02 00 0a 01 02 03 04 05 06"),
                              H("00 03 00 26 01 0a 00 00 05"), Field("", 12), H("00 50 56 00 00 01 01 02 04"), ts});
  EXPECT_EQ(ToHex(VifUpdate(1, {vif}, true)), ToHex(expected));

  // The 90-character text must not widen its 81-byte field: 10 + 48 + 64 + 20 + 81 = 223 = 0xdf.
  const Bytes uplinks = Cat({H("00 02 00 df 00 00 0b 00 da 02"), Field("up1", 48), Field("sw-1", 64), Field("client", 20),
                             Field(std::string(90, 'a'), 81)});
  EXPECT_EQ(ToHex(UplinkUpdate(2, {{"up1", "sw-1", "client", std::string(90, 'a')}})), ToHex(uplinks));
}

}  // namespace
}  // namespace xal::dpsim::kcp
