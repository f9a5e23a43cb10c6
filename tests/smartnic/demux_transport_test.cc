// The demultiplexer's transport node and host switches: the roots of placement.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

constexpr uint64_t kA = 0xa1, kB = 0xb1, kC = 0xc1, kD = 0xd1;
const SmartnicPairs kAB{{kA, kB}}, kCD{{kC, kD}};

db::VtepGroupMsg VtepGroup(uint32_t label, uint64_t zone) {
  db::VtepGroupMsg m;
  m.set_label(label);
  *m.mutable_transport_zone_id() = Uuid(zone);
  return m;
}

// hs-a backs vdb 2 (A/B), hs-c vdb 3 (C/D), hs-one vdb 1; hs-b is not backed. Switch 1 of zone
// 50 and VTEP group 7 of zone 50 wait for a host switch.
struct TransportFixture : DemuxFixture {
  TransportFixture() {
    table->Back("hs-a", 2, Key(kA), Key(kB)).Back("hs-c", 3, Key(kC), Key(kD)).Back("hs-one", 1, Key(kA), Key(kB));
    demux->ChannelStatusChangeCB(true);
    Handle(*demux, Switch(1, 50), 7);
    Handle(*demux, VtepGroup(7, 50), 7);
    demux->TakeRequests();
  }
};

TEST(DemuxTransportNode, ANewTransportNodePlacesItsBackedHostSwitches) {
  TransportFixture f;
  const auto tn = TransportNode(100, {{"hs-a", {50}}, {"hs-b", {50}}});
  Handle(*f.demux, tn, 7);
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{PutOf(tn, {1, 2, 3}), PutOf(Switch(1, 50), {2}), Put218(2, KeyText(1), kAB),
                   PutOf(VtepGroup(7, 50), {2}), Put218(1, "hs-a", kAB), Delete218(1, "hs-b")}));
  EXPECT_EQ(*f.demux->Node(NODE_TRANSPORT_NODE_CONFIG, Key(100)).Children(NODE_HOST_SWITCH),
            (DemuxIdSet{"hs-a", "hs-b"}));
  EXPECT_EQ(f.demux->Node(NODE_HOST_SWITCH, "hs-a").vdbs, (DemuxVdbMap{{2, {Key(100)}}}));
  EXPECT_TRUE(f.demux->Node(NODE_HOST_SWITCH, "hs-b").vdbs.empty());
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs, (DemuxVdbMap{{2, {"hs-a"}}}));
}

TEST(DemuxTransportNode, AHostSwitchBackedByTheMainVdbGetsNoVdb) {
  TransportFixture f;
  Handle(*f.demux, TransportNode(100, {{"hs-one", {50}}}), 7);
  EXPECT_TRUE(f.demux->Node(NODE_HOST_SWITCH, "hs-one").vdbs.empty());
  EXPECT_TRUE(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs.empty());
}

TEST(DemuxTransportNode, AReplacedHostSwitchIsDeletedAndTheNewOneBuilt) {
  TransportFixture f;
  Handle(*f.demux, TransportNode(100, {{"hs-a", {50}}, {"hs-b", {60}}}), 7);
  f.demux->TakeRequests();
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  const auto tn = TransportNode(100, {{"hs-a", {50}}, {"hs-c", {60}}});
  Handle(*f.demux, tn, 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{Delete218(1, "hs-b"), Put218(1, "hs-c", kCD), PutOf(tn, {1, 2, 3})}));
  const DemuxNode& a = f.demux->Node(NODE_HOST_SWITCH, "hs-a");
  EXPECT_TRUE(a.message.empty());
  EXPECT_EQ(a.version, 2u);
  EXPECT_EQ(f.demux->Nodes().Find(NODE_HOST_SWITCH, "hs-b"), nullptr);
  EXPECT_EQ(*f.demux->Node(NODE_TRANSPORT_NODE_CONFIG, Key(100)).Ckeys(NODE_HOST_SWITCH), (DemuxIdSet{"hs-a", "hs-c"}));
}

TEST(DemuxTransportNode, AZoneMovedToAHostSwitchOfAnotherVdbMovesItsSwitchesAndGroups) {
  TransportFixture f;
  Handle(*f.demux, TransportNode(100, {{"hs-a", {50}}, {"hs-c", {}}}), 7);
  f.demux->TakeRequests();
  const auto tn = TransportNode(100, {{"hs-a", {}}, {"hs-c", {50}}});
  Handle(*f.demux, tn, 7);
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{DeleteOf(Switch(1, 50), {2}), Delete218(2, KeyText(1)), DeleteOf(VtepGroup(7, 50), {2}),
                   PutOf(Switch(1, 50), {3}), Put218(2, KeyText(1), kCD), PutOf(VtepGroup(7, 50), {3}),
                   PutOf(tn, {1, 2, 3})}));
}

TEST(DemuxTransportNode, AZoneStillServedInTheVdbKeepsItsSwitches) {
  TransportFixture f;
  // hs-a2 also backs vdb 2 and serves zone 50.
  f.table->Back("hs-a2", 2, Key(kA), Key(kB));
  Handle(*f.demux, TransportNode(100, {{"hs-a", {50}}, {"hs-a2", {50}}}), 7);
  f.demux->TakeRequests();
  const auto tn = TransportNode(100, {{"hs-a", {}}, {"hs-a2", {50}}});
  Handle(*f.demux, tn, 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(tn, {1, 2, 3})}));
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs, (DemuxVdbMap{{2, {"hs-a2"}}}));
}

TEST(DemuxTransportNode, AClearDeletesItAndItsHostSwitchesFromEverywhere) {
  TransportFixture f;
  const auto tn = TransportNode(100, {{"hs-a", {50}}, {"hs-b", {50}}});
  Handle(*f.demux, tn, 7);
  f.demux->TakeRequests();
  Handle(*f.demux, tn, 8);
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{DeleteOf(tn, {1, 2, 3}), DeleteOf(Switch(1, 50), {2}), Delete218(2, KeyText(1)),
                   DeleteOf(VtepGroup(7, 50), {2}), Delete218(1, "hs-a", kAB), Delete218(1, "hs-b")}));
  EXPECT_EQ(f.demux->Nodes().OfType(NODE_HOST_SWITCH).size(), 0u);
  EXPECT_EQ(f.demux->Nodes().Find(NODE_TRANSPORT_NODE_CONFIG, Key(100)), nullptr);
  // The switches stay, waiting for a host switch.
  EXPECT_NE(f.demux->Nodes().Find(NODE_LOG_SWITCH_CONFIG, Key(1)), nullptr);

  LogCapture logs;
  Handle(*f.demux, tn, 8);
  EXPECT_TRUE(logs.Contains("Demux: Object type 3 with id " + KeyText(100) + " is not existed"));
  EXPECT_TRUE(f.demux->TakeRequests().empty());
}

TEST(DemuxTransportNode, ADuplicatedHostSwitchReplacesTheFirst) {
  TransportFixture f;
  LogCapture logs;
  Handle(*f.demux, TransportNode(100, {{"hs-a", {50}}, {"hs-a", {60}}}), 7);
  EXPECT_TRUE(logs.Contains("Demux: Found a duplicated host switch with id hs-a."));
  EXPECT_EQ(*f.demux->Node(NODE_HOST_SWITCH, "hs-a").Ckeys(NODE_LOG_SWITCH_CONFIG), DemuxIdSet{Key(60)});
  EXPECT_TRUE(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs.empty());
}

TEST(DemuxBacking, SetVdbAndDeleteVdbThroughTheTransportNode) {
  TransportFixture f;
  Handle(*f.demux, TransportNode(100, {{"hs-b", {50}}}), 7);
  f.demux->TakeRequests();
  // The backing table learns hs-b at vdb 5.
  f.table->Back("hs-b", 5, Key(kC), Key(kD));
  f.demux->SetVdb(5);
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{PutOf(TransportNode(100, {{"hs-b", {50}}}), {5}), Put218(1, "hs-b", kCD), PutOf(Switch(1, 50), {5}),
                   Put218(2, KeyText(1), kCD), PutOf(VtepGroup(7, 50), {5})}));
  f.demux->DeleteVdb(5, "hs-b");
  const Lines requests = f.demux->TakeRequests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ((Lines{requests.begin(), requests.begin() + 4}),
            (Lines{Delete218(1, "hs-b"), DeleteOf(Switch(1, 50), {5}), Delete218(2, KeyText(1)),
                   DeleteOf(VtepGroup(7, 50), {5})}));
}

}  // namespace
}  // namespace Havlo::test
