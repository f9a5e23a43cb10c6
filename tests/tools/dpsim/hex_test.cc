// The simulator's hex text of bytes (record lines, dumps) and its reading back.
#include "tools/dpsim/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace xal::dpsim {
namespace {

TEST(HexTest, BytesBecomeSpacedLowercasePairsAndAppendKeepsWhatWasThere) {
  const struct {
    Bytes bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0xab, 0x0f, 0xf0, 0x10}, "ab 0f f0 10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(c.bytes), c.text);
    std::string out = "len=4 ";
    AppendHex(c.bytes.data(), c.bytes.size(), &out);
    EXPECT_EQ(out, "len=4 " + c.text);
    EXPECT_EQ(ParseHex(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace xal::dpsim
