// The road of a switch-port change: a real database server, the agent's database client with
// the built-in decoders, the dispatcher and the config cache, up to the observers that asked
// for switch ports.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "cairndb/CairndbClient.h"
#include "platform/cairndb/Requests.h"
#include "runtime/GlobalLock.h"
#include "statecache/MsgDispatcher.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configcache/RecordingConfigObserver.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using namespace test;
using xal::cairndb::testing::CairnDbTestServer;
using Strings = std::vector<std::string>;

// The work group runs the client's writer loop.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 4));

db::LogSwitchPortConfigMsg Port(uint64_t id, std::initializer_list<std::pair<const char*, const char*>> extras) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = Uuid128(id);
  *port.mutable_switch_id() = Uuid128(1);
  port.set_admin_state_up(true);
  port.mutable_tenant_context()->set_org("org-a");
  for (const auto& [k, v] : extras) {
    auto* kv = port.add_extra_configs();
    kv->set_key(k);
    kv->set_value(v);
  }
  return port;
}

std::string ExtrasValue(std::initializer_list<std::pair<const char*, const char*>> extras) {
  db::LogSwitchPortConfigMsg value;
  for (const auto& [k, v] : extras) {
    auto* kv = value.add_extra_configs();
    kv->set_key(k);
    kv->set_value(v);
  }
  return value.SerializeAsString();
}

class SwitchPortRoadTest : public ::testing::Test {
 protected:
  SwitchPortRoadTest() {
    CairndbClientSettings settings;
    settings.persona = kPersonaOther;
    settings.port = db_.Port();
    client_.reset(new CairndbClient(queue_, settings, nullptr));
    dispatcher_->RegisterComponent(CONFIGCACHE, table_);
    EXPECT_TRUE(table_->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_PORT_CONFIG, &ports_));
    EXPECT_TRUE(table_->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_CONFIG, &switches_));
    loop_ = boost::thread([d = dispatcher_] { d->DispatchLoop(); });
    client_->Start();
  }
  ~SwitchPortRoadTest() override {
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    loop_.join();
    dispatcher_->UnregisterComponent(table_);
  }

  // The next notification of the port observer (it may have arrived already).
  RecordingConfigObserver::Call NextPortCall() {
    const size_t n = ++portCallsSeen_;
    EXPECT_TRUE(ports_.WaitForDesired(n)) << "no notification " << n;
    const auto calls = ports_.Desired();
    return calls.size() >= n ? calls[n - 1] : RecordingConfigObserver::Call{{}, false};
  }

  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  RecordingConfigObserver ports_;
  RecordingConfigObserver switches_;
  boost::intrusive_ptr<CairndbClient> client_;
  boost::thread loop_;
  size_t portCallsSeen_ = 0;
};

TEST_F(SwitchPortRoadTest, ChangesReachTheObserversAsTheyHappenedAndAFullSyncSweepsWhatIsGone) {
  // The first transaction after connecting is the full sync of an empty database.
  const auto first = NextPortCall();
  EXPECT_TRUE(first.isFullSync);
  EXPECT_TRUE(first.updates.empty());

  db::LogSwitchConfigMsg ls;
  *ls.mutable_id() = Uuid128(1);
  ls.set_vni(5001);
  ASSERT_TRUE(
      db_.Commit(xal::cairndb::testing::Transaction().Put(ls).Put(Port(11, {{"a", "1"}, {"b", "2"}})).Put(Port(12, {})))
          .ok());
  const auto added = NextPortCall();
  EXPECT_FALSE(added.isFullSync);
  // Only what the ports have: absent properties were never there, so their deletes are silent.
  EXPECT_EQ(Texts(added.updates), (Strings{"2/11/0/add", "2/11/50/add", "2/11/57/add", "2/11/60/add", "2/11/63/add",
                                           "2/12/0/add", "2/12/50/add", "2/12/57/add", "2/12/63/add"}));
  for (const auto& r : added.updates) EXPECT_EQ(r.tenantContext, Port(11, {}).tenant_context().SerializeAsString());
  ASSERT_TRUE(switches_.WaitForDesired(2));
  EXPECT_EQ(Texts(switches_.Desired()[1].updates), (Strings{"1/1/0/add", "1/1/10/add"}));

  // One extra config changes and one is added; port 12 is written again unchanged.
  ASSERT_TRUE(
      db_.Commit(
             xal::cairndb::testing::Transaction().Put(Port(11, {{"a", "1"}, {"b", "3"}, {"c", "4"}})).Put(Port(12, {})))
          .ok());
  const auto changed = NextPortCall();
  EXPECT_EQ(Texts(changed.updates), (Strings{"2/11/60/add", "2/11/60/add"}));
  ASSERT_EQ(changed.updates.size(), 2u);
  EXPECT_EQ(changed.updates.front().propertyValue, ExtrasValue({{"b", "3"}}));
  EXPECT_EQ(changed.updates.back().propertyValue, ExtrasValue({{"c", "4"}}));

  ASSERT_TRUE(db_.Put(Port(11, {{"c", "4"}})).ok());
  const auto shrunk = NextPortCall();
  ASSERT_EQ(Texts(shrunk.updates), (Strings{"2/11/60/del", "2/11/60/del"}));
  EXPECT_EQ(shrunk.updates.front().propertyValue, ExtrasValue({{"a", "1"}}));
  EXPECT_EQ(shrunk.updates.back().propertyValue, ExtrasValue({{"b", "3"}}));

  // Port 12 goes while the agent is not connected: the database restarts without it. The full
  // sync after reconnecting brings everything else unchanged, so the observers hear only of
  // port 12, with the values the cache last held.
  db_.Stop();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !client_->IsChannelUp(); }));
  {
    xal::cairndb::server::ServerOptions offline;
    offline.port = 0;
    offline.journalPath = db_.JournalPath();
    xal::cairndb::server::Server server(offline);
    ASSERT_TRUE(server.Start().ok());
    ASSERT_TRUE(server.Modify({xal::cairndb::DeleteRequest(Port(12, {}))}).ok());
  }
  db_.Start();
  const auto swept = NextPortCall();
  EXPECT_FALSE(swept.isFullSync);
  EXPECT_EQ(Texts(swept.updates), (Strings{"2/12/63/del", "2/12/57/del", "2/12/50/del", "2/12/0/del"}));
  EXPECT_EQ(swept.updates.front().propertyValue, [] {
    db::LogSwitchPortConfigMsg tenantOnly;
    *tenantOnly.mutable_tenant_context() = Port(12, {}).tenant_context();
    return tenantOnly.SerializeAsString();
  }());

  // The cache answers from what it now holds, under the process lock.
  GlobalLock lock(*GlobalRecursiveMutex());
  db::UuidMsg switchId;
  EXPECT_TRUE(table_->GetLogSwitchIdOfPort(Uuid128(11), &switchId));
  EXPECT_EQ(switchId.lo(), 1u);
  std::string value;
  EXPECT_FALSE(table_->GetPropertyValue(Uuid128(12), Prop::LSP_SWITCH_ID, &value));
  EXPECT_TRUE(table_->GetPropertyValue(Uuid128(11), Prop::LSP_EXTRA_CONFIGS, &value));
  EXPECT_EQ(value, ExtrasValue({{"c", "4"}}));
  EXPECT_EQ(table_->DesiredFullSyncVersion(), 2u);
}

}  // namespace
}  // namespace Havlo
