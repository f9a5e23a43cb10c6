// The demultiplexer's node graph: conversions, the node table, parent look-up and linking, and
// the CLI's look-ups.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// The expected values are indexed by the numeric node type, so a new type needs its value at the
// matching position. The array holds 22 entries, and a larger kDemuxNodeTypeCount would make the
// loop read past its end. Types 0 and 4 legitimately map to 0: type 4 is the host switch, which
// has no object of its own.
TEST(DemuxConversions, ObjectTypeOfEveryNodeType) {
  const uint32_t expected[] = {0, 1, 2, 5, 0, 56, 162, 27, 28, 3, 4, 49, 82, 189, 176, 154, 12, 151, 150, 130, 179, 200};
  LogCapture logs;
  for (int32_t t = 0; t < kDemuxNodeTypeCount; ++t) {
    EXPECT_EQ(Demux::GetObjectType(static_cast<DemuxNodeType>(t)), expected[t]) << t;
  }
  // This separates a legitimate 0 from the 0 returned for an invalid type. It has to run before
  // the next loop, because the capture also collects the messages provoked there.
  EXPECT_FALSE(logs.Contains("invalid node type"));
  // 22 is the first value past the last type, and -1 covers the negative side, which a check of
  // the upper bound alone would miss.
  for (int32_t t : {22, 100, -1}) {
    EXPECT_EQ(Demux::GetObjectType(static_cast<DemuxNodeType>(t)), 0u) << t;
    EXPECT_TRUE(logs.Contains("Demux: Get object with invalid node type " + std::to_string(t) + "."));
  }
}

// Ids of host switches, VIFs and VTEP groups are already text and come back unchanged. The other
// types here are keyed by a serialized UuidMsg, which has to be parsed before it can be printed.
TEST(DemuxConversions, NodeIdTextIsPlainOnlyForTextKeyedTypes) {
  struct Case {
    DemuxNodeType type;
    std::string id;
    std::string text;
  };
  const Case cases[] = {
      {NODE_HOST_SWITCH, "hs-a", "hs-a"},
      {NODE_DA_VIF, "vif-7", "vif-7"},
      {NODE_VTEP_GROUP, "5", "5"},
      {NODE_LOG_SWITCH_CONFIG, Key(10), KeyText(10)},
      {NODE_FIB, Key(0xab), KeyText(0xab)},
      // A key that is no serialized UuidMsg prints as whatever its parse leaves.
      {NODE_LOG_ROUTER_CONFIG, "\xff", "00000000-0000-0000-0000-000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Demux::GetNodeIdText(c.id, c.type), c.text) << c.type;
}

// A node's identity is the pair of type and id. A refused insert must leave the stored node as it
// was, so message "first" and version 1 are checked after the attempt with "second" and version 2.
TEST(DemuxNodeTable, SecondNodeOfTypeAndIdIsRefused) {
  DemuxNodeTable table;
  ASSERT_TRUE(table.Insert(DemuxNode(NODE_LOG_SWITCH_CONFIG, Key(1), "first", 1)));
  EXPECT_FALSE(table.Insert(DemuxNode(NODE_LOG_SWITCH_CONFIG, Key(1), "second", 2)));
  // The same id under another type is a different node, which is why the table ends up with two
  // entries.
  EXPECT_TRUE(table.Insert(DemuxNode(NODE_LOG_SWITCH_PORT_CONFIG, Key(1), "port", 1)));
  ASSERT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.Find(NODE_LOG_SWITCH_CONFIG, Key(1))->message, "first");
  EXPECT_EQ(table.Find(NODE_LOG_SWITCH_CONFIG, Key(1))->version, 1u);
}

// The table keeps two independent orders: one per type, by insertion, and one by version, which
// has to move a node when its version changes.
TEST(DemuxNodeTable, TypeOrderIsInsertionOrderAndVersionOrderFollowsChanges) {
  DemuxNodeTable table;
  // The ids 5, 2, 9 are deliberately unsorted, so an order by id would fail the check below. The
  // nodes start at version 3.
  for (uint64_t n : {5, 2, 9}) table.Insert(DemuxNode(NODE_LOG_SWITCH_CONFIG, Key(n), "", 3));
  std::vector<std::string> ids;
  for (const DemuxNode* n : table.OfType(NODE_LOG_SWITCH_CONFIG)) ids.push_back(n->id);
  EXPECT_EQ(ids, (std::vector<std::string>{Key(5), Key(2), Key(9)}));

  // The second argument pairs the new message with its version. After these two calls the versions
  // are 3 for node 5, 1 for node 2 and 4 for node 9.
  table.SetNodeMessage(*table.Find(NODE_LOG_SWITCH_CONFIG, Key(2)), {"m", 1});
  table.SetNodeMessage(*table.Find(NODE_LOG_SWITCH_CONFIG, Key(9)), {"m", 4});
  // The bound is exclusive: with 3, node 2 at version 1 qualifies, while node 5 at exactly 3 does
  // not. With 5, the versions 1, 3 and 4 all qualify.
  EXPECT_EQ(table.OlderThan(3), (std::vector<DemuxNodeKey>{{NODE_LOG_SWITCH_CONFIG, Key(2)}}));
  EXPECT_EQ(table.OlderThan(5).size(), 3u);
  // A changed node keeps its place in its type's order.
  ids.clear();
  for (const DemuxNode* n : table.OfType(NODE_LOG_SWITCH_CONFIG)) ids.push_back(n->id);
  EXPECT_EQ(ids, (std::vector<std::string>{Key(5), Key(2), Key(9)}));
}

// Two indexes answer opposite questions. ParentsListing gives the parents whose child keys contain
// a key, and ChildrenReferencing gives the children whose parent key equals it. Both must follow
// each change made through the table, and both return null rather than an empty set once the last
// entry for a key is gone.
TEST(DemuxNodeTable, KeyIndexesFollowKeyChangesAndErase) {
  DemuxNodeTable table;
  DemuxNode sw(NODE_LOG_SWITCH_CONFIG, Key(1), "", 1);
  sw.ckeys[NODE_LOG_SWITCH_PORT_CONFIG] = {Key(1)};
  table.Insert(sw);
  DemuxNode port(NODE_LOG_SWITCH_PORT_CONFIG, Key(2), "", 1);
  port.pkeys[NODE_LOG_SWITCH_CONFIG] = Key(1);
  table.Insert(port);
  ASSERT_NE(table.ParentsListing(NODE_LOG_SWITCH_CONFIG, NODE_LOG_SWITCH_PORT_CONFIG, Key(1)), nullptr);
  ASSERT_NE(table.ChildrenReferencing(NODE_LOG_SWITCH_PORT_CONFIG, NODE_LOG_SWITCH_CONFIG, Key(1)), nullptr);

  // The reference points at the node inside the table, and the modifiers need that stored node: a
  // copy would not be indexed, as the loose node further down shows.
  const DemuxNode& p = *table.Find(NODE_LOG_SWITCH_PORT_CONFIG, Key(2));
  // Moving the port from key 1 to key 3 has to remove the old index entry as well as add the new
  // one. A stale entry would still offer the port to parents listing key 1.
  table.SetNodePkey(p, NODE_LOG_SWITCH_CONFIG, Key(3));
  EXPECT_EQ(table.ChildrenReferencing(NODE_LOG_SWITCH_PORT_CONFIG, NODE_LOG_SWITCH_CONFIG, Key(1)), nullptr);
  EXPECT_EQ(*table.ChildrenReferencing(NODE_LOG_SWITCH_PORT_CONFIG, NODE_LOG_SWITCH_CONFIG, Key(3)),
            DemuxIdSet{Key(2)});

  const DemuxNode& s = *table.Find(NODE_LOG_SWITCH_CONFIG, Key(1));
  // The first set holds the keys to remove and the second the keys to add, so the switch stops
  // listing key 1 and starts listing key 3.
  table.UpdateNodeCkeySet(s, NODE_LOG_SWITCH_PORT_CONFIG, {Key(1)}, {Key(3)});
  EXPECT_EQ(table.ParentsListing(NODE_LOG_SWITCH_CONFIG, NODE_LOG_SWITCH_PORT_CONFIG, Key(1)), nullptr);
  EXPECT_EQ(*table.ParentsListing(NODE_LOG_SWITCH_CONFIG, NODE_LOG_SWITCH_PORT_CONFIG, Key(3)), DemuxIdSet{Key(1)});

  // A node outside the table is not indexed by the table's modifiers.
  DemuxNode loose(NODE_LOG_SWITCH_PORT_CONFIG, Key(4), "", 1);
  table.SetNodePkey(loose, NODE_LOG_SWITCH_CONFIG, Key(3));
  // The size stays 1 because port 2 is the sole indexed child with key 3; the loose port 4 now has
  // the same key but was not added.
  EXPECT_EQ(table.ChildrenReferencing(NODE_LOG_SWITCH_PORT_CONFIG, NODE_LOG_SWITCH_CONFIG, Key(3))->size(), 1u);

  // Erasing must also clear the index entries, or later look-ups by key 3 would return ids without
  // nodes. Neither reference is used after this point.
  table.Erase(p);
  table.Erase(s);
  EXPECT_EQ(table.ChildrenReferencing(NODE_LOG_SWITCH_PORT_CONFIG, NODE_LOG_SWITCH_CONFIG, Key(3)), nullptr);
  EXPECT_EQ(table.ParentsListing(NODE_LOG_SWITCH_CONFIG, NODE_LOG_SWITCH_PORT_CONFIG, Key(3)), nullptr);
  EXPECT_EQ(table.Size(), 0u);
}

// Two host switches in vdbs 2 and 3 that list zone Z (key 50) and one in vdb 4 that does not.
struct ParentsFixture : DemuxFixture {
  // The braces give type, id, message, parent keys, child keys and vdbs, in that order. The vdbs
  // are set directly with "tn" as their source, so no transport node has to exist.
  ParentsFixture() {
    for (auto [id, vdb, zone] : {std::tuple{"hs-2", 2u, 50u}, {"hs-3", 3u, 50u}, {"hs-4", 4u, 60u}}) {
      demux->Place({NODE_HOST_SWITCH, id, "", {}, {{NODE_LOG_SWITCH_CONFIG, Key(zone)}}, {{vdb, {"tn"}}}});
    }
  }
};

TEST(DemuxGetParents, FindsEveryParentListingTheKey) {
  struct Case {
    const char* name;
    uint64_t key;
    bool link;
    bool found;
    DemuxIdSet parents;
    std::vector<uint32_t> vdbs;
  };
  const Case cases[] = {
      {"two parents link", 50, true, true, {"hs-2", "hs-3"}, {2, 3}},
      {"two parents unlink", 50, false, true, {"hs-2", "hs-3"}, {2, 3}},
      {"one parent", 60, true, true, {"hs-4"}, {4}},
      {"no parent", 70, true, false, {}, {}},
  };
  // Each case gets a fresh fixture because GetParents changes the child sets of the parents it
  // finds.
  for (const Case& c : cases) {
    ParentsFixture f;
    DemuxTypeIdMap parents;
    DemuxVdbMap vdbs;
    EXPECT_EQ(f.demux->GetParents(NODE_LOG_SWITCH_CONFIG, Key(1), NODE_HOST_SWITCH, Key(c.key), c.link, parents, vdbs),
              c.found)
        << c.name;
    // When no parent lists the key, the result is false and both output maps stay empty, so a
    // caller can tell a waiting node from a linked one.
    if (!c.found) {
      EXPECT_TRUE(parents.empty()) << c.name;
      EXPECT_TRUE(vdbs.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(parents[NODE_HOST_SWITCH], c.parents) << c.name;
    std::vector<uint32_t> vdbIds;
    // A vdb maps to the set of parents it came through. The host switches here are in different
    // vdbs, so each vdb has exactly one source.
    for (const auto& [vdb, sources] : vdbs) {
      vdbIds.push_back(vdb);
      EXPECT_EQ(sources.size(), 1u) << c.name;
    }
    EXPECT_EQ(vdbIds, c.vdbs) << c.name;
    // Linking writes the child's id into each parent's child set even though switch 1 is not in
    // the table. The id handed to GetParents need not belong to a stored node.
    for (const std::string& hs : c.parents) {
      const DemuxIdSet* children = f.demux->Node(NODE_HOST_SWITCH, hs).Children(NODE_LOG_SWITCH_CONFIG);
      // Unlinking a parent without a set for the child type changes nothing.
      EXPECT_EQ(children != nullptr && children->count(Key(1)) == 1, c.link) << c.name;
    }
  }
}

TEST(DemuxGetParents, TwoParentsInOneVdbSourceItTogether) {
  DemuxFixture f;
  for (const char* hs : {"hs-a", "hs-b"}) {
    f.demux->Place({NODE_HOST_SWITCH, hs, "", {}, {{NODE_LOG_SWITCH_CONFIG, Key(50)}}, {{2, {"tn"}}}});
  }
  // Placing the switch finds both host switches through key 50. Its sources for vdb 2 are the ids
  // of those parents, not the "tn" that the parents themselves have as source.
  const DemuxNode& sw = f.demux->Place(
      {NODE_LOG_SWITCH_CONFIG, Key(1), Body<db::LogSwitchConfigMsg>(1), {{NODE_HOST_SWITCH, Key(50)}}, {}, {}});
  EXPECT_EQ(sw.vdbs, (DemuxVdbMap{{2, {"hs-a", "hs-b"}}}));
  EXPECT_EQ(sw.parents, (DemuxTypeIdMap{{NODE_HOST_SWITCH, {"hs-a", "hs-b"}}}));
}

// The link is held on both ends: the parent has a child set and the child a parent set. The steps
// show which calls change one end and which change both.
TEST(DemuxLinks, ParentAndChildSetsFollowEachOther) {
  DemuxFixture f;
  f.demux->Place({NODE_LOG_SWITCH_CONFIG, Key(1), "", {}, {{NODE_LOG_SWITCH_PORT_CONFIG, Key(1)}}, {}});
  const DemuxNode& port =
      f.demux->Place({NODE_LOG_SWITCH_PORT_CONFIG, Key(2), "", {{NODE_LOG_SWITCH_CONFIG, Key(1)}}, {}, {}});
  ASSERT_EQ(*f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).Children(NODE_LOG_SWITCH_PORT_CONFIG), DemuxIdSet{Key(2)});

  // This changes the parent's end alone. The port still names its parent, which is how the next
  // call with true can restore the link. An emptied child set disappears, hence the null.
  f.demux->UpdateParentsChildSet(port, false);
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).Children(NODE_LOG_SWITCH_PORT_CONFIG), nullptr);
  f.demux->UpdateParentsChildSet(port, true);
  EXPECT_EQ(*f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).Children(NODE_LOG_SWITCH_PORT_CONFIG), DemuxIdSet{Key(2)});

  // A parent named by a link but missing from the table is logged and skipped.
  LogCapture logs;
  f.demux->Nodes().AddNodeParent(port, NODE_LOG_SWITCH_CONFIG, Key(9));
  f.demux->UpdateParentsChildSet(port, true);
  EXPECT_TRUE(logs.Contains("Demux: Failed to find node with type 1 id " + KeyText(9)));

  // Unlinking by key takes the child off the parent and the parent off the child.
  f.demux->UpdateChildrenByCkey(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)), NODE_LOG_SWITCH_PORT_CONFIG, Key(1),
                                false);
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).Children(NODE_LOG_SWITCH_PORT_CONFIG), nullptr);
  // Key 9 survives because unlinking removes just the one parent it was called for.
  EXPECT_EQ(*port.Parents(NODE_LOG_SWITCH_CONFIG), DemuxIdSet{Key(9)});
}

TEST(DemuxLookups, ByTypeByIdAndAll) {
  DemuxFixture f;
  // Vdbs 1 and 12 are chosen to show the listing's format: without a separator they print as
  // "112". Switch 2 inherits both through key 50.
  f.demux->Place({NODE_HOST_SWITCH, "hs-a", "", {}, {{NODE_LOG_SWITCH_CONFIG, Key(50)}}, {{1, {"tn"}}, {12, {"tn"}}}});
  f.demux->Place({NODE_LOG_SWITCH_CONFIG, Key(2), "", {{NODE_HOST_SWITCH, Key(50)}}, {}, {}});
  f.demux->Place({NODE_LOG_SWITCH_CONFIG, Key(1), "", {}, {}, {}});
  f.demux->Place({NODE_DA_VIF, "vif-1", "", {}, {}, {}});

  std::list<DemuxNode> switches;
  f.demux->GetDemuxNodeByType(NODE_LOG_SWITCH_CONFIG, switches);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches.front().id, Key(2));

  // The node is filled with recognizable values so that a failed look-up which wrote to its output
  // would be noticed.
  DemuxNode out(NODE_FIB, "untouched", "", 7);
  LogCapture logs;
  EXPECT_FALSE(f.demux->GetDemuxNodeById(Key(3), NODE_LOG_SWITCH_CONFIG, out));
  EXPECT_EQ(out.id, "untouched");
  EXPECT_TRUE(logs.Contains("Demux: Failed to find demux node with type 1 id " + KeyText(3)));
  ASSERT_TRUE(f.demux->GetDemuxNodeById("hs-a", NODE_HOST_SWITCH, out));
  EXPECT_EQ(out.type, NODE_HOST_SWITCH);

  std::list<DemuxNodeInfo> all;
  f.demux->GetAllDemuxNodes(all);
  std::vector<std::string> rows;
  for (const DemuxNodeInfo& i : all) {
    rows.push_back(i.Type + " " + i.ID + " " + i.VDB + " " + i.Version);
    // The listing is a summary: it fills type, id, vdb and version and leaves the message, links
    // and keys empty.
    EXPECT_TRUE(i.Message.empty() && i.Parents.empty() && i.Children.empty() && i.ParentsKey.empty() &&
                i.ChildrenKey.empty());
  }
  // By type name: DA_VIF, HOST_SWITCH, LOG_SWITCH_CONFIG; the vdbs run together.
  EXPECT_EQ(rows, (Lines{"DA_VIF vif-1  0", "HOST_SWITCH hs-a 112 0", "LOG_SWITCH_CONFIG " + KeyText(2) + " 112 0",
                         "LOG_SWITCH_CONFIG " + KeyText(1) + "  0"}));
}

// An id containing a line break must not split a log entry in two. The final check shows that the
// message was really logged; it stops at "hs" so as not to depend on how the rest is escaped.
TEST(DemuxLookups, NodeIdsFromOutsideAreEscapedInLogs) {
  DemuxFixture f;
  LogCapture logs;
  DemuxNode out;
  EXPECT_FALSE(f.demux->GetDemuxNodeById("hs\n\"x\"", NODE_HOST_SWITCH, out));
  for (const std::string& line : logs.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_TRUE(logs.Contains("Demux: Failed to find demux node with type 4 id hs"));
}

}  // namespace
}  // namespace Havlo::test
