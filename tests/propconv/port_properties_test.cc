// Byte forms of the port property values and the shared building blocks of the handlers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "configapp/propconv/EntityBuilders.h"
#include "configapp/propconv/PortProperties.h"
#include "runtime/GlobalLock.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace portprop;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Host16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

TEST(PortProperties, ValueBytes) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"text", TextValue("ab"), B({'a', 'b', 0})},
      {"empty text", TextValue(""), ""},
      {"true", BoolValue(true), B({'t', 'r', 'u', 'e', 0})},
      {"false", BoolValue(false), B({'f', 'a', 'l', 's', 'e', 0})},
      {"vni", Be32Value(5001), B({0x00, 0x00, 0x13, 0x89})},
      {"replication source node", ReplicationModeValue(1), B({0, 0, 0, 2})},
      {"replication mtep", ReplicationModeValue(2), B({0, 0, 0, 1})},
      {"replication other", ReplicationModeValue(0), B({0, 0, 0, 1})},
      {"vlan", VlanRecord(100), Host16(0) + Host16(100) + Host16(0) + Host16(0)},
      {"no vlan", NoVlanRecord(), std::string(8, '\0')},
      {"trunk", TrunkRecord({{10, 20}, {30, 30}}),
       Host16(1) + Host16(0) + Host16(0) + Host16(2) + Host16(10) + Host16(20) + Host16(30) + Host16(30)},
      {"default mac management", DefaultMacManagementRecord(),
       // 01 01 01, limit 4096 and policy 0 in host order (little-endian here)
       B({1, 1, 1, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0})},
      {"child segment", HostU32Value(1), B({1, 0, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(PortProperties, EipBindingText) {
  std::string text;
  ASSERT_TRUE(EipBindingText(0xCB007105, 0x0A000005, &text));  // 203.0.113.5, 10.0.0.5
  EXPECT_EQ(TextValue(text), std::string("203.0.113.5 10.0.0.5") + '\0');
  EXPECT_EQ(TextValue(text).size(), 21u);
  ASSERT_TRUE(EipBindingText(0xCB007105, std::nullopt, &text));
  EXPECT_EQ(text, "203.0.113.5");
  ASSERT_TRUE(EipBindingText(0xFFFFFFFF, 0xFFFFFFFF, &text));
  EXPECT_EQ(text, "255.255.255.255 255.255.255.255");
}

TEST(EntityBuilders, PortIdForms) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Case {
    const char* id;
    bool valid;
    bool spf;
  } cases[] = {
      {"6f1b5e43-0c8a-4f3e-9d55-2a1f1b2c3d4e", true, false},
      {"1234", true, false},
      {"", true, false},
      {"lx-foo", true, false},
      {"spfPort", true, true},
      {"spfPort-7", true, true},
      {"spfPor", false, false},
      {"12ab", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidPortID(c.id, nullptr), c.valid) << c.id;
    EXPECT_EQ(IsSpfPort(c.id), c.spf) << c.id;
  }
}

TEST(EntityBuilders, InvalidIdsAreLoggedWithTheirFirstBadCharacter) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  test::LogCapture logs;
  EXPECT_TRUE(IsValidQVPortID(""));
  EXPECT_FALSE(logs.Contains("IsValidQVPortID"));
  EXPECT_FALSE(IsValidQVPortID("12a"));
  EXPECT_TRUE(logs.Contains("IsValidQVPortID portID 12a, a"));
  EXPECT_FALSE(IsValidPortID("12ab", nullptr));
  EXPECT_TRUE(logs.Contains("Port [12ab] ID is not a valid logical switch port UUID, ignore the update"));
}

TEST(EntityBuilders, LattixPortsAndProfileSources) {
  EXPECT_TRUE(IsLattixPort("lx-1", "vif"));
  EXPECT_TRUE(IsLattixPort("anything", "lattixPyxnic-2"));
  EXPECT_FALSE(IsLattixPort("1234", "vif-1"));
  EXPECT_EQ(GetProfileSourceName(1), "L2MP");
  EXPECT_EQ(GetProfileSourceName(2), "UPM");
  EXPECT_EQ(GetProfileSourceName(7), "L2MP");
}

TEST(EntityBuilders, AppendersKeepTheirOrder) {
  KCPPropertyList list;
  const char rec[3] = {1, 2, 3};
  AppendProperty41(list, rec, 3);
  AppendProperty42(list, rec, 1);
  AppendProperty44(list, rec, 2);
  AppendProperty45(list, rec, 3);
  AppendProperty46(list, rec, 0);
  std::vector<uint16_t> types;
  for (const auto& p : list) types.push_back(p.type);
  EXPECT_EQ(types, (std::vector<uint16_t>{43, 41, 42, 44, 45, 46}));
  EXPECT_EQ(list.front().value, BoolValue(true));
  EXPECT_EQ(std::next(list.begin())->value, std::string(rec, 3));
}

TEST(EntityBuilders, RawUpdateMessage) {
  const unsigned char payload[] = {0xaa, 0xbb, 0xcc};
  unsigned char* msg = BuildRawUpdateMsg(payload, 3);
  const unsigned char want[] = {0x00, 0x02, 0x00, 0x07, 0xaa, 0xbb, 0xcc};
  EXPECT_EQ(std::memcmp(msg, want, sizeof want), 0);
  std::free(msg);
}

}  // namespace
}  // namespace Havlo
