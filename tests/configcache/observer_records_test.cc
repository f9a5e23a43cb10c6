// Which records an observer is given and when they are freed: observers that select the
// records they read, and lists handed back before the call returns, whole or a piece at a time
// (ReleaseRecords). The tests notify from a list of their own, so that they see what the
// notification keeps meanwhile.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <set>

#include "runtime/GlobalLock.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/configcache/RecordingConfigObserver.h"

namespace Havlo {
namespace {

using namespace test;

constexpr uint32_t LSP = ObjType::LOG_SWITCH_PORT_CONFIG, LS = ObjType::LOG_SWITCH_CONFIG, VIF = ObjType::VIF_STATE;

bool IsAttachment(const CairnDBUpdateMsg& r) { return r.propertyType == Prop::LSP_ATTACHMENT; }

// Two ports' records; the attachments are what the selecting observers read.
Records PortRecords() {
  return {PropertyRecord(LSP, 1, Prop::LSP_ATTACHMENT, "a1"), PropertyRecord(LSP, 1, Prop::LSP_QOS, "q1"),
          PropertyRecord(LSP, 1, Prop::LSP_ADMIN_STATE_UP, "u1"), PropertyRecord(LSP, 2, Prop::LSP_QOS, "q2"),
          PropertyRecord(LSP, 2, Prop::LSP_ATTACHMENT, "a2")};
}
const CairnDBUpdateMsg kSwitch = PropertyRecord(LS, 9, Prop::LS_VNI, VniValue(9));

Records Attachments(const Records& records) {
  Records out;
  for (const CairnDBUpdateMsg& r : records) {
    if (r.objectType == LSP && IsAttachment(r)) out.push_back(r);
  }
  return out;
}
Records OfType(const Records& records, uint32_t type) {
  Records out;
  for (const CairnDBUpdateMsg& r : records) {
    if (r.objectType == type) out.push_back(r);
  }
  return out;
}

// Call order: ports (of every port record; reads only or copies), attachments (selects the
// attachments; reads only or copies), switches (of the switch record, when there is one; ports
// then is not lent the whole list).
struct Observers {
  explicit Observers(bool portsRead, bool attachmentsRead = false) {
    ports.SetReadsOnly(portsRead);
    attachments.SetReadsOnly(attachmentsRead);
    attachments.SetReads(IsAttachment);
    EXPECT_TRUE(table->RegisterDesiredStateObserver(LSP, &ports));
    EXPECT_TRUE(table->RegisterDesiredStateObserver(LSP, &attachments));
    EXPECT_TRUE(table->RegisterDesiredStateObserver(LS, &switches));
  }
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  RecordingConfigObserver ports, attachments, switches;
};

struct Shape {
  const char* name;
  bool portsRead;
  bool withSwitch;
  bool attachmentsRead = false;
};
const Shape kShapes[] = {{"ports lent the whole list", true, false},
                         {"ports lent their records", true, true},
                         {"ports copy", false, true},
                         {"ports lent the whole list, attachments read", true, false, true},
                         {"ports copy, attachments read", false, true, true}};

// A record the selecting observer does not read has the earlier observer as its last
// recipient: that one takes it (a copying observer gets the record itself, not a copy) and it is
// freed after that call, not kept for the later observer, which gets exactly what it reads. An
// observer that reads none of its records is still called.
TEST(SelectingObserverTest, GetsWhatItReadsAndTheEarlierObserverTakesTheRest) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Observers o(shape.portsRead, shape.attachmentsRead);
    Records records = PortRecords();
    if (shape.withSwitch) records.push_back(kSwitch);
    std::set<const CairnDBUpdateMsg*> originals;
    for (const CairnDBUpdateMsg& r : records) originals.insert(&r);
    std::vector<bool> portsGotOriginal;
    o.ports.OnDesired([&](Records& list, bool) {
      for (const CairnDBUpdateMsg& r : list) portsGotOriginal.push_back(originals.count(&r) != 0);
    });
    Records keptDuringLater;
    o.attachments.OnDesired([&](Records&, bool) { keptDuringLater = OfType(records, LSP); });
    o.table->NotifyDesiredStateObservers(records, false);

    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(keptDuringLater.empty());
    ASSERT_EQ(o.ports.Desired().size(), 1u);
    ASSERT_EQ(o.attachments.Desired().size(), 1u);
    EXPECT_EQ(o.ports.Desired()[0].updates, PortRecords());
    EXPECT_EQ(o.attachments.Desired()[0].updates, Attachments(PortRecords()));
    // A reader is lent what it is not the last for; a copying one copies that.
    const std::vector<bool> originalsWanted =
        shape.portsRead ? std::vector<bool>(5, true) : std::vector<bool>{false, true, true, true, false};
    EXPECT_EQ(portsGotOriginal, originalsWanted);
    EXPECT_EQ(o.switches.Desired().size(), shape.withSwitch ? 1u : 0u);

    Records noAttachment{PropertyRecord(LSP, 3, Prop::LSP_QOS, "q3")};
    o.table->NotifyDesiredStateObservers(noAttachment, false);
    EXPECT_TRUE(noAttachment.empty());
    ASSERT_EQ(o.attachments.Desired().size(), 2u);
    EXPECT_TRUE(o.attachments.Desired()[1].updates.empty());
  }
}

// Of a record that two selecting observers read, the later is the last recipient; one that
// neither reads, with no other observer, stays with the notification's list.
TEST(SelectingObserverTest, TheLastOneThatReadsARecordTakesIt) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  RecordingConfigObserver port1, attachments;
  port1.SetReads([](const CairnDBUpdateMsg& r) { return r.objectId == Id(1); });
  attachments.SetReads(IsAttachment);
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &attachments));
  ASSERT_TRUE(table->RegisterDesiredStateObserver(LSP, &port1));
  std::vector<bool> attachmentsGotOriginal;
  Records records = PortRecords();
  std::set<const CairnDBUpdateMsg*> originals;
  for (const CairnDBUpdateMsg& r : records) originals.insert(&r);
  attachments.OnDesired([&](Records& list, bool) {
    for (const CairnDBUpdateMsg& r : list) attachmentsGotOriginal.push_back(originals.count(&r) != 0);
  });
  table->NotifyDesiredStateObservers(records, false);
  // a1 goes on to port1 (a copy before it), a2 is the attachments' own.
  EXPECT_EQ(attachmentsGotOriginal, (std::vector<bool>{false, true}));
  EXPECT_EQ(attachments.Desired().at(0).updates, Attachments(PortRecords()));
  EXPECT_EQ(Texts(port1.Desired().at(0).updates), (std::vector<std::string>{"2/1/51/add", "2/1/54/add", "2/1/57/add"}));
  EXPECT_EQ(Texts(records), std::vector<std::string>{"2/2/54/add"});
}

// Of a full sync's records, those a later selecting observer takes move to nodes of their own
// before any observer is called (the first record of a run among them), so that none keeps the
// first observer's staged nodes with it; a delta's stay where they are. Either way each
// observer gets the same records.
TEST(SelectingObserverTest, AFullSyncsSelectedRecordsMoveToNodesOfTheirOwn) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  for (const bool fullSync : {false, true}) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.name) + (fullSync ? ", full sync" : ", delta"));
      Observers o(shape.portsRead, shape.attachmentsRead);
      Records records = PortRecords();
      if (shape.withSwitch) records.push_back(kSwitch);
      std::set<const CairnDBUpdateMsg*> originals;
      for (const CairnDBUpdateMsg& r : records) originals.insert(&r);
      std::vector<bool> portsGotOriginal, attachmentsGotOriginal;
      o.ports.OnDesired([&](Records& list, bool) {
        for (const CairnDBUpdateMsg& r : list) portsGotOriginal.push_back(originals.count(&r) != 0);
      });
      o.attachments.OnDesired([&](Records& list, bool) {
        for (const CairnDBUpdateMsg& r : list) attachmentsGotOriginal.push_back(originals.count(&r) != 0);
      });
      o.table->NotifyDesiredStateObservers(records, fullSync);

      EXPECT_TRUE(records.empty());
      EXPECT_EQ(o.ports.Desired().at(0).updates, PortRecords());
      EXPECT_EQ(o.attachments.Desired().at(0).updates, Attachments(PortRecords()));
      if (shape.withSwitch) {
        EXPECT_EQ(o.switches.Desired().at(0).updates, Records{kSwitch});
      }
      EXPECT_EQ(attachmentsGotOriginal, std::vector<bool>(2, !fullSync));
      ASSERT_EQ(portsGotOriginal.size(), 5u);
      if (fullSync && !shape.portsRead) {
        // The attachments' staged nodes are gone before ports is called: a copy it makes of one
        // may take its place, so only the records it takes are asked. A reader is lent the
        // moved nodes, made while every staged one lived.
        portsGotOriginal.front() = portsGotOriginal.back() = false;
      }
      const std::vector<bool> portsWanted = shape.portsRead && !fullSync
                                                ? std::vector<bool>(5, true)
                                                : std::vector<bool>{false, true, true, true, false};
      EXPECT_EQ(portsGotOriginal, portsWanted);
    }
  }
}

// How the inner notification of ReleaseRecordsTest's case is released.
enum class Nested { kNone, kInnerReleasesOwn, kInnerAsksForOuter };

// ports hands its list back from its call: the records only it gets are freed there and then,
// the others are back with the notification, and every later observer gets its records intact.
// Inside the call, a runtime notification: its observer's own list can be handed back (its
// later observer still gets the records), the outer call's list cannot (it is not the
// innermost call's); ports hands its list back after it.
TEST(ReleaseRecordsTest, FreesEarlyAndLaterObserversStillGetTheirRecords) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  for (const Nested nested : {Nested::kNone, Nested::kInnerReleasesOwn, Nested::kInnerAsksForOuter}) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.name) + ", nested " + std::to_string(static_cast<int>(nested)));
      Observers o(shape.portsRead, shape.attachmentsRead);
      RecordingConfigObserver vifs, vifsLater;
      vifs.SetReadsOnly(true);
      ASSERT_TRUE(o.table->RegisterRuntimeStateObserver(VIF, &vifs));
      ASSERT_TRUE(o.table->RegisterRuntimeStateObserver(VIF, &vifsLater));
      Records records = PortRecords();
      if (shape.withSwitch) records.push_back(kSwitch);
      Records keptAfterRelease;
      bool releasedEmpty = false, outerKept = false, innerEmpty = false;
      o.ports.OnDesired([&](Records& list, bool) XAL_REQUIRES(processMutex) {
        if (nested != Nested::kNone) {
          vifs.OnRuntime([&](Records& inner, bool) XAL_REQUIRES(processMutex) {
            if (nested == Nested::kInnerReleasesOwn) {
              o.table->ReleaseRecords(inner);
              innerEmpty = inner.empty();
            } else {
              o.table->ReleaseRecords(list);
              outerKept = list == PortRecords();
            }
          });
          Records vifRecords{CairnDBUpdateMsg(VIF, "vif-7", OPERATION_UPDATE, 0, ""),
                             CairnDBUpdateMsg(VIF, "vif-7", OPERATION_UPDATE, Prop::VIF_MAC, "mac-7")};
          o.table->UpdateRuntimeState(vifRecords, false);
        }
        o.table->ReleaseRecords(list);
        releasedEmpty = list.empty();
        keptAfterRelease = OfType(records, LSP);
      });
      o.table->NotifyDesiredStateObservers(records, false);

      EXPECT_TRUE(releasedEmpty);
      EXPECT_EQ(keptAfterRelease, Attachments(PortRecords()));
      EXPECT_TRUE(records.empty());
      EXPECT_EQ(o.ports.Desired().at(0).updates, PortRecords());
      EXPECT_EQ(o.attachments.Desired().at(0).updates, Attachments(PortRecords()));
      if (shape.withSwitch) {
        EXPECT_EQ(o.switches.Desired().at(0).updates, Records{kSwitch});
      }
      if (nested == Nested::kNone) continue;
      EXPECT_EQ(innerEmpty, nested == Nested::kInnerReleasesOwn);
      EXPECT_EQ(outerKept, nested == Nested::kInnerAsksForOuter);
      ASSERT_EQ(vifsLater.Runtime().size(), 1u);
      EXPECT_EQ(vifsLater.Runtime()[0].updates, vifs.Runtime().at(0).updates);
      EXPECT_EQ(vifsLater.Runtime()[0].updates.size(), 2u);
    }
  }
}

// ports hands its list back a record at a time as it reads it: each piece leaves the records
// only it gets freed and the shared ones back with the notification; what it has not handed
// back when it stops goes back with a later ReleaseRecords or after its call, and every later
// observer gets its records intact and in order.
TEST(ReleaseRecordsTest, HandsBackAPieceAtATime) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  for (const size_t piecesRead : {size_t{2}, size_t{5}}) {
    for (const bool releaseRest : {false, true}) {
      for (const Shape& shape : kShapes) {
        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(piecesRead) + " pieces" +
                     (releaseRest ? ", rest released" : ""));
        Observers o(shape.portsRead, shape.attachmentsRead);
        Records records = PortRecords();
        if (shape.withSwitch) records.push_back(kSwitch);
        std::vector<size_t> leftInList, sharedKept;
        bool restReleased = false;
        o.ports.OnDesired([&](Records& list, bool) XAL_REQUIRES(processMutex) {
          auto at = list.begin();
          for (size_t i = 0; i < piecesRead; ++i) {
            o.table->ReleaseRecords(list, ++at);
            leftInList.push_back(list.size());
            sharedKept.push_back(OfType(records, LSP).size());
          }
          if (releaseRest) {
            o.table->ReleaseRecords(list);
            restReleased = list.empty();
          }
        });
        o.table->NotifyDesiredStateObservers(records, false);

        std::vector<size_t> leftWanted, sharedWanted;
        const Records ports = PortRecords();
        auto read = ports.begin();
        for (size_t i = 0; i < piecesRead; ++i) {
          leftWanted.push_back(ports.size() - i - 1);
          // A copying observer's shared records never left the notification.
          ++read;
          sharedWanted.push_back(shape.portsRead ? Attachments(Records(ports.begin(), read)).size()
                                                 : Attachments(ports).size());
        }
        EXPECT_EQ(leftInList, leftWanted);
        EXPECT_EQ(sharedKept, sharedWanted);
        EXPECT_EQ(restReleased, releaseRest);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(o.ports.Desired().at(0).updates, PortRecords());
        EXPECT_EQ(o.attachments.Desired().at(0).updates, Attachments(PortRecords()));
        if (shape.withSwitch) {
          EXPECT_EQ(o.switches.Desired().at(0).updates, Records{kSwitch});
        }
      }
    }
  }
}

// A list that is not the one of the observer under call is left as it is: with no call under
// way, or from a call, another list than its own.
TEST(ReleaseRecordsTest, OtherListsAreLeftAlone) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Observers o(true);
  Records own = PortRecords();
  o.table->ReleaseRecords(own);
  EXPECT_EQ(own, PortRecords());

  Records records = PortRecords();
  bool ownKept = false;
  o.ports.OnDesired([&](Records& list, bool) XAL_REQUIRES(processMutex) {
    o.table->ReleaseRecords(own);
    ownKept = own == PortRecords() && list == PortRecords();
  });
  o.table->NotifyDesiredStateObservers(records, false);
  EXPECT_TRUE(ownKept);
  EXPECT_EQ(o.attachments.Desired().at(0).updates, Attachments(PortRecords()));
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace Havlo
