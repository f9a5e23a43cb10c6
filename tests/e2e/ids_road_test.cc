// Intrusion detection with the whole node: examples/desired/22-ids.txt turns it on, and its
// signature bundle, profile and rule reach the engine simulator (a reload of the signatures the
// agent unpacked under the engine's configuration directory, the profile, the rule), the IDS rule
// reaches vif-demo-1's kernel filter in the datapath simulator, and the database holds the
// processed barrier and the realisation status of intrusion detection. A restarted datapath's
// filter gets the rule again; a restarted engine gets everything again, and the realisation
// status follows what it answers: an error while it refuses the signature reload, none once
// it takes everything again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::TempRoot;

// Intrusion detection's realisation status without errors, and with the failed push's.
constexpr const char* kNoErrors = "SET RUNTIME_STATUS { component_id: 13 }\n";
constexpr const char* kPushFailed = "SET RUNTIME_STATUS { component_id: 13 errors { error_code: 8000 ";
constexpr const char* kRule = "    rule 2011 l3 inout detect-prevent ids 00000000000040008000000000006101 cat 0 bucket 0\n";

class IdsRoad : public Havlo::test::NodePrograms {
 protected:
  // A number of the engine simulator's state ("reloads", "rules", ...); -1 when absent.
  long Engine(const std::string& key) const {
    const std::string state = EngineCommand("state");
    const auto at = state.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atol(state.c_str() + at + key.size() + 3);
  }
};

TEST_F(IdsRoad, TheBundleProfileAndRuleReachTheEngineAndTheRuleTheFilter) {
  ASSERT_TRUE(StartNode());
  ASSERT_TRUE(Eventually([&] { return Engine("reloads") >= 0; })) << EngineCommand("state");
  const long reloads = Engine("reloads");
  for (const char* file : {"01-segment.txt", "22-ids.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] { return Engine("rules") == 1 && Engine("profiles") == 1; })) << EngineCommand("state");
  EXPECT_GT(Engine("reloads"), reloads) << "the engine reloaded its signatures";
  EXPECT_EQ(TempRoot::ReadFile(root_.Under("/etc/xal-idps/bundles/system/rules/xal-idps.rules")),
            TempRoot::ReadFile(Havlo::test::Source("examples/ids/bundle/rules/xal-idps.rules")));
  EXPECT_EQ(TempRoot::ReadFile(root_.Under("/etc/xal-idps/xal-idps.addrs.yaml")),
            TempRoot::ReadFile(Havlo::test::Source("examples/ids/bundle/xal-idps.addrs.yaml")));
  EXPECT_THAT(TempRoot::ReadFile(root_.Under("/etc/xal-idps/classification.config")),
              HasSubstr("config classification: attempted-recon"));
  EXPECT_TRUE(Eventually([&] { return ModuleHas("pelq", kRule); })) << ModuleState("pelq");
  ASSERT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 10 barrier_number: 400"));
  EXPECT_TRUE(DbHas("RUNTIME_STATUS", kNoErrors)) << Ctl({"dump", "RUNTIME_STATUS"});
  EXPECT_THAT(Cli({"ids/get/engine/rules"}), HasSubstr("{\"rule_id\":2011,\"rule_action\":\"Prevent\"}"));
  EXPECT_THAT(Cli({"ids/get/status"}), HasSubstr("\"status\":true"));

  ASSERT_TRUE(RestartSimulator());
  EXPECT_TRUE(Eventually([&] { return ModuleHas("pelq", kRule); })) << ModuleState("pelq");

  // The engine restarts refusing the signature reload (command 13): the agent's push fails and
  // the database holds the realisation error.
  ASSERT_EQ(EngineCommand("reply 13 error"), "ok");
  ASSERT_EQ(EngineCommand("restart"), "ok");
  EXPECT_TRUE(WaitForDb("RUNTIME_STATUS", kPushFailed)) << Ctl({"dump", "RUNTIME_STATUS"});

  // It restarts taking everything: the agent connects again, pushes the whole configuration
  // and clears the error.
  const long before = Engine("reloads");
  ASSERT_EQ(EngineCommand("recover"), "ok");
  ASSERT_EQ(EngineCommand("restart"), "ok");
  EXPECT_TRUE(Eventually([&] { return Engine("reloads") > before && Engine("rules") == 1 && Engine("profiles") == 1; }))
      << EngineCommand("state");
  EXPECT_TRUE(WaitForDb("RUNTIME_STATUS", kNoErrors)) << Ctl({"dump", "RUNTIME_STATUS"});
}

}  // namespace
