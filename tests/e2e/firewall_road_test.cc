// The firewall with the whole node: the section of examples/desired/17-firewall.txt reaches the
// kernel filter of vif-demo-1 in the simulator's firewall module with the rules the database
// holds, the shared address-set filter holds the section's address set, the database holds the
// firewall's processed barrier and its realisation status, and the operator sees the rules; a
// restarted simulator's filter gets the rules again, with an address set changed while it was
// down, whose barrier and status the agent writes anew; deleting the section (18-firewall-delete.txt)
// removes them. A section deleted without its rules is refused whole and the realisation status
// in the database says why, while the filter keeps the rules it had.
//
// IP-reputation data (examples/desired/17-firewall-reputation.txt): its chunks reach the
// firewall module with the drop rule that uses them; as soon as the barrier of a chunk delete is
// processed the module holds the others; a restarted simulator, and a chunk added while it was
// down, leave it with every chunk, rule and address set the database holds; each time the drop
// rule drops a packet from an address of every chunk held, and not one from the deleted
// chunk's; a chunk deleted while the agent was away from the database never comes back; and the
// rule the library cannot express is an error of the firewall's realisation status that names
// it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::Strings;
using Havlo::test::TempRoot;
using namespace std::chrono_literals;

constexpr const char* kRule1011 =
    "rule 1011 l3 in allow proto 6 src container 00000000-0000-4000-8000-000000002101 strict cat 5 bucket 3 dport 22";
constexpr const char* kRule1012 = "rule 1012 l3 inout drop log strict cat 5 bucket 3";

class FirewallRoad : public Havlo::test::NodePrograms {
 protected:
  // The indented lines of one entity of the firewall module's state (the lines after its head,
  // up to the next head), with their indentation taken off.
  static Strings Entity(const std::string& head, const std::string& state) {
    std::istringstream lines(state);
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
  Strings Entity(const std::string& head) const { return Entity(head, ModuleState("pelq")); }
  // The rules on vif-demo-1's kernel filter, in their order.
  static Strings VifOneRules(const std::string& state) {
    Strings rules;
    for (const std::string& l : Entity("port sfw-vif-demo-1/ostrad-sfw: root mainrs mainrs_L2 shared", state))
      if (l.rfind("rule ", 0) == 0) rules.push_back(l);
    return rules;
  }
  Strings VifOneRules() const { return VifOneRules(ModuleState("pelq")); }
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
  // section on vif-demo-1's again, with the address set as it was changed while the module was
  // away; the change's barrier is processed and the status, failed while the module was away,
  // is written anew as a success.
  ASSERT_TRUE(RestartSimulator({}, [&] {
    root_.WriteFile("/while-down.txt",
                    "SET CONTAINER { id: 00000000-0000-4000-8000-000000002101 ip_addresses: 10.0.0.0/24 "
                    "ip_addresses: 192.0.2.0/28 ip_addresses: 198.18.0.0/15 }\nBARRIER 250\nCOMMIT\n");
    Ctl({"apply", root_.Under("/while-down.txt")});
    EXPECT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 1 barrier_number: 250"));
  }));
  ASSERT_TRUE(Eventually([&] { return VifOneRules().size() == 2; })) << ModuleState("pelq");
  EXPECT_THAT(VifOneRules(), ElementsAre(kRule1011, kRule1012));
  ASSERT_TRUE(Eventually([&] {
    return Entity("port shared-addrset-filter-/ostrad-sfw:") ==
           Strings{"addrset 00000000-0000-4000-8000-000000002101 type 0: 10.0.0.0/24 192.0.2.0/28 198.18.0.0/15"};
  })) << ModuleState("pelq");
  EXPECT_TRUE(Eventually([&] { return Status() == "SET RUNTIME_STATUS { component_id: 1 }"; })) << Status();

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

// The chunks' lines of the firewall module's state: slot left out, id, bucket and entries.
constexpr const char* kChunk1 = "00000000-0000-4000-8000-000000003731 bucket 1 count 1";
constexpr const char* kChunk2 = "00000000-0000-4000-8000-000000003732 bucket 1 count 2";
constexpr const char* kChunk3 = "00000000-0000-4000-8000-000000003733 bucket 1 count 1";
constexpr const char* kChunk4 = "00000000-0000-4000-8000-000000003734 bucket 1 count 1";
constexpr const char* kWebTier = "addrset 00000000-0000-4000-8000-000000002101 type 0: 10.0.0.0/24 192.0.2.0/28";
// The firewall's status while rule 3712 is configured: realised but for it.
constexpr const char* kRefusedRule =
    "SET RUNTIME_STATUS { component_id: 1 errors { entity_id: 00000000-0000-4000-8000-000000003712 error_code: 1000 "
    "error_message: \" Bad rule (cannot be enforced): 3712\" } }";

class FirewallChunksRoad : public FirewallRoad {
 protected:
  // The firewall module's state as it is now (written at the asking, not at its interval).
  std::string FirewallNow() {
    const std::string path = root_.Under("/firewall-now.state");
    ::unlink(path.c_str());
    SimSet("pelq", "state " + path);
    Eventually([&] { return ::access(path.c_str(), F_OK) == 0; }, 10s);
    return TempRoot::ReadFile(path);
  }
  static Strings Chunks(const std::string& state) {
    std::istringstream lines(state);
    Strings out;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("chunk ", 0) != 0) continue;
      const auto id = line.find(' ', 6);
      out.push_back(line.substr(id + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The ids of the rules on vif-demo-1's kernel filter, in their order.
  static Strings RuleIds(const std::string& state) {
    Strings ids;
    for (const std::string& l : VifOneRules(state)) ids.push_back(l.substr(0, l.find(' ', 5)));
    return ids;
  }
  static Strings SharedSets(const std::string& state) {
    return Entity("port shared-addrset-filter-/ostrad-sfw:", state);
  }
  // The firewall module's verdict on TCP to port 80 from `source` into vif-demo-1 (10.0.0.5).
  std::string WebVerdict(const std::string& source) {
    return SimSet("pelq", "verdict vif-demo-1 in tcp " + source + " 10.0.0.5 80");
  }
  // Rule 3711 drops TCP to port 80 from an address of each chunk given (with the last digits of
  // the chunk's id); from the deleted chunk's address only rule 1012, which drops everything.
  void ExpectDroppedByReputation(std::initializer_list<std::pair<const char*, const char*>> addressAndChunk) {
    for (const auto& [address, chunk] : addressAndChunk) {
      EXPECT_EQ(WebVerdict(address),
                std::string("verdict rule 3711 drop, src in chunk 00000000-0000-4000-8000-00000000") + chunk +
                    " bucket 1")
          << address;
    }
    EXPECT_EQ(WebVerdict("198.51.100.2"), "verdict rule 1012 drop") << "chunk 3732's address";
  }
  void Apply(const std::string& name, const std::string& text) { Ctl({"apply", root_.WriteFile(name, text)}); }
  bool Processed(uint64_t barrier) {
    return WaitForDb("PROCESSED_BARRIER", "vertical_id: 1 barrier_number: " + std::to_string(barrier));
  }
  // The section, its rules and the three chunks on the firewall of 17-firewall.txt.
  bool StartWithChunks() {
    if (!StartNode()) return false;
    for (const char* file : {"01-segment.txt", "17-firewall.txt", "17-firewall-reputation.txt"})
      Ctl({"apply", Desired(file)});
    EXPECT_TRUE(Processed(300));
    const std::string state = FirewallNow();
    EXPECT_EQ(Chunks(state), (Strings{kChunk1, kChunk2, kChunk3})) << state;
    EXPECT_EQ(RuleIds(state), (Strings{"rule 3711", "rule 1011", "rule 1012"})) << state;
    return !::testing::Test::HasFailure();
  }
};

TEST_F(FirewallChunksRoad, AChunkDeleteAndASimulatorRestartLeaveTheKernelWithTheDatabasesChunks) {
  ASSERT_TRUE(StartWithChunks());
  const std::string dropRule = [&] {
    for (const std::string& l : VifOneRules(FirewallNow()))
      if (l.rfind("rule 3711 ", 0) == 0) return l;
    return std::string();
  }();
  EXPECT_THAT(dropRule, HasSubstr(" drop proto 6 src iprep "));
  // The rule with a mixed side is not in the kernel, and the database says so.
  EXPECT_EQ(Status(), kRefusedRule);

  // A chunk delete: once its barrier is processed the kernel holds the other two, with the rule.
  Apply("/delete-chunk.txt", "CLEAR IP_REPUTATION_CONFIG { id: 00000000-0000-4000-8000-000000003732 }\n"
                             "BARRIER 301\nCOMMIT\n");
  ASSERT_TRUE(Processed(301));
  std::string state = FirewallNow();
  EXPECT_EQ(Chunks(state), (Strings{kChunk1, kChunk3})) << state;
  EXPECT_EQ(RuleIds(state), (Strings{"rule 3711", "rule 1011", "rule 1012"})) << state;
  ExpectDroppedByReputation({{"198.51.100.1", "3731"}, {"203.0.113.7", "3733"}});

  // A new firewall module, and a chunk added while there was none: with no further database
  // change the module ends with every chunk, rule and address set the database holds.
  ASSERT_TRUE(RestartSimulator({}, [&] {
    Apply("/add-chunk.txt",
          "SET IP_REPUTATION_CONFIG { id: 00000000-0000-4000-8000-000000003734 bucket: 1 "
          "data: \"\\012\\014\\010\\211\\342\\201\\330\\014\\020\\040\\030\\001\\040\\001\" }\nBARRIER 302\nCOMMIT\n");
    EXPECT_TRUE(Processed(302));
  }));
  EXPECT_TRUE(Eventually([&] {
    state = FirewallNow();
    return Chunks(state) == Strings{kChunk1, kChunk3, kChunk4} &&
           RuleIds(state) == Strings{"rule 3711", "rule 1011", "rule 1012"} &&
           SharedSets(state) == Strings{kWebTier};
  })) << state;
  ExpectDroppedByReputation({{"198.51.100.1", "3731"}, {"203.0.113.7", "3733"}, {"203.0.113.9", "3734"}});
  // The status the agent writes anew once the module is back.
  EXPECT_TRUE(Eventually([&] { return Status() == kRefusedRule; })) << Status();
}

// The agent away from the database while a chunk is deleted: the full sync of its return
// removes the chunk from the kernel, and a later delete of another one never brings it back.
TEST_F(FirewallChunksRoad, AChunkDeletedWhileTheAgentWasAwayNeverReturns) {
  ASSERT_TRUE(StartWithChunks());
  const std::string port = port_;
  db_->Signal(SIGTERM);
  db_->Wait(20s);
  ASSERT_TRUE(StartDatabase("0")) << db_->Stderr();  // the same journal, on a port the agent does not know
  Apply("/away.txt", "CLEAR IP_REPUTATION_CONFIG { id: 00000000-0000-4000-8000-000000003732 }\nBARRIER 310\nCOMMIT\n");
  db_->Signal(SIGTERM);
  db_->Wait(20s);
  ASSERT_TRUE(StartDatabase(port)) << db_->Stderr();
  ASSERT_TRUE(Processed(310));
  std::string state = FirewallNow();
  EXPECT_EQ(Chunks(state), (Strings{kChunk1, kChunk3})) << state;
  EXPECT_EQ(RuleIds(state), (Strings{"rule 3711", "rule 1011", "rule 1012"})) << state;

  Apply("/delta.txt", "CLEAR IP_REPUTATION_CONFIG { id: 00000000-0000-4000-8000-000000003733 }\nBARRIER 311\nCOMMIT\n");
  ASSERT_TRUE(Processed(311));
  state = FirewallNow();
  EXPECT_EQ(Chunks(state), Strings{kChunk1}) << state;
}

}  // namespace
