// The road of service insertion with the real programs: cairndb-server, xal-dpsim playing the
// service-insertion module, xal-havlo with the service-insertion app, cairndb-ctl writing the
// desired state of examples/desired/ and ovs-appctl asking for the selected paths. Checks the
// selection the agent reports, the removal of a policy, and endpoint reports of the module
// coming back as service-VM status objects.
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::SimCommand;
using Havlo::test::Strings;

constexpr const char* kChannel = "xal_pelq_si_pyxlink";
constexpr const char* kPolicy = "00000000-0000-4000-8000-00000000c001";

class SiAppRoad : public Havlo::test::RoadPrograms {
 protected:
  void SetUp() override {
    const std::string file = WriteAgentConfig("<app><name>si</name><enabled>true</enabled><config/></app>");
    ASSERT_TRUE(StartDatabase("0")) << db_->Stderr();
    ASSERT_TRUE(StartSimulator({"--channel", std::string(kChannel) + "=si"}));
    StartAgent(file);
    ASSERT_TRUE(agent_->WaitForOutput("OnLinkStatusChange: Received xal_pelq_si_pyxlink up notification", 30s))
        << agent_->Stdout().substr(0, 4000);
    ASSERT_TRUE(agent_->WaitForOutput("CairndbClient: cairndb channel status turns to UP", 30s));
  }
  std::string Appctl(const Strings& words) {
    Strings args{"-t", root_.Under("/var/run/ostrad/xal-havlo/havlo-cli")};
    args.insert(args.end(), words.begin(), words.end());
    Havlo::test::ChildProcess appctl("/usr/bin/ovs-appctl", args, {}, root_.Under("/var"));
    appctl.Wait(20s);
    return appctl.Stdout() + appctl.Stderr();
  }
};

TEST_F(SiAppRoad, PathsAreSelectedAndThePolicyLeavesTheDatapath) {
  Ctl({"apply", Desired("11-service-insertion.txt")});
  ASSERT_TRUE(agent_->WaitForOutput(std::string("SIApp: sent chainEntry with UUID ") + kPolicy, 30s))
      << agent_->Stdout().substr(0, 8000);
  const std::string selected = Appctl({"si/get-selected-service-paths", "5"});
  EXPECT_NE(selected.find("\"si_selected_service_paths\""), std::string::npos) << selected;
  EXPECT_NE(selected.find("\"path_id\":10"), std::string::npos) << selected;
  EXPECT_NE(selected.find("\"path_id\":11"), std::string::npos) << selected;
  EXPECT_NE(Appctl({"si/get-ordered-service-paths", "0"}).find("Query Service Path fail"), std::string::npos);

  root_.WriteFile("/clear-policy.txt", std::string("CLEAR SI_REDIRECTION_POLICY { id: ") + kPolicy + " }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/clear-policy.txt")});
  ASSERT_TRUE(agent_->WaitForOutput(std::string("SIApp: deleted policyCache entry with UUID ") + kPolicy, 30s));
  EXPECT_TRUE(agent_->WaitForOutput(std::string("SIApp: sent chainDelEntry for failure policy with UUID: ") + kPolicy));
  EXPECT_TRUE(agent_->WaitForOutput(std::string("SIApp: sent chainDelEntry with UUID: ") + kPolicy));
}

TEST_F(SiAppRoad, EndpointReportsBecomeServiceVmStatusObjects) {
  ASSERT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " report up vif-svm-1"), "ok");
  ASSERT_TRUE(Eventually([&] { return Ctl({"dump", "SI_SERVICE_VM_STATUS"}).find("vif-svm-1") != std::string::npos; }));
  ASSERT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " report delete vif-svm-1"), "ok");
  EXPECT_TRUE(Eventually([&] { return Ctl({"dump", "SI_SERVICE_VM_STATUS"}).find("vif-svm-1") == std::string::npos; }));
}

}  // namespace
