// The xal-havlo program from the outside: its command line, configuration failures, the node
// persona, the health endpoint and heartbeat, the control socket with and without the
// intrusion-detection app and its engine, and the ordered shutdown on SIGTERM, also one that
// comes early in start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ostrad/xal/rpc.pb.h"
#include "platform/rpc/BlockingClient.h"
#include "platform/rpc/DaemonHealthService.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::ChildProcess;
using Havlo::test::NeedlesInOrder;
using Havlo::test::TempRoot;
using Strings = std::vector<std::string>;

constexpr const char* kMinimalConfig = "<config><havlo><apps/></havlo></config>";

class HavloProcess : public ::testing::Test {
 protected:
  std::string Program() const { return Havlo::test::BinDir() + "/xal-havlo"; }

  // Writes the configuration (and the SmartNIC settings when given) and starts the daemon
  // with its health endpoint on a port of the kernel's choice.
  std::unique_ptr<ChildProcess> Start(const std::string& config, const std::string& smartnic = "",
                                      Strings args = {}) {
    const std::string file = root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml", config);
    if (withLattix_) root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
    if (!smartnic.empty()) root_.WriteFile("/etc/ostrad/smartnic/settings", smartnic);
    if (args.empty()) args = {"-c", file};
    return Run(args);
  }
  // The daemon with these arguments (and these further variables).
  std::unique_ptr<ChildProcess> Run(const Strings& args, std::map<std::string, std::string> env = {}) {
    env.insert({{"XAL_ROOT", root_.path()}, {"XAL_HEALTH_ENDPOINT", "tcp://127.0.0.1:0"}});
    if (!databasePort_.empty()) env["XAL_CAIRNDB_PORT"] = databasePort_;
    auto child = std::make_unique<ChildProcess>(Program(), args, env, root_.path());
    EXPECT_TRUE(child->Started());
    return child;
  }

  // Stops a running daemon the way an operator does and expects the orderly end.
  void Terminate(ChildProcess& child, int signo = SIGTERM) {
    ASSERT_TRUE(child.Signal(signo));
    const auto status = child.Wait(20s);
    ASSERT_TRUE(status.has_value()) << "no exit after SIGTERM\n" << child.HangReport();
    EXPECT_EQ(*status, 0) << child.Stdout() << child.Stderr();
  }

  static xal::net::Endpoint HealthEndpoint(const std::string& out) {
    const std::string marker = "RPC: server xal-havlo listening on ";
    xal::net::Endpoint endpoint;
    const auto at = out.find(marker);
    if (at == std::string::npos) return endpoint;
    const auto begin = at + marker.size();
    xal::net::Endpoint::Parse(out.substr(begin, out.find('\n', begin) - begin), endpoint);
    return endpoint;
  }

  // Starts the configuration database on a port of the kernel's choice for the daemons that
  // start afterwards.
  std::unique_ptr<ChildProcess> StartDatabase() {
    auto db = std::make_unique<ChildProcess>(
        Havlo::test::BinDir() + "/cairndb-server",
        Strings{"--address", "127.0.0.1", "--port", "0", "--journal", root_.Under("/journal")},
        std::map<std::string, std::string>{}, root_.path());
    const std::string marker = "cairndb-server: listening on tcp://127.0.0.1:";
    EXPECT_TRUE(db->WaitForError(marker)) << db->Stderr();
    const std::string err = db->Stderr();
    const auto at = err.find(marker);
    if (at != std::string::npos) {
      const auto begin = at + marker.size();
      databasePort_ = err.substr(begin, err.find('\n', begin) - begin);
    }
    return db;
  }

  // Starts the database and a daemon with the config app over it; returns once the daemon is
  // connected and its heartbeat runs.
  void StartConfigAppOverDatabase(std::unique_ptr<ChildProcess>& db, std::unique_ptr<ChildProcess>& child) {
    db = StartDatabase();
    ASSERT_FALSE(databasePort_.empty());
    child = Start(
        "<config><havlo><apps><app><name>config</name><enabled>true</enabled>"
        "<config><pyxlink><path>xal_cfg_pyxlink</path></pyxlink></config></app></apps></havlo></config>");
    ASSERT_TRUE(child->WaitForOutput("CairndbClient: cairndb channel status turns to UP")) << child->Stdout();
    ASSERT_TRUE(child->WaitForOutput("Health client: xal-havlo heartbeat every 5 s")) << child->Stdout();
  }

  TempRoot root_;
  bool withLattix_ = true;  // the container interface service's file is written with the agent's
  std::string databasePort_;
};

TEST_F(HavloProcess, OptionsOtherThanDashCPrintUsageAndExit255) {
  for (const Strings& args : {Strings{"-s"}, Strings{"-x"}, Strings{"-c", "/x.xml", "-v"}}) {
    auto child = Run(args);
    ASSERT_EQ(child->Wait(), 255);
    EXPECT_EQ(child->Stderr(), "Usage: " + Program() + " [-c configFile]\n");
  }
}

TEST_F(HavloProcess, MissingOrMalformedConfigurationFileExits255WithTheBanner) {
  const std::string malformed = root_.WriteFile("/etc/ostrad/xal/bad.xml", "<config><havlo>");
  // Without -c the default file under XAL_ROOT is read; there is none.
  for (const auto& [args, file] : std::vector<std::pair<Strings, std::string>>{
           {{}, root_.Under("/etc/ostrad/xal/xal-havlo.xml")}, {{"-c", malformed}, malformed}}) {
    auto child = Run(args);
    ASSERT_EQ(child->Wait(), 255) << child->Stdout();
    const std::string out = child->Stdout();
    EXPECT_NE(out.find("errorCode=\"LCP00003\""), std::string::npos) << out;
    EXPECT_NE(out.find("Failed loading config file: " + file), std::string::npos) << out;
    EXPECT_NE(out.find("-----------------------------------\n* Error *: Havlo start failed.\n  Configuration file " +
                       file + " is invalid!\n-----------------------------------\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(HavloProcess, ContainerServiceThatCannotStartEndsTheProcess) {
  withLattix_ = false;
  auto child = Start(kMinimalConfig);
  ASSERT_EQ(child->Wait(), 255) << child->Stdout();
  const std::string out = child->Stdout();
  const std::string file = root_.Under("/etc/ostrad/xal/lattix.xml");
  EXPECT_NE(out.find("Error: Lattix failed to start.\nConfiguration file " + file + " is invalid.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("errorCode=\"LX00402\""), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to initialize lattix."), std::string::npos) << out;
  EXPECT_EQ(out.find("Cairndb client starts"), std::string::npos) << out;
  // A value the service refuses ends it the same way.
  root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix><channel><prefix>0</prefix></channel></lattix></config>");
  child = Run({"-c", root_.Under("/etc/ostrad/xal/xal-havlo.xml")});
  ASSERT_EQ(child->Wait(), 255) << child->Stdout();
  EXPECT_NE(child->Stdout().find("errorCode=\"LX00001\""), std::string::npos) << child->Stdout();
  EXPECT_NE(child->Stdout().find("Failed to initialize lattix."), std::string::npos);
}

TEST_F(HavloProcess, PersonaIsLoggedAndAnUnknownOneExits255) {
  struct Case {
    const char* settings;
    const char* record;
    int stopSignal;
  };
  const Case cases[] = {
      {"", "Node type is other", SIGTERM},
      {"persona = 1\n", "Node type is smartnic host", SIGINT},
      {"persona = 2\nhost_mgmt_ip = 127.0.0.1\nmgmt_ip = 127.0.0.2\nsn_uuid.127.0.0.2 = sn-1\n", "Node type is smartnic",
       SIGTERM},
  };
  for (const auto& c : cases) {
    auto child = Start(kMinimalConfig, c.settings);
    ASSERT_TRUE(child->WaitForOutput("Health client: xal-havlo heartbeat every 5 s")) << child->Stdout();
    EXPECT_NE(child->Stdout().find(std::string(c.record) + "\n"), std::string::npos) << c.record;
    EXPECT_NE(child->Stdout().find("Initialize lattix successfully."), std::string::npos);
    Terminate(*child, c.stopSignal);
    // An empty app list: no agent link and no app, yet the rest runs and stops.
    EXPECT_EQ(child->Stdout().find("CfgUdsLink: Start"), std::string::npos);
    EXPECT_NE(child->Stdout().find("MsgDispatcher: stop"), std::string::npos);
  }
  auto child = Start(kMinimalConfig, "persona = 0\n");
  ASSERT_EQ(child->Wait(), 255);
  EXPECT_NE(child->Stdout().find("Node type is unknow"), std::string::npos);
  EXPECT_EQ(child->Stdout().find("Start havlo"), std::string::npos);
}

TEST_F(HavloProcess, ServesHealthAndHeartbeatThenShutsDownInOrderOnSigterm) {
  auto child = Start(
      "<config>\n  <!-- a comment -->\n  <havlo>\n    <workGroup><ioThreads>2</ioThreads><workThreads>8</workThreads>"
      "</workGroup>\n    <apps>\n      <app><name>vxlan</name><enabled>true</enabled><config/></app>\n"
      "    </apps>\n  </havlo>\n</config>\n");
  ASSERT_TRUE(child->WaitForOutput("Health client: xal-havlo heartbeat every 5 s")) << child->Stdout();

  // The health agent's echo is answered with the version.
  const xal::net::Endpoint endpoint = HealthEndpoint(child->Stdout());
  ASSERT_NE(endpoint.port(), 0) << child->Stdout();
  xal::rpc::BlockingClient client(endpoint, "sha");
  ostrad::xal::rpc::HealthEchoResponseMsg reply;
  ASSERT_TRUE(client.Call(xal::DaemonHealthService::kServiceName, "Echo", ostrad::xal::rpc::HealthEchoRequestMsg(),
                          &reply, 5s)
                  .ok());
  EXPECT_EQ(reply.version().major_version(), 2u);
  EXPECT_EQ(reply.version().minor_version(), 3u);
  EXPECT_EQ(reply.endpoint_id(), "xal-havlo");

  // The heartbeat and the collection reach the status file; no config app: state 2.
  const std::string status = root_.Under("/var/run/ostrad/sha/xal-havlo.status");
  std::string text;
  for (int i = 0; i < 4000 && text.find("metric combined.message") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
    text = TempRoot::ReadFile(status);
  }
  EXPECT_NE(text.find("state running\n"), std::string::npos) << text;
  EXPECT_NE(text.find("heartbeat 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("name: \"havlo-cairndb-connection\" state: 2"), std::string::npos) << text;

  Terminate(*child);
  EXPECT_NE(TempRoot::ReadFile(status).find("state stopped\n"), std::string::npos);
  const Strings order = {
      "Workflow tracing set trace_level 2 log_level 4",
      "Build Number: ",
      "Instrument configCache false l2Cache false l3Cache false cairndbClient false",
      "Node type is other",
      "Start havlo",
      "RPC: server xal-havlo listening on",
      "Build Number: ",  // the container interface service's
      "Initialize lattix successfully.",
      "CfgUdsLink: Start",
      "L2 application starts",
      "Cairndb client starts",
      "CairndbClient: registered monitor objects",
      "Starting running CLI Server",
      "Health client: xal-havlo started",
      "Health client: xal-havlo heartbeat every 5 s, timeout 30 s",
      "signal 15 received, ending the main loop",
      "Clean up platform",
      "CairndbClient: stop",
      "MsgDispatcher: stop",
      "Health client: xal-havlo stopped",
  };
  EXPECT_EQ(NeedlesInOrder(child->Stdout(), order), order) << child->Stdout();
}

// A SIGTERM early in start-up waits for the provider's loop: the agent finishes starting and ends
// as a stop does, with status 0 and the shutdown's records. The agent is held at each point by a
// pipe it reads, which the test opens, signals, then fills and closes: in its libraries'
// initialisers (a preloaded library reads the pipe before main) and while it reads its
// configuration.
TEST_F(HavloProcess, ASigtermEarlyInStartUpEndsLikeAStop) {
  const std::string config = root_.Under("/etc/ostrad/xal/xal-havlo.xml");
  std::filesystem::create_directories(std::filesystem::path(config).parent_path());
  root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
  for (const bool beforeMain : {true, false}) {
    SCOPED_TRACE(beforeMain ? "in the libraries' initialisers" : "reading the configuration");
    const std::string pipe = beforeMain ? root_.Under("/held-start") : config;
    std::filesystem::remove(config);
    if (beforeMain) root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml", kMinimalConfig);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    std::map<std::string, std::string> env;
    if (beforeMain) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env = {{"LD_PRELOAD", XAL_HELD_START_LIBRARY},
             {"XAL_TEST_HELD_START", pipe},
             // The preloaded library comes before the sanitizer's runtime.
             {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"}};
    }
    auto child = Run({"-c", config}, env);
    // The pipe's writing end opens once the agent has opened it to read.
    int fd = -1;
    for (int i = 0; i < 4000 && fd < 0; ++i) {
      fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(fd, 0) << "the agent never opened the pipe\n" << child->Stdout() << child->Stderr();
    ASSERT_TRUE(child->Signal(SIGTERM));
    if (!beforeMain) {
      const std::string text = kMinimalConfig;
      EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
    const auto status = child->Wait(20s);
    ASSERT_TRUE(status.has_value()) << "no exit after SIGTERM\n" << child->HangReport();
    EXPECT_EQ(*status, 0) << child->Stdout() << child->Stderr();
    const Strings order = {"Start havlo", "signal 15 received, ending the main loop", "Clean up platform",
                           "Health client: xal-havlo stopped"};
    EXPECT_EQ(NeedlesInOrder(child->Stdout(), order), order) << child->Stdout();
    std::filesystem::remove(pipe);
  }
}

TEST_F(HavloProcess, ConfigAppRunsOverTheDatabaseAndStopsInOrder) {
  std::unique_ptr<ChildProcess> db, child;
  ASSERT_NO_FATAL_FAILURE(StartConfigAppOverDatabase(db, child));
  Terminate(*child);
  const Strings order = {
      "StateCacheObserver: registered config and l2 runtime cache",
      "MsgDispatcher: registered component CONFIGCACHE",
      "MsgDispatcher: registered component L2CACHE",
      "MsgDispatcher: registered component L3CACHE",
      "CfgUdsLink: Start",
      "MsgDispatcher: registered component CONFIGAPP",
      "Config application starts",
      "Cairndb client starts",
      "Starting running CLI Server",
      "Clean up platform",
      "CairndbClient: stop",
      "MsgDispatcher: unregistered component: CONFIGAPP",
      "MsgDispatcher: unregistered component: L3CACHE",
      "StateCacheObserver: unregistered config and l2 runtime cache",
      "MsgDispatcher: stop",
      "Health client: xal-havlo stopped",
  };
  EXPECT_EQ(NeedlesInOrder(child->Stdout(), order), order) << child->Stdout();
  db->Signal(SIGTERM);
  EXPECT_EQ(db->Wait(), 0);
}

// The blocked-signal mask of each thread of a process, by thread id (threads that end while
// they are read are left out).
std::map<pid_t, uint64_t> BlockedSignalsByThread(pid_t pid) {
  std::map<pid_t, uint64_t> masks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0)
        masks[std::stoi(task.path().filename().string())] = std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return masks;
}

// SIGTERM and SIGINT reach only the main thread, which runs the provider's loop; every other
// thread blocks them, so none is interrupted by them or holds their handling up.
TEST_F(HavloProcess, OnlyTheMainThreadTakesTerminationSignals) {
  std::unique_ptr<ChildProcess> db, child;
  ASSERT_NO_FATAL_FAILURE(StartConfigAppOverDatabase(db, child));
  const uint64_t terminate = (uint64_t{1} << (SIGTERM - 1)) | (uint64_t{1} << (SIGINT - 1));
  const auto masks = BlockedSignalsByThread(child->Pid());
  ASSERT_GT(masks.size(), 4u);
  for (const auto& [tid, mask] : masks) {
    EXPECT_EQ(mask & terminate, tid == child->Pid() ? 0 : terminate) << "thread " << tid << " mask " << std::hex << mask;
  }
  Terminate(*child);
  EXPECT_NE(child->Stdout().find("signal 15 received, ending the main loop"), std::string::npos);
  db->Signal(SIGTERM);
  EXPECT_EQ(db->Wait(), 0);
}

TEST_F(HavloProcess, AppThatCannotStartEndsTheProcess) {
  // The config app needs its channel name; the work group and the app's parts already run.
  auto child = Start("<config><havlo><apps><app><name>config</name><enabled>true</enabled><config/></app>"
                     "</apps></havlo></config>");
  ASSERT_EQ(child->Wait(20s), 255) << child->Stdout();
  EXPECT_NE(child->Stdout().find("Failed to run xal-havlo"), std::string::npos) << child->Stdout();
  EXPECT_EQ(child->Stdout().find("Config application starts"), std::string::npos);
}

TEST_F(HavloProcess, MissingAppListOrRootEndsWithFailedToRun) {
  // Without <config> the provider cannot be built; without <apps> the app list cannot be read
  // (the work group already runs then: the process must still end at once).
  for (const char* config : {"<other><havlo><apps/></havlo></other>", "<config><havlo/></config>"}) {
    auto child = Start(config);
    ASSERT_EQ(child->Wait(20s), 255) << config << "\n" << child->Stdout();
    EXPECT_NE(child->Stdout().find("Failed to run xal-havlo"), std::string::npos) << child->Stdout();
  }
}

TEST_F(HavloProcess, ControlSocketAnswersAndGoesAwayWithTheProcess) {
  std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
  const std::string socket = root_.Under("/var/run/ostrad/xal-havlo/havlo-cli");
  auto child = Start(kMinimalConfig);
  ASSERT_TRUE(child->WaitForOutput("Start running cli server")) << child->Stdout();
  ChildProcess appctl("/usr/bin/ovs-appctl", {"-t", socket, "havlo/get/loglevel"}, {}, root_.Under("/var"));
  ASSERT_EQ(appctl.Wait(), 0) << appctl.Stderr();
  EXPECT_EQ(appctl.Stdout(), "{\"level\":\"info\"}\n");
  // Without the apps: the intrusion-detection family's own text, empty container lists.
  const std::pair<const char*, const char*> absent[] = {
      {"ids/get/status", "{\"ids_status\" : {\"result\" : \"invalid input\"}}\n"},
      {"havlo/config/ciflist", "[]\n"},
      {"havlo/config/lattixpyx", "[]\n"},
  };
  for (const auto& [command, reply] : absent) {
    ChildProcess query("/usr/bin/ovs-appctl", {"-t", socket, command}, {}, root_.Under("/var"));
    ASSERT_EQ(query.Wait(), 0) << command << query.Stderr();
    EXPECT_EQ(query.Stdout(), reply) << command;
  }
  Terminate(*child);
  EXPECT_NE(child->Stdout().find("Cli server terminated"), std::string::npos) << child->Stdout();
  EXPECT_EQ(child->Stdout().find("LCP00115"), std::string::npos) << child->Stdout();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(HavloProcess, IdsCommandsReachTheEngineThroughTheApp) {
  std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
  std::filesystem::create_directories(root_.Under("/var/run/xal-idps"));
  const std::string socket = root_.Under("/var/run/ostrad/xal-havlo/havlo-cli");
  std::map<std::string, std::string> env{{"XAL_ROOT", root_.path()}};
  ChildProcess engine(Havlo::test::BinDir() + "/xal-idps-sim", {}, env, root_.path());
  ASSERT_TRUE(engine.Started());
  std::unique_ptr<ChildProcess> db = StartDatabase();
  ASSERT_FALSE(databasePort_.empty());
  auto child = Start("<config><havlo><apps><app><name>ids</name><enabled>true</enabled><config/></app></apps>"
                     "</havlo></config>");
  ASSERT_TRUE(child->WaitForOutput("Start running cli server")) << child->Stdout();
  const auto query = [&](const Strings& words) {
    Strings args{"-t", socket};
    args.insert(args.end(), words.begin(), words.end());
    ChildProcess appctl("/usr/bin/ovs-appctl", args, {}, root_.Under("/var"));
    EXPECT_EQ(appctl.Wait(), 0) << words[0] << appctl.Stderr();
    return appctl.Stdout();
  };
  // The engine connection comes up on its own schedule.
  std::string status;
  for (int i = 0; i < 100; ++i) {
    status = query({"ids/get/engine/status"});
    if (status.find("true") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, "{\"ids_engine_status\":{\"status\":true,\"uptime\":42}}\n");
  EXPECT_EQ(query({"ids/get/loglevel"}), "{\"ids_loglevel\":{\"level\":\"info\"}}\n");
  EXPECT_EQ(query({"ids/set/engine/loglevel", "notice"}), "{\"ids_setengineloglevel_status\":{\"result\":true}}\n");
  EXPECT_EQ(query({"ids/get/engine/loglevel"}), "{\"ids_engine_loglevel\":{\"level\":\"notice\"}}\n");
  EXPECT_EQ(query({"ids/get/profiles"}), "{\"ids_profiles\":[]}\n");  // intrusion detection not enabled
  Terminate(*child);
  ASSERT_TRUE(engine.Signal(SIGTERM));
  EXPECT_TRUE(engine.Wait(20s).has_value());
}

}  // namespace
