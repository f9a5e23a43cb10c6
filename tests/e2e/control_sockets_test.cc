// The xal-havlo program's two control sockets from the outside, started under umask 000: each
// lists and answers exactly its own family through ovs-appctl (the agent's write commands and the
// library's own commands are unknown on the container service's socket), neither lets another
// user connect, and SIGTERM ends the program after the service's socket file has been removed.
// A request that never ends is closed at the bound with the agent's memory flat, and ovs-appctl
// is answered while another client connects and closes as fast as it can.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"
#include "tests/unixctl/SocketProbe.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::ChildProcess;
using Havlo::test::TempRoot;
using Strings = std::vector<std::string>;

struct Appctl {
  int status = -1;
  std::string out;
  std::string err;
};

class ControlSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
    const std::string config = root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml", "<config><havlo><apps/></havlo></config>");
    root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
    {
      Havlo::test::ScopedUmask open(0);  // what the program creates must not depend on it
      agent_ = std::make_unique<ChildProcess>(
          Havlo::test::BinDir() + "/xal-havlo", Strings{"-c", config},
          std::map<std::string, std::string>{{"XAL_ROOT", root_.path()}, {"XAL_HEALTH_ENDPOINT", "tcp://127.0.0.1:0"}},
          root_.path());
    }
    ASSERT_TRUE(agent_->Started());
    ASSERT_TRUE(agent_->WaitForOutput("Start running cli server")) << agent_->Stdout();
    ASSERT_TRUE(agent_->WaitForOutput("Initialize lattix successfully.")) << agent_->Stdout();
  }

  Appctl Run(const std::string& socket, const Strings& words) {
    Strings args{"--timeout=60", "-t", socket};
    args.insert(args.end(), words.begin(), words.end());
    ChildProcess appctl("/usr/bin/ovs-appctl", args, {}, root_.Under("/var"));
    Appctl r;
    r.status = appctl.Wait(60s).value_or(-1);
    r.out = appctl.Stdout();
    r.err = appctl.Stderr();
    return r;
  }
  std::set<std::string> Listed(const std::string& socket) {
    const Appctl r = Run(socket, {"list-commands"});
    EXPECT_EQ(r.status, 0) << r.err;
    return Havlo::test::CommandNames(r.out);
  }

  std::string AgentSocket() const { return root_.Under("/var/run/ostrad/xal-havlo/havlo-cli"); }
  std::string ServiceSocket() const { return root_.Under("/var/run/ostrad/lattix/lattix-cli"); }

  TempRoot root_;
  std::unique_ptr<ChildProcess> agent_;
};

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

TEST_F(ControlSockets, EachListsAndAnswersItsOwnFamilyOnly) {
  const std::set<std::string> service{"cif/table",        "lsp/cif-config",          "app-id/cif-config",
                                      "vif-lip/table",    "all-vif-lip/table",       "vif/lip",
                                      "vif/table",        "vif/connections",         "vif/connection",
                                      "vif/connections-version", "lip/pool"};
  EXPECT_EQ(Listed(ServiceSocket()), service);
  const std::set<std::string> agent = Listed(AgentSocket());
  EXPECT_EQ(agent.size(), 115u);
  for (const std::string& name : agent) {
    const std::string family = name.substr(0, name.find('/') + 1);
    EXPECT_TRUE(family == "havlo/" || family == "dfw/" || family == "si/" || family == "ids/") << name;
  }

  // The agent's write commands and the library's own commands are unknown on the service's socket.
  for (const Strings& words : std::vector<Strings>{{"havlo/set/loglevel", "off"},
                                                   {"havlo/set-simulate/out-of-sync", "config"},
                                                   {"dfw/hostMaxRules", "1"},
                                                   {"vlog/set"},
                                                   {"coverage/show"}}) {
    const Appctl r = Run(ServiceSocket(), words);
    EXPECT_EQ(r.status, 2) << words[0];
    EXPECT_NE(r.err.find("\"" + words[0] + "\" is not a valid command"), std::string::npos) << r.err;
  }
  // The service's commands and the library's are unknown on the agent's.
  for (const Strings& words : std::vector<Strings>{{"cif/table"}, {"vlog/set"}, {"version"}}) {
    const Appctl r = Run(AgentSocket(), words);
    EXPECT_EQ(r.status, 2) << words[0];
    EXPECT_NE(r.err.find("\"" + words[0] + "\" is not a valid command"), std::string::npos) << r.err;
  }
  const Appctl level = Run(AgentSocket(), {"havlo/get/loglevel"});
  EXPECT_EQ(level.out, "{\"level\":\"info\"}\n") << level.err;
  EXPECT_EQ(Run(ServiceSocket(), {"cif/table"}).out, "[]\n");
}

TEST_F(ControlSockets, AnotherUserCannotConnectToEither) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const std::string& socket : {AgentSocket(), ServiceSocket()}) {
    // Every directory on the way is open to the user: only the socket can refuse it.
    Havlo::test::MakeReachable(socket);
    const Havlo::test::Probe probe = Havlo::test::ConnectAsUser(socket);
    EXPECT_EQ(probe, Havlo::test::Probe::kRefused) << socket << ": " << Havlo::test::ProbeText(probe);
  }
}

TEST_F(ControlSockets, SigtermEndsTheProgramAfterTheServiceSocketWasRemoved) {
  ASSERT_EQ(Run(ServiceSocket(), {"cif/table"}).status, 0);
  ASSERT_EQ(::unlink(ServiceSocket().c_str()), 0);
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  const auto status = agent_->Wait(20s);
  ASSERT_TRUE(status.has_value()) << "no exit after SIGTERM\n" << agent_->HangReport();
  EXPECT_EQ(*status, 0) << agent_->Stdout() << agent_->Stderr();
  const std::string out = agent_->Stdout();
  EXPECT_NE(out.find("unixctl client create failed"), std::string::npos) << out;
  EXPECT_NE(out.find("Cli server is stopped"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(AgentSocket()));
}

TEST_F(ControlSockets, ARequestThatNeverEndsIsClosedAtTheBoundWithMemoryFlat) {
  const pid_t agent = agent_->Pid();
  ASSERT_EQ(Run(AgentSocket(), {"havlo/get/loglevel"}).status, 0);
  const long before = StatusKb(agent, "VmRSS");
  // Two clients at once, each sending one text argument that never ends, up to 64 MiB.
  std::vector<size_t> sent(2, 0);
  std::vector<std::thread> streams;
  for (size_t i = 0; i < sent.size(); ++i)
    streams.emplace_back([&, i] {
      const int fd = Havlo::test::ConnectStream(AgentSocket());
      if (fd < 0) return;
      const std::string opening = "{\"method\":\"havlo/get/loglevel\",\"params\":[\"";
      const std::string more(64 << 10, 'a');
      bool open = ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) > 0;
      while (open && sent[i] < (size_t{64} << 20)) {
        const ssize_t n = ::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
        open = n > 0;
        if (open) sent[i] += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  for (auto& t : streams) t.join();
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_LT(sent[i], size_t{64} << 20) << "stream " << i << " was not closed";
  ASSERT_TRUE(agent_->WaitForOutput("a request passed 1048576 bytes, its connection")) << agent_->Stdout();
  EXPECT_LT(StatusKb(agent, "VmRSS") - before, 32 * 1024) << "KB grown";
  const Appctl level = Run(AgentSocket(), {"havlo/get/loglevel"});
  EXPECT_EQ(level.out, "{\"level\":\"info\"}\n") << level.err;
}

TEST_F(ControlSockets, OvsAppctlIsAnsweredWhileAnotherClientConnectsAndClosesAsFastAsItCan) {
  std::atomic<bool> flooding{true};
  std::atomic<long> floods{0};
  std::thread flood([&] {
    // At the lowest priority: on a loaded machine the flood then cannot run ahead of the agent's
    // thread while that thread waits for a processor, which would fill the kernel's backlog of
    // the socket whatever the socket does. Alone on a processor it still runs at full speed.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    while (flooding.load()) {
      const int fd = Havlo::test::ConnectStream(AgentSocket());
      if (fd >= 0) {
        ::close(fd);
        ++floods;
      }
    }
  });
  for (const auto end = std::chrono::steady_clock::now() + 30s; floods.load() < 100 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  int answered = 0;
  std::string failures;
  for (int i = 0; i < 40; ++i) {
    const Appctl r = Run(AgentSocket(), {"havlo/get/loglevel"});
    if (r.status == 0 && r.out == "{\"level\":\"info\"}\n")
      ++answered;
    else
      failures += r.err;
  }
  flooding = false;
  flood.join();
  EXPECT_EQ(answered, 40) << failures << "the agent's standard error:\n" << agent_->Stderr();
  EXPECT_GE(floods.load(), 100) << "the flood did not run";
}

}  // namespace
