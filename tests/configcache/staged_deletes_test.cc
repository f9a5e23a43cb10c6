// The property deletes a first transaction does not stage: the records the client drops before
// the config cache holds anything, and what the cache's observers get from the transaction with
// and without them (the same, always).
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <map>
#include <set>
#include <vector>

#include "cairndb/TransactionCleanup.h"
#include "runtime/GlobalLock.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/configcache/RecordingConfigObserver.h"

namespace Havlo {
namespace {

using namespace test;
using Strings = std::vector<std::string>;

// In the expected texts kPort is 2, kGroup is 130 and LOG_SWITCH_CONFIG is 1.
constexpr uint32_t kPort = ObjType::LOG_SWITCH_PORT_CONFIG;
constexpr uint32_t kGroup = ObjType::ENTITY_GROUP_RELATION;

CairnDBUpdateMsg Delete(uint32_t type, uint64_t id, uint32_t property) {
  return PropertyRecord(type, id, property, "", OPERATION_DELETE);
}

// A non-empty span context is what marks a record as traced. The parameter is a copy, so the
// record passed in is not changed.
CairnDBUpdateMsg Traced(CairnDBUpdateMsg record) {
  record.spanContext = "\x08\x01";
  return record;
}

// What each observer got and what the cache holds after the transaction, as texts.
struct Outcome {
  std::vector<Strings> reader;  // an observer that only reads (lent the records)
  std::vector<Strings> taker;   // the last observer (takes them)
  std::vector<std::string> values;
  Strings entries;
};

// Applies the list as the first transaction of a fresh table, so two runs cannot influence each
// other. It is copied and sorted before the table sees it, and the caller's list stays intact for
// later checks.
Outcome Apply(const Records& transaction) {
  boost::intrusive_ptr<StateCacheConfigTable> table(new StateCacheConfigTable());
  RecordingConfigObserver reader;
  reader.SetReadsOnly(true);
  RecordingConfigObserver taker;
  for (const uint32_t type : {kPort, kGroup, uint32_t(ObjType::LOG_SWITCH_CONFIG)}) {
    EXPECT_TRUE(table->RegisterDesiredStateObserver(ObjectType(type), &reader));
    EXPECT_TRUE(table->RegisterDesiredStateObserver(ObjectType(type), &taker));
  }
  ComponentUpdateMap pending;
  pending[CONFIGCACHE] = transaction;
  SortConfigCacheUpdates(pending);
  table->UpdateDesiredState(pending[CONFIGCACHE], true);
  Outcome out;
  for (const auto& call : reader.Desired()) out.reader.push_back(Texts(call.updates));
  for (const auto& call : taker.Desired()) {
    out.taker.push_back(Texts(call.updates));
    for (const auto& r : call.updates) out.values.push_back(r.propertyValue + "|" + r.spanContext);
  }
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::list<StateCacheEntry> entries;
  table->GetDesiredStateEntries(&entries);
  for (const auto& e : entries) {
    out.entries.push_back(std::to_string(e.objectType) + "/" + std::to_string(e.propertyType) + "=" + e.propertyValue);
  }
  return out;
}

// A delete is dropped only if nothing staged before it could be affected. Within a call the
// property counts: after an update of 50, the delete of 50 stays and that of 51 goes. Against
// earlier calls only the object id counts, so once id 1 is staged, deletes of 51 and of another
// type's object 1 stay too. Traced, entity-group, whole-object and type 0 deletes are kept
// regardless.
TEST(StagedDeletes, OnlyDeletesThatCannotChangeAnEmptyCacheAreDroppedAndTheObserversGetTheSame) {
  struct Case {
    const char* name;
    std::vector<Records> calls;  // one staging call each
    Strings kept;
  };
  const Case cases[] = {
      {"a port's absent properties",
       {{ObjectRecord(kPort, 1), PropertyRecord(kPort, 1, 50, "a"), Delete(kPort, 1, 52), Delete(kPort, 1, 53),
         PropertyRecord(kPort, 1, 57, "b"), Delete(kPort, 1, 61)}},
       {"2/1/0/add", "2/1/50/add", "2/1/57/add"}},
      {"a delete after an update of its property in the same call",
       {{ObjectRecord(kPort, 1), PropertyRecord(kPort, 1, 50, "a"), Delete(kPort, 1, 50), Delete(kPort, 1, 51)}},
       {"2/1/0/add", "2/1/50/add", "2/1/50/del"}},
      {"deletes of an object an earlier call staged",
       {{ObjectRecord(kPort, 1), PropertyRecord(kPort, 1, 50, "a")},
        {Delete(kPort, 2, 50)},
        {Delete(kPort, 1, 50), Delete(kPort, 1, 51), Delete(uint32_t(ObjType::LOG_SWITCH_CONFIG), 1, 50)}},
       {"2/1/0/add", "2/1/50/add", "2/1/50/del", "2/1/51/del", "1/1/50/del"}},
      {"a traced delete, an entity-group delete, whole-object deletes and type 0",
       {{Traced(Delete(kPort, 1, 52)), Delete(kGroup, 3, Prop::CONTAINER_LOGICAL_SWITCH_PORT),
         ObjectRecord(kPort, 4, OPERATION_DELETE), Delete(0, 5, 50), Delete(kPort, 6, 50)}},
       {"2/1/52/del", "130/3/500/del", "2/4/0/del", "0/5/50/del"}},
      {"every record of a call dropped, and a call that begins with one",
       {{Delete(kPort, 1, 52), Delete(kPort, 1, 53)},
        {Delete(kPort, 2, 52), ObjectRecord(kPort, 2), PropertyRecord(kPort, 2, 52, "c")}},
       {"2/2/0/add", "2/2/52/add"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records all;
    Records staged;
    StagedConfigRecords ids;
    for (const Records& call : c.calls) {
      all.insert(all.end(), call.begin(), call.end());
      const bool had = !staged.empty();
      // Remembers the last record of the earlier calls, so that the first new one can be found
      // after the append. This relies on Records keeping its iterators valid across an insert.
      const auto last = had ? std::prev(staged.end()) : staged.end();
      staged.insert(staged.end(), call.begin(), call.end());
      const auto first = DropUnappliedDeletes(staged, had ? std::next(last) : staged.begin(), ids);
      // The returned iterator must point at the first new record that survived, or at the end if
      // none did. In the last case the second call's leading delete is erased, so it has to be the
      // object record behind it.
      EXPECT_EQ(first, had ? std::next(last) : staged.begin());
      // Noted after the drop, so a dropped delete does not make its object known: in the third
      // case id 2 must stay unknown.
      ids.Note(staged, first);
    }
    EXPECT_EQ(Texts(staged), c.kept);
    // The ids of what was staged, and only those, are known to the next call.
    std::set<std::string> keptIds;
    for (const auto& r : staged) {
      keptIds.insert(r.objectId);
      EXPECT_TRUE(ids.Holds(r.objectId));
    }
    // Several records of one object count once, so the size must equal the number of distinct ids.
    EXPECT_EQ(ids.size(), keptIds.size());

    // Applies the full list and the shortened one to separate empty tables; any difference in
    // calls, values or entries means a dropped delete mattered.
    const Outcome whole = Apply(all);
    const Outcome lean = Apply(staged);
    EXPECT_EQ(lean.reader, whole.reader);
    EXPECT_EQ(lean.taker, whole.taker);
    EXPECT_EQ(lean.values, whole.values);
    EXPECT_EQ(lean.entries, whole.entries);
  }
}

}  // namespace
}  // namespace Havlo
