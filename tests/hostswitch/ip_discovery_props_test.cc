// IP-discovery, ignore-bindings and latency property bytes, and which configuration a port's
// update or a profile change sends.
#include <gtest/gtest.h>

#include <bit>

#include "configapp/propconv/hostswitch/IpDiscoveryProps.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::B;
using test::Flat;
using test::Props;
using test::T;
const std::string kTrue("true", 5);

TEST(IpDiscoveryProps, PropertiesByPresentItems) {
  IpDiscoveryConfig only12;
  only12.b1 = true;
  only12.b2 = false;
  IpDiscoveryConfig full = only12;
  full.b3 = false;
  full.b4 = true;
  full.x = 1;
  full.y = 0x100;
  full.z = 0x01020304;
  full.b5 = true;
  full.b6 = true;
  IpDiscoveryConfig noZ = full;
  noZ.z.reset();
  struct Case {
    const char* name;
    IpDiscoveryConfig cfg;
    Props expected;
  };
  const Props p44 = {{44, B({0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 4, 3, 2, 1})}};
  const Case cases[] = {
      {"empty", {}, {{43, kTrue}}},
      {"b1 b2", only12, {{43, kTrue}, {42, B({1, 0})}}},
      {"full", full, {{43, kTrue}, {42, B({1, 0})}, p44[0], {46, B({1, 1})}}},
      {"z missing", noZ, {{43, kTrue}, {42, B({1, 0})}, {46, B({1, 1})}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Flat(BuildIpDiscoveryPropertyList(c.cfg)), c.expected) << c.name;
}

TEST(IpDiscoveryProps, IgnoreBindings) {
  EXPECT_EQ(Flat(BuildIgnoreBindingsPropertyList({}, true)), (Props{{43, kTrue}, {45, B({0, 0, 0, 0})}}));
  EXPECT_EQ(Flat(BuildIgnoreBindingsPropertyList({}, false)), (Props{{43, kTrue}, {45, B({0, 0, 0, 0})}}));

  IgnoreBinding v4;
  v4.ipv4 = 0x0A010203;
  v4.prefix = 24;
  v4.vlan = 0x10005;  // low 16 bits
  IgnoreBinding v6;
  v6.ipv6 = std::string("\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  IgnoreBinding mac;
  mac.mac = std::array<uint8_t, 6>{0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
  const auto out = Flat(BuildIgnoreBindingsPropertyList({v4, v6, mac}, false));
  ASSERT_EQ(out.size(), 2u);
  const std::string& v = out[1].second;
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v.substr(0, 4), B({3, 0, 0, 0}));
  const std::string e1 = B({5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3}) + std::string(12, '\0') + B({24, 0, 0, 0});
  const std::string e2 = B({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + *v6.ipv6 + B({128, 0, 0, 0});
  const std::string e3 = B({8, 0, 0, 0, 0, 0, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}) + std::string(20, '\0');
  EXPECT_EQ(v.substr(4, 32), e1);
  EXPECT_EQ(v.substr(36, 32), e2);
  EXPECT_EQ(v.substr(68, 32), e3);
}

TEST(IpDiscoveryProps, IgnoreBindingWithShortIpv6IsDropped) {
  test::LogCapture log;
  IgnoreBinding bad;
  bad.ipv6 = std::string(4, '\x01');
  IgnoreBinding mac;
  mac.mac = std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6};
  const auto out = Flat(BuildIgnoreBindingsPropertyList({bad, mac}, false));
  ASSERT_EQ(out[1].second.size(), 36u);
  EXPECT_EQ(out[1].second.substr(0, 4), B({1, 0, 0, 0}));
  EXPECT_TRUE(log.Contains("IPv6 address of 4 bytes dropped"));
}

TEST(IpDiscoveryProps, LatencyRecord) {
  struct Case {
    LatencyConfig cfg;
    std::string bytes;
  };
  const Case cases[] = {
      {{std::nullopt, 100, std::nullopt}, B({1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0})},
      {{5, 100, std::nullopt}, B({1, 0, 0, 0, 100, 0, 0, 0, 5, 0, 0, 0})},
      {{5, 100, 7}, B({2, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0})},
      {{5, std::nullopt, std::nullopt}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LatencyRecord(c.cfg), c.bytes);
    EXPECT_EQ(HasLatency(c.cfg), !c.bytes.empty());
  }
}

TEST(IpDiscoveryProps, PortOwnConfigurationAgainstProfile) {
  IpDiscoveryConfig own;
  own.b1 = true;
  own.b2 = true;
  IpDiscoveryConfig profile;
  profile.b1 = false;
  profile.b2 = false;
  uint32_t source = 0;
  auto profileWins = [&](uint32_t given, const IpDiscoveryConfig&, IpDiscoveryConfig* eff, uint32_t* src) {
    EXPECT_EQ(given, 1u);
    *eff = profile;
    *src = 2;
    return true;
  };
  EXPECT_EQ(EffectiveForPortUpdate(own, profileWins, &source), profile);
  EXPECT_EQ(source, 2u);
  auto noAnswer = [](uint32_t, const IpDiscoveryConfig&, IpDiscoveryConfig*, uint32_t*) { return false; };
  EXPECT_EQ(EffectiveForPortUpdate(own, noAnswer, &source), own);
  EXPECT_EQ(source, 1u);
}

TEST(IpDiscoveryProps, ProfileItemSends) {
  IpDiscoveryConfig own, removed, applied, effective;
  own.b1 = true;
  removed.b3 = true;
  applied.b5 = true;
  effective.b6 = true;
  auto select = [&](bool answer, uint32_t source) {
    return [=, &effective](uint32_t given, const IpDiscoveryConfig& cfg, IpDiscoveryConfig* eff, uint32_t* src) {
      EXPECT_EQ(given, 2u);
      EXPECT_EQ(cfg, applied);
      *eff = effective;
      *src = source;
      return answer;
    };
  };
  struct Case {
    const char* name;
    IpDiscoveryProfileItem item;
    std::optional<IpDiscoveryConfig> own;
    SelectEffectiveFn select;
    std::vector<std::pair<IpDiscoveryConfig, std::string>> sends;
  };
  const Case cases[] = {
      {"removed, none applied: own back", {removed, true, std::nullopt}, own, select(true, 2), {{own, "L2MP"}}},
      {"removed, none applied, no own", {removed, true, std::nullopt}, std::nullopt, select(true, 2), {}},
      {"applied without configuration", {removed, false, std::nullopt}, own, select(true, 2), {{own, "L2MP"}}},
      {"applied: effective from selection", {std::nullopt, false, applied}, own, select(true, 2), {{effective, "UPM"}}},
      {"applied: port wins", {removed, false, applied}, own, select(true, 1), {{effective, "L2MP"}}},
      {"applied: no answer", {std::nullopt, false, applied}, own, select(false, 2), {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<IpDiscoveryConfig, std::string>> got;
    for (const auto& s : SendsForProfileItem(c.item, c.own, c.select)) got.emplace_back(s.cfg, s.sourceName);
    EXPECT_EQ(got, c.sends) << c.name;
  }
}

}  // namespace
}  // namespace Havlo
