// The L3 cache's desired-state updates: single and list values, full-sync versions and purge,
// the refusals and their error records, observers, listing, size and dump.
#include <gtest/gtest.h>

#include <memory>

#include "link/MessageLogText.h"
#include "runtime/GlobalLock.h"
#include "tests/l3cache/L3CacheCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = std::list<CairnDBUpdateMsg>;

constexpr uint32_t kRouter = 3, kFib = 49;
constexpr uint32_t kNextHop = 402;

// Serialized ids whose low halves rise from A to C. The expected store listings depend on that
// order.
const std::string kA = IdBytes(0xa), kB = IdBytes(0xb), kC = IdBytes(0xc);
const std::string kAText = "00000000-0000-0000-0000-00000000000a";

class L3CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cache_.RegisterDesiredStateObserver(&observer_)); }

  // The store as {id, property, value, version} texts in object-id order.
  std::vector<std::string> Store() const {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    std::list<StateCacheEntry> entries;
    cache_.GetDesiredStateEntries(&entries);
    std::vector<std::string> out;
    for (const StateCacheEntry& e : entries) {
      // The last eight bytes of a serialized id are its low half in little-endian order, so the
      // first of them is the lowest byte: 0xa prints as "0a". Ids that differ elsewhere would look
      // alike here. A full line reads "0a 3/0 r2 v0".
      out.push_back(Hex(e.objectId.substr(e.objectId.size() - 8, 1)) + " " + std::to_string(e.objectType) + "/" +
                    std::to_string(e.propertyType) + " " + e.propertyValue + " v" + std::to_string(e.fullSyncVersion));
    }
    return out;
  }

  StateCacheL3Table cache_;
  RecordingL3Observer observer_;
};

TEST_F(L3CacheTest, SingleValuesAreAddedUpdatedAndDeletedWithTheirOldValue) {
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "r1")});
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "r1")});  // no change: no call
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "r2")});
  EXPECT_EQ(Store(), (std::vector<std::string>{"0a 3/0 r2 v0"}));
  Apply(cache_, {Record(kRouter, kA, OPERATION_DELETE, 0, "")});
  // Four transactions, three calls: the repeated "r1" changed nothing, so the observer did not
  // hear of it.
  ASSERT_EQ(observer_.calls.size(), 3u);
  EXPECT_EQ(observer_.calls[0].changes, (Records{Record(kRouter, kA, OPERATION_UPDATE, 0, "r1")}));
  EXPECT_EQ(observer_.calls[1].changes, (Records{Record(kRouter, kA, OPERATION_UPDATE, 0, "r2")}));
  // The delete record came in with an empty value. The observer gets the value that was stored,
  // "r2", so it can tell what went away.
  EXPECT_EQ(observer_.calls[2].changes, (Records{Record(kRouter, kA, OPERATION_DELETE, 0, "r2")}));
  for (const auto& call : observer_.calls) EXPECT_FALSE(call.isFullSync);
  EXPECT_TRUE(Store().empty());
}

TEST_F(L3CacheTest, FullSyncConfirmsAddsAndPurgesWhatItDidNotConfirm) {
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "a"), Record(kRouter, kC, OPERATION_UPDATE, 0, "c")});
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    ASSERT_EQ(cache_.FullSyncVersion(), 0u);
  }
  // Drops the call made by the setup, so that index 0 below is the full sync.
  observer_.calls.clear();
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "a"), Record(kRouter, kB, OPERATION_UPDATE, 0, "b")}, true);
  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_TRUE(observer_.calls[0].isFullSync);
  // A was confirmed with the same value and is not reported, B is new, and C was not mentioned, so
  // it is purged as a delete with its old value. The purge comes after the records of the sync
  // itself.
  EXPECT_EQ(observer_.calls[0].changes,
            (Records{Record(kRouter, kB, OPERATION_UPDATE, 0, "b"), Record(kRouter, kC, OPERATION_DELETE, 0, "c")}));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(cache_.FullSyncVersion(), 1u);
  }
  // Confirming A raised its stamp from 0 to 1. An entry left with an older stamp is what the purge
  // looks for.
  EXPECT_EQ(Store(), (std::vector<std::string>{"0a 3/0 a v1", "0b 3/0 b v1"}));

  // A delta afterwards stamps new entries with the current version and leaves old ones.
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "a2"), Record(kRouter, kC, OPERATION_UPDATE, 0, "c")});
  EXPECT_EQ(Store(), (std::vector<std::string>{"0a 3/0 a2 v1", "0b 3/0 b v1", "0c 3/0 c v1"}));

  // A full sync that changes a confirmed value reports the update.
  observer_.calls.clear();
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "a3")}, true);
  // This sync runs as version 2. B and C still carry 1 and are removed, although C was added just
  // before by a delta.
  EXPECT_EQ(observer_.calls[0].changes,
            (Records{Record(kRouter, kA, OPERATION_UPDATE, 0, "a3"), Record(kRouter, kB, OPERATION_DELETE, 0, "b"),
                     Record(kRouter, kC, OPERATION_DELETE, 0, "c")}));
  EXPECT_EQ(Store(), (std::vector<std::string>{"0a 3/0 a3 v2"}));
}

TEST_F(L3CacheTest, EmptyFullSyncRemovesEverythingAndKeepsTheVersion) {
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "a")}, true);
  Apply(cache_, {Record(kFib, kA, OPERATION_APPEND, kNextHop, "h1")});
  observer_.calls.clear();
  Apply(cache_, {}, true);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // An empty full sync does not advance the version: it stays at the 1 set by the first sync,
    // even though the store is emptied.
    EXPECT_EQ(cache_.FullSyncVersion(), 1u);
  }
  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_TRUE(observer_.calls[0].isFullSync);
  // A purged list value is reported with the delete operation as well, one record per entry, and
  // not with the remove that a delta would use.
  EXPECT_EQ(observer_.calls[0].changes, (Records{Record(kRouter, kA, OPERATION_DELETE, 0, "a"),
                                                 Record(kFib, kA, OPERATION_DELETE, kNextHop, "h1")}));
  EXPECT_TRUE(Store().empty());
  // On an empty store the observers still hear of the full sync; a delta without changes is silent.
  Apply(cache_, {}, true);
  Apply(cache_, {});
  // The calls were not cleared since the first empty sync, so these are that purge and the second
  // empty sync; the empty delta added none.
  ASSERT_EQ(observer_.calls.size(), 2u);
  EXPECT_TRUE(observer_.calls[1].changes.empty());
  EXPECT_TRUE(observer_.calls[1].isFullSync);
}

TEST_F(L3CacheTest, ListValuesKeepOneEntryPerValue) {
  Apply(cache_, {Record(kFib, kA, OPERATION_APPEND, kNextHop, "h1"), Record(kFib, kA, OPERATION_APPEND, kNextHop, "h2"),
                 Record(kFib, kB, OPERATION_APPEND, kNextHop, "h1")});
  Apply(cache_, {Record(kFib, kA, OPERATION_REMOVE, kNextHop, "h1")});
  // The remove names its entry by value, so h2 of the same route stays, and so does the equal h1
  // of route B.
  EXPECT_EQ(Store(), (std::vector<std::string>{"0a 49/402 h2 v0", "0b 49/402 h1 v0"}));
  ASSERT_EQ(observer_.calls.size(), 2u);
  EXPECT_EQ(observer_.calls[0].changes.size(), 3u);
  EXPECT_EQ(observer_.calls[1].changes, (Records{Record(kFib, kA, OPERATION_REMOVE, kNextHop, "h1")}));
}

// Each case starts from an empty cache, applies its setup, and then checks the error text, whether
// the store was dumped, and which changes still reached the observer.
TEST_F(L3CacheTest, RecordsThatDoNotFitAreRefusedOneByOne) {
  struct Case {
    const char* name;
    Records before;  // applied as a delta first
    Records records;
    bool isFullSync;
    std::string error;  // the error record's text
    std::string tag;
    bool dump;
    // What the observer must see. A refused record does not stop the rest of its transaction, so
    // this can be non-empty next to an error.
    Records changes;
  };
  // The length 5 is given because the string starts with a zero byte. Its bytes 00, ff, 0a, 25 and
  // 31 make up the text 00ff0a2531 expected below.
  const std::string binary("\x00\xff\n%1", 5);  // printed as hexadecimal digits
  // Updates and appends are partly written as the plain numbers 1 and 3, and the messages print 2
  // for delete and 4 for remove, so a renumbered operation fails here. In the full sync with a
  // delete, the update of B still goes through. The single value over a list is reported as an
  // error but applied all the same, and the observer gets the update.
  const std::vector<Case> cases = {
      {"unknown operation",
       {},
       {Record(kRouter, kA, 5, 0, "x")},
       false,
       "Object " + kAText + " property 0, invalid operation 5",
       "errorCode:LCP00922",
       false,
       {}},
      {"delete of an absent entry",
       {},
       {Record(kRouter, kA, OPERATION_DELETE, 7, "")},
       false,
       "Object " + kAText + " property 7, delete non-existing entry",
       "errorCode:LCP00922",
       true,
       {}},
      {"remove of an absent value",
       {},
       {Record(kFib, kA, OPERATION_REMOVE, kNextHop, binary)},
       false,
       "Object " + kAText + " property 402 value 00ff0a2531, remove non-existing entry",
       "errorCode:LCP00922",
       true,
       {}},
      {"append of a present value",
       {Record(kFib, kA, OPERATION_APPEND, kNextHop, binary)},
       {Record(kFib, kA, OPERATION_APPEND, kNextHop, binary)},
       false,
       "Object " + kAText + " property 402 value 00ff0a2531, append existing entry",
       "errorCode:LCP00922",
       true,
       {}},
      {"delete in a full sync",
       {},
       {Record(kRouter, kA, OPERATION_DELETE, 0, ""), Record(kRouter, kB, 1, 0, "b")},
       true,
       "Object " + kAText + " property 0, invalid op type 2 for full sync",
       "errorCode:LCP00922",
       false,
       {Record(kRouter, kB, OPERATION_UPDATE, 0, "b")}},
      {"remove in a full sync",
       {},
       {Record(kFib, kA, OPERATION_REMOVE, kNextHop, "h")},
       true,
       "Object " + kAText + " property 402, invalid op type 4 for full sync",
       "errorCode:LCP00922",
       false,
       {}},
      {"single value over a list",
       {Record(kFib, kA, 3, kNextHop, "h1"), Record(kFib, kA, 3, kNextHop, "h2")},
       {Record(kFib, kA, OPERATION_UPDATE, kNextHop, "h3")},
       false,
       "Object " + kAText + " property 402, multi-existing entries found",
       "errorCode:LCP00919",
       true,
       {Record(kFib, kA, OPERATION_UPDATE, kNextHop, "h3")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateCacheL3Table cache;
    RecordingL3Observer observer;
    cache.RegisterDesiredStateObserver(&observer);
    Apply(cache, c.before);
    // The setup must leave no trace in the checks: its calls are dropped here, and log capture
    // starts after it.
    observer.calls.clear();
    LogCapture logs;
    ScopedLogLevel debug(5);
    Apply(cache, c.records, c.isFullSync);
    EXPECT_TRUE(logs.HasTag(c.tag, c.error));
    EXPECT_EQ(logs.Count("Dump L3 remote StateCache"), c.dump ? 1u : 0u);
    // A refused delta makes no call at all, so the first call may be read only after checking that
    // there is one.
    EXPECT_EQ(observer.calls.empty() ? Records() : observer.calls[0].changes, c.changes);
    // A full sync calls the observers even when nothing changed, so silence is expected of deltas
    // alone.
    if (!c.isFullSync && c.changes.empty()) {
      EXPECT_TRUE(observer.calls.empty());
    }
    // Outside input never reaches an error record raw.
    for (const std::string& line : logs.Lines()) {
      // The rule covers error records. The dump lines, which appear at this log level too, are not
      // checked here.
      if (line.find("errorCode") != std::string::npos) {
        EXPECT_EQ(line.find(binary), std::string::npos);
      }
    }
  }
}

TEST_F(L3CacheTest, FullSyncAppendOfAPresentValueOnlyConfirmsIt) {
  Apply(cache_,
        {Record(kFib, kA, OPERATION_APPEND, kNextHop, "h1"), Record(kFib, kA, OPERATION_APPEND, kNextHop, "h2")});
  observer_.calls.clear();
  LogCapture logs;
  Apply(cache_, {Record(kFib, kA, OPERATION_APPEND, kNextHop, "h1")}, true);
  // The same append in a delta would be refused as an existing entry. In a full sync it is the
  // normal way to say that the value is still there.
  EXPECT_FALSE(logs.HasTag("errorCode:LCP00922"));
  EXPECT_EQ(observer_.calls[0].changes, (Records{Record(kFib, kA, OPERATION_DELETE, kNextHop, "h2")}));
  // The confirmed h1 now has version 1, while h2 kept 0 and was purged.
  EXPECT_EQ(Store(), (std::vector<std::string>{"0a 49/402 h1 v1"}));
}

TEST_F(L3CacheTest, ObserversRegisterOnceAndAreCalledInOrder) {
  RecordingL3Observer second, third;
  // A second registration of the same observer is refused, so it cannot be called twice for one
  // update. Null is refused as well.
  EXPECT_FALSE(cache_.RegisterDesiredStateObserver(&observer_));
  EXPECT_FALSE(cache_.RegisterDesiredStateObserver(nullptr));
  EXPECT_TRUE(cache_.RegisterDesiredStateObserver(&second));
  EXPECT_TRUE(cache_.RegisterDesiredStateObserver(&third));
  std::vector<std::string> order;
  // Changes the list of observers while the cache is going through it. The round has to cope with
  // that: the second one is skipped and the third is still reached.
  observer_.onCall = [&] {
    order.push_back("first");
    cache_.UnregisterDesiredStateObserver(&second);  // not called afterwards, in this round too
  };
  second.onCall = [&] { order.push_back("second"); };
  third.onCall = [&] { order.push_back("third"); };
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "a")});
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
  EXPECT_FALSE(cache_.UnregisterDesiredStateObserver(&second));
  EXPECT_FALSE(cache_.UnregisterDesiredStateObserver(nullptr));
  EXPECT_TRUE(cache_.UnregisterDesiredStateObserver(&third));
  // The value has to differ from "a", because an unchanged one would call nobody and the check
  // below would prove nothing.
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, "b")});
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third", "first"}));
}

TEST_F(L3CacheTest, SizeAddsEveryEntryToTheCounterUnderTheLock) {
  const std::string big(100, 'v');
  Apply(cache_, {Record(kRouter, kA, OPERATION_UPDATE, 0, big), Record(kRouter, kB, OPERATION_UPDATE, 0, "")});
  LogCapture logs;
  // Starts at 7 because the cache adds its size to the counter and does not overwrite it.
  uint32_t size = 7;
  cache_.GetCacheSize(&size);
  // A lower bound and not an exact size: the starting 7, the id length plus 12 for each of the two
  // entries, and the 100 bytes of the long value.
  EXPECT_GE(size, 7u + 2 * (kA.size() + 12) + big.size());
  EXPECT_TRUE(logs.Contains("L3 desired cache size(bytes): " + std::to_string(size)));
  uint32_t empty = 0;
  StateCacheL3Table().GetCacheSize(&empty);
  EXPECT_EQ(empty, 0u);
}

TEST(L3CacheMessagesTest, EachTypeAndPropertyHasItsMessage) {
  struct Case {
    int32_t objectType;
    uint32_t propertyType;
    const char* message;  // null: none
  };
  // Type 3 gives its message whatever the property, as the row with 9 shows. Types 49 and 82
  // choose by property: 403 belongs to 82 and gives nothing under 49, and 402 the other way round.
  // Unknown types, negative ones included, give null.
  const std::vector<Case> cases = {
      {3, 0, "LogRouterConfigMsg"},
      {3, 9, "LogRouterConfigMsg"},
      {4, 0, "LogRouterPortConfigMsg"},
      {49, 400, "UuidMsg"},
      {49, 401, "IpPrefixMsg"},
      {49, 402, "FibNextHopMsg"},
      {49, 407, "RouteScopeMsg"},
      {49, 0, nullptr},
      {49, 403, nullptr},
      {82, 403, "UuidMsg"},
      {82, 404, "ArpEntryMsg"},
      {82, 402, nullptr},
      {12, 0, "PrefixListMsg"},
      {110, 0, "BarrierMsg"},
      {136, 0, "GlobalConfigMsg"},
      {176, 0, "MulticastConfigMsg"},
      {150, 0, "NdraProfileConfigMsg"},
      {151, 0, "DadProfileConfigMsg"},
      {154, 405, "LogRouterPortFibDadStateMsg"},
      {189, 0, "MulticastStaticRouteMsg"},
      {200, 406, "LogRouterPortDadRequestMsg"},
      {1, 0, nullptr},
      {-1, 0, nullptr},
  };
  db::BarrierMsg barrier;
  barrier.set_barrier_number(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objectType) + "/" + std::to_string(c.propertyType));
    // The function returns a plain pointer that the caller has to delete, so it goes straight into
    // a unique_ptr. The same barrier bytes are passed for all rows, and the loop checks just the
    // type of the message.
    std::unique_ptr<google::protobuf::Message> message(
        StateCacheL3Table::NewMessageByType(barrier.SerializeAsString(), c.objectType, c.propertyType));
    if (c.message == nullptr) {
      EXPECT_EQ(message, nullptr);
    } else {
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(message->GetDescriptor()->name(), c.message);
    }
  }
  // The loop did not look at the content. Here the bytes match the type, so the value must come
  // through as well.
  std::unique_ptr<google::protobuf::Message> parsed(
      StateCacheL3Table::NewMessageByType(barrier.SerializeAsString(), 110, 0));
  EXPECT_EQ(parsed->ShortDebugString(), "barrier_number: 9");
}

TEST(L3CacheDumpTest, WritesEveryEntryWithItsParsedValueAtDebugLevel) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  db::BarrierMsg barrier;
  barrier.set_barrier_number(4);
  // B is applied before A, but the dump lists A first, since it goes by object id. Type 7 stands
  // for an object whose value is not checked in the dump; its line is compared up to the value
  // alone.
  Apply(cache, {Record(110, kB, OPERATION_UPDATE, 0, barrier.SerializeAsString()),
                Record(7, kA, OPERATION_UPDATE, 0, "opaque")});
  {
    LogCapture logs;
    cache.Dump();
    EXPECT_TRUE(logs.Lines().empty());  // info level
  }
  LogCapture logs;
  ScopedLogLevel debug(5);
  cache.Dump();
  const std::vector<std::string> lines = logs.Lines();
  // One heading and one line for each of the two entries.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Dump L3 remote StateCache"), std::string::npos);
  db::UuidMsg idA, idB;
  // The dump prints ids as messages, so the stored bytes are parsed back to build the same text.
  idA.ParseFromString(kA);
  idB.ParseFromString(kB);
  EXPECT_NE(lines[1].find("ObjectType is : 7, ObjectId is : " + MessageLogText(idA) +
                          ", PropertyType is 0,FullsyncVersion is 0, PropertyValue is "),
            std::string::npos);
  EXPECT_NE(lines[2].find("ObjectType is : 110, ObjectId is : " + MessageLogText(idB) +
                          ", PropertyType is 0,FullsyncVersion is 0, PropertyValue is " + MessageLogText(barrier)),
            std::string::npos);
}

}  // namespace
}  // namespace Havlo
