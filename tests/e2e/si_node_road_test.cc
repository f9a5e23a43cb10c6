// Service insertion with the whole node: the redirection policy of
// examples/desired/11-service-insertion.txt reaches the simulator's service-insertion device
// (the failure-policy and chain entries, the paths' NSH entries and fail states), the redirect
// rule of 20-service-insertion-rule.txt reaches vif-demo-1's service-insertion filter, and an
// endpoint the service-insertion module reports comes back into the database as the service
// VM's status. A restarted simulator learns from the agent what changes next: the policy's chain
// with a change of its service paths, the redirect rule on its new service-insertion filter with
// a change of the rule (the agent sends the devices what changes; the new filters' notifications
// renew the firewall's filters, not the service-insertion ones, which the agent keeps as it knew
// them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Eventually;

// The kernel's service-insertion filter on vif-demo-1, beside its firewall filter.
const char* const kSiFilter =
    "module xal_pelq_pyxlink filter add vif-demo-1 00000000-0000-4000-8000-00000000b001 agent=ostrad-si";
constexpr const char* kRedirect =
    "    rule 4011 l3 out redirect->00000000-0000-4000-8000-00000000c001 proto 6 cat 0 bucket 0 dport 80\n";

class SiNodeRoad : public Havlo::test::NodePrograms {};

TEST_F(SiNodeRoad, ThePolicyReachesTheDeviceAndTheRuleTheServiceInsertionFilter) {
  ASSERT_TRUE(StartNode({kSiFilter}));
  for (const char* file : {"01-segment.txt", "11-service-insertion.txt", "20-service-insertion-rule.txt"})
    Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] {
    return ModuleHasAll("si", {"fp-chain 00000000-0000-4000-8000-00000000c001 failure-policy 1\n",
                               "chain 00000000-0000-4000-8000-00000000c001 slots 7 110/210 110/210 110/210 111/211 "
                               "111/211 111/211 110/210\n",
                               "nsh spi 110 si 1 mac 02:00:00:00:0c:01\n", "nsh spi 211 si 1 mac 02:00:00:00:0c:02\n",
                               "spi 111 unfailed\n"});
  })) << ModuleState("si");
  ASSERT_TRUE(Eventually([&] { return ModuleHas("pelq", std::string("port si-vif-demo-1/ostrad-si: root mainrs mainrs_L2 shared\n"
                                                                   "  ruleset mainrs (1 rules)\n") + kRedirect); }))
      << ModuleState("pelq");
  EXPECT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 1 barrier_number: 300"));
  EXPECT_TRUE(WaitForDb("RUNTIME_STATUS", "SET RUNTIME_STATUS { component_id: 1 }\n"));
  // The kernel reports the first path's service VM up, then gone.
  ASSERT_EQ(SimSet("si", "report up vif-svm-1"), "ok");
  EXPECT_TRUE(WaitForDb("SI_SERVICE_VM_STATUS", "SET SI_SERVICE_VM_STATUS { id: \"vif-svm-1\" status: true }"));
  EXPECT_THAT(Cli({"si/get-selected-service-paths", "5"}), HasSubstr("\"fwd_path_id\":110"));

  ASSERT_TRUE(RestartSimulator());
  ASSERT_TRUE(Eventually([&] { return ModuleHas("pelq", "port sfw-vif-demo-1/ostrad-sfw: "); })) << ModuleState("pelq");
  // The second path loses its hop's activity: the paths are chosen again and the new device
  // gets the policy's entries.
  std::string paths = Havlo::test::TempRoot::ReadFile(Desired("11-service-insertion.txt"));
  paths = paths.substr(paths.find("SET SI_SERVICE_PATH {\n  service_path_id: 11"));
  const auto active = paths.find("is_active: true");
  paths.replace(active, 15, "is_active: false");
  Ctl({"apply", root_.WriteFile("/path-11.txt", paths)});
  EXPECT_TRUE(Eventually([&] {
    return ModuleHasAll("si", {"chain 00000000-0000-4000-8000-00000000c001 slots 7 110/210 110/210 110/210 110/210 "
                               "110/210 110/210 110/210\n",
                               "nsh spi 111 si 1 mac 02:00:00:00:0c:02\n", "spi 111 failed\n", "spi 110 unfailed\n"});
  })) << ModuleState("si");
  // The rule takes port 8080 too.
  std::string rule = Havlo::test::TempRoot::ReadFile(Desired("20-service-insertion-rule.txt"));
  rule.replace(rule.find("ranges { start: 80 end: 80 }"), 28, "ranges { start: 80 end: 80 } ranges { start: 8080 end: 8080 }");
  rule.replace(rule.find("BARRIER 300"), 11, "BARRIER 301");
  Ctl({"apply", root_.WriteFile("/rule.txt", rule)});
  EXPECT_TRUE(Eventually([&] {
    return ModuleHas("pelq", "rule 4011 l3 out redirect->00000000-0000-4000-8000-00000000c001 proto 6 cat 0 bucket 0 "
                             "dport 80,8080\n");
  })) << ModuleState("pelq");
  ASSERT_EQ(SimSet("si", "report delete vif-svm-1"), "ok");
  EXPECT_TRUE(Eventually([&] { return !DbHas("SI_SERVICE_VM_STATUS", "vif-svm-1"); }));
}

}  // namespace
