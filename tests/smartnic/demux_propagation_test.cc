// How vdbs spread through the demultiplexer's graph, the backing changes that start and end
// them and the SmartNIC demux records that follow the placements.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// The numbers become SmartNIC keys through Key(). In the expected records a pair is written with
// the active one first, then the standby.
constexpr uint64_t kA = 0xa1, kB = 0xb1, kC = 0xc1, kD = 0xd1;  // SmartNICs

// The number becomes the id inside the serialized body, so a request for SwitchBody(1) prints as
// "id { lo: 1 }".
std::string SwitchBody(uint64_t n) { return Body<db::LogSwitchConfigMsg>(n); }
std::string PortBody(uint64_t n) { return Body<db::LogSwitchPortConfigMsg>(n); }

// One flush is expected for each global object type, in the order of kGlobalObjectTypes, because
// the tests compare the request lists exactly.
Lines Flushes(uint32_t vdb) {
  Lines out;
  for (uint32_t t : kGlobalObjectTypes) out.push_back("Flush " + std::to_string(t) + " [" + std::to_string(vdb) + "]");
  return out;
}
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The configured pair is only a starting point: when the backing names the standby as currently
// active, the pair is swapped. An empty current value leaves A, B as configured, while B as
// current gives B, A.
TEST(DemuxRecords, SmartnicPairFollowsTheCurrentActive) {
  struct Case {
    const char* name;
    std::string current;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
  };
  const Case cases[] = {
      {"no current active", "", {{kA, kB}}},
      {"current active is the active", Key(kA), {{kA, kB}}},
      {"current active is the standby", Key(kB), {{kB, kA}}},
  };
  for (const Case& c : cases) {
    DemuxFixture f;
    f.table->Back("hs-2", 2, Key(kA), Key(kB), c.current);
    f.demux->GenerateSmartnicDemuxMsg(NODE_LOG_SWITCH_CONFIG, Key(1), {{2, {"hs-2"}}}, 7);
    EXPECT_EQ(f.demux->TakeRequests(), (Lines{Put218(2, KeyText(1), c.pairs)})) << c.name;
  }
}

// The record type follows the node type: 1 for a host switch, 2 for a switch, 3 for a switch port,
// 4 for a router and 5 for a router port. A port with a VIF attachment gets a further record of
// type 6, keyed by the VIF. The last argument is the operation: 7 writes the record and 8 deletes
// it.
TEST(DemuxRecords, RecordTypesAndTheirKeys) {
  DemuxFixture f;
  f.table->Back("hs-2", 2, Key(kA), Key(kB)).Back("hs-3", 3, Key(kC), Key(kD));
  const DemuxVdbMap both{{2, {"x"}}, {3, {"y"}}};
  // The attachment must be known before the port's record is generated, since the type 6 record
  // takes its key from here.
  f.demux->VifAttachments()[Key(5)] = "vif-5";
  f.demux->GenerateSmartnicDemuxMsg(NODE_HOST_SWITCH, "hs-2", both, 7);
  f.demux->GenerateSmartnicDemuxMsg(NODE_LOG_SWITCH_CONFIG, Key(1), both, 7);
  f.demux->GenerateSmartnicDemuxMsg(NODE_LOG_SWITCH_PORT_CONFIG, Key(5), both, 7);
  f.demux->GenerateSmartnicDemuxMsg(NODE_LOG_ROUTER_CONFIG, Key(6), both, 8);
  // Vdb 9 has no backing entry, so there is no pair to write. Although the operation is 7, the
  // outcome is a delete of record 5 without pairs.
  f.demux->GenerateSmartnicDemuxMsg(NODE_LOG_ROUTER_PORT_CONFIG, Key(7), {{9, {"z"}}}, 7);  // no SmartNIC
  f.demux->GenerateSmartnicDemuxMsg(NODE_FIB, Key(8), both, 7);                              // no record
  const std::vector<std::pair<uint64_t, uint64_t>> sn{{kA, kB}, {kC, kD}};
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{Put218(1, "hs-2", sn), Put218(2, KeyText(1), sn), Put218(3, KeyText(5), sn), Put218(6, "vif-5", sn),
                   Delete218(4, KeyText(6), sn), Delete218(5, KeyText(7))}));
}

// A transport node (key 100) with host switch hs-2 serving zone 50, switch 1 in zone 50, port 2
// on switch 1; hs-2 is backed by vdb 2 (A active, B standby).
struct TreeFixture : DemuxFixture {
  // Parents are placed before their children so that each child finds its parent. A link is made
  // by matching keys, not by the parent's id: hs-2 lists key 50, and switch 1 names key 50 as its
  // parent key. No node has a vdb yet, so the tree waits for SetVdb.
  TreeFixture() {
    table->Back("hs-2", 2, Key(kA), Key(kB));
    demux->Place({NODE_TRANSPORT_NODE_CONFIG, Key(100), Body<db::TransportNodeConfigMsg>(100), {},
                  {{NODE_HOST_SWITCH, "hs-2"}}, {}});
    demux->Place({NODE_HOST_SWITCH, "hs-2", "", {{NODE_TRANSPORT_NODE_CONFIG, "hs-2"}},
                  {{NODE_LOG_SWITCH_CONFIG, Key(50)}}, {}});
    demux->Place({NODE_LOG_SWITCH_CONFIG, Key(1), SwitchBody(1), {{NODE_HOST_SWITCH, Key(50)}},
                  {{NODE_LOG_SWITCH_PORT_CONFIG, Key(1)}}, {}});
    demux->Place({NODE_LOG_SWITCH_PORT_CONFIG, Key(2), PortBody(2), {{NODE_LOG_SWITCH_CONFIG, Key(1)}}, {}, {}});
    // Dropping what the set-up queued lets each test compare the complete list of requests it
    // causes itself.
    demux->TakeRequests();
  }
};

// The type set here has to agree with the 136 that the tests pass to DemuxGeneric and expect back
// in "Put 136".
db::MonitorUpdateMsg GlobalConfigUpdate(uint64_t n) {
  db::MonitorUpdateMsg u;
  u.set_object_type(136);
  u.set_object_body(Body<db::GlobalConfigMsg>(n));
  return u;
}

TEST(DemuxSetVdb, PlacesTheHostSwitchAndEverythingUnderIt) {
  TreeFixture f;
  // The global object is handed in before any vdb is set. It is kept, and SetVdb later sends it to
  // the new vdb.
  f.demux->DemuxGeneric(136, 7, Key(4), GlobalConfigUpdate(4));
  f.demux->TakeRequests();
  f.demux->SetVdb(2);
  const std::vector<std::pair<uint64_t, uint64_t>> sn{{kA, kB}};
  // The order runs down the tree, with each object ahead of its demux record and the global
  // objects last. The host switch has no object of its own; the transport node's object, type 5,
  // is sent in its place.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{"Put 5 [2] id { lo: 100 }", Put218(1, "hs-2", sn), "Put 1 [2] id { lo: 1 }", Put218(2, KeyText(1), sn),
                   "Put 2 [2] id { lo: 2 }", Put218(3, KeyText(2), sn), "Put 136 [2] id { lo: 4 }"}));
  // The port's source is switch 1, its direct parent, not the host switch where the vdb entered
  // the graph.
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_PORT_CONFIG, Key(2)).vdbs, (DemuxVdbMap{{2, {Key(1)}}}));

  // Again: the host switch has the vdb; only the global objects go again.
  LogCapture logs;
  f.demux->SetVdb(2);
  EXPECT_TRUE(logs.Contains("Demux: Vdb id 2 is already existed in host switch hs-2"));
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{"Put 136 [2] id { lo: 4 }"}));
}

TEST(DemuxSetVdb, EdgeCases) {
  {
    // A vdb that backs no host switch: nothing at all.
    TreeFixture f;
    LogCapture logs;
    f.demux->SetVdb(7);
    EXPECT_TRUE(logs.Contains("Demux: Unable to find hostSwitchId for vdb id 7, return"));
    EXPECT_TRUE(f.demux->TakeRequests().empty());
  }
  {
    // A host switch the backing table knows but that is no node yet: only the global objects.
    TreeFixture f;
    // The backing table and the node table are separate: this entry makes vdb 9 resolvable to hs-9
    // without creating a node for it.
    f.table->Back("hs-9", 9, Key(kC), Key(kD));
    f.demux->DemuxGeneric(136, 7, Key(4), GlobalConfigUpdate(4));
    f.demux->TakeRequests();
    LogCapture logs;
    f.demux->SetVdb(9);
    EXPECT_TRUE(logs.Contains("Demux: hostSwitchId hs-9 not found in node table"));
    EXPECT_EQ(f.demux->TakeRequests(), (Lines{"Put 136 [9] id { lo: 4 }"}));
  }
  {
    // A host switch without its transport node: its children get the vdb, the host switch not.
    TreeFixture f;
    // Erasing straight from the table leaves hs-2 with a parent that can no longer be found, and
    // therefore with no source for the vdb.
    f.demux->Nodes().Erase(f.demux->Node(NODE_TRANSPORT_NODE_CONFIG, Key(100)));
    f.demux->SetVdb(2);
    EXPECT_TRUE(f.demux->Node(NODE_HOST_SWITCH, "hs-2").vdbs.empty());
    EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs, (DemuxVdbMap{{2, {"hs-2"}}}));
    const Lines requests = f.demux->TakeRequests();
    ASSERT_FALSE(requests.empty());
    // With no vdb on the host switch its record has no pairs, so it is deleted instead of written,
    // yet the switch below still receives its Put.
    EXPECT_EQ(requests[0], Delete218(1, "hs-2"));
    EXPECT_EQ(requests[1], "Put 1 [2] id { lo: 1 }");
  }
}

// Removal runs in the same direction as placement, from the host switch down to the port. Objects
// of the tree are deleted by key, whereas global objects are flushed by type. The records are
// deleted because vdb 2 was the last one of each node.
TEST(DemuxDeleteVdb, TakesTheVdbFromEverythingAndFlushesTheGlobalTypes) {
  TreeFixture f;
  f.demux->SetVdb(2);
  f.demux->TakeRequests();
  f.demux->DeleteVdb(2, "hs-2");
  EXPECT_EQ(f.rtf->deletedVdbs, (std::vector<uint32_t>{2}));
  EXPECT_EQ(f.demux->TakeRequests(),
            Join({Delete218(1, "hs-2"), "Delete 1 [2] key { id { lo: 1 } }", Delete218(2, KeyText(1)),
                  "Delete 2 [2] key { id { lo: 2 } }", Delete218(3, KeyText(2))},
                 Flushes(2)));
  EXPECT_TRUE(f.demux->Node(NODE_LOG_SWITCH_PORT_CONFIG, Key(2)).vdbs.empty());
}

TEST(DemuxDeleteVdb, EdgeCases) {
  {
    // A host switch that is no node: nothing, not even a flush.
    TreeFixture f;
    // The vdb is still reported as deleted although hs-9 is no node, so that notification does not
    // depend on finding the host switch; the flushes do.
    f.demux->DeleteVdb(2, "hs-9");
    EXPECT_TRUE(f.demux->TakeRequests().empty());
    EXPECT_EQ(f.rtf->deletedVdbs, (std::vector<uint32_t>{2}));
  }
  {
    // A host switch not in the vdb: the error, then only the flushes.
    TreeFixture f;
    LogCapture logs;
    // SetVdb was not called in this block, so hs-2 is a node without vdb 2. There is nothing to
    // take from its children, but the global types are flushed regardless.
    f.demux->DeleteVdb(2, "hs-2");
    EXPECT_TRUE(logs.Contains("Demux: Vdb id 2 is not existed in host switch hs-2, do nothing"));
    EXPECT_EQ(f.demux->TakeRequests(), Flushes(2));
  }
}

// Switch 1 under hs-2 (vdb 2, A/B) and hs-3 (vdb 3, C/D) through zone 50; port 2 on switch 1
// with VIF "vif-2".
struct TwoVdbFixture : DemuxFixture {
  // The host switches get their vdbs directly, with key 100 as source. No transport node is
  // placed, so the matching parent link is added by hand. The VIF attachment is entered before
  // port 2 is placed.
  TwoVdbFixture() {
    table->Back("hs-2", 2, Key(kA), Key(kB)).Back("hs-3", 3, Key(kC), Key(kD));
    for (auto [hs, vdb] : {std::pair{"hs-2", 2u}, {"hs-3", 3u}}) {
      demux->Place({NODE_HOST_SWITCH, hs, "", {}, {{NODE_LOG_SWITCH_CONFIG, Key(50)}}, {{vdb, {Key(100)}}}});
      demux->Nodes().AddNodeParent(demux->Node(NODE_HOST_SWITCH, hs), NODE_TRANSPORT_NODE_CONFIG, Key(100));
    }
    demux->VifAttachments()[Key(2)] = "vif-2";
    demux->Place({NODE_LOG_SWITCH_CONFIG, Key(1), SwitchBody(1), {{NODE_HOST_SWITCH, Key(50)}},
                  {{NODE_LOG_SWITCH_PORT_CONFIG, Key(1)}}, {}});
    demux->Place({NODE_LOG_SWITCH_PORT_CONFIG, Key(2), PortBody(2), {{NODE_LOG_SWITCH_CONFIG, Key(1)}}, {}, {}});
    demux->TakeRequests();
  }
};

TEST(DemuxDeleteVdb, RecordsOfNodesLeftInAnotherVdbAreRewritten) {
  TwoVdbFixture f;
  // This is the precondition for the test: the port is in both vdbs, each through the same switch,
  // so losing vdb 2 must leave it in vdb 3.
  ASSERT_EQ(f.demux->Node(NODE_LOG_SWITCH_PORT_CONFIG, Key(2)).vdbs, (DemuxVdbMap{{2, {Key(1)}}, {3, {Key(1)}}}));
  // The objects leave vdb 2, but the records of the switch, port and VIF are written again with
  // the remaining pair C, D. Deleting them would lose the placement in vdb 3. Only hs-2, which was
  // in no other vdb, has its record deleted.
  f.demux->DeleteVdb(2, "hs-2");
  const std::vector<std::pair<uint64_t, uint64_t>> left{{kC, kD}};
  EXPECT_EQ(f.demux->TakeRequests(),
            Join({Delete218(1, "hs-2"), "Delete 1 [2] key { id { lo: 1 } }", Put218(2, KeyText(1), left),
                  "Delete 2 [2] key { id { lo: 2 } }", Put218(3, KeyText(2), left), Put218(6, "vif-2", left)},
                 Flushes(2)));
}

TEST(DemuxPropagation, ASecondSourceKeepsOrAddsTheVdbWithoutRequests) {
  TwoVdbFixture f;
  // hs-4 also backs vdb 3 and serves zone 50: a second source of vdb 3 for switch 1.
  f.demux->Place({NODE_HOST_SWITCH, "hs-4", "", {}, {{NODE_LOG_SWITCH_CONFIG, Key(50)}}, {{3, {Key(100)}}}});
  // Switch 1 was already in vdb 3 through hs-3, so the new source is recorded without sending the
  // object again.
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs.at(3), (DemuxIdSet{"hs-3", "hs-4"}));

  // hs-3 leaves vdb 3: switch 1 keeps it through hs-4, nothing is deleted.
  DemuxVdbMap changed;
  const DemuxNode& hs3 = f.demux->Node(NODE_HOST_SWITCH, "hs-3");
  // The source to remove is the parent passed in, hs-3; the set beside vdb 3 is left empty. Since
  // hs-4 remains as a source, the vdb does not leave the switch and the map of changes stays
  // empty.
  f.demux->DelVdbFromChild(hs3, f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)), {{3, {}}}, changed, {});
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs.at(3), DemuxIdSet{"hs-4"});
}

TEST(DemuxUpdateNodeCkey, RemovedKeysTakeVdbsBeforeUnlinkingAndAddedKeysLinkFirst) {
  TwoVdbFixture f;
  // Switch 3 of zone 60 waits without vdbs.
  f.demux->Place({NODE_LOG_SWITCH_CONFIG, Key(3), SwitchBody(3), {{NODE_HOST_SWITCH, Key(60)}}, {}, {}});
  const DemuxNode& hs2 = f.demux->Node(NODE_HOST_SWITCH, "hs-2");
  // The third argument holds the keys to remove, here the node's current set with key 50, and the
  // fourth the keys to add. The vdbs must be taken from switch 1 while it is still linked, because
  // the links lead to the affected children. Key 60 is linked first so that switch 3 can receive
  // vdb 2.
  f.demux->UpdateNodeCkey(hs2, NODE_LOG_SWITCH_CONFIG, *hs2.Ckeys(NODE_LOG_SWITCH_CONFIG), {Key(60)}, {});
  const std::vector<std::pair<uint64_t, uint64_t>> left{{kC, kD}}, ab{{kA, kB}};
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{"Delete 1 [2] key { id { lo: 1 } }", Put218(2, KeyText(1), left), "Delete 2 [2] key { id { lo: 2 } }",
                   Put218(3, KeyText(2), left), Put218(6, "vif-2", left), "Put 1 [2] id { lo: 3 }",
                   Put218(2, KeyText(3), ab)}));
  // Both ends of each link are checked: switch 1 keeps hs-3 alone, switch 3 gains hs-2, and the
  // child set and child keys of hs-2 now name just the new side.
  EXPECT_EQ(*f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).Parents(NODE_HOST_SWITCH), DemuxIdSet{"hs-3"});
  EXPECT_EQ(*f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(3)).Parents(NODE_HOST_SWITCH), DemuxIdSet{"hs-2"});
  EXPECT_EQ(*hs2.Children(NODE_LOG_SWITCH_CONFIG), DemuxIdSet{Key(3)});
  EXPECT_EQ(*hs2.Ckeys(NODE_LOG_SWITCH_CONFIG), DemuxIdSet{Key(60)});
}

TEST(DemuxUpdateDemuxResult, RewritesTheHostSwitchAndEveryDescendant) {
  TwoVdbFixture f;
  // Entry 0 is hs-2, the first one the fixture backed. Naming B as current swaps its pair to B, A.
  f.table->entries[0].current = Key(kB);  // failover on hs-2
  // A failover moves no object, so the expected list contains records and no Put of a switch or
  // port. Nodes that are also in vdb 3 get their full record again, with the pair C, D unchanged
  // beside the swapped one.
  f.demux->UpdateDemuxResultByHostSwitch("hs-2");
  const std::vector<std::pair<uint64_t, uint64_t>> both{{kB, kA}, {kC, kD}};
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{Put218(1, "hs-2", {{kB, kA}}), Put218(2, KeyText(1), both),
                                            Put218(3, KeyText(2), both), Put218(6, "vif-2", both)}));
  LogCapture logs;
  // An unknown host switch is logged and leaves the request queue empty.
  f.demux->UpdateDemuxResultByHostSwitch("hs-9");
  EXPECT_TRUE(logs.Contains("Demux: Unable to find hostSwitchId hs-9 in node table"));
  EXPECT_TRUE(f.demux->TakeRequests().empty());
}

}  // namespace
}  // namespace Havlo::test
