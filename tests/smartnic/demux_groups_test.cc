// The demultiplexer's handlers of group membership: entity group relations and NSG membership
// statuses.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

db::EntityGroupRelationMsg Relation(uint64_t id, std::optional<uint32_t> entity) {
  db::EntityGroupRelationMsg m;
  *m.mutable_id() = Uuid(id);
  if (entity) m.set_entity_group_type(*entity);
  return m;
}
db::NsgMembershipStatusMsg Status(uint64_t id, std::optional<uint64_t> lsp) {
  db::NsgMembershipStatusMsg m;
  *m.mutable_id() = Uuid(id);
  if (lsp) *m.mutable_lsp_id() = Uuid(*lsp);
  return m;
}

// hs-2 (vdb 2) serves zone 50, hs-3 (vdb 3) zone 60; switch port 10 is in vdb 3, port 11 in
// vdb 2, router port 8 in vdb 2.
struct GroupsFixture : DemuxFixture {
  GroupsFixture() {
    table->Back("hs-2", 2).Back("hs-3", 3);
    demux->ChannelStatusChangeCB(true);
    Handle(*demux, TransportNode(100, {{"hs-2", {50}}, {"hs-3", {60}}}), 7);
    Handle(*demux, Switch(1, 60), 7);
    Handle(*demux, Switch(2, 50, 70), 7);
    Handle(*demux, Port(10, 1), 7);
    Handle(*demux, Port(11, 2), 7);
    Handle(*demux, Router(5, 70), 7);
    Handle(*demux, RouterPort(8, 5), 7);
    demux->TakeRequests();
  }
  Lines Requests() { return demux->TakeRequests(); }
};

TEST(DemuxEntityGroupRelation, ARelationGoesWithItsPortByEntityType) {
  struct Case {
    const char* name;
    uint64_t id;
    uint32_t entity;
    DemuxNodeType parent;
    std::vector<uint32_t> vdbs;
  };
  for (const Case& c : {Case{"switch port", 10, 1, NODE_LOG_SWITCH_PORT_CONFIG, {3}},
                        Case{"router port", 8, 2, NODE_LOG_ROUTER_PORT_CONFIG, {2}}}) {
    GroupsFixture f;
    Handle(*f.demux, Relation(c.id, c.entity), 7);
    EXPECT_EQ(f.Requests(), (Lines{PutOf(Relation(c.id, c.entity), c.vdbs)})) << c.name;
    EXPECT_EQ(*f.demux->Node(NODE_ENTITY_GROUP_RELATION, Key(c.id)).Pkey(c.parent), Key(c.id)) << c.name;
    Handle(*f.demux, Relation(c.id, c.entity), 8);
    EXPECT_EQ(f.Requests(), (Lines{DeleteOf(Relation(c.id, c.entity), c.vdbs)})) << c.name;
    EXPECT_EQ(f.demux->Nodes().Find(NODE_ENTITY_GROUP_RELATION, Key(c.id)), nullptr) << c.name;
  }
}

TEST(DemuxEntityGroupRelation, ARelationOfAnotherEntityGoesToEveryCardAndSoDoesItsClear) {
  GroupsFixture f;
  LogCapture logs;
  Handle(*f.demux, Relation(40, 5), 7);
  EXPECT_TRUE(logs.Contains("Demux: Entity group type 5 is not LSP or LRP"));
  EXPECT_EQ(f.Requests(), (Lines{PutOf(Relation(40, 5), {2, 3})}));
  EXPECT_EQ(f.demux->Nodes().Find(NODE_ENTITY_GROUP_RELATION, Key(40)), nullptr);
  // The CLEAR carries the key only.
  Handle(*f.demux, Relation(40, std::nullopt), 8);
  EXPECT_EQ(f.Requests(), (Lines{DeleteOf(Relation(40, std::nullopt), {2, 3})}));
  // Gone from the global objects: a new card vdb does not receive it.
  f.table->Back("hs-4", 4);
  f.demux->SetVdb(4);
  for (const std::string& r : f.Requests()) EXPECT_EQ(r.find("Put 130"), std::string::npos) << r;
}

TEST(DemuxEntityGroupRelation, EdgeCases) {
  {
    GroupsFixture f;
    LogCapture logs;
    Handle(*f.demux, Relation(10, std::nullopt), 7);
    EXPECT_TRUE(logs.Contains("Demux: There is no entity type"));
    EXPECT_TRUE(f.Requests().empty());
    EXPECT_EQ(f.demux->Nodes().Find(NODE_ENTITY_GROUP_RELATION, Key(10)), nullptr);
  }
  {
    // Entity type 1 then 2: the node keeps its switch-port parent and is rewritten there.
    GroupsFixture f;
    Handle(*f.demux, Relation(10, 1), 7);
    f.Requests();
    Handle(*f.demux, Relation(10, 2), 7);
    EXPECT_EQ(f.Requests(), (Lines{PutOf(Relation(10, 2), {3})}));
  }
  {
    // Entity type 1 then 5: the node stays as it was and the object also goes everywhere.
    GroupsFixture f;
    Handle(*f.demux, Relation(10, 1), 7);
    f.Requests();
    Handle(*f.demux, Relation(10, 5), 7);
    EXPECT_EQ(f.Requests(), (Lines{PutOf(Relation(10, 5), {2, 3})}));
    EXPECT_EQ(f.demux->Node(NODE_ENTITY_GROUP_RELATION, Key(10)).message, Relation(10, 1).SerializeAsString());
    // Its CLEAR takes it from both.
    Handle(*f.demux, Relation(10, std::nullopt), 8);
    EXPECT_EQ(f.Requests(),
              (Lines{DeleteOf(Relation(10, std::nullopt), {3}), DeleteOf(Relation(10, std::nullopt), {2, 3})}));
  }
}

TEST(DemuxNsgMembershipStatus, AStatusGoesWithTheSwitchPortItNames) {
  GroupsFixture f;
  LogCapture logs;
  Handle(*f.demux, Status(50, 10), 7);
  EXPECT_TRUE(logs.Contains("Demux: Demux NSG_MEMBERSHIP_STATUS with id " + KeyText(50) + ", LSP id " + KeyText(10) +
                            ", op SET"));
  EXPECT_EQ(f.Requests(), (Lines{PutOf(Status(50, 10), {3})}));
  // Another LSP id later: rewritten where the first one put it.
  Handle(*f.demux, Status(50, 11), 7);
  EXPECT_EQ(f.Requests(), (Lines{PutOf(Status(50, 11), {3})}));
  // Without an LSP id no port is found.
  Handle(*f.demux, Status(51, std::nullopt), 7);
  EXPECT_TRUE(f.Requests().empty());
  EXPECT_EQ(*f.demux->Node(NODE_NSG_MEMBERSHIP_STATUS, Key(51)).Pkey(NODE_LOG_SWITCH_PORT_CONFIG), "");
}

}  // namespace
}  // namespace Havlo::test
