// The desired half of the config cache: applying transactions, full-sync sweeps, and what the
// observers are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/intrusive_ptr.hpp>
#include <thread>

#include "platform/wft/RecordingTracer.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/configcache/RecordingConfigObserver.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;
using Strings = std::vector<std::string>;

constexpr uint32_t LS = ObjType::LOG_SWITCH_CONFIG, LSP = ObjType::LOG_SWITCH_PORT_CONFIG,
                   TN = ObjType::TRANSPORT_NODE_CONFIG;

class DesiredUpdateTest : public ::testing::Test {
 protected:
  DesiredUpdateTest() {
    EXPECT_TRUE(table_->RegisterDesiredStateObserver(LS, &switches_));
    EXPECT_TRUE(table_->RegisterDesiredStateObserver(LSP, &switches_));
    EXPECT_TRUE(table_->RegisterDesiredStateObserver(LSP, &ports_));
    EXPECT_TRUE(table_->RegisterDesiredStateObserver(ObjType::PORT_MIRROR_SESSION, &mirrors_));
  }

  void Update(Records records, bool fullSync) { table_->UpdateDesiredState(records, fullSync); }

  // Three objects: a switch with its VNI, a port with its switch, a transport node with a label.
  Records ThreeObjects() {
    return {ObjectRecord(LS, 1),  PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(5001)),
            ObjectRecord(LSP, 2), PropertyRecord(LSP, 2, Prop::LSP_SWITCH_ID, SwitchIdValue(1)),
            ObjectRecord(TN, 3),  PropertyRecord(TN, 3, Prop::TN_LABEL, "label")};
  }

  // Entries in the dump order: by serialised id (the low half's bytes come last), then insertion.
  Strings Dump() {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    std::list<StateCacheEntry> entries;
    table_->GetDesiredStateEntries(&entries);
    Strings out;
    for (const auto& e : entries) {
      db::UuidMsg id;
      id.ParseFromString(e.objectId);
      out.push_back(std::to_string(e.objectType) + "/" + std::to_string(id.lo()) + "/" +
                    std::to_string(e.propertyType));
    }
    return out;
  }

  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  RecordingConfigObserver switches_;  // types 1 and 2
  RecordingConfigObserver ports_;     // type 2
  RecordingConfigObserver mirrors_;   // type 22
};

TEST_F(DesiredUpdateTest, FirstFullSyncAddsEverythingAndTellsEveryObserverItIsOne) {
  Update(ThreeObjects(), true);
  EXPECT_EQ(Dump(), (Strings{"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104"}));
  ASSERT_EQ(switches_.Desired().size(), 1u);
  EXPECT_TRUE(switches_.Desired()[0].isFullSync);
  EXPECT_EQ(Texts(switches_.Desired()[0].updates), (Strings{"1/1/0/add", "1/1/10/add", "2/2/0/add", "2/2/50/add"}));
  ASSERT_EQ(ports_.Desired().size(), 1u);
  EXPECT_EQ(Texts(ports_.Desired()[0].updates), (Strings{"2/2/0/add", "2/2/50/add"}));
  // Nothing of its type, yet a full sync: called with an empty list.
  ASSERT_EQ(mirrors_.Desired().size(), 1u);
  EXPECT_TRUE(mirrors_.Desired()[0].isFullSync);
  EXPECT_TRUE(mirrors_.Desired()[0].updates.empty());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(table_->DesiredFullSyncVersion(), 1u);
  }
}

TEST_F(DesiredUpdateTest, RepeatedFullSyncReportsOnlyItsDifferences) {
  Update(ThreeObjects(), true);
  switches_.Clear();
  mirrors_.Clear();

  // The same state again: no observer hears of it.
  Update(ThreeObjects(), true);
  EXPECT_TRUE(switches_.Desired().empty());
  EXPECT_TRUE(mirrors_.Desired().empty());
  EXPECT_EQ(Dump().size(), 6u);

  // Without the port's switch id, and without the switch at all; the VNI travels last-known.
  Records third = ThreeObjects();
  third.erase(std::next(third.begin(), 3));  // the port's switch id
  third.pop_front();                         // the switch object
  third.pop_front();                         // its VNI
  third.push_back(PropertyRecord(LSP, 2, Prop::LSP_ADMIN_STATE_UP, "up"));
  Update(third, true);
  ASSERT_EQ(switches_.Desired().size(), 1u);
  const auto call = switches_.Desired()[0];
  EXPECT_FALSE(call.isFullSync);
  EXPECT_EQ(Texts(call.updates), (Strings{"2/2/50/del", "1/1/10/del", "1/1/0/del", "2/2/57/add"}));
  EXPECT_EQ(std::next(call.updates.begin())->propertyValue, VniValue(5001));
  EXPECT_EQ(call.updates.front().propertyValue, SwitchIdValue(1));
  EXPECT_TRUE(mirrors_.Desired().empty());
  EXPECT_EQ(Dump(), (Strings{"2/2/0", "2/2/57", "5/3/0", "5/3/104"}));
}

TEST_F(DesiredUpdateTest, SweepRemovesPropertiesFirstEachGroupInReverseWalkOrder) {
  Update(ThreeObjects(), true);
  switches_.Clear();
  Update({}, true);  // a later empty full sync empties the half
  ASSERT_EQ(switches_.Desired().size(), 1u);
  EXPECT_FALSE(switches_.Desired()[0].isFullSync);
  // Walk order (by version, then insertion): 1/1/0 1/1/10 2/2/0 2/2/50 ...
  EXPECT_EQ(Texts(switches_.Desired()[0].updates), (Strings{"2/2/50/del", "1/1/10/del", "2/2/0/del", "1/1/0/del"}));
  EXPECT_TRUE(Dump().empty());
}

TEST_F(DesiredUpdateTest, DeltaChanges) {
  Update(ThreeObjects(), true);
  const struct Case {
    const char* name;
    Records input;
    Strings told;  // what the observer of types 1 and 2 hears (nothing: not called)
    Strings after;
  } cases[] = {
      {"same value",
       {PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(5001))},
       {},
       {"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104"}},
      {"existing object added again",
       {ObjectRecord(LSP, 2)},
       {},
       {"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104"}},
      {"new value",
       {PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(6000))},
       {"1/1/10/add"},
       {"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104"}},
      {"property of an object it does not hold",
       {PropertyRecord(LSP, 9, Prop::LSP_SWITCH_ID, SwitchIdValue(1))},
       {"2/9/50/add"},
       {"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104", "2/9/50"}},
      {"remove absent property",
       {PropertyRecord(LSP, 2, Prop::LSP_QOS, "", OPERATION_DELETE)},
       {},
       {"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104", "2/9/50"}},
      {"remove unknown object",
       {ObjectRecord(LS, 7, OPERATION_DELETE)},
       {"1/7/0/del"},
       {"1/1/0", "1/1/10", "2/2/0", "2/2/50", "5/3/0", "5/3/104", "2/9/50"}},
      {"remove port with properties",
       {ObjectRecord(LSP, 9, OPERATION_DELETE), ObjectRecord(LSP, 2, OPERATION_DELETE)},
       {"2/9/50/del", "2/9/0/del", "2/2/50/del", "2/2/0/del"},
       {"1/1/0", "1/1/10", "5/3/0", "5/3/104"}},
      {"invalid object type",
       {CairnDBUpdateMsg(0, Id(1), OPERATION_UPDATE, 10, "x")},
       {},
       {"1/1/0", "1/1/10", "5/3/0", "5/3/104"}},
      {"empty list", {}, {}, {"1/1/0", "1/1/10", "5/3/0", "5/3/104"}},
  };
  for (const Case& c : cases) {
    switches_.Clear();
    Update(c.input, false);
    if (c.told.empty()) {
      EXPECT_TRUE(switches_.Desired().empty()) << c.name;
    } else {
      ASSERT_EQ(switches_.Desired().size(), 1u) << c.name;
      EXPECT_FALSE(switches_.Desired()[0].isFullSync) << c.name;
      EXPECT_EQ(Texts(switches_.Desired()[0].updates), c.told) << c.name;
    }
    EXPECT_EQ(Dump(), c.after) << c.name;
  }
}

TEST_F(DesiredUpdateTest, RemovalsCarryTheLastValueAndTheInputsTenant) {
  Update(ThreeObjects(), true);
  switches_.Clear();
  CairnDBUpdateMsg remove = ObjectRecord(LSP, 2, OPERATION_DELETE);
  remove.tenantContext = "tenant-bytes";
  remove.spanContext = "ignored without a tracer";
  Update({remove}, false);
  ASSERT_EQ(switches_.Desired().size(), 1u);
  const auto told = switches_.Desired()[0].updates;
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told.front(),
            CairnDBUpdateMsg(LSP, Id(2), OPERATION_DELETE, Prop::LSP_SWITCH_ID, SwitchIdValue(1), "", "tenant-bytes"));
  EXPECT_EQ(told.back(), CairnDBUpdateMsg(LSP, Id(2), OPERATION_DELETE, 0, "", "", "tenant-bytes"));
}

// A record with an operation the cache cannot apply is logged and skipped; the rest of the
// transaction is applied and notified.
TEST_F(DesiredUpdateTest, UnsupportedOperationSkipsOnlyThatRecord) {
  LogCapture log;
  Update({PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(1)), PropertyRecord(LS, 1, Prop::LS_VLAN, "v", 3),
          ObjectRecord(LS, 1, 4), PropertyRecord(LS, 1, Prop::LS_SWITCH_NAME, "name")},
         false);
  EXPECT_EQ(Dump(), (Strings{"1/1/10", "1/1/22"}));
  EXPECT_TRUE(log.HasTag("errorCode:LCP00007", "ConfigCache: unsupported operation 3"));
  EXPECT_TRUE(log.HasTag("errorCode:LCP00007", "ConfigCache: unsupported operation 4"));
  ASSERT_EQ(switches_.Desired().size(), 1u);
  EXPECT_EQ(Texts(switches_.Desired()[0].updates), (Strings{"1/1/10/add", "1/1/22/add"}));
  // The first update was a delta: a later full sync reaches the observers as a delta.
  switches_.Clear();
  mirrors_.Clear();
  Update({}, true);
  EXPECT_FALSE(switches_.Desired().at(0).isFullSync);
  EXPECT_TRUE(mirrors_.Desired().empty());
}

TEST_F(DesiredUpdateTest, FirstFullSyncWithEmptyListCallsEveryObserverOnce) {
  Update({}, true);
  for (const RecordingConfigObserver* o : {&switches_, &ports_, &mirrors_}) {
    ASSERT_EQ(o->Desired().size(), 1u);
    EXPECT_TRUE(o->Desired()[0].isFullSync);
    EXPECT_TRUE(o->Desired()[0].updates.empty());
  }
}

TEST_F(DesiredUpdateTest, ExistingObjectInAFullSyncIsRefreshedAndSurvivesTheNextSweep) {
  Update({ObjectRecord(LSP, 2)}, true);
  Update({ObjectRecord(LSP, 2)}, true);
  EXPECT_EQ(Dump(), (Strings{"2/2/0"}));
  switches_.Clear();
  Update({ObjectRecord(LSP, 2)}, false);
  EXPECT_TRUE(switches_.Desired().empty());
}

TEST_F(DesiredUpdateTest, ObserversAreCalledUnderTheProcessLockAndMayQueryTheCache) {
  bool sawVni = false;
  switches_.OnDesired([&](Records&, bool) XAL_REQUIRES(processMutex) {
    // Another thread cannot take the lock now: the cache holds it for the whole notification.
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = GlobalRecursiveMutex()->try_lock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    uint32_t vni = 0;
    sawVni = table_->GetLogSwitchVni(Uuid128(1), &vni) && vni == 5001;
  });
  Update(ThreeObjects(), true);
  EXPECT_TRUE(sawVni);
}

TEST_F(DesiredUpdateTest, ObserverOfTwoTypesGetsOneListInNotificationOrder) {
  Update({ObjectRecord(LSP, 2), ObjectRecord(LS, 1), PropertyRecord(LSP, 2, Prop::LSP_QOS, "q")}, false);
  ASSERT_EQ(switches_.Desired().size(), 1u);
  EXPECT_EQ(Texts(switches_.Desired()[0].updates), (Strings{"2/2/0/add", "1/1/0/add", "2/2/54/add"}));
  ASSERT_EQ(ports_.Desired().size(), 1u);
  EXPECT_EQ(Texts(ports_.Desired()[0].updates), (Strings{"2/2/0/add", "2/2/54/add"}));
}

// Each observer gets whole records, whatever order the observers registered their types in
// (here the last to register for ports is called first), and what one observer does to its
// list reaches no other.
TEST(DesiredNotifyTest, EveryObserverGetsWholeRecordsInAnyRegistrationOrder) {
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  RecordingConfigObserver first, second;
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &first));  // called first
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &second));
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &first));  // the last for ports
  first.OnDesired([](Records& records, bool) {
    for (CairnDBUpdateMsg& r : records) r.propertyValue = "changed by first";
  });
  Records records{ObjectRecord(LS, 1), PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(7)),
                  PropertyRecord(LSP, 2, Prop::LSP_QOS, "q2"), PropertyRecord(LSP, 3, Prop::LSP_QOS, "q3")};
  table->UpdateDesiredState(records, false);
  ASSERT_EQ(first.Desired().size(), 1u);
  ASSERT_EQ(second.Desired().size(), 1u);
  const auto calls = second.Desired();
  std::vector<std::string> values;
  for (const auto& r : calls[0].updates) values.push_back(r.propertyValue);
  EXPECT_EQ(values, (Strings{"q2", "q3"}));
  EXPECT_EQ(Texts(second.Desired()[0].updates), (Strings{"2/2/54/add", "2/3/54/add"}));
  EXPECT_EQ(Texts(first.Desired()[0].updates), (Strings{"1/1/0/add", "1/1/10/add", "2/2/54/add", "2/3/54/add"}));
}

// An observer that only reads is lent the records later observers also get: each observer,
// reading or not, called before or after the others, receives exactly its records in the cache's
// order, and a copying observer's changes reach no reader. Readers lend in both halves.
TEST(DesiredNotifyTest, LentRecordsReachEveryLaterObserverIntact) {
  struct Case {
    const char* name;
    bool firstReads, secondReads;
  };
  for (const Case& c : {Case{"both read", true, true}, Case{"first reads", true, false},
                        Case{"second reads", false, true}, Case{"none reads", false, false}}) {
    SCOPED_TRACE(c.name);
    boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
    RecordingConfigObserver first, second, third;
    first.SetReadsOnly(c.firstReads);
    second.SetReadsOnly(c.secondReads);
    // Call order: first, second, third. first is the last for nothing, second the last for
    // ports, third the last for switches.
    for (RecordingConfigObserver* o : {&first, &second, &third}) {
      ASSERT_TRUE(table->RegisterDesiredStateObserver(TN, o));  // fixes the call order
    }
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &first));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &first));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &second));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &second));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &third));
    if (!c.secondReads) {
      second.OnDesired([](Records& records, bool) {
        for (CairnDBUpdateMsg& r : records) r.propertyValue = "changed by second";
        records.reverse();
      });
    }
    for (const bool fullSync : {true, false}) {
      Records records{ObjectRecord(LSP, 2), ObjectRecord(LS, 1), PropertyRecord(LSP, 2, Prop::LSP_QOS, "q2"),
                      PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(7)), ObjectRecord(TN, 3),
                      PropertyRecord(LSP, 4, Prop::LSP_QOS, "q4")};
      if (!fullSync) {
        records = {PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(8)), ObjectRecord(LSP, 5),
                   PropertyRecord(LSP, 2, Prop::LSP_QOS, "q2b")};
      }
      table->UpdateDesiredState(records, fullSync);
      EXPECT_TRUE(records.empty());
    }
    ASSERT_EQ(first.Desired().size(), 2u);
    ASSERT_EQ(second.Desired().size(), 2u);
    ASSERT_EQ(third.Desired().size(), 2u);
    EXPECT_EQ(Texts(first.Desired()[0].updates),
              (Strings{"2/2/0/add", "1/1/0/add", "2/2/54/add", "1/1/10/add", "5/3/0/add", "2/4/54/add"}));
    EXPECT_EQ(Texts(second.Desired()[0].updates), Texts(first.Desired()[0].updates));
    EXPECT_EQ(Texts(third.Desired()[0].updates), (Strings{"1/1/0/add", "1/1/10/add", "5/3/0/add"}));
    EXPECT_EQ(first.Desired()[0].updates, second.Desired()[0].updates);
    for (const auto* o : {&first, &second, &third}) {
      const auto calls = o->Desired();
      for (const CairnDBUpdateMsg& r : calls[0].updates) EXPECT_NE(r.propertyValue, "changed by second");
    }
    EXPECT_EQ(Texts(second.Desired()[1].updates), Texts(first.Desired()[1].updates));
    EXPECT_EQ(first.Desired()[1].updates, second.Desired()[1].updates);
    Records switchesOfFirst;
    const auto firstCalls = first.Desired();
    for (const CairnDBUpdateMsg& r : firstCalls[1].updates) {
      if (r.objectType == LS) switchesOfFirst.push_back(r);
    }
    EXPECT_FALSE(switchesOfFirst.empty());
    EXPECT_EQ(third.Desired()[1].updates, switchesOfFirst);
    EXPECT_EQ(first.Desired()[1].updates.size(), switchesOfFirst.size() + 2);
  }
}

// Records of one type in long runs, and a reader that gets only some of them called first: it is
// lent its records and they come back at the end of the list, yet each later observer still gets
// exactly its records in the cache's order, whichever of them reads.
TEST(DesiredNotifyTest, RunsOfOneTypeReachLaterObserversInOrderAfterALend) {
  for (const bool laterReads : {true, false}) {
    SCOPED_TRACE(laterReads ? "later ones read" : "later ones copy");
    boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
    RecordingConfigObserver ports, all, switches;
    ports.SetReadsOnly(true);
    all.SetReadsOnly(laterReads);
    switches.SetReadsOnly(laterReads);
    for (RecordingConfigObserver* o : {&ports, &all, &switches}) {
      ASSERT_TRUE(table->RegisterDesiredStateObserver(TN, o));  // fixes the call order
    }
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &ports));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &all));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &all));
    ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &switches));
    Records records{ObjectRecord(LS, 1),
                    PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(7)),
                    ObjectRecord(LSP, 2),
                    PropertyRecord(LSP, 2, Prop::LSP_QOS, "q2"),
                    ObjectRecord(LSP, 3),
                    PropertyRecord(LSP, 3, Prop::LSP_QOS, "q3"),
                    ObjectRecord(LS, 4),
                    PropertyRecord(LS, 4, Prop::LS_VNI, VniValue(8)),
                    ObjectRecord(LSP, 5)};
    table->UpdateDesiredState(records, true);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(ports.Desired().size(), 1u);
    ASSERT_EQ(all.Desired().size(), 1u);
    ASSERT_EQ(switches.Desired().size(), 1u);
    EXPECT_EQ(Texts(ports.Desired()[0].updates),
              (Strings{"2/2/0/add", "2/2/54/add", "2/3/0/add", "2/3/54/add", "2/5/0/add"}));
    EXPECT_EQ(Texts(all.Desired()[0].updates),
              (Strings{"1/1/0/add", "1/1/10/add", "2/2/0/add", "2/2/54/add", "2/3/0/add", "2/3/54/add", "1/4/0/add",
                       "1/4/10/add", "2/5/0/add"}));
    EXPECT_EQ(Texts(switches.Desired()[0].updates), (Strings{"1/1/0/add", "1/1/10/add", "1/4/0/add", "1/4/10/add"}));
  }
}

Records OfTypes(const Records& records, std::initializer_list<uint32_t> types) {
  Records out;
  for (const CairnDBUpdateMsg& r : records) {
    if (std::find(types.begin(), types.end(), r.objectType) != types.end()) out.push_back(r);
  }
  return out;
}

// Changes of every kind mixed across types (a sweep's removals in front, a value split per list
// element, an object removed with its properties, new objects): a reader of every type is lent
// the whole list, and each later observer gets exactly the records of its types in that order.
TEST(DesiredNotifyTest, LaterObserversGetTheirTypesOfMixedChangesInOrder) {
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  RecordingConfigObserver all, ports, others;
  all.SetReadsOnly(true);
  ports.SetReadsOnly(true);
  for (const uint32_t type : {LS, LSP, TN}) ASSERT_TRUE(table->RegisterDesiredStateObserver(type, &all));
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &ports));
  ASSERT_TRUE(table->RegisterDesiredStateObserver(TN, &others));
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LS, &others));
  const std::vector<std::pair<Records, bool>> transactions = {
      {{ObjectRecord(LS, 1), PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(1)), ObjectRecord(LSP, 2),
        PropertyRecord(LSP, 2, Prop::LSP_EXTRA_CONFIGS, PortExtras({{"a", "1"}, {"b", "2"}})), ObjectRecord(LSP, 3),
        PropertyRecord(LSP, 3, Prop::LSP_QOS, "q3"), ObjectRecord(TN, 4), ObjectRecord(LS, 5),
        PropertyRecord(LS, 5, Prop::LS_VNI, VniValue(5))},
       true},
      // Switch 5 and port 3 are swept; port 2's extra configs change element by element.
      {{ObjectRecord(LS, 1), PropertyRecord(LS, 1, Prop::LS_VNI, VniValue(11)), ObjectRecord(LSP, 2),
        PropertyRecord(LSP, 2, Prop::LSP_EXTRA_CONFIGS, PortExtras({{"a", "1"}, {"c", "3"}, {"d", "4"}})),
        ObjectRecord(TN, 4), ObjectRecord(LSP, 6), PropertyRecord(LSP, 6, Prop::LSP_QOS, "q6")},
       true},
      {{ObjectRecord(LSP, 2, OPERATION_DELETE), ObjectRecord(LS, 7), ObjectRecord(TN, 8),
        PropertyRecord(LSP, 6, Prop::LSP_EXTRA_CONFIGS, PortExtras({{"e", "5"}})),
        PropertyRecord(LS, 1, Prop::LS_VNI, "", OPERATION_DELETE), ObjectRecord(LSP, 9)},
       false},
  };
  for (const auto& [records, fullSync] : transactions) {
    Records list = records;
    table->UpdateDesiredState(list, fullSync);
  }
  const auto calls = all.Desired();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(ports.Desired().size(), 3u);
  ASSERT_EQ(others.Desired().size(), 3u);
  EXPECT_EQ(calls[1].updates.front().operation, OPERATION_DELETE);  // the sweep's removals come first
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(calls[i].updates.size(), 5u);
    EXPECT_EQ(ports.Desired()[i].updates, OfTypes(calls[i].updates, {LSP}));
    EXPECT_EQ(others.Desired()[i].updates, OfTypes(calls[i].updates, {LS, TN}));
  }
}

// A new object or property reaches the observers as exactly the record a change is made of
// (operation update, no value for an object, the tenant kept, the span context continued:
// none without a tracer), also when its own record was passed on; an object already held and
// an unchanged value reach nobody.
TEST_F(DesiredUpdateTest, ANewObjectOrPropertyReachesTheObserversAsItsChangeRecord) {
  CairnDBUpdateMsg object = ObjectRecord(LSP, 2);
  object.propertyValue = "stray";
  object.tenantContext = "tenant-a";
  object.spanContext = "not a span";
  CairnDBUpdateMsg property = PropertyRecord(LSP, 2, Prop::LSP_QOS, "q");
  property.tenantContext = "tenant-b";
  Update({object, property, ObjectRecord(LSP, 2), PropertyRecord(LSP, 2, Prop::LSP_QOS, "q")}, false);
  const Records expected{CairnDBUpdateMsg(LSP, object.objectId, OPERATION_UPDATE, "", "tenant-a"),
                         CairnDBUpdateMsg(LSP, property.objectId, OPERATION_UPDATE, Prop::LSP_QOS, "q", "",
                                          "tenant-b")};
  ASSERT_EQ(ports_.Desired().size(), 1u);
  EXPECT_EQ(ports_.Desired()[0].updates, expected);
  ASSERT_EQ(switches_.Desired().size(), 1u);
  EXPECT_EQ(switches_.Desired()[0].updates, expected);
}

// A value the cache keeps is its record's text: the entry, the record and the change the
// observers get share one block. A later value replaces the entry's text and leaves the older
// record's as it was; an observer assigning its records' values changes no entry; a sweep's
// removal carries the entry's block.
TEST_F(DesiredUpdateTest, EntriesShareTheirRecordsValueAndEachSideChangesOnlyItself) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ports_.OnDesired([](Records& records, bool) {
    for (CairnDBUpdateMsg& r : records) r.propertyValue = "changed by ports";
  });
  const auto stored = [this]() XAL_REQUIRES(processMutex) {
    return table_->FindPropertyValue(0xabc, 2, Prop::LSP_QOS);
  };
  const CairnDBUpdateMsg first = PropertyRecord(LSP, 2, Prop::LSP_QOS, "qos-first");
  Update({ObjectRecord(LSP, 2), first}, true);
  ASSERT_NE(stored(), nullptr);
  EXPECT_EQ(stored(), &first.propertyValue.str());
  EXPECT_EQ(*stored(), "qos-first");
  ASSERT_EQ(switches_.Desired().size(), 1u);
  ASSERT_EQ(switches_.Desired()[0].updates.size(), 2u);
  EXPECT_TRUE(switches_.Desired()[0].updates.back().propertyValue.SharesWith(first.propertyValue));

  const CairnDBUpdateMsg second = PropertyRecord(LSP, 2, Prop::LSP_QOS, "qos-second");
  Update({second}, false);
  ASSERT_NE(stored(), nullptr);
  EXPECT_EQ(stored(), &second.propertyValue.str());
  EXPECT_EQ(first.propertyValue, "qos-first");
  EXPECT_EQ(switches_.Desired()[0].updates.back().propertyValue, "qos-first");

  switches_.Clear();
  Update({}, true);
  EXPECT_EQ(stored(), nullptr);
  ASSERT_EQ(switches_.Desired().size(), 1u);
  EXPECT_EQ(Texts(switches_.Desired()[0].updates), (Strings{"2/2/54/del", "2/2/0/del"}));
  EXPECT_TRUE(switches_.Desired()[0].updates.front().propertyValue.SharesWith(second.propertyValue));
  EXPECT_EQ(second.propertyValue, "qos-second");
}

TEST(DesiredUpdateTraceTest, RecordsCarryTheContinuedTraceAndTheSpansAreTagged) {
  boost::shared_ptr<xal::wft::RecordingTracer> tracer(new xal::wft::RecordingTracer());
  xal::wft::WorkflowUtil::SetTracer(tracer);
  boost::intrusive_ptr<StateCacheConfigTable> table(new StateCacheConfigTable());
  RecordingConfigObserver observer;
  table->RegisterDesiredStateObserver(LS, &observer);
  db::SpanContextMsg span;
  span.set_trace_id_low(7);
  span.set_span_id(8);
  span.set_parent_span_id(6);
  span.set_flags(1);
  auto* baggage = span.add_baggage();
  baggage->set_key("workflow");
  baggage->set_value("vif-attach");
  baggage = span.add_baggage();
  baggage->set_key("LS-ID");
  baggage->set_value("ls-1");
  CairnDBUpdateMsg record = ObjectRecord(LS, 1);
  record.spanContext = span.SerializeAsString();
  Records list{record};
  table->UpdateDesiredState(list, false);
  xal::wft::WorkflowUtil::SetTracer(nullptr);

  ASSERT_EQ(observer.Desired().size(), 1u);
  db::SpanContextMsg derived;
  ASSERT_TRUE(derived.ParseFromString(observer.Desired()[0].updates.front().spanContext));
  EXPECT_EQ(derived.trace_id_low(), 7u);
  EXPECT_EQ(derived.span_id(), 8u);
  EXPECT_EQ(derived.parent_span_id(), 8u);  // continued under the input's span
  EXPECT_EQ(derived.flags(), 1u);
  ASSERT_EQ(derived.baggage_size(), 2);
  EXPECT_EQ(derived.baggage(0).key(), "workflow");
  EXPECT_EQ(derived.baggage(0).value(), "vif-attach");
  EXPECT_EQ(derived.baggage(1).key(), "LS-ID");
  EXPECT_EQ(derived.baggage(1).value(), "ls-1");
  EXPECT_TRUE(tracer->Find("StateCacheConfigTable.UpdateDesiredState").has_value());
  EXPECT_TRUE(tracer->Find("StateCacheConfigTable.NotifyDesiredStateObservers").has_value());
  const auto foreign = tracer->ForeignTags();
  ASSERT_EQ(foreign.size(), 2u);
  EXPECT_EQ(foreign[0].second, (std::pair<std::string, std::string>{"objectID", UuidBytesToString(Id(1))}));
  EXPECT_EQ(foreign[1].second, (std::pair<std::string, std::string>{"propertyType", "0"}));
}

}  // namespace
}  // namespace Havlo
