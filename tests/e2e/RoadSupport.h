// What the end-to-end road tests share: waiting on a condition, the simulator's control socket,
// the road of the real programs (RoadPrograms: the database server, the simulator and the agent
// under a temporary root, and cairndb-ctl), and the whole node as the demo runs it
// (NodePrograms: the sample configuration with every app, every channel of the simulator with
// its module's state, the engine simulator, the host tool and the control sockets).
//
// Contract: header-only; any test thread.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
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
// A file of the source tree (XAL_SOURCE_DIR, set by ctest).
inline std::string Source(const std::string& relative) {
  const char* src = std::getenv("XAL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + relative;
}
// A file of the demo's desired state (examples/desired/).
inline std::string Desired(const std::string& file) { return Source("examples/desired/" + file); }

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
  // xal-havlo with the configuration file (and these variables) as agent_, on the database of
  // port_.
  void StartAgent(const std::string& configFile, Env env = {}) {
    env.insert({{"XAL_ROOT", root_.path()}, {"XAL_HEALTH_ENDPOINT", "tcp://127.0.0.1:0"}, {"XAL_CAIRNDB_PORT", port_}});
    agent_ = std::make_unique<ChildProcess>(Bin("xal-havlo"), Strings{"-c", configFile}, env, root_.path());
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

// The whole node as scripts/demo runs it: examples/xal-havlo.xml (every app) and lattix.xml,
// the host's tools and scripts of examples/host in $XAL_ROOT/bin, first on the agent's PATH,
// xal-idps-sim with its control socket, and xal-dpsim serving every channel of
// examples/dpsim.channels with the script examples/dpsim.script, each module's state file and
// the test's own script lines.
class NodePrograms : public RoadPrograms {
 protected:
  struct Channel {
    std::string name, module, stateFile;  // stateFile: under the root, empty when none
  };

  // Ends the programs; a failed test keeps its root (logs, records, state files) and says where.
  void TearDown() override {
    TerminateAll({agent_.get(), engine_.get(), sim_.get(), db_.get()});
    if (!HasFailure()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char kept[] = "/tmp/xal-e2e-kept-XXXXXX";
    if (::mkdtemp(kept) == nullptr) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root_.path(), ec)) {
      if (!e.is_regular_file(ec)) continue;  // the sockets stay behind
      const fs::path to = fs::path(kept) / fs::relative(e.path(), root_.path(), ec);
      fs::create_directories(to.parent_path(), ec);
      fs::copy_file(e.path(), to, ec);
    }
    std::cerr << info->test_suite_name() << "." << info->name() << ": its root is kept in " << kept << "\n";
  }

  // Starts the node with these lines after the simulator's script (what the datapath holds of
  // its own from the start, in every run); false with the reason in the failed expectation.
  bool StartNode(const Strings& script = {}) {
    ReadChannels();
    script_ = script;
    root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml", TempRoot::ReadFile(Source("examples/xal-havlo.xml")));
    root_.WriteFile("/etc/ostrad/xal/lattix.xml", TempRoot::ReadFile(Source("examples/lattix.xml")));
    for (const auto& e : std::filesystem::directory_iterator(Source("examples/host"))) {
      const std::string tool =
          root_.WriteFile("/bin/" + e.path().filename().string(), TempRoot::ReadFile(e.path().string()));
      ::chmod(tool.c_str(), 0755);
    }
    for (const char* dir : {"/etc/ostrad/firewall", "/var/run/xal-idps", "/etc/xal-idps/bundles"})
      std::filesystem::create_directories(root_.Under(dir));
    EXPECT_TRUE(StartDatabase("0")) << db_->Stderr();
    if (!StartNodeSimulator()) return false;
    engine_ = std::make_unique<ChildProcess>(Bin("xal-idps-sim"), Strings{"--ctl", EngineCtlPath()},
                                             Env{{"XAL_ROOT", root_.path()}}, root_.path());
    const std::string engineSocket = root_.Under("/var/run/xal-idps/xal-idps-command.socket");
    EXPECT_TRUE(Eventually(
        [&] { return ::access(engineSocket.c_str(), F_OK) == 0 && ::access(EngineCtlPath().c_str(), F_OK) == 0; }, 10s))
        << engine_->Stderr();
    const char* path = std::getenv("PATH");
    StartAgent(root_.Under("/etc/ostrad/xal/xal-havlo.xml"),
               Env{{"PATH", root_.Under("/bin") + ":" + (path ? path : "/usr/bin:/bin")}});
    const bool up = agent_->WaitForOutput("CairndbClient: cairndb channel status turns to UP", 30s) &&
                    Eventually([&] { return ModuleHas("qvs", " open,"); });
    EXPECT_TRUE(up) << agent_->Stdout().substr(0, 8000);
    return up;
  }
  // Ends the simulator and starts it again with the script of StartNode and these further
  // lines (what the datapath holds now of its own); its modules' state files start anew.
  // whileDown runs between the two (what happens while the datapath is away).
  bool RestartSimulator(const Strings& more = {}, const std::function<void()>& whileDown = {}) {
    sim_->Signal(SIGTERM);
    sim_->Wait(20s);
    if (whileDown) whileDown();
    for (const Channel& c : channels_)
      if (!c.stateFile.empty()) ::unlink(root_.Under(c.stateFile).c_str());
    script_.insert(script_.end(), more.begin(), more.end());
    return StartNodeSimulator();
  }

  const Channel& ChannelOf(const std::string& module) const {
    for (const Channel& c : channels_)
      if (c.module.substr(0, c.module.find(':')) == module) return c;
    ADD_FAILURE() << "no channel of module " << module << " in examples/dpsim.channels";
    static const Channel none;
    return none;
  }
  // The state text the module keeps (empty while it has written none).
  std::string ModuleState(const std::string& module) const {
    const Channel& c = ChannelOf(module);
    return c.stateFile.empty() ? std::string() : TempRoot::ReadFile(root_.Under(c.stateFile));
  }
  bool ModuleHas(const std::string& module, const std::string& text) const {
    return ModuleState(module).find(text) != std::string::npos;
  }
  bool ModuleHasAll(const std::string& module, std::initializer_list<const char*> texts) const {
    const std::string s = ModuleState(module);
    for (const char* t : texts)
      if (s.find(t) == std::string::npos) return false;
    return true;
  }
  // The lines of one port of the switch module (up to the next entity); empty when it has none.
  std::string PortState(const std::string& id) const {
    const std::string s = ModuleState("qvs");
    const auto at = s.find("port " + id + "\n");
    if (at == std::string::npos) return {};
    const auto end = s.find("\nport ", at + 1);
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // The value of one property of that port ("" when the port has none).
  std::string PortProperty(const std::string& id, unsigned property) const {
    const std::string p = PortState(id);
    const std::string key = "\n  " + std::to_string(property) + ": ";
    const auto at = p.find(key);
    return at == std::string::npos ? std::string() : p.substr(at + key.size(), p.find('\n', at + 1) - at - key.size());
  }
  bool DbHas(const std::string& type, const std::string& text) { return Ctl({"dump", type}).find(text) != std::string::npos; }
  bool WaitForDb(const std::string& type, const std::string& text) {
    return Eventually([&] { return DbHas(type, text); });
  }
  // ovs-appctl on a control socket: its output and errors.
  std::string Appctl(const std::string& socket, const Strings& words) {
    Strings args{"-t", socket};
    args.insert(args.end(), words.begin(), words.end());
    ChildProcess appctl("/usr/bin/ovs-appctl", args, {}, root_.Under("/var"));
    appctl.Wait(20s);
    return appctl.Stdout() + appctl.Stderr();
  }
  std::string Cli(const Strings& words) { return Appctl(root_.Under("/var/run/ostrad/xal-havlo/havlo-cli"), words); }
  // One line to the engine simulator's control socket (tools/idps-sim/README.md); its answer.
  std::string EngineCommand(const std::string& line) const { return SimCommand(EngineCtlPath(), line); }
  std::string EngineCtlPath() const { return root_.Under("/idps-sim.ctl"); }
  // The simulator's module command: "module <the module's channel> <setting>"; its answer.
  std::string SimSet(const std::string& module, const std::string& setting) {
    return SimCommand(CtlPath(), "module " + ChannelOf(module).name + " " + setting);
  }
  std::string LattixCli(const Strings& words) { return Appctl(root_.Under("/var/run/ostrad/lattix/lattix-cli"), words); }

  std::vector<Channel> channels_;
  Strings script_;
  std::unique_ptr<ChildProcess> engine_;

 private:
  void ReadChannels() {
    std::istringstream lines(TempRoot::ReadFile(Source("examples/dpsim.channels")));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      Channel c;
      if (!(words >> c.name >> c.module >> c.stateFile) || c.name[0] == '#') continue;
      if (c.stateFile == "-") c.stateFile.clear();
      if (!c.stateFile.empty()) c.stateFile = "/" + c.stateFile;
      channels_.push_back(c);
    }
    ASSERT_FALSE(channels_.empty()) << "examples/dpsim.channels";
  }
  bool StartNodeSimulator() {
    std::string text = TempRoot::ReadFile(Source("examples/dpsim.script"));
    Strings args;
    for (const Channel& c : channels_) {
      args.insert(args.end(), {"--channel", c.name + "=" + c.module});
      if (!c.stateFile.empty()) text += "module " + c.name + " statefile " + root_.Under(c.stateFile) + "\n";
    }
    for (const std::string& line : script_) text += line + "\n";
    args.insert(args.end(), {"--script", root_.WriteFile("/dpsim.script", text), "--record", root_.Under("/datapath.record")});
    const bool started = StartSimulator(args);
    EXPECT_TRUE(started) << sim_->Stderr();
    return started;
  }
};

}  // namespace Havlo::test
