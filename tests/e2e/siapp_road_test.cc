// The road of service insertion with the real programs: cairndb-server, xal-dpsim playing the
// service-insertion module (its device's state in a state file), xal-havlo with the
// service-insertion app, cairndb-ctl writing the desired state of examples/desired/ and
// ovs-appctl asking for the selected paths. Checks what the device holds (the failure-policy
// and chain entries, the paths' NSH entries and fail states) and the selection the agent
// reports, the removal of a policy, endpoint reports of the module coming back as service-VM
// status objects, and a restarted module that gets from the agent, with no database change,
// what the device held before.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/RoadSupport.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::SimCommand;
using Havlo::test::Strings;

constexpr const char* kChannel = "xal_pelq_si_pyxlink";
constexpr const char* kPolicy = "00000000-0000-4000-8000-00000000c001";

// What the device holds of the policy of 11-service-insertion.txt, each entry field by field
// (the chain's slots are compared with what the agent spread before).
constexpr const char* kFailurePolicyEntry = "fp-chain 00000000-0000-4000-8000-00000000c001 failure-policy 1\n";
constexpr const char* kChainEntry = "chain 00000000-0000-4000-8000-00000000c001 slots 7 ";
constexpr const char* kNshAndFailStates =
    "nsh spi 110 si 1 mac 02:00:00:00:0c:01\n"
    "nsh spi 111 si 1 mac 02:00:00:00:0c:02\n"
    "nsh spi 210 si 1 mac 02:00:00:00:0c:01\n"
    "nsh spi 211 si 1 mac 02:00:00:00:0c:02\n"
    "spi 110 unfailed\n"
    "spi 111 unfailed\n"
    "spi 210 unfailed\n"
    "spi 211 unfailed\n";

class SiAppRoad : public Havlo::test::RoadPrograms {
 protected:
  void SetUp() override {
    const std::string file = WriteAgentConfig("<app><name>si</name><enabled>true</enabled><config/></app>");
    ASSERT_TRUE(StartDatabase("0")) << db_->Stderr();
    ASSERT_TRUE(StartSimulator(SimulatorArgs()));
    StartAgent(file);
    ASSERT_TRUE(agent_->WaitForOutput("OnLinkStatusChange: Received xal_pelq_si_pyxlink up notification", 30s))
        << agent_->Stdout().substr(0, 4000);
    ASSERT_TRUE(agent_->WaitForOutput("CairndbClient: cairndb channel status turns to UP", 30s));
  }
  Strings SimulatorArgs() const { return {"--channel", std::string(kChannel) + "=si:statefile " + StatePath()}; }
  std::string StatePath() const { return root_.Under("/si.state"); }
  // What the service-insertion device holds (empty before the module wrote its state).
  std::string Device() const { return Havlo::test::TempRoot::ReadFile(StatePath()); }
  // The policy's entries of 11-service-insertion.txt, all in the device.
  bool HoldsThePolicy() const {
    const std::string d = Device();
    return d.find(kFailurePolicyEntry) != std::string::npos && d.find(kChainEntry) != std::string::npos &&
           d.find(kNshAndFailStates) != std::string::npos;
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
  ASSERT_TRUE(Eventually([&] { return HoldsThePolicy(); })) << Device();
  // Both paths share the seven slots of the chain entry.
  const std::string device = Device();
  const std::string slots = device.substr(device.find(kChainEntry) + std::strlen(kChainEntry));
  EXPECT_NE(slots.find("110/210"), std::string::npos) << device;
  EXPECT_NE(slots.find("111/211"), std::string::npos) << device;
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
  // The device drops the policy's entries; the paths keep theirs until their own deletes.
  EXPECT_TRUE(Eventually([&] { return Device().find(kPolicy) == std::string::npos; })) << Device();
  EXPECT_NE(Device().find(kNshAndFailStates), std::string::npos) << Device();
}

// A restarted module comes back empty: with no database change the device holds again what it
// held, entry by entry and with the same slots, and the endpoint the new module reports becomes
// the service VM's status again.
TEST_F(SiAppRoad, ARestartedModuleGetsTheDeviceStateBackWithoutAChange) {
  Ctl({"apply", Desired("11-service-insertion.txt")});
  ASSERT_TRUE(Eventually([&] { return HoldsThePolicy(); })) << Device();
  ASSERT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " report up vif-svm-1"), "ok");
  ASSERT_TRUE(Eventually([&] { return Ctl({"dump", "SI_SERVICE_VM_STATUS"}).find("status: true") != std::string::npos; }));
  const std::string held = Device();

  sim_->Signal(SIGTERM);
  sim_->Wait(20s);
  ::unlink(StatePath().c_str());
  ASSERT_TRUE(StartSimulator(SimulatorArgs()));
  ASSERT_TRUE(agent_->WaitForOutput("SIApp: xal_pelq_si_pyxlink came back", 30s)) << agent_->Stdout().substr(0, 8000);
  EXPECT_TRUE(Eventually([&] { return Device() == held; })) << "now:\n" << Device() << "before:\n" << held;
  EXPECT_EQ(agent_->Stdout().find("SIApp: xal_pelq_si_pyxlink came back"),
            agent_->Stdout().rfind("SIApp: xal_pelq_si_pyxlink came back"))
      << "one restore for one comeback";
  // The new module reports the service VM's endpoint down: its status follows.
  ASSERT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " report down vif-svm-1"), "ok");
  EXPECT_TRUE(Eventually([&] {
    return Ctl({"dump", "SI_SERVICE_VM_STATUS"}).find("id: \"vif-svm-1\" status: false") != std::string::npos;
  })) << Ctl({"dump", "SI_SERVICE_VM_STATUS"});
}

TEST_F(SiAppRoad, EndpointReportsBecomeServiceVmStatusObjects) {
  ASSERT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " report up vif-svm-1"), "ok");
  ASSERT_TRUE(Eventually([&] { return Ctl({"dump", "SI_SERVICE_VM_STATUS"}).find("vif-svm-1") != std::string::npos; }));
  ASSERT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " report delete vif-svm-1"), "ok");
  EXPECT_TRUE(Eventually([&] { return Ctl({"dump", "SI_SERVICE_VM_STATUS"}).find("vif-svm-1") == std::string::npos; }));
}

}  // namespace
