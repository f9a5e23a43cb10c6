// The staging of large transactions decoded apart on workers: what the client hands the
// dispatcher is what the callback thread alone hands it, transaction by transaction.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/PBOpType.h"
#include "runtime/Logger.h"
#include "tests/cairndb/decoder/ConfigUpdates.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

// The work group the writer loop runs on, for the whole test binary.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// A port of the fixture: its tenant (0: none) and whether it carries its admin state and an
// extra config; every port has its switch.
db::LogSwitchPortConfigMsg Port(uint64_t id, int tenant, bool admin = true, bool extra = false) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = test::UuidOf(id);
  *port.mutable_switch_id() = test::UuidOf(1000 + id % 2);
  if (admin) port.set_admin_state_up(id % 3 != 0);
  if (extra) {
    auto* config = port.add_extra_configs();
    config->set_key("com.ostrad.port.extraConfig.vm.tagset");
    config->set_value("tier-" + std::to_string(id % 4));
  }
  if (tenant != 0) {
    port.mutable_tenant_context()->set_org("org-" + std::to_string(tenant));
    port.mutable_tenant_context()->set_vpc("vpc-" + std::to_string(tenant % 2));
  }
  return port;
}

db::MonitorUpdateMsg PortSet(uint64_t id, int tenant, bool admin = true, bool extra = false) {
  return test::ConfigUpdate(2, PB_OP_SET, Port(id, tenant, admin, extra));
}

db::MonitorUpdateMsg PortClear(uint64_t id, int oldTenant) {
  const db::LogSwitchPortConfigMsg old = Port(id, oldTenant);
  db::LogSwitchPortConfigMsg key;
  *key.mutable_id() = old.id();
  return test::ConfigUpdate(2, PB_OP_CLEAR, key, oldTenant != 0 ? &old : nullptr);
}

db::MonitorUpdateMsg SwitchSet(uint64_t id) {
  db::LogSwitchConfigMsg logSwitch;
  *logSwitch.mutable_id() = test::UuidOf(id);
  logSwitch.set_vni(5000 + static_cast<uint32_t>(id));
  return test::ConfigUpdate(1, PB_OP_SET, logSwitch);
}

// Updates a worker cannot take: a span context, a row with other readers, one with two stages.
db::MonitorUpdateMsg TracedPortSet(uint64_t id) {
  db::SpanContextMsg span;
  span.set_trace_id_low(77);
  span.set_span_id(id);
  return test::ConfigUpdate(2, PB_OP_SET, Port(id, 1), nullptr, &span);
}

db::MonitorUpdateMsg NodeSet(uint64_t id) {
  db::TransportNodeConfigMsg node;
  *node.mutable_id() = test::UuidOf(id);
  return test::ConfigUpdate(5, PB_OP_SET, node);
}

db::MonitorUpdateMsg GroupSet(std::initializer_list<uint64_t> members) {
  db::EntityGroupRelationMsg group;
  *group.mutable_id() = test::UuidOf(130);
  group.set_entity_group_type(1);
  for (uint64_t m : members) *group.add_members() = test::UuidOf(m);
  return test::ConfigUpdate(130, PB_OP_SET, group);
}

db::MonitorUpdateMsg EipSet(uint64_t id) {
  db::LogSwitchPortEipBindingMsg binding;
  *binding.mutable_id() = test::UuidOf(id);
  binding.mutable_external_address()->set_ipv4(0x0a000001 + static_cast<uint32_t>(id));
  return test::ConfigUpdate(241, PB_OP_SET, binding);
}

// What reaches the client, in order: an update, a barrier or a channel report.
struct Event {
  enum Kind { kUpdate, kBarrier, kUp, kDown } kind;
  db::MonitorUpdateMsg update;
};

using Events = std::vector<Event>;

void Updates(Events& events, uint64_t from, uint64_t to, const std::function<db::MonitorUpdateMsg(uint64_t)>& make) {
  for (uint64_t i = from; i < to; ++i) events.push_back({Event::kUpdate, make(i)});
}

void Mark(Events& events, Event::Kind kind) { events.push_back({kind, {}}); }

// Chunks of 4 updates, from the fourth update a worker can take.
StagingChunkSettings Chunked() { return StagingChunkSettings{2, 4, 3}; }
StagingChunkSettings Serial() { return StagingChunkSettings{0, 4, 3}; }

// The transactions a client hands over for the events, each update given as the library gives
// it (the client may take its contents), and the chunks it sent to its workers.
std::vector<DispatchQueueItem> Staged(const Events& events, const StagingChunkSettings& staging,
                                      uint64_t* chunks = nullptr) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  CairndbClientSettings settings;
  settings.staging = staging;
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
  std::vector<DispatchQueueItem> items;
  for (const Event& event : events) {
    switch (event.kind) {
      case Event::kUpdate: {
        db::MonitorUpdateMsg copy = event.update;
        client->TakeMonitorUpdate(copy);
        break;
      }
      case Event::kBarrier: {
        client->MonitorBarrierCB();
        std::unique_ptr<DispatchQueueItem> item(queue->Pop());
        if (item) items.push_back(std::move(*item));
        break;
      }
      case Event::kUp: client->ChannelStatusChangeCB(true); break;
      case Event::kDown: client->ChannelStatusChangeCB(false); break;
    }
  }
  if (chunks != nullptr) *chunks = client->StagingChunksSent();
  return items;
}

// Receipts are logged in the order of the updates: the workers decode only below info level.
class StagingChunksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workers take a core of their own: with one, the client stages every update itself.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "staging workers need a second core";
    Logger::logLevel = kLogWarn;
  }
  void TearDown() override { Logger::logLevel = saved_; }

 private:
  int32_t saved_ = Logger::logLevel;
};

struct Case {
  const char* name;
  bool chunked;  // a transaction is large enough for the workers
  std::function<void(Events&)> events;
};

TEST_F(StagingChunksTest, TheDispatcherGetsTheRecordsOfTheSerialStaging) {
  const Case cases[] = {
      {"a full sync smaller than the serial part", false,
       [](Events& e) {
         Mark(e, Event::kUp);
         Updates(e, 1, 3, [](uint64_t i) { return PortSet(i, 1); });
         Mark(e, Event::kBarrier);
       }},
      {"a full sync of many chunks and a last part chunk, mixed types", true,
       [](Events& e) {
         Mark(e, Event::kUp);
         Updates(e, 1000, 1002, SwitchSet);
         Updates(e, 1, 12, [](uint64_t i) { return PortSet(i, static_cast<int>(i % 4), i % 5 != 0, i % 2 == 0); });
         e.push_back({Event::kUpdate, TracedPortSet(12)});
         Updates(e, 13, 20, [](uint64_t i) { return PortSet(i, static_cast<int>(i % 3)); });
         e.push_back({Event::kUpdate, NodeSet(900)});
         e.push_back({Event::kUpdate, EipSet(901)});
         e.push_back({Event::kUpdate, GroupSet({3, 14, 15})});
         // Objects staged before: their deletes stay, also when the first staging was a worker's.
         Updates(e, 5, 9, [](uint64_t i) { return PortSet(i, 2, false, true); });
         e.push_back({Event::kUpdate, PortClear(14, 3)});
         e.push_back({Event::kUpdate, PortSet(14, 1)});
         e.push_back({Event::kUpdate, PortClear(40, 0)});
         Updates(e, 20, 31, [](uint64_t i) { return PortSet(i, static_cast<int>(i % 5), i % 2 == 0); });
         Mark(e, Event::kBarrier);
       }},
      {"deltas after the full sync: tenant changes, deletes, one change alone", true,
       [](Events& e) {
         Mark(e, Event::kUp);
         Updates(e, 1, 10, [](uint64_t i) { return PortSet(i, 1); });
         Mark(e, Event::kBarrier);
         Updates(e, 1, 10, [](uint64_t i) { return i % 3 == 0 ? PortClear(i, 1) : PortSet(i, 2, i % 2 == 0); });
         Updates(e, 3, 6, [](uint64_t i) { return PortSet(i, 3, true, true); });
         Mark(e, Event::kBarrier);
         e.push_back({Event::kUpdate, PortSet(7, 4)});
         Mark(e, Event::kBarrier);
         Mark(e, Event::kBarrier);
       }},
      {"a transaction that a lost channel leaves open goes with the next one", true,
       [](Events& e) {
         Mark(e, Event::kUp);
         Updates(e, 1, 14, [](uint64_t i) { return PortSet(i, static_cast<int>(i % 2)); });
         Mark(e, Event::kDown);
         Mark(e, Event::kUp);
         Updates(e, 8, 22, [](uint64_t i) { return PortSet(i, 2, i % 2 == 1); });
         Mark(e, Event::kBarrier);
         Updates(e, 1, 9, [](uint64_t i) { return PortSet(i, 3); });
         Mark(e, Event::kBarrier);
       }},
  };
  for (const Case& c : cases) {
    Events events;
    c.events(events);
    const std::vector<DispatchQueueItem> serial = Staged(events, Serial());
    uint64_t chunks = 0;
    const std::vector<DispatchQueueItem> chunked = Staged(events, Chunked(), &chunks);
    EXPECT_EQ(chunks > 0, c.chunked) << c.name;
    ASSERT_EQ(chunked.size(), serial.size()) << c.name;
    for (size_t t = 0; t < serial.size(); ++t) {
      EXPECT_EQ(chunked[t].second, serial[t].second) << c.name << ", transaction " << t;
      ASSERT_EQ(chunked[t].first.size(), serial[t].first.size()) << c.name << ", transaction " << t;
      for (const auto& [component, records] : serial[t].first) {
        const auto found = chunked[t].first.find(component);
        ASSERT_NE(found, chunked[t].first.end()) << c.name << ", transaction " << t << ", component " << component;
        EXPECT_EQ(test::Records(found->second), test::Records(records))
            << c.name << ", transaction " << t << ", component " << component;
      }
    }
  }
}

// Through the library: the full sync of a database server, its updates taken from the library's
// callback thread, in chunks of the default size.
TEST_F(StagingChunksTest, AFullSyncFromTheServerIsStagedAsByTheCallbackThreadAlone) {
  CairnDbTestServer server;
  Transaction ports;
  for (uint64_t i = 1; i <= 700; ++i) ports.Put(Port(i, static_cast<int>(i % 5), i % 7 != 0, i % 2 == 0));
  ASSERT_TRUE(server.Commit(ports).ok());
  const auto fullSync = [&](const StagingChunkSettings& staging, uint64_t& chunks) {
    auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
    CairndbClientSettings settings;
    settings.port = server.Port();
    settings.staging = staging;
    boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
    client->Start();
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return queue->Size() > 0; }));
    std::unique_ptr<DispatchQueueItem> item(queue->Size() > 0 ? queue->Pop() : nullptr);
    chunks = client->StagingChunksSent();
    client->StopWriter();
    return item ? item->first[CONFIGCACHE] : UpdateRecordList();
  };
  uint64_t serialChunks = 0, chunks = 0;
  const UpdateRecordList serial = fullSync(Serial(), serialChunks);
  const UpdateRecordList chunked = fullSync(StagingChunkSettings(), chunks);
  EXPECT_GT(chunks, 0u);
  EXPECT_GT(serial.size(), 700u * 4);
  EXPECT_EQ(test::Records(chunked), test::Records(serial));
}

// A client with its channel up that has taken the ports 1 to ports - 1 of a transaction, in chunks.
boost::intrusive_ptr<CairndbClient> ChunkedClient(const boost::shared_ptr<DispatchQueue>& queue, uint64_t ports) {
  CairndbClientSettings settings;
  settings.staging = Chunked();
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
  client->ChannelStatusChangeCB(true);
  for (uint64_t i = 1; i < ports; ++i) {
    db::MonitorUpdateMsg update = PortSet(i, 1);
    client->TakeMonitorUpdate(update);
  }
  return client;
}

// This process's threads named as the staging workers.
size_t StagingThreads();

// A client ended in the middle of a large transaction leaves no worker or chunk behind (the
// sanitizers see a thread or block that outlives it).
TEST_F(StagingChunksTest, AClientEndedInTheMiddleOfATransactionJoinsItsWorkers) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  boost::intrusive_ptr<CairndbClient> client = ChunkedClient(queue, 40);
  EXPECT_GT(client->StagingChunksSent(), 0u);
  client.reset();
  EXPECT_EQ(queue->Size(), 0u);
  EXPECT_EQ(StagingThreads(), 0u);
}

// The workers' threads still listed: a joined thread may be listed a moment longer (the join
// returns before the kernel drops its task), so a count above 0 is read again for up to 10 s.
size_t StagingThreads() {
  const auto count = [] {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "xal-staging") ++n;
    }
    return n;
  };
  size_t n = count();
  for (int i = 0; n > 0 && i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = count();
  }
  return n;
}

// A barrier joins the workers also when an update none of them may decode has staged every chunk
// out before it.
TEST_F(StagingChunksTest, TheBarrierJoinsWorkersLeftWithNoChunk) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  boost::intrusive_ptr<CairndbClient> client = ChunkedClient(queue, 20);
  ASSERT_GT(client->StagingChunksSent(), 0u);
  db::MonitorUpdateMsg node = NodeSet(900);
  client->TakeMonitorUpdate(node);
  client->MonitorBarrierCB();
  EXPECT_EQ(StagingThreads(), 0u);
  std::unique_ptr<DispatchQueueItem> item(queue->Pop());
  EXPECT_NE(item, nullptr);
}

}  // namespace
}  // namespace Havlo
