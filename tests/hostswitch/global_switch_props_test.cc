// Global switch properties: forwarding mode, opaque keys, the receiving transport switches and
// the fan-out to every switch.
#include <gtest/gtest.h>

#include "configapp/propconv/hostswitch/GlobalSwitchProps.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::B;
using Items = std::vector<std::pair<std::string, std::string>>;  // (switch, TLV bytes)

Items Take(std::list<QSWPropertyItem>& l) {
  Items out;
  for (const auto& i : l) out.emplace_back(i.switchId, i.tlv ? std::string(reinterpret_cast<char*>(i.tlv), i.tlvLength) : "");
  FreeItems(l);
  return out;
}

TransportSwitchInfo Sw(const char* id, std::optional<uint32_t> mode, bool vteps) {
  TransportSwitchInfo s;
  s.hostSwitchId = id;
  s.forwardingMode = mode;
  s.hasVteps = vteps;
  return s;
}

TEST(GlobalSwitchProps, ForwardingMode) {
  struct Case {
    const char* name;
    std::vector<TransportSwitchInfo> switches;
    Items expected;
    const char* log;
  };
  const std::string m1 = B({0, 10, 0, 8, 0, 0, 0, 1}), m3 = B({0, 10, 0, 8, 0, 0, 0, 3});
  const Case cases[] = {
      {"modes kept", {Sw("a", 3, true), Sw("b", 1, false)}, {{"a", m3}, {"b", m1}}, nullptr},
      {"absent with vteps", {Sw("a", std::nullopt, true)}, {{"a", m1}}, nullptr},
      {"absent without vteps stops", {Sw("a", 3, true), Sw("b", std::nullopt, false), Sw("c", 3, true)}, {{"a", m3}}, nullptr},
      {"0 defaults to 1", {Sw("a", 0, true)}, {{"a", m1}}, "Unexpected Forwarding mode 0, defaulting to 1"},
      {"4 stops", {Sw("a", 4, true), Sw("b", 3, true)}, {}, "Invalid forwarding mode: 4"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    std::list<QSWPropertyItem> out;
    BuildForwardingModeProperty(c.switches, out);
    EXPECT_EQ(Take(out), c.expected) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
  }
}

TEST(GlobalSwitchProps, TransportSwitchesSkipSecurityOnlyZone) {
  const std::string z1 = "11111111-0000-0000-0000-000000000001", z2 = "22222222-0000-0000-0000-000000000002";
  TransportSwitchInfo secOnly = Sw("sec", std::nullopt, false);
  secOnly.transportZones = {z1};
  secOnly.securityZone = z1;
  TransportSwitchInfo mixed = Sw("mixed", std::nullopt, false);
  mixed.transportZones = {z1, z2};
  mixed.securityZone = z1;
  TransportSwitchInfo zero = Sw("zero", std::nullopt, false);
  zero.transportZones = {"00000000-0000-0000-0000-000000000000"};
  zero.securityZone = "00000000-0000-0000-0000-000000000000";
  test::LogCapture log;
  std::list<std::string> out;
  EXPECT_TRUE(GetTransportSwitches({secOnly, mixed, zero}, out));
  EXPECT_EQ(out, (std::list<std::string>{"mixed", "zero"}));
  EXPECT_TRUE(log.Contains("Skip transport switch enabled with XAL security: " + z1));
  std::list<std::string> none;
  EXPECT_FALSE(GetTransportSwitches({secOnly}, none));
}

TEST(GlobalSwitchProps, OpaqueKeys) {
  GlobalOpaquePairs pairs;
  std::list<QSWPropertyItem> out;
  pairs.BuildGlobalOpaqueProperty(out, 1, {kClusterVirtualIpKey, "10.0.0.1"});
  pairs.BuildGlobalOpaqueProperty(out, 2, {kClusterMasterIpKey, "10.0.0.2"});
  test::LogCapture log;
  pairs.BuildGlobalOpaqueProperty(out, 1, {std::string("other"), std::string("x")});
  EXPECT_TRUE(log.HasTag("errorCode:LCP00513", "Unsupported Global Opaque Config Key to update"));
  EXPECT_EQ(Take(out), (Items{{"", B({0, 7, 0, 13}) + test::T("10.0.0.1")}, {"", B({0, 8, 0, 4})}}));

  // Stored pairs: a key without a value goes as a DELETE-shaped TLV.
  pairs.BuildGlobalOpaqueProperty(out, 1, {kClusterMasterIpKey, std::nullopt});
  FreeItems(out);
  pairs.BuildGlobalOpaqueProperties(out);
  EXPECT_EQ(Take(out), (Items{{"", B({0, 7, 0, 13}) + test::T("10.0.0.1")}, {"", B({0, 8, 0, 4})}}));
  // Cleaning deletes the pairs that have values, once per switch.
  auto clean = pairs.CleanItems({"a", "b"});
  EXPECT_EQ(Take(clean), (Items{{"a", B({0, 7, 0, 4})}, {"b", B({0, 7, 0, 4})}}));
}

TEST(GlobalSwitchProps, FanOutAndReset) {
  GlobalOpaquePairs pairs;
  std::list<QSWPropertyItem> global;
  pairs.BuildGlobalOpaqueProperty(global, 1, {kClusterVirtualIpKey, "v"});
  std::list<QSWPropertyItem> forwarding;
  BuildForwardingModeProperty({Sw("b", 2, true), Sw("other", 1, true)}, forwarding);
  global.splice(global.end(), forwarding);
  auto out = DistributeGlobalProperties(global, {"a", "b"});
  EXPECT_TRUE(global.empty());
  const std::string vip = B({0, 7, 0, 6}) + test::T("v");
  EXPECT_EQ(Take(out), (Items{{"a", vip}, {"b", vip}, {"b", B({0, 10, 0, 8, 0, 0, 0, 2})}}));
  auto reset = ResetItems({"a", "b"});
  EXPECT_EQ(Take(reset), (Items{{"a", ""}, {"b", ""}}));
}

}  // namespace
}  // namespace Havlo
