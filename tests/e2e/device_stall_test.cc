// The agent against devices that hang, through the real programs: a firewall device that listens
// and never accepts, one that accepts and never answers (the agent with its firewall app and the
// database server), and the whole node whose datapath simulator is stopped (SIGSTOP) while
// firewall sections are written. In each, SIGTERM ends the agent in order within 10 s.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/RoadSupport.h"
#include "tests/support/kdev/StalledDevice.h"

namespace Havlo::test {
namespace {

// SIGTERM; the agent must end with status 0 and its shutdown's last record within 10 s.
void ExpectOrderlyEnd(ChildProcess& agent) {
  ASSERT_TRUE(agent.Signal(SIGTERM));
  const auto status = agent.Wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM\n" << agent.HangReport();
  EXPECT_EQ(*status, 0) << agent.Stdout();
  EXPECT_NE(agent.Stdout().find("Health client: xal-havlo stopped"), std::string::npos) << agent.Stdout();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class StalledFirewallDevice : public RoadPrograms, public ::testing::WithParamInterface<StalledDevice::Stall> {};

TEST_P(StalledFirewallDevice, SigtermEndsTheAgentInOrder) {
  ASSERT_TRUE(StartDatabase("0"));
  StalledDevice device(root_.Under("/dev/xal-pelq"), GetParam());
  ASSERT_TRUE(device.Ready());
  StartAgent(WriteAgentConfig("<app><name>dfw</name><enabled>true</enabled><config/></app>"));
  ASSERT_TRUE(agent_->WaitForOutput("dfw: DfwFilterRepo started")) << agent_->Stdout();
  if (GetParam() == StalledDevice::Stall::kNeverAnswers) {
    // The filter query's request has reached the device: its reply is waited for.
    ASSERT_TRUE(Eventually([&] { return device.Received() != 0; })) << agent_->Stdout();
  } else {
    // The filter query starts with the repository; let it reach its open.
    std::this_thread::sleep_for(300ms);
  }
  ExpectOrderlyEnd(*agent_);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledFirewallDevice,
                         ::testing::Values(StalledDevice::Stall::kTakesNoOpener, StalledDevice::Stall::kNeverAnswers),
                         [](const ::testing::TestParamInfo<StalledDevice::Stall>& info) {
                           return std::string(info.param == StalledDevice::Stall::kTakesNoOpener ? "ListenNeverAccept"
                                                                                                   : "AcceptNeverAnswer");
                         });

class StoppedDatapath : public NodePrograms {
 protected:
  void TearDown() override {
    if (sim_) sim_->Signal(SIGCONT);  // a stopped simulator takes no SIGTERM
    NodePrograms::TearDown();
  }
};

TEST_F(StoppedDatapath, SigtermEndsTheAgentInOrderWhileFirewallSectionsWait) {
  // The service-insertion alarm is polled every second, so that its polls meet the stopped
  // devices too.
  root_.WriteFile("/etc/ostrad/monitoring/havlo_si.conf", "poll 1\n");
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "11-service-insertion.txt", "17-firewall.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] { return ModuleHas("pelq", "rule 1011"); })) << ModuleState("pelq");
  EXPECT_NE(Cli({"dfw/setloglevel", "debug"}).find("\"result\":\"success\""), std::string::npos);
  const std::string passStarts = "dfw: process loop wakes up to process request";
  const size_t before = Count(agent_->Stdout(), passStarts);
  ASSERT_TRUE(sim_->Signal(SIGSTOP));
  Ctl({"apply", Desired("18-firewall-delete.txt")});
  Ctl({"apply", Desired("17-firewall.txt")});
  // The firewall's pass over the new sections has begun: its device calls wait on the stopped
  // simulator.
  ASSERT_TRUE(Eventually([&] { return Count(agent_->Stdout(), passStarts) > before; })) << agent_->Stdout();
  std::this_thread::sleep_for(300ms);
  ExpectOrderlyEnd(*agent_);
}

}  // namespace
}  // namespace Havlo::test
