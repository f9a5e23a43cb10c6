// End to end from a real database server: the database client, the decoders, the dispatcher,
// the IDS app with the firewall device model and the engine simulator, and the runtime status
// and processed barriers the app writes back into the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cairndb/CairndbClient.h"
#include "ids/IDSApp.h"
#include "platform/pelqfw/PelqDevice.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/ids/IDSAppTestPeer.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/ids/TarArchive.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"
#include "tools/idps-sim/EngineSim.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;
using xal::idpssim::EngineSim;
using xal::idpssim::ReplyMode;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 12));

// Builds one whole stack per test, since gtest constructs a fresh fixture each time. The root
// directory is named by process id, so tests in one process share it, while separate processes do
// not collide.
class IdsDatabaseRoad : public ::testing::Test {
 protected:
  IdsDatabaseRoad() : root_(std::filesystem::temp_directory_path() / ("ids-road-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_);
    ::setenv("XAL_ROOT", root_.c_str(), 1);
    // Neither the settings nor the empty property tree given to startApp names this socket, so the
    // path below the root has to match the one the app works out for itself.
    sim_ = std::make_unique<EngineSim>(root_.string() + "/var/run/xal-idps/xal-idps-command.socket");
    // The device is a process-wide instance and would otherwise carry what an earlier test pushed
    // into it.
    PelqFirewall::FwDevice::Instance().Reset();
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    app_.reset(new IDSApp(table_.get(), dispatcher_.get(), client_.get(), test::FastEngineLimits()));
  }
  // Everything that can still deliver work is stopped before anything is released. The
  // dispatcher's stop record is awaited before the app's cache is unregistered, and that step has
  // to come before app_.reset() because it reaches the cache through the app.
  ~IdsDatabaseRoad() override {
    app_->stopApp();
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); });
    dispatcher_->UnregisterComponent(boost::intrusive_ptr<Component>(&IDSAppTestPeer(*app_).Cache()));
    sim_->Stop();
    app_.reset();
    client_.reset();
    ::unsetenv("XAL_ROOT");
  }
  // The simulator listens before the app makes its first attempt, and the last step waits for the
  // engine connection, so a test's commits meet a ready engine. A failed ASSERT returns from this
  // helper only, not from the calling test.
  void Start() {
    ASSERT_TRUE(sim_->Start());
    app_->startApp(boost::property_tree::ptree());
    client_->Start();
    dispatcher_->Start();
    ASSERT_TRUE(sim_->WaitFor([&] { return IDSAppTestPeer(*app_).Engine().isConnected(); }));
  }
  // Asks the database afresh on each call and gives nullopt until a status of component 13 has
  // been written; that is why the waits test for a value before they look at the errors.
  std::optional<db::RuntimeStatusMsg> Status() {
    for (const auto& s : db_.List<db::RuntimeStatusMsg>(1))
      if (s.component_id() == 13) return s;
    return std::nullopt;
  }
  // The tests take the last listed one for the newest.
  std::vector<uint64_t> Barriers() {
    std::vector<uint64_t> out;
    for (const auto& p : db_.List<db::ProcessedBarrierMsg>(1))
      if (p.vertical_id() == 10) out.push_back(p.barrier_number());
    return out;
  }

  // Declared first so that it outlives the other members: the destructor still waits on its
  // records.
  test::LogCapture logs_;
  std::filesystem::path root_;
  std::unique_ptr<EngineSim> sim_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<IDSApp> app_;
};

TEST_F(IdsDatabaseRoad, ABarrierAloneGivesStatusZeroAndTheProcessedBarrier) {
  Start();
  // The transaction holds no object at all, and the app must still answer it: exactly one
  // processed barrier, and a status without errors.
  ASSERT_TRUE(db_.Commit(Transaction().Barrier(42)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barriers() == std::vector<uint64_t>{42}; }));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Status().has_value(); }));
  EXPECT_EQ(Status()->errors_size(), 0);
}

TEST_F(IdsDatabaseRoad, ARefusedPushIsReportedAndTheNextWakeUpPushesEverything) {
  Start();
  db::RuleMsg rule;
  *rule.mutable_id() = test::IdsId(1);
  rule.set_rule_id(31);
  rule.set_type(db::RULE_TYPE_IDS);
  rule.set_action(db::RULE_ACTION_DETECT_PREVENT);
  // Only one rule update is refused; the count of 1 lets the second push below succeed without
  // another change to the simulator.
  sim_->SetReply(11, ReplyMode::kErrorStatus, 1);
  ASSERT_TRUE(db_.Commit(Transaction().Put(rule).Barrier(50)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Status() && Status()->errors_size() == 1; }));
  EXPECT_EQ(Status()->errors(0).error_code(), 8000u);
  EXPECT_EQ(Status()->errors(0).error_message(), kIdsPushFailureText);
  // The barrier counts as processed although the push was refused; the failure shows in the status
  // instead.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !Barriers().empty() && Barriers().back() == 50; }));
  EXPECT_TRUE(sim_->Rules().empty());

  const uint32_t reloads = sim_->Reloads();
  // This transaction carries no rule, so rule 31 can reach the engine only from what the app kept
  // of the first one.
  ASSERT_TRUE(db_.Commit(Transaction().Barrier(51)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Status() && Status()->errors_size() == 0; }));
  EXPECT_EQ(sim_->Rules(), (std::map<uint32_t, uint32_t>{{31, 2}}));
  EXPECT_EQ(sim_->Reloads(), reloads + 1);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barriers().back() == 51; }));
}

TEST_F(IdsDatabaseRoad, AnIdsContextProfileReachesTheEngineAsAProfileMap) {
  Start();
  db::ContextProfileMsg profile;
  *profile.mutable_id() = test::IdsId(60);
  auto* ids = profile.add_attributes();
  ids->set_key("IDS");
  // Two comma-separated entries become two sign_info elements; in the pcap value below, true
  // becomes the enabled flag and the third field, 2000, the byte count.
  ids->add_values()->set_text("[10:1,20:0:drop]");
  auto* pcap = profile.add_attributes();
  pcap->set_key("IDS_PCAP");
  pcap->add_values()->set_text("true:100:2000");
  ASSERT_TRUE(db_.Commit(Transaction().Put(profile).Barrier(61)).ok());
  const std::string id = Uuid(test::IdsId(60)).ToString();
  ASSERT_TRUE(sim_->WaitFor([&] { return sim_->Profiles().count(id) == 1; }));
  const auto stored = sim_->Profiles().at(id);
  EXPECT_EQ(stored.sign_info_size(), 2);
  EXPECT_TRUE(stored.is_pcap_enabled());
  EXPECT_EQ(stored.is_pcap_byte_count(), 2000u);
  EXPECT_FALSE(sim_->RecordsOfType(12).empty());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !Barriers().empty() && Barriers().back() == 61; }));
}

TEST_F(IdsDatabaseRoad, ASystemBundleAndAJsonListLandUnderTheRootAndReloadTheEngine) {
  // The engine's package makes the configuration and bundles directories.
  const std::filesystem::path conf = root_ / "etc/xal-idps";
  std::filesystem::create_directories(conf / "bundles");
  Start();
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::filesystem::path rules = conf / "bundles/system/rules/xal-idps.rules";
  const uint32_t reloads = sim_->Reloads();
  db::IdsSignaturesMsg bundle;
  *bundle.mutable_id() = test::IdsId(70);
  bundle.set_system_bundle(test::TarArchive::Gzip(test::TarArchive()
                                                      .File("./rules/xal-idps.rules", "alert tcp any any\n")
                                                      .File("./xal-idps.addrs.yaml", "HOME_NET: any\n")
                                                      .End()
                                                      .Bytes()));
  bundle.set_classification_config("config classification: misc\n");
  ASSERT_TRUE(db_.Commit(Transaction().Put(bundle).Barrier(71)).ok());
  // The files are read straight after this wait, so the app must have written them before it
  // reports the barrier as processed.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !Barriers().empty() && Barriers().back() == 71; }));
  EXPECT_EQ(read(rules), "alert tcp any any\n");
  EXPECT_EQ(read(conf / "xal-idps.addrs.yaml"), "HOME_NET: any\n");
  EXPECT_EQ(read(conf / "classification.config"), "config classification: misc\n");
  EXPECT_EQ(sim_->Reloads(), reloads + 1);
  EXPECT_FALSE(sim_->RecordsOfType(13).empty());

  db::IdsSignaturesMsg list;
  *list.mutable_id() = test::IdsId(72);
  // Gzipped JSON without a tar around it. Its one entry replaces the bundle's rules in the same
  // file as the line abc, and brings the second reload.
  list.set_signature_list(test::TarArchive::Gzip(R"([{"signature": "YWJj"}])"));
  ASSERT_TRUE(db_.Commit(Transaction().Put(list).Barrier(73)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barriers().back() == 73; }));
  EXPECT_EQ(read(rules), "abc\n");
  EXPECT_EQ(sim_->Reloads(), reloads + 2);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Status() && Status()->errors_size() == 0; }));
}

}  // namespace
}  // namespace Havlo
