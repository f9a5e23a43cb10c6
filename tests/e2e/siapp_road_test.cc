// The road of service insertion with the real programs: cairndb-server, xal-dpsim playing the
// service-insertion module, xal-havlo with the service-insertion app, cairndb-ctl writing the
// desired state of examples/desired/ and ovs-appctl asking for the selected paths. Checks the
// selection the agent reports, the removal of a policy, and endpoint reports of the module
// coming back as service-VM status objects.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>

#include "tests/e2e/RoadSupport.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Bin;
using Havlo::test::ChildProcess;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::SimCommand;
using Havlo::test::TempRoot;
using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

constexpr const char* kChannel = "xal_pelq_si_pyxlink";
constexpr const char* kPolicy = "00000000-0000-4000-8000-00000000c001";

class SiAppRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string config =
        "<config><havlo><apps><app><name>si</name><enabled>true</enabled><config/></app></apps></havlo>"
        "<log><level>4</level></log></config>";
    const std::string file = root_.WriteFile("/etc/ostrad/xal/xal-havlo.xml", config);
    root_.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
    db_ = std::make_unique<ChildProcess>(
        Bin("cairndb-server"), Strings{"--address", "127.0.0.1", "--port", "0", "--journal", root_.Under("/journal")},
        Env{}, root_.path());
    const std::string marker = "cairndb-server: listening on tcp://127.0.0.1:";
    ASSERT_TRUE(db_->WaitForError(marker)) << db_->Stderr();
    const std::string err = db_->Stderr();
    const auto at = err.rfind(marker);
    port_ = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
    sim_ = std::make_unique<ChildProcess>(
        Bin("xal-dpsim"), Strings{"--channel", std::string(kChannel) + "=si", "--ctl", CtlPath()},
        Env{{"XAL_ROOT", root_.path()}}, root_.path());
    ASSERT_TRUE(Eventually([&] { return ::access(CtlPath().c_str(), F_OK) == 0; }, 10s));
    agent_ = std::make_unique<ChildProcess>(
        Bin("xal-havlo"), Strings{"-c", file},
        Env{{"XAL_ROOT", root_.path()}, {"XAL_HEALTH_ENDPOINT", "tcp://127.0.0.1:0"}, {"XAL_CAIRNDB_PORT", port_}},
        root_.path());
    ASSERT_TRUE(agent_->WaitForOutput("OnLinkStatusChange: Received xal_pelq_si_pyxlink up notification", 30s))
        << agent_->Stdout().substr(0, 4000);
    ASSERT_TRUE(agent_->WaitForOutput("CairndbClient: cairndb channel status turns to UP", 30s));
  }
  void TearDown() override { Havlo::test::TerminateAll({agent_.get(), sim_.get(), db_.get()}); }
  std::string CtlPath() const { return root_.Under("/dpsim.ctl"); }
  std::string Ctl(const Strings& args) {
    Strings all = {"--server", "tcp://127.0.0.1:" + port_};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess ctl(Bin("cairndb-ctl"), all, Env{}, root_.path());
    EXPECT_EQ(ctl.Wait(20s).value_or(-1), 0) << ctl.Stderr();
    return ctl.Stdout();
  }
  std::string Appctl(const Strings& words) {
    Strings args{"-t", root_.Under("/var/run/ostrad/xal-havlo/havlo-cli")};
    args.insert(args.end(), words.begin(), words.end());
    ChildProcess appctl("/usr/bin/ovs-appctl", args, Env{}, root_.Under("/var"));
    appctl.Wait(20s);
    return appctl.Stdout() + appctl.Stderr();
  }

  TempRoot root_;
  std::string port_;
  std::unique_ptr<ChildProcess> db_, sim_, agent_;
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
