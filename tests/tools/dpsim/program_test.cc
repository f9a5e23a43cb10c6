// The xal-dpsim program: serves its channels in XAL_ROOT, writes its record file with the
// KCP dump, takes control commands, and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/xallog/UnixAddress.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/dpsim/RawClient.h"
#include "tools/dpsim/Module.h"

// Runs the built program as a process of its own and judges it from outside: by its sockets and
// device files, its control answers, its record and state files, and its exit status. A serving
// test spawns it, waits for a path to appear before talking to it, sends control commands, and
// then ends it with SIGTERM and collects the status. The order matters, because a command sent
// before the control socket exists finds nobody, and files are read back as complete only after
// the step that finishes them. The remaining tests check starts that must fail and the help text.
extern char** environ;

namespace xal::dpsim {
namespace {

using namespace std::chrono_literals;
using Havlo::test::H;
using Havlo::test::RawClient;

// Without XAL_BIN_DIR the path is relative, so the tests must then run from the directory that
// holds build/bin.
std::string Binary() {
  const char* dir = std::getenv("XAL_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/xal-dpsim";
}

// Gives the child's pid, or -1 when it could not be started. posix_spawn does not search PATH, so
// the first argument must be a path to the program.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which outlive the call; the cast is there
  // because posix_spawn takes char* and not const char*.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Blocks until the child ends. Death by a signal gives 128 plus its number, for example 143 for
// SIGTERM, so it cannot be mistaken for the clean exit 0.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls every 5 ms for up to 10 s, on the steady clock so that a change of the system time cannot
// shorten or stretch the wait.
bool WaitForPath(const std::string& path) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// One control command and its answer: its first line, or with `whole` every line up to the one
// that ends it ("ok" or "error: ..."), each with its newline.
std::string Control(const std::string& path, const std::string& line, bool whole = false) {
  sockaddr_un un{};
  if (!xal::UnixAddress(path, &un)) return "no control socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
    ::close(fd);
    return "no control socket";
  }
  const std::string out = line + "\n";
  // If the other end has already closed, MSG_NOSIGNAL turns what would be a SIGPIPE, fatal to the
  // test process, into an error; the reply then simply stays empty.
  [[maybe_unused]] ssize_t w = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  std::string reply, last;
  char c;
  // Reads byte by byte until the line is complete or the connection ends. `last` holds only the
  // current line, since the end mark must be a line of its own and not part of an answer such as a
  // state text.
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c != '\n') {
      reply += c;
      last += c;
      continue;
    }
    if (!whole) break;
    reply += c;
    if (last == "ok" || last.rfind("error:", 0) == 0) break;
    last.clear();
  }
  ::close(fd);
  return reply;
}

TEST(DpsimProgramTest, ServesRecordsAndTakesCommandsUntilSigterm) {
  Havlo::test::TempRoot root;
  const std::string record = root.Under("/rec.txt");
  const std::string ctl = root.Under("/ctl.sock");
  const pid_t pid = Spawn({Binary(), "--channel", "cfg_pyxlink=kcp", "--channel", "raw1", "--record", record, "--dump",
                           "--ctl", ctl});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForPath(ctl));
  ASSERT_TRUE(WaitForPath(pyxlink::ChannelPath("raw1")));
  {
    RawClient c("cfg_pyxlink");
    ASSERT_TRUE(c.Connected());
    // Opens session 7. The simulator must answer with the open ACK (type 02) and then the end of
    // the full sync (type 03), both naming session 7.
    ASSERT_TRUE(c.Write(H("00 05 00 0f 00 01 00 0b 01 00 00 00 07 28 00")));
    EXPECT_EQ(c.ReadFrame(), H("00 05 00 0f 00 01 00 0b 02 00 00 00 07 00 00"));
    EXPECT_EQ(c.ReadFrame(), H("00 05 00 0f 00 01 00 0b 03 00 00 00 07 00 00"));

    EXPECT_EQ(Control(ctl, "send cfg_pyxlink 00 03 00 09 00 01 00 05 01"), "ok");
    EXPECT_EQ(c.ReadFrame(), H("00 03 00 09 00 01 00 05 01"));
    // Nobody has connected to raw1, so this shows that a channel being served is not the same as
    // one having a client.
    EXPECT_EQ(Control(ctl, "disconnect raw1"), "error: not connected: raw1");
    EXPECT_EQ(Control(ctl, "send cfg_pyxlink 00"), "error: send needs a message of at least 4 hex bytes");
    EXPECT_EQ(Control(ctl, "bogus"), "error: unknown command: bogus");
    EXPECT_EQ(Control(ctl, "disconnect cfg_pyxlink"), "ok");
    EXPECT_TRUE(c.WaitClosed());
  }
  // The exit must be waited for before the checks below: it is the program that removes its
  // sockets and finishes the record.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(std::filesystem::exists(pyxlink::ChannelPath("cfg_pyxlink")));
  EXPECT_FALSE(std::filesystem::exists(ctl));

  const std::string text = Havlo::test::TempRoot::ReadFile(record);
  EXPECT_NE(text.find(" cfg_pyxlink -- connected\n"), std::string::npos) << text;
  // The record names the direction and length and gives the bytes as hex; with --dump the decoded
  // message follows on the lines after it.
  EXPECT_NE(text.find(" cfg_pyxlink agent->kernel len=15 00 05 00 0f 00 01 00 0b 01 00 00 00 07 28 00\n"
                      "KCP Message\n\tVIF Session control: len = 11\n"
                      "\tVIF Session control type: Session Open, sessionID: 7\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" cfg_pyxlink kernel->agent len=9 00 03 00 09 00 01 00 05 01\n"
                      "KCP Message\n\tDP Status Notification: len = 5\n\tStatus: OutOfSync\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" cfg_pyxlink -- disconnected by the simulator\n"), std::string::npos) << text;
}

TEST(DpsimProgramTest, ServesTheKernelModulesDevicesUntilSigterm) {
  Havlo::test::TempRoot root;
  const std::string ctl = root.Under("/ctl.sock");
  const pid_t pid = Spawn({Binary(), "--channel", "xal_pelq_pyxlink=pelq", "--channel", "config=qvs", "--record",
                           "/dev/null", "--ctl", ctl});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForPath(ctl));
  const std::string device = root.Under("/dev/xal-pelq");
  ASSERT_TRUE(WaitForPath(device));
  EXPECT_TRUE(std::filesystem::exists(root.Under("/dev/hkfilter")));
  EXPECT_TRUE(std::filesystem::exists(root.Under("/dev/fc")));
  const std::string lsp = "00000000-0000-4000-8000-000000000009";
  // Given to the config channel's module, yet the filter sfw-vif-9 appears in the state of the
  // pelq module below: the two modules work on common state.
  EXPECT_EQ(Control(ctl, "module config vif vif-9 " + lsp + " hs-1"), "ok");
  const std::string state = root.Under("/pelq.state");
  EXPECT_EQ(Control(ctl, "module xal_pelq_pyxlink state " + state), "ok");
  EXPECT_NE(Havlo::test::TempRoot::ReadFile(state).find("filter sfw-vif-9 agent ostrad-sfw vif vif-9 lsp " + lsp),
            std::string::npos);
  // The filter name must be the one the vif command led to, as the state text shows.
  EXPECT_EQ(Control(ctl, "module xal_pelq_pyxlink travant sfw-vif-9 " + lsp), "ok");
  // A question is answered on its line, then "ok"; a bad one is an error.
  EXPECT_EQ(Control(ctl, "module xal_pelq_pyxlink verdict vif-9 in tcp 192.0.2.1 192.0.2.9 80", true),
            "verdict none: the filter has no root rule set\nok\n");
  // No filter was ever made for vif-8, which is an error; vif-9 has a filter without rules, which
  // is an answer.
  EXPECT_EQ(Control(ctl, "module xal_pelq_pyxlink verdict vif-8 in tcp 192.0.2.1 192.0.2.9 80"),
            "error: pelq: verdict: no firewall filter of vif vif-8");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(std::filesystem::exists(device));
}

// The state text of a routing module that has been sent nothing.
constexpr const char* kEmptyRouting =
    "markers sync-start 0 sync-end 0 full-sync-end 0 bridge-sync-start 0 bridge-sync-end 0\nupdates 0 malformed 0\n";

TEST(DpsimProgramTest, TheControlSocketAnswersAModulesStateToItsClient) {
  Havlo::test::TempRoot root;
  const std::string ctl = root.Under("/ctl.sock");
  const std::string out = root.Under("/out.txt");
  std::vector<char*> argv;
  const std::vector<std::string> args = {Binary(), "--channel", "routing=qrt", "--channel", "raw1", "--record",
                                         "/dev/null", "--ctl", ctl};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard output goes to a file, which Spawn does not offer, so that the end of the test can
  // show that nothing was written there.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_TRUE(WaitForPath(ctl));
  // With `whole` set the state arrives with its newlines and is followed by the line "ok", which
  // is not part of the state.
  EXPECT_EQ(Control(ctl, "module routing state", true), std::string(kEmptyRouting) + "ok\n");
  EXPECT_EQ(Control(ctl, "module raw1 state", true), "error: the module of raw1 keeps no state\n");
  EXPECT_EQ(Control(ctl, "module nosuch state", true), "error: no such channel: nosuch\n");
  // A path that names no regular file is refused: nothing is written there, or beside it.
  EXPECT_EQ(Control(ctl, "module routing state /dev/stdout"),
            "error: qrt: state: cannot write /dev/stdout (a regular file or a new one)");
  EXPECT_EQ(Control(ctl, "module routing state " + root.path()),
            "error: qrt: state: cannot write " + root.path() + " (a regular file or a new one)");
  EXPECT_EQ(Control(ctl, "module routing state " + root.Under("/routing.state")), "ok");
  // No temporary file may remain beside the finished state file.
  EXPECT_FALSE(std::filesystem::exists(root.Under("/routing.state.tmp")));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  // Confirms that the refused command for /dev/stdout wrote nothing there either.
  EXPECT_EQ(Havlo::test::TempRoot::ReadFile(out), "");
  EXPECT_EQ(Havlo::test::TempRoot::ReadFile(root.Under("/routing.state")), kEmptyRouting);
}

TEST(DpsimProgramTest, RefusesToStartWithoutARoot) {
  Havlo::test::TempRoot logs;
  // A channel name of this test's own: whatever happens, nothing of it may appear outside a root.
  const std::string channel = "no_root_" + std::to_string(::getpid());
  // Arguments for env that leave XAL_ROOT unset, empty, or naming a directory that does not exist.
  const std::vector<std::vector<std::string>> environments = {
      {"-u", "XAL_ROOT"}, {"XAL_ROOT="}, {"XAL_ROOT=/nonexistent/xal-root"}};
  // Taken by value, because the loop appends the program and its options to each list.
  for (std::vector<std::string> args : environments) {
    SCOPED_TRACE(args.back());
    args.insert(args.end(), {Binary(), "--channel", channel});
    Havlo::test::ChildProcess sim("/usr/bin/env", args, {}, logs.path());
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.Stderr().rfind("xal-dpsim: XAL_ROOT must name an existing directory", 0), 0u) << sim.Stderr();
    EXPECT_FALSE(std::filesystem::exists("/var/run/ostrad/xal-havlo/pyxlink/" + channel));
  }
}

TEST(DpsimProgramTest, RefusesBadArguments) {
  Havlo::test::TempRoot root;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{Binary()}, {Binary(), "--channel", "c=nosuch"}, {Binary(), "--channel", "a/b"},
        {Binary(), "--channel", "c", "--script", root.Under("/missing")}, {Binary(), "--bogus"}}) {
    // WaitExit has no time limit, so a program that accepted one of these lines and went on
    // serving would hold the test up rather than fail it.
    const pid_t pid = Spawn(args);
    ASSERT_GT(pid, 0);
    EXPECT_NE(WaitExit(pid), 0) << args.back();
  }
}

TEST(DpsimProgramTest, HelpSaysWhatEachModulePlays) {
  // Fills the registry of the test process itself; the program runs separately, so its help is
  // compared with the modules registered here.
  RegisterStandardModules();
  for (const char* flag : {"--help", "-h"}) {
    // Errors are discarded, so the help must come on standard output to be seen.
    FILE* p = ::popen((Binary() + " " + flag + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int st = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << flag;
    EXPECT_EQ(text.rfind("Usage: xal-dpsim --channel", 0), 0u) << text;
    for (const auto& name : ModuleRegistry::Names()) {
      const std::string plays = ModuleRegistry::Plays(name);
      EXPECT_FALSE(plays.empty()) << name << " says nothing of what it plays";
      // The first words of the description follow the module's name.
      const std::string start = plays.substr(0, plays.find(' ', 20));
      EXPECT_NE(text.find("  " + name + " "), std::string::npos) << name;
      EXPECT_NE(text.find(start), std::string::npos) << name << ": " << text;
    }
  }
}

}  // namespace
}  // namespace xal::dpsim
