// A SmartNIC card's life against a real database server: its backing with vdb 5, the flush of
// its runtime state behind the full-sync gates, the failover acknowledgements, the switch
// between active and standby, and the end of its process once its host switch is gone.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/cairndb/Requests.h"
#include "tests/cairndb_runtime/ClientHarness.h"
#include "tests/support/process/ChildProcess.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using Lines = std::vector<std::string>;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

constexpr const char* kHostSwitch = "hs-1";
constexpr uint32_t kVdb = 5;
const std::string kNil = "00000000-0000-0000-0000-000000000000";

RuntimeEntry Entry(const std::string& id, uint32_t type, uint32_t property = 0, const std::string& value = "") {
  return RuntimeEntry{id, type, property, value};
}

db::VifStateMsg VifWithMac(const std::string& id, uint64_t mac) {
  db::VifStateMsg m;
  m.set_id(id);
  if (mac != 0) m.add_macs()->set_mac(mac);
  return m;
}

db::ModifyRequestMsg BarrierWrite(uint32_t vertical, uint64_t number, uint32_t vdb) {
  db::ProcessedBarrierMsg m;
  m.set_vertical_id(vertical);
  m.set_barrier_number(number);
  return xal::cairndb::PutRequest(m, {vdb});
}

db::HavloFailoverAckMsg Ack(const std::string& failed, const std::string& active, const std::string& standby,
                            uint32_t vdb, const std::string& hostSwitch = kHostSwitch) {
  db::HavloFailoverAckMsg a;
  a.mutable_key()->set_host_switch_id(hostSwitch);
  *a.mutable_key()->mutable_smartnic_id() = UuidOf(failed);
  *a.mutable_active_smartnic_id() = UuidOf(active);
  *a.mutable_standby_smartnic_id() = UuidOf(standby);
  a.set_vdb_id(vdb);
  return a;
}

db::HostSwitchSmartnicBackingMsg BackingKey(const std::string& hostSwitch) {
  db::HostSwitchSmartnicBackingMsg key;
  key.set_host_switch_id(hostSwitch);
  return key;
}

std::string Join(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A card with a config and an L2 runtime state, connected, before any backing.
class Card : public ::testing::Test {
 protected:
  Card() : h_(ClientHarness::Options{kPersonaSmartnic, {}, true, true}) {
    h_.Cache().config = {Entry("vif-a", 24), Entry("vif-a", 24, 251, VifWithMac("vif-a", 0xa1).SerializeAsString()),
                         Entry("tv-1", 225)};
    db::LogSwitchVtepEntryMsg vtep;
    vtep.mutable_vtep_ip()->set_ipv4(0xc0a80001);
    ls_ = UuidOf("00000000-0000-0000-0000-0000000000aa").SerializeAsString();
    h_.Cache().l2 = {Entry(ls_, 25), Entry(ls_, 25, 302, vtep.SerializeAsString())};
    h_.Client().FullsyncWithDpDone(true, kRuntimeKindConfig);
    h_.Client().FullsyncWithDpDone(true, kRuntimeKindL2);
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Client().IsChannelUp(); }));
  }

  void PutBacking(const std::string& hostSwitch, const std::string& active, const std::string& standby,
                  const std::optional<std::string>& current, uint32_t vdb, bool failover) {
    ASSERT_TRUE(h_.Db().Put(Backing(hostSwitch, active, standby, current, vdb, failover)).ok());
  }

  // The records containing any of the needles are these, in this order.
  void ExpectInOrder(const Lines& needles) { EXPECT_EQ(NeedlesInOrder(Join(log_.Lines()), needles), needles); }

  Lines VifIds() {
    Lines ids;
    for (const auto& v : h_.Db().List<db::VifStateMsg>(kVdb)) ids.push_back(v.id());
    return ids;
  }
  std::optional<uint64_t> Barrier(uint32_t vertical) {
    for (const auto& b : h_.Db().List<db::ProcessedBarrierMsg>(kVdb))
      if (b.vertical_id() == vertical) return b.barrier_number();
    return std::nullopt;
  }
  // Writes a marker into the vdb and waits for it: what the card queued before has landed.
  void Settle(uint32_t marker) {
    h_.Client().WriteMessageList({BarrierWrite(marker, 1, kVdb)});
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barrier(marker).has_value(); }));
  }
  void BecomeActive() {
    PutBacking(kHostSwitch, kLocalSn, kPeerSn, std::nullopt, kVdb, false);
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Client().IsSmartnicActive() && VifIds() == Lines{"vif-a"}; }));
  }

  LogCapture log_;  // first in, last out: it sees everything the card logs
  ClientHarness h_;
  std::string ls_;
};

TEST_F(Card, FollowsItsBackingBetweenActiveAndStandbyWithAcknowledgements) {
  // A report before the card has a vdb is not written, but kept.
  h_.Client().UpdateProcessedBarrier(3, 41);

  // First backing: active, no current active id, vdb 5.
  PutBacking(kHostSwitch, kLocalSn, kPeerSn, std::nullopt, kVdb, false);
  ASSERT_TRUE(log_.WaitFor("CairndbClient: Write 1 processed barriers and 0 runtime statuses kept for vdb 5"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barrier(3) == 41u; }));
  EXPECT_EQ(h_.Client().GetMainVdbId(), kVdb);
  EXPECT_TRUE(h_.Client().IsSmartnicActive());
  EXPECT_EQ(h_.Client().GetOffloadedHostSwitch(), kHostSwitch);
  const std::string local = kLocalSn, peer = kPeerSn;
  ExpectInOrder({"HvxioSmartnicMonitorBarrierCB msg with size 1",
                     "Processing smartnic backing msg operation SET, message host_switch_id: \"hs-1\"",
                     "sent SN Backing to L2app", "Processing vdb id 5",
                     "Processing backing message with hostswitch hs-1, active sn " + local + ", standby sn " + peer +
                         ", current active sn " + kNil + ", failover false, vdb 5, local sn " + local,
                     "RegisterMonitorCB vdb id 5", "Current active smartnic ID is empty in backing message.",
                     "Change smartnic status from standby to active for switch hs-1",
                     "Flushing 0 messages in runtime msg queue to vdb 5",
                     "Write 1 processed barriers and 0 runtime statuses kept for vdb 5"});

  // The vdb holds the rebuilt runtime state: objects re-created, then given their properties.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return VifIds() == Lines{"vif-a"}; }));
  EXPECT_EQ(ShortText(h_.Db().List<db::VifStateMsg>(kVdb)[0]), ShortText(VifWithMac("vif-a", 0xa1)));
  ASSERT_EQ(h_.Db().List<db::TravantStatusMsg>(kVdb).size(), 1u);
  const auto ls = h_.Db().List<db::LogSwitchStateMsg>(kVdb);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].vtep_entries_size(), 1);
  EXPECT_EQ(ls[0].vtep_entries(0).vtep_ip().ipv4(), 0xc0a80001u);

  // The L2 app learnt of the backing through a transaction of its own.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Queue().Size() > 0; }));
  std::unique_ptr<DispatchQueueItem> item(h_.Queue().Pop());
  const auto& l2app = item->first[L2APP];
  ASSERT_EQ(l2app.size(), 1u);
  EXPECT_EQ(l2app.front().objectType, 219u);
  EXPECT_EQ(l2app.front().objectId, kHostSwitch);
  EXPECT_EQ(l2app.front().operation, static_cast<uint32_t>(OPERATION_UPDATE));

  // Active: the observer's writes reach the vdb.
  h_.ChangeCache([](RuntimeCache& c) { c.config.push_back(Entry("vif-c", 24)); });
  {
    std::list<db::ModifyRequestMsg> msgs{xal::cairndb::PutRequest(VifWithMac("vif-c", 0), {kVdb})}, more;
    h_.Client().WriteRuntimeMessages(false, kRuntimeKindConfig, msgs, more);
  }
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return VifIds() == (Lines{"vif-a", "vif-c"}); }));

  // Failover: the card gives the active role up and acknowledges it in the vdb.
  log_.Clear();
  PutBacking(kHostSwitch, kLocalSn, kPeerSn, kPeerSn, kVdb, true);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Db().List<db::HavloFailoverAckMsg>(kVdb).size() == 1; }));
  EXPECT_FALSE(h_.Client().IsSmartnicActive());
  EXPECT_EQ(ShortText(h_.Db().List<db::HavloFailoverAckMsg>(kVdb)[0]),
            ShortText(Ack(kLocalSn, kLocalSn, kPeerSn, kVdb)));
  // Its own acknowledgement comes back through the main monitor and is left alone.
  ASSERT_TRUE(log_.WaitFor("CairndbClient: The failed sn id " + local + " is the same as local sn id"));
  ExpectInOrder({"Local main vdb is 5, vdb in backing message is 5",
                     "Change smartnic status from active to standby for switch hs-1",
                     "Put failover ACK message with hostswitch id hs-1, sn " + local + ", message modify { put_msg",
                     "Processing HAVLO_FAILOVER_ACK msg"});

  // Standby: reports are kept, not written.
  h_.Client().UpdateProcessedBarrier(3, 42);
  h_.Client().UpdateRuntimeStatus(1, {db::RealizationErrorMsg()});
  Settle(900);
  EXPECT_EQ(Barrier(3), 41u);
  EXPECT_TRUE(h_.Db().List<db::RuntimeStatusMsg>(kVdb).empty());

  // Back to active: the acknowledgement is withdrawn, the state flushed, the kept reports written.
  log_.Clear();
  PutBacking(kHostSwitch, kLocalSn, kPeerSn, kLocalSn, kVdb, false);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    return h_.Client().IsSmartnicActive() && h_.Db().List<db::HavloFailoverAckMsg>(kVdb).empty() && Barrier(3) == 42u &&
           h_.Db().List<db::RuntimeStatusMsg>(kVdb).size() == 1;
  }));
  ExpectInOrder({"Change smartnic status from standby to active for switch hs-1",
                     "Delete failover ACK message with hostswitch id hs-1, sn " + local,
                     "Flushing 0 messages in runtime msg queue to vdb 5",
                     "Write 1 processed barriers and 1 runtime statuses kept for vdb 5"});
  EXPECT_EQ(VifIds(), (Lines{"vif-a", "vif-c"}));

  // The peer's acknowledgement: the active card deletes it and writes its whole state again.
  log_.Clear();
  ASSERT_TRUE(h_.Db().Put(Ack(kPeerSn, kLocalSn, kPeerSn, kVdb), kVdb).ok());
  ASSERT_TRUE(log_.WaitFor("CairndbClient: put front ROUTING_DOMAIN_VTEP Flush object"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Db().List<db::HavloFailoverAckMsg>(kVdb).empty(); }));
  EXPECT_TRUE(log_.Contains("with (Operation SET)"));
  ExpectInOrder({"Delete failover ACK message with hostswitch id hs-1, sn " + peer,
                     "put front TRAVANT_STATUS Flush object", "put front ROUTING_DOMAIN_VTEP Flush object"});

  // Backing objects that do not fit change nothing.
  log_.Clear();
  PutBacking(kHostSwitch, kLocalSn, kPeerSn, kLocalSn, 0, false);
  ASSERT_TRUE(log_.WaitFor("CairndbClient: Error vdb id in backing message."));
  EXPECT_TRUE(log_.Contains("CairndbClient: Processing vdb id 0"));
  PutBacking("hs-2", kOtherSn, kPeerSn, kOtherSn, 6, false);
  ASSERT_TRUE(log_.WaitFor("CairndbClient: Ignore backing message with active sn " + std::string(kOtherSn) +
                           " and standby sn " + peer + ", local sn " + local));
  ASSERT_TRUE(h_.Db().Delete(BackingKey("hs-2")).ok());
  ASSERT_TRUE(log_.WaitFor("CairndbClient: Processing smartnic backing msg operation CLEAR"));
  EXPECT_TRUE(h_.Client().IsSmartnicActive());
  EXPECT_EQ(h_.Client().GetMainVdbId(), kVdb);
  EXPECT_TRUE(h_.Exits().empty());

  // Its host switch goes while the card's writes are still on their way: the process ends
  // only once the database has confirmed every write it accepted.
  constexpr uint32_t kWrites = 200;
  std::size_t landed = 0;
  h_.OnExit([&] {
    for (const auto& b : h_.Db().List<db::ProcessedBarrierMsg>(kVdb)) landed += b.vertical_id() >= 1000 ? 1 : 0;
  });
  h_.Relay().Hold();
  for (uint32_t i = 0; i < kWrites; ++i) h_.Client().WriteMessageList({BarrierWrite(1000 + i, i, kVdb)});
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Relay().HeldModifies() == kWrites; }));
  ASSERT_TRUE(h_.Db().Delete(BackingKey(kHostSwitch)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h_.Relay().HeldEchoes() == 1; })) << "no confirmation asked";
  EXPECT_TRUE(h_.Exits().empty());  // the confirmation cannot have come: the relay holds it
  h_.Client().WriteMessageList({BarrierWrite(5000, 1, kVdb)});  // refused from now on
  EXPECT_TRUE(log_.Contains("CairndbClient: Fail to put message list into cairndb write queue"));
  h_.Relay().Release();
  EXPECT_EQ(h_.WaitForExit(), (std::vector<int>{0}));
  EXPECT_EQ(landed, kWrites);
  EXPECT_FALSE(Barrier(5000).has_value());
  EXPECT_EQ(h_.Client().GetMainVdbId(), 0u);
  ExpectInOrder({"Unregister vdb id 5", "unregistered monitor objects",
                     "Handing the queued cairndb writes over before the process ends",
                     "The offloaded host switch is gone, process exits with status 0"});
}

// How a card loses its host switch: a CLEAR of its backing, or a backing naming two other cards.
class CardLosesItsHostSwitch : public Card, public ::testing::WithParamInterface<bool> {};

TEST_P(CardLosesItsHostSwitch, EndsItsProcessOnceWithStatusZero) {
  const bool cleared = GetParam();
  BecomeActive();
  if (cleared) {
    ASSERT_TRUE(h_.Db().Delete(BackingKey(kHostSwitch)).ok());
  } else {
    PutBacking(kHostSwitch, kOtherSn, kPeerSn, kOtherSn, kVdb, false);
  }
  EXPECT_EQ(h_.WaitForExit(), (std::vector<int>{0}));
  EXPECT_TRUE(log_.Contains(cleared ? "CairndbClient: Unregister vdb id 5"
                                    : "CairndbClient: The host switch hs-1 is no longer offload on local sn " +
                                          std::string(kLocalSn)));
  EXPECT_EQ(h_.Client().GetMainVdbId(), 0u);
  EXPECT_TRUE(h_.Client().GetOffloadedHostSwitch().empty());
  // A later backing changes nothing: the process is ending.
  log_.Clear();
  PutBacking(kHostSwitch, kLocalSn, kPeerSn, kLocalSn, kVdb, false);
  ASSERT_TRUE(log_.WaitFor("HvxioSmartnicMonitorBarrierCB msg with size 1"));
  EXPECT_FALSE(log_.Contains("Processing smartnic backing msg"));
  EXPECT_EQ(h_.Exits(), (std::vector<int>{0}));
}

INSTANTIATE_TEST_SUITE_P(Ways, CardLosesItsHostSwitch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BackingCleared" : "OtherCardsNamed"; });

TEST_F(Card, ActiveCardThatComesBackWritesWhatChangedWhileItWasAway) {
  BecomeActive();
  h_.Db().Stop();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !h_.Client().IsChannelUp() && h_.Client().GetMainVdbId() == 0; }));
  // While the channel is down the card has no vdb: the change reaches no database.
  h_.ChangeCache([](RuntimeCache& c) { c.config.push_back(Entry("vif-z", 24)); });
  {
    std::list<db::ModifyRequestMsg> msgs{xal::cairndb::PutRequest(VifWithMac("vif-z", 0), {kVdb})}, more;
    h_.Client().WriteRuntimeMessages(false, kRuntimeKindConfig, msgs, more);
  }
  h_.Client().UpdateProcessedBarrier(1, 77);
  log_.Clear();
  h_.Db().Start();
  // The backing names it again: it is re-assigned and writes its state anew.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return VifIds() == (Lines{"vif-a", "vif-z"}) && Barrier(1) == 77u; }));
  EXPECT_TRUE(log_.Contains("CairndbClient: Smartnic stays active for switch hs-1, flushing its runtime state again"));
  EXPECT_TRUE(h_.Client().IsSmartnicActive());
}

TEST_F(Card, RuntimeChangeDuringTheActivationFlushIsWritten) {
  // The rebuild runs on the client's callback thread and hands the change's thread over.
  std::promise<std::thread> started;
  auto handedOver = started.get_future();
  bool begun = false;  // the rebuild's thread only
  h_.ChangeCache([&](RuntimeCache& cache) {
    cache.onConfigRead = [&] {
      if (begun) return;
      begun = true;
      // Runs inside the rebuild, which holds the process-wide mutex: the change waits for it.
      started.set_value(std::thread([&] {
        h_.ChangeCache([&](RuntimeCache& c) {
          c.config.push_back(Entry("vif-late", 24));
          std::list<db::ModifyRequestMsg> msgs{xal::cairndb::PutRequest(VifWithMac("vif-late", 0), {kVdb})}, more;
          h_.Client().WriteRuntimeMessages(false, kRuntimeKindConfig, msgs, more);
        });
      }));
    };
  });
  PutBacking(kHostSwitch, kLocalSn, kPeerSn, std::nullopt, kVdb, false);
  ASSERT_EQ(handedOver.wait_for(10s), std::future_status::ready);
  handedOver.get().join();
  h_.ChangeCache([](RuntimeCache& cache) { cache.onConfigRead = nullptr; });
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return VifIds() == (Lines{"vif-a", "vif-late"}); }));
}

// Unit-level: a card that is never connected; its writes stay queued.
class OfflineCard : public ::testing::Test {
 protected:
  OfflineCard() : h_(ClientHarness::Options{kPersonaSmartnic, {}, false, false}) {}
  LogCapture log_;
  ClientHarness h_;
};

TEST_F(OfflineCard, BackingBarrierStopsAtAnUntypedUpdateAndEmptiesItsList) {
  auto other = [](const std::string& hostSwitch) {
    return BackingUpdate(Backing(hostSwitch, kOtherSn, kPeerSn, kOtherSn, 6, false), 7);
  };
  db::MonitorUpdateMsg untyped;
  db::MonitorUpdateMsg bodiless = other("hs-b");
  bodiless.clear_object_body();
  db::MonitorUpdateMsg stranger = other("hs-s");
  stranger.set_object_type(55);
  for (const auto& u : {other("hs-a"), bodiless, stranger, untyped, other("hs-c")})
    h_.Client().HvxioSmartnicMonitorUpdateCB(u);
  h_.Client().HvxioSmartnicMonitorBarrierCB();
  EXPECT_EQ(log_.Count("CairndbClient: HvxioSmartnicMonitorUpdateCB msg with type "), 5u);
  EXPECT_TRUE(log_.Contains("CairndbClient: HvxioSmartnicMonitorBarrierCB msg with size 5"));
  EXPECT_EQ(log_.Count("CairndbClient: Processing smartnic backing msg"), 1u);
  EXPECT_TRUE(log_.Contains("message host_switch_id: \"hs-a\""));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00028", "CairndbClient: received INVALID msg from CairnDB"));
  h_.Client().HvxioSmartnicMonitorBarrierCB();
  EXPECT_TRUE(log_.Contains("CairndbClient: HvxioSmartnicMonitorBarrierCB msg with size 0"));
  EXPECT_EQ(log_.Count("CairndbClient: Processing smartnic backing msg"), 1u);
}

TEST_F(OfflineCard, BackingWithoutHostSwitchIdIsNoneOfACardWithoutOne) {
  db::HostSwitchSmartnicBackingMsg empty = Backing("", kOtherSn, kPeerSn, kOtherSn, 6, false);
  db::MonitorUpdateMsg cleared = BackingUpdate(empty, 8);
  cleared.set_object_body("");
  for (const auto& u : {BackingUpdate(empty, 7), cleared}) {
    h_.Client().HvxioSmartnicMonitorUpdateCB(u);
    h_.Client().HvxioSmartnicMonitorBarrierCB();
  }
  EXPECT_EQ(log_.Count("CairndbClient: sent SN Backing to L2app"), 2u);
  EXPECT_TRUE(log_.Contains("CairndbClient: Ignore backing message with active sn"));
  EXPECT_FALSE(log_.Contains("no longer offload"));
  EXPECT_FALSE(log_.Contains("Unregister vdb id"));
  EXPECT_TRUE(h_.Exits().empty());
}

// A host switch id from the database with a line break and the start of a forged record stays
// inside the records that show it.
TEST_F(OfflineCard, ABackingHostSwitchIdWithALineBreakStaysInItsRecord) {
  const std::string forged = "hs-1\nXAL 1 - [xal@61937 level=\"fatal\"] forged";
  h_.Client().HvxioSmartnicMonitorUpdateCB(BackingUpdate(Backing(forged, kOtherSn, kPeerSn, kOtherSn, 6, false), 7));
  h_.Client().HvxioSmartnicMonitorBarrierCB();
  EXPECT_TRUE(log_.Contains(
      "Processing backing message with hostswitch hs-1\\nXAL 1 - [xal@61937 level=\\\"fatal\\\"] forged, "));
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

db::MonitorUpdateMsg AckUpdate(const db::HavloFailoverAckMsg& ack, uint32_t op) {
  db::MonitorUpdateMsg u;
  u.set_object_type(236);
  db::HavloFailoverAckOpMsg opMsg;
  opMsg.mutable_op()->set_op(static_cast<db::OpMsg::Type>(op));
  u.set_op_body(opMsg.SerializeAsString());
  u.set_object_body(ack.SerializeAsString());
  return u;
}

TEST_F(OfflineCard, AcknowledgementsThatDoNotFitWriteNothing) {
  ASSERT_TRUE(h_.Client().AssignMainVdb(kHostSwitch, kVdb));
  const std::string local = kLocalSn, peer = kPeerSn, other = kOtherSn;
  struct Case {
    db::MonitorUpdateMsg update;
    std::string record;  // empty: none
  };
  const Case cases[] = {
      {AckUpdate(Ack(kOtherSn, kLocalSn, kPeerSn, kVdb), 7),
       "Failed to process HAVLO_FAILOVER_ACK message with invaild failed sn id " + other + " active sn id " + local +
           ", standby sn id " + peer},
      {AckUpdate(Ack(kPeerSn, kOtherSn, kPeerSn, kVdb), 7),
       "Ignore invaild HAVLO_FAILOVER_ACK message with active sn id " + other + ", standby sn id " + peer +
           ", local sn id " + local},
      {AckUpdate(Ack(kPeerSn, kLocalSn, kPeerSn, 6), 7),
       "Failed to process HAVLO_FAILOVER_ACK message with invaild vdbId 6, main vdb id 5"},
      {AckUpdate(Ack(kLocalSn, kLocalSn, kPeerSn, kVdb), 7),
       "The failed sn id " + local + " is the same as local sn id"},
      {AckUpdate(Ack(kPeerSn, kLocalSn, kPeerSn, kVdb, "hs-9"), 7), ""},
      {AckUpdate(Ack(kPeerSn, kLocalSn, kPeerSn, kVdb), 8), ""},
  };
  for (const Case& c : cases) {
    log_.Clear();
    h_.Client().ProcessFailoverAck(c.update);
    EXPECT_EQ(log_.Count("Processing HAVLO_FAILOVER_ACK msg"), 1u);
    if (!c.record.empty()) {
      EXPECT_EQ(log_.Count(c.record), 1u) << c.record;
    }
    EXPECT_EQ(log_.Count("failover ACK message"), 0u) << c.record;
  }
  // The one that fits, on a standby card: only the Delete, no rewrite.
  log_.Clear();
  h_.Client().ProcessFailoverAck(AckUpdate(Ack(kPeerSn, kLocalSn, kPeerSn, kVdb), 7));
  EXPECT_EQ(log_.Count("Delete failover ACK message with hostswitch id hs-1, sn " + peer), 1u);
  EXPECT_EQ(log_.Count("Flush object"), 0u);
}

TEST_F(OfflineCard, FailoverAckNeedsALocalUuidAndACardVdb) {
  const std::string active = UuidOf(kLocalSn).SerializeAsString(), standby = UuidOf(kPeerSn).SerializeAsString();
  h_.Client().WriteFailoverAck("not-a-uuid", kHostSwitch, active, standby, kVdb, 7);
  EXPECT_TRUE(log_.Contains("CairndbClient: Failed to parse local sn ID from string not-a-uuid"));
  for (uint32_t vdb : {0u, 1u}) {
    h_.Client().WriteFailoverAck(kLocalSn, kHostSwitch, active, standby, vdb, 7);
    EXPECT_TRUE(log_.Contains("CairndbClient: Invalid vdb id " + std::to_string(vdb) +
                              " to write HAVLO_FAILOVER_ACK message"));
  }
  h_.Client().WriteFailoverAck(kLocalSn, kHostSwitch, active, standby, kVdb, 9);  // neither SET nor CLEAR
  EXPECT_EQ(log_.Count("failover ACK message"), 0u);
}

}  // namespace
}  // namespace Havlo::test
