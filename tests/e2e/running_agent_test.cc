// The running agent with the node's services around it: the monitoring service's configuration
// of the firewall's alarm source (a poll interval and a rule-limit threshold of 0 percent) makes
// the agent's firewall raise its per-host rule-limit alarm at the service's polls, which reach
// the source's sample file; and the start-up record of the intrusion-detection app.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/RoadSupport.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Eventually;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the sample file that contain every one of the texts.
size_t CountSamples(const std::string& file, std::initializer_list<const char*> texts) {
  std::istringstream lines(file);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    bool all = true;
    for (const char* t : texts) all = all && line.find(t) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

class RunningAgent : public Havlo::test::RoadPrograms {};

TEST_F(RunningAgent, TheMonitoringServicesPollsRaiseTheFirewallsRuleLimitAlarm) {
  // Rule limit per host exceeded (13) at 0 percent: any count, none included, exceeds it.
  root_.WriteFile("/etc/ostrad/monitoring/havlo_dfw.conf", "poll 0.2\n13 on 0\n");
  const std::string file = WriteAgentConfig("<app><name>dfw</name><enabled>true</enabled><config/></app>");
  ASSERT_TRUE(StartDatabase("0")) << db_->Stderr();
  ASSERT_TRUE(StartSimulator({"--channel", "xal_pelq_pyxlink=pelq"}));
  StartAgent(file);
  ASSERT_TRUE(agent_->WaitForOutput("dfw: Dfw AlarmReporter started successfully.", 30s))
      << agent_->Stdout().substr(0, 8000);
  const std::string samples = root_.Under("/var/run/ostrad/monitoring/havlo_dfw.samples");
  const auto raised = [&] {
    return CountSamples(ReadFile(samples), {"\"source\":\"havlo_dfw\"", "\"event_type\":13",
                                            "\"entity\":\"00000000-0000-0000-0000-000000000001\"",
                                            "\"raised\":true"});
  };
  // Polled again and again: each poll sends its sample.
  ASSERT_TRUE(Eventually([&] { return raised() >= 2; }, 30s)) << ReadFile(samples) << agent_->Stdout().substr(0, 8000);
  const std::string text = ReadFile(samples);
  EXPECT_NE(text.find("\\\"entity_id\\\": \\\"00000000-0000-0000-0000-000000000001\\\", \\\"transport_node_name\\\""),
            std::string::npos)
      << text;
  // Only the configured type's threshold moved: the per-host approaching alarm (80 percent of
  // 120000 rules) is cleared, never raised.
  EXPECT_EQ(CountSamples(text, {"\"event_type\":11", "\"raised\":true"}), 0u) << text;
  EXPECT_GE(CountSamples(text, {"\"event_type\":11", "\"raised\":false"}), 1u) << text;
}

TEST_F(RunningAgent, TheIntrusionDetectionAppSaysItStarted) {
  const std::string file = WriteAgentConfig("<app><name>ids</name><enabled>true</enabled><config/></app>");
  ASSERT_TRUE(StartDatabase("0")) << db_->Stderr();
  StartAgent(file);
  EXPECT_TRUE(agent_->WaitForOutput("Intrusion Detection Service application starts", 30s))
      << agent_->Stdout().substr(0, 8000);
}

}  // namespace
