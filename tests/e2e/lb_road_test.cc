// The load balancer with the whole node: the service, virtual server and pool of
// examples/desired/19-load-balancer.txt reach the simulator's firewall device as the load
// balancer's configuration (command 43), the service on the logical switch ports of its group;
// the firewall takes the group too (the operator sees it among vif-demo-1's containers) and its
// realisation status in the database lists no error. A change made while the datapath is away
// fails; the restarted datapath, which starts without the configuration, takes the whole of it
// with the agent's next change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Eventually;

constexpr const char* kService =
    "lb-service 00000000-0000-4000-8000-000000003501 name \"web-lb\" created 0 default 0 log 6 "
    "lsps [00000000-0000-4000-8000-00000000b001]";
constexpr const char* kServer =
    "lb-vs 00000000-0000-4000-8000-000000003001 service 00000000-0000-4000-8000-000000003501 pool "
    "00000000-0000-4000-8000-000000003101 10.0.0.100:80 proto 6 idle 1800 close 8 persist 300 name \"web-vip\" log 0/0";
constexpr const char* kPool =
    "lb-pool 00000000-0000-4000-8000-000000003101 name \"web-pool\" algorithm 1 services "
    "[00000000-0000-4000-8000-000000003501] members [10.0.0.5:8080/1,10.0.0.6:8080/2]";

class LbRoad : public Havlo::test::NodePrograms {
 protected:
  // Records of the agent's log holding the text.
  size_t Count(const std::string& text) const {
    const std::string out = agent_->Stdout();
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(LbRoad, TheServiceServerAndPoolReachTheDatapathAndANewDatapathTakesThemWholeAfterAFailedChange) {
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "19-load-balancer.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] { return ModuleHasAll("pelq", {kService, kServer, kPool}); })) << ModuleState("pelq");
  EXPECT_THAT(Cli({"dfw/vifcontainers", "vif-demo-1"}), HasSubstr("\"uuid\":\"00000000-0000-4000-8000-000000003401\""));
  EXPECT_TRUE(WaitForDb("RUNTIME_STATUS", "SET RUNTIME_STATUS { component_id: 1 }\n"));

  // The pool gains a member while the datapath is away: the update finds no device.
  const size_t failures = Count("LB: Failed to update LB config");
  ASSERT_TRUE(RestartSimulator({}, [&] {
    Ctl({"apply", root_.WriteFile("/pool.txt",
                                  "SET LB_POOL { id: 00000000-0000-4000-8000-000000003101 display_name: \"web-pool\"\n"
                                  "  algorithm: 1 members { ip_address: 10.0.0.5 port: \"8080\" weight: 1 }\n"
                                  "  members { ip_address: 10.0.0.6 port: \"8080\" weight: 2 }\n"
                                  "  members { ip_address: 10.0.0.7 port: \"8080\" weight: 1 } }\nCOMMIT\n")});
    EXPECT_TRUE(Eventually([&] { return Count("LB: Failed to update LB config") > failures; }));
  }));
  ASSERT_TRUE(Eventually([&] { return ModuleHas("pelq", "filter-queries"); })) << ModuleState("pelq");
  EXPECT_FALSE(ModuleHas("pelq", "lb-")) << "a new datapath holds no configuration of its own";
  // The next change, the virtual server's name, brings the whole configuration, with the member
  // added while the datapath was away.
  std::string server = Havlo::test::TempRoot::ReadFile(Desired("19-load-balancer.txt"));
  server = server.substr(server.find("SET LB_VIRTUAL_SERVER"));
  server = server.substr(0, server.find("SET LB_SERVICE"));
  server.replace(server.find("\"web-vip\""), 9, "\"web-vip-2\"");
  Ctl({"apply", root_.WriteFile("/server.txt", server + "COMMIT\n")});
  EXPECT_TRUE(Eventually([&] {
    return ModuleHasAll("pelq", {kService, "persist 300 name \"web-vip-2\"",
                                 "members [10.0.0.5:8080/1,10.0.0.6:8080/2,10.0.0.7:8080/1]"});
  })) << ModuleState("pelq");
}

}  // namespace
