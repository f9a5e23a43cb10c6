/*
 * Checks the text forms of IPv6, IPv4 and MAC addresses against tables of expected strings. The
 * IPv6 tests build network-order bytes with Groups and pass them once as a string, whose length
 * decides whether there is any text, and once as a bare pointer. The IPv4 and MAC tests start from
 * an integer, cut the wire bytes out of it by shifting, and require both routes to give the same
 * text. The tests share no state, so a new shape needs only a new table row.
 */
#include "runtime/AddressText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Havlo {
namespace {

// Sixteen bytes from eight groups.
std::string Groups(std::vector<unsigned> g) {
  std::string out;
  for (unsigned v : g) {
    // High byte first, so 0x2001 becomes 0x20 then 0x01. The casts drop anything above sixteen
    // bits, and the number of groups is not checked: eight of them give the sixteen bytes that
    // Ipv6Text accepts.
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

struct Ipv6Case {
  const char* what;
  std::vector<unsigned> groups;
  const char* full;
  const char* compressed;
  const char* plain;
};

TEST(AddressText, Ipv6FormsOfEachShape) {
  const Ipv6Case cases[] = {
      {"unspecified", {0, 0, 0, 0, 0, 0, 0, 0}, "0000:0000:0000:0000:0000:0000:0000:0000", "::", "0:0:0:0:0:0:0:0"},
      {"loopback", {0, 0, 0, 0, 0, 0, 0, 1}, "0000:0000:0000:0000:0000:0000:0000:0001", "::1", "0:0:0:0:0:0:0:1"},
      {"v4-mapped", {0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}, "0000:0000:0000:0000:0000:ffff:0a00:0001",
       "::ffff:10.0.0.1", "0:0:0:0:0:ffff:a00:1"},
      {"v4-compatible", {0, 0, 0, 0, 0, 0, 0xc000, 0x0201}, "0000:0000:0000:0000:0000:0000:c000:0201",
       "::192.0.2.1", "0:0:0:0:0:0:c000:201"},
      {"trailing run", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, "2001:0db8:0000:0000:0000:0000:0000:0000", "2001:db8::",
       "2001:db8:0:0:0:0:0:0"},
      {"leading run", {0, 0, 0, 0, 0, 0, 0x12, 0x3400}, "0000:0000:0000:0000:0000:0000:0012:3400", "::0.18.52.0",
       "0:0:0:0:0:0:12:3400"},
      {"leading run of five", {0, 0, 0, 0, 0, 7, 8, 9}, "0000:0000:0000:0000:0000:0007:0008:0009", "::7:8:9",
       "0:0:0:0:0:7:8:9"},
      {"longest run wins", {1, 0, 0, 2, 0, 0, 0, 3}, "0001:0000:0000:0002:0000:0000:0000:0003", "1:0:0:2::3",
       "1:0:0:2:0:0:0:3"},
      {"first of equal runs", {1, 0, 0, 2, 0, 0, 3, 4}, "0001:0000:0000:0002:0000:0000:0003:0004", "1::2:0:0:3:4",
       "1:0:0:2:0:0:3:4"},
      {"single zero kept", {1, 0, 2, 3, 4, 5, 6, 7}, "0001:0000:0002:0003:0004:0005:0006:0007", "1:0:2:3:4:5:6:7",
       "1:0:2:3:4:5:6:7"},
      {"high digits lower case", {0xfe80, 0, 0, 0, 0xabcd, 0xef01, 0xffff, 0xfffe},
       "fe80:0000:0000:0000:abcd:ef01:ffff:fffe", "fe80::abcd:ef01:ffff:fffe", "fe80:0:0:0:abcd:ef01:ffff:fffe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Groups(c.groups);
    EXPECT_EQ(Ipv6Text(bytes, Ipv6Form::kFull), c.full);
    EXPECT_EQ(Ipv6Text(bytes, Ipv6Form::kCompressed), c.compressed);
    EXPECT_EQ(Ipv6Text(bytes, Ipv6Form::kGroups), c.plain);
    // The pointer carries no length, so the string behind it must hold all sixteen bytes.
    EXPECT_EQ(Ipv6BytesText(reinterpret_cast<const unsigned char*>(bytes.data()), Ipv6Form::kFull), c.full);
  }
}

TEST(AddressText, Ipv6OfAnyOtherLengthIsEmpty) {
  // 15 and 17 sit on either side of the one accepted length, and 4 is the size of an IPv4 address.
  for (size_t n : {0, 4, 15, 17, 32}) {
    const std::string bytes(n, '\x01');
    for (auto form : {Ipv6Form::kFull, Ipv6Form::kCompressed, Ipv6Form::kGroups}) {
      EXPECT_EQ(Ipv6Text(bytes, form), "") << n;
    }
  }
}

TEST(AddressText, Ipv4HostOrderAndWireBytesAgree) {
  const struct {
    uint32_t address;
    const char* text;
  } cases[] = {
      {0, "0.0.0.0"},
      {0xffffffffu, "255.255.255.255"},
      {0x0a000102u, "10.0.1.2"},
      {0xc0a80080u, "192.168.0.128"},
      {0x00000001u, "0.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ipv4Text(c.address), c.text);
    // Most significant byte first: 0x0a000102 becomes 0a 00 01 02 and reads 10.0.1.2.
    const unsigned char wire[4] = {static_cast<unsigned char>(c.address >> 24),
                                   static_cast<unsigned char>(c.address >> 16),
                                   static_cast<unsigned char>(c.address >> 8), static_cast<unsigned char>(c.address)};
    EXPECT_EQ(Ipv4BytesText(wire), c.text);
  }
}

TEST(AddressText, MacOfLow48BitsAndOfWireBytes) {
  const struct {
    uint64_t mac;
    const char* text;
  } cases[] = {
      {0, "00:00:00:00:00:00"},
      {0xffffffffffffull, "ff:ff:ff:ff:ff:ff"},
      {0x0000000000a0ull, "00:00:00:00:00:a0"},
      {0x800000000001ull, "80:00:00:00:00:01"},
      {0xabcd'0102'03fe'8f06ull, "01:02:03:fe:8f:06"},  // bits above 48 are not part of it
      {0xffff'0000'0000'0000ull, "00:00:00:00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacText(c.mac), c.text);
    unsigned char wire[6];
    // The shift runs from 40 down to 0. For 0xabcd010203fe8f06 the first one leaves 0xabcd01, and
    // the cast keeps only 0x01.
    for (int i = 0; i < 6; ++i) wire[i] = static_cast<unsigned char>(c.mac >> (40 - 8 * i));
    EXPECT_EQ(MacBytesText(wire), c.text);
  }
}

}  // namespace
}  // namespace Havlo
