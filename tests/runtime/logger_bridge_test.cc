/*
 * Sends records through the xal library logger, LibraryLogCallback and Common::Log, and compares
 * what reaches the agent's log with lines built by ExpectedLine and ExpectedBlock. A LogCapture
 * made at the start of a test holds the lines written while it lives. Log levels and the library
 * sink are shared by the process, so a test that changes one puts it back.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/function.hpp>

#include "platform/xallog/Logger.h"
#include "runtime/CommonLog.h"
#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::LogCapture;
using test::ScopedLogLevel;

using test::ExpectedBlock;
using test::ExpectedLine;

TEST(LibraryLoggerBridge, RecordBecomesAgentLine) {
  LogCapture cap;
  xal::Logger(2)
      .s2comp("xal-metrics")
      .entid("ent-1")
      .entid("")
      .tag("errorCode:MXLIB200")
      .tag(nullptr)
      .tag("")
      .put("a %d", 1)
      .put()
      .put("%s", "b");
  // The chained calls form one record, written once the temporary is gone. The puts join without a
  // separator ("a 1" and "b" give "a 1b"), while the null and empty tags and the second, empty
  // entid leave no trace.
  auto lines = cap.SyslogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LOG_LOCAL6 | LOG_ERR);
  EXPECT_EQ(lines[0].line,
            ExpectedLine(ExpectedBlock("error", " errorCode=\"MXLIB200\"", " s2comp=\"xal-metrics\" entId=\"ent-1\""),
                         "a 1b"));
}

TEST(LibraryLoggerBridge, OptionalPartsAndMessageId) {
  LogCapture cap;
  xal::Logger(4).put("%s", "plain");
  xal::Logger(4).s2comp("").put("empty s2comp");
  xal::Logger(3).msgid("M1").put("with id");
  // An unknown level replaces the whole line, so "bad level" itself is not written.
  xal::Logger(9).put("bad level");
  EXPECT_EQ(cap.Lines(),
            (std::vector<std::string>{ExpectedLine(ExpectedBlock("info"), "plain"),
                                      ExpectedLine(ExpectedBlock("info"), "empty s2comp"),
                                      ExpectedLine(ExpectedBlock("warn"), "with id", "M1"), "Invalid log level 9"}));
}

TEST(LibraryLoggerBridge, LongPutIsNotCut) {
  LogCapture cap;
  std::string big(5000, 'x');
  xal::Logger(4).put("%s", big.c_str()).put("%s", "!");
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(cap.Lines()[0], ExpectedLine(ExpectedBlock("info"), big + "!"));
}

TEST(LibraryLogCallback, LevelMappingAndGate) {
  struct Case {
    int callbackLevel;
    int32_t agentLevel;
    const char* expectedLevel;  // nullptr: nothing written
  } cases[] = {
      {1, 6, "trace"}, {1, 5, nullptr}, {2, 2, "error"}, {2, 1, nullptr}, {3, 3, "warn"},  {3, 2, nullptr},
      {4, 4, "info"},  {4, 3, nullptr}, {7, 5, "debug"}, {0, 5, "debug"}, {0, 4, nullptr}, {-1, 6, "debug"},
  };
  // A row passes when the agent level reaches the mapped one: callback level 1 maps to trace (6),
  // so agent level 5 drops it. Callback levels 7, 0 and -1 come out as debug.
  for (const Case& c : cases) {
    LogCapture cap;
    ScopedLogLevel lvl(c.agentLevel);
    LibraryLogCallback(c.callbackLevel, "cb %1 %% text");
    auto lines = cap.Lines();
    if (!c.expectedLevel) {
      EXPECT_TRUE(lines.empty()) << c.callbackLevel << "/" << c.agentLevel;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.callbackLevel << "/" << c.agentLevel;
      EXPECT_EQ(lines[0], ExpectedLine(ExpectedBlock(c.expectedLevel), "cb %1 %% text"));
    }
  }
}

TEST(CommonLog, FormatsBoundedAndForwardsThroughSink) {
  LogCapture cap;
  ScopedLogLevel lvl(kLogDebug);
  Common::Log(2, "conn %d: %s", 7, "closed");
  std::string big(3000, 'y');
  Common::Log(3, "%s", big.c_str());
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ExpectedLine(ExpectedBlock("error"), "conn 7: closed"));
  // Unlike the library's put, Common::Log cuts: 1023 of the 3000 characters remain.
  EXPECT_EQ(lines[1], ExpectedLine(ExpectedBlock("warn"), std::string(1023, 'y')));
}

TEST(CommonLog, EmptySinkThrows) {
  // The sink is global; without the restore below, later Common::Log calls in this process would
  // throw too.
  boost::function<void(int, const char*)> saved = LibraryLogSink;
  LibraryLogSink.clear();
  EXPECT_THROW(Common::Log(2, "x"), boost::bad_function_call);
  LibraryLogSink = saved;
}

TEST(LibraryLogLevel, SetTogetherWithAgentLevel) {
  EXPECT_EQ(xal::Logger::logLevel.load(), 4);
  SetLogLevels(6);
  EXPECT_EQ(xal::Logger::logLevel.load(), 6);
  EXPECT_EQ(Logger::logLevel.load(), 6);
  SetLogLevels(4);
}

}  // namespace
}  // namespace Havlo
