// The load balancer with the whole node: the service, virtual server and pool of
// examples/desired/19-load-balancer.txt reach the simulator's firewall device as the load
// balancer's configuration (command 43), field by field, the service on the logical switch
// ports of its group; the app's own status is its send (the agent's record of what the device
// took) and the device's count of the updates it took (the load balancer writes nothing into
// the database); the firewall takes the group too (the operator sees it among vif-demo-1's
// containers). A restarted datapath, which starts without the configuration, gets the whole of
// it back from the agent with no database change, once; a change made while the datapath is
// away fails, and the datapath that comes back holds it too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Eventually;

constexpr const char* kService =
    "lb-service 00000000-0000-4000-8000-000000003501 name \"web-lb\" created 0 default 0 log 6 "
    "lsps [00000000-0000-4000-8000-00000000b001]\n";
constexpr const char* kServer =
    "lb-vs 00000000-0000-4000-8000-000000003001 service 00000000-0000-4000-8000-000000003501 pool "
    "00000000-0000-4000-8000-000000003101 10.0.0.100:80 proto 6 idle 1800 close 8 persist 300 name \"web-vip\" "
    "log 0/0\n";
constexpr const char* kPool =
    "lb-pool 00000000-0000-4000-8000-000000003101 name \"web-pool\" algorithm 1 services "
    "[00000000-0000-4000-8000-000000003501] members [10.0.0.5:8080/1,10.0.0.6:8080/2]\n";
constexpr const char* kSent = "LB: Sent LB config update to kernel, full sync ";

class LbRoad : public Havlo::test::NodePrograms {
 protected:
  // Records of the agent's log holding the text.
  size_t Count(const std::string& text) const {
    const std::string out = agent_->Stdout();
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // The text of the agent's last record holding `text`, from there to the end of its line.
  std::string LastRecord(const std::string& text) const {
    const std::string out = agent_->Stdout();
    const auto at = out.rfind(text);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  }
  // The device's load-balancer lines (its configuration and its status line), in its order.
  std::string LbLines() const {
    std::istringstream in(ModuleState("pelq"));
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("lb-", 0) == 0) out += line + "\n";
    return out;
  }
  void ApplyTheLoadBalancer() {
    for (const char* file : {"01-segment.txt", "19-load-balancer.txt"}) Ctl({"apply", Desired(file)});
  }
};

TEST_F(LbRoad, TheServiceServerAndPoolReachTheDeviceFieldByField) {
  ASSERT_TRUE(StartNode());
  ApplyTheLoadBalancer();
  // The agent's first full sync (no object yet) and the transaction of the load balancer.
  const std::string expected = std::string(kService) + kServer + kPool + "lb-updates 2 full-syncs 1\n";
  ASSERT_TRUE(Eventually([&] { return LbLines() == expected; })) << LbLines();
  EXPECT_EQ(LastRecord(kSent), std::string(kSent) + "false, buf len 960, data len 568, entries 3");
  EXPECT_EQ(Count("LB: Failed to update LB config"), 0u);
  EXPECT_EQ(Count("LB: Aborted LB config update"), 0u);
  EXPECT_THAT(Cli({"dfw/vifcontainers", "vif-demo-1"}), HasSubstr("\"uuid\":\"00000000-0000-4000-8000-000000003401\""));
}

TEST_F(LbRoad, ARestartedDatapathGetsTheWholeConfigurationBackOnceAndWhatChangedWhileItWasAway) {
  ASSERT_TRUE(StartNode());
  ApplyTheLoadBalancer();
  const std::string configuration = std::string(kService) + kServer + kPool;
  ASSERT_TRUE(Eventually([&] { return LbLines().rfind(configuration, 0) == 0; })) << LbLines();

  // No database change: the new device takes the whole configuration in one full update.
  ASSERT_TRUE(RestartSimulator());
  EXPECT_TRUE(Eventually([&] { return LbLines() == configuration + "lb-updates 1 full-syncs 1\n"; })) << LbLines();
  EXPECT_EQ(Count("LB: Send full config update - device came back"), 1u);
  EXPECT_EQ(LastRecord(kSent), std::string(kSent) + "true, buf len 568, data len 568, entries 3");

  // The pool gains a member while the datapath is away: the update finds no device, and the
  // device that comes back holds the member too, with no further change.
  const size_t failures = Count("LB: Failed to update LB config");
  ASSERT_TRUE(RestartSimulator({}, [&] {
    Ctl({"apply", root_.WriteFile("/pool.txt",
                                  "SET LB_POOL { id: 00000000-0000-4000-8000-000000003101 display_name: \"web-pool\"\n"
                                  "  algorithm: 1 members { ip_address: 10.0.0.5 port: \"8080\" weight: 1 }\n"
                                  "  members { ip_address: 10.0.0.6 port: \"8080\" weight: 2 }\n"
                                  "  members { ip_address: 10.0.0.7 port: \"8080\" weight: 1 } }\nCOMMIT\n")});
    EXPECT_TRUE(Eventually([&] { return Count("LB: Failed to update LB config") > failures; }));
  }));
  std::string pool = kPool;
  pool.replace(pool.find("10.0.0.6:8080/2]"), 16, "10.0.0.6:8080/2,10.0.0.7:8080/1]");
  EXPECT_TRUE(Eventually([&] {
    return LbLines() == std::string(kService) + kServer + pool + "lb-updates 1 full-syncs 1\n";
  })) << LbLines();
  EXPECT_EQ(Count("LB: Send full config update - previous update error"), 1u);
}

}  // namespace
