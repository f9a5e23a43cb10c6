// What the end-to-end road tests share: waiting on a condition, the simulator's control socket,
// and the road of the real programs (RoadPrograms: the database server, the simulator and the
// agent under a temporary root, and cairndb-ctl).
//
// Contract: header-only; any test thread.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"

namespace Havlo::test {

using namespace std::chrono_literals;

template <class F>
bool Eventually(F f, std::chrono::milliseconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// One command line to the simulator's control socket; its answer.
inline std::string SimCommand(const std::string& socketPath, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strncpy(un.sun_path, socketPath.c_str(), sizeof un.sun_path - 1);
  std::string answer;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0) {
    const std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    }
  }
  if (fd >= 0) ::close(fd);
  return answer;
}

// Ends the programs in the order given: SIGTERM, then up to 20 s for each.
inline void TerminateAll(std::initializer_list<ChildProcess*> programs) {
  for (ChildProcess* c : programs) {
    if (c == nullptr) continue;
    c->Signal(SIGTERM);
    c->Wait(20s);
  }
}

inline std::string Bin(const std::string& name) { return BinDir() + "/" + name; }
// A file of the demo's desired state (examples/desired/).
inline std::string Desired(const std::string& file) {
  const char* src = std::getenv("XAL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/examples/desired/" + file;
}

using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// The programs of a road under one temporary root; TearDown ends them, the agent first.
class RoadPrograms : public ::testing::Test {
 protected:
  void TearDown() override { TerminateAll({agent_.get(), sim_.get(), db_.get()}); }

  std::string CtlPath() const { return root_.Under("/dpsim.ctl"); }

  // Writes the agent's configuration with these <app> elements (log level 4) and the lattix
  // file it reads; the configuration's path.
  std::string WriteAgentConfig(const std::string& apps) {
    root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
    return root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml", "<config><havlo><apps>" + apps +
                                                                "</apps></havlo><log><level>4</level></log></config>");
  }
  // cairndb-server on `port` ("0": any) as db_; false when it does not say it listens. port_
  // is the port it listens on.
  bool StartDatabase(const std::string& port) {
    db_ = std::make_unique<ChildProcess>(
        Bin("cairndb-server"), Strings{"--address", "127.0.0.1", "--port", port, "--journal", root_.Under("/journal")},
        Env{}, root_.path());
    const std::string marker = "cairndb-server: listening on tcp://127.0.0.1:";
    if (!db_->WaitForError(marker)) return false;
    const std::string err = db_->Stderr();
    const auto at = err.rfind(marker);
    if (at == std::string::npos) return false;
    port_ = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
    return true;
  }
  // xal-dpsim with these arguments and the control socket as sim_; false when the socket does
  // not appear.
  bool StartSimulator(Strings args) {
    ::unlink(CtlPath().c_str());
    args.insert(args.end(), {"--ctl", CtlPath()});
    sim_ = std::make_unique<ChildProcess>(Bin("xal-dpsim"), args, Env{{"XAL_ROOT", root_.path()}}, root_.path());
    return Eventually([&] { return ::access(CtlPath().c_str(), F_OK) == 0; }, 10s);
  }
  // xal-havlo with the configuration file as agent_, on the database of port_.
  void StartAgent(const std::string& configFile) {
    agent_ = std::make_unique<ChildProcess>(
        Bin("xal-havlo"), Strings{"-c", configFile},
        Env{{"XAL_ROOT", root_.path()}, {"XAL_HEALTH_ENDPOINT", "tcp://127.0.0.1:0"}, {"XAL_CAIRNDB_PORT", port_}},
        root_.path());
  }
  // cairndb-ctl with the arguments; its standard output.
  std::string Ctl(const Strings& args) {
    Strings all = {"--server", "tcp://127.0.0.1:" + port_};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess ctl(Bin("cairndb-ctl"), all, Env{}, root_.path());
    const auto status = ctl.Wait(20s);
    EXPECT_EQ(status.value_or(-1), 0) << ctl.Stderr();
    return ctl.Stdout();
  }

  TempRoot root_;
  std::string port_;
  std::unique_ptr<ChildProcess> db_, sim_, agent_;
};

}  // namespace Havlo::test
