// The L3 cache's queries: base lookups, typed getters of one value and of lists, and the
// getters that follow references (instance ids, prefix list indices, static routes).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/GlobalLock.h"
#include "tests/l3cache/L3CacheCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = std::list<CairnDBUpdateMsg>;

// Passing nullopt leaves the field unset, which is different from storing 0. The port lookup test
// needs such a router to reach the refusal for a missing instance id.
db::LogRouterConfigMsg Router(uint64_t id, std::optional<uint32_t> qrt) {
  db::LogRouterConfigMsg router;
  *router.mutable_id() = Id(id);
  if (qrt) router.set_qrt_id(*qrt);
  return router;
}

// Stores a complete object as one single-value entry, under property 0 unless told otherwise. The
// key comes from the id argument and not from an id inside the object, so a caller whose object
// carries an id has to pass the same number twice, as in Whole(3, Router(20, 1), 20).
CairnDBUpdateMsg Whole(uint32_t type, const google::protobuf::Message& object, uint64_t id, uint32_t property = 0) {
  return Record(type, IdBytes(id), OPERATION_UPDATE, property, object.SerializeAsString());
}

// Two entries for one (object, property): list appends, which the store allows, so that the
// getters meet a store that holds more than one.
void AddTwice(StateCacheL3Table& cache, uint32_t type, uint64_t id, uint32_t property) {
  // The two values must differ: a delta append of a value that the object already holds is
  // refused, and the store would then keep a single entry.
  Apply(cache, {Record(type, IdBytes(id), OPERATION_APPEND, property, "x1"),
                Record(type, IdBytes(id), OPERATION_APPEND, property, "x2")});
}

// Runs each getter against three stores: an empty one, one with a single value for the id, and one
// with two values for the same key. Only the second may succeed, and the two failures are told
// apart by what they log.
TEST(L3CacheQueriesTest, SingleValueGettersParseTheOnlyEntryAndRefuseSeveral) {
  struct Case {
    uint32_t objectType;
    uint32_t propertyType;
    // Gives getters of different message types one signature, so that a single loop can drive
    // them. The parsed message comes back as its debug text.
    std::function<bool(const StateCacheL3Table&, const db::UuidMsg&, std::string&)> get;  // the value's text
    const char* multiple;  // the error text, up to the id
  };
  // Wraps a member function pointer and a message of the matching type. The message is captured by
  // value, so a case carries its own copy, and the inner lambda is mutable because the getter
  // writes into that copy.
  const auto one = [](auto getter, auto message) {
    return [getter, message](const StateCacheL3Table& cache, const db::UuidMsg& id, std::string& text) mutable {
      const bool found = (cache.*getter)(id, &message);
      text = message.ShortDebugString();
      return found;
    };
  };
  // Whole objects sit under property 0, while types 49, 82 and 154 are split into numbered
  // properties. Property 402 of type 49 and 404 of type 82 are missing here because they are
  // lists, where several entries are normal.
  const std::vector<Case> cases = {
      {4, 0, one(&StateCacheL3Table::GetLogRouterPortConfig, db::LogRouterPortConfigMsg()),
       "Found multiple entries for LRP "},
      {3, 0, one(&StateCacheL3Table::GetLogRouterConfig, db::LogRouterConfigMsg()), "Found multiple entries for LR "},
      {176, 0, one(&StateCacheL3Table::GetMulticastConfig, db::MulticastConfigMsg()),
       "Found multiple entries for multicast config "},
      {150, 0, one(&StateCacheL3Table::GetNdraProfileConfig, db::NdraProfileConfigMsg()),
       "Found multiple entries for ndraProfileId "},
      {151, 0, one(&StateCacheL3Table::GetDadProfileConfig, db::DadProfileConfigMsg()),
       "Found multiple entries for dadProfileId "},
      {12, 0, one(&StateCacheL3Table::GetPrefixList, db::PrefixListMsg()), "Found multiple entries for prefix list "},
      {49, 400, one(&StateCacheL3Table::GetFibRouterId, db::UuidMsg()), "Found multiple LR entries for fib "},
      {49, 401, one(&StateCacheL3Table::GetFibIpPrefix, db::IpPrefixMsg()),
       "Found multiple IP prefix entries for fib "},
      {49, 407, one(&StateCacheL3Table::GetFibRouteScope, db::RouteScopeMsg()),
       "Found multiple route scope entries for fib "},
      {82, 403, one(&StateCacheL3Table::GetArpTableRouterPortId, db::UuidMsg()),
       "Found multiple LRP entries for arp table config "},
      {154, 405, one(&StateCacheL3Table::GetFibDadState, db::LogRouterPortFibDadStateMsg()),
       "Found multiple entries for FibDadStateMsg  "},
  };
  // The text form puts the high half of the id first, so Id(1) ends in 1.
  const std::string idText = "00000000-0000-0000-0000-000000000001";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objectType) + "/" + std::to_string(c.propertyType));
    {
      // Each block builds its own cache, so that entries of one block cannot change the number of
      // matches in the next.
      StateCacheL3Table cache;
      LogCapture logs;
      ScopedLogLevel debug(5);
      std::string text;
      EXPECT_FALSE(c.get(cache, Id(1), text));
      EXPECT_EQ(logs.Lines().size(), 1u);
      // The id is printed as two decimal numbers, high half first, so Id(1) reads "0, 1".
      EXPECT_TRUE(logs.Contains("property does not exist: 0, 1 with type: " + std::to_string(c.propertyType)));
    }
    {
      // A value that every message of these classes parses: field 1 as a fixed64 7 ("hi: 7"
      // for a uuid), or unknown to the others.
      StateCacheL3Table cache;
      // The length 9 is needed because the value holds zero bytes; without it the string would end
      // after the second byte. The first byte 0x09 is (1 << 3) | 1, field 1 with a 64-bit value,
      // and the eight bytes after it are 7 in little-endian order.
      const std::string value("\x09\x07\0\0\0\0\0\0\0", 9);
      // Object 2 has an entry of the same type and property. It must not count as a second match
      // when object 1 is asked for.
      Apply(cache, {Record(c.objectType, IdBytes(1), OPERATION_UPDATE, c.propertyType, value),
                    Record(c.objectType, IdBytes(2), OPERATION_UPDATE, c.propertyType, "")});
      std::string text;
      EXPECT_TRUE(c.get(cache, Id(1), text));
      // These two properties are the ones in the table that parse into a UuidMsg, so their text is
      // known. For the others a successful return is enough.
      if (c.propertyType == 400 || c.propertyType == 403) {
        EXPECT_EQ(text, "hi: 7");
      }
    }
    {
      StateCacheL3Table cache;
      AddTwice(cache, c.objectType, 1, c.propertyType);
      LogCapture logs;
      ScopedLogLevel debug(5);
      std::string text;
      EXPECT_FALSE(c.get(cache, Id(1), text));
      EXPECT_TRUE(logs.HasTag("errorCode:LCP00919", c.multiple + idText));
      // A refusal for several entries also dumps the store, once. The dump writes nothing at info
      // level, which is why the level was raised before the call.
      EXPECT_EQ(logs.Count("Dump L3 remote StateCache"), 1u);
    }
  }
}

TEST(L3CacheQueriesTest, GlobalConfigAndBarrierAreFoundByType) {
  // Held to the end of the test, because the queries run under the global mutex.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  {
    LogCapture logs;
    db::GlobalConfigMsg config;
    EXPECT_FALSE(cache.GetGlobalConfig(&config));
    // A miss leaves just the line that announces the query: an absent global config is not
    // reported as an error.
    EXPECT_EQ(logs.Lines().size(), 1u);
    EXPECT_TRUE(logs.Contains("Query Global config"));
    db::BarrierMsg barrier;
    EXPECT_FALSE(cache.GetBarrier(&barrier));
    EXPECT_TRUE(logs.Contains("Query barrier"));
  }
  db::BarrierMsg barrier;
  barrier.set_barrier_number(42);
  // The ids 7 and 8 are arbitrary. These two getters take no id and find their object by type
  // alone, 136 for the global config and 110 for the barrier.
  Apply(cache, {Whole(110, barrier, 7), Whole(136, db::GlobalConfigMsg(), 8)});
  LogCapture logs;
  db::BarrierMsg got;
  EXPECT_TRUE(cache.GetBarrier(&got));
  EXPECT_EQ(got.barrier_number(), 42u);
  EXPECT_TRUE(logs.Contains("Populating barrier message"));
  db::GlobalConfigMsg config;
  EXPECT_TRUE(cache.GetGlobalConfig(&config));
  EXPECT_TRUE(logs.Contains("Populating Global message"));

  // A second barrier object makes the type ambiguous.
  Apply(cache, {Whole(110, barrier, 9)});
  // Object 9 carries the same barrier number as object 7, but it is a separate entry. With two
  // entries of type 110 the getter refuses instead of picking one, even though both would give 42.
  EXPECT_FALSE(cache.GetBarrier(&got));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00919", "Found multiple entries for barrier msg"));
}

TEST(L3CacheQueriesTest, ListGettersReturnEveryValueInStoreOrder) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  db::FibNextHopMsg h1, h2;
  h1.set_blackhole(true);
  h2.mutable_ip()->set_ipv4(1);
  db::ArpEntryMsg e1;
  e1.mutable_mac()->set_mac(5);
  // Route 1 gets two next hops and route 2 gets one that equals h1. Equal values under different
  // objects are separate entries, so asking for route 1 must give two hops and not three.
  Apply(cache, {Record(49, IdBytes(1), OPERATION_APPEND, 402, h2.SerializeAsString()),
                Record(49, IdBytes(1), OPERATION_APPEND, 402, h1.SerializeAsString()),
                Record(49, IdBytes(2), OPERATION_APPEND, 402, h1.SerializeAsString()),
                Record(82, IdBytes(3), OPERATION_APPEND, 404, e1.SerializeAsString())});
  std::list<db::FibNextHopMsg> hops;
  cache.GetFibNextHops(Id(1), &hops);
  ASSERT_EQ(hops.size(), 2u);
  // Equal keys keep the order in which they entered, whatever their values.
  EXPECT_EQ(hops.front().SerializeAsString(), h2.SerializeAsString());
  EXPECT_EQ(hops.back().SerializeAsString(), h1.SerializeAsString());
  std::list<db::ArpEntryMsg> entries;
  cache.GetArpEntries(Id(3), &entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().mac().mac(), 5u);
  std::list<db::LogRouterPortDadRequestMsg> requests;
  // Object 3 has ARP entries but no DAD requests. For this list getter an absent property is a
  // success with an empty list, unlike the single-value getters, which return false.
  EXPECT_TRUE(cache.GetDadRequests(Id(3), &requests));
  EXPECT_TRUE(requests.empty());

  Apply(cache, {Whole(3, Router(20, 1), 20), Whole(3, Router(10, 2), 10), Whole(4, db::LogRouterPortConfigMsg(), 11),
                Whole(176, db::MulticastConfigMsg(), 12), Whole(12, db::PrefixListMsg(), 13)});
  std::list<db::LogRouterConfigMsg> routers;
  cache.GetAllLogRouterConfigs(&routers);
  ASSERT_EQ(routers.size(), 2u);
  // Router 20 entered before router 10. A result sorted by id would start with 10, so 20 in front
  // shows that entry order is kept.
  EXPECT_EQ(routers.front().id().lo(), 20u);
  std::list<db::LogRouterPortConfigMsg> ports;
  cache.GetAllLogRouterPortConfigs(&ports);
  std::list<db::MulticastConfigMsg> multicast;
  cache.GetAllMulticastConfigs(&multicast);
  std::list<db::PrefixListMsg> lists;
  cache.GetAllPrefixLists(&lists);
  // One port, one multicast config and one prefix list were stored. The two routers of the same
  // transaction must not leak into these lists.
  EXPECT_EQ(ports.size() + multicast.size() + lists.size(), 3u);
}

TEST(L3CacheQueriesTest, EachGetterOfOneObjectSeesOnlyItsOwnProperty) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // A route with its router, prefix, scope and two next hops, and an ARP table with its port
  // and three entries, each property appended as the decoders do.
  StateCacheL3Table cache;
  db::IpPrefixMsg prefix;
  prefix.set_ipv4(0x0a000000);
  prefix.set_prefix_length(8);
  db::RouteScopeMsg scope;
  scope.set_scope(1);
  db::FibNextHopMsg h1, h2;
  h1.mutable_ip()->set_ipv4(1);
  h2.mutable_ip()->set_ipv4(2);
  // The two next hops are deliberately apart, with the prefix between them, so the getter has to
  // gather entries that did not arrive side by side.
  Records records{Record(49, IdBytes(1), OPERATION_APPEND, 400, Id(20).SerializeAsString()),
                  Record(49, IdBytes(1), OPERATION_APPEND, 402, h1.SerializeAsString()),
                  Record(49, IdBytes(1), OPERATION_APPEND, 401, prefix.SerializeAsString()),
                  Record(49, IdBytes(1), OPERATION_APPEND, 402, h2.SerializeAsString()),
                  Record(49, IdBytes(1), OPERATION_APPEND, 407, scope.SerializeAsString()),
                  Record(82, IdBytes(2), OPERATION_APPEND, 403, Id(30).SerializeAsString())};
  // Starting at 1 and counting up keeps the three values distinct; a repeated one would be refused
  // as already present.
  for (uint64_t mac = 1; mac <= 3; ++mac) {
    db::ArpEntryMsg e;
    e.mutable_mac()->set_mac(mac);
    records.push_back(Record(82, IdBytes(2), OPERATION_APPEND, 404, e.SerializeAsString()));
  }
  Apply(cache, records);
  db::UuidMsg router, port;
  EXPECT_TRUE(cache.GetFibRouterId(Id(1), &router));
  EXPECT_EQ(router.lo(), 20u);
  db::IpPrefixMsg gotPrefix;
  EXPECT_TRUE(cache.GetFibIpPrefix(Id(1), &gotPrefix));
  EXPECT_EQ(gotPrefix.SerializeAsString(), prefix.SerializeAsString());
  db::RouteScopeMsg gotScope;
  EXPECT_TRUE(cache.GetFibRouteScope(Id(1), &gotScope));
  EXPECT_EQ(gotScope.scope(), 1u);
  std::list<db::FibNextHopMsg> hops;
  cache.GetFibNextHops(Id(1), &hops);
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops.back().ip().ipv4(), 2u);
  EXPECT_TRUE(cache.GetArpTableRouterPortId(Id(2), &port));
  EXPECT_EQ(port.lo(), 30u);
  std::list<db::ArpEntryMsg> entries;
  cache.GetArpEntries(Id(2), &entries);
  EXPECT_EQ(entries.size(), 3u);
  // Another object's id, or a property the object lacks, finds nothing.
  std::list<StateCacheEntry> none;
  // Object 2 holds properties 403 and 404, object 1 holds 400, 401, 402 and 407. Both queries add
  // to the same list, so one check at the end covers the two misses.
  cache.QueryObjectProperty(Id(2), 400, &none);
  cache.QueryObjectProperty(Id(1), 404, &none);
  EXPECT_TRUE(none.empty());
  // A single value's update replaces that property alone.
  Apply(cache, {Record(49, IdBytes(1), OPERATION_REMOVE, 400, Id(20).SerializeAsString()),
                Record(49, IdBytes(1), OPERATION_APPEND, 400, Id(21).SerializeAsString())});
  // The remove has to come before the append in that transaction. With the append alone the route
  // would hold both 20 and 21, and this getter would refuse it as ambiguous.
  EXPECT_TRUE(cache.GetFibRouterId(Id(1), &router));
  EXPECT_EQ(router.lo(), 21u);
  EXPECT_TRUE(cache.GetFibIpPrefix(Id(1), &gotPrefix));
}

// Checks that an entry's place depends on when it entered, and that neither removals around it nor
// a confirming full sync moves it.
TEST(L3CacheQueriesTest, ManyValuesOfOnePropertyComeBackInTheOrderTheyEntered) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  const auto entry = [](uint64_t mac) {
    db::ArpEntryMsg e;
    e.mutable_mac()->set_mac(mac);
    return Record(82, IdBytes(3), OPERATION_APPEND, 404, e.SerializeAsString());
  };
  Records added;
  for (uint64_t mac = 1; mac <= 40; ++mac) added.push_back(entry(mac));
  Apply(cache, added);
  // Two values go and come back: they come last now; a full sync that confirms all keeps that.
  Records again{Record(82, IdBytes(3), OPERATION_REMOVE, 404, entry(7).propertyValue),
                Record(82, IdBytes(3), OPERATION_REMOVE, 404, entry(30).propertyValue), entry(30), entry(7)};
  // Both values are removed first and then appended again as 30, 7. That reversed order is what
  // the end of the list has to show.
  Apply(cache, again);
  // The 38 untouched values keep their places, then come 30 and 7, which makes 40 in total.
  std::vector<uint64_t> expected;
  for (uint64_t mac = 1; mac <= 40; ++mac)
    if (mac != 7 && mac != 30) expected.push_back(mac);
  expected.push_back(30);
  expected.push_back(7);
  // The lambda states the mutex it needs because it calls a query itself; the lock taken at the
  // top of the test covers its calls.
  const auto macs = [&cache]() XAL_REQUIRES(processMutex) {
    std::list<db::ArpEntryMsg> entries;
    cache.GetArpEntries(Id(3), &entries);
    std::vector<uint64_t> out;
    for (const db::ArpEntryMsg& e : entries) out.push_back(e.mac().mac());
    return out;
  };
  EXPECT_EQ(macs(), expected);
  Records all = added;
  // The full sync brings the values in their first order, 1 to 40. Each is already present, so it
  // is confirmed where it stands, and 30 and 7 stay at the end.
  Apply(cache, all, true);
  EXPECT_EQ(macs(), expected);
  std::list<StateCacheEntry> raw;
  cache.QueryObjectProperty(Id(3), 404, &raw);
  // Still 40 entries: appending present values in a full sync adds no duplicates.
  ASSERT_EQ(raw.size(), 40u);
  EXPECT_EQ(raw.back().propertyValue, entry(7).propertyValue);
}

TEST(L3CacheQueriesTest, BaseQueriesLogWhatTheyLookFor) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  // Both objects use id 1 on purpose, one of type 3 and one of type 49, so that a query by id
  // alone finds entries of two types.
  Apply(cache, {Whole(3, Router(1, 1), 1), Record(49, IdBytes(1), OPERATION_APPEND, 402, "h")});
  LogCapture logs;
  ScopedLogLevel debug(5);
  std::list<StateCacheEntry> out;
  cache.QueryObject(Id(1), &out);
  EXPECT_EQ(out.size(), 2u);  // every property, whatever the type
  cache.QueryObject(Id(2), &out);
  cache.QueryObjectsByType(3, 0, &out);
  cache.QueryObjectsByType(3, 1, &out);
  cache.QueryObjectProperty(Id(1, 5), 9, &out);
  // The queries append to the list they are given and do not clear it. The five calls add 2, 0, 1,
  // 0 and 0 entries.
  EXPECT_EQ(out.size(), 3u);
  // The three queries by object or type announce themselves and add a second line on a miss, while
  // the property query writes a line just for its miss: 1 + 2 + 1 + 2 + 1 = 7.
  EXPECT_EQ(logs.Lines().size(), 7u);
  for (const char* text :
       {"Query object [00000000-0000-0000-0000-000000000001] property from remote StateCache",
        "object does not exist: 00000000-0000-0000-0000-000000000002",
        "Query object property from remote StateCache by objectType 3, propertyType 0",
        "object does not exist: objectType 3 propertyType 1", "property does not exist: 5, 1 with type: 9"}) {
    EXPECT_TRUE(logs.Contains(text)) << text;
  }
}

// The lookup goes from the port to the router it names and from there to the router's instance id.
// Each link can be missing, and the ports here break the chain at different points.
TEST(L3CacheQueriesTest, InstanceIdsFollowThePortToItsRouter) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  // The orphan names no router, and toBare names router 2, which is stored without an instance id.
  db::LogRouterPortConfigMsg port, orphan, toBare;
  *port.mutable_log_router_id() = Id(1);
  *toBare.mutable_log_router_id() = Id(2);
  Apply(cache, {Whole(3, Router(1, 77), 1), Whole(3, Router(2, std::nullopt), 2), Whole(4, port, 10),
                Whole(4, orphan, 11), Whole(4, toBare, 12)});
  uint32_t qrt = 0;
  EXPECT_TRUE(cache.GetQrtIdOfLogRouterPort(Id(10), &qrt));
  EXPECT_EQ(qrt, 77u);
  LogCapture logs;
  // A marker value. The last check of the test expects it unchanged, so a failed lookup must not
  // write to its output.
  qrt = 5;
  // Id 11 shows up as 0b at the end of the logged id, since the text form is hexadecimal.
  EXPECT_FALSE(cache.GetQrtIdOfLogRouterPort(Id(11), &qrt));
  EXPECT_TRUE(
      logs.HasTag("errorCode:LCP00920", "No LR UUID set in protobuf msg for LRP 00000000-0000-0000-0000-00000000000b"));
  EXPECT_FALSE(cache.GetQrtIdOfLogRouterPort(Id(12), &qrt));
  EXPECT_TRUE(
      logs.HasTag("errorCode:LCP00920", "No qrt ID set in protobuf msg for LR 00000000-0000-0000-0000-000000000002"));
  // Port 99 is not stored at all, so the lookup already fails at its first step.
  EXPECT_FALSE(cache.GetQrtIdOfLogRouterPort(Id(99), &qrt));
  EXPECT_EQ(qrt, 5u);
}

TEST(L3CacheQueriesTest, ScansCompareBothHalvesAndTakeTheFirstInStoreOrder) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  {
    std::list<db::UuidMsg> ids;
    cache.GetFibIdsByRouterId(Id(1), &ids);
    EXPECT_TRUE(ids.empty());
  }
  // Routes 30 and 31 of router 1, route 32 of a router that differs in its high half only.
  Apply(cache, {Record(49, IdBytes(31), OPERATION_APPEND, 400, IdBytes(1)),
                Record(49, IdBytes(32), OPERATION_APPEND, 400, IdBytes(1, 1)),
                Record(49, IdBytes(30), OPERATION_APPEND, 400, IdBytes(1)),
                Record(82, IdBytes(40), OPERATION_APPEND, 403, IdBytes(5))});
  std::list<db::UuidMsg> fibs;
  cache.GetFibIdsByRouterId(Id(1), &fibs);
  std::vector<uint64_t> fibIds;
  for (const auto& id : fibs) fibIds.push_back(id.lo());
  // Route 31 entered before route 30, so it comes first. Route 32 names a router with low half 1
  // as well, but its high half is 1 instead of 0, and it is left out.
  EXPECT_EQ(fibIds, (std::vector<uint64_t>{31, 30}));
  std::list<db::UuidMsg> tables;
  cache.GetArpTableIdsByRouterPortId(Id(5), &tables);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables.front().lo(), 40u);

  // Two routers of one instance id: the one that entered first, though its id sorts later.
  Apply(cache, {Whole(3, Router(9, 4), 9), Whole(3, Router(8, 4), 8), Whole(3, Router(7, 5), 7)});
  db::UuidMsg router;
  EXPECT_TRUE(cache.FindLogRouterIdByQrtId(4, &router));
  // Routers 9 and 8 both have instance id 4. Nothing is refused as ambiguous here: the earlier
  // entry wins, although 8 is the smaller id.
  EXPECT_EQ(router.lo(), 9u);
  EXPECT_FALSE(cache.FindLogRouterIdByQrtId(6, &router));

  // Both routes name a router with low half 9, and r1, which differs in its high half, is stored
  // first. A comparison of the low halves alone would return r1, and the check against r2 would
  // fail. The third route stored below names no router.
  db::MulticastStaticRouteMsg r1, r2;
  *r1.mutable_log_router_id() = Id(9, 1);
  *r2.mutable_log_router_id() = Id(9);
  Apply(cache, {Whole(189, r1, 50), Whole(189, r2, 51), Whole(189, db::MulticastStaticRouteMsg(), 52)});
  LogCapture logs;
  ScopedLogLevel debug(5);
  db::MulticastStaticRouteMsg found;
  EXPECT_TRUE(cache.GetMulticastStaticRouteByLogRouter(Id(9), &found));
  EXPECT_EQ(found.SerializeAsString(), r2.SerializeAsString());
  EXPECT_TRUE(logs.Contains("Query Multicast Static Route by LR UUID 00000000-0000-0000-0000-000000000009"));
  EXPECT_FALSE(cache.GetMulticastStaticRouteByLogRouter(Id(3), &found));
  EXPECT_TRUE(logs.Contains("Didn't find the MulticastStaticRoute for LR UUID 00000000-0000-0000-0000-000000000003"));
}

// The routes of a router and the ARP tables of a router port follow every change of the value
// that names them: each step applies its records, then asks for the ids naming `asked`, in the
// order the entries entered the store.
TEST(L3CacheQueriesTest, ReverseLookupsFollowAddsUpdatesDeletesAndPurges) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // One step of a running story. The steps share a store, so each depends on the ones before it
  // and cannot be moved or dropped alone. An empty record list changes nothing and just asks a
  // further question about the state left behind.
  struct Step {
    const char* what;
    std::list<CairnDBUpdateMsg> records;
    bool fullSync;
    uint32_t type;  // 49: routes by router, 82: ARP tables by router port
    db::UuidMsg asked;
    // The low halves of the expected ids; their order counts too.
    std::vector<uint64_t> expected;
  };
  const auto route = [](uint64_t fib, uint32_t op, const std::string& router) {
    return Record(49, IdBytes(fib), op, 400, router);
  };
  const auto table = [](uint64_t arp, uint32_t op, const std::string& port) {
    return Record(82, IdBytes(arp), op, 403, port);
  };
  // Route 24 has the bytes of id 1 as its property 401, which must not make it a route of router
  // 1. Route 22 moves to router 1 by an update in place, so it appears between 21 and 23 and not
  // at the end. The full sync brings 22 and 27, which purges 21, 24, 25 and 26; router 2 had 21
  // left and now has none. The last step asks for port 1 while routes 22 and 27 name router 1, so
  // the two lookups must stay apart.
  const std::vector<Step> steps = {
      {"routes of two routers",
       {route(21, OPERATION_UPDATE, IdBytes(1)), route(22, OPERATION_UPDATE, IdBytes(2)),
        route(23, OPERATION_UPDATE, IdBytes(1)), Record(49, IdBytes(24), OPERATION_UPDATE, 401, IdBytes(1))},
       false, 49, Id(1), {21, 23}},
      {"a route moves to router 1: its place is where it entered", {route(22, OPERATION_UPDATE, IdBytes(1))}, false,
       49, Id(1), {21, 22, 23}},
      {"and leaves router 2", {}, false, 49, Id(2), {}},
      {"a route moves away", {route(21, OPERATION_UPDATE, IdBytes(2))}, false, 49, Id(1), {22, 23}},
      {"a route deleted", {route(23, OPERATION_DELETE, "")}, false, 49, Id(1), {22}},
      {"a router differing in its high half", {route(25, OPERATION_UPDATE, IdBytes(1, 7))}, false, 49, Id(1, 7), {25}},
      {"an unset id reads as zero", {route(26, OPERATION_UPDATE, "")}, false, 49, Id(0), {26}},
      {"a full sync purges what it does not bring",
       {route(22, OPERATION_UPDATE, IdBytes(1)), route(27, OPERATION_UPDATE, IdBytes(1))}, true, 49, Id(1), {22, 27}},
      {"nor elsewhere", {}, false, 49, Id(2), {}},
      {"ARP tables appended", {table(31, OPERATION_APPEND, IdBytes(5)), table(32, OPERATION_APPEND, IdBytes(5))}, false,
       82, Id(5), {31, 32}},
      {"a table's port removed", {table(31, OPERATION_REMOVE, IdBytes(5))}, false, 82, Id(5), {32}},
      {"and another one appended", {table(31, OPERATION_APPEND, IdBytes(6))}, false, 82, Id(6), {31}},
      {"a route's router is no router port", {}, false, 82, Id(1), {}},
  };
  // Declared outside the loop, because later steps rely on what earlier ones stored.
  StateCacheL3Table cache;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Apply(cache, step.records, step.fullSync);
    std::list<db::UuidMsg> ids;
    if (step.type == 49) {
      cache.GetFibIdsByRouterId(step.asked, &ids);
    } else {
      cache.GetArpTableIdsByRouterPortId(step.asked, &ids);
    }
    std::vector<uint64_t> got;
    for (const auto& id : ids) got.push_back(id.lo());
    EXPECT_EQ(got, step.expected);
  }
}

TEST(L3CacheQueriesTest, PrefixListIndexNeedsItsField) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL3Table cache;
  db::PrefixListMsg indexed, bare;
  // Zero is set explicitly, so the getter has to ask whether the field is present and not whether
  // its value is non-zero.
  indexed.set_index(0);
  Apply(cache, {Whole(12, indexed, 1), Whole(12, bare, 2)});
  // Starts at something other than the expected 0, so the check below proves that the getter wrote
  // the value.
  uint32_t index = 9;
  EXPECT_TRUE(cache.GetPrefixListIndex(Id(1), &index));
  EXPECT_EQ(index, 0u);
  LogCapture logs;
  EXPECT_FALSE(cache.GetPrefixListIndex(Id(2), &index));
  EXPECT_TRUE(
      logs.HasTag("errorCode:LCP00920",
                  "No prefix list index set in protobuf msg for prefix list 00000000-0000-0000-0000-000000000002"));
  // List 3 is not stored, which fails as well, before there is an index to look for.
  EXPECT_FALSE(cache.GetPrefixListIndex(Id(3), &index));
}

}  // namespace
}  // namespace Havlo
