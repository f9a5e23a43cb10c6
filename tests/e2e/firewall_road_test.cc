// The firewall with the whole node: the section of examples/desired/17-firewall.txt reaches the
// kernel filter of vif-demo-1 in the simulator's firewall module with the rules the database
// holds, the shared address-set filter holds the section's address set, the database holds the
// firewall's processed barrier and its realisation status, and the operator sees the rules; a
// restarted simulator's filter gets the rules again; deleting the section (18-firewall-delete.txt)
// removes them. A section deleted without its rules is refused whole and the realisation status
// in the database says why, while the filter keeps the rules it had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::Strings;

constexpr const char* kRule1011 =
    "rule 1011 l3 in allow proto 6 src container 00000000-0000-4000-8000-000000002101 strict cat 5 bucket 3 dport 22";
constexpr const char* kRule1012 = "rule 1012 l3 inout drop log strict cat 5 bucket 3";

class FirewallRoad : public Havlo::test::NodePrograms {
 protected:
  // The indented lines of one entity of the firewall module's state (the lines after its head,
  // up to the next head), with their indentation taken off.
  Strings Entity(const std::string& head) const {
    std::istringstream lines(ModuleState("pelq"));
    Strings out;
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] != ' ') {
        in = line == head;
        continue;
      }
      if (in) out.push_back(line.substr(line.find_first_not_of(' ')));
    }
    return out;
  }
  // The rules on vif-demo-1's kernel filter, in their order.
  Strings VifOneRules() const {
    Strings rules;
    for (const std::string& l : Entity("port sfw-vif-demo-1/ostrad-sfw: root mainrs mainrs_L2 shared"))
      if (l.rfind("rule ", 0) == 0) rules.push_back(l);
    return rules;
  }
  // The firewall's realisation status (component 1) as the database holds it.
  std::string Status() {
    std::istringstream lines(Ctl({"dump", "RUNTIME_STATUS"}));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("SET RUNTIME_STATUS { component_id: 1 ", 0) == 0) return line;
    return {};
  }
};

TEST_F(FirewallRoad, ASectionsRulesReachVifOnesFilterAndLeaveWithTheSection) {
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "17-firewall.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] { return VifOneRules().size() == 2; })) << ModuleState("pelq");
  EXPECT_THAT(VifOneRules(), ElementsAre(kRule1011, kRule1012));
  // The rules the database holds, applied to vif-demo-1's port, which is the filter's LSP.
  const std::string rules = Ctl({"dump", "RULE"});
  EXPECT_THAT(rules, HasSubstr("rule_id: 1011"));
  EXPECT_THAT(rules, HasSubstr("applied_to { lsps: 00000000-0000-4000-8000-00000000b001 }"));
  EXPECT_TRUE(ModuleHas("pelq", "filter sfw-vif-demo-1 agent ostrad-sfw vif vif-demo-1 lsp "
                                "00000000-0000-4000-8000-00000000b001 "));
  EXPECT_THAT(Entity("port sfw-vif-demo-2/ostrad-sfw: root mainrs mainrs_L2 shared"),
              ElementsAre("ruleset mainrs (0 rules)", "ruleset mainrs_L2 (0 rules)"))
      << "the rules apply to vif-demo-1's port alone";
  EXPECT_THAT(Entity("port shared-addrset-filter-/ostrad-sfw:"),
              ElementsAre("addrset 00000000-0000-4000-8000-000000002101 type 0: 10.0.0.0/24 192.0.2.0/28"));
  ASSERT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 1 barrier_number: 200"));
  EXPECT_EQ(Status(), "SET RUNTIME_STATUS { component_id: 1 }") << "realised without errors";
  EXPECT_THAT(Cli({"dfw/rules", "vif-demo-1"}), HasSubstr(kRule1012));

  // A new firewall module makes the filters anew: the agent imports them and realises the
  // section on vif-demo-1's again.
  ASSERT_TRUE(RestartSimulator());
  ASSERT_TRUE(Eventually([&] { return VifOneRules().size() == 2; })) << ModuleState("pelq");
  EXPECT_THAT(VifOneRules(), ElementsAre(kRule1011, kRule1012));

  Ctl({"apply", Desired("18-firewall-delete.txt")});
  ASSERT_TRUE(Eventually([&] { return VifOneRules().empty(); })) << ModuleState("pelq");
  EXPECT_TRUE(Entity("port shared-addrset-filter-/ostrad-sfw:").empty()) << ModuleState("pelq");
  ASSERT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 1 barrier_number: 201"));
  EXPECT_EQ(Status(), "SET RUNTIME_STATUS { component_id: 1 }");
}

TEST_F(FirewallRoad, ASectionDeletedWithoutItsRulesIsReportedInTheRealisationStatus) {
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "17-firewall.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] { return VifOneRules().size() == 2; })) << ModuleState("pelq");
  root_.WriteFile("/section-only.txt",
                  "CLEAR RULE_SECTION { id: 00000000-0000-4000-8000-000000002001 }\nBARRIER 202\nCOMMIT\n");
  Ctl({"apply", root_.Under("/section-only.txt")});
  ASSERT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 1 barrier_number: 202"));
  ASSERT_TRUE(Eventually([&] { return !Status().empty() && Status().find("errors") != std::string::npos; }));
  EXPECT_THAT(Status(), HasSubstr("entity_id: 00000000-0000-4000-8000-000000002011 error_code: 1000 "
                                  "error_message: \" Bad rule (no existing section): 1011\""));
  EXPECT_THAT(VifOneRules(), ElementsAre(kRule1011, kRule1012)) << "the kernel keeps what it had";
}

}  // namespace
