/*
 * Pins the exact text the agent's Logger writes to syslog and the console, and the parts it is
 * built from: positional formatting, escaping and cutting, tenancy, the two catalogues and the
 * level gate. Typically a Logger temporary gathers tags and ids through chained calls, the
 * finished line lands in the fixture's LogCapture, and the test compares it with one made by
 * Block. Catalogues, console setting and levels outlive a test, so the fixture clears the
 * catalogues and tests that change the others restore them. The last two tests do without the
 * fixture and let several threads log at once, one while captures are swapped, one into a pipe
 * that stands in for standard output.
 */
#include "runtime/Logger.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <type_traits>

#include "runtime/LogCatalogue.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::LogCapture;

std::string Pid() { return std::to_string(getpid()); }

// Here ids comes last, but in the line it stands before tid, while rest follows level. Both must
// bring their own leading space, as in " k=\"v\"".
std::string Block(const std::string& level, const std::string& rest = {}, const std::string& ids = {}) {
  return test::ExpectedBlock(level, rest, ids);
}

// "2026-01-02T03:04:05.678Z "
bool IsConsoleStamp(const std::string& s) {
  // A 'd' stands for one digit and any other character for itself. The shape is 25 characters long
  // with its closing space, which is why the console test splits its line at 25.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  return true;
}

// Resets both catalogues to "not loaded" around each test.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // The catalogues are static state, so what one test loads would still judge ids and tags in
    // the next. Loading from a path that does not exist drops the earlier contents.
    Logger::LoadMessageIds("/nonexistent/ids");
    Logger::LoadStructuredData("/nonexistent/sd");
  }
  std::string WriteFile(const std::string& name, const std::string& body) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // files.
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("xal-logger-" + std::to_string(getpid()) + "-" + name);
    // The stream is a temporary, closed at the end of this statement, so the body is on disk
    // before the path is handed to a loader. A second call with the same name replaces the file.
    std::ofstream(p) << body;
    files_.push_back(p);
    return p.string();
  }
  ~LoggerTest() override {
    // A test that reuses a name has the same path in the list several times; removing a file that
    // is already gone is not an error.
    for (auto& f : files_) std::filesystem::remove(f);
  }
  std::vector<std::filesystem::path> files_;
  // As a member it exists before SetUp and until after TearDown, so the catalogue loads in Clear
  // run under the capture as well.
  LogCapture cap_;
};

struct FormatCase {
  const char* format;
  std::string expected;
};

TEST_F(LoggerTest, PositionalFormatting) {
  const FormatCase cases[] = {
      {"a %1 b %2 c", "a x b "},        // %2 beyond the argument count drops the rest
      {"%1%1", "xx"},
      {"100%% done", "100% done"},
      {"%d and %0", "%d and %0"},
      {"ends with %", "ends with "},
      {"%10", "x0"},
      {"plain", "plain"},
      {"", ""},
  };
  LogArg x("x");
  // There is a single argument, which the cases play on: "%10" reads one digit and gives "x"
  // followed by "0", "%d" and "%0" are no placeholders and stay as they are, and a lone "%" at the
  // end vanishes.
  const LogArg* args[] = {&x};
  for (const FormatCase& c : cases) {
    std::string out;
    FormatPositional(out, c.format, args, 1);
    EXPECT_EQ(out, c.expected) << c.format;
  }
}

TEST_F(LoggerTest, ArgumentKinds) {
  // The length of 8 keeps the zero byte and "tail" in the string. The expected "str" shows that a
  // plain string argument ends at its first zero byte; Outside, tested below, prints that byte as
  // an escape instead.
  std::string s("str\0tail", 8);
  struct Case {
    LogArg arg;
    std::string expected;
  } cases[] = {
      {LogArg(true), "true"},
      {LogArg(false), "false"},
      {LogArg('Q'), "Q"},
      {LogArg(-12), "-12"},
      {LogArg(4000000000u), "4000000000"},
      {LogArg(-5000000000L), "-5000000000"},
      {LogArg(18446744073709551615UL), "18446744073709551615"},
      {LogArg(18446744073709551615ULL), "18446744073709551615"},
      {LogArg(static_cast<short>(-3)), "-3"},
      {LogArg(static_cast<unsigned char>(200)), "200"},
      {LogArg("cstr"), "cstr"},
      {LogArg(static_cast<const char*>(nullptr)), "(null)"},
      {LogArg(s), "str"},
      {LogArg(1.5), "1.500000"},
  };
  // A char prints as its character but an unsigned char as its number (200), and a double gets six
  // decimals. The long values lie beyond 32 bits, so a narrowing conversion on the way would show.
  for (const Case& c : cases) EXPECT_EQ(c.arg.ToString(), c.expected);
  EXPECT_EQ(LogArg(static_cast<const void*>(reinterpret_cast<void*>(0x1234))).ToString(), "0x1234");
}

// A class that makes its text when read (converts to it by value) is refused as an argument:
// the text would be gone before the record is built. One that holds its text, and the made
// text itself, are taken.
struct MadeId {
  operator std::string() const { return "made"; }  // NOLINT: reads as its text
};
struct HeldId {
  std::string text = "held";
  operator const std::string&() const { return text; }  // NOLINT: reads as the text it holds
};
// These are checked when the file is compiled. The second one puts the refused type behind an int,
// so the refusal has to cover later arguments as well as the first.
static_assert(!std::is_constructible_v<Logger, LogLevel, const char*, const MadeId&>);
static_assert(!std::is_constructible_v<Logger, LogLevel, const char*, int, const MadeId&>);
static_assert(std::is_constructible_v<Logger, LogLevel, const char*, const HeldId&>);
static_assert(std::is_constructible_v<Logger, LogLevel, const char*, const std::string&>);

TEST_F(LoggerTest, ExactSyslogAndConsoleLines) {
  TenancyContext ctx{"o1", "p1", nullptr};
  ScopedTenancy t(&ctx);
  // The record is written when this temporary dies at the semicolon, which is how ids and tags
  // added after the message still get into the line. Their place there does not follow the call
  // order: s2comp and entId stand before tid, tenancy after level, and tags last.
  Logger(kLogError, "Failed %1 of %2", "load", 3)
      .AddTag("errorCode:LCP00003")
      .AddTag("")
      .SetEntId("e1")
      .SetS2comp("lib")
      .SetMessageId("MSG1");
  // Spelled out once here; the other tests use the support library's ExpectedBlock.
  std::string block = "[xal@61937 comp=\"xal-controller\" subcomp=\"havlo\" s2comp=\"lib\" entId=\"e1\" tid=\"" +
                      Logger::ThreadIdText() +
                      "\" level=\"error\" org=\"o1\" proj=\"p1\" errorCode=\"LCP00003\"]";
  // Ties the support library's helper to the spelled-out text, so that a mistake in ExpectedBlock
  // cannot pass unseen through the tests that rely on it.
  EXPECT_EQ(block, Block("error", " org=\"o1\" proj=\"p1\" errorCode=\"LCP00003\"", " s2comp=\"lib\" entId=\"e1\""));
  auto lines = cap_.SyslogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LOG_LOCAL6 | LOG_ERR);
  EXPECT_EQ(lines[0].line, "XAL " + Pid() + " MSG1 " + block + " Failed load of 3");
  auto console = cap_.ConsoleLines();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_TRUE(IsConsoleStamp(console[0].substr(0, 25))) << console[0];
  EXPECT_EQ(console[0].substr(25), block + " Failed load of 3");
}

TEST_F(LoggerTest, ConsoleCopyFollowsSetting) {
  Logger::outputToConsole = false;
  Logger(kLogInfo, "quiet");
  // Restored before the checks, because the setting is static and later tests read console lines.
  Logger::outputToConsole = true;
  EXPECT_EQ(cap_.SyslogLines().size(), 1u);
  EXPECT_TRUE(cap_.ConsoleLines().empty());
}

TEST_F(LoggerTest, PrioritiesAndInvalidLevels) {
  struct Case {
    LogLevel level;
    int priority;
    std::string text;
  } cases[] = {
      {1, LOG_LOCAL6 | LOG_ERR, "level=\"fatal\""},   {2, LOG_LOCAL6 | LOG_ERR, "level=\"error\""},
      {3, LOG_LOCAL6 | LOG_WARNING, "level=\"warn\""}, {4, LOG_LOCAL6 | LOG_INFO, "level=\"info\""},
      {5, LOG_LOCAL6 | LOG_DEBUG, "level=\"debug\""},  {6, LOG_LOCAL6 | LOG_DEBUG, "level=\"trace\""},
      {0, LOG_ERR, "Invalid log level 0"},              {7, LOG_ERR, "Invalid log level 7"},
  };
  for (const Case& c : cases) {
    cap_.Clear();
    Logger(c.level, "m").AddTag("errorCode:X");
    auto lines = cap_.SyslogLines();
    ASSERT_EQ(lines.size(), 1u) << c.level;
    EXPECT_EQ(lines[0].priority, c.priority) << c.level;
    // An invalid level gives a bare error text in place of the record: no block, message or tag,
    // no console copy, and a priority without LOG_LOCAL6.
    if (c.level == 0 || c.level == 7) {
      EXPECT_EQ(lines[0].line, c.text);
      EXPECT_TRUE(cap_.ConsoleLines().empty());
    } else {
      EXPECT_NE(lines[0].line.find(c.text), std::string::npos) << lines[0].line;
    }
  }
}

TEST_F(LoggerTest, TagShapes) {
  struct Case {
    const char* tag;
    std::string params;
  } cases[] = {
      {"errorCode:LCP00114", " errorCode=\"LCP00114\""},
      {":x", " tag=\"x\""},
      {"bare", " tag=\"bare\""},
      {":", ""},
      {"k:a:b", " k=\"a:b\""},
      {"k:", " k=\"\""},
  };
  // The first colon splits key from value, so "k:a:b" gives the value "a:b". Without a key the
  // name is "tag". Only when both sides are empty is nothing written; "k:" keeps its empty value.
  for (const Case& c : cases) {
    cap_.Clear();
    Logger(kLogWarn, "m").AddTag(c.tag);
    EXPECT_EQ(cap_.Lines().at(0), "XAL " + Pid() + " - " + Block("warn", c.params) + " m") << c.tag;
  }
}

TEST_F(LoggerTest, ValuesAreEscaped) {
  {
    // A tenant text with a line break from the database cannot start a record of its own.
    TenancyContext forged{"o\nXAL 1 - [xal@61937 level=\"fatal\"]", nullptr, nullptr};
    ScopedTenancy t(&forged);
    Logger(kLogInfo, "m");
    EXPECT_EQ(cap_.Lines().at(0).find('\n'), std::string::npos);
    EXPECT_NE(cap_.Lines().at(0).find(" org=\"o\\nXAL 1 - [xal@61937 level=\\\""), std::string::npos)
        << cap_.Lines().at(0);
    cap_.Clear();
  }
  // Inside the block, quote, backslash and closing bracket get a backslash, since they would
  // otherwise end the value or the block early. The message stands after the block, and the quotes
  // and bracket of its own format text stay as written.
  TenancyContext ctx{"o\"r]g", nullptr, nullptr};
  ScopedTenancy t(&ctx);
  Logger(kLogInfo, "m \"q\" ]").AddTag("k:a\"b\\c]d").SetEntId("e]");
  EXPECT_EQ(cap_.Lines().at(0), "XAL " + Pid() + " - " +
                                    Block("info", " org=\"o\\\"r\\]g\" k=\"a\\\"b\\\\c\\]d\"", " entId=\"e\\]\"") +
                                    " m \"q\" ]");
}

// One outside text with its two printed forms. They differ just for the closing bracket, which is
// escaped as a parameter value but not in the message.
struct OutsideCase {
  const char* name;
  std::string text;
  std::string message;  // as a message argument
  std::string param;    // as a structured-data value
};

TEST_F(LoggerTest, OutsideTextsAreEscapedOneWay) {
  const OutsideCase cases[] = {
      {"plain", "vif-1 port=2", "vif-1 port=2", "vif-1 port=2"},
      {"line breaks", "a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"bracket", "x]y", "x]y", "x\\]y"},
      {"control, DEL and non-ASCII bytes", std::string("\x01\x7f\xc3\xa9", 4), "\\001\\177\\303\\251",
       "\\001\\177\\303\\251"},
      {"zero byte inside", std::string("a\0b", 3), "a\\000b", "a\\000b"},
  };
  for (const OutsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Control, DEL and non-ASCII bytes become a backslash and three octal digits, byte by byte:
    // the two bytes 0xC3 0xA9 print as \303\251.
    EXPECT_EQ(LogText(c.text), c.message);
    std::string param;
    EXPECT_TRUE(AppendLogText(param, c.text, LogTextIn::kParamValue));
    EXPECT_EQ(param, c.param);
    cap_.Clear();
    // The same text goes in twice, as an argument through Outside and as a tag value, and must
    // come out as the direct calls above printed it.
    Logger(kLogInfo, "vif %1 done", Outside(c.text)).AddTag("key:" + c.text);
    ASSERT_EQ(cap_.Lines().size(), 1u);
    const std::string line = cap_.Lines()[0];
    EXPECT_EQ(line, "XAL " + Pid() + " - " + Block("info", " key=\"" + c.param + "\"") + " vif " + c.message + " done");
    // The explicit length of 3 makes the zero byte part of the searched set; without it the
    // literal would end there and zero bytes would not be looked for.
    EXPECT_EQ(line.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
  }
  cap_.Clear();
  Logger(kLogInfo, "vif %1", Outside(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(cap_.Lines().at(0).ends_with(" vif (null)"));
}

TEST_F(LoggerTest, OutsideTextsAreCutAtTheLimitWithAMark) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"exactly the limit", std::string(kLogTextLimit, 'a'), std::string(kLogTextLimit, 'a')},
      {"one byte over", std::string(kLogTextLimit + 1, 'a'),
       std::string(kLogTextLimit, 'a') + "...(cut from 1025 bytes)"},
      // An escape sequence is never split: the newline's two bytes do not fit after 1023.
      {"escape at the edge", std::string(kLogTextLimit - 1, 'a') + "\nb",
       std::string(kLogTextLimit - 1, 'a') + "...(cut from 1025 bytes)"},
      {"escapes count as what they print", std::string(300, '\x01'),
       [] {
         std::string s;
         // A \x01 byte prints as four characters, so 1024 / 4 = 256 of the 300 fit. The limit
         // counts printed characters, while the mark names the length of the source text, 300.
         for (int i = 0; i < 256; ++i) s += "\\001";
         return s + "...(cut from 300 bytes)";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogText(c.text), c.expected);
  }
  // An 8 MB port ID in a record: the line stays short.
  const std::string huge(8u << 20, 'p');
  cap_.Clear();
  HAVLO_LOG(kLogError, "Mis-match for qvport ID %1", Outside(huge)).AddTag("port:" + huge);
  ASSERT_EQ(cap_.Lines().size(), 1u);
  const std::string line = cap_.Lines()[0];
  // The text appears twice, in the message and in the port parameter, and each copy is cut by
  // itself to 1024 characters plus the mark. That leaves less than one more limit for the header
  // and the other parameters.
  EXPECT_LT(line.size(), 3 * kLogTextLimit);
  EXPECT_TRUE(line.ends_with(" ID " + std::string(kLogTextLimit, 'p') + "...(cut from 8388608 bytes)"));
  EXPECT_NE(line.find(" port=\"" + std::string(kLogTextLimit, 'p') + "...(cut from 8388608 bytes)\""),
            std::string::npos);
}

TEST_F(LoggerTest, TenancyStackAndText) {
  TenancyContext a{"oa", nullptr, nullptr};
  TenancyContext b{"ob", "pb", "vb"};
  TenancyContext c{"oc", nullptr, "vc"};
  EXPECT_EQ(Logger::TenancyText(), "");
  {
    ScopedTenancy ta(&a);
    EXPECT_EQ(Logger::TenancyText(), " org=\"oa\"");
    {
      ScopedTenancy tb(&b);
      EXPECT_EQ(TenancyStack::Depth(), 2u);
      EXPECT_EQ(Logger::TenancyText(), " org=\"ob\" proj=\"pb\" vpc=\"vb\"");
    }
    ScopedTenancy tc(&c);
    // Only the top context counts and its null fields are left out: c has no proj, and nothing is
    // filled in from a below it or from b, which has already been popped.
    EXPECT_EQ(Logger::TenancyText(), " org=\"oc\" vpc=\"vc\"");
  }
  EXPECT_EQ(TenancyStack::Depth(), 0u);
  TenancyStack::Pop();  // at depth 0: nothing
  EXPECT_EQ(TenancyStack::Depth(), 0u);

  // Nine pushes here and one of c make the stack full at 10, with c on top. That lets the checks
  // below tell an ignored push of b from one that replaced the top.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(TenancyStack::Push(&a));
  EXPECT_TRUE(TenancyStack::Push(&c));
  EXPECT_FALSE(TenancyStack::Push(&b));  // ignored at depth 10
  EXPECT_EQ(TenancyStack::Depth(), 10u);
  EXPECT_EQ(TenancyStack::Current(), &c);
  {
    // A scope whose push the full stack ignored pops nothing: the caller's context stays.
    ScopedTenancy ignored(&b);
    EXPECT_EQ(TenancyStack::Current(), &c);
  }
  EXPECT_EQ(TenancyStack::Depth(), 10u);
  EXPECT_EQ(TenancyStack::Current(), &c);
  // These pushes were made by hand, without a ScopedTenancy, so they have to be popped by hand or
  // later records would carry this tenancy.
  for (int i = 0; i < 10; ++i) TenancyStack::Pop();
  EXPECT_EQ(TenancyStack::Current(), nullptr);
}

TEST_F(LoggerTest, LongTenancyIsCutWithQuotesClosed) {
  std::string org(20, 'o'), proj(20, 'p'), vpc(30, 'v');
  TenancyContext ctx{org.c_str(), proj.c_str(), vpc.c_str()};
  ScopedTenancy t(&ctx);
  std::string text = Logger::TenancyText();
  EXPECT_LE(text.size(), 63u);
  // org and proj whole, vpc cut to what fits with its closing quote.
  EXPECT_EQ(text, " org=\"" + org + "\" proj=\"" + proj + "\" vpc=\"v\"");
  // Each quote prints as two characters, so at most 28 of the 40 fit: 6 + 56 + 1 = 63. A cut in
  // the middle of an escape would leave a backslash that swallows the closing quote.
  std::string escaped(40, '"');
  TenancyContext q{escaped.c_str(), nullptr, nullptr};
  ScopedTenancy t2(&q);
  text = Logger::TenancyText();
  EXPECT_LE(text.size(), 63u);
  EXPECT_EQ(text.back(), '"');
  EXPECT_EQ(text.find("\\\"\""), text.size() - 3) << text;  // ends on a whole escape, then the closing quote
}

TEST_F(LoggerTest, MessageIdField) {
  Logger(kLogInfo, "a");
  // An empty id counts as none: the field shows "-" either way.
  Logger(kLogInfo, "b").SetMessageId("");
  EXPECT_EQ(cap_.Lines().at(0), "XAL " + Pid() + " - " + Block("info") + " a");
  EXPECT_EQ(cap_.Lines().at(1), "XAL " + Pid() + " - " + Block("info") + " b");

  Logger::LoadMessageIds(WriteFile("ids", "ID1\n"));
  cap_.Clear();
  // With a catalogue loaded, an unlisted id does not stop the record. The field falls back to "-"
  // and the block is marked invalid.
  Logger(kLogInfo, "c").SetMessageId("ID2");
  EXPECT_EQ(cap_.Lines().at(0), "XAL " + Pid() + " - " + Block("info", " invalid=\"true\"") + " c");
}

TEST_F(LoggerTest, MessageIdCatalogue) {
  struct Case {
    const char* body;
    const char* id;
    bool accepted;
  } cases[] = {
      {"", "ANY", true},                              // empty file: no test
      {"# comment\n\n   \n", "ANY", true},           // comments and blanks only
      {"  LCP00114 \t\n", "LCP00114", true},          // trimmed
      {"  LCP00114 \t\n", "lcp00114", false},         // case-sensitive
      {" #X\n", "#X", true},                          // '#' only in column one is a comment
      {"#X\nY\n", "#X", false},
      {"A\nB", "B", true},                            // last line without newline
      {"A\nB\n", "C", false},
  };
  for (const Case& c : cases) {
    // Loading replaces the earlier list, so the rows do not affect each other even though they
    // share one file name.
    Logger::LoadMessageIds(WriteFile("ids", c.body));
    EXPECT_EQ(MessageIdAccepted(c.id), c.accepted) << c.body << " / " << c.id;
  }
  // A line over 255 characters is taken cut to 255 and ends the reading.
  Logger::LoadMessageIds(WriteFile("ids", "A\n" + std::string(300, 'L') + "\nB\n"));
  EXPECT_TRUE(MessageIdAccepted(std::string(255, 'L')));
  EXPECT_FALSE(MessageIdAccepted("B"));
  // Exactly 255 characters is still within the limit, newline not counted: the line is taken whole
  // and the reading goes on to B.
  Logger::LoadMessageIds(WriteFile("ids", std::string(255, 'M') + "\nB\n"));
  EXPECT_TRUE(MessageIdAccepted(std::string(255, 'M')));
  EXPECT_TRUE(MessageIdAccepted("B"));
}

TEST_F(LoggerTest, StructuredDataCatalogue) {
  struct Case {
    const char* body;
    const char* key;
    const char* value;
    bool accepted;
  } cases[] = {
      {"", "errorCode", "X", true},
      {"errorCode:LCP00114,LCP00115\n", "errorCode", "LCP00115", true},
      {"errorCode:LCP00114,LCP00115\n", "errorCode", "LCP00116", false},
      {"errorCode:LCP00114, LCP00115\n", "errorCode", "LCP00115", false},
      {"errorCode:LCP00114, LCP00115\n", "errorCode", " LCP00115", true},
      {"errorCode:\n", "errorCode", "anything", true},
      {"errorCode:  \t\n", "errorCode", "anything", true},
      {"other:x\n", "errorCode", "X", false},
      {"a:b:c\nerrorCode:E\n", "a", "b:c", false},
      {"nocolon\nerrorCode:E\n", "nocolon", "", false},
      {"errorCode:A\nerrorCode:B\n", "errorCode", "A", false},  // later line wins
      {"errorCode:A,,B\n", "errorCode", "", true},
      {"# errorCode:A\nx:y\n", "# errorCode", "A", false},
      {"tag:v\n", "tag", "v", true},
  };
  // The format is key:value,value with blanks kept, so ", LCP00115" lists a value that starts with
  // a space. A key without values accepts any value, and "A,,B" also lists the empty one. Lines
  // with no colon or two colons are skipped; those rows carry a second, valid line because an
  // empty catalogue accepts everything, as the first row shows.
  for (const Case& c : cases) {
    Logger::LoadStructuredData(WriteFile("sd", c.body));
    EXPECT_EQ(TagAccepted(c.key, c.value), c.accepted) << c.body << " / " << c.key << "=" << c.value;
  }
}

TEST_F(LoggerTest, RejectedTagMarksLineInvalid) {
  Logger::LoadStructuredData(WriteFile("sd", "other:x\n"));
  // The refused tag is dropped but the line is still written. The invalid mark comes after the
  // accepted tags, although the refused one was added first.
  Logger(kLogError, "m").AddTag("errorCode:LCP00001").AddTag("other:x");
  EXPECT_EQ(cap_.Lines().at(0), "XAL " + Pid() + " - " + Block("error", " other=\"x\" invalid=\"true\"") + " m");
}

TEST_F(LoggerTest, LevelGateSkipsFormatting) {
  test::ScopedLogLevel lvl(kLogWarn);
  int evaluated = 0;
  // Counts how often the macro evaluates its argument. A closed gate must leave the call out
  // altogether, not just the output, so the second statement is the first to count and prints "y
  // 1".
  auto arg = [&] { return ++evaluated; };
  HAVLO_LOG(kLogInfo, "x %1", arg());
  HAVLO_LOG(kLogWarn, "y %1", arg()).AddTag("errorCode:W");
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(cap_.Lines().size(), 1u);
  EXPECT_TRUE(cap_.HasTag("errorCode:W", "y 1"));

  // A unit's own gate replaces the agent's level.
  std::atomic<int32_t> unitLevel{kLogDebug};
  // Written although the agent's level is still warn. The later warn record is dropped because the
  // unit's level is then error, which leaves the count at 2.
  HAVLO_LOG_AT(unitLevel, kLogDebug, "z %1", arg());
  unitLevel = kLogError;
  HAVLO_LOG_AT(unitLevel, kLogWarn, "w %1", arg());
  EXPECT_EQ(evaluated, 2);
  EXPECT_TRUE(cap_.Contains("level=\"debug\"] z 2"));
}

TEST_F(LoggerTest, DefaultCataloguesLiveUnderXalRoot) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("xal-root-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "opt/ostrad/xal-common/logging");
  std::ofstream(root / "opt/ostrad/xal-common/logging/message-ids.txt") << "KNOWN\n";
  std::ofstream(root / "opt/ostrad/xal-common/logging/structured-data.txt") << "errorCode:E1\n";
  const char* saved = std::getenv("XAL_ROOT");
  // Copied before setenv, because the pointer from getenv may no longer be valid once the variable
  // changes.
  std::string savedText = saved ? saved : "";
  setenv("XAL_ROOT", root.c_str(), 1);
  // XAL_ROOT has to be set while the two loads run, so they stand between setting and restoring
  // it.
  Logger::LoadMessageIds();
  Logger::LoadStructuredData();
  if (saved) setenv("XAL_ROOT", savedText.c_str(), 1);
  else unsetenv("XAL_ROOT");
  // The files are gone before the checks, so the answers must come from what was loaded into
  // memory.
  std::filesystem::remove_all(root);
  EXPECT_TRUE(MessageIdAccepted("KNOWN"));
  EXPECT_FALSE(MessageIdAccepted("OTHER"));
  EXPECT_TRUE(TagAccepted("errorCode", "E1"));
  EXPECT_FALSE(TagAccepted("errorCode", "E2"));
}

TEST_F(LoggerTest, SyslogMethod) {
  const std::string err = "Invalid UDP port provided in XAL_SYSLOG_METHOD environment variable: ";
  struct Case {
    const char* value;
    std::vector<std::string> lines;
  } cases[] = {
      {nullptr, {"Use default syslog"}},
      {"DEVLOG", {"Use default syslog"}},
      {"514", {"Use default syslog"}},
      {"-1", {"Use default syslog"}},
      {"+2147483647", {"Use default syslog"}},
      {"abc", {err + "abc. Using default syslog UDP port", "Use default syslog"}},
      {"", {err + ". Using default syslog UDP port", "Use default syslog"}},
      {"2147483648", {err + "2147483648. Using default syslog UDP port", "Use default syslog"}},
      {"51 4", {err + "51 4. Using default syslog UDP port", "Use default syslog"}},
      {"+", {err + "+. Using default syslog UDP port", "Use default syslog"}},
  };
  // A text that reads as a 32-bit number, with or without a sign, reports the same as an unset
  // variable. One that does not, such as "51 4", a lone "+" or 2147483648, which is one too large,
  // first adds an error line quoting it. DEVLOG is no number but is accepted by name.
  for (const Case& c : cases) {
    cap_.Clear();
    ReportSyslogMethod(c.value);
    EXPECT_EQ(cap_.Lines(), c.lines) << (c.value ? c.value : "(unset)");
  }
  // Both ends of the range are covered: INT32_MIN still parses, and one below it gives no value.
  EXPECT_EQ(ParseSyslogPort("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseSyslogPort("-2147483649"), std::nullopt);
}

}  // namespace
}  // namespace Havlo

namespace Havlo {
namespace {

// Captures come and go while other threads keep logging: no write may reach a destroyed sink.
TEST(LogSink, SwappingWhileOtherThreadsLog) {
  test::LogCapture outer;  // keeps lines out of syslog between the inner captures
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      while (!stop) Logger(kLogInfo, "busy");
    });
  }
  for (int i = 0; i < 200; ++i) {
    test::LogCapture cap;
    cap.WaitFor("busy");
  }
  // Must come before the joins, since the writers loop until they see it. Both come before outer
  // is destroyed at the end of the test.
  stop = true;
  for (auto& w : writers) w.join();
}

}  // namespace
}  // namespace Havlo

namespace Havlo {
namespace {

// Standard output is a pipe; the console copies of many threads logging at once must come out
// one record a line, each whole: none glued to another, no line left blank. Some records are
// longer than the pipe's atomic write, so only the writer keeps them whole.
TEST(ConsoleCopy, RecordsOfThreadsLoggingAtOnceComeOneWholeRecordALine) {
  constexpr int kThreads = 8, kRecords = 400;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Text already buffered for the real output would otherwise be flushed into the pipe and be
  // taken for a record.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  ::close(fds[1]);
  std::string out;
  // Reads while the writers run: a pipe holds a limited amount, and without a reader the writers
  // would block once it is full.
  std::thread reader([&] {
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  });
  const bool console = Logger::outputToConsole.exchange(true);
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int r = 0; r < kRecords; ++r) {
          // Length and letter follow from r and t, so the check below can rebuild them. Every
          // fifth record is 80 times longer: r = 5, t = 0 gives 185 % 97 = 88, and 88 * 80 = 7040
          // characters.
          const std::string pad(static_cast<size_t>((r * 37 + t * 11) % 97) * (r % 5 == 0 ? 80 : 1), 'a' + t);
          Logger(kLogInfo, "writer %1 record %2 <%3> end", t, r, pad);
        }
      });
    }
    for (auto& w : writers) w.join();
  }
  Logger::outputToConsole = console;
  // Whatever stdout still buffers must enter the pipe before the descriptor is switched back.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
  ::close(saved);
  // Returns only because the line that restored stdout removed the last write end. The reader
  // fills out without a lock, so it may be read here only after this join.
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(kThreads, 0);
  size_t lines = 0;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the output ends inside a record";
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    ++lines;
    int t = -1, r = -1, used = 0;
    const size_t text = line.find("] writer ");
    ASSERT_NE(text, std::string::npos) << "line " << lines << ": " << line.substr(0, 200);
    // %n stores how many characters were read but is not counted in the result, hence 2. The count
    // then points at the "<" before the padding.
    ASSERT_EQ(std::sscanf(line.c_str() + text, "] writer %d record %d %n", &t, &r, &used), 2) << line.substr(0, 200);
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 200);
    // Threads may interleave freely, so order is checked per writer: next[t] is the record number
    // due from writer t. The range check above protects the index.
    EXPECT_EQ(r, next[static_cast<size_t>(t)]++) << "each writer's records in order";
    const std::string pad(static_cast<size_t>((r * 37 + t * 11) % 97) * (r % 5 == 0 ? 80 : 1), 'a' + t);
    EXPECT_EQ(line.substr(text + static_cast<size_t>(used)), "<" + pad + "> end") << "line " << lines << " whole";
  }
  // 8 * 400 = 3200 lines, so no record is missing or doubled.
  EXPECT_EQ(lines, size_t{kThreads} * kRecords);
}

}  // namespace
}  // namespace Havlo
