// The engine simulator's listen modes as a client meets them (refused, a connect that waits on a
// full backlog, a version request left unanswered) and their recovery, and its control lines
// through the program's control socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/idps-sim/ControlSocket.h"
#include "tools/idps-sim/EngineSim.h"

namespace xal::idpssim {
namespace {

using namespace std::chrono_literals;

std::string TempPath(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / ("idps-sim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// A non-blocking client socket and the result of its connect (0 or the error number).
struct Client {
  explicit Client(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    error = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : errno;
  }
  ~Client() { ::close(fd); }
  // Sends the version request; then what arrives within the wait (empty when nothing does).
  std::string Version(std::chrono::milliseconds wait) const {
    const char request[] = "{\"version\": \"0.3\"}\n";
    if (::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request) - 1)) return "";
    return Read(wait);
  }
  std::string Read(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return "";
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  int fd = -1;
  int error = 0;
};

constexpr const char* kOkReply = "{\"return\": \"OK\"}";

TEST(IdpsSimListenModes, WhatAClientMeetsAndTheRecovery) {
  struct Case {
    ListenMode mode;
    int connectError;   // of a connect while the mode holds
    bool versionReply;  // a connection made in the mode gets its reply while the mode holds
  };
  const Case cases[] = {
      {ListenMode::kServe, 0, true},
      {ListenMode::kRefuse, ECONNREFUSED, false},
      {ListenMode::kStallAccept, EAGAIN, false},
      {ListenMode::kStallAnswer, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    EngineSim sim(TempPath("modes.socket"));
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(sim.SetListenMode(c.mode));
    Client stalled(sim.Path());
    EXPECT_EQ(stalled.error, c.connectError);
    if (c.connectError == 0) {
      EXPECT_EQ(stalled.Version(c.versionReply ? 10s : 100ms), c.versionReply ? kOkReply : "");
    }
    // Back to serving: a connection answered at once, and one held in a stall answered late.
    ASSERT_TRUE(sim.Recover());
    Client fresh(sim.Path());
    ASSERT_EQ(fresh.error, 0);
    EXPECT_EQ(fresh.Version(10s), kOkReply);
    if (c.mode == ListenMode::kStallAnswer) {
      EXPECT_EQ(stalled.Read(10s), kOkReply);
    }
    sim.Stop();
    EXPECT_FALSE(std::filesystem::exists(sim.Path()));
  }
}

TEST(IdpsSimListenModes, RestartKeepsTheModeAndStopEndsAHeldConnection) {
  EngineSim sim(TempPath("restart.socket"));
  ASSERT_TRUE(sim.Start());
  sim.SetListenMode(ListenMode::kStallAnswer);
  Client held(sim.Path());
  ASSERT_EQ(held.error, 0);
  ASSERT_TRUE(sim.WaitFor([&] { return sim.OpenConnections() == 1; }));
  ASSERT_TRUE(sim.Restart());  // ends the held connection's thread
  EXPECT_EQ(sim.GetListenMode(), ListenMode::kStallAnswer);
  EXPECT_EQ(Client(sim.Path()).Version(100ms), "");
  sim.Stop();
}

// One control line each: its answer and what it changed.
TEST(IdpsSimControl, LinesThroughTheControlSocket) {
  EngineSim sim(TempPath("ctl-engine.socket"));
  ASSERT_TRUE(sim.Start());
  ControlSocket control(TempPath("ctl.socket"), [&sim](const std::string& line) { return sim.Control(line); });
  ASSERT_TRUE(control.Start());
  Client ctl(TempPath("ctl.socket"));
  ASSERT_EQ(ctl.error, 0);
  // Several lines in one write, and a line cut across two.
  const auto send = [&](const std::string& bytes) {
    ASSERT_EQ(::send(ctl.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };
  std::string answers;
  const auto collect = [&](size_t lines) {
    for (int i = 0; i < 100 && static_cast<size_t>(std::count(answers.begin(), answers.end(), '\n')) < lines; ++i)
      answers += ctl.Read(1s);
  };
  send("listen stall-answer\nreply 3 generic 2\nversion {\"return\": \"busy\"}\nclose 0\nlis");
  send("ten sideways\nreply 3 loud\nreply x\nbogus\nstate\n");
  collect(9);
  EXPECT_EQ(answers,
            "ok\nok\nok\nerror: no open connection 0\nerror: listen serve|refuse|stall-accept|stall-answer\n"
            "error: unknown reply mode loud\nerror: reply <type> accept|error|generic|third|stall|close [count]\n"
            "error: unknown command bogus\n"
            "{\"listen\":\"stall-answer\",\"accepted\":0,\"open\":0,\"version_requests\":0,\"records\":0,"
            "\"reloads\":0,\"rules\":0,\"profiles\":0,\"log_level\":3,\"alert_log\":1}\n");
  EXPECT_EQ(sim.GetListenMode(), ListenMode::kStallAnswer);
  answers.clear();
  send("listen serve\n");
  collect(1);
  EXPECT_EQ(Client(sim.Path()).Version(10s), "{\"return\": \"busy\"}");
  // recover: the version reply and the reply modes are back to accepting.
  Client open(sim.Path());
  ASSERT_TRUE(sim.WaitFor([&] { return sim.OpenConnections() >= 1; }));
  send("recover\nclose all\nrestart\n");
  collect(4);
  EXPECT_EQ(answers, "ok\nok\nok\nok\n");
  EXPECT_EQ(Client(sim.Path()).Version(10s), kOkReply);
  control.Stop();
  sim.Stop();
}

TEST(IdpsSimControl, AnOverLongLineIsRefusedAndTheClientDropped) {
  EngineSim sim(TempPath("long-engine.socket"));
  ControlSocket control(TempPath("long.socket"), [&sim](const std::string& line) { return sim.Control(line); });
  ASSERT_TRUE(control.Start());
  Client ctl(TempPath("long.socket"));
  ASSERT_EQ(ctl.error, 0);
  const std::string line(kMaxControlLine + 1, 'x');
  size_t sent = 0;
  while (sent < line.size()) {
    pollfd p{ctl.fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    const ssize_t n = ::send(ctl.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(ctl.Read(10s), "error: line too long\n");
  EXPECT_EQ(ctl.Read(10s), "");  // end of stream
  control.Stop();
}

}  // namespace
}  // namespace xal::idpssim
