// The IDS app's worker loop against the engine simulator and the firewall device model: what
// each change flag pushes, the realisation status and barrier reports, the retry after a failed
// push, priming and engine restarts, and the CLI queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ids/IDSApp.h"
#include "ids/IdsLogLevel.h"
#include "platform/pelqfw/PelqDevice.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/ids/IDSAppTestPeer.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"
#include "tools/idps-sim/EngineSim.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;
using xal::idpssim::EngineSim;
using xal::idpssim::ListenMode;
using xal::idpssim::ReplyMode;
namespace db = ostrad::xal::cairndb;
namespace idps = ostrad::xal::lcp::idps;
using Records = std::list<CairnDBUpdateMsg>;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

struct Report {
  uint32_t code;  // the runtime status, or UINT32_MAX for a barrier report
  std::string text;
  uint64_t barrier;
  bool operator==(const Report&) const = default;
};

// The app with its two database writes recorded.
class RecordingIdsApp : public IDSApp {
 public:
  using IDSApp::IDSApp;
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  bool WaitForReports(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return reports_.size() >= n; });
  }

 protected:
  void ReportProcessedBarrier(uint64_t barrier) override { Add({UINT32_MAX, "", barrier}); }
  void ReportRuntimeStatus(const std::vector<db::RealizationErrorMsg>& errors) override {
    Add(errors.empty() ? Report{0, "", 0} : Report{errors[0].error_code(), errors[0].error_message(), 0});
  }

 private:
  void Add(Report r) {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back(std::move(r));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

const Report kOk{0, "", 0};
Report Barrier(uint64_t n) { return {UINT32_MAX, "", n}; }
const Report kPushFailed{8000, kIdsPushFailureText, 0};


class IdsAppTest : public ::testing::Test {
 protected:
  IdsAppTest() : root_(std::filesystem::temp_directory_path() / ("ids-app-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_);
    ::setenv("XAL_ROOT", root_.c_str(), 1);
    sim_ = std::make_unique<EngineSim>(root_.string() + "/var/run/xal-idps/xal-idps-command.socket");
    PelqFirewall::FwDevice::Instance().Reset();
  }
  ~IdsAppTest() override {
    app_->stopApp();
    sim_->Stop();
    app_.reset();
    ::unsetenv("XAL_ROOT");
  }
  // Starts the engine and the app and waits until the app has let the first connection pass
  // (nothing is primed yet), so that every later pass is one the test caused.
  void Start() {
    ASSERT_TRUE(sim_->Start());
    const int32_t level = IdsLogLevel.exchange(kLogDebug);
    app_->startApp(boost::property_tree::ptree());
    EXPECT_TRUE(WaitForIgnoredConnections(1));
    IdsLogLevel = level;
  }
  bool WaitForIgnoredConnections(size_t n) {
    return sim_->WaitFor([&] { return logs_.Count("Ignoring setIdsConnected since IDSMsgCache is not primed.") >= n; });
  }
  void Deliver(Records records, bool fullSync = false) { IDSAppTestPeer(*app_).Cache().UpdateDesiredState(records, fullSync); }
  PelqFirewall::FwPortState Filter() {
    return PelqFirewall::FwDevice::Instance().Port({"shared-addrset-filter-", "ostrad-sfw"});
  }
  std::vector<idps::RuleUpdateMsg> RuleMaps() {
    std::vector<idps::RuleUpdateMsg> out;
    for (const auto& r : sim_->RecordsOfType(11)) out.emplace_back().ParseFromString(r.value);
    return out;
  }

  test::LogCapture logs_;
  std::filesystem::path root_;
  std::unique_ptr<EngineSim> sim_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<RecordingIdsApp> app_{
      new RecordingIdsApp(table_.get(), dispatcher_.get(), nullptr, test::FastEngineLimits())};
};

TEST_F(IdsAppTest, StartReadsItsKeysUnderTheRootAndRegistersTheCache) {
  boost::property_tree::ptree tree;
  tree.put("default.ids_sig_dump_dir", "/var/log/elsewhere");
  ASSERT_TRUE(sim_->Start());
  app_->startApp(tree);
  EXPECT_EQ(IDSAppTestPeer(*app_).ConfDir(), root_.string() + "/etc/xal-idps");
  EXPECT_EQ(IDSAppTestPeer(*app_).RuleFile(), root_.string() + "/etc/xal-idps/bundles/system/rules/xal-idps.rules");
  EXPECT_EQ(IDSAppTestPeer(*app_).SigDumpDir(), root_.string() + "/var/log/elsewhere");
  EXPECT_EQ(IDSAppTestPeer(*app_).CommandSocketPath(), sim_->Path());
  EXPECT_FALSE(dispatcher_->UnregisterComponent(boost::intrusive_ptr<Component>(new IDSMsgCache(nullptr, nullptr))));
  EXPECT_TRUE(dispatcher_->UnregisterComponent(boost::intrusive_ptr<Component>(&IDSAppTestPeer(*app_).Cache())));
}

TEST_F(IdsAppTest, ABarrierAlonePushesNothingAndReportsStatusAndBarrier) {
  Start();
  Deliver({test::IdsBarrierRecord(42)});
  ASSERT_TRUE(app_->WaitForReports(2));
  EXPECT_EQ(app_->Reports(), (std::vector<Report>{kOk, Barrier(42)}));
  EXPECT_TRUE(sim_->Records().empty());
  EXPECT_FALSE(Filter().idsMode.has_value());
}

TEST_F(IdsAppTest, EachFlagPushesItsPartInOrder) {
  Start();
  // The first transaction is a full sync: oversubscription, reload and the whole rule map; the
  // IDS mode follows the status the sync set.
  Deliver({test::IdsHostConfigRecord(1, 1, 2), test::IdsRuleRecord(5, 1, 24), test::IdsBarrierRecord(3)}, true);
  ASSERT_TRUE(app_->WaitForReports(2));
  EXPECT_EQ(Filter().idsMode, std::optional<bool>(true));
  EXPECT_EQ(Filter().oversubscription, std::optional<bool>(false));
  EXPECT_EQ(sim_->Reloads(), 1u);
  EXPECT_EQ(sim_->Rules(), (std::map<uint32_t, uint32_t>{{5, 2}}));
  ASSERT_EQ(RuleMaps().size(), 1u);
  EXPECT_EQ(RuleMaps()[0].update_type(), 2);
  std::vector<uint32_t> order;
  for (const auto& r : sim_->Records()) order.push_back(r.type);
  EXPECT_EQ(order, (std::vector<uint32_t>{13, 11}));

  // An incremental rule change: only the rule diff, no mode switch, no reload.
  Deliver({test::IdsRuleRecord(5, 2), test::IdsRuleRecord(5, 1, 21)});
  ASSERT_TRUE(app_->WaitForReports(4));
  ASSERT_EQ(RuleMaps().size(), 2u);
  EXPECT_EQ(RuleMaps()[1].update_type(), 1);
  ASSERT_EQ(RuleMaps()[1].rules_size(), 2);
  EXPECT_EQ(RuleMaps()[1].rules(0).operation(), 2);
  EXPECT_EQ(RuleMaps()[1].rules(1).operation(), 1);
  EXPECT_EQ(sim_->Reloads(), 1u);
  EXPECT_EQ(Filter().idsModeCalls, 1u);

  // The mode reaches the datapath only when the status changes.
  Deliver({test::IdsHostConfigRecord(1, 1, 2), test::IdsOversubscriptionRecord(1)});
  ASSERT_TRUE(app_->WaitForReports(6));
  EXPECT_EQ(Filter().idsModeCalls, 1u);
  EXPECT_EQ(Filter().oversubscription, std::optional<bool>(true));
  Deliver({test::IdsToggleRecord(2, 1, false)});
  ASSERT_TRUE(app_->WaitForReports(8));
  EXPECT_EQ(Filter().idsModeCalls, 2u);
  EXPECT_EQ(Filter().idsMode, std::optional<bool>(false));
}

TEST_F(IdsAppTest, ARefusedPushReportsTheFailureAndTheNextWakeUpPushesEverything) {
  Start();
  Deliver({test::IdsRuleRecord(8, 1, 21)});
  ASSERT_TRUE(app_->WaitForReports(1));
  sim_->SetReply(11, ReplyMode::kGeneric, 1);
  Deliver({test::IdsRuleRecord(9, 1, 21), test::IdsBarrierRecord(11)});
  ASSERT_TRUE(app_->WaitForReports(3));
  EXPECT_EQ(app_->Reports()[1], kPushFailed);
  EXPECT_EQ(app_->Reports()[2], Barrier(11));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "Failed to process config changes"));
  const uint32_t reloads = sim_->Reloads();
  // Any wake-up now pushes everything: a reload and the whole rule map.
  Deliver({test::IdsBarrierRecord(12)});
  ASSERT_TRUE(app_->WaitForReports(5));
  EXPECT_EQ(app_->Reports()[3], kOk);
  EXPECT_EQ(sim_->Reloads(), reloads + 1);
  EXPECT_EQ(RuleMaps().back().update_type(), 2);
  EXPECT_EQ(sim_->Rules(), (std::map<uint32_t, uint32_t>{{8, 1}, {9, 1}}));
}

TEST_F(IdsAppTest, ADatapathRefusalSkipsTheEngineSteps) {
  Start();
  PelqFirewall::FwDevice::Instance().FailNext(PelqFirewall::FwCall::kSetIdsMode, FW_STATUS_INVALID_ARG);
  Deliver({test::IdsHostConfigRecord(1, 1, 2), test::IdsRuleRecord(1, 1, 21)});
  ASSERT_TRUE(app_->WaitForReports(1));
  EXPECT_EQ(app_->Reports()[0], kPushFailed);
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "Error enabling IDS mode in kernel"));
  EXPECT_TRUE(sim_->Records().empty());
}

TEST_F(IdsAppTest, ConnectionsBeforeTheFirstTransactionAreIgnoredAndLaterOnesPushEverything) {
  Start();
  const int32_t level = IdsLogLevel.exchange(kLogDebug);
  ASSERT_TRUE(sim_->Restart());
  ASSERT_TRUE(WaitForIgnoredConnections(2));
  EXPECT_EQ(sim_->VersionRequests().size(), 4u);
  EXPECT_TRUE(app_->Reports().empty());
  Deliver({test::IdsRuleRecord(3, 1, 24), test::IdsBarrierRecord(7)});
  ASSERT_TRUE(app_->WaitForReports(2));
  // After a restart of the engine everything is pushed again, within a second of reconnecting.
  ASSERT_TRUE(sim_->Restart());
  ASSERT_TRUE(app_->WaitForReports(4));
  EXPECT_EQ(app_->Reports()[2], kOk);
  EXPECT_EQ(app_->Reports()[3], Barrier(7));
  EXPECT_EQ(sim_->Rules(), (std::map<uint32_t, uint32_t>{{3, 2}}));
  EXPECT_EQ(RuleMaps().back().update_type(), 2);
  EXPECT_GE(sim_->Reloads(), 1u);
  IdsLogLevel = level;
}

TEST_F(IdsAppTest, Queries) {
  Start();
  std::map<uint32_t, uint8_t> rules{{99, 9}};
  Deliver({test::IdsRuleRecord(3, 1, 24)});
  ASSERT_TRUE(app_->WaitForReports(1));
  app_->getRules(false, &rules);  // IDS off: untouched
  EXPECT_EQ(rules, (std::map<uint32_t, uint8_t>{{99, 9}}));
  Deliver({test::IdsHostConfigRecord(1, 1, 2)});
  ASSERT_TRUE(app_->WaitForReports(2));
  app_->getRules(false, &rules);
  EXPECT_EQ(rules, (std::map<uint32_t, uint8_t>{{3, 2}}));
  std::map<uint32_t, uint8_t> fromEngine;
  app_->getRules(true, &fromEngine);
  EXPECT_EQ(fromEngine, (std::map<uint32_t, uint8_t>{{3, 2}}));
  uint8_t status = 0;
  uint64_t uptime = 0;
  app_->getStatus(true, &status, &uptime);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(uptime, 42u);
  const int32_t level = IdsLogLevel.load();
  EXPECT_TRUE(app_->setLogLevel(false, 7));
  EXPECT_EQ(IdsLogLevel.load(), level);
  EXPECT_TRUE(app_->setLogLevel(false, 5));
  uint32_t got = 0;
  app_->getLogLevel(false, &got);
  EXPECT_EQ(got, 5u);
  IdsLogLevel = level;
  EXPECT_TRUE(app_->setLogLevel(true, 2));
  EXPECT_EQ(sim_->LogLevel(), 2u);
  std::string out = "old";
  sim_->SetReply(2, ReplyMode::kErrorStatus, 1);
  app_->dumpCounters(&out, "");
  EXPECT_EQ(out, "");
}

// The engine's status says whether the connection holds after the query: an uptime query that
// the engine answers with an end of stream reports the engine down until it is back; one it
// refuses leaves it up.
TEST_F(IdsAppTest, TheEngineStatusIsReadAfterItsQuery) {
  Start();
  struct Case {
    ReplyMode reply;
    uint8_t status;
  };
  for (const Case c : {Case{ReplyMode::kClose, 0}, Case{ReplyMode::kErrorStatus, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    ASSERT_TRUE(sim_->WaitFor([&] { return IDSAppTestPeer(*app_).Engine().isConnected(); }));
    // No new connection until the status is read.
    sim_->SetListenMode(ListenMode::kRefuse);
    sim_->SetReply(3, c.reply, 1);
    uint8_t status = 9;
    uint64_t uptime = 5;
    app_->getStatus(true, &status, &uptime);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(uptime, 5u);
    EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_ERROR_LIST_TENANTS", "Failed to get uptime"));
    ASSERT_TRUE(sim_->Recover());
    ASSERT_TRUE(sim_->WaitFor([&] {
      app_->getStatus(true, &status, &uptime);
      return status == 1;
    }));
    EXPECT_EQ(uptime, 42u);
  }
}

}  // namespace
}  // namespace Havlo
