// The option table: wire bytes of every value kind, domain-name compression, classless routes
// and the errors of bad values.
#include "configapp/ipdisc/DhcpOptions.h"

#include <gtest/gtest.h>

#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::optional<DhcpOptionValue> ParseGeneric(uint32_t code, std::vector<std::string> values) {
  DHCPOptions table;
  DdhcpOptions in;
  in.generic.push_back({code, std::move(values)});
  DhcpOptionMap map;
  table.ParseOptions(in, &map);
  auto it = map.find(static_cast<int32_t>(code));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<DhcpOptionValue> ParseRoutes(uint32_t code, DhcpRouteList routes) {
  DHCPOptions table;
  DdhcpOptions in;
  (code == 121 ? in.routes121 : in.routes249) = std::move(routes);
  DhcpOptionMap map;
  table.ParseOptions(in, &map);
  auto it = map.find(static_cast<int32_t>(code));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Many(size_t n, const std::string& v) { return std::vector<std::string>(n, v); }

struct GoodCase {
  const char* what;
  uint32_t code;
  std::vector<std::string> values;
  uint32_t kind;
  Bytes bytes;
};

TEST(DhcpOptions, EncodesEveryValueKind) {
  const std::vector<GoodCase> cases = {
      {"mtu u16", 26, {"1500"}, kDhcpU16, {0x05, 0xDC}},
      {"u16 skips blanks, ignores trailing text", 13, {"  512x"}, kDhcpU16, {0x02, 0x00}},
      {"u32 big-endian", 51, {"86400"}, kDhcpU32, {0x00, 0x01, 0x51, 0x80}},
      {"u8", 19, {"1"}, kDhcpU8, {0x01}},
      {"u8 keeps the low bits", 46, {"257"}, kDhcpU8, {0x01}},
      {"ip", 1, {"255.255.255.0"}, kDhcpIpv4, {0xFF, 0xFF, 0xFF, 0x00}},
      {"ip list", 3, {"10.0.0.1", "10.0.0.2"}, kDhcpIpv4List, {10, 0, 0, 1, 10, 0, 0, 2}},
      {"u16 list", 117, {"1", "6"}, kDhcpU16List, {0, 1, 0, 6}},
      {"text without terminator", 15, {"corp.lan"}, kDhcpText, Str("corp.lan")},
      {"text of 255 characters", 12, {std::string(255, 'h')}, kDhcpText, Bytes(255, 'h')},
      {"domain list compressed", 119, {"example.com", "a.example.com"}, kDhcpDomainList,
       Cat({{7}, Str("example"), {3}, Str("com"), {0}, {1}, Str("a"), {0xC0, 0x00}})},
      {"domain list, no label-boundary suffix", 119, {"com", "xcom"}, kDhcpDomainList,
       Cat({{3}, Str("com"), {0}, {4}, Str("xcom"), {0}})},
      {"domain list, pointer into the middle", 119, {"a.example.com", "b.example.com"}, kDhcpDomainList,
       Cat({{1}, Str("a"), {7}, Str("example"), {3}, Str("com"), {0}, {1}, Str("b"), {0xC0, 0x02}})},
  };
  for (const auto& c : cases) {
    auto v = ParseGeneric(c.code, c.values);
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->kind, c.kind) << c.what;
    EXPECT_EQ(v->Bytes(), c.bytes) << c.what;
  }
  auto ips = ParseGeneric(6, Many(63, "1.2.3.4"));
  ASSERT_TRUE(ips);
  EXPECT_EQ(ips->length, 252);
  auto example = ParseGeneric(119, {"example.com", "a.example.com"});
  EXPECT_EQ(example->length, 17);
}

TEST(DhcpOptions, ClasslessRoutesForBothCodes) {
  for (uint32_t code : {121u, 249u}) {
    auto v = ParseRoutes(code, {{"10.1.2.0/24", "192.168.1.1"}, {"0.0.0.0/0", "192.168.1.254"}});
    ASSERT_TRUE(v) << code;
    EXPECT_EQ(v->kind, kDhcpIpv4List);
    EXPECT_EQ(v->Bytes(), (Bytes{0x18, 0x0A, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x01, 0x00, 0xC0, 0xA8, 0x01, 0xFE}));
  }
  // Host bits inside the last significant octet are kept.
  auto v = ParseRoutes(121, {{"10.1.2.3/23", "1.1.1.1"}});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Bytes(), (Bytes{23, 10, 1, 2, 1, 1, 1, 1}));
}

struct BadCase {
  const char* what;
  std::function<std::optional<DhcpOptionValue>()> parse;
  std::string log;
};

TEST(DhcpOptions, BadValuesAreLoggedAndLeftOut) {
  const std::vector<BadCase> cases = {
      {"u16", [] { return ParseGeneric(26, {"mtu"}); }, "Failed to parse U16 option msg interface_mtu"},
      {"u32", [] { return ParseGeneric(51, {"x"}); }, "Failed to parse U32 option msg lease_time"},
      {"u8", [] { return ParseGeneric(19, {"-"}); }, "Failed to parse U8 option msg ip_forwarding"},
      {"ip", [] { return ParseGeneric(1, {"300.1.1.1"}); }, "Failed to parse IP option msg subnet_mask"},
      {"ip list item", [] { return ParseGeneric(3, {"10.0.0.1", "nope"}); }, "Failed to parse IPs option msg routers"},
      {"64 routers", [] { return ParseGeneric(3, Many(64, "10.0.0.1")); },
       "Option routers value size routers is bigger than IPs array size"},
      {"128 u16s", [] { return ParseGeneric(117, Many(128, "1")); },
       "Option name_service_search_preference value size 128 is bigger than U16 Arr size"},
      {"u16 list item", [] { return ParseGeneric(117, {"1", "z"}); },
       "Failed to parse U16 arr option msg name_service_search_preference"},
      {"text of 256", [] { return ParseGeneric(12, {std::string(256, 'h')}); },
       "Text option host_name should contain less than 256 characters"},
      {"257 names", [] { return ParseGeneric(119, Many(257, "a")); },
       "Option domain_search contains too many domain names"},
      {"256 names, all but the first compressed", [] { return ParseGeneric(119, Many(256, "a")); },
       "Option domain_search consumes too many bytes after compression"},
      {"names too long", [] { return ParseGeneric(119, {std::string(200, 'a'), std::string(60, 'b')}); },
       "Option domain_search consumes too many bytes after compression"},
      {"prefix over 32", [] { return ParseRoutes(121, {{"10.0.0.0/33", "1.1.1.1"}}); },
       "Option rfc3442_classless_routes, Prefix len cannot be more than 32"},
      {"prefix that an 8-bit read would wrap to 32", [] { return ParseRoutes(121, {{"10.0.0.0/288", "1.1.1.1"}}); },
       "Option rfc3442_classless_routes, Prefix len cannot be more than 32"},
      {"no prefix length", [] { return ParseRoutes(121, {{"10.0.0.0", "1.1.1.1"}}); },
       "Option rfc3442_classless_routes, subnet 10.0.0.0 should contain prefix and prefix len"},
      {"two slashes", [] { return ParseRoutes(249, {{"10.0.0.0/8/8", "1.1.1.1"}}); },
       "Option ms_static_routes, subnet 10.0.0.0/8/8 should contain prefix and prefix len"},
      {"bad prefix", [] { return ParseRoutes(121, {{"10.0.0/8", "1.1.1.1"}}); },
       "Option rfc3442_classless_routes, failed to parse the prefix"},
      {"bad prefix length", [] { return ParseRoutes(121, {{"10.0.0.0/x", "1.1.1.1"}}); },
       "Option rfc3442_classless_routes, failed to parse the prefix len"},
      {"bad next hop", [] { return ParseRoutes(121, {{"10.0.0.0/8", "gw"}}); },
       "Option rfc3442_classless_routes, failed to parse the next hop"},
      {"route without next hop", [] { return ParseRoutes(121, {{"10.0.0.0/8", std::nullopt}}); },
       "Option rfc3442_classless_routes, route should contain subnet and next hop"},
      {"routes overflow", [] { return ParseRoutes(121, DhcpRouteList(29, {"10.0.0.0/32", "1.1.1.1"})); },
       "Option rfc3442_classless_routes, Buffer len not sufficient to parse the routes"},
      {"empty route list", [] { return ParseRoutes(249, {}); }, "Option 249 does not contain any routes"},
      {"generic option carrying text for a route code", [] { return ParseGeneric(121, {"10.0.0.0/8"}); },
       "Failed to parse the generic option msg for code 121"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    EXPECT_FALSE(c.parse()) << c.what;
    EXPECT_TRUE(log.Contains(c.log)) << c.what;
  }
}

TEST(DhcpOptions, UnknownCodesAndDuplicatesLeaveTheRestParsed) {
  test::LogCapture log;
  DHCPOptions table;
  DdhcpOptions in;
  in.generic = {{7u, {"x"}}, {26u, {"1500"}}, {26u, {"9000"}}, {std::nullopt, {"1"}}, {6u, {}}, {15u, {"lan"}}};
  in.routes121 = DhcpRouteList{{"10.0.0.0/8", "10.0.0.1"}};
  DhcpOptionMap map;
  table.ParseOptions(in, &map);
  EXPECT_TRUE(log.Contains("Option handler not registered for code 7"));
  EXPECT_EQ(log.Count("Generic option does not have Code"), 2u);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(26).Bytes(), (Bytes{0x05, 0xDC}));  // the first of the two stays
  EXPECT_EQ(map.at(15).Bytes(), Str("lan"));
  EXPECT_EQ(map.at(121).Bytes(), (Bytes{8, 10, 10, 0, 0, 1}));
  EXPECT_EQ(table.Table().size(), 35u);
}

TEST(DhcpOptions, CommonSuffixStopsAtLabelBoundaries) {
  const std::vector<std::tuple<std::string, std::string, size_t>> cases = {
      {"example.com", "a.example.com", 11}, {"a.example.com", "example.com", 11}, {"com", "xcom", 0},
      {"a.b.com", "c.b.com", 5},           {"ab.com", "b.com", 3},             {"same.org", "same.org", 8},
      {"x.org", "y.net", 0},
  };
  for (const auto& [a, b, len] : cases) EXPECT_EQ(GetCommonSuffixLen(a, b), len) << a << " " << b;
}

}  // namespace
}  // namespace Havlo
