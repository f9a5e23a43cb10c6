// The clean-up of a closed transaction: opposite list-entry changes, the container mapping of
// switch ports, and the order of the config cache's deletes.
#include <gtest/gtest.h>

#include "cairndb/TransactionCleanup.h"
#include "runtime/Uuid.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::LogCapture;

std::string Id(uint64_t lo) {
  db::UuidMsg id;
  id.set_lo(lo);
  return id.SerializeAsString();
}

CairnDBUpdateMsg Rec(uint32_t type, const std::string& id, uint32_t op, uint32_t property, std::string value = {}) {
  return CairnDBUpdateMsg(type, id, op, property, value);
}

// A compact picture of a list: "<type>/<id lo>/<property>:<op>".
std::vector<std::string> Picture(const std::list<CairnDBUpdateMsg>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) {
    db::UuidMsg id;
    id.ParseFromString(r.objectId);
    out.push_back(std::to_string(r.objectType) + "/" + std::to_string(id.lo()) + "/" + std::to_string(r.propertyType) +
                  ":" + std::to_string(r.operation));
  }
  return out;
}

TEST(IsOppositeOperationTest, OnlyTheTwoPairsEitherWayRound) {
  for (uint32_t a = 0; a <= 5; ++a) {
    for (uint32_t b = 0; b <= 5; ++b) {
      const bool expected = (a == 1 && b == 2) || (a == 2 && b == 1) || (a == 3 && b == 4) || (a == 4 && b == 3);
      EXPECT_EQ(IsOppositeOperation(a, b), expected) << a << "," << b;
    }
  }
}

TEST(MergeRepeatedUpdatesTest, OppositeEntryChangesCancelInTheL2AndL3Lists) {
  ComponentUpdateMap pending;
  pending[L3CACHE] = {
      Rec(82, Id(1), OPERATION_APPEND, 404, "arp-a"),  // cancelled by the remove below
      Rec(3, Id(9), OPERATION_UPDATE, 0),              // not a table type: kept
      Rec(49, Id(2), OPERATION_APPEND, 405, "hop-1"),  // added, removed, added: the last add stays
      Rec(82, Id(1), OPERATION_REMOVE, 404, "arp-a"),
      Rec(49, Id(2), OPERATION_REMOVE, 405, "hop-1"),
      Rec(49, Id(2), OPERATION_APPEND, 405, "hop-1"),
      Rec(49, Id(3), OPERATION_UPDATE, 0, "whole"),  // update and delete of one entry cancel too
      Rec(49, Id(3), OPERATION_DELETE, 0, "whole"),
  };
  pending[L2CACHE] = {
      Rec(27, Id(4), OPERATION_APPEND, 300, "mac"),  // the property type is not part of the key
      Rec(27, Id(4), OPERATION_REMOVE, 302, "mac"),
      Rec(28, Id(5), OPERATION_APPEND, 302, "vtep"),
  };
  MergeRepeatedUpdates(pending);
  EXPECT_EQ(Picture(pending[L3CACHE]), (std::vector<std::string>{"3/9/0:1", "49/2/405:3"}));
  EXPECT_EQ(Picture(pending[L2CACHE]), (std::vector<std::string>{"28/5/302:3"}));
}

TEST(MergeRepeatedUpdatesTest, OtherListsAndKeysThatOnlyLookAlikeAreLeftAlone) {
  ComponentUpdateMap pending;
  pending[CONFIGCACHE] = {Rec(27, Id(1), OPERATION_APPEND, 0, "x"), Rec(27, Id(1), OPERATION_REMOVE, 0, "x")};
  // The key is the pair (object id, value), not their concatenation.
  pending[L3CACHE] = {Rec(82, "ab", OPERATION_APPEND, 404, "c"), Rec(82, "a", OPERATION_REMOVE, 404, "bc"),
                      Rec(82, Id(2), OPERATION_APPEND, 404, "v"), Rec(82, Id(3), OPERATION_REMOVE, 404, "v")};
  const ComponentUpdateMap before = pending;
  MergeRepeatedUpdates(pending);
  EXPECT_EQ(pending, before);
}

TEST(MergeRepeatedUpdatesTest, TwoIdenticalAddsAreReportedOnceAndBothDelivered) {
  LogCapture logs;
  ComponentUpdateMap pending;
  pending[L3CACHE] = {Rec(49, Id(2), OPERATION_APPEND, 405, "hop"), Rec(49, Id(2), OPERATION_APPEND, 405, "hop")};
  MergeRepeatedUpdates(pending);
  EXPECT_EQ(pending[L3CACHE].size(), 2u);
  EXPECT_EQ(logs.Count("CairndbClient: find the same cairndb update FIB msg"), 1u);
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00028", "operation 3: hop"));
}

class RevertTest : public ::testing::Test {
 protected:
  static CairnDBUpdateMsg Member(uint64_t relation, uint64_t member, uint32_t op) {
    return Rec(ObjType::ENTITY_GROUP_RELATION, Id(relation), op, Prop::CONTAINER_LOGICAL_SWITCH_PORT, Id(member));
  }
  // Runs one transaction's CONFIGCACHE list through the revert.
  std::list<CairnDBUpdateMsg> Run(std::list<CairnDBUpdateMsg> list) {
    ComponentUpdateMap pending;
    pending[CONFIGCACHE] = std::move(list);
    RevertLSPContainerMapping(pending, map_);
    return pending[CONFIGCACHE];
  }
  // The relation ids (lo halves) in a member's container record.
  static std::vector<uint64_t> Groups(const CairnDBUpdateMsg& r) {
    db::ContainerMsg c;
    EXPECT_TRUE(c.ParseFromString(r.propertyValue));
    std::vector<uint64_t> out;
    for (const auto& g : c.entity_group_ids()) out.push_back(g.lo());
    return out;
  }

  LogCapture logs_;
  LspContainerMap map_;
};

TEST_F(RevertTest, AddedMemberBecomesAContainerObjectListingItsGroups) {
  auto out = Run({Rec(2, Id(50), OPERATION_UPDATE, 0), Member(1, 7, OPERATION_UPDATE)});
  ASSERT_EQ(Picture(out), (std::vector<std::string>{"2/50/0:1", "11111/7/0:1", "11111/7/500:1"}));
  const CairnDBUpdateMsg& container = out.back();
  db::ContainerMsg c;
  ASSERT_TRUE(c.ParseFromString(container.propertyValue));
  EXPECT_EQ(c.id().lo(), 7u);
  EXPECT_EQ(Groups(container), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(container.spanContext.empty() && container.tenantContext.empty());
  EXPECT_TRUE(logs_.Contains("CairndbClient: RevertLSPContainerMapping SET (00000000-0000-0000-0000-000000000007)"));

  // A later transaction: a second group lists it too.
  out = Run({Member(2, 7, OPERATION_UPDATE)});
  EXPECT_EQ(Groups(out.back()), (std::vector<uint64_t>{1, 2}));
  // The first group lets it go; the second still lists it.
  out = Run({Member(1, 7, OPERATION_DELETE)});
  EXPECT_EQ(Groups(out.back()), (std::vector<uint64_t>{2}));
  // The last group lets it go: one delete, and the mapping forgets it.
  out = Run({Member(2, 7, OPERATION_DELETE)});
  EXPECT_EQ(Picture(out), (std::vector<std::string>{"11111/7/0:2"}));
  EXPECT_TRUE(map_.empty());
  EXPECT_TRUE(logs_.Contains("CairndbClient: RevertLSPContainerMapping CLEAR (00000000-0000-0000-0000-000000000007)"));
}

TEST_F(RevertTest, EachTouchedMemberYieldsItsStateAfterTheWholeTransaction) {
  // Added and removed within one transaction, and a removal of a member never seen: deletes.
  auto out = Run({Member(1, 8, OPERATION_UPDATE), Member(1, 8, OPERATION_DELETE), Member(3, 9, OPERATION_DELETE),
                  Member(4, 10, OPERATION_UPDATE), Member(5, 10, OPERATION_UPDATE)});
  EXPECT_EQ(Picture(out), (std::vector<std::string>{"11111/8/0:2", "11111/9/0:2", "11111/10/0:1", "11111/10/500:1"}));
  EXPECT_EQ(Groups(out.back()), (std::vector<uint64_t>{4, 5}));
  EXPECT_EQ(map_.size(), 1u);
}

TEST_F(RevertTest, OtherRecordsAndOtherListsAreNotTouched) {
  ComponentUpdateMap pending;
  pending[CONFIGCACHE] = {Rec(ObjType::ENTITY_GROUP_RELATION, Id(1), OPERATION_UPDATE, 0, "whole"),
                          Rec(2, Id(5), OPERATION_DELETE, 0)};
  pending[DFW] = {Member(1, 7, OPERATION_UPDATE)};
  const ComponentUpdateMap before = pending;
  RevertLSPContainerMapping(pending, map_);
  EXPECT_EQ(pending, before);
  EXPECT_TRUE(map_.empty());

  ComponentUpdateMap none;
  none[DFW] = {Member(1, 7, OPERATION_UPDATE)};
  RevertLSPContainerMapping(none, map_);
  EXPECT_EQ(none.count(CONFIGCACHE), 0u);
}

TEST(SortConfigCacheUpdatesTest, DeletesOfOtherEntriesGoFirst) {
  ComponentUpdateMap pending;
  pending[CONFIGCACHE] = {Rec(2, Id(1), OPERATION_UPDATE, 0), Rec(2, Id(2), OPERATION_DELETE, 0),
                          Rec(2, Id(3), OPERATION_UPDATE, 0), Rec(2, Id(4), OPERATION_DELETE, 0)};
  pending[L3CACHE] = {Rec(3, Id(1), OPERATION_UPDATE, 0), Rec(3, Id(2), OPERATION_DELETE, 0)};
  const auto l3 = pending[L3CACHE];
  SortConfigCacheUpdates(pending);
  EXPECT_EQ(Picture(pending[CONFIGCACHE]), (std::vector<std::string>{"2/2/0:2", "2/4/0:2", "2/1/0:1", "2/3/0:1"}));
  EXPECT_EQ(pending[L3CACHE], l3);
}

// The later of two changes of one entry wins: an update followed by a delete of the same entry
// (or of its whole object) must not be turned round, or the deleted entry would stay cached.
TEST(SortConfigCacheUpdatesTest, LaterChangeOfTheSameEntryStaysLater) {
  const struct {
    const char* name;
    std::list<CairnDBUpdateMsg> in;
    std::vector<std::string> out;
  } cases[] = {
      {"update then delete of one entry",
       {Rec(2, Id(1), OPERATION_UPDATE, 0), Rec(2, Id(1), OPERATION_DELETE, 0)},
       {"2/1/0:1", "2/1/0:2"}},
      {"object set and then cleared",
       {Rec(2, Id(1), OPERATION_UPDATE, 0), Rec(2, Id(1), OPERATION_UPDATE, 51), Rec(2, Id(1), OPERATION_DELETE, 0)},
       {"2/1/0:1", "2/1/51:1", "2/1/0:2"}},
      {"property set, then the whole object deleted",
       {Rec(2, Id(1), OPERATION_UPDATE, 51), Rec(2, Id(1), OPERATION_DELETE, 0)},
       {"2/1/51:1", "2/1/0:2"}},
      {"delete then update: already in order",
       {Rec(2, Id(1), OPERATION_DELETE, 0), Rec(2, Id(1), OPERATION_UPDATE, 0)},
       {"2/1/0:2", "2/1/0:1"}},
      // A port gives up its attachment while another port takes it in the same transaction:
      // the release still goes first, although its object was updated earlier.
      {"property delete after its object's update",
       {Rec(2, Id(2), OPERATION_UPDATE, 0), Rec(2, Id(2), OPERATION_UPDATE, 51), Rec(2, Id(1), OPERATION_UPDATE, 0),
        Rec(2, Id(1), OPERATION_DELETE, 51)},
       {"2/1/51:2", "2/2/0:1", "2/2/51:1", "2/1/0:1"}},
      {"property delete first, the changed object's delete later",
       {Rec(2, Id(1), OPERATION_UPDATE, 51), Rec(2, Id(2), OPERATION_DELETE, 51), Rec(2, Id(1), OPERATION_DELETE, 0)},
       {"2/2/51:2", "2/1/51:1", "2/1/0:2"}},
      {"another property of the object changed earlier: the delete still goes first",
       {Rec(2, Id(1), OPERATION_UPDATE, 52), Rec(2, Id(1), OPERATION_DELETE, 51)},
       {"2/1/51:2", "2/1/52:1"}},
      {"the third of the object's changed properties deleted: it stays after them",
       {Rec(2, Id(1), OPERATION_UPDATE, 0), Rec(2, Id(1), OPERATION_UPDATE, 51), Rec(2, Id(1), OPERATION_UPDATE, 52),
        Rec(2, Id(1), OPERATION_DELETE, 52)},
       {"2/1/0:1", "2/1/51:1", "2/1/52:1", "2/1/52:2"}},
      {"same id, other object type",
       {Rec(1, Id(1), OPERATION_UPDATE, 0), Rec(2, Id(1), OPERATION_DELETE, 0)},
       {"2/1/0:2", "1/1/0:1"}},
  };
  for (const auto& c : cases) {
    ComponentUpdateMap pending;
    pending[CONFIGCACHE] = c.in;
    SortConfigCacheUpdates(pending);
    EXPECT_EQ(Picture(pending[CONFIGCACHE]), c.out) << c.name;
  }
}

// The barrier's clean-up from what the staging noted, call by call, against the walks over the
// whole list: the same list (records, values, order) and the same container mapping after each
// transaction, with and without the first transaction's dropped deletes.
TEST(StagedConfigRecordsTest, CloseLeavesTheListAsTheRevertAndTheSortDo) {
  using Calls = std::vector<std::list<CairnDBUpdateMsg>>;
  constexpr uint32_t kGroup = ObjType::ENTITY_GROUP_RELATION;
  constexpr uint32_t kMember = Prop::CONTAINER_LOGICAL_SWITCH_PORT;
  constexpr uint32_t kContainer = ObjType::INTERNAL_CONTAINER;
  const auto member = [](uint64_t relation, uint64_t port, uint32_t op) {
    return Rec(kGroup, Id(relation), op, kMember, Id(port));
  };
  constexpr uint32_t U = OPERATION_UPDATE, D = OPERATION_DELETE;
  const struct {
    const char* name;
    std::vector<Calls> transactions;  // in turn, the container mapping carried over
  } cases[] = {
      {"updates only", {{{Rec(2, Id(1), U, 0), Rec(2, Id(1), U, 50, "a")}, {Rec(2, Id(2), U, 0)}}}},
      {"no records", {{}, {{}}}},
      {"deletes of other objects go first, across calls",
       {{{Rec(2, Id(1), U, 0), Rec(2, Id(1), U, 50, "a")}, {Rec(2, Id(2), D, 0)}, {Rec(2, Id(3), U, 0)},
         {Rec(2, Id(4), D, 51), Rec(2, Id(4), U, 0)}}}},
      {"deletes after a change of the same entry or object stay, also from an earlier call",
       {{{Rec(2, Id(1), U, 0), Rec(2, Id(1), U, 50, "a"), Rec(2, Id(1), D, 50), Rec(2, Id(1), D, 51)},
         {Rec(2, Id(1), D, 0), Rec(1, Id(1), D, 0)},
         {Rec(2, Id(5), U, 52, "b")},
         {Rec(2, Id(5), D, 52), Rec(2, Id(5), D, 53)}}}},
      {"appends and removes are changes too",
       {{{Rec(2, Id(1), OPERATION_APPEND, 60, "x"), Rec(2, Id(1), D, 60), Rec(2, Id(2), OPERATION_REMOVE, 61, "y"),
          Rec(2, Id(2), D, 0)}}}},
      {"member records give way to container records, between other records",
       {{{Rec(2, Id(7), U, 0), member(1, 7, U), Rec(2, Id(8), D, 0)},
         {member(2, 7, U), member(3, 9, D)},
         {Rec(2, Id(10), U, 0)}},
        {{member(1, 7, D)}, {Rec(2, Id(11), D, 50), member(2, 7, D)}}}},
      {"a container delete after a staged change of its container stays after it",
       {{{Rec(kContainer, Id(7), U, 0), member(1, 7, U)}}, {{Rec(kContainer, Id(7), U, 0)}, {member(1, 7, D)}}}},
      {"a transaction that ends with member records, and relation records of other properties",
       {{{Rec(kGroup, Id(1), U, 0, "whole"), Rec(kGroup, Id(1), D, 501)}, {member(1, 7, U), member(1, 8, U)}},
        {{Rec(2, Id(3), D, 0), member(1, 8, D)}}}},
  };
  for (const bool dropping : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dropping ? ", dropping" : ""));
      LspContainerMap walked, noted;
      StagedConfigRecords staged;
      for (const Calls& transaction : c.transactions) {
        std::list<CairnDBUpdateMsg> list;
        for (const auto& call : transaction) {
          const bool had = !list.empty();
          const auto last = had ? std::prev(list.end()) : list.end();
          list.insert(list.end(), call.begin(), call.end());
          auto first = had ? std::next(last) : list.begin();
          if (dropping) first = DropUnappliedDeletes(list, first, staged);
          staged.Note(list, first);
        }
        ComponentUpdateMap pending;
        pending[CONFIGCACHE] = list;
        RevertLSPContainerMapping(pending, walked);
        SortConfigCacheUpdates(pending);
        staged.Close(list, noted);
        staged.Clear();
        EXPECT_EQ(Picture(list), Picture(pending[CONFIGCACHE]));
        EXPECT_EQ(list, pending[CONFIGCACHE]);
        EXPECT_EQ(noted, walked);
        EXPECT_EQ(staged.size(), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace Havlo
