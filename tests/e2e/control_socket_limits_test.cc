// The whole node's control sockets against a client that takes what it can: the agent runs with
// a descriptor limit of 1024 and 1,100 idle connections are made to its socket. The socket holds
// only as many as it may and closes the rest, its thread does not spin, the container service's
// socket answers, and a restarted datapath gets its kernel channels back; once the clients go,
// the socket answers again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "tests/e2e/RoadSupport.h"
#include "tests/unixctl/SocketProbe.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr rlim_t kAgentDescriptors = 1024;
constexpr int kClients = 1100;
constexpr size_t kCap = 64;  // connections a socket holds

// The soft descriptor limit of this process, for the programs it starts meanwhile.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

 private:
  rlimit old_{};
};

// The thread of the process with that name.
std::optional<pid_t> ThreadNamed(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tasks, ec)) {
    std::string comm;
    std::getline(std::ifstream(e.path() / "comm"), comm);
    if (comm == name) return static_cast<pid_t>(std::stol(e.path().filename()));
  }
  return std::nullopt;
}

// Nanoseconds the thread has been on a CPU or waiting for one.
uint64_t RunnableNs(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  uint64_t running = 0, waiting = 0;
  in >> running >> waiting;
  return running + waiting;
}

size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class ControlSocketLimits : public Havlo::test::NodePrograms {
 protected:
  void TearDown() override {
    for (int fd : clients_) ::close(fd);
    NodePrograms::TearDown();
  }
  std::vector<int> clients_;
};

TEST_F(ControlSocketLimits, ManyIdleClientsLeaveTheOtherSocketAndTheKernelChannelsWorking) {
  {
    ScopedDescriptorLimit limit(kAgentDescriptors);  // inherited by the programs started here
    ASSERT_TRUE(StartNode());
  }
  const pid_t agent = agent_->Pid();
  const std::string socket = root_.Under("/var/run/ostrad/xal-havlo/havlo-cli");
  ASSERT_THAT(Cli({"havlo/get/loglevel"}), HasSubstr("\"level\""));
  const size_t before = OpenDescriptors(agent);

  for (int i = 0; i < kClients; ++i) {
    const int fd = Havlo::test::ConnectStream(socket);  // idle: it sends nothing
    ASSERT_GE(fd, 0) << "connection " << i << " failed: " << std::strerror(errno);
    clients_.push_back(fd);
  }
  // The socket holds what its cap lets it, and tells of the others it closed.
  ASSERT_TRUE(agent_->WaitForOutput("a connection is refused: 64 connections are open", 30s))
      << agent_->Stdout().substr(0, 4000);
  // Every connection past the cap is closed: the socket's backlog is worked off.
  const auto closedByTheAgent = [&] {
    size_t closed = 0;
    for (int fd : clients_) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0) ++closed;
    }
    return closed;
  };
  EXPECT_TRUE(Havlo::test::Eventually([&] { return closedByTheAgent() >= clients_.size() - kCap; }, 60s))
      << closedByTheAgent() << " of " << clients_.size() << " closed";
  const auto thread = ThreadNamed(agent, "havlo-cli");
  ASSERT_TRUE(thread.has_value());
  // Then its thread sleeps: over two seconds it is runnable for a small part of them (a loop
  // that spins is runnable all the while, whatever the machine's load).
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t r0 = RunnableNs(agent, *thread);
  std::this_thread::sleep_for(2s);
  const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  const double runnable = static_cast<double>(RunnableNs(agent, *thread) - r0);
  EXPECT_LT(runnable / wall, 0.5) << "the control socket's thread spins";
  EXPECT_LE(OpenDescriptors(agent), before + kCap + 8);

  // The container service's socket answers meanwhile.
  EXPECT_EQ(LattixCli({"cif/table"}), "[]\n");
  // A new datapath: every kernel channel connects again.
  const std::string recordPath = root_.Under("/datapath.record");
  const size_t earlier = Havlo::test::TempRoot::ReadFile(recordPath).size();  // the new simulator appends
  ASSERT_TRUE(RestartSimulator());
  const auto reconnected = [&] {
    const std::string record = Havlo::test::TempRoot::ReadFile(recordPath).substr(earlier);
    for (const Channel& c : channels_)
      if (record.find(c.name + " -- connected") == std::string::npos) return false;
    return true;
  };
  EXPECT_TRUE(Havlo::test::Eventually(reconnected, 60s));
  EXPECT_TRUE(Havlo::test::Eventually([&] { return ModuleHas("qvs", " open,"); })) << ModuleState("qvs");
  EXPECT_THAT(agent_->Stdout(), Not(HasSubstr("errorCode:LCP00121")));

  // The clients go: the socket answers again.
  for (int fd : clients_) ::close(fd);
  clients_.clear();
  EXPECT_TRUE(Havlo::test::Eventually([&] { return Cli({"havlo/get/loglevel"}).find("\"level\"") != std::string::npos; }));
}

}  // namespace
