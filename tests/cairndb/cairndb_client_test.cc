// The database client against a real database server, observed on the wire through a tap.
#include "cairndb/CairndbClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/intrusive_ptr.hpp>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/cairndb/Requests.h"
#include "platform/metrics/Metrics.h"
#include "runtime/DelayLogger.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "cairndb/TransactionCleanup.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "tests/cairndb/FrameTap.h"
#include "cairndb/decoder/PBOpType.h"
#include "tests/cairndb/decoder/ConfigUpdates.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/MonitorRecorder.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::MonitorRecorder;
using namespace std::chrono_literals;

// The work group the writer loop runs on, for the whole test binary.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// Records what the client hands its SmartNIC fan-out, with the client's flags at that moment.
class RecordingFanout : public SmartNicFanout {
 public:
  explicit RecordingFanout(CairndbClient& client) : client_(client) {}
  void ChannelStatusChangeCB(bool up) override {
    // Compares the client's own flag with the reported state during the callback. A client that
    // told the fan-out before updating its flag would leave a marked event, and the exact event
    // list in the restart test would not match.
    Add(std::string(up ? "up" : "down") + (client_.IsChannelUp() == up ? "" : " (client flag stale)"));
  }
  void SmartnicBackingMonitorUpdateCB(const db::MonitorUpdateMsg&) override { Add("backing"); }
  void MonitorBarrierCB(bool isFullSync) override { Add(isFullSync ? "barrier full" : "barrier delta"); }
  void WriteLocalConfig(bool, std::list<db::ModifyRequestMsg>&) override {}
  void WriteLocalL2(bool, std::list<db::ModifyRequestMsg>&, std::list<db::ModifyRequestMsg>&) override {}

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
  }
  CairndbClient& client_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Deterministic serialisation turns each message into a string that can be compared, so two lists
// are equal only if they hold the same messages in the same order. This overload serves the
// client's own statement lists, the template below the repeated fields of decoded frames.
std::vector<std::string> Serialised(const MonitorStatementList& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(xal::cairndb::SerializeDeterministic(m));
  return out;
}

template <class Repeated>
std::vector<std::string> Serialised(const Repeated& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(xal::cairndb::SerializeDeterministic(m));
  return out;
}

// A server, a tap in front of it, a dispatcher queue and one client for a persona.
class Harness {
 public:
  explicit Harness(int32_t persona, bool instrument = false) : tap_(db_.Port()) {
    CairndbClientSettings s;
    s.persona = persona;
    s.port = tap_.Port();
    s.hostMgmtIp = "127.0.0.1";
    s.smartnicUuid = "5e1f0000-0000-4000-8000-000000000001";
    s.instrumentWrites = instrument;
    // The client keeps the fan-out alive through the shared pointer returned here; fanout_ is a
    // plain pointer that owns nothing, so it must not be used after the client is gone.
    s.smartNicFactory = [this](const boost::shared_ptr<xal::cairndb::CairnDbClient>&, uint32_t monitorId,
                               CairndbClient& client) {
      EXPECT_EQ(monitorId, 101u);
      auto f = boost::shared_ptr<RecordingFanout>(new RecordingFanout(client));
      fanout_ = f.get();
      return f;
    };
    client_.reset(new CairndbClient(queue_, s, nullptr));
  }
  ~Harness() {
    // The writer loop is ended before the reference is dropped: the client is reference counted,
    // and resetting client_ by itself gives up no more than this harness's share of it.
    client_->StopWriter();
    client_.reset();
  }

  CairnDbTestServer& Db() { return db_; }
  test::FrameTap& Tap() { return tap_; }
  CairndbClient& Client() { return *client_; }
  RecordingFanout* Fanout() { return fanout_; }

  // The next transaction the client shipped to the dispatcher (empty when none came in time).
  std::optional<DispatchQueueItem> NextItem(std::chrono::milliseconds timeout = 10s) {
    // The harness is the queue's one consumer, so an item seen by Size is still there for Pop. Pop
    // hands over ownership; the item is copied out and the original freed on return.
    if (!CairnDbTestServer::WaitFor([&] { return queue_->Size() > 0; }, timeout)) return std::nullopt;
    std::unique_ptr<DispatchQueueItem> item(queue_->Pop());
    return *item;
  }

  // The statements this client's main monitor added on vdb at the server, frame by frame.
  std::vector<std::string> AddedStatements(uint32_t vdb, std::size_t from = 0) const {
    // Reads the tap's whole history, over all connections, so statements sent again after a
    // reconnection show up a second time. Pass the number of changes seen so far as from to skip
    // the earlier ones. Monitor 101 is the id that the factory above checks.
    std::vector<std::string> out;
    const auto changes = tap_.MonitorChanges();
    for (std::size_t i = from; i < changes.size(); ++i) {
      if (changes[i].monitor_id() != 101 || changes[i].vdb_id() != vdb) continue;
      for (auto& s : Serialised(changes[i].add())) out.push_back(s);
    }
    return out;
  }

 private:
  // The order of these members matters. The tap is built from the server's port, so db_ comes
  // first, and destruction runs in reverse, so the tap stops relaying before the server goes away
  // and the queue outlives the client's last use through client_.
  CairnDbTestServer db_;
  test::FrameTap tap_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  RecordingFanout* fanout_ = nullptr;
  boost::intrusive_ptr<CairndbClient> client_;
};

// An item pairs the records per component with a flag for full sync and the transaction id. A full
// sync carries an entry for each of the components 1 to 11, even those with no records. The ASSERT
// leaves this helper alone, so the calling test goes on after a failure here.
void ExpectFullSync(const std::optional<DispatchQueueItem>& item, uint64_t id) {
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(item->second.first);
  EXPECT_EQ(item->second.second, id);
  std::vector<uint32_t> keys;
  for (const auto& [k, list] : item->first) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

void ExpectDelta(const std::optional<DispatchQueueItem>& item, uint64_t id) {
  ASSERT_TRUE(item.has_value());
  EXPECT_FALSE(item->second.first);
  EXPECT_EQ(item->second.second, id);
}

// Gives the name in the first hello on any connection, or an empty string when no client has sent
// one yet.
std::string HelloName(const test::FrameTap& tap) {
  for (const auto& f : tap.ClientFrames())
    if (f.has_hello()) return f.hello().client_name();
  return {};
}

// The number of statements is written out per persona because the test compares the wire with the
// output of the same builder the client uses; a statement lost from that builder would otherwise
// go unnoticed.
struct HostCase {
  int32_t persona;
  std::size_t statements;
  const char* clientName;
};

class HostPersona : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostPersona, ServerReceivesExactlyThePersonasStatementsAndTheFirstBarrierIsAFullSync) {
  const HostCase c = GetParam();
  Harness h(c.persona);
  h.Client().Start();
  // This wait also makes the reads of the tap below sound: the barrier comes after the server has
  // received the statements, and the tap records a frame before it passes it on.
  ExpectFullSync(h.NextItem(), 1);

  const MonitorStatementList expected = BuildMainMonitorStatements(c.persona);
  ASSERT_EQ(expected.size(), c.statements);
  // Configured before the first connection, so the library sends them all when it connects, in
  // the order they were configured.
  EXPECT_EQ(h.AddedStatements(1), Serialised(expected));
  EXPECT_TRUE(h.Tap().AddedVdbs().empty());
  EXPECT_EQ(Serialised(h.Client().GetMonitorStatements()), Serialised(expected));
  EXPECT_EQ(HelloName(h.Tap()), c.clientName);
  EXPECT_EQ(h.Client().GetMainVdbId(), 1u);
  EXPECT_TRUE(h.Client().IsChannelUp());

  // Stop removes exactly what was configured.
  h.Client().Stop();
  // Stop does not wait for its request to cross the wire, so the test polls until the newest
  // monitor change is one that removes something.
  ASSERT_TRUE(h.Tap().WaitFor([&] {
    const auto ch = h.Tap().MonitorChanges();
    return !ch.empty() && ch.back().remove_size() > 0;
  }));
  const auto last = h.Tap().MonitorChanges().back();
  EXPECT_EQ(last.monitor_id(), 101u);
  EXPECT_EQ(last.vdb_id(), 1u);
  EXPECT_EQ(last.add_size(), 0);
  EXPECT_EQ(Serialised(last.remove()), Serialised(expected));
}

INSTANTIATE_TEST_SUITE_P(Personas, HostPersona,
                         ::testing::Values(HostCase{kPersonaOther, 48, "havlo"},
                                           HostCase{kPersonaSmartnicHost, 49, "havlo"}),
                         [](const auto& info) { return info.param.persona == kPersonaOther ? "Other" : "SmartnicHost"; });

TEST(SmartnicCard, MainMonitorWaitsForAVdbThenMovesThereAndIsDroppedWhenTheChannelGoesDown) {
  Harness h(kPersonaSmartnic);
  EXPECT_EQ(h.Client().Endpoint(), "tcp://127.0.0.1:" + std::to_string(h.Tap().Port()));
  EXPECT_EQ(h.Client().GetSmartnicUuid(), "5e1f0000-0000-4000-8000-000000000001");
  h.Client().Start();
  // The channel being up is all that can be awaited here: with no vdb there is no main monitor on
  // a card, hence no barrier and no item in the queue.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Client().IsChannelUp(); }));
  EXPECT_EQ(HelloName(h.Tap()), "sn-havlo");
  EXPECT_EQ(h.Client().GetMainVdbId(), 0u);
  EXPECT_TRUE(h.AddedStatements(0).empty());
  EXPECT_TRUE(h.Client().GetMonitorStatements().empty());

  // Out-of-range vdbs from a backing are refused before anything reaches the database.
  EXPECT_FALSE(h.Client().AssignMainVdb("hs-1", 0));
  // 0x10000 is 65536, one more than 16 bits can hold. Both refusals must leave the main vdb at 0,
  // which is how a card without a vdb shows.
  EXPECT_FALSE(h.Client().AssignMainVdb("hs-1", 0x10000));
  EXPECT_EQ(h.Client().GetMainVdbId(), 0u);

  ASSERT_TRUE(h.Client().AssignMainVdb("hs-1", 7));
  const MonitorStatementList expected = BuildMainMonitorStatements(kPersonaSmartnic);
  ASSERT_EQ(expected.size(), 49u);
  ASSERT_TRUE(h.Tap().WaitFor([&] { return !h.AddedStatements(7).empty(); }));
  // Connected now: the statements go out in their own order, after the vdb was added.
  EXPECT_EQ(h.AddedStatements(7), Serialised(expected));
  const auto vdbs = h.Tap().AddedVdbs();
  // Exactly one vdb was ever added, number 7, so neither of the refused assignments left a trace
  // on the wire.
  ASSERT_EQ(vdbs.size(), 1u);
  EXPECT_EQ(vdbs[0].vdb_id(), 7u);
  ExpectFullSync(h.NextItem(), 1);

  // Channel down: the card forgets its vdb and removes its main monitor.
  h.Db().Stop();
  // Both conditions are awaited together, since the flag and the vdb need not change at the same
  // instant.
  ASSERT_TRUE(
      CairnDbTestServer::WaitFor([&] { return !h.Client().IsChannelUp() && h.Client().GetMainVdbId() == 0; }));
  h.Db().Start();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Client().IsChannelUp(); }));
  // The tap counts a session only when it could connect to the server, so attempts made during the
  // outage do not count and a second session means a real reconnection. More than two are allowed,
  // as the client may retry.
  ASSERT_GE(h.Tap().Sessions(), 2u);
  // The reconnection restores no main monitor statements for the forgotten vdb.
  EXPECT_EQ(h.AddedStatements(7), Serialised(expected));
}

// Wraps construction in one call for EXPECT_THROW and releases the client straight away if the
// constructor does not throw.
void Build(const boost::shared_ptr<DispatchQueue>& queue, const CairndbClientSettings& s) {
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, s, nullptr));
}

TEST(CairndbClientSettings, RejectsUnknownPersonaAndUnusableCardEndpoint) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  for (int32_t persona : {0, 4, -1}) {
    CairndbClientSettings s;
    s.persona = persona;
    EXPECT_THROW(Build(queue, s), std::invalid_argument) << persona;
  }
  CairndbClientSettings card;
  card.persona = kPersonaSmartnic;
  card.hostMgmtIp = "host; rm -rf /";
  EXPECT_THROW(Build(queue, card), std::invalid_argument);
  card.hostMgmtIp = "";
  EXPECT_THROW(Build(queue, card), std::invalid_argument);
  CairndbClientSettings ok;
  // The settings are the defaults here, which other tests construct clients with, so the missing
  // queue is the one reason left to refuse.
  EXPECT_THROW(Build(nullptr, ok), std::invalid_argument);
}

TEST(LattixVifMonitor, ConfiguredOnceHoweverManyGlobalConfigsArrive) {
  Harness h(kPersonaOther);
  h.Client().Start();
  ExpectFullSync(h.NextItem(), 1);
  // Taken after the first full sync, when the main monitor's own changes have passed the tap, so
  // that whatever is counted beyond it comes from the global configs.
  const std::size_t before = h.Tap().MonitorChanges().size();

  db::LattixChannelGlobalConfigMsg global;
  global.set_id("");
  ASSERT_TRUE(h.Db().Put(global).ok());
  ExpectDelta(h.NextItem(), 2);
  ExpectDelta(h.NextItem(), 3);  // the current objects of the added type-52 statement
  ASSERT_TRUE(h.Db().Delete(global).ok());
  ExpectDelta(h.NextItem(), 4);
  ASSERT_TRUE(h.Db().Put(global).ok());
  // The ids account for each step: 1 is the full sync, 2 the put, 3 the barrier of the added
  // statement, 4 the delete and 5 the second put. Had the second put configured the statement
  // again, the change count below would be before + 2.
  ExpectDelta(h.NextItem(), 5);

  const auto changes = h.Tap().MonitorChanges();
  ASSERT_EQ(changes.size(), before + 1);
  EXPECT_EQ(changes.back().vdb_id(), 1u);
  EXPECT_EQ(Serialised(changes.back().add()), Serialised(MonitorStatementList{BuildLattixVifMonitorStatement()}));
  const MonitorStatementList stored = h.Client().GetMonitorStatements();
  // The 48 statements of this persona plus the added one, which goes to the end of the stored
  // list.
  ASSERT_EQ(stored.size(), 49u);
  EXPECT_EQ(stored.back().statement().object_type(), 52u);

  h.Client().Stop();
  // Stop takes everything away in a single change, the statement added later included, so it shows
  // as exactly one change more than before.
  ASSERT_TRUE(h.Tap().WaitFor([&] { return h.Tap().MonitorChanges().size() == before + 2; }));
  EXPECT_EQ(Serialised(h.Tap().MonitorChanges().back().remove()), Serialised(stored));
}

TEST(MonitorStatementsGuard, StopCopiesWhileTheCallbackThreadChangesTheList) {
  test::ScopedLogLevel quiet(kLogError);
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  CairndbClientSettings s;
  s.port = 1;  // never started: the library keeps statements without a connection
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, s, nullptr));
  // Registered once before the thread starts, so the list is filled from the first read on. After
  // that each round of the thread sets the list back to 48 statements and then appends the 49th; a
  // reader may see either size, but any other would be a list caught halfway through a change.
  client->RegisterMonitorCB();
  std::atomic<bool> done{false};
  std::thread callbacks([&] {
    for (int i = 0; i < 300; ++i) {
      client->RegisterMonitorCB();
      client->RegisterLattixVifMonitorCB();
    }
    done = true;
  });
  while (!done) {
    // Stop goes through the stored statements while the other thread replaces them, and this
    // overlap is what the test is about. The atomic flag ends the loop; the thread is joined after
    // it.
    client->Stop();
    const std::size_t n = client->GetMonitorStatements().size();
    EXPECT_TRUE(n == 48 || n == 49) << n;
  }
  callbacks.join();
}

TEST(ChannelStatus, FollowsAServerRestartWithOneFullSyncAfterReconnection) {
  Harness h(kPersonaSmartnicHost);
  // The factory has to run while the client is constructed, since Start has not been called yet.
  // Without the fan-out the events checked at the end would have nowhere to go.
  ASSERT_NE(h.Fanout(), nullptr);
  test::LogCapture log;
  h.Client().Start();
  ExpectFullSync(h.NextItem(), 1);

  db::BridgeClusterConfigMsg bridge;
  bridge.mutable_id()->set_lo(42);
  ASSERT_TRUE(h.Db().Put(bridge).ok());
  ExpectDelta(h.NextItem(), 2);

  h.Db().Stop();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !h.Client().IsChannelUp(); }));
  EXPECT_TRUE(log.WaitFor("CairndbClient: cairndb channel status turns to DOWN"));
  h.Db().Start();
  // The id goes on from 2 to 3 over the restart: the counter belongs to the client, not to the
  // connection. The item is a full sync again because the channel went down in between.
  ExpectFullSync(h.NextItem(), 3);
  EXPECT_TRUE(h.Client().IsChannelUp());
  // The library restored the statements on the new connection, in the order they were
  // configured.
  EXPECT_EQ(h.AddedStatements(1), [&] {
    auto v = Serialised(BuildMainMonitorStatements(kPersonaSmartnicHost));
    // A copy is needed because a vector may not insert a range of its own elements: growing it
    // would invalidate the iterators being read. The expected value is the statement list twice,
    // once for each connection.
    auto w = v;
    v.insert(v.end(), w.begin(), w.end());
    return v;
  }());

  ASSERT_TRUE(h.Db().Delete(bridge).ok());
  ExpectDelta(h.NextItem(), 4);

  // The four barriers match transactions 1 to 4: full, delta, full, delta. The exact list also
  // shows that each change of the channel was reported once and with the client's flag already up
  // to date.
  EXPECT_EQ(h.Fanout()->Events(), (std::vector<std::string>{"up", "barrier full", "barrier delta", "down", "up",
                                                            "barrier full", "barrier delta"}));
}

TEST(ChannelStatus, FullSyncStateMachine) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  // The client is never started. The test calls its callbacks directly on its own thread, so every
  // barrier has put its item in the queue by the time it returns and Pop needs no wait.
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, CairndbClientSettings(), nullptr));
  // (channel report before the barrier, or none; whether that barrier is a full sync)
  struct Step {
    std::optional<bool> report;
    bool fullSync;
  };
  // A full sync needs a change from down to up since the last barrier. The steps run on one client
  // and each depends on those before it: the fourth reports up while already up and stays a delta,
  // the fifth goes down, and so the sixth is a full sync again.
  const Step steps[] = {
      {std::nullopt, false},  // down and never synced: a delta
      {true, true},           // the first barrier after UP
      {std::nullopt, false},
      {true, false},  // UP again without DOWN: no second full sync
      {false, false},  // a barrier while down is a delta
      {true, true},    // DOWN then UP: exactly one full sync
      {std::nullopt, false},
  };
  uint64_t id = 0;
  for (const Step& step : steps) {
    if (step.report) client->ChannelStatusChangeCB(*step.report);
    client->MonitorBarrierCB();
    std::unique_ptr<DispatchQueueItem> item(queue->Pop());
    ASSERT_TRUE(item);
    // The message says id + 1 because id is not advanced until the next line, where the first
    // barrier is expected to carry 1.
    EXPECT_EQ(item->second.first, step.fullSync) << "transaction " << id + 1;
    EXPECT_EQ(item->second.second, ++id);
    // No updates were fed in, so the size shows the shape alone: a full sync lists all 11
    // components with empty lists, a delta just those that had records, here none.
    EXPECT_EQ(item->first.size(), step.fullSync ? 11u : 0u);
  }
  EXPECT_GT(client->GetLastBarrierTime(), 0u);
}

// The allocator's pad follows the full sync: raised by its first update (or before the first
// thread, by start-up), back to the default at its barrier or when the channel is lost first.
TEST(AllocatorPad, RaisedForTheStagingOfEachFullSyncOnly) {
  struct Case {
    const char* name;
    bool raisedAtStart;
    // u: an update, b: a barrier, +: channel up, -: channel down
    const char* events;
    std::vector<size_t> pads;
  };
  const size_t raise = kFullSyncTopPad, restore = kDefaultTopPad;
  // Take the first case, ub+ububub. The update and barrier before + are a delta and leave the pad
  // alone; after + the next u raises it and the next b restores it; the remaining two pairs are
  // deltas again. Hence one raise and one restore. In the third case, +uu-b+ub, the second u
  // changes nothing, - restores in place of the barrier, and the b that follows while down must
  // not restore again.
  const Case cases[] = {
      {"updates while down and deltas leave it", false, "ub+ububub", {raise, restore}},
      {"each full sync raises it once", false, "+uuub-+uub", {raise, restore, raise, restore}},
      {"a lost channel restores it before the barrier", false, "+uu-b+ub", {raise, restore, raise, restore}},
      {"an empty full sync leaves it", false, "+bub", {}},
      {"raised by start-up, the first sync only restores it", true, "+uubub-+ub", {restore, raise, restore}},
      {"raised by start-up and lost before any sync", true, "+-+ub", {restore, raise, restore}},
  };
  db::MonitorUpdateMsg update;
  update.set_object_type(9999);
  update.set_object_body("");
  for (const Case& c : cases) {
    std::vector<size_t> pads;
    CairndbClientSettings settings;
    // The hook records the sizes, so the test leaves the real allocator alone. pads is declared
    // before the client and therefore outlives it, in case the hook is called during destruction.
    settings.allocatorPad = [&pads](size_t bytes) { pads.push_back(bytes); };
    settings.allocatorPadRaised = c.raisedAtStart;
    auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
    boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
    for (const char* e = c.events; *e != '\0'; ++e) {
      switch (*e) {
        case 'u': client->MonitorUpdateCB(update); break;
        case 'b':
          client->MonitorBarrierCB();
          // Each barrier ships an item, even with no records, and Pop passes its ownership to the
          // caller.
          delete queue->Pop();
          break;
        case '+': client->ChannelStatusChangeCB(true); break;
        case '-': client->ChannelStatusChangeCB(false); break;
      }
    }
    EXPECT_EQ(pads, c.pads) << c.name;
  }
}

// Before any transaction has reached the config cache it is empty: the first transaction
// leaves out the deletes of the properties a port does not have, later ones keep them.
TEST(StagedDeletes, OnlyTheFirstTransactionLeavesOutDeletesOfAbsentProperties) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, CairndbClientSettings(), nullptr));
  // Without this report the first barrier would be a delta; with it the first transaction is the
  // full sync that fills the empty cache.
  client->ChannelStatusChangeCB(true);
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = test::UuidOf(7);
  *port.mutable_switch_id() = test::UuidOf(1);
  port.set_admin_state_up(true);
  port.mutable_tenant_context()->set_org("org-a");
  const db::MonitorUpdateMsg update = test::ConfigUpdate(2, PB_OP_SET, port);
  std::vector<std::list<CairnDBUpdateMsg>> configs;
  for (int transaction = 0; transaction < 2; ++transaction) {
    // The very same update goes in both times, so any difference between the two transactions
    // comes from their position and not from the data.
    client->MonitorUpdateCB(update);
    client->MonitorBarrierCB();
    std::unique_ptr<DispatchQueueItem> item(queue->Pop());
    ASSERT_TRUE(item);
    configs.push_back(item->first[CONFIGCACHE]);
  }
  const auto deletes = [](const std::list<CairnDBUpdateMsg>& list) {
    return std::count_if(list.begin(), list.end(), [](const auto& r) { return r.operation == OPERATION_DELETE; });
  };
  EXPECT_EQ(deletes(configs[0]), 0);
  EXPECT_GT(deletes(configs[1]), 0);
  // With its deletes taken out, the second transaction must equal the first. This shows that the
  // first left out the deletes and nothing else, and kept the order of the rest.
  std::list<CairnDBUpdateMsg> updates = configs[1];
  updates.remove_if([](const auto& r) { return r.operation == OPERATION_DELETE; });
  EXPECT_EQ(test::Records(configs[0]), test::Records(updates));
  EXPECT_GE(configs[0].size(), 4u);  // the object, its switch, admin state and tenant-less rest
}

// The ports of one transaction share their switch's id value; the barrier lets go of the values
// the callback thread kept to share, so that the next transaction's ports make theirs anew.
TEST(StagedValues, TheBarrierLetsGoOfTheValuesKeptToShare) {
  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, CairndbClientSettings(), nullptr));
  client->ChannelStatusChangeCB(true);
  constexpr uint32_t kSwitchId = 50;
  std::vector<std::vector<SharedText>> values;
  for (uint64_t transaction = 0; transaction < 2; ++transaction) {
    for (uint64_t n = 0; n < 2; ++n) {
      db::LogSwitchPortConfigMsg port;
      *port.mutable_id() = test::UuidOf(10 * transaction + n + 100);
      *port.mutable_switch_id() = test::UuidOf(1);
      client->MonitorUpdateCB(test::ConfigUpdate(2, PB_OP_SET, port));
    }
    client->MonitorBarrierCB();
    std::unique_ptr<DispatchQueueItem> item(queue->Pop());
    ASSERT_TRUE(item);
    // The values are kept for the whole test. The first transaction's texts thus stay alive and
    // their storage cannot be reused for the second, which could make the two look shared.
    values.emplace_back();
    for (const auto& r : item->first[CONFIGCACHE]) {
      if (r.propertyType == kSwitchId) values.back().push_back(r.propertyValue);
    }
    ASSERT_EQ(values.back().size(), 2u);
  }
  EXPECT_TRUE(values[0][0].SharesWith(values[0][1]));
  EXPECT_TRUE(values[1][0].SharesWith(values[1][1]));
  // Not shared, yet equal: the second transaction made its own copy of the same text. The first
  // two checks show that sharing works within each transaction, so this result is due to the
  // barrier between them.
  EXPECT_FALSE(values[1][0].SharesWith(values[0][0]));
  EXPECT_EQ(values[1][0], values[0][0]);
}

// The decoders of the first transaction leave out the deletes its staging would drop: what the
// client hands over is what routing every record and then dropping gives, update by update.
TEST(StagedDeletes, DecodersLeaveOutExactlyWhatTheStagingWouldDrop) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = test::UuidOf(7);
  *port.mutable_switch_id() = test::UuidOf(1);
  port.set_admin_state_up(true);
  port.mutable_tenant_context()->set_org("org-a");
  db::LogSwitchPortConfigMsg other = port;
  *other.mutable_id() = test::UuidOf(8);
  // With no tenant context this port lacks properties that the first one has, which is where
  // deletes of absent properties come from.
  other.clear_tenant_context();
  db::LogSwitchConfigMsg logSwitch;
  *logSwitch.mutable_id() = test::UuidOf(1);
  logSwitch.set_vni(5001);
  db::TransportNodeConfigMsg node;
  *node.mutable_id() = test::UuidOf(9);
  db::BridgeClusterConfigMsg bridge;
  *bridge.mutable_id() = test::UuidOf(10);
  db::SpanContextMsg span;
  span.set_trace_id_low(77);
  span.set_span_id(5);
  // The order is part of the test. Port 7 comes twice, so its second update meets an object that
  // is already staged, and the clear at the end follows a set of the same port 8.
  const std::vector<db::MonitorUpdateMsg> updates = {
      test::ConfigUpdate(1, PB_OP_SET, logSwitch),
      test::ConfigUpdate(2, PB_OP_SET, port),
      test::ConfigUpdate(2, PB_OP_SET, other, nullptr, &span),  // deletes with a span context stay
      test::ConfigUpdate(2, PB_OP_SET, port),                   // an object staged before keeps them
      test::ConfigUpdate(5, PB_OP_SET, node),                   // also read by other components
      test::ConfigUpdate(6, PB_OP_SET, bridge),
      test::ConfigUpdate(2, PB_OP_CLEAR, other),
  };

  // The reference result is built the long way: every update is routed with nothing left out, and
  // the deletes that do not apply are dropped afterwards. The client further down gets the same
  // updates and must arrive at the same records.
  ComponentUpdateMap expected;
  StagedConfigRecords staged;
  const std::string none;
  for (const auto& update : updates) {
    ComponentUpdateMap routed;
    ASSERT_TRUE(RouteUpdate(DecodeCall{update, routed, kPersonaOther, none, nullptr}));
    for (auto& [component, records] : routed) {
      std::list<CairnDBUpdateMsg>& list = expected[component];
      const auto first = list.insert(list.end(), records.begin(), records.end());
      // The drop is an argument of Note, so it runs first: the new records are judged against the
      // objects of earlier updates and noted only afterwards. Noted first, an object would count
      // as staged before and keep all its deletes. The iterator from insert limits the drop to the
      // records just added.
      if (component == CONFIGCACHE) staged.Note(list, DropUnappliedDeletes(list, first, staged));
    }
  }
  LspContainerMap containers;
  staged.Close(expected[CONFIGCACHE], containers);
  // Guards against a comparison of lists that are nearly empty, which would pass without showing
  // anything.
  ASSERT_GT(expected[CONFIGCACHE].size(), 10u);

  auto queue = boost::shared_ptr<DispatchQueue>(new DispatchQueue());
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, CairndbClientSettings(), nullptr));
  client->ChannelStatusChangeCB(true);
  for (const auto& update : updates) client->MonitorUpdateCB(update);
  client->MonitorBarrierCB();
  std::unique_ptr<DispatchQueueItem> item(queue->Pop());
  ASSERT_TRUE(item);
  for (const auto& [component, records] : expected) {
    EXPECT_EQ(test::Records(item->first[component]), test::Records(records)) << "component " << component;
  }
}

// The objects the writer tests write: one PROCESSED_BARRIER per request, keyed by its vertical id.
db::ModifyRequestMsg Write(uint32_t key, uint64_t value) {
  // A put replaces the object with the same key, so tests that count objects must give each write
  // its own key.
  db::ProcessedBarrierMsg m;
  m.set_vertical_id(key);
  m.set_barrier_number(value);
  return xal::cairndb::PutRequest(m);
}

uint32_t KeyOf(const db::MonitorUpdateMsg& u) {
  db::ProcessedBarrierMsg m;
  m.ParseFromString(u.object_body());
  return m.vertical_id();
}

std::set<uint64_t> WriteIds(const test::LogCapture& log) {
  std::set<uint64_t> ids;
  const std::string marker = "CairndbClient: CairnDB write message ID ";
  for (const auto& line : log.Lines()) {
    const auto at = line.find(marker);
    // Failure lines start with the same marker and are skipped, so an id counts when the write
    // itself was logged, whether or not it failed later. stoull reads the digits after the marker
    // and stops at the first other character.
    if (at != std::string::npos && line.find("failed") == std::string::npos)
      ids.insert(std::stoull(line.substr(at + marker.size())));
  }
  return ids;
}

TEST(Writer, ListsFromSeveralThreadsReachTheDatabaseWholeAndInOrderWithConsecutiveIds) {
  constexpr uint32_t kThreads = 4, kLists = 25, kPerList = 3;
  test::LogCapture log;
  Harness h(kPersonaOther, /*instrument=*/true);
  MonitorRecorder watcher(h.Db().NetEndpoint(), {112}, false);
  // The watcher connects to the server directly, not through the tap. Its first transaction is the
  // state before any write, so it has to be in before the writers start; otherwise writes could be
  // merged into it.
  ASSERT_TRUE(watcher.WaitForTransactions(1));
  h.Client().Start();

  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t l = 0; l < kLists; ++l) {
        std::list<db::ModifyRequestMsg> list;
        // The key holds the thread, the list and the position: thread 2, list 13, position 1 gives
        // 20131. Up to 25 lists and 3 positions fit their digits, so no two writes share a key.
        for (uint32_t k = 0; k < kPerList; ++k) list.push_back(Write(t * 10000 + l * 10 + k, l));
        h.Client().WriteMessageList(list);
        list.clear();  // the queued write holds its own copy
      }
    });
  }
  for (auto& w : writers) w.join();
  // 4 threads with 25 lists each make 100 transactions, and the initial one comes on top. The loop
  // below starts at index 1 to skip it.
  ASSERT_TRUE(watcher.WaitForTransactions(1 + kThreads * kLists, 20s));

  std::map<uint32_t, uint32_t> nextList;  // per thread
  const auto txs = watcher.Transactions();
  for (std::size_t i = 1; i < txs.size(); ++i) {
    ASSERT_EQ(txs[i].size(), kPerList) << "a list was split or merged";
    const uint32_t first = KeyOf(txs[i][0]);
    // Undoes the key: 20130 gives thread 20130 / 10000 = 2 and list 130 / 10 = 13.
    const uint32_t t = first / 10000, l = first % 10000 / 10;
    // Lists of different threads may interleave in any way; the order holds within one thread.
    // Each counter starts at 0 on first use and advances with every list, so a lost, repeated or
    // swapped list shows here.
    EXPECT_EQ(l, nextList[t]++) << "thread " << t << " out of order";
    for (uint32_t k = 0; k < kPerList; ++k) EXPECT_EQ(KeyOf(txs[i][k]), t * 10000 + l * 10 + k);
  }
  for (uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(nextList[t], kLists);

  std::set<uint64_t> expected;
  // The ids have to be exactly 1 to 100, which rules out a gap or an id used by two lists.
  for (uint64_t id = 1; id <= kThreads * kLists; ++id) expected.insert(id);
  EXPECT_EQ(WriteIds(log), expected);
}

// The modifies this client sent, each as its requests' serialisations.
std::vector<std::vector<std::string>> ModifiesSent(const test::FrameTap& tap) {
  std::vector<std::vector<std::string>> out;
  for (const auto& f : tap.ClientFrames())
    if (f.has_modify()) out.push_back(Serialised(f.modify().requests()));
  return out;
}

TEST(Writer, AListHandedOverByMoveReachesTheDatabaseAsOneWriteInOrder) {
  Harness h(kPersonaOther);
  h.Client().Start();
  std::list<db::ModifyRequestMsg> list{Write(1, 1), Write(2, 2)};
  db::VifStateMsg large;
  large.set_id("vif-large");
  // Makes 40000 distinct addresses. Each value needs at least six bytes, so the request is well
  // over 200000 bytes, more than the tap's 64 KiB buffer, and the frame has to be put together
  // from several reads.
  for (uint64_t i = 0; i < 40000; ++i) large.add_macs()->set_mac(0x020000000000ull + i);
  list.push_back(xal::cairndb::PutRequest(large));
  list.push_back(Write(3, 3));
  std::vector<std::string> expected;
  // Serialised before the call, because the list is moved away and can no longer be relied on
  // afterwards.
  for (const auto& r : list) expected.push_back(xal::cairndb::SerializeDeterministic(r));

  h.Client().WriteMessageList(std::move(list));
  // Key 3 stands after the large request in the list, so three of these objects mean that the
  // write has been applied to its end.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::ProcessedBarrierMsg>().size() == 3; }));
  // One outer entry with four inner ones: a single modify with the requests in list order.
  // Splitting the large list would give more outer entries.
  EXPECT_EQ(ModifiesSent(h.Tap()), (std::vector<std::vector<std::string>>{expected}));
  ASSERT_EQ(h.Db().List<db::VifStateMsg>().size(), 1u);
  EXPECT_EQ(h.Db().List<db::VifStateMsg>()[0].macs_size(), 40000);
}

TEST(Writer, EmptyListUsesNoIdAndAFailedWriteIsLoggedWithItsId) {
  test::LogCapture log;
  Harness h(kPersonaOther, /*instrument=*/true);
  h.Client().Start();
  h.Client().WriteMessageList({});

  db::ModifyRequestMsg unknown;
  auto* put = unknown.add_modify()->mutable_put_msg();
  put->mutable_object()->set_object_type(9999);
  put->mutable_object()->set_object_body("x");
  // The empty list before took no id, so this write gets 1 and the good one after it gets 2. The
  // server refuses object type 9999, and the failure must not hold up the next write.
  h.Client().WriteMessageList({unknown});
  h.Client().WriteMessageList({Write(5, 50)});

  EXPECT_TRUE(log.WaitFor("CairndbClient: CairnDB write message ID 1 failed: "));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::ProcessedBarrierMsg>().size() == 1; }));
  EXPECT_EQ(WriteIds(log), (std::set<uint64_t>{1, 2}));
  EXPECT_EQ(log.Count("CairndbClient: CairnDB write message ID 2 failed"), 0u);
}

// A clock that moves 1.5 s on every reading: every timed scope takes longer than a second.
ScopedDelayLogger::Clock::time_point SlowClock() {
  static std::atomic<int64_t> ms{0};
  // fetch_add returns the value from before the addition, so the readings are 0, 1500, 3000 and so
  // on. It is atomic because timed scopes on several threads may read the clock.
  return ScopedDelayLogger::Clock::time_point(boost::chrono::milliseconds(ms.fetch_add(1500)));
}

TEST(Writer, SlowModifyIsReportedWithItsWriteIdOnlyWhenInstrumented) {
  ScopedDelayLogger::SetClock(&SlowClock);
  for (bool instrument : {true, false}) {
    test::LogCapture log;
    Harness h(kPersonaOther, instrument);
    h.Client().Start();
    h.Client().WriteMessageList({Write(1, 1)});
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::ProcessedBarrierMsg>().size() == 1; }));
    // Once the loop has ended, a report for this write has been logged if there is one. Without
    // this step a count of 0 in the second round could just mean too early.
    h.Client().StopWriter();
    EXPECT_EQ(log.Count("DELAY CairnDB modifies message ID 1 begin "), instrument ? 1u : 0u) << instrument;
    // Counts every delay line, not just that of the modify, so no other timed scope may report
    // under the slow clock either.
    EXPECT_EQ(log.Count("DELAY"), instrument ? 1u : 0u) << instrument;
  }
  ScopedDelayLogger::SetClock(nullptr);
}

TEST(Writer, StopWriterHandsOverEveryAcceptedWriteThenEndsTheLoop) {
  constexpr uint32_t kWrites = 60;
  test::LogCapture log;
  auto h = std::make_unique<Harness>(kPersonaOther);
  h->Client().Start();
  for (uint32_t i = 0; i < kWrites; ++i) h->Client().WriteMessageList({Write(i, i)});
  // Called right after the last write, when many of the 60 may still be queued. StopWriter has to
  // let the loop work through them first, and the count below shows that none was lost.
  h->Client().StopWriter();  // returns once the loop has ended

  h->Client().WriteMessageList({Write(1000, 1)});
  EXPECT_TRUE(log.Contains("CairndbClient: Fail to put message list into cairndb write queue"));
  EXPECT_FALSE(log.Contains("queued writes were never handed to cairndb"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h->Db().List<db::ProcessedBarrierMsg>().size() == kWrites; }));
  // The accepted writes have keys 0 to 59. A last key of 59 shows that the write with key 1000,
  // made after the stop, was refused and did not slip in.
  EXPECT_EQ(h->Db().List<db::ProcessedBarrierMsg>().back().vertical_id(), kWrites - 1);
}

TEST(Writer, WriteIfActiveDropsOnCardsWithoutAVdbAndWritesOnHosts) {
  for (int32_t persona : {kPersonaOther, kPersonaSmartnic}) {
    Harness h(persona);
    h.Client().Start();
    h.Client().WriteIfActive({Write(1, 1)});
    // This unconditional write marks the end: writes arrive in order, so once key 2 is there, key
    // 1 would be there too if it had been sent. The card thus ends with one object and the host
    // with two, and key 2 is last on both.
    h.Client().WriteMessageList({Write(2, 2)});
    const std::size_t expected = persona == kPersonaSmartnic ? 1 : 2;
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::ProcessedBarrierMsg>().size() == expected; }));
    EXPECT_EQ(h.Db().List<db::ProcessedBarrierMsg>().back().vertical_id(), 2u) << persona;
  }
}

}  // namespace
}  // namespace Havlo
