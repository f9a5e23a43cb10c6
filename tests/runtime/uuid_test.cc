/*
 * Checks the conversions between a UUID's two 64-bit halves, its 36-character text, its 16 bytes
 * and the serialized UuidMsg. The high half holds the first 16 hexadecimal digits and the low half
 * the last 16. Bad text leaves the target of FromString and ParseUuidText unchanged, while
 * UuidOfText and StringToUuidMsg turn it into zeros.
 */
#include "runtime/Uuid.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

TEST(Uuid, ToStringAndMixedCaseParse) {
  Uuid u(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
  EXPECT_EQ(u.ToString(), "01234567-89ab-cdef-fedc-ba9876543210");
  Uuid p;
  ASSERT_TRUE(p.FromString("01234567-89AB-cdef-FEDC-ba9876543210"));
  EXPECT_EQ(p, u);
  EXPECT_EQ(Uuid().ToString(), "00000000-0000-0000-0000-000000000000");
  // Starts from a non-zero value, so the comparison shows that the parse really stored zeros.
  Uuid nil(1, 1);
  EXPECT_TRUE(nil.FromString("00000000-0000-0000-0000-000000000000"));
  EXPECT_EQ(nil, Uuid());
}

TEST(Uuid, RejectsAnythingButOneCanonicalText) {
  const char* bad[] = {
      "0123456789abcdeffedcba9876543210",
      "{01234567-89ab-cdef-fedc-ba9876543210}",
      " 01234567-89ab-cdef-fedc-ba9876543210",
      "01234567-89ab-cdef-fedc-ba9876543210 ",
      "01234567-89ab-cdef-fedc-ba9876543210\n",
      "01234567-89ab-cdef-fedc-ba987654321",
      "",
      "01234567-89ab-cdef-fedc-ba987654321g",
      "0123456-789ab-cdef-fedc-ba9876543210",
      "01234567-89ab-cdef-fedc_ba9876543210",
      "01234567-89ab-cdef-fedc-ba98765432100",
  };
  test::LogCapture cap;
  test::ScopedLogLevel lvl(kLogDebug);
  for (const char* text : bad) {
    // The odd starting value reveals a parser that writes one half before it finds the error.
    Uuid u(7, 9);
    EXPECT_FALSE(u.FromString(text)) << text;
    EXPECT_EQ(u, Uuid(7, 9)) << text;
  }
  // One line is expected for each rejected text, and the count follows the array when a case is
  // added.
  EXPECT_EQ(cap.Count("UUID FromString failed, error: bad lexical cast"), std::size(bad));
  EXPECT_TRUE(cap.Contains("level=\"debug\""));
}

TEST(Uuid, RoundTripIncludingTopBits) {
  // The values cover the top bit, all bits, and leading zeros that the text must keep. Paired with
  // each other they give 36 UUIDs.
  const uint64_t halves[] = {0, 1, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull,
                             0xDEADBEEF01020304ull};
  for (uint64_t h : halves) {
    for (uint64_t l : halves) {
      Uuid u(h, l), back;
      ASSERT_TRUE(back.FromString(u.ToString()));
      EXPECT_EQ(back, u);
    }
  }
}

TEST(Uuid, EveryPositionTakesOnlyItsOwnKind) {
  // Each digit position takes each hexadecimal digit (its value lands in its own nibble) and
  // nothing else; each hyphen position takes only the hyphen.
  const std::string base = "00000000-0000-0000-0000-000000000000";
  const std::string digits = "0123456789abcdefABCDEF";
  // Many of these are the direct neighbours of the valid ranges: '/' and ':' around the decimal
  // digits, '@' and 'G' around A to F, '`' and 'g' around a to f. '\xb0' and '\xe1' are '0' and
  // 'a' with the top bit set, which a parser that masks or sign-extends the character could
  // accept.
  const char others[] = {'-', 'g', 'G', '/', ':', '@', '`', ' ', '\0', '\x7f', '\x80', '\xb0', '\xe1', '\xff'};
  int digit = 0;
  for (size_t pos = 0; pos < base.size(); ++pos) {
    const bool hyphen = pos == 8 || pos == 13 || pos == 18 || pos == 23;
    for (char c : hyphen ? std::string("0aF") : digits) {
      std::string text = base;
      text[pos] = c;
      uint64_t h = 1, l = 2;
      EXPECT_FALSE(hyphen && ParseUuidText(text, h, l)) << pos << " " << c;
      if (hyphen) continue;
      ASSERT_TRUE(ParseUuidText(text, h, l)) << pos << " " << c;
      const uint64_t v = static_cast<uint64_t>(std::stoi(std::string(1, c), nullptr, 16));
      // digit counts hexadecimal digits without the hyphens. Digit 0 has shift 60 and digit 15
      // shift 0, both in h; digit 17 gives 17 % 16 = 1, so shift 56 in l.
      const int shift = 60 - 4 * (digit % 16);
      EXPECT_EQ(digit < 16 ? h : l, v << shift) << pos << " " << c;
      EXPECT_EQ(digit < 16 ? l : h, 0u) << pos << " " << c;
    }
    for (char c : others) {
      // Skips the one valid pair; at a digit position the hyphen stays among the characters to be
      // refused.
      if (hyphen && c == '-') continue;
      std::string text = base;
      text[pos] = c;
      uint64_t h = 1, l = 2;
      EXPECT_FALSE(ParseUuidText(text, h, l)) << pos << " " << static_cast<int>(c);
      EXPECT_EQ(h, 1u);
      EXPECT_EQ(l, 2u);
    }
    if (!hyphen) ++digit;
  }
  // 36 positions less 4 hyphens; a wrong hyphen list would have shifted the expected nibbles
  // above.
  EXPECT_EQ(digit, 32);
}

TEST(Uuid, SixteenBytesOfText) {
  const boost::uuids::uuid u = UuidOfText("01234567-89ab-cdef-fedc-ba9876543210");
  const uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_TRUE(std::equal(u.begin(), u.end(), expected));
  EXPECT_TRUE(UuidOfText("not a uuid").is_nil());
}

TEST(Uuid, MessageConversions) {
  ostrad::xal::cairndb::UuidMsg msg;
  msg.set_hi(0x0123456789ABCDEFull);
  msg.set_lo(0xFEDCBA9876543210ull);
  EXPECT_EQ(UuidBytesToString(msg.SerializeAsString()), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(UuidBytesToString(""), "00000000-0000-0000-0000-000000000000");
  ostrad::xal::cairndb::UuidMsg onlyLow;
  // A half that is missing from the message reads as zero.
  onlyLow.set_lo(5);
  EXPECT_EQ(UuidBytesToString(onlyLow.SerializeAsString()), "00000000-0000-0000-0000-000000000005");

  ostrad::xal::cairndb::UuidMsg out;
  StringToUuidMsg("01234567-89ab-cdef-fedc-ba9876543210", out);
  EXPECT_EQ(out.hi(), 0x0123456789ABCDEFull);
  EXPECT_EQ(out.lo(), 0xFEDCBA9876543210ull);
  // out still holds the halves of the call before, so this also shows that bad text overwrites
  // them, and that both fields end up present with the value zero.
  StringToUuidMsg("not a uuid", out);
  EXPECT_TRUE(out.has_hi());
  EXPECT_TRUE(out.has_lo());
  EXPECT_EQ(out.hi(), 0u);
  EXPECT_EQ(out.lo(), 0u);
}

}  // namespace
}  // namespace Havlo
