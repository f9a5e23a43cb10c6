// The IPFIX port record (property 121) and the host firewall's rule-set document, byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/runtime/LogCapture.h"
#include "trace/ipfix/IpfixRecord.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace ipfix;

db::IpfixCollectorMsg V4(uint32_t address, uint32_t port) {
  db::IpfixCollectorMsg c;
  c.mutable_address()->set_ipv4(address);
  c.set_port(port);
  return c;
}

// Starts at the highest byte and shifts down to s[at], so the byte at the lowest offset is the
// least significant. The unsigned cast keeps bytes of 0x80 and above from sign-extending into the
// rest of the value. s must hold at + 4 bytes, hence the size assertions before its use.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

const std::string kPort = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// The expected layout is a 24-byte header, eight collector slots of 20 bytes, then the port text
// at 24 + 8 * 20 = 184. With the 36 characters of kPort that makes 220 bytes. Byte 13 counts the
// collectors and byte 14 holds the text length.
TEST(IpfixRecord, HeaderFieldsAndPortTextAtTheirOffsets) {
  PortRecordFields f;
  // Four different bytes, so a swapped byte order would show.
  f.idleTimeout = 0x01020304;
  f.activeTimeout = 60;
  f.probability = 12500;
  f.location = 2;
  f.domainId = 5;
  const std::string r = BuildPortRecord(kPort, {V4(0x0a000001, 4739)}, f);
  ASSERT_EQ(r.size(), 220u);
  EXPECT_EQ(Le32(r, 0), 0x01020304u);
  EXPECT_EQ(Le32(r, 4), 60u);
  EXPECT_EQ(Le32(r, 8), 12500u);
  EXPECT_EQ(r[12], 2);
  EXPECT_EQ(r[13], 1);
  EXPECT_EQ(static_cast<unsigned char>(r[14]), 36);
  EXPECT_EQ(r[15], 0);
  EXPECT_EQ(Le32(r, 16), 5u);
  EXPECT_EQ(Le32(r, 20), 0u);
  EXPECT_EQ(r.substr(184), kPort);
}

// A slot is 16 address bytes followed by a four-byte little-endian port. An IPv4 address takes the
// first four bytes and leaves twelve zero; 4739 is 0x1283, stored as 83 12 00 00.
TEST(IpfixRecord, CollectorSlots) {
  db::IpfixCollectorMsg v6;
  std::string bytes(16, '\0');
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<char>(0xf0 + i);
  v6.mutable_address()->set_ipv6(bytes);
  v6.set_port(0x12345);  // the low 16 bits count
  const std::string r = BuildPortRecord(kPort, {V4(0x0a000001, 4739), v6}, {});
  ASSERT_EQ(r.size(), 220u);
  EXPECT_EQ(r[13], 2);
  const std::string slot0 = r.substr(24, 20);
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain
  // conversion to std::string would stop.
  EXPECT_EQ(slot0, std::string("\x0a\x00\x00\x01", 4) + std::string(12, '\0') + std::string("\x83\x12\x00\x00", 4));
  const std::string slot1 = r.substr(44, 20);
  EXPECT_EQ(slot1.substr(0, 16), bytes);
  EXPECT_EQ(slot1.substr(16), std::string("\x45\x23\x01\x00", 4));
  // The six unused slots, bytes 64 to 183, stay zero.
  EXPECT_EQ(r.substr(64, 120), std::string(120, '\0'));
}

// A ninth slot would begin at offset 184, exactly where the port text starts, so the count has to
// stop at 8 and the record must not grow.
TEST(IpfixRecord, NineCollectorsFillEightSlotsAndLogTheRest) {
  test::LogCapture log;
  std::vector<db::IpfixCollectorMsg> nine;
  for (uint32_t i = 0; i < 9; ++i) nine.push_back(V4(0x0a000000 + i + 1, 5000 + i));
  const std::string r = BuildPortRecord(kPort, nine, {});
  ASSERT_EQ(r.size(), 184u + kPort.size());
  EXPECT_EQ(r[13], 8);
  // Offset 167 is the last octet of 0x0a000008, the address given to the eighth collector.
  EXPECT_EQ(static_cast<unsigned char>(r[24 + 7 * 20 + 3]), 8);  // slot 7 holds the eighth
  EXPECT_EQ(r.substr(184), kPort);                                // the text is not overwritten
  EXPECT_TRUE(log.Contains("9 collectors for " + kPort + ", only the first 8 are used"));
}

TEST(IpfixRecord, EmptyPortTextAndNoCollectors) {
  const std::string r = BuildPortRecord("", {}, {});
  EXPECT_EQ(r, std::string(184, '\0'));
}

// Results are in thousandths of a percent. A rate of n gives 100000 / n rounded down, so 7 gives
// 14285; a percentage is multiplied by 1000, so 12.5 gives 12500. Negative percentages become 0
// and oversized ones stop at the uint32_t maximum.
TEST(IpfixRecord, SamplingProbability) {
  struct Case {
    std::optional<uint32_t> rate;
    std::optional<double> probability;
    uint32_t want;
  };
  const Case cases[] = {
      {1, {}, 100000}, {3, {}, 33333}, {7, {}, 14285}, {{}, 12.5, 12500}, {{}, 100.0, 100000},
      {2, 12.5, 50000},  // the rate wins
      {{}, {}, 0},       {0, {}, 0},   // a rate of 0 counts as absent
      {0, 12.5, 12500},  {{}, -3.0, 0}, {{}, 1e12, 0xffffffffu},
  };
  for (const Case& c : cases) {
    db::IpfixSwitchProfileMsg p;
    // Only present values are set, which keeps an absent rate distinct from an explicit 0.
    if (c.rate) p.set_sampling_rate(*c.rate);
    if (c.probability) p.set_sampling_probability(*c.probability);
    EXPECT_EQ(SamplingProbability(p), c.want) << p.ShortDebugString();
  }
  test::LogCapture log;
  db::IpfixSwitchProfileMsg zero;
  zero.set_sampling_rate(0);
  SamplingProbability(zero);
  EXPECT_TRUE(log.Contains("sampling rate 0 ignored"));
}

// Location 1 alone, even repeated, gives 2; every other case here gives 0. Mixing 1 and 2 is
// silent, while an unknown value logs and forces the default whether it comes before or after a 1.
TEST(IpfixRecord, SamplingLocation) {
  struct Case {
    std::vector<uint32_t> locations;
    uint8_t want;
    bool logged;
  };
  const Case cases[] = {
      {{1}, 2, false}, {{2}, 0, false}, {{1, 2}, 0, false}, {{}, 0, false},
      {{1, 1}, 2, false}, {{1, 3}, 0, true}, {{3, 1}, 0, true},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    db::IpfixSwitchProfileMsg p;
    for (uint32_t v : c.locations) p.add_sampling_locations(v);
    EXPECT_EQ(SamplingLocation(p), c.want) << p.ShortDebugString();
    EXPECT_EQ(log.Contains("Ipfix: unknown sampling location, using default"), c.logged) << p.ShortDebugString();
  }
}

// The ports form a set, so the duplicate 4739 yields one rule and 2055 comes first despite the
// order given.
TEST(IpfixRuleSet, DocumentIsExact) {
  EXPECT_EQ(RuleSetDocument({4739, 2055, 4739}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<ConfigRoot>\n"
            "\t<service id=\"0301\">\n"
            "\t\t<id>ipfix</id>\n"
            "\t\t<enabled>false</enabled>\n"
            "\t\t<required>false</required>\n"
            "\t\t<rule id=\"0000\">\n"
            "\t\t\t<direction>outbound</direction>\n"
            "\t\t\t<protocol>udp</protocol>\n"
            "\t\t\t<porttype>dst</porttype>\n"
            "\t\t\t<port>2055</port>\n"
            "\t\t</rule>\n"
            "\t\t<rule id=\"0001\">\n"
            "\t\t\t<direction>outbound</direction>\n"
            "\t\t\t<protocol>udp</protocol>\n"
            "\t\t\t<porttype>dst</porttype>\n"
            "\t\t\t<port>4739</port>\n"
            "\t\t</rule>\n"
            "\t</service>\n"
            "</ConfigRoot>\n");
}

// Eleven ports reach index 10, which shows that rule ids are decimal and padded to four digits:
// 0010, not 000a.
TEST(IpfixRuleSet, ElevenPortsNumberTheirRulesFromZero) {
  std::set<int> ports;
  for (int i = 0; i < 11; ++i) ports.insert(1000 + i);
  const std::string doc = RuleSetDocument(ports);
  EXPECT_NE(doc.find("<rule id=\"0000\">"), std::string::npos);
  // Matching the whole rule ties id 0010 to port 1010, the highest of the set.
  EXPECT_NE(doc.find("<rule id=\"0010\">\n\t\t\t<direction>outbound</direction>\n\t\t\t<protocol>udp</protocol>\n"
                     "\t\t\t<porttype>dst</porttype>\n\t\t\t<port>1010</port>"),
            std::string::npos);
  EXPECT_EQ(doc.find("<rule id=\"0011\">"), std::string::npos);
}

}  // namespace
}  // namespace Havlo
