// The "emit <type> <hex body>" setting the live-trace and path-tracing modules share: what a
// line gives, and the reason each module names for a line it refuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {
namespace {

// The line is a std::string because two of them are built at run time. A '#' in the reason stands
// for the module's own noun.
struct Case {
  const char* name;
  std::string line;
  const char* error;  // nullptr: taken; else the reason after "<module>: "
};

// Two hex digits make one byte, so this body has 65531 bytes, the most that is taken, and the next
// has 65532. Both must stay above the table, which copies them when it is initialised.
const std::string kLongest = "emit 2 " + std::string(2 * (0xffff - 4), 'a');
const std::string kTooLong = "emit 2 " + std::string(2 * (0xffff - 3), 'a');

const Case kCases[] = {
    {"type and body", "emit 258 00 01 0a", nullptr},
    {"body without spaces", "emit 2 00010a", nullptr},
    {"empty body", "emit 65535", nullptr},
    {"the longest body", kLongest, nullptr},
    {"no type", "emit", "emit takes a type and a hex body: "},
    {"type not a number", "emit ten 00", "emit takes a type and a hex body: "},
    {"type above 16 bits", "emit 65536 00", "emit takes a type and a hex body: "},
    {"odd hex", "emit 2 0a 1", "bad # body: "},
    {"not hex", "emit 2 zz", "bad # body: "},
    {"one byte too long", kTooLong, "bad # body: "},
};

TEST(EmitSetting, LinesGiveTheMessageOrTheModulesReason) {
  for (const char* module : {"livetrace", "pathsonde"}) {
    const std::string noun = module == std::string("livetrace") ? "message" : "record";
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(module) + ": " + c.name);
      // The parser gets the stream with the key already read, and the whole line besides, which
      // ends each error text.
      std::istringstream in(c.line);
      std::string key;
      in >> key;
      std::string error;
      const auto emit = ParseEmitSetting(in, c.line, module, noun, &error);
      if (c.error == nullptr) {
        ASSERT_TRUE(emit.has_value()) << error;
        // The expected values are read from the line a second time. For "emit 65535" nothing is
        // left after the type, so hex stays empty and so must the body.
        std::istringstream again(c.line);
        unsigned type = 0;
        std::string hex;
        again >> key >> type;
        std::getline(again >> std::ws, hex);
        EXPECT_EQ(emit->type, type);
        EXPECT_EQ(emit->body, *ParseHex(hex));
      } else {
        EXPECT_FALSE(emit.has_value());
        std::string reason = c.error;
        if (const auto at = reason.find('#'); at != std::string::npos) reason.replace(at, 1, noun);
        EXPECT_EQ(error, std::string(module) + ": " + reason + c.line);
      }
    }
  }
}

// The table's test takes its expected body from ParseHex; here the bytes are written out, so a
// wrong conversion cannot agree with itself. Type 258 does not fit in one byte.
TEST(EmitSetting, TheBytesOfAGivenLineAreExact) {
  std::istringstream in("emit 258 00 01 0a");
  std::string key, error;
  in >> key;
  const auto emit = ParseEmitSetting(in, "emit 258 00 01 0a", "livetrace", "message", &error);
  ASSERT_TRUE(emit.has_value()) << error;
  EXPECT_EQ(emit->type, 258u);
  EXPECT_EQ(emit->body, (Bytes{0x00, 0x01, 0x0a}));
}

}  // namespace
}  // namespace xal::dpsim
