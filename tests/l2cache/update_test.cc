// Updates of the L2 cache's halves: deltas, full syncs with their sweep, the removal of a local
// forwarding table, and what each half's observers hear.
#include "runtime/GlobalLock.h"
#include "tests/l2cache/L2CacheFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// Feeds deltas and full syncs into the two halves of the L2 cache and checks both what is stored
// and what the observers are told. Desired and Runtime apply a list of records, as a full sync
// when the second argument is true. TakeCalls returns the recorded calls and empties the journal,
// so it also serves to drop the calls of a setup step. In the records, operation 1 adds and 2
// removes. The flag in an expected call tells the report of a half's first full sync from an
// ordinary change list.
constexpr uint32_t kVtep = L2::L2_VTEP, kMac = L2::L2_VM_MAC, kIp = L2::L2_VM_IP, kLabel = L2::L2_VTEP_GROUP_LABEL,
                   kGroup = L2::L2_VTEP_GROUP;
// Marks a record, so that an expected call shows whether the observers hear the input's span or a
// removal built without one.
const std::string kSpan = "span-bytes";

TEST_F(L2CacheTest, FirstFullSyncIsReportedOnceEvenEmptyLaterOnesAsChanges) {
  Desired({}, true);
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({}, true)});
  Desired({}, true);  // nothing held, nothing removed: no call
  EXPECT_TRUE(TakeCalls().empty());

  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, kMac, MacValue(1))});
  TakeCalls();
  Desired({}, true);  // the sweep removes everything, reported as an ordinary change list
  // The sweep lists the property before its object, so an observer hears of the object's end last.
  EXPECT_EQ(TakeCalls(),
            std::vector<ObserverCall>{D({Prop(27, Ls(1), 2, kMac, MacValue(1)), Obj(27, Ls(1), 2)}, false)});
  EXPECT_TRUE(DesiredRows().empty());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // Three full syncs were applied, the empty ones included; the delta between them does not
    // count. The runtime half keeps its own counter, which is still 0.
    EXPECT_EQ(cache_->RemoteFullSyncVersion(), 3u);
    EXPECT_EQ(cache_->LocalFullSyncVersion(), 0u);
  }
}

TEST_F(L2CacheTest, FirstUpdateAsDeltaSpendsTheFullSyncReport) {
  // This delta changes something and so is the half's first report; the full syncs after it are
  // told as ordinary changes.
  Runtime({Obj(25, Ls(1), 1)});
  Runtime({Obj(25, Ls(1), 1)}, true);  // refreshed only: nothing to report
  // Leaves out the object that the previous sync refreshed, so the object is swept and its removal
  // reported.
  Runtime({}, true);
  EXPECT_EQ(TakeCalls(), (std::vector<ObserverCall>{R({Obj(25, Ls(1), 1)}), R({Obj(25, Ls(1), 2)})}));
}

// A delta that changes nothing tells the observers nothing, so the half's coming full sync is
// still reported as one (the write-back flushes the database's runtime state on it).
TEST(L2CacheReport, DeltasThatChangeNothingLeaveTheFullSyncReport) {
  // Type 0 in the deltas is filled in by the loop below with the type used for the half under
  // test.
  const struct Case {
    const char* name;
    Records delta;
  } cases[] = {
      {"empty", {}},
      {"a property of an unknown object", {Prop(0, Ls(2), 1, kVtep, VtepValue(1, 7))}},
      {"the removal of an unknown object", {Obj(0, Ls(2), 2)}},
  };
  for (const Case& c : cases) {
    for (const bool runtime : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (runtime ? " runtime" : " desired"));
      // A new cache for each combination, because a half reports its first full sync as such just
      // once.
      boost::intrusive_ptr<StateCacheL2Table> cache{new StateCacheL2Table()};
      std::vector<ObserverCall> journal;
      RecordingL2Observer observer("o", journal);
      const uint32_t type = runtime ? 25 : 27;
      // A copy, since the same case runs for both halves with different types.
      Records delta = c.delta;
      for (auto& r : delta) r.objectType = type;
      Records full = {Obj(type, Ls(1), 1)};
      if (runtime) {
        ASSERT_TRUE(cache->RegisterRuntimeStateObserver(&observer));
        cache->UpdateRuntimeState(delta, false);
        cache->UpdateRuntimeState(full, true);
        // The observer is destroyed before the cache, being declared after it, so it has to be
        // taken off the list while both exist.
        cache->UnregisterRuntimeStateObserver(&observer);
      } else {
        cache->RegisterDesiredStateObserver(&observer);
        cache->UpdateDesiredState(delta, false);
        cache->UpdateDesiredState(full, true);
        cache->UnregisterDesiredStateObserver(&observer);
      }
      // Two updates but one call: the delta was silent, and the full sync still carries the flag
      // true.
      EXPECT_EQ(journal, (std::vector<ObserverCall>{{runtime ? "o runtime" : "o desired", full, true}}));
    }
  }
}

TEST_F(L2CacheTest, DeltaPropertyOfAnUnknownObjectIsIgnoredButAFullSyncStoresIt) {
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  // Spends the first full sync's report, so that the later full sync is expected as an ordinary
  // change list.
  Desired({}, true);
  TakeCalls();
  Desired({Prop(27, Ls(1), 1, kMac, MacValue(1))});
  EXPECT_TRUE(DesiredRows().empty());
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(
      logs.Contains("L2Cache: Ignore property update since object 00000000-0000-0015-0000-000000000001 can't be found"));

  Desired({Prop(27, Ls(1), 1, kMac, MacValue(1))}, true);
  // The property is stored without an object entry: there is no row with property 0 for switch 1.
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{Ls(1), 27, kMac, MacValue(1)}}));
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(27, Ls(1), 1, kMac, MacValue(1))})});
}

// Of the seven records three have an effect. The repeated object and MAC 1 are already stored, so
// their first versions, with the span, are the ones reported. Operations 3 and 4 do nothing: MAC 2
// is not added and MAC 1 is not removed.
TEST_F(L2CacheTest, DeltaAddsStoreEachValueOnceAndReportOnlyRealChanges) {
  Desired({Obj(27, Ls(1), 1, kSpan), Prop(27, Ls(1), 1, kMac, MacValue(1), kSpan), Obj(27, Ls(1), 1),
           Prop(27, Ls(1), 1, kMac, MacValue(1)), Prop(27, Ls(1), 3, kMac, MacValue(2)),
           Prop(27, Ls(1), 4, kMac, MacValue(1)), Prop(27, Ls(1), 1, kVtep, VtepValue(7, 1))});
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Obj(27, Ls(1), 1, kSpan),
                                                      Prop(27, Ls(1), 1, kMac, MacValue(1), kSpan),
                                                      Prop(27, Ls(1), 1, kVtep, VtepValue(7, 1))})});
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{Ls(1), 27, 0, ""},
                                             {Ls(1), 27, kMac, MacValue(1)},
                                             {Ls(1), 27, kVtep, VtepValue(7, 1)}}));
}

TEST_F(L2CacheTest, DeltaRemovalsOfValuesPropertiesAndObjects) {
  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, kMac, MacValue(1)), Prop(27, Ls(1), 1, kMac, MacValue(2)),
           Prop(27, Ls(1), 1, kIp, IpValue(3)), Prop(27, Ls(1), 1, kVtep, VtepValue(7, 1)), Obj(27, Ls(2), 1)});
  TakeCalls();
  // An exact value: the input record; a value that is not there: nothing.
  Desired({Prop(27, Ls(1), 2, kMac, MacValue(2), kSpan), Prop(27, Ls(1), 2, kMac, MacValue(9))});
  // MAC 9 was not stored, so its removal leaves no trace in the change list.
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(27, Ls(1), 2, kMac, MacValue(2), kSpan)})});
  // A whole property (empty value): one removal per stored value, with the input's span.
  Desired({Prop(27, Ls(1), 2, kIp, "", kSpan)});
  // The input value was empty; the reported removal carries the stored IpValue(3), so an observer
  // learns exactly what went away.
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(27, Ls(1), 2, kIp, IpValue(3), kSpan)})});
  // The object: every entry in object-id order, each with the input's span; twice: nothing.
  LogCapture logs;
  // Steps above left switch 1 with its object entry, MAC 1 and a VTEP. The first record removes
  // all three, the second finds nothing more, and switch 3 was not there at all.
  Desired({Obj(27, Ls(1), 2, kSpan), Obj(27, Ls(1), 2), Obj(27, Ls(3), 2)});
  // A removal by delta lists the object before its properties, the reverse of the order used by a
  // full sync's sweep.
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Obj(27, Ls(1), 2, kSpan),
                                                      Prop(27, Ls(1), 2, kMac, MacValue(1), kSpan),
                                                      Prop(27, Ls(1), 2, kVtep, VtepValue(7, 1), kSpan)})});
  // Logged once although the removal came twice, since the second one found no entry.
  EXPECT_EQ(logs.Count("L2Cache: delete object 00000000-0000-0015-0000-000000000001, objectType: 27"), 1u);
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{Ls(2), 27, 0, ""}}));
}

TEST_F(L2CacheTest, AVtepGroupValueReplacesTheGroupsPreviousOne) {
  Desired({Prop(162, "42", 1, kGroup, GroupValue(42, 1))});  // no object entry needed
  // The new value takes the place of the old one and is reported as a single add; no removal of
  // GroupValue(42, 1) is sent, so an observer has to treat the add as a replacement.
  Desired({Prop(162, "42", 1, kGroup, GroupValue(42, 2))});
  Desired({Prop(162, "42", 2, kGroup, GroupValue(42, 1))});  // a removal with a value: ignored
  EXPECT_EQ(TakeCalls(), (std::vector<ObserverCall>{D({Prop(162, "42", 1, kGroup, GroupValue(42, 1))}),
                                                    D({Prop(162, "42", 1, kGroup, GroupValue(42, 2))})}));
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{"42", 162, kGroup, GroupValue(42, 2)}}));
  Desired({Prop(162, "42", 2, kGroup, "")});  // the decoder's CLEAR
  // As with other whole-property removals, the record carries the value that was stored, here the
  // second one.
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(162, "42", 2, kGroup, GroupValue(42, 2))})});
  EXPECT_TRUE(DesiredRows().empty());
}

TEST_F(L2CacheTest, FullSyncRefreshesWhatItBringsAndSweepsTheRestToTheFront) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // Seven entries, stamped with version 1. What the next full sync does not bring again keeps that
  // version and is swept.
  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, kVtep, VtepValue(1, 1)), Prop(27, Ls(1), 1, kVtep, VtepValue(2, 2)),
           Prop(27, Ls(1), 1, kMac, MacValue(5)), Obj(27, Ls(2), 1), Prop(27, Ls(2), 1, kLabel, LabelValue(4)),
           Obj(28, Ls(3), 1)},
          true);
  TakeCalls();
  // Brings switch 1 with VTEP 1 again, a new MAC, and deletes switch 2's object entry.
  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, kVtep, VtepValue(1, 1)), Prop(27, Ls(1), 1, kMac, MacValue(6)),
           Obj(27, Ls(2), 2, kSpan)},
          true);
  // VTEP 1 and switch 1 were refreshed and are not mentioned. In a full sync the removal of switch
  // 2 takes just its object entry and is reported with the input's span; its label goes by the
  // sweep and has no span.
  EXPECT_EQ(TakeCalls(),
            std::vector<ObserverCall>{D({// property removals, last swept first
                                         Prop(27, Ls(2), 2, kLabel, LabelValue(4)),
                                         Prop(27, Ls(1), 2, kMac, MacValue(5)),
                                         Prop(27, Ls(1), 2, kVtep, VtepValue(2, 2)),
                                         // then the object removals, last swept first
                                         Obj(28, Ls(3), 2),
                                         // then what the sync itself changed
                                         Prop(27, Ls(1), 1, kMac, MacValue(6)), Obj(27, Ls(2), 2, kSpan)})});
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{Ls(1), 27, 0, ""},
                                             {Ls(1), 27, kVtep, VtepValue(1, 1)},
                                             {Ls(1), 27, kMac, MacValue(6)}}));
  std::list<L2StateCacheEntry> all;
  cache_->GetDesiredStateEntries(&all);
  // Refreshed and newly added entries alike carry the version of the latest full sync.
  for (const auto& e : all) EXPECT_EQ(e.fullSyncVersion, 2u);
}

TEST_F(L2CacheTest, FullSyncOfAGroupRemovalSweepsTheGroup) {
  Desired({Prop(162, "42", 1, kGroup, GroupValue(42, 1)), Prop(162, "43", 1, kGroup, GroupValue(43, 1))}, true);
  TakeCalls();
  // Group 43 gets a new value in the same sync. It is replaced in place, so the sweep finds no
  // older value of it to report.
  Desired({Prop(162, "42", 2, kGroup, ""), Prop(162, "43", 1, kGroup, GroupValue(43, 2))}, true);
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(162, "42", 2, kGroup, GroupValue(42, 1)),
                                                      Prop(162, "43", 1, kGroup, GroupValue(43, 2))})});
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{"43", 162, kGroup, GroupValue(43, 2)}}));
}

TEST_F(L2CacheTest, RemoveLocalForwardingTableReportsPropertiesThenTheObject) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  // The first VTEP is stored with a span, yet its removal below is expected without one.
  Runtime({Obj(25, Ls(1), 1), Prop(25, Ls(1), 1, kVtep, VtepValue(1, 1), kSpan),
           Prop(25, Ls(1), 1, kVtep, VtepValue(2, 2)), Obj(26, Ls(2), 1)},
          true);
  TakeCalls();
  // Removes by object id alone, without a record. The properties are reported in the order they
  // were stored and the object last.
  cache_->RemoveLocalL2ForwardingTable(Ls(1));
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{R({Prop(25, Ls(1), 2, kVtep, VtepValue(1, 1)),
                                                      Prop(25, Ls(1), 2, kVtep, VtepValue(2, 2)), Obj(25, Ls(1), 2)})});
  EXPECT_EQ(RuntimeRows(), (std::vector<Row>{{Ls(2), 26, 0, ""}}));
  // A second removal finds nothing: the observers hear nothing, and just the log shows it.
  cache_->RemoveLocalL2ForwardingTable(Ls(1));
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(logs.Contains("L2Cache: object 00000000-0000-0015-0000-000000000001 does not exists in runtime cache"));

  // Values without an object entry: the object removal carries type 0 and an empty id.
  Runtime({Prop(25, Ls(4), 1, kMac, MacValue(1))}, true);
  // Drops the call for this sync, which also swept switch 2 of the step before.
  TakeCalls();
  cache_->RemoveLocalL2ForwardingTable(Ls(4));
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{R({Prop(25, Ls(4), 2, kMac, MacValue(1)), Obj(0, "", 2)})});
  // Two full syncs were applied; removing a forwarding table does not raise the version.
  EXPECT_EQ(cache_->LocalFullSyncVersion(), 2u);
}

TEST_F(L2CacheTest, ObserversShareOneListAndAreCalledInRegistrationOrder) {
  // Writes to the same journal as the fixture's observer, which makes the order of the calls
  // visible.
  RecordingL2Observer second("s", journal_);
  cache_->RegisterDesiredStateObserver(&second);
  Desired({Obj(27, Ls(1), 1)});
  // Stops the test here if a call is missing, since the lines below index both elements.
  ASSERT_EQ(journal_.size(), 2u);
  EXPECT_EQ(journal_[0].who, "d desired");
  EXPECT_EQ(journal_[1].who, "s desired");
  EXPECT_EQ(journal_[0].updates, journal_[1].updates);
  // second ends with this test body, so the cache must drop its pointer before that.
  cache_->UnregisterDesiredStateObserver(&second);
}

}  // namespace
}  // namespace Havlo::test
