// Hex text and simulator scripts: what parses, into what, and what is refused with its line.
#include <gtest/gtest.h>

#include "tools/dpsim/Hex.h"
#include "tools/dpsim/Script.h"

namespace xal::dpsim {
namespace {

using namespace std::chrono_literals;

TEST(HexTest, ParsesPairsAndRejectsAnythingElse) {
  // Upper and lower case digits both parse, and the spaces between pairs are optional: the spaced
  // and the unspaced text give the same four bytes.
  EXPECT_EQ(ParseHex("00 02 0a FF"), (Bytes{0x00, 0x02, 0x0a, 0xff}));
  EXPECT_EQ(ParseHex("00020aff"), (Bytes{0x00, 0x02, 0x0a, 0xff}));
  // Blank text is an empty byte string, not a refusal, so a caller has to test has_value() and not
  // the size to tell the two apart.
  EXPECT_EQ(ParseHex("  \t\n"), Bytes{});
  // Whitespace may separate pairs but not split one, so "0 0" fails although it holds two digits.
  // "00 0g" shows that a good pair before a bad one gives no partial result.
  for (const char* bad : {"0", "0 0", "zz", "00 0g", "0x00"}) EXPECT_FALSE(ParseHex(bad).has_value()) << bad;
  EXPECT_EQ(ToHex(Bytes{0x00, 0xab, 0x10}), "00 ab 10");
}

TEST(ScriptTest, ParsesRulesAndModuleSettings) {
  const std::string text =
      "# kernel of the config channel\n"
      "cfg connect send 00 03 00 09 00 01 00 05 01\n"
      "once cfg message 2/3 +250 disconnect   # after the first port list\n"
      "vx message 4 send 00 03 00 05 00\n"
      "vx start +1000 send 0003000500\n"
      "module cfg report 00 02 00 09 00 00 0b 00 04\n";
  std::string error;
  auto s = ParseScript(text, &error);
  ASSERT_TRUE(s.has_value()) << error;
  // Six lines give four rules: the line starting with # yields nothing and the module line lands
  // in settings.
  ASSERT_EQ(s->rules.size(), 4u);
  const Rule& a = s->rules[0];
  EXPECT_EQ(a.channel, "cfg");
  EXPECT_EQ(a.event, Rule::Event::kConnect);
  EXPECT_FALSE(a.once);
  EXPECT_EQ(a.action, Rule::Action::kSend);
  EXPECT_EQ(a.payload, (Bytes{0, 3, 0, 9, 0, 1, 0, 5, 1}));
  const Rule& b = s->rules[1];
  EXPECT_TRUE(b.once);
  EXPECT_EQ(b.event, Rule::Event::kMessage);
  EXPECT_EQ(b.msgType, 2);
  EXPECT_EQ(b.dataType, 3);
  EXPECT_EQ(b.delay, 250ms);
  EXPECT_EQ(b.action, Rule::Action::kDisconnect);
  // "message 4" names no data type after a slash, which leaves -1, the value Matches takes as any
  // data type.
  EXPECT_EQ(s->rules[2].dataType, -1);
  EXPECT_EQ(s->rules[3].event, Rule::Event::kStart);
  EXPECT_EQ(s->rules[3].delay, 1000ms);
  ASSERT_EQ(s->settings.size(), 1u);
  EXPECT_EQ(s->settings[0].channel, "cfg");
  // The setting keeps its text as written, hex included; reading it is left to the module.
  EXPECT_EQ(s->settings[0].line, "report 00 02 00 09 00 00 0b 00 04");
}

TEST(ScriptTest, RefusesBadLinesNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"cfg", "line 1: event expected"},
      {"cfg open send 00 01 00 04", "line 1: unknown event: open"},
      {"\ncfg message x send 00 01 00 04", "line 2: bad message type: x"},
      {"cfg message 70000 disconnect", "line 1: bad message type: 70000"},
      {"cfg connect +x disconnect", "line 1: bad delay: +x"},
      {"cfg connect send 00 01", "line 1: send needs a message of at least 4 hex bytes"},
      {"cfg connect send 00 01 00 0", "line 1: send needs a message of at least 4 hex bytes"},
      {"cfg connect disconnect now", "line 1: nothing expected after disconnect"},
      {"cfg connect close", "line 1: unknown action: close"},
      {"module cfg", "line 1: module <channel> <setting> expected"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ScriptTest, MessageRulesMatchTypeAndFirstTlv) {
  Rule r;
  r.event = Rule::Event::kMessage;
  r.msgType = 2;
  r.dataType = 3;
  EXPECT_TRUE(r.Matches({0, 2, 0, 9, 0, 0, 3, 0, 4}));   // Update: TLV after the flags byte
  EXPECT_FALSE(r.Matches({0, 2, 0, 9, 0, 0, 5, 0, 4}));
  // Type 2 fits, but the message ends after its flags byte. A rule that asks for a data type must
  // then fail without reading bytes 5 and 6.
  EXPECT_FALSE(r.Matches({0, 2, 0, 5, 0}));
  r.msgType = 4;
  r.dataType = 1;
  EXPECT_TRUE(r.Matches({0, 4, 0, 8, 0, 1, 0, 4}));      // others: TLV at byte 4
  r.dataType = -1;
  // With -1 a bare four-byte header is enough, yet the message type is still compared, as the type
  // 3 message below shows.
  EXPECT_TRUE(r.Matches({0, 4, 0, 4}));
  EXPECT_FALSE(r.Matches({0, 3, 0, 4}));
}

}  // namespace
}  // namespace xal::dpsim
