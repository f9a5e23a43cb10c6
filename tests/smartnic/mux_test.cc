// The runtime-state multiplexer: its caches of the cards' objects, the requests into the host's
// vdb, the merged global ROUTING_DOMAIN_VTEP and the full-sync state machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "smartnic/Mux.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

template <class Op>
std::string OpBody(uint32_t op) {
  Op o;
  o.mutable_op()->set_op(static_cast<db::OpMsg::Type>(op));
  return o.SerializeAsString();
}

db::VifStateMsg Vif(const std::string& id, uint64_t mac = 0) {
  db::VifStateMsg v;
  v.set_id(id);
  if (mac) v.add_macs()->set_mac(mac);
  return v;
}
db::MonitorUpdateMsg VifUpdate(const db::VifStateMsg& v, uint32_t op = 7) {
  return UpdateOf(v, OpBody<db::VifStateOpMsg>(op));
}
db::RoutingDomainVtepMsg DomainVteps(uint64_t domain, const std::vector<uint32_t>& ips) {
  db::RoutingDomainVtepMsg m;
  m.mutable_id()->set_hi(0);
  m.mutable_id()->set_lo(domain);
  for (uint32_t ip : ips) m.add_vtep_entries()->mutable_vtep_ip()->set_ipv4(ip);
  return m;
}
db::MonitorUpdateMsg DomainUpdate(const db::RoutingDomainVtepMsg& m, uint32_t op = 7) {
  return UpdateOf(m, OpBody<db::RoutingDomainVtepOpMsg>(op));
}
db::ModifyRequestMsg PutVif(const std::string& id) { return xal::cairndb::PutRequest(Vif(id), {1}); }

// A patch of the host's own global VTEPs: entry operations over the object's entries.
db::ModifyRequestMsg GlobalPatch(const std::vector<uint32_t>& ips, const std::vector<uint32_t>& ops) {
  db::RoutingDomainVtepOpMsg op;
  for (uint32_t o : ops) op.add_vtep_entries()->mutable_op()->set_op(static_cast<db::OpMsg::Type>(o));
  return xal::cairndb::PatchRequest(op, DomainVteps(0, ips), {1});
}

class TestMux : public Mux {
 public:
  using Mux::Mux;
  // Run under the multiplexer's mutex, as its public operations run them.
  void PrepareGlobalRoutingDomainVtep(Requests& out, bool fullSync) {
    xal::LockGuard lock(mutex_);
    Mux::PrepareGlobalRoutingDomainVtep(out, fullSync);
  }
  void UpdateGlobalRoutingDomainVtep(const Requests& globalMsgs) {
    xal::LockGuard lock(mutex_);
    Mux::UpdateGlobalRoutingDomainVtep(globalMsgs);
  }
};

struct MuxFixture {
  RecordingWriter writer;
  boost::intrusive_ptr<Rtf> rtf{new Rtf(writer)};
  boost::intrusive_ptr<TestMux> mux{new TestMux(writer, rtf)};

  // Channel up, cards 5 and 7 open, every full sync passed (own streams written).
  void Settle() {
    mux->ChannelStatusChangeCB(true);
    for (uint32_t vdb : {5u, 7u}) mux->InitVdbData(vdb);
    Requests none, global;
    mux->WriteLocalConfig(true, none);
    mux->WriteLocalL2(true, none, global);
    mux->MainVdbFullsync();
    Card(5, {});
    Card(7, {});
    writer.Take();
  }
  void Card(uint32_t vdb, const std::vector<db::MonitorUpdateMsg>& updates) {
    for (const auto& u : updates) mux->SmartNicMonitorUpdateCB(vdb, u);
    mux->SmartNicMonitorBarrierCB(vdb);
  }
  using Requests = Mux::Requests;
};

TEST(Mux, AnObjectOfTwoCardsIsCachedOnceAndWrittenForBoth) {
  MuxFixture f;
  f.Settle();
  f.Card(5, {VifUpdate(Vif("vif-a", 1))});
  f.Card(7, {VifUpdate(Vif("vif-a", 2))});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(Vif("vif-a", 1), {1}), PutOf(Vif("vif-a", 2), {1})}));
  std::list<MuxInfo> rows;
  f.mux->GetMuxConfigInfoList(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().vdb, "5");
  EXPECT_EQ(rows.front().type, "VIF-STATE");
}

TEST(Mux, AClearOfAnotherCardsObjectWritesTheHeldOneBack) {
  MuxFixture f;
  f.Settle();
  f.Card(5, {VifUpdate(Vif("vif-a", 1))});
  f.writer.Take();
  f.Card(7, {VifUpdate(Vif("vif-a"), 8)});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(Vif("vif-a", 1), {1})}));
  // The holder's CLEAR deletes; a CLEAR of nothing cached still deletes.
  f.Card(5, {VifUpdate(Vif("vif-a"), 8), VifUpdate(Vif("vif-z"), 8)});
  EXPECT_EQ(f.writer.Take(), (Lines{DeleteOf(Vif("vif-a"), {1}), DeleteOf(Vif("vif-z"), {1})}));
}

TEST(Mux, TheGlobalRoutingDomainGoesOutOnlyMergedHostFirst) {
  MuxFixture f;
  f.Settle();
  Mux::Requests msgs;
  Mux::Requests global{xal::cairndb::PutRequest(DomainVteps(0, {}), {1}), GlobalPatch({1, 2}, {10, 10})};
  f.mux->WriteLocalL2(false, msgs, global);
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {1, 2}), {1})}));
  f.Card(5, {DomainUpdate(DomainVteps(0, {9})), DomainUpdate(DomainVteps(4, {8}))});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(4, {8}), {1}), PutOf(DomainVteps(0, {1, 2, 9}), {1})}));
  std::list<std::string> own;
  f.mux->GetMuxGlobalVtepList(own);
  EXPECT_EQ(own.size(), 2u);
}

TEST(Mux, PreparingTheGlobalObjectWithNothingToMerge) {
  MuxFixture f;
  Mux::Requests out;
  f.mux->PrepareGlobalRoutingDomainVtep(out, true);
  EXPECT_TRUE(out.empty());
  f.mux->PrepareGlobalRoutingDomainVtep(out, false);
  EXPECT_EQ(DescribeAll(out), (Lines{DeleteOf(DomainVteps(0, {}), {1})}));
}

TEST(Mux, PatchesOfTheHostsGlobalVteps) {
  struct Case {
    const char* name;
    std::vector<db::ModifyRequestMsg> requests;
    std::vector<uint32_t> kept;
    const char* logLine;
  };
  const Case cases[] = {
      {"append then remove", {GlobalPatch({1, 2}, {10, 10}), GlobalPatch({1}, {11})}, {2}, nullptr},
      {"remove of a vtep not held", {GlobalPatch({1}, {10}), GlobalPatch({5}, {11})}, {1}, nullptr},
      {"more operations than entries", {GlobalPatch({1}, {10, 10, 10})}, {1},
       "Mux: Update global routing domain VTEP with error vtep index 1"},
      {"another operation", {GlobalPatch({1, 2}, {7, 10})}, {2}, "Mux: Update global routing domain VTEP with error op SET"},
      {"a delete empties", {GlobalPatch({1}, {10}), xal::cairndb::DeleteRequest(DomainVteps(0, {}), {1})}, {}, nullptr},
      {"a flush is refused", {xal::cairndb::FlushRequest(26, {1})}, {},
       "Mux: Update global routing domain VTEP with error message"},
  };
  for (const Case& c : cases) {
    MuxFixture f;
    LogCapture logs;
    f.mux->UpdateGlobalRoutingDomainVtep({c.requests.begin(), c.requests.end()});
    std::list<std::string> own;
    f.mux->GetMuxGlobalVtepList(own);
    EXPECT_EQ(own.size(), c.kept.size()) << c.name;
    if (c.logLine != nullptr) {
      EXPECT_TRUE(logs.Contains(c.logLine)) << c.name;
    }
  }
}

TEST(Mux, SetUpAndTearDownOfCardVdbs) {
  MuxFixture f;
  LogCapture logs;
  f.mux->InitVdbData(0);
  f.mux->DestroyVdbData(1);
  EXPECT_TRUE(logs.Contains("Mux: Failed to init vdb data with invalid id 0"));
  EXPECT_TRUE(logs.Contains("Mux: Failed to destroy vdb data with invalid id 1"));
  f.Settle();
  f.Card(5, {VifUpdate(Vif("vif-a")), DomainUpdate(DomainVteps(0, {9}))});
  f.Card(7, {VifUpdate(Vif("vif-b"))});
  f.writer.Take();
  f.mux->DestroyVdbData(5);
  EXPECT_EQ(f.writer.Take(), (Lines{DeleteOf(Vif("vif-a"), {1}), DeleteOf(DomainVteps(0, {}), {1})}));
  EXPECT_TRUE(logs.Contains("Mux: Clear cache with vdb 5, cache size 2"));
  // A barrier of the closed vdb is refused.
  f.mux->SmartNicMonitorBarrierCB(5);
  EXPECT_TRUE(logs.Contains("Mux: Failed to get fullsync flag by vdbId 5"));
}

// The events that complete the full sync of a host with cards 5 and 7.
enum Event { kOwnFullSync, kMainVdb, kCard5, kCard7 };

TEST(MuxFullSync, TheHostsFullSyncIsWrittenByTheLastEventFollowedByTheCardsObjects) {
  std::vector<Event> order{kOwnFullSync, kMainVdb, kCard5, kCard7};
  std::sort(order.begin(), order.end());
  do {
    MuxFixture f;
    f.mux->ChannelStatusChangeCB(true);
    for (uint32_t vdb : {5u, 7u}) f.mux->InitVdbData(vdb);
    for (size_t i = 0; i < order.size(); ++i) {
      switch (order[i]) {
        case kOwnFullSync: {
          Mux::Requests msgs{PutVif("vif-host")};
          f.mux->WriteLocalConfig(true, msgs);
          EXPECT_TRUE(msgs.empty());
          break;
        }
        case kMainVdb:
          f.mux->MainVdbFullsync();
          break;
        case kCard5:
          f.Card(5, {VifUpdate(Vif("vif-5"))});
          break;
        case kCard7:
          f.Card(7, {VifUpdate(Vif("vif-7"))});
          break;
      }
      const Lines written = f.writer.Take();
      const std::string at = "event " + std::to_string(order[i]) + " at " + std::to_string(i);
      if (i + 1 < order.size()) {
        EXPECT_TRUE(written.empty()) << at;
      } else {
        EXPECT_EQ(written, (Lines{PutOf(Vif("vif-host"), {1}), PutOf(Vif("vif-5"), {1}), PutOf(Vif("vif-7"), {1})}))
            << at;
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MuxFullSync, WithoutCardsTheOwnFullSyncIsWrittenAtOnce) {
  MuxFixture f;
  f.mux->ChannelStatusChangeCB(true);
  f.mux->MainVdbFullsync();
  Mux::Requests msgs{PutVif("vif-host")};
  f.mux->WriteLocalConfig(true, msgs);
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(Vif("vif-host"), {1})}));
  LogCapture logs;
  f.mux->MainVdbFullsync();
  EXPECT_TRUE(logs.Contains("Mux: Fullsync event of main VDB has already been processed."));
}

TEST(MuxFullSync, DeltasBeforeTheStreamIsWritten) {
  MuxFixture f;
  f.mux->ChannelStatusChangeCB(true);
  f.mux->InitVdbData(5);
  // An own delta before the own full sync is held, then dropped by the full sync.
  Mux::Requests delta{PutVif("vif-old")};
  f.mux->WriteLocalConfig(false, delta);
  EXPECT_TRUE(delta.empty());
  Mux::Requests full{PutVif("vif-host")};
  f.mux->WriteLocalConfig(true, full);
  f.mux->MainVdbFullsync();
  f.Card(5, {});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(Vif("vif-host"), {1})}));
  // A card delta while the L2 stream is held reaches the cache only; its full sync writes it.
  f.Card(5, {DomainUpdate(DomainVteps(4, {8}))});
  EXPECT_TRUE(f.writer.Take().empty());
  Mux::Requests l2, global;
  f.mux->WriteLocalL2(true, l2, global);
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(4, {8}), {1})}));
}

TEST(MuxFullSync, ACardsFullSyncDeletesWhatItDidNotResend) {
  MuxFixture f;
  f.Settle();
  f.Card(5, {VifUpdate(Vif("vif-a")), VifUpdate(Vif("vif-b"))});
  f.Card(7, {VifUpdate(Vif("vif-c"))});
  f.writer.Take();
  // Two reconnects before the cards' next full sync: what was written before both goes too.
  for (int i = 0; i < 2; ++i) {
    f.mux->ChannelStatusChangeCB(false);
    f.mux->ChannelStatusChangeCB(true);
    if (i == 0) f.mux->MainVdbFullsync();
  }
  f.Card(5, {VifUpdate(Vif("vif-b"))});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(Vif("vif-b"), {1}), DeleteOf(Vif("vif-a"), {1})}));
  std::list<MuxInfo> rows;
  f.mux->GetMuxConfigInfoList(rows);
  EXPECT_EQ(rows.size(), 2u);  // vif-b of 5, vif-c of 7 untouched
}

db::LogSwitchStateMsg SwitchState(uint64_t lo) {
  db::LogSwitchStateMsg m;
  m.mutable_id()->set_hi(0);
  m.mutable_id()->set_lo(lo);
  return m;
}

TEST(MuxFullSync, AHeldFullSyncIsWrittenWhenTheLastVdbItWaitedForCloses) {
  struct Case {
    const char* name;
    bool card7Barrier;  // card 7 passes its full sync before card 5 closes
    bool channelDown;   // the channel goes down before card 5 closes
    bool written;       // the held streams are written by the close
  };
  const Case cases[] = {
      {"the last waited-for vdb closes", true, false, true},
      {"another vdb still waits", false, false, false},
      {"the channel went down", true, true, false},
  };
  for (const Case& c : cases) {
    MuxFixture f;
    f.mux->ChannelStatusChangeCB(true);
    for (uint32_t vdb : {5u, 7u}) f.mux->InitVdbData(vdb);
    f.mux->MainVdbFullsync();
    if (c.card7Barrier) f.Card(7, {VifUpdate(Vif("vif-7")), DomainUpdate(DomainVteps(0, {9}))});
    Mux::Requests config{PutVif("vif-host")};
    f.mux->WriteLocalConfig(true, config);
    Mux::Requests l2{xal::cairndb::PutRequest(SwitchState(3), {1})};
    Mux::Requests global{xal::cairndb::PutRequest(DomainVteps(0, {}), {1}), GlobalPatch({1}, {10})};
    f.mux->WriteLocalL2(true, l2, global);
    EXPECT_TRUE(f.writer.Take().empty()) << c.name;
    if (c.channelDown) f.mux->ChannelStatusChangeCB(false);

    f.mux->DestroyVdbData(5);
    const std::vector<uint32_t> merged = c.card7Barrier ? std::vector<uint32_t>{1, 9} : std::vector<uint32_t>{1};
    Lines expected{PutOf(DomainVteps(0, merged), {1})};  // the tear-down's merged object
    if (c.written) {
      const Lines held{PutOf(Vif("vif-host"), {1}), PutOf(Vif("vif-7"), {1}), PutOf(SwitchState(3), {1}),
                       PutOf(DomainVteps(0, merged), {1})};
      expected.insert(expected.end(), held.begin(), held.end());
    }
    EXPECT_EQ(f.writer.Take(), expected) << c.name;
    // A later own delta goes out at once only when the held full sync went.
    Mux::Requests delta{PutVif("vif-later")};
    f.mux->WriteLocalConfig(false, delta);
    EXPECT_EQ(f.writer.Take(), c.written ? Lines{PutOf(Vif("vif-later"), {1})} : Lines{}) << c.name;
  }
}

TEST(Mux, EveryCardsGlobalVtepsJoinTheMergedObject) {
  MuxFixture f;
  f.Settle();
  Mux::Requests msgs;
  Mux::Requests global{xal::cairndb::PutRequest(DomainVteps(0, {}), {1}), GlobalPatch({1}, {10})};
  f.mux->WriteLocalL2(false, msgs, global);
  f.writer.Take();
  f.Card(7, {DomainUpdate(DomainVteps(0, {8}))});
  f.Card(5, {DomainUpdate(DomainVteps(0, {9}))});
  // Host first, then the cards in vdb order.
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {1, 8}), {1}), PutOf(DomainVteps(0, {1, 9, 8}), {1})}));
  std::list<MuxInfo> rows;
  f.mux->GetMuxL2InfoList(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.front().vdb, "5");
  EXPECT_EQ(rows.back().vdb, "7");
  // A card's new list replaces only its own; its CLEAR and its vdb's close take only its own.
  f.Card(7, {DomainUpdate(DomainVteps(0, {6}))});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {1, 9, 6}), {1})}));
  f.Card(5, {DomainUpdate(DomainVteps(0, {}), 8)});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {1, 6}), {1})}));
  f.Card(5, {DomainUpdate(DomainVteps(0, {9}))});
  f.writer.Take();
  f.mux->DestroyVdbData(7);
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {1, 9}), {1})}));
  // Other objects are still held once, by the card that reported them first.
  f.Card(5, {DomainUpdate(DomainVteps(4, {2}))});
  f.mux->InitVdbData(7);
  f.Card(7, {DomainUpdate(DomainVteps(4, {3}))});
  rows.clear();
  f.mux->GetMuxL2InfoList(rows);
  EXPECT_EQ(rows.size(), 2u);  // the global one of 5 and domain 4 of 5
}

TEST(MuxFullSync, ACardsFullSyncThatDropsItsGlobalVtepsRewritesTheMergedObject) {
  MuxFixture f;
  f.Settle();
  f.Card(5, {DomainUpdate(DomainVteps(0, {9}))});
  f.Card(7, {DomainUpdate(DomainVteps(0, {8}))});
  f.writer.Take();
  f.mux->ChannelStatusChangeCB(false);
  f.mux->ChannelStatusChangeCB(true);
  // Card 5's full sync no longer carries global VTEPs.
  f.Card(5, {});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {8}), {1})}));
}

TEST(MuxFullSync, ChannelFlapsRaiseTheVersionOnce) {
  MuxFixture f;
  f.mux->ChannelStatusChangeCB(true);
  f.mux->InitVdbData(5);
  f.Card(5, {VifUpdate(Vif("vif-a"))});  // version 1, vdb 5 marked
  f.mux->ChannelStatusChangeCB(true);    // no down in between, a vdb marked: stays 1
  std::list<MuxInfo> rows;
  f.mux->GetMuxConfigInfoList(rows);
  EXPECT_EQ(rows.front().version, "1");
  f.mux->ChannelStatusChangeCB(false);
  f.mux->ChannelStatusChangeCB(true);
  f.Card(5, {VifUpdate(Vif("vif-a"))});
  rows.clear();
  f.mux->GetMuxConfigInfoList(rows);
  EXPECT_EQ(rows.front().version, "2");
}

TEST(MuxFullSync, ACardsGlobalVtepsInADeltaJoinItsL2Write) {
  MuxFixture f;
  f.Settle();
  f.Card(7, {DomainUpdate(DomainVteps(0, {9}))});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(DomainVteps(0, {9}), {1})}));
  // Service-VM statuses go straight through; barriers and statuses reach the tracker.
  db::SiServiceVmStatusMsg svm;
  svm.set_id("svm-1");
  svm.set_status(true);
  f.Card(7, {UpdateOf(svm, OpBody<db::SiServiceVmStatusOpMsg>(7))});
  EXPECT_EQ(f.writer.Take(), (Lines{PutOf(svm, {1})}));
}

TEST(Mux, UnreadableCardUpdatesAreDroppedAndTheRestOfTheBarrierIsWritten) {
  const std::string good = Vif("vif-long-name", 0x5a).SerializeAsString();
  struct Case {
    const char* name;
    uint32_t type;
    std::string body;
    std::string op;
  };
  const Case cases[] = {
      {"vif state cut by one byte", 24, good.substr(0, good.size() - 1), OpBody<db::VifStateOpMsg>(7)},
      {"vif state whose id claims more bytes than it has", 24, std::string("\x0a\x10vif", 5),
       OpBody<db::VifStateOpMsg>(7)},
      {"switch state with a truncated op", 25, DomainVteps(4, {1}).SerializeAsString(), std::string("\x0a\x02", 2)},
      {"routing domain with a lying entry", 26, std::string("\x12\x7f\x0a", 3), OpBody<db::RoutingDomainVtepOpMsg>(7)},
      {"travant status cut", 225, std::string("\x0a", 1), OpBody<db::TravantStatusOpMsg>(7)},
      {"service vm status with a bad varint", 142, std::string("\x10\xff", 2), OpBody<db::SiServiceVmStatusOpMsg>(7)},
  };
  for (const Case& c : cases) {
    MuxFixture f;
    f.Settle();
    LogCapture logs;
    db::MonitorUpdateMsg bad;
    bad.set_object_type(c.type);
    bad.set_object_body(c.body);
    bad.set_op_body(c.op);
    f.Card(5, {bad, VifUpdate(Vif("vif-ok"))});
    EXPECT_EQ(f.writer.Take(), (Lines{PutOf(Vif("vif-ok"), {1})})) << c.name;
    EXPECT_TRUE(logs.Contains("Mux: Dropped an unreadable update of type " + std::to_string(c.type) + " from vdb 5"))
        << c.name;
  }
}

}  // namespace
}  // namespace Havlo::test
