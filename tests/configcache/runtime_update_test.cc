// The runtime half of the config cache: what the apps report and what its observers are told.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <optional>
#include <vector>

#include "runtime/GlobalLock.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/configcache/RecordingConfigObserver.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;
using Strings = std::vector<std::string>;

// The expected texts spell these types and the properties as numbers: 24 is VIF_STATE and 225 is
// TRAVANT_STATUS, while 251 is VIF_MAC, 252 is VIF_FIXED_HW_MAC and property 0 stands for the
// object itself.
constexpr uint32_t VIF = ObjType::VIF_STATE, TRAVANT = ObjType::TRAVANT_STATUS;

// Runtime ids are the datapath's VIF texts.
CairnDBUpdateMsg Vif(const std::string& vif, uint32_t property = 0, const std::string& value = "",
                     uint32_t op = OPERATION_UPDATE) {
  // The record's constructor wants the operation before the property and value, unlike this
  // helper's own parameters. The two contexts are filled in on purpose, so that Texts can tell
  // whether they leak into what observers get.
  return CairnDBUpdateMsg(VIF, vif, op, property, value, "span", "tenant");
}

// Renders each record as type/id/property/operation, with =value only when the value is not empty:
// a MAC update on vif-a becomes 24/vif-a/251/add=mac-a. Whatever is not OPERATION_UPDATE prints as
// del. The context check runs on each record, so a test that compares texts checks the contexts
// too.
std::vector<std::string> Texts(const Records& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    out.push_back(std::to_string(r.objectType) + "/" + r.objectId + "/" + std::to_string(r.propertyType) + "/" +
                  (r.operation == OPERATION_UPDATE ? "add" : "del") +
                  (r.propertyValue.empty() ? "" : "=" + r.propertyValue));
    EXPECT_TRUE(r.spanContext.empty() && r.tenantContext.empty());  // never the input's contexts
  }
  return out;
}

class RuntimeUpdateTest : public ::testing::Test {
 protected:
  // Both observers watch VIF_STATE but only writeBack_ also watches TRAVANT_STATUS, which lets a
  // test tell delivery by type from delivery to everyone.
  RuntimeUpdateTest() {
    table_->RegisterRuntimeStateObserver(VIF, &writeBack_);
    table_->RegisterRuntimeStateObserver(TRAVANT, &writeBack_);
    table_->RegisterRuntimeStateObserver(VIF, &filters_);
  }
  // Takes the list by value, so the table works on a copy and a test's own records stay as they
  // were.
  void Update(Records records, bool fullSync) { table_->UpdateRuntimeState(records, fullSync); }
  // Two connected VIFs with their MACs.
  Records TwoVifs() {
    return {Vif("vif-a"), Vif("vif-a", Prop::VIF_MAC, "mac-a"), Vif("vif-b"), Vif("vif-b", Prop::VIF_MAC, "mac-b")};
  }
  // Lists what the runtime half holds as id/property, in the order the table returns it. The
  // object type is left out, so a VIF and a status object with the same id look alike here.
  Strings Dump() {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    std::list<StateCacheEntry> entries;
    table_->GetRuntimeStateEntries(&entries);
    Strings out;
    for (const auto& e : entries) out.push_back(e.objectId + "/" + std::to_string(e.propertyType));
    return out;
  }

  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  RecordingConfigObserver writeBack_;  // VIF_STATE and TRAVANT_STATUS
  RecordingConfigObserver filters_;    // VIF_STATE
};

// The very first update is passed on even though it carries nothing: each observer gets one call,
// flagged as a full sync, with no records. Once the cache has been filled and emptied again, the
// same update calls nobody.
TEST_F(RuntimeUpdateTest, FirstUpdateIsAnEmptyFullSync) {
  Update({}, true);
  for (const RecordingConfigObserver* o : {&writeBack_, &filters_}) {
    ASSERT_EQ(o->Runtime().size(), 1u);
    EXPECT_TRUE(o->Runtime()[0].isFullSync);
    EXPECT_TRUE(o->Runtime()[0].updates.empty());
    EXPECT_TRUE(o->Desired().empty());
  }
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(table_->RuntimeFullSyncVersion(), 0u);  // an empty full sync does not count
  }
}

// The steps build on each other: four adds, the same four as a full sync, a full sync that loses
// vif-b, then two empty ones. Clearing writeBack_ between steps is what makes the call counts of
// one refer to a single update.
TEST_F(RuntimeUpdateTest, FullSyncsReportExactlyWhatChanged) {
  Update(TwoVifs(), false);
  ASSERT_EQ(writeBack_.Runtime().size(), 1u);
  EXPECT_EQ(Texts(writeBack_.Runtime()[0].updates),
            (Strings{"24/vif-a/0/add", "24/vif-a/251/add=mac-a", "24/vif-b/0/add", "24/vif-b/251/add=mac-b"}));

  // The same VIFs again: nothing to tell, every entry refreshed.
  writeBack_.Clear();
  Update(TwoVifs(), true);
  EXPECT_TRUE(writeBack_.Runtime().empty());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // One, not two: the initial delta did not count, while the full sync did although it changed
    // nothing and no observer was called.
    EXPECT_EQ(table_->RuntimeFullSyncVersion(), 1u);
  }

  // vif-b is gone and vif-a has a new MAC: its removals first, with the values last stored.
  Update({Vif("vif-a"), Vif("vif-a", Prop::VIF_MAC, "mac-a2")}, true);
  ASSERT_EQ(writeBack_.Runtime().size(), 1u);
  // After the first update, a full sync reaches observers as a plain list of differences, without
  // the full sync flag. vif-a's own object record is unchanged and so is not listed.
  EXPECT_FALSE(writeBack_.Runtime()[0].isFullSync);
  EXPECT_EQ(Texts(writeBack_.Runtime()[0].updates),
            (Strings{"24/vif-b/251/del=mac-b", "24/vif-b/0/del", "24/vif-a/251/add=mac-a2"}));
  EXPECT_EQ(Dump(), (Strings{"vif-a/0", "vif-a/251"}));

  // A later empty full sync removes everything: properties, then objects.
  writeBack_.Clear();
  Update({}, true);
  ASSERT_EQ(writeBack_.Runtime().size(), 1u);
  EXPECT_EQ(Texts(writeBack_.Runtime()[0].updates), (Strings{"24/vif-a/251/del=mac-a2", "24/vif-a/0/del"}));
  EXPECT_TRUE(Dump().empty());
  writeBack_.Clear();
  Update({}, true);  // nothing left: nobody is called
  EXPECT_TRUE(writeBack_.Runtime().empty());
}

// With two VIFs swept at once, the property removals come first in walk order, a then b, and the
// object removals follow in the opposite order, b then a. No object is reported removed before its
// properties.
TEST_F(RuntimeUpdateTest, SweepListsObjectRemovalsInReverseWalkOrder) {
  Update(TwoVifs(), true);
  writeBack_.Clear();
  Update({}, true);
  EXPECT_EQ(Texts(writeBack_.Runtime()[0].updates),
            (Strings{"24/vif-a/251/del=mac-a", "24/vif-b/251/del=mac-b", "24/vif-b/0/del", "24/vif-a/0/del"}));
}

TEST_F(RuntimeUpdateTest, Deltas) {
  // The cases share this one table and run in order, each starting from what the one before left.
  // The hw property added in the fourth case is why the fifth lists a removal of 252, so
  // reordering or dropping a case changes the later expectations.
  Update(TwoVifs(), true);
  const struct Case {
    const char* name;
    Records input;
    Strings told;
    Strings after;
  } cases[] = {
      {"same value", {Vif("vif-a", Prop::VIF_MAC, "mac-a")}, {}, {"vif-a/0", "vif-a/251", "vif-b/0", "vif-b/251"}},
      {"new value",
       {Vif("vif-a", Prop::VIF_MAC, "mac-x")},
       {"24/vif-a/251/add=mac-x"},
       {"vif-a/0", "vif-a/251", "vif-b/0", "vif-b/251"}},
      {"property of an unknown VIF",
       {Vif("vif-z", Prop::VIF_MAC, "m")},
       {},
       {"vif-a/0", "vif-a/251", "vif-b/0", "vif-b/251"}},
      {"existing VIF added again, then another change",
       {Vif("vif-a"), Vif("vif-b", Prop::VIF_FIXED_HW_MAC, "hw")},
       {"24/vif-b/252/add=hw"},
       {"vif-a/0", "vif-a/251", "vif-b/0", "vif-b/251", "vif-b/252"}},
      {"live migration: removal and a status object",
       {Vif("vif-b", 0, "", OPERATION_DELETE), CairnDBUpdateMsg(TRAVANT, "vif-b", OPERATION_UPDATE, 0, "")},
       {"24/vif-b/251/del=mac-b", "24/vif-b/252/del=hw", "24/vif-b/0/del", "225/vif-b/0/add"},
       {"vif-a/0", "vif-a/251", "vif-b/0"}},
      {"removal of an unknown VIF",
       {Vif("vif-q", 0, "", OPERATION_DELETE)},
       {"24/vif-q/0/del"},
       {"vif-a/0", "vif-a/251", "vif-b/0"}},
  };
  for (const Case& c : cases) {
    writeBack_.Clear();
    Update(c.input, false);
    // An empty told means that no call was made at all, not a call with an empty list.
    if (c.told.empty()) {
      EXPECT_TRUE(writeBack_.Runtime().empty()) << c.name;
    } else {
      ASSERT_EQ(writeBack_.Runtime().size(), 1u) << c.name;
      EXPECT_EQ(Texts(writeBack_.Runtime()[0].updates), c.told) << c.name;
    }
    // In the live migration case the vif-b/0 that remains is the new TRAVANT_STATUS object; the
    // VIF of that id is gone. The removal of unknown vif-q is passed on to observers but leaves
    // the entries as they were.
    EXPECT_EQ(Dump(), c.after) << c.name;
  }
  // The filter repository hears only of its own type.
  const auto filterCalls = filters_.Runtime();
  // filters_ is not cleared between the cases, so the last call is the one from the final case.
  EXPECT_EQ(Texts(filterCalls.back().updates), (Strings{"24/vif-q/0/del"}));
}

// The runtime half keeps the reported records' texts: the changes passed on share them, and
// what the reporter later does with its list changes nothing the half holds.
TEST_F(RuntimeUpdateTest, EntriesShareTheReportedValuesAndTheReportersListStaysItsOwn) {
  // UpdateRuntimeState runs here with the global lock already held, and in other tests without it,
  // so it has to work both ways.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Records report = TwoVifs();
  std::vector<SharedText> reported;
  // Keeps a second handle on each text, in report order: index 1 is mac-a and index 3 is mac-b.
  // They stay comparable after the records themselves are overwritten.
  for (const CairnDBUpdateMsg& r : report) reported.push_back(r.propertyValue);
  table_->UpdateRuntimeState(report, true);
  ASSERT_EQ(writeBack_.Runtime().size(), 1u);
  // Copied so that the records outlive the Clear further down. The size check that follows keeps
  // the parallel walk within the list.
  const Records changes = writeBack_.Runtime()[0].updates;
  ASSERT_EQ(changes.size(), reported.size());
  auto change = changes.begin();
  for (size_t i = 0; i < reported.size(); ++i, ++change) {
    EXPECT_TRUE(change->propertyValue.SharesWith(reported[i])) << i;
  }

  for (CairnDBUpdateMsg& r : report) r.propertyValue = "reused";
  std::string value;
  ASSERT_TRUE(table_->GetRuntimePropertyValue("vif-a", Prop::VIF_MAC, &value));
  EXPECT_EQ(value, "mac-a");
  // A new value is taken and the earlier record's text stays as it was.
  Update({Vif("vif-a", Prop::VIF_MAC, "mac-c")}, false);
  ASSERT_TRUE(table_->GetRuntimePropertyValue("vif-a", Prop::VIF_MAC, &value));
  EXPECT_EQ(value, "mac-c");
  EXPECT_EQ(reported[1], "mac-a");
  // The second change is vif-a's MAC as first reported; storing mac-c must replace the table's
  // text, not rewrite the one shared with this record.
  EXPECT_EQ(std::next(changes.begin())->propertyValue, "mac-a");
  // The sweep's removal carries the text the half kept.
  writeBack_.Clear();
  Update({Vif("vif-a"), Vif("vif-a", Prop::VIF_MAC, "mac-c")}, true);
  ASSERT_EQ(writeBack_.Runtime().size(), 1u);
  const Records removals = writeBack_.Runtime()[0].updates;
  ASSERT_EQ(Texts(removals), (Strings{"24/vif-b/251/del=mac-b", "24/vif-b/0/del"}));
  // The property removal comes first, so front() is vif-b's MAC, and it must be the very text
  // reported at index 3, not an equal copy.
  EXPECT_TRUE(removals.front().propertyValue.SharesWith(reported[3]));
}

TEST_F(RuntimeUpdateTest, UnsupportedOperationIsLoggedAndSkipped) {
  Update({}, true);
  writeBack_.Clear();
  LogCapture log;
  // Only the middle record is refused; the ones before and after it in the same list are still
  // applied.
  Update({Vif("vif-a"), Vif("vif-a", Prop::VIF_MAC, "m", OPERATION_APPEND), Vif("vif-a", Prop::VIF_MAC, "m")}, false);
  EXPECT_TRUE(log.HasTag("errorCode:LCP00007", "ConfigCache: unsupported operation 3"));
  ASSERT_EQ(writeBack_.Runtime().size(), 1u);
  EXPECT_EQ(Texts(writeBack_.Runtime()[0].updates), (Strings{"24/vif-a/0/add", "24/vif-a/251/add=m"}));
}

// vif-a's binding message holds discovery methods 2 and 4, vif-b's only method 3. The query adds
// vif-a once and leaves vif-b out, and it appends to the caller's list, so the earlier entry
// stays.
TEST_F(RuntimeUpdateTest, QueriesReadTheRuntimeHalf) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::VifStateMsg discovered;
  discovered.add_discovered_bindings()->set_discovery_method(2);
  discovered.add_discovered_bindings()->set_discovery_method(4);
  db::VifStateMsg byArp;
  byArp.add_discovered_bindings()->set_discovery_method(3);
  Update({Vif("vif-a"), Vif("vif-a", Prop::VIF_IP_DISCOVEREDBINDING, discovered.SerializeAsString()),
          Vif("vif-a", Prop::VIF_MAC, discovered.SerializeAsString()), Vif("vif-b"),
          Vif("vif-b", Prop::VIF_IP_DISCOVEREDBINDING, byArp.SerializeAsString())},
         false);
  std::list<std::string> vifs{"earlier"};
  table_->GetVifDiscoveredBindings(&vifs);
  EXPECT_EQ(vifs, (std::list<std::string>{"earlier", "vif-a"}));

  std::string value = "untouched";
  EXPECT_TRUE(table_->GetRuntimePropertyValue("vif-a", 0, &value));  // the object is there
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(table_->GetRuntimePropertyValue("vif-a", Prop::VIF_IP_DISCOVEREDBINDING, &value));
  EXPECT_EQ(value, discovered.SerializeAsString());
  EXPECT_FALSE(table_->GetRuntimePropertyValue("vif-c", 0, &value));
  // vif-b exists but has no MAC, so the lookup fails just as it does for an unknown VIF.
  EXPECT_FALSE(table_->GetRuntimePropertyValue("vif-b", Prop::VIF_MAC, &value));
}

// The runtime lookups follow each change: each step applies its records, then reads (VIF,
// property); nullopt means the lookup fails.
TEST_F(RuntimeUpdateTest, LookupsFollowAddsUpdatesAndDeletes) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Step {
    const char* what;
    Records records;
    bool fullSync;
    std::string vif;
    uint32_t property;
    std::optional<std::string> expected;
  };
  // All steps act on one table, so order matters. A step with no records is a pure read of what
  // the previous one left. Deleting a property leaves its object, while deleting property 0 takes
  // the object and its properties along.
  const std::vector<Step> steps = {
      {"a VIF's property", TwoVifs(), false, "vif-b", Prop::VIF_MAC, "mac-b"},
      {"a property of an unknown VIF is not kept", {Vif("vif-c", Prop::VIF_MAC, "mac-c")}, false, "vif-c",
       Prop::VIF_MAC, {}},
      {"a changed value", {Vif("vif-b", Prop::VIF_MAC, "mac-b2")}, false, "vif-b", Prop::VIF_MAC, "mac-b2"},
      {"the property deleted", {Vif("vif-b", Prop::VIF_MAC, "", OPERATION_DELETE)}, false, "vif-b", Prop::VIF_MAC, {}},
      {"the object stays", {}, false, "vif-b", 0, "untouched"},
      {"the object deleted", {Vif("vif-a", 0, "", OPERATION_DELETE)}, false, "vif-a", Prop::VIF_MAC, {}},
      {"and gone", {}, false, "vif-a", 0, {}},
      {"a full sync without vif-b", {Vif("vif-d"), Vif("vif-d", Prop::VIF_MAC, "mac-d")}, true, "vif-b", 0, {}},
      {"holds what it brought", {}, false, "vif-d", Prop::VIF_MAC, "mac-d"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Update(step.records, step.fullSync);
    std::string value = "untouched";
    EXPECT_EQ(table_->GetRuntimePropertyValue(step.vif, step.property, &value), step.expected.has_value());
    // The output is written only when a property is found. A failed lookup, or a successful one
    // for property 0, must leave the preset text, which is why a nullopt step also expects it.
    EXPECT_EQ(value, step.expected.value_or("untouched"));
  }
}

}  // namespace
}  // namespace Havlo
