// The capture-filter text of a fields filter.
#include <gtest/gtest.h>

#include "tests/support/runtime/LogCapture.h"
#include "tests/trace/FilterTexts.h"
#include "trace/livetrace/FilterText.h"

namespace Havlo {
namespace {

namespace lt = ostrad::xal::livetrace;
using test::LogCapture;
using test::WireProtocol;

ostrad::xal::IpPrefixMsg V4(uint32_t a, uint32_t length) {
  ostrad::xal::IpPrefixMsg p;
  p.set_ipv4(a);
  p.set_prefix_length(length);
  return p;
}
ostrad::xal::IpPrefixMsg V6(const std::string& bytes, uint32_t length) {
  ostrad::xal::IpPrefixMsg p;
  p.set_ipv6(bytes);
  p.set_prefix_length(length);
  return p;
}

TEST(FilterTextTest, FieldsBecomeTheirTerms) {
  const std::string v6 = std::string("\x20\x01\x0d\xb8", 4) + std::string(12, '\0');
  const std::string v6b("\xfe\x80\x00\x00\x00\x00\x00\x00\x02\x11\x22\xff\xfe\x33\x44\x55", 16);
  struct Case {
    const char* name;
    std::function<void(lt::LivetraceFieldsFilterMsg&)> fill;
    std::string text;
  };
  const Case cases[] = {
      {"IPv4 net and host, tcp, destination port",
       [](auto& f) {
         *f.mutable_src_prefix() = V4(0x0a000000, 8);
         *f.mutable_dst_prefix() = V4(0xc0a80105, 32);
         f.set_protocol(lt::PROTOCOL_TCP);
         f.set_dst_port(443);
       },
       "src net 10.0.0.0/8 and dst host 192.168.1.5 and tcp and dst port 443"},
      {"IPv6 net and source port",
       [&](auto& f) {
         *f.mutable_src_prefix() = V6(v6, 32);
         f.set_src_port(53);
       },
       "src net 2001:0db8:0000:0000:0000:0000:0000:0000/32 and ip6 and src port 53"},
      {"IPv4 beside IPv6 gives ip",
       [&](auto& f) {
         *f.mutable_src_prefix() = V4(0x0a010101, 32);
         *f.mutable_dst_prefix() = V6(v6b, 128);
       },
       "src host 10.1.1.1 and dst host fe80:0000:0000:0000:0211:22ff:fe33:4455 and ip"},
      {"the default route", [](auto& f) { *f.mutable_src_prefix() = V4(0, 0); }, "src net 0.0.0.0/0 and ip"},
      {"ports only",
       [](auto& f) {
         f.set_src_port(1234);
         f.set_dst_port(80);
       },
       "src port 1234 and dst port 80"},
      {"nothing", [](auto&) {}, ""},
      {"both families in one prefix are IPv4",
       [&](auto& f) {
         auto p = V4(0x0a000001, 32);
         p.set_ipv6(v6);
         *f.mutable_dst_prefix() = p;
         f.set_protocol(lt::PROTOCOL_ICMPV6);
       },
       "dst host 10.0.0.1 and icmp6"},
      {"a 15-byte IPv6 host", [&](auto& f) { *f.mutable_src_prefix() = V6(v6.substr(1), 128); }, "src host  and ip6"},
      {"udp and icmp",
       [](auto& f) { f.set_protocol(lt::PROTOCOL_UDP); },
       "udp"},
      {"icmp", [](auto& f) { f.set_protocol(lt::PROTOCOL_ICMP); }, "icmp"},
  };
  for (const Case& c : cases) {
    lt::LivetraceFieldsFilterMsg f;
    c.fill(f);
    ostrad::xal::rcf::RcfRuleMsg rule;
    ASSERT_TRUE(BuildFilterRule("LivetraceApp", f, rule)) << c.name;
    EXPECT_TRUE(rule.has_text()) << c.name;
    EXPECT_EQ(rule.text(), c.text) << c.name;
  }
}

TEST(FilterTextTest, FieldsThatCannotBeWrittenFailTheRule) {
  struct Case {
    const char* name;
    std::function<void(lt::LivetraceFieldsFilterMsg&)> fill;
    std::string record;
  };
  const Case cases[] = {
      {"destination without a length",
       [](auto& f) {
         *f.mutable_src_prefix() = V4(1, 32);
         f.mutable_dst_prefix()->set_ipv4(2);
       },
       "LivetraceApp: can't find prefix_length field at IpPrefixMsg"},
      {"source without an address", [](auto& f) { f.mutable_src_prefix()->set_prefix_length(8); },
       "LivetraceApp: can't find ipv4 or ipv6 field at IpPrefixMsg"},
      {"protocol 0", [](auto& f) { f.set_protocol(lt::PROTOCOL_NONE); },
       "LivetraceApp: protocol type unknown at IpPrefixMsg"},
      // The wire's value 5 is no value of the enumeration: it must not read as no protocol.
      {"protocol 5 beside a host",
       [](auto& f) {
         ASSERT_TRUE(f.MergeFromString(WireProtocol(5)));
         *f.mutable_src_prefix() = V4(0x0a010101, 32);
       },
       "LivetraceApp: protocol type unknown at IpPrefixMsg"},
  };
  for (const Case& c : cases) {
    lt::LivetraceFieldsFilterMsg f;
    c.fill(f);
    ostrad::xal::rcf::RcfRuleMsg rule;
    LogCapture log;
    EXPECT_FALSE(BuildFilterRule("LivetraceApp", f, rule)) << c.name;
    EXPECT_FALSE(rule.has_text()) << c.name;
    EXPECT_TRUE(log.Contains(c.record)) << c.name;
  }
}

// Terms are words and signs: what the compiler's cost grows with.
TEST(FilterTextTest, TermsAreTheWordsAndSignsOfTheExpression) {
  struct Case {
    const char* text;
    size_t terms;
  } cases[] = {
      {"", 0},
      {" \t\n\r\v\f", 0},
      {"ip", 1},
      {"src net 10.0.0.0/8 and dst port 443", 9},
      {"host 2001:db8::1 or host fe80::2", 5},
      {"portrange 1-5", 4},
      {"tcp[13] & 2 != 0", 9},
      {"not(ip||ip6)", 7},
      {"ether host 0a:1b:2c:3d:4e:5f", 3},
      {"src_host.name", 1},
      {"ip\xc3\xa9", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterTermCount(c.text), c.terms) << c.text;
}

}  // namespace
}  // namespace Havlo
