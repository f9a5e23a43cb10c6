// Full-sync versions, the one-time flush of the card vdbs, the clean-up of what a full sync did
// not refresh and the hand-over at each barrier.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

db::MonitorUpdateMsg GlobalUpdate(uint64_t n) {
  db::MonitorUpdateMsg u;
  u.set_object_type(136);
  u.set_object_body(Body<db::GlobalConfigMsg>(n));
  return u;
}

Lines FlushesOf(const std::vector<uint32_t>& types, const std::string& vdbs) {
  Lines out;
  for (uint32_t t : types) out.push_back("Flush " + std::to_string(t) + " " + vdbs);
  return out;
}

Lines Handed(RecordingDbClient& client) { return DescribeAll(client.Take()); }

TEST(DemuxChannel, VersionRisesOncePerReconnection) {
  DemuxFixture f;
  LogCapture logs;
  f.demux->ChannelStatusChangeCB(true);
  f.demux->ChannelStatusChangeCB(true);
  EXPECT_EQ(f.demux->FullsyncVersion(), 1u);
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  EXPECT_EQ(f.demux->FullsyncVersion(), 2u);
  EXPECT_EQ(logs.Count("Demux: Cairndb channel turns to up, change fullsync version to"), 2u);
}

TEST(DemuxBarrier, FirstFullSyncFlushesEveryCardVdbBeforeTheTransactionsRequests) {
  DemuxFixture f;
  f.table->Back("hs-3", 3).Back("hs-2", 2);
  f.demux->ChannelStatusChangeCB(true);
  f.demux->DemuxGeneric(136, 7, Key(4), GlobalUpdate(4));
  f.demux->HandleBarrier(true, &f.client);
  Lines expected = FlushesOf(kGlobalObjectTypes, "[2,3]");
  const Lines demuxed = FlushesOf(kDemuxedObjectTypes, "[2,3]");
  expected.insert(expected.end(), demuxed.begin(), demuxed.end());
  expected.push_back("Put 136 [2,3] id { lo: 4 }");
  EXPECT_EQ(Handed(f.client), expected);
  ASSERT_EQ(kGlobalObjectTypes.size(), 26u);
  ASSERT_EQ(kDemuxedObjectTypes.size(), 18u);
  EXPECT_EQ(expected.front(), "Flush 5 [2,3]");
  EXPECT_EQ(expected[25], "Flush 130 [2,3]");
  EXPECT_EQ(expected[26], "Flush 1 [2,3]");
  EXPECT_EQ(expected[43], "Flush 200 [2,3]");

  // Later full syncs flush nothing.
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  f.demux->DemuxGeneric(136, 7, Key(4), GlobalUpdate(4));
  f.demux->HandleBarrier(true, &f.client);
  EXPECT_EQ(Handed(f.client), (Lines{"Put 136 [2,3] id { lo: 4 }"}));
}

// The channel dropped before the first full-sync barrier: that barrier flushes the cards and
// also takes out of the graph what the full sync did not deliver again.
TEST(DemuxBarrier, FirstFullSyncAlsoDeletesWhatItDidNotRefresh) {
  DemuxFixture f;
  f.table->Back("hs-2", 2);
  f.demux->ChannelStatusChangeCB(true);
  for (uint64_t n : {4, 5}) f.demux->DemuxGeneric(136, 7, Key(n), GlobalUpdate(n));
  f.demux->TakeRequests();
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  f.demux->DemuxGeneric(136, 7, Key(4), GlobalUpdate(4));
  f.demux->HandleBarrier(true, &f.client);
  const Lines handed = Handed(f.client);
  ASSERT_EQ(handed.size(), kGlobalObjectTypes.size() + kDemuxedObjectTypes.size() + 2);
  EXPECT_EQ(handed.front(), "Flush 5 [2]");
  EXPECT_EQ(Lines(handed.end() - 2, handed.end()),
            (Lines{"Put 136 [2] id { lo: 4 }", "Delete 136 [2] key { id { lo: 5 } }"}));
  // The next full sync has nothing stale left to delete.
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  f.demux->DemuxGeneric(136, 7, Key(4), GlobalUpdate(4));
  f.demux->HandleBarrier(true, &f.client);
  EXPECT_EQ(Handed(f.client), (Lines{"Put 136 [2] id { lo: 4 }"}));
}

TEST(DemuxBarrier, FirstFullSyncWithoutCardVdbsStillCountsAsFlushed) {
  DemuxFixture f;
  f.demux->ChannelStatusChangeCB(true);
  f.demux->HandleBarrier(true, &f.client);
  EXPECT_TRUE(Handed(f.client).empty());
  f.table->Back("hs-2", 2);
  f.demux->HandleBarrier(true, &f.client);
  EXPECT_TRUE(Handed(f.client).empty());
}

TEST(DemuxBarrier, EveryBarrierHandsOverAndEmptiesThePendingList) {
  DemuxFixture f;
  f.table->Back("hs-2", 2);
  f.demux->ChannelStatusChangeCB(true);
  f.demux->HandleBarrier(false, &f.client);  // an empty list is handed over too
  f.demux->DemuxGeneric(136, 7, Key(4), GlobalUpdate(4));
  f.demux->HandleBarrier(false, nullptr);  // without a client the requests are dropped
  f.demux->HandleBarrier(false, &f.client);
  const auto lists = f.client.Lists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(lists[0].empty());
  EXPECT_TRUE(lists[1].empty());
  EXPECT_TRUE(f.demux->Pending().empty());
}

// At version 1: host switch hs-2 (vdb 2), switch 1 under it, port 2 on switch 1, transport
// node 100, globals 4 and 5; the first full sync is done.
struct StaleFixture : DemuxFixture {
  StaleFixture() {
    table->Back("hs-2", 2, Key(0xa1), Key(0xb1));
    demux->ChannelStatusChangeCB(true);
    demux->HandleBarrier(true, nullptr);
    demux->Place({NODE_TRANSPORT_NODE_CONFIG, Key(100), Body<db::TransportNodeConfigMsg>(100), {}, {}, {}});
    demux->Place({NODE_HOST_SWITCH, "hs-2", "", {}, {{NODE_LOG_SWITCH_CONFIG, Key(50)}}, {{2, {Key(100)}}}});
    demux->Place({NODE_LOG_SWITCH_CONFIG, Key(1), Body<db::LogSwitchConfigMsg>(1), {{NODE_HOST_SWITCH, Key(50)}},
                  {{NODE_LOG_SWITCH_PORT_CONFIG, Key(1)}}, {}});
    demux->Place({NODE_LOG_SWITCH_PORT_CONFIG, Key(2), Body<db::LogSwitchPortConfigMsg>(2),
                  {{NODE_LOG_SWITCH_CONFIG, Key(1)}}, {}, {}});
    for (uint64_t n : {4, 5}) demux->DemuxGeneric(136, 7, Key(n), GlobalUpdate(n));
    demux->TakeRequests();
  }
  void Reconnect() {
    demux->ChannelStatusChangeCB(false);
    demux->ChannelStatusChangeCB(true);
  }
  // The full sync delivers these objects again.
  void Refresh(std::initializer_list<DemuxNodeKey> nodes, std::initializer_list<uint64_t> globals) {
    for (const auto& [type, id] : nodes) {
      const DemuxNode& n = demux->Node(type, id);
      demux->Nodes().SetNodeMessage(n, {n.message, demux->FullsyncVersion()});
    }
    for (uint64_t g : globals) demux->DemuxGeneric(136, 7, Key(g), GlobalUpdate(g));
  }
};

TEST(DemuxCleanUp, WhatTheFullSyncDidNotRefreshIsDeleted) {
  StaleFixture f;
  f.Reconnect();
  f.Refresh({{NODE_TRANSPORT_NODE_CONFIG, Key(100)}, {NODE_HOST_SWITCH, "hs-2"}, {NODE_LOG_SWITCH_PORT_CONFIG, Key(2)}},
            {4});
  f.demux->HandleBarrier(true, &f.client);
  const std::string port = KeyText(2);
  EXPECT_EQ(Handed(f.client),
            (Lines{"Put 136 [2] id { lo: 4 }", "Delete 1 [2] key { id { lo: 1 } }",
                   "Delete 218 [1] key { " + RecordText(2, KeyText(1), {{0xa1, 0xb1}}) + " }",
                   "Delete 2 [2] key { id { lo: 2 } }", "Delete 218 [1] key { " + RecordText(3, port) + " }",
                   "Delete 136 [2] key { id { lo: 5 } }"}));
  EXPECT_EQ(f.demux->Nodes().Find(NODE_LOG_SWITCH_CONFIG, Key(1)), nullptr);
  // The refreshed port stays, out of every vdb and without the deleted parent.
  const DemuxNode& p = f.demux->Node(NODE_LOG_SWITCH_PORT_CONFIG, Key(2));
  EXPECT_TRUE(p.vdbs.empty());
  EXPECT_TRUE(p.parents.empty());
  EXPECT_EQ(f.demux->Node(NODE_HOST_SWITCH, "hs-2").Children(NODE_LOG_SWITCH_CONFIG), nullptr);
}

TEST(DemuxCleanUp, TwoReconnectionsBeforeAFullSyncDeleteBothOlderVersions) {
  StaleFixture f;
  f.Reconnect();
  // Version 2 stamps switch 1 and global 4 again; then the channel drops before a barrier.
  f.Refresh({{NODE_LOG_SWITCH_CONFIG, Key(1)}}, {4});
  f.demux->TakeRequests();
  f.Reconnect();
  ASSERT_EQ(f.demux->FullsyncVersion(), 3u);
  f.Refresh({{NODE_TRANSPORT_NODE_CONFIG, Key(100)}, {NODE_HOST_SWITCH, "hs-2"}}, {});
  f.demux->HandleBarrier(true, &f.client);
  const Lines handed = Handed(f.client);
  // Versions 1 and 2 go alike: the port (1), the switch (2) and both globals (1 and 2).
  for (const std::string& r : {std::string("Delete 1 [2] key { id { lo: 1 } }"), std::string("Delete 2 [2] key { id { lo: 2 } }"),
                               std::string("Delete 136 [2] key { id { lo: 4 } }"), std::string("Delete 136 [2] key { id { lo: 5 } }")}) {
    EXPECT_NE(std::find(handed.begin(), handed.end(), r), handed.end()) << r;
  }
  EXPECT_EQ(f.demux->Nodes().Size(), 2u);  // the transport node and its host switch
}

TEST(DemuxCleanUp, AStaleTransportNodeLeavesEveryCardVdb) {
  StaleFixture f;
  f.table->Back("hs-3", 3);
  f.Reconnect();
  f.Refresh({{NODE_HOST_SWITCH, "hs-2"}, {NODE_LOG_SWITCH_CONFIG, Key(1)}, {NODE_LOG_SWITCH_PORT_CONFIG, Key(2)}},
            {4, 5});
  f.demux->TakeRequests();
  f.demux->HandleBarrier(true, &f.client);
  EXPECT_EQ(Handed(f.client), (Lines{"Delete 5 [2,3] key { id { lo: 100 } }"}));
}

TEST(DemuxCleanUp, AGlobalObjectClearedByTheDatabaseIsNotDeletedAgain) {
  StaleFixture f;
  f.demux->DemuxGeneric(136, 8, Key(5), GlobalUpdate(5));
  f.demux->TakeRequests();
  f.Reconnect();
  f.Refresh({{NODE_TRANSPORT_NODE_CONFIG, Key(100)}, {NODE_HOST_SWITCH, "hs-2"}, {NODE_LOG_SWITCH_CONFIG, Key(1)},
             {NODE_LOG_SWITCH_PORT_CONFIG, Key(2)}},
            {});
  f.demux->HandleBarrier(true, &f.client);
  EXPECT_EQ(Handed(f.client), (Lines{"Delete 136 [2] key { id { lo: 4 } }"}));
}

}  // namespace
}  // namespace Havlo::test
