// The road of load-balancer objects from a real database server through the database client,
// the decoders, the dispatcher (the config cache as component 1, the app as component 8) and
// the app's send into the firewall device model.
#include <gtest/gtest.h>

#include "cairndb/CairndbClient.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/lbapp/LbFixture.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

class LbDatabaseRoadTest : public ::testing::Test {
 protected:
  LbDatabaseRoadTest() {
    PelqFirewall::FwDevice::Instance().Reset();
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    dispatcher_->RegisterComponent(CONFIGCACHE, table_);
    app_ = LbApp::Create(dispatcher_, client_.get(), table_.get());
    app_->Start();
  }
  ~LbDatabaseRoadTest() override {
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); });
    dispatcher_->UnregisterComponent(table_);
    dispatcher_->UnregisterComponent(app_);
    app_.reset();
    client_.reset();
    PelqFirewall::FwDevice::Instance().Reset();
  }
  void Start() {
    client_->Start();
    dispatcher_->Start();
  }
  static bool WaitForDump(const std::function<bool(const std::string&)>& cond) {
    return CairnDbTestServer::WaitFor([&] { return cond(PelqFirewall::FwDevice::Instance().LbDump()); });
  }
  // One transaction, applied by the app before the next is written: the links between objects
  // depend on the order in which they arrive.
  void CommitAndWait(const Transaction& tx) {
    const size_t before = logs_.Count("LB: Start to update LbMsgCache");
    ASSERT_TRUE(db_.Commit(tx).ok());
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Count("LB: Start to update LbMsgCache") > before; }));
  }
  static bool Has(const std::string& dump, const std::string& text) { return dump.find(text) != std::string::npos; }

  LogCapture logs_;
  // Without a journal a restarted database comes back empty.
  CairnDbTestServer db_{CairnDbTestServer::Options{.journal = false}};
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<LbApp> app_;
};

TEST_F(LbDatabaseRoadTest, ObjectsReachTheDeviceAndLeaveIt) {
  Start();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Contains("LB: Start to update LbMsgCache, fullSync: true"); }));
  db::ContainerMsg container;
  *container.mutable_id() = LbId(40);
  db::LbServiceMsg service = Service(1, {3});
  *service.mutable_attachment()->mutable_target_id() = LbId(40);
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = LbId(21);
  *port.mutable_switch_id() = LbId(60);
  port.mutable_attachment()->mutable_vif();
  db::EntityGroupRelationMsg relation;
  *relation.mutable_id() = LbId(21);
  relation.set_entity_group_type(1);
  *relation.add_members() = LbId(40);
  CommitAndWait(Transaction().Put(Pool(5)).Put(container).Put(port));
  CommitAndWait(Transaction().Put(Server(3, 5)));
  CommitAndWait(Transaction().Put(service));
  CommitAndWait(Transaction().Put(relation));
  ASSERT_TRUE(WaitForDump([](const std::string& d) {
    return Has(d, "lb-service 0a0b0c0d-0e0f-1011-0000-000000000001") &&
           Has(d, "lsps [0a0b0c0d-0e0f-1011-0000-000000000015]") &&
           Has(d, "lb-vs 0a0b0c0d-0e0f-1011-0000-000000000003 service 0a0b0c0d-0e0f-1011-0000-000000000001") &&
           Has(d, "lb-pool 0a0b0c0d-0e0f-1011-0000-000000000005");
  })) << PelqFirewall::FwDevice::Instance().LbDump();
  ASSERT_TRUE(db_.Commit(Transaction().Delete(Server(3, 5))).ok());
  ASSERT_TRUE(WaitForDump([](const std::string& d) { return !Has(d, "lb-vs "); }))
      << PelqFirewall::FwDevice::Instance().LbDump();
}

// The device keeps what it was given while the agent is away from the database; the full sync
// of the reconnection is then the only news, and one without load-balancer objects must empty
// the device.
TEST_F(LbDatabaseRoadTest, AFullSyncWithoutLoadBalancerObjectsEmptiesTheDevice) {
  Start();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Contains("LB: Start to update LbMsgCache, fullSync: true"); }));
  CommitAndWait(Transaction().Put(Pool(5)));
  CommitAndWait(Transaction().Put(Server(3, 5)));
  CommitAndWait(Transaction().Put(Service(1, {3})));
  ASSERT_TRUE(WaitForDump([](const std::string& d) {
    return Has(d, "lb-service ") && Has(d, "lb-vs ") && Has(d, "lb-pool ");
  })) << PelqFirewall::FwDevice::Instance().LbDump();
  const uint64_t fullSyncs = PelqFirewall::FwDevice::Instance().LbConfig().fullSyncs;

  db_.Restart();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Count("LB: Start to update LbMsgCache, fullSync: true") == 2; }));
  ASSERT_TRUE(WaitForDump([](const std::string& d) { return d.empty(); }))
      << PelqFirewall::FwDevice::Instance().LbDump();
  EXPECT_EQ(PelqFirewall::FwDevice::Instance().LbConfig().fullSyncs, fullSyncs + 1);
  EXPECT_TRUE(logs_.Contains("LB: Sent LB config update to kernel, full sync true, buf len 16, data len 16, entries 0"));
}

}  // namespace
}  // namespace Havlo::test
