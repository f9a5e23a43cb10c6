// The host command runner against small scripts: capture, word splitting, exit codes, and
// children that stall, flood or cannot start.

#include "runtime/HostCommand.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "tests/support/runtime/LogCapture.h"
#include "tests/support/runtime_loops/HostScripts.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;

class HostCommandTest : public ::testing::Test {
 protected:
  // Generous, so that a slow machine never times a healthy command out.
  void SetUp() override { SetCommandTimeouts({10s, 10s}); }
  void TearDown() override { SetCommandTimeouts({}); }

  std::string Script(const std::string& name, const std::string& body) {
    return test::WriteScript(root_, "/bin/" + name, body);
  }
  // A child that wrote its pid to `file` and was reaped no longer exists.
  bool ChildGone(const std::string& file) {
    pid_t pid = 0;
    std::ifstream(root_.Under(file)) >> pid;
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
  }

  test::TempRoot root_;
  test::LogCapture logs_;
  std::string out_, err_;
};

TEST_F(HostCommandTest, JsonOnStdoutAndNothingOnStderr) {
  Script("tool", "echo '[{\"Name\": \"pyxnic0\"}]'");
  EXPECT_TRUE(RunCommand("tool", &out_, &err_));
  EXPECT_EQ(out_, "[{\"Name\": \"pyxnic0\"}]\n");
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(logs_.Contains("Run command tool"));
  EXPECT_TRUE(logs_.Contains("Doing PyxuserCompat_ForkExec() of " + root_.Under("/bin/tool")));
}

TEST_F(HostCommandTest, NonZeroExitIsStillASuccessfulRun) {
  Script("tool", "echo oops >&2; exit 1");
  out_ = "kept ";
  EXPECT_TRUE(RunCommand("tool", &out_, &err_));
  EXPECT_EQ(out_, "kept ");  // appended to, never cleared
  EXPECT_EQ(err_, "oops\n");
}

TEST_F(HostCommandTest, WordsAreCutAtSpacesOnly) {
  Script("args", "for a in \"$@\"; do echo \"<$a>\"; done");
  struct Case {
    const char* command;
    const char* expected;
  };
  for (const Case& c : {Case{"args a b", "<a>\n<b>\n"}, Case{"   args    a   b  ", "<a>\n<b>\n"},
                        Case{"args 'x y' \"z\"", "<'x>\n<y'>\n<\"z\">\n"}, Case{"args a\tb", "<a\tb>\n"}}) {
    SCOPED_TRACE(c.command);
    out_.clear();
    EXPECT_TRUE(RunCommand(c.command, &out_, &err_));
    EXPECT_EQ(out_, c.expected);
  }
}

TEST_F(HostCommandTest, AbsoluteProgramRunsAsWrittenAndArgvWordsAreNeverSplit) {
  std::string path = test::WriteScript(root_, "/opt/args", "for a in \"$@\"; do echo \"<$a>\"; done");
  EXPECT_TRUE(RunCommand(path + " one", &out_, &err_));
  EXPECT_EQ(out_, "<one>\n");
  out_.clear();
  EXPECT_TRUE(RunCommandArgv({path, "a b; touch " + root_.Under("/pwned"), "$(id)"}, &out_, &err_));
  EXPECT_EQ(out_, "<a b; touch " + root_.Under("/pwned") + ">\n<$(id)>\n");
  EXPECT_FALSE(std::ifstream(root_.Under("/pwned")).good());
}

TEST_F(HostCommandTest, LargeStderrBeforeStdoutDoesNotStallTheChild) {
  Script("chatty", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo done");
  EXPECT_TRUE(RunCommand("chatty", &out_, &err_));
  EXPECT_EQ(out_, "done\n");
  EXPECT_EQ(err_.size(), 200000u);
}

struct StallCase {
  const char* name;
  const char* body;
  const char* record;
};

class HostCommandStallTest : public HostCommandTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  void SetUp() override { SetCommandTimeouts({800ms, 500ms}); }
};

TEST_P(HostCommandStallTest, StalledChildIsKilledReapedAndTheRunFails) {
  Script("stall", std::string("echo $$ > ") + root_.Under("/pid") + "\necho diag >&2\n" + GetParam().body);
  EXPECT_FALSE(RunCommand("stall", &out_, &err_));
  EXPECT_EQ(err_, "diag\n");  // what the child wrote before it stalled is kept
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00030", GetParam().record));
  EXPECT_TRUE(logs_.Contains("Killed command " + root_.Under("/bin/stall")));
  EXPECT_TRUE(logs_.Contains("Run commmand stall failed with system error (Connection timed out2)"));
  EXPECT_TRUE(ChildGone("/pid"));
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, HostCommandStallTest,
    ::testing::Values(StallCase{"Silent", "exec sleep 30", "poll timeout"},
                      StallCase{"PartialOutput", "printf partial; exec sleep 30", "poll timeout"},
                      StallCase{"StderrOpen", "exec >&-; exec sleep 30", "poll command stderr timeout"},
                      StallCase{"OutputsClosed", "exec >&- 2>&-; exec sleep 30",
                                "did not exit after closing its output"}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A bound of the whole run cuts off a child that keeps every single wait short; without it the
// child (about two seconds of output) runs to its end.
TEST_F(HostCommandTest, AWholeRunBoundCutsOffATricklingChild) {
  Script("trickle", std::string("echo $$ > ") + root_.Under("/pid") +
                        "\ni=0; while [ $i -lt 40 ]; do printf x; sleep 0.05; i=$((i+1)); done");
  CommandTimeouts bounded;
  bounded.output = 10s;
  bounded.total = 300ms;
  EXPECT_FALSE(RunCommandArgv({"trickle"}, &out_, &err_, bounded));
  EXPECT_TRUE(logs_.Contains("Killed command " + root_.Under("/bin/trickle")));
  EXPECT_TRUE(ChildGone("/pid"));
}

TEST_F(HostCommandTest, FloodingChildIsCutOffAtTheOutputLimit) {
  Script("flood", "exec cat /dev/zero");
  EXPECT_FALSE(RunCommand("flood", &out_, &err_));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00030", "Command output exceeds 1048576 bytes"));
  EXPECT_LE(out_.size(), kMaxCommandOutput);  // zero bytes are cut at the first NUL
}

// The cap is exact, on either stream: printable output (nothing of it is cut at a NUL) of the
// cap's size passes whole; one byte more fails the run and keeps exactly the cap.
TEST_F(HostCommandTest, OutputIsCappedExactlyAtTheLimit) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  } cases[] = {
      {"exactly the limit", "head -c 1048576 /dev/zero | tr '\\0' a", true},
      {"one byte over", "head -c 1048577 /dev/zero | tr '\\0' a", false},
      {"endless", "exec yes", false},
      {"one byte over on stderr", "head -c 1048577 /dev/zero | tr '\\0' a >&2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.clear();
    err_.clear();
    logs_.Clear();
    Script("big", c.body);
    EXPECT_EQ(RunCommand("big", &out_, &err_), c.ok);
    EXPECT_EQ(logs_.HasTag("errorCode:LCP00030", "Command output exceeds 1048576 bytes"), !c.ok);
    const std::string& captured = out_.empty() ? err_ : out_;
    EXPECT_EQ(captured.size(), kMaxCommandOutput);
    EXPECT_EQ(captured.find_first_not_of(c.body == "exec yes" ? "y\n" : "a"), std::string::npos);
  }
}

// What a command writes is outside text: a line break in it cannot start a record of its own.
TEST_F(HostCommandTest, CommandOutputInRecordsIsEscaped) {
  test::ScopedLogLevel debug(kLogDebug);
  Script("forge", "printf 'x\\nXAL 1 - forged' >&2");
  EXPECT_TRUE(RunCommand("forge", &out_, &err_));
  EXPECT_EQ(err_, "x\nXAL 1 - forged");
  for (const std::string& line : logs_.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_TRUE(logs_.Contains("Command stderr output: x\\nXAL 1 - forged"));
}

TEST_F(HostCommandTest, ProgramThatCannotStartFails) {
  EXPECT_FALSE(RunCommand("missing --flag", &out_, &err_));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00030", "PyxuserCompat_ForkExec failed with error 2"));
  EXPECT_TRUE(logs_.Contains("Run commmand missing --flag failed with system error (No such file or directory2)"));
  EXPECT_FALSE(RunCommand("   ", &out_, &err_));
}

TEST_F(HostCommandTest, SystemCommandDecodesTheWaitStatus) {
  struct Case {
    const char* command;
    int expected;
  };
  for (const Case& c : {Case{"true", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", 9}, Case{"exit 255", 255}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(SystemCommand(c.command), c.expected);
  }
}

}  // namespace
}  // namespace Havlo
