// QoS validation and property bytes; PROFINET, latency and PRP properties.
#include <gtest/gtest.h>

#include "configapp/propconv/hostswitch/QosRealtime.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::B;
using test::Flat;
using test::Props;

QosShaper Shaper(uint32_t type, uint32_t avg, std::optional<uint32_t> peak, uint32_t burst) {
  QosShaper s;
  s.type = type;
  s.average = avg;
  s.peak = peak;
  s.burst = burst;
  return s;
}

TEST(Qos, Validation) {
  struct Case {
    const char* name;
    QosConfig cfg;
    const char* error;  // nullptr: valid
  };
  auto cos = [](uint32_t v) { QosConfig c; c.cos = v; return c; };
  auto dscp = [](uint32_t mode, uint32_t prio) {
    QosConfig c;
    c.hasDscp = true;
    c.dscpMode = mode;
    c.dscpPriority = prio;
    return c;
  };
  auto legacy = [](uint32_t avg, std::optional<uint32_t> peak) {
    QosConfig c;
    c.legacyAverage = avg;
    c.legacyPeak = peak;
    return c;
  };
  auto shapers = [](std::vector<QosShaper> s) { QosConfig c; c.shapers = std::move(s); return c; };
  QosShaper untyped;
  const Case cases[] = {
      {"cos 7", cos(7), nullptr},
      {"cos 255", cos(255), nullptr},
      {"cos 8", cos(8), "Invalid COS Tag: 8"},
      {"dscp 64 trusted", dscp(1, 64), nullptr},
      {"dscp 64 untrusted", dscp(2, 64), "Invalid DSCP Tag: 64"},
      {"legacy peak = average", legacy(10, 10), nullptr},
      {"legacy peak < average", legacy(10, 9), "Peak bandwidth (9) must be larger thanaverage bandwidth (10)"},
      {"types 1 and 1", shapers({Shaper(1, 1, {}, 0), Shaper(1, 2, {}, 0)}),
       "Same shaper type (1) configuration already specified 1"},
      {"type 4", shapers({Shaper(4, 1, {}, 0)}), "Invalid shaper type: 4"},
      {"no type", shapers({untyped}), "Shaper Config without shaper type"},
      {"entry peak < average", shapers({Shaper(2, 5, 4, 0)}),
       "Peak bandwidth (4) must be larger than average bandwidth (5)"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    QosTag tag;
    ShaperTable table{};
    EXPECT_EQ(ParseQosConfig(c.cfg, tag, table), c.error == nullptr) << c.name;
    if (c.error) {
      EXPECT_TRUE(log.HasTag("errorCode:LCP00001", c.error)) << c.name;
      EXPECT_FALSE(BuildQosProperties(false, c.cfg, false).has_value()) << c.name;
    }
  }
}

TEST(Qos, PropertyBytes) {
  QosConfig c13;
  c13.shapers = {Shaper(1, 2, 3, 100), Shaper(3, 8, {}, 7)};
  c13.cos = 5;
  c13.hasDscp = true;
  c13.dscpMode = 2;
  c13.dscpPriority = 10;
  // 2 Mbit/s = 250000 B/s = 0x03d090; 3 Mbit/s = 375000 = 0x05b8d8; 8 kbit/s = 1000 = 0x03e8.
  const std::string s1 = B({0x90, 0xd0, 0x03, 0, 0, 0, 0, 0, 0xd8, 0xb8, 0x05, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0});
  const std::string s3 = B({0xe8, 0x03, 0, 0, 0, 0, 0, 0, 0xe8, 0x03, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0});
  auto got = BuildQosProperties(false, c13, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(Flat(*got), (Props{{62, s1}, {63, ""}, {61, s3}, {3, B({0, 10, 5, 0})}, {181, B({2, 0, 0, 0})}}));

  // A service-plane port: state 0 whatever the shapers.
  EXPECT_EQ(Flat(*BuildQosProperties(false, c13, true)).back(), (std::pair<uint16_t, std::string>{181, B({0, 0, 0, 0})}));
  // Nothing configured, and any DELETE: defaults, tag empty, state 3.
  const Props defaults = {{62, ""}, {63, ""}, {61, ""}, {3, ""}, {181, B({3, 0, 0, 0})}};
  EXPECT_EQ(Flat(*BuildQosProperties(false, QosConfig{}, false)), defaults);
  QosConfig invalid;
  invalid.cos = 9;
  EXPECT_EQ(Flat(*BuildQosProperties(true, invalid, false)), defaults);
}

TEST(Qos, LegacyShaperAgainstEntries) {
  test::LogCapture log;
  QosConfig withType1;
  withType1.legacyAverage = 50;
  withType1.shapers = {Shaper(1, 1, {}, 0)};
  QosTag tag;
  ShaperTable t{};
  ASSERT_TRUE(ParseQosConfig(withType1, tag, t));
  EXPECT_EQ(t[0].average, 1u);
  EXPECT_TRUE(log.Contains("Ingress shaper already specified, ignored"));

  QosConfig withType2;
  withType2.legacyAverage = 50;
  withType2.legacyBurst = 9;
  withType2.shapers = {Shaper(2, 4, {}, 0)};
  ShaperTable t2{};
  ASSERT_TRUE(ParseQosConfig(withType2, tag, t2));
  EXPECT_EQ(t2[0].average, 50u);
  EXPECT_EQ(t2[0].peak, 50u);
  EXPECT_EQ(t2[0].burst, 9u);
  EXPECT_EQ(t2[1].average, 4u);
}

TEST(Realtime, Profinet) {
  ProfinetConfig on;
  on.enabled = true;
  on.keepVlanPriority = true;
  on.dcpMulticast = {0x010ecf000000ULL};
  auto u = BuildProfinetUpdate("p", false, on);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->op, 1);
  EXPECT_EQ(Flat(u->props), (Props{{361, test::T("true")}, {362, test::T("true")},
                                   {363, B({1, 0x01, 0x0e, 0xcf, 0, 0, 0})}}));
  on.keepVlanPriority.reset();
  on.dcpMulticast.assign(25, 0x0102030405060ULL);
  u = BuildProfinetUpdate("p", false, on);
  ASSERT_TRUE(u);
  EXPECT_EQ(Flat(u->props)[0].second, test::T("false"));
  EXPECT_EQ(Flat(u->props)[2].second.size(), 151u);
  on.dcpMulticast.assign(26, 1);
  test::LogCapture log;
  EXPECT_FALSE(BuildProfinetUpdate("p", false, on));
  EXPECT_TRUE(log.HasTag("errorCode:LCP00001", "Invalid dcp multicast address number 26"));
  on.dcpMulticast.clear();
  EXPECT_EQ(Flat(BuildProfinetUpdate("p", false, on)->props)[2].second, "");

  const Props cleared = {{361, ""}, {362, ""}, {363, ""}};
  ProfinetConfig off;
  for (auto c : {BuildProfinetUpdate("p", true, on), BuildProfinetUpdate("p", false, std::nullopt),
                 BuildProfinetUpdate("p", false, off)}) {
    ASSERT_TRUE(c);
    EXPECT_EQ(Flat(c->props), cleared);
    EXPECT_EQ(c->op, 2);
  }
}

TEST(Realtime, LatencyAndPrp) {
  RealtimeLatencyConfig l;
  l.enabled = true;
  l.flag = 3;
  l.value = 0x1234;
  auto u = BuildRealtimeLatencyUpdate(false, l);
  EXPECT_EQ(Flat(u.props), (Props{{365, B({0x34, 0x12, 0, 0, 3})}}));
  EXPECT_EQ(u.op, 1);
  l.flag.reset();
  l.value.reset();
  EXPECT_EQ(Flat(BuildRealtimeLatencyUpdate(false, l).props), (Props{{365, B({0, 0, 0, 0, 0})}}));
  l.enabled = false;
  u = BuildRealtimeLatencyUpdate(false, l);
  EXPECT_EQ(Flat(u.props), (Props{{365, ""}}));
  EXPECT_EQ(u.op, 2);

  EXPECT_EQ(Flat(BuildPrpUpdate(false, true).props), (Props{{364, test::T("true")}}));
  u = BuildPrpUpdate(true, true);
  EXPECT_EQ(Flat(u.props), (Props{{364, test::T("true")}}));
  EXPECT_EQ(u.op, 2);
  EXPECT_EQ(Flat(BuildPrpUpdate(false, std::nullopt).props), (Props{{364, test::T("false")}}));
}

}  // namespace
}  // namespace Havlo
