// Switch-security, MAC management and MAC-learn-static records byte by byte.
#include "configapp/propconv/switchsec/SwitchSecurity.h"

#include <gtest/gtest.h>

#include "tests/switchsec/HexText.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace Havlo::switchsec {
namespace {

using test::Hex;

// Little-endian u32 / u16 as hex text, the host order of the target.
std::string L32(uint32_t v) {
  // The value is copied as it lies in memory, so 0x208 gives "08020000" on a little-endian
  // machine.
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return Hex(s);
}
std::string L16(uint16_t v) {
  std::string s(2, '\0');
  std::memcpy(s.data(), &v, 2);
  return Hex(s);
}
// n counts bytes, not digits: Z(2) is "0000".
std::string Z(size_t n) { return std::string(2 * n, '0'); }

// The spec is a callable, so each row can fill its spec step by step in a lambda.
struct SecCase {
  const char* name;
  std::function<SwitchSecuritySpec()> spec;
  std::string hex;  // expected record
};
void PrintTo(const SecCase& c, std::ostream* os) { *os << c.name; }

class SwitchSecurityRecords : public ::testing::TestWithParam<SecCase> {};

TEST_P(SwitchSecurityRecords, BytesAreExact) {
  EXPECT_EQ(Hex(BuildSwitchSecurityRecord(GetParam().spec())), GetParam().hex);
}

// Without a prefix the field stays unset, and the record then shows 32, a single host.
AddressEntrySpec V4(uint32_t ip, std::optional<uint32_t> prefix = std::nullopt) {
  AddressEntrySpec e;
  e.ipv4 = ip;
  e.prefixLength = prefix;
  return e;
}

// Sixteen bytes of 0x11, which read as 32 digits "1" in the expected text.
const std::string kV6(16, '\x11');

// A record starts with eight 32-bit words, 32 bytes in all: flags, four limits (broadcast rx,
// broadcast tx, multicast rx, multicast tx) and three counts (switch whitelist, port whitelist,
// BPDU exceptions). Whitelist entries of 32 bytes follow, then exceptions of 6 bytes. An entry is
// flags, VLAN, MAC, a 16-byte address field and the prefix length; an IPv4 address fills the first
// 4 bytes of that field. Words and VLAN are little-endian, MAC and IPv4 bytes are most significant
// first.
const SecCase kSecCases[] = {
    {"everything_off", [] { return SwitchSecuritySpec{}; }, Z(32)},
    {"rate_limits_100_0_0_5",
     [] {
       // Each non-zero limit sets a flag of its own: 0x8 for broadcast rx and 0x200 for multicast
       // tx together make 0x208. The two limits left at zero set no flag but keep their place in
       // the record.
       SwitchSecuritySpec s;
       s.bcastRx = 100;
       s.mcastTx = 5;
       return s;
     },
     L32(0x208) + L32(100) + L32(0) + L32(0) + L32(5) + Z(12)},
    {"every_block_flag",
     [] {
       // Six block options and two limits give the eight flags that are ORed below.
       SwitchSecuritySpec s;
       s.dhcpClientBlock = s.dhcpServerBlock = s.blockNonIp = s.dhcpv6ClientBlock = s.dhcpv6ServerBlock = s.raGuard = true;
       s.bcastTx = 1;
       s.mcastRx = 2;
       return s;
     },
     L32(0x20 | 0x80 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x100 | 0x10) + L32(0) + L32(1) + L32(2) + L32(0) + Z(12)},
    {"switch_lurewatch_two_v4_one_v6_port_off",
     [] {
       // Both fields are needed for the whitelist to be written. The entry flags tell which parts
       // are filled: 0x1 IPv4, 0x2 IPv6, 0x4 VLAN, 0x8 MAC, so the second entry carries 0x1 | 0x4
       // | 0x8.
       SwitchSecuritySpec s;
       s.lurewatchPresent = s.switchLurewatch = true;
       s.switchWhitelist.push_back(V4(0x0A000001));
       AddressEntrySpec e = V4(0xC0A80000, 16);
       e.vlan = 0x10064;  // low 16 bits: 100
       e.mac = 0x005056010203;
       s.switchWhitelist.push_back(e);
       // No prefix is set here, so the entry gets 128, the full IPv6 length.
       AddressEntrySpec v6;
       v6.ipv6 = kV6;
       s.switchWhitelist.push_back(v6);
       return s;
     },
     L32(0x1) + Z(16) + L32(3) + L32(0) + L32(0) +
         // 10.0.0.1/32
         L32(0x1) + Z(2) + Z(6) + "0a000001" + Z(12) + L32(32) +
         // VLAN 100, MAC, 192.168.0.0/16
         L32(0x1 | 0x4 | 0x8) + L16(100) + "005056010203" + "c0a80000" + Z(12) + L32(16) +
         // IPv6 /128
         L32(0x2) + Z(8) + std::string(32, '1') + L32(128)},
    {"port_whitelist_while_port_lurewatch_off_is_left_out",
     [] {
       // The two port entries vanish from the count as well as from the body, so the record stays
       // at its 32 header bytes.
       SwitchSecuritySpec s;
       s.lurewatchPresent = s.switchLurewatch = true;
       s.portWhitelist = {V4(1), V4(2)};
       return s;
     },
     L32(0x1) + Z(28)},
    {"port_lurewatch_and_bpdu_exceptions",
     [] {
       SwitchSecuritySpec s;
       s.lurewatchPresent = s.portLurewatch = true;
       s.portWhitelist = {V4(0x01020304, 8)};
       s.bpduFilter = true;
       s.bpduExceptions = {0x0180c2000000, 0xaabbccddeeff};
       return s;
     },
     L32(0x40 | 0x4) + Z(16) + L32(0) + L32(1) + L32(2) + L32(0x1) + Z(8) + "01020304" + Z(12) + L32(8) +
         "0180c2000000" + "aabbccddeeff"},
    {"bpdu_exceptions_without_filter_and_lurewatch_absent",
     [] {
       // A list without its enabling setting leaves no trace, neither flag, count nor entry.
       SwitchSecuritySpec s;
       s.switchLurewatch = true;  // no Lurewatch configuration: ignored
       s.switchWhitelist = {V4(1)};
       s.bpduExceptions = {1};
       return s;
     },
     Z(32)},
    {"short_ipv6_entry_is_left_out",
     [] {
       // Four bytes are too few for an IPv6 address. The count is 1, not 2, so it has to be taken
       // from the entries really written; otherwise a reader would expect one entry too many.
       SwitchSecuritySpec s;
       s.lurewatchPresent = s.switchLurewatch = true;
       AddressEntrySpec v6;
       v6.ipv6 = std::string(4, '\x01');
       s.switchWhitelist = {v6, V4(0x7f000001)};
       return s;
     },
     L32(0x1) + Z(16) + L32(1) + Z(8) + L32(0x1) + Z(8) + "7f000001" + Z(12) + L32(32)},
};

INSTANTIATE_TEST_SUITE_P(Cases, SwitchSecurityRecords, ::testing::ValuesIn(kSecCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SwitchSecurity, PropertiesCarryTheEnableFlagFirst) {
  auto props = BuildSwitchSecurityProperties({});
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props.front().type, 43);
  EXPECT_EQ(props.front().value, std::string("true\0", 5));
  EXPECT_EQ(props.back().type, 41);
  EXPECT_EQ(props.back().value, std::string(32, '\0'));
}

TEST(SwitchSecurity, FromDatabaseMessage) {
  ostrad::xal::cairndb::SwitchSecurityConfigMsg msg;
  msg.set_bpdu_filter(true);
  msg.set_dhcp_client_block(true);
  // The limit stays in the message, so once rate limits are switched on below it appears as 7
  // without being set again.
  msg.set_rx_broadcast_limit(7);  // not used while rate limits are off
  EXPECT_EQ(Hex(BuildSwitchSecurityRecord(FromMessage(msg))), L32(0x4 | 0x80) + Z(28));
  msg.set_rate_limits_enabled(true);
  msg.set_tx_broadcast_limit(9);
  EXPECT_EQ(Hex(BuildSwitchSecurityRecord(FromMessage(msg))), L32(0x4 | 0x80 | 0x8 | 0x100) + L32(7) + L32(9) + Z(20));
}

// A missing hex means that the spec must be refused and give no record.
struct MacCase {
  const char* name;
  MacManagementSpec spec;
  std::optional<std::string> hex;
};
void PrintTo(const MacCase& c, std::ostream* os) { *os << c.name; }

class MacManagementRecords : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacManagementRecords, BytesAreExact) {
  auto rec = BuildMacManagementRecord(GetParam().spec, "port-1");
  // This must be an ASSERT: it stops the test on a mismatch, so both optionals hold a value when
  // they are dereferenced below.
  ASSERT_EQ(rec.has_value(), GetParam().hex.has_value());
  if (rec) {
    EXPECT_EQ(Hex(*rec), *GetParam().hex);
  }
}

// A record has 11 bytes: three flag bytes, the limit and the policy. The flag bytes are the first,
// fourth and third values of the spec, in that order; the second, MAC learning, is not written but
// must be true. An absent flag is written as 0. Policies 1 and 2 become 0 and 1. Without a limit
// message the record carries 4096 and policy 0, and 4096 is also the highest limit accepted.
const MacCase kMacCases[] = {
    {"no_limit_message_defaults", {true, true, false, true, std::nullopt}, "010100" + L32(4096) + L32(0)},
    {"limit_4096_policy_2", {false, true, true, false, MacLimitSpec{4096, 2}}, "000001" + L32(4096) + L32(1)},
    {"limit_10_policy_1_flags_absent", {std::nullopt, true, std::nullopt, std::nullopt, MacLimitSpec{10, 1}},
     "000000" + L32(10) + L32(0)},
    {"limit_4097_refused", {true, true, true, true, MacLimitSpec{4097, 1}}, std::nullopt},
    {"policy_3_refused", {true, true, true, true, MacLimitSpec{5, 3}}, std::nullopt},
    {"without_mac_learning_refused", {true, false, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, MacManagementRecords, ::testing::ValuesIn(kMacCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MacManagement, DefaultRecordOfSpfAndChildPorts) {
  // All three flags are 1, followed by the limit 4096 ("00100000") and policy 0.
  EXPECT_EQ(Hex(DefaultMacManagementRecord()), "0101010010000000000000");
}

TEST(MacManagement, FromDatabaseMessage) {
  ostrad::xal::cairndb::MacManagementConfigMsg msg;
  msg.set_mac_change_allowed(true);
  // Allowing MAC changes is not enough: while learning is off there is no record.
  EXPECT_FALSE(BuildMacManagementRecord(FromMessage(msg), "p").has_value());
  msg.set_mac_learning(true);
  msg.set_mac_limit(20);
  msg.set_mac_limit_policy(2);
  EXPECT_EQ(Hex(*BuildMacManagementRecord(FromMessage(msg), "p")), "010001" + L32(20) + L32(1));
}

// Type and length are big-endian 16-bit numbers, and the length includes these four bytes. "true"
// with its NUL has 5 bytes, which gives 9; "false" has 6, which gives 10, or 0x000a.
TEST(MacLearnStatic, TlvsForEnableAndDisable) {
  for (bool on : {true, false}) {
    QSWPropertyItem item = BuildMacLearnStaticItem("hs-1", on);
    EXPECT_EQ(item.switchId, "hs-1");
    const std::string tlv(reinterpret_cast<const char*>(item.tlv), item.tlvLength);
    EXPECT_EQ(Hex(tlv), on ? "000900097472756500" : "0009000a66616c736500");
    // The item's buffer belongs to the caller and is released with free; the bytes were copied
    // into tlv before that.
    std::free(item.tlv);
  }
}

}  // namespace
}  // namespace Havlo::switchsec

namespace Havlo::switchsec {
namespace {

// Gives the serialized port configuration that the handlers take as their value argument.
std::string PortValue(const std::function<void(ostrad::xal::cairndb::LogSwitchPortConfigMsg&)>& fill) {
  ostrad::xal::cairndb::LogSwitchPortConfigMsg msg;
  fill(msg);
  return msg.SerializeAsString();
}

TEST(SwitchSecurityHandler, UpdateSendsDeleteIsANoop) {
  const std::string v = PortValue([](auto& m) { m.mutable_switch_security()->set_dhcp_server_block(true); });
  std::list<KCPProperty> props;
  ASSERT_TRUE(SwitchSecurityUpdate("p", 1, v, &props));
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(test::Hex(props.back().value), "20000000" + std::string(56, '0'));
  props.clear();
  // Only operation 1 yields properties; 2 and 3 return false even with a valid value.
  EXPECT_FALSE(SwitchSecurityUpdate("p", 2, v, &props));
  EXPECT_FALSE(SwitchSecurityUpdate("p", 3, v, &props));
  // Two 0xff bytes are an unfinished varint, so the message cannot be parsed. The check below
  // shows that no refused call left a property behind.
  EXPECT_FALSE(SwitchSecurityUpdate("p", 1, "\xff\xff", &props));
  EXPECT_TRUE(props.empty());
  // A port without switch security gets the all-zero record.
  ASSERT_TRUE(SwitchSecurityUpdate("p", 1, "", &props));
  EXPECT_EQ(props.back().value, std::string(32, '\0'));
}

TEST(MacManagementHandler, OperationsAndRefusals) {
  std::list<KCPProperty> props;
  uint8_t op = 0;
  const std::string v = PortValue([](auto& m) {
    m.mutable_mac_management()->set_mac_learning(true);
    // No policy is set in the flat field, and the record still comes out, with policy 0; 4096 is
    // "00100000" in little-endian order.
    m.mutable_mac_management()->set_mac_limit(4096);
  });
  ASSERT_TRUE(MacManagementUpdate("p", 1, v, &props, &op));
  EXPECT_EQ(op, kcp::kOpUpdate);
  EXPECT_EQ(test::Hex(props.front().value), "000001" "00100000" "00000000");
  props.clear();
  // Unlike switch security, MAC management sends a delete: the property type stays and its value
  // is empty.
  ASSERT_TRUE(MacManagementUpdate("p", 2, v, &props, &op));
  EXPECT_EQ(op, kcp::kOpDelete);
  EXPECT_EQ(props.front().type, 141);
  EXPECT_EQ(props.front().value, "");
  props.clear();
  EXPECT_FALSE(MacManagementUpdate("p", 3, v, &props, &op));
  // A port without a MAC management message has learning off, so there is nothing to send.
  EXPECT_FALSE(MacManagementUpdate("p", 1, PortValue([](auto&) {}), &props, &op));
  const std::string tooMany = PortValue([](auto& m) {
    m.mutable_mac_management()->set_mac_learning(true);
    m.mutable_mac_management()->set_mac_limit(4097);
  });
  // 4097 is one over the highest limit, and the handler passes the refusal on as false without
  // adding a property.
  EXPECT_FALSE(MacManagementUpdate("p", 1, tooMany, &props, &op));
  EXPECT_TRUE(props.empty());
}

}  // namespace
}  // namespace Havlo::switchsec

namespace Havlo::switchsec {
namespace {

TEST(SwitchSecurity, FromDatabaseMessageWithLurewatchBpduAndRateLimits) {
  ostrad::xal::cairndb::SwitchSecurityConfigMsg msg;
  auto* lw = msg.mutable_lurewatch();
  lw->set_switch_lurewatch_enabled(true);
  auto* a = lw->add_switch_whitelist();
  a->set_vlan(10);
  a->mutable_ip()->set_ipv4(0x0A000001);
  auto* b = lw->add_switch_whitelist();
  b->mutable_mac()->set_mac(0x020000000001ull);
  // The length 16 is needed because the address contains zero bytes, which would otherwise end the
  // string after two bytes.
  b->mutable_ip()->set_ipv6(std::string("\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
  b->mutable_ip()->set_prefix_length(64);
  lw->add_port_whitelist()->set_vlan(5);  // port Lurewatch off: left out
  msg.set_bpdu_filter(true);
  msg.add_bpdu_exceptions()->mutable_mac()->set_mac(0x0180c2000000ull);
  msg.mutable_rate_limits()->set_rx_broadcast(100);
  msg.mutable_rate_limits()->set_tx_multicast(5);
  msg.set_rate_limits_enabled(true);  // the older fields give way to rate_limits
  msg.set_tx_broadcast_limit(9);
  msg.set_block_non_ip_traffic(true);
  msg.set_dhcpv6_client_block(true);
  msg.set_ra_guard(true);
  // After the flags come the four limits 100, 0, 0, 5 and the counts 2, 0, 1. The second limit is
  // 0 and not 9, because the nested rate limits replace the older fields as a whole.
  const std::string header = L32(0x1 | 0x4 | 0x8 | 0x200 | 0x400 | 0x1000 | 0x2000) + L32(100) + L32(0) + L32(0) +
                             L32(5) + L32(2) + L32(0) + L32(1);
  const std::string v4 = L32(0x1 | 0x4) + L16(10) + Z(6) + "0a000001" + Z(12) + L32(32);
  const std::string v6 = L32(0x2 | 0x8) + L16(0) + "020000000001" + "fe800000000000000000000000000001" + L32(64);
  EXPECT_EQ(Hex(BuildSwitchSecurityRecord(FromMessage(msg))), header + v4 + v6 + "0180c2000000");
}

TEST(MacManagement, FromNestedLearningMessage) {
  ostrad::xal::cairndb::MacManagementConfigMsg msg;
  msg.set_mac_change_allowed(true);
  // 5000 would be refused if it were read, so the 4096 expected below shows that the nested
  // message wins even when it holds no limit.
  msg.set_mac_limit(5000);  // the flat fields give way to the nested message
  auto* l = msg.mutable_learning();
  l->set_enabled(true);
  l->set_unknown_unicast_flooding(false);
  EXPECT_EQ(Hex(*BuildMacManagementRecord(FromMessage(msg), "p")), "010001" + L32(4096) + L32(0));
  l->mutable_mac_limit()->set_mac_limit(100);
  l->mutable_mac_limit()->set_limit_policy(2);
  EXPECT_EQ(Hex(*BuildMacManagementRecord(FromMessage(msg), "p")), "010001" + L32(100) + L32(1));
  // This differs from the flat fields, where a limit without a policy is accepted as policy 0.
  l->mutable_mac_limit()->clear_limit_policy();  // a limit without a policy is refused
  EXPECT_FALSE(BuildMacManagementRecord(FromMessage(msg), "p").has_value());
}

}  // namespace
}  // namespace Havlo::switchsec
