// The agent with its intrusion-detection app against an engine that stalls, through the real
// programs (cairndb-server, xal-idps-sim told through its control socket, xal-havlo): SIGTERM
// ends the agent in order whatever the agent is waiting on, and an engine that recovers is
// connected again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/RoadSupport.h"

namespace Havlo::test {
namespace {

class IdsStalledEngine : public RoadPrograms {
 protected:
  void TearDown() override { TerminateAll({agent_.get(), appctl_.get(), engine_.get(), db_.get()}); }

  std::string EngineCtl() const { return root_.Under("/idps.ctl"); }
  std::string EngineState() const { return SimCommand(EngineCtl(), "state"); }
  // xal-idps-sim on the agent's default engine path with its control socket.
  bool StartEngine() {
    std::filesystem::create_directories(root_.Under("/var/run/xal-idps"));
    engine_ = std::make_unique<ChildProcess>(Bin("xal-idps-sim"), Strings{"--ctl", EngineCtl()},
                                             Env{{"XAL_ROOT", root_.path()}}, root_.path());
    return Eventually([&] { return ::access(EngineCtl().c_str(), F_OK) == 0; }, 10s);
  }
  // The agent with the IDS app, its records at debug level.
  void StartIdsAgent() {
    std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
    root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
    StartAgent(root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml",
                               "<config><havlo><apps><app><name>ids</name><enabled>true</enabled><config/></app>"
                               "</apps></havlo><log><level>4</level><ids>7</ids></log></config>"));
  }
  // An engine status query through the agent's control socket, left running.
  void QueryEngineStatus() {
    appctl_ = std::make_unique<ChildProcess>(
        "/usr/bin/ovs-appctl", Strings{"-t", root_.Under("/var/run/ostrad/xal-havlo/havlo-cli"), "ids/get/engine/status"},
        Env{}, root_.Under("/var"));
  }

  std::unique_ptr<ChildProcess> engine_, appctl_;
};

struct Stall {
  const char* what;
  const char* command;  // to the engine's control socket before the agent starts
};

void PrintTo(const Stall& stall, std::ostream* os) { *os << stall.command; }

class IdsStalledEngineCase : public IdsStalledEngine, public ::testing::WithParamInterface<Stall> {};

TEST_P(IdsStalledEngineCase, SigtermEndsTheAgentInOrder) {
  const Stall& stall = GetParam();
  ASSERT_TRUE(StartDatabase("0"));
  ASSERT_TRUE(StartEngine());
  ASSERT_EQ(SimCommand(EngineCtl(), stall.command), "ok");
  StartIdsAgent();
  ASSERT_TRUE(agent_->WaitForOutput("Intrusion Detection Service application starts")) << agent_->Stdout();
  const std::string command = stall.command;
  if (command == "listen stall-accept") {
    // Nothing reaches an engine that never accepts: the agent's attempt has begun.
    ASSERT_TRUE(agent_->WaitForOutput("ids: IDSEngine::setupSocket: Invoked")) << agent_->Stdout();
    std::this_thread::sleep_for(200ms);
  } else if (command == "listen stall-answer") {
    ASSERT_TRUE(Eventually([&] { return EngineState().find("\"version_requests\":1") != std::string::npos; }))
        << EngineState();
  } else {
    ASSERT_TRUE(Eventually([&] { return EngineState().find("\"open\":2") != std::string::npos; })) << EngineState();
    ASSERT_TRUE(agent_->WaitForOutput("Start running cli server")) << agent_->Stdout();
    QueryEngineStatus();
    ASSERT_TRUE(Eventually([&] { return EngineState().find("\"records\":1") != std::string::npos; }))
        << EngineState();
  }
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  const auto status = agent_->Wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM\n" << agent_->Stdout();
  EXPECT_EQ(*status, 0) << agent_->Stdout();
  EXPECT_NE(agent_->Stdout().find("Health client: xal-havlo stopped"), std::string::npos) << agent_->Stdout();
}

INSTANTIATE_TEST_SUITE_P(Stalls, IdsStalledEngineCase,
                         ::testing::Values(Stall{"ListenNeverAccept", "listen stall-accept"},
                                           Stall{"AcceptNeverAnswer", "listen stall-answer"},
                                           Stall{"CommandNeverAnswered", "reply 3 stall"}),
                         [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.what); });

// An engine that stalls its accepts and then recovers: the agent connects once it can.
TEST_F(IdsStalledEngine, AnEngineThatRecoversIsConnected) {
  ASSERT_TRUE(StartDatabase("0"));
  ASSERT_TRUE(StartEngine());
  ASSERT_EQ(SimCommand(EngineCtl(), "listen stall-accept"), "ok");
  StartIdsAgent();
  ASSERT_TRUE(agent_->WaitForOutput("ids: IDSEngine::setupSocket: Invoked")) << agent_->Stdout();
  ASSERT_EQ(SimCommand(EngineCtl(), "recover"), "ok");
  ASSERT_TRUE(Eventually([&] { return EngineState().find("\"version_requests\":2") != std::string::npos; }))
      << EngineState() << agent_->Stdout();
  ASSERT_TRUE(agent_->WaitForOutput("Start running cli server")) << agent_->Stdout();
  std::string reply;
  ASSERT_TRUE(Eventually([&] {
    QueryEngineStatus();
    appctl_->Wait(20s);
    reply = appctl_->Stdout();
    return reply.find("\"status\":true") != std::string::npos;
  }));
  EXPECT_EQ(reply, "{\"ids_engine_status\":{\"status\":true,\"uptime\":42}}\n");
}

}  // namespace
}  // namespace Havlo::test
