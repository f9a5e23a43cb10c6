// The road of a configuration change from a real database server through the database client,
// its update and barrier callbacks and the dispatcher to the registered components.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include "cairndb/CairndbClient.h"
#include "platform/metrics/Metrics.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "statecache/MsgDispatcher.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/intake/StandInDecoders.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/statecache/RecordingComponent.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::RecordingComponent;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

db::LogSwitchPortConfigMsg Port(uint64_t lo) {
  db::LogSwitchPortConfigMsg m;
  m.mutable_id()->set_lo(lo);
  return m;
}
db::LogRouterConfigMsg Router(uint64_t lo) {
  db::LogRouterConfigMsg m;
  m.mutable_id()->set_lo(lo);
  return m;
}
db::RuleMsg Rule(uint64_t lo) {
  db::RuleMsg m;
  m.mutable_id()->set_lo(lo);
  return m;
}
db::ArpTableConfigMsg Arp(uint64_t lo, uint32_t ip) {
  db::ArpTableConfigMsg m;
  m.mutable_id()->set_lo(lo);
  auto* e = m.add_entries();
  e->mutable_ip()->set_ipv4(ip);
  e->mutable_mac()->set_mac(0x020000000001);
  return m;
}

// Server, client, dispatcher and components 1 (config cache) and 3 (L3 cache); nothing is
// registered for the other types.
class ServerRoadTest : public ::testing::Test {
 protected:
  ServerRoadTest() {
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    dispatcher_->RegisterComponent(L3CACHE, l3_);
    dispatcher_->RegisterComponent(CONFIGCACHE, config_);
  }
  ~ServerRoadTest() override {
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();  // ends the dispatch loop
    CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); });
    client_.reset();
  }
  void Start() {
    client_->Start();
    dispatcher_->Start();
  }

  test::ScopedRoutes routes_{test::StandInRoutes()};
  test::LogCapture logs_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<CairndbClient> client_;
  test::CallOrder order_;
  boost::intrusive_ptr<RecordingComponent> config_{new RecordingComponent("CONFIGCACHE", &order_)};
  boost::intrusive_ptr<RecordingComponent> l3_{new RecordingComponent("L3CACHE", &order_)};
};

TEST_F(ServerRoadTest, FullSyncFirstThenDeltasInOrderToTheRegisteredComponents) {
  ASSERT_TRUE(db_.Put(Port(1)).ok());  // already there when the agent connects
  Start();
  ASSERT_TRUE(config_->WaitForCalls(1));
  ASSERT_TRUE(l3_->WaitForCalls(1));
  {
    const auto call = config_->Calls()[0];
    EXPECT_TRUE(call.isFullSync);
    ASSERT_EQ(call.updates.size(), 1u);
    EXPECT_EQ(call.updates.front().objectId, Port(1).id().SerializeAsString());
    EXPECT_TRUE(l3_->Calls()[0].isFullSync);
    EXPECT_TRUE(l3_->Calls()[0].updates.empty());  // every component hears of the full sync
  }
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: dispatching object to component CONFIGCACHE (FullSync) ID 1"));
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: dispatching object to component L3CACHE (FullSync) ID 1"));

  // One transaction for the config cache, the L3 cache and the firewall and IDS apps, which are
  // not registered: the two registered components are called, in type order.
  ASSERT_TRUE(db_.Commit(Transaction().Put(Router(2)).Put(Port(3)).Put(Rule(4))).ok());
  ASSERT_TRUE(l3_->WaitForCalls(2));
  ASSERT_TRUE(config_->WaitForCalls(2));
  EXPECT_FALSE(config_->Calls()[1].isFullSync);
  EXPECT_EQ(config_->Calls()[1].updates.front().objectId, Port(3).id().SerializeAsString());
  EXPECT_EQ(l3_->Calls()[1].updates.front().objectId, Router(2).id().SerializeAsString());
  const auto names = order_.Names();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[2], "CONFIGCACHE");
  EXPECT_EQ(names[3], "L3CACHE");
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: dispatching object to component CONFIGCACHE (delta update) ID 2"));
  EXPECT_FALSE(logs_.Contains("component IDS"));

  // A deletion: only the config cache is called, with the delete of the port.
  ASSERT_TRUE(db_.Delete(Port(3)).ok());
  ASSERT_TRUE(config_->WaitForCalls(3));
  EXPECT_EQ(config_->Calls()[2].updates.front().operation, uint32_t(OPERATION_DELETE));
  EXPECT_TRUE(logs_.WaitFor("MsgDispatcher: dispatching object to component CONFIGCACHE (delta update) ID 3"));
  EXPECT_EQ(l3_->CallCount(), 2u);
}

TEST_F(ServerRoadTest, AnArpEntryAddedAndTakenBackInOneTransactionNeverReachesTheCache) {
  Start();
  ASSERT_TRUE(l3_->WaitForCalls(1));
  ASSERT_TRUE(db_.Commit(Transaction().Put(Router(2)).Put(Arp(5, 0x0a000001)).Delete(Arp(5, 0))).ok());
  ASSERT_TRUE(l3_->WaitForCalls(2));
  const auto updates = l3_->Calls()[1].updates;
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates.front().objectType, 3u);

  // An entry that stays arrives as one list-entry add.
  ASSERT_TRUE(db_.Put(Arp(6, 0x0a000002)).ok());
  ASSERT_TRUE(l3_->WaitForCalls(3));
  ASSERT_EQ(l3_->Calls()[2].updates.size(), 1u);
  EXPECT_EQ(l3_->Calls()[2].updates.front().operation, uint32_t(OPERATION_APPEND));
}

TEST_F(ServerRoadTest, ReconnectionBringsAnotherFullSyncAndTheIdsRunOn) {
  Start();
  ASSERT_TRUE(config_->WaitForCalls(1));
  ASSERT_TRUE(db_.Put(Port(1)).ok());
  ASSERT_TRUE(config_->WaitForCalls(2));
  db_.Restart();
  ASSERT_TRUE(config_->WaitForCalls(3));
  const auto call = config_->Calls()[2];
  EXPECT_TRUE(call.isFullSync);
  ASSERT_EQ(call.updates.size(), 1u);  // the state as the server holds it
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: dispatching object to component CONFIGCACHE (FullSync) ID 3"));
}

}  // namespace
}  // namespace Havlo
