// The L2 cache's value keys, observer registration and queries.
#include <string>

#include "runtime/GlobalLock.h"
#include "tests/l2cache/L2CacheFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// Checks how the L2 cache derives a two-part value key from a serialized property, how observers
// are registered, and what the queries return. The key tests call a static function on plain
// arrays and need no fixture. The query tests share a fixture that fills the desired and the
// runtime half with one full sync apiece and then empties the call journal, so the expected rows,
// keys and counts follow from that content. Queries append to the caller's list and answer false
// on a miss, leaving the list as it was.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  // push_back keeps zero bytes, and kIpv6Counting starts with one; a string made from a plain
  // literal would end there.
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}
// Every byte equals its own index, so a key shows where its bytes came from: 0x0706050403020100
// has byte 0 lowest and byte 7 highest, and the second part holds bytes 8 to 15 in the same way.
const std::string kIpv6Counting = Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

// One property value with the key expected from it. Keys start at {0, 0} in this table, so an
// expected 0 can mean written or left alone; the next test tells the two apart.
struct KeyCase {
  const char* name;
  uint32_t property;
  std::string value;
  uint64_t part1;
  uint64_t part2;
};

TEST(L2ValueKeyTest, KeysByPropertyType) {
  db::IpAddressMsg neither;
  db::LogSwitchIpEntryMsg noAddress;
  // With just the MAC set, the message parses but holds no IP, which gives the key {0, 0}.
  noAddress.mutable_mac()->set_mac(5);
  // A VTEP key carries the label and the address family, not the address: label 7 with 0x0a000001
  // gives {7, 4}, with an IPv6 address {7, 6}. An empty or damaged VTEP has label 0 and counts as
  // family 6, giving {0, 6}.
  const KeyCase cases[] = {
      {"VTEP IPv4", L2::L2_VTEP, VtepValue(7, 0x0a000001), 7, 4},
      {"VTEP IPv6", L2::L2_VTEP, Vtep6Value(7, kIpv6Counting), 7, 6},
      {"VTEP without address or label", L2::L2_VTEP, "", 0, 6},
      {"VM IPv4", L2::L2_VM_IP, IpValue(0xc0a80101), 0xc0a80101, 0},
      {"VM IPv6", L2::L2_VM_IP, Ip6Value(kIpv6Counting), 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull},
      // Short and long IPv6 fields: missing bytes count as 0, bytes past 16 are ignored.
      {"VM IPv6 of 3 bytes", L2::L2_VM_IP, Ip6Value(Bytes({1, 2, 3})), 0x030201, 0},
      {"VM IPv6 of 10 bytes", L2::L2_VM_IP, Ip6Value(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), 0x0807060504030201ull,
       0x0a09},
      {"VM IPv6 of 17 bytes", L2::L2_VM_IP, Ip6Value(kIpv6Counting + "\xff"), 0x0706050403020100ull,
       0x0f0e0d0c0b0a0908ull},
      {"VM IP without address", L2::L2_VM_IP, noAddress.SerializeAsString(), 0, 0},
      {"VM MAC", L2::L2_VM_MAC, MacValue(0x0a1b2c3d4e5full), 0x0a1b2c3d4e5full, 0},
      {"group label", L2::L2_VTEP_GROUP_LABEL, LabelValue(5001), 5001, 0},
      {"group", L2::L2_VTEP_GROUP, GroupValue(42, 1), 42, 0},
      {"damaged VTEP", L2::L2_VTEP, "\xff\xff\xff", 0, 6},
      {"unknown property", 305, VtepValue(7, 1), 0, 0},
  };
  for (const KeyCase& c : cases) {
    // Reset for every case, because some types write just the first part and the previous case's
    // second part would show through.
    uint64_t key[2] = {0, 0};
    StateCacheL2Table::GetL2PropertyValueKeyFromString(c.value, c.property, key);
    EXPECT_EQ(key[0], c.part1) << c.name;
    EXPECT_EQ(key[1], c.part2) << c.name;
  }
}

// The start values 11 and 22 make an untouched part visible. A MAC replaces the first with 5 and
// leaves 22, so a caller that compares both parts has to clear the array beforehand.
TEST(L2ValueKeyTest, UnusedPartsKeepTheCallersValueAndUnknownTypesAreLogged) {
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  uint64_t key[2] = {11, 22};
  StateCacheL2Table::GetL2PropertyValueKeyFromString(MacValue(5), L2::L2_VM_MAC, key);
  EXPECT_EQ(key[0], 5u);
  EXPECT_EQ(key[1], 22u);
  // The array now holds {5, 22}, so the two zeros below prove that an unknown type clears both
  // parts instead of leaving them.
  StateCacheL2Table::GetL2PropertyValueKeyFromString(MacValue(5), 305, key);
  EXPECT_EQ(key[0], 0u);
  EXPECT_EQ(key[1], 0u);
  EXPECT_TRUE(logs.Contains("L2Cache: GetL2PropertyValueKeyFromString: invalid property type 305"));
}

TEST_F(L2CacheTest, RegistrationIsByPointerWithoutDuplicates) {
  LogCapture logs;
  cache_->RegisterDesiredStateObserver(&desired_);  // already there
  EXPECT_TRUE(logs.Contains("L2Cache: register existing remote l2 cache observer"));
  EXPECT_FALSE(cache_->RegisterRuntimeStateObserver(&runtime_));
  EXPECT_TRUE(logs.Contains("L2Cache: register existing runtime l2 cache observer"));

  // A valid observer whose address is in neither list, so both removals fail. It writes to the
  // fixture's journal, where its later call is counted.
  RecordingL2Observer stranger("x", journal_);
  EXPECT_FALSE(cache_->UnregisterDesiredStateObserver(&stranger));
  EXPECT_TRUE(logs.Contains("L2Cache: unregister non-existent desired state l2 observer!"));
  EXPECT_FALSE(cache_->UnregisterRuntimeStateObserver(&stranger));
  EXPECT_TRUE(logs.Contains("L2Cache: unregister non-existent runtime state l2 observer!"));

  // One element each: a single desired full sync reaches the desired observer once.
  Desired({}, true);
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({}, true)});
  // The first removal takes out the single element and the second finds none, which also shows
  // that the repeated registration above left no copy behind.
  EXPECT_TRUE(cache_->UnregisterDesiredStateObserver(&desired_));
  EXPECT_FALSE(cache_->UnregisterDesiredStateObserver(&desired_));
  EXPECT_TRUE(cache_->RegisterRuntimeStateObserver(&stranger));  // notified after "r"
  // A delta with one new object: runtime_ and stranger hear it once each, hence two calls.
  Runtime({Obj(25, Ls(1), 1)});
  ASSERT_EQ(TakeCalls().size(), 2u);
  // stranger ends with this test body while the fixture's cache lives on, so its pointer has to
  // leave the list first.
  cache_->UnregisterRuntimeStateObserver(&stranger);
  // Puts back the registration that the fixture had made and that was taken out above.
  cache_->RegisterDesiredStateObserver(&desired_);
}

// Fixed content for the query tests: 11 desired entries (8 for switch 1, 2 for routing domain 2, 1
// for group 42) and 3 runtime entries. The tests rely on these counts and on the insertion order,
// so a record added here changes expected rows, sizes and logs below.
class L2QueriesTest : public L2CacheTest {
 protected:
  // MacValue(0xa) and MacValue(0xa, 9) are different values with the same key {0xa, 0}; both are
  // stored, and a lookup by key has to choose between them.
  L2QueriesTest() {
    // Desired: switch 1 with two VTEPs of one label (IPv4 and IPv6), three MACs, an IPv6 IP;
    // routing domain 2 with a label; group 42. Runtime: switch 1 with a VTEP and a MAC.
    Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, L2::L2_VTEP, VtepValue(7, 1)),
             Prop(27, Ls(1), 1, L2::L2_VTEP, Vtep6Value(7, kIpv6Counting)),
             Prop(27, Ls(1), 1, L2::L2_VM_MAC, MacValue(0xa)), Prop(27, Ls(1), 1, L2::L2_VM_MAC, MacValue(0xb)),
             Prop(27, Ls(1), 1, L2::L2_VM_MAC, MacValue(0xc)), Prop(27, Ls(1), 1, L2::L2_VM_MAC, MacValue(0xa, 9)),
             Prop(27, Ls(1), 1, L2::L2_VM_IP, Ip6Value(kIpv6Counting)), Obj(28, Ls(2), 1),
             Prop(28, Ls(2), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(3)),
             Prop(162, "42", 1, L2::L2_VTEP_GROUP, GroupValue(42, 1))},
            true);
    Runtime({Obj(25, Ls(1), 1), Prop(25, Ls(1), 1, L2::L2_VTEP, VtepValue(8, 5)),
             Prop(25, Ls(1), 1, L2::L2_VM_MAC, MacValue(0xd))},
            true);
    // Drops the setup notifications so that the tests start with an empty journal.
    TakeCalls();
  }
  // Named objects, because several queries take the property id by address, as in &kMac.
  const uint32_t kVtep = L2::L2_VTEP, kMac = L2::L2_VM_MAC, kIp = L2::L2_VM_IP, kGroup = L2::L2_VTEP_GROUP;
};

TEST_F(L2QueriesTest, DumpsAndObjectQueriesAppendInIndexOrder) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::list<L2StateCacheEntry> out(1);  // queries append; the first element stays
  EXPECT_TRUE(cache_->GetRuntimeStateEntries(&out));
  // The element put there beforehand plus 3 runtime entries; std::next below skips the former. In
  // the rows, an object entry has property 0 and an empty value and comes before the object's
  // properties.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(Rows({std::next(out.begin()), out.end()}),
            (std::vector<Row>{{Ls(1), 25, 0, ""}, {Ls(1), 25, kVtep, VtepValue(8, 5)}, {Ls(1), 25, kMac, MacValue(0xd)}}));
  EXPECT_EQ(out.back().valueKey128, (L2ValueKey128{0xd, 0}));
  // The fixture applied one full sync to this half, and its entries carry that version.
  EXPECT_EQ(out.back().fullSyncVersion, 1u);

  std::list<L2StateCacheEntry> types;
  // 303 in the expected rows is the number of L2_VTEP_GROUP_LABEL, the one property the fixture
  // gives type 28.
  EXPECT_TRUE(cache_->QueryDesiredObjectsByType(28, &types));
  EXPECT_EQ(Rows(types), (std::vector<Row>{{Ls(2), 28, 0, ""}, {Ls(2), 28, 303, LabelValue(3)}}));
  // The runtime half holds type 25 alone, so this misses and the two rows of the query before stay
  // as they are.
  EXPECT_FALSE(cache_->QueryRuntimeObjectsByType(26, &types));
  EXPECT_EQ(types.size(), 2u);

  std::list<L2StateCacheEntry> object;
  EXPECT_TRUE(cache_->QueryDesiredObject(Ls(1), &object));
  // The object entry, 2 VTEPs, 4 MACs and 1 IP.
  EXPECT_EQ(object.size(), 8u);
  EXPECT_FALSE(cache_->QueryDesiredObject(Ls(3), &object));

  std::list<L2StateCacheEntry> byProperty;
  EXPECT_TRUE(cache_->QueryRuntimeObjectsByTypeAndProperty(25, &kMac, &byProperty));
  EXPECT_EQ(Rows(byProperty), (std::vector<Row>{{Ls(1), 25, kMac, MacValue(0xd)}}));
  EXPECT_FALSE(cache_->QueryRuntimeObjectsByTypeAndProperty(25, &kIp, &byProperty));

  std::list<L2StateCacheEntry> empty;
  StateCacheL2Table fresh;
  // A dump of a cache without entries still succeeds, unlike a query by type or object, which
  // answers false when it finds nothing.
  EXPECT_TRUE(fresh.GetDesiredStateEntries(&empty));
  EXPECT_TRUE(empty.empty());
}

TEST_F(L2QueriesTest, TheObjectsOfOneValueKeyInTheOrderTheyGotIt) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // Label 3 named by switches 5 and 1 (after 5), by another switch with label 4, and by the
  // routing domain of the fixture; switch 5 names it again after a delete.
  Desired({Obj(27, Ls(5), 1), Prop(27, Ls(5), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(3)), Obj(27, Ls(4), 1),
           Prop(27, Ls(4), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(4)),
           Prop(27, Ls(1), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(3)), Prop(27, Ls(1), 1, L2::L2_VM_MAC, MacValue(3))},
          false);
  const uint32_t kLabel = L2::L2_VTEP_GROUP_LABEL;
  std::list<L2StateCacheEntry> out;
  // The order is that of gaining the value, not of the object id: switch 5 got label 3 first and
  // so precedes switch 1.
  EXPECT_TRUE(cache_->QueryDesiredObjectsByValueKey(27, kLabel, 3, &out));
  EXPECT_EQ(Rows(out), (std::vector<Row>{{Ls(5), 27, kLabel, LabelValue(3)}, {Ls(1), 27, kLabel, LabelValue(3)}}));
  // The object type is part of the lookup, so the routing domain needs its own query; its row
  // lands behind the two already in the list.
  EXPECT_TRUE(cache_->QueryDesiredObjectsByValueKey(28, kLabel, 3, &out));
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back().objectId, Ls(2));

  // Operation 2 takes the label from switch 5 but leaves its object entry, so the delta that
  // follows is accepted and the value counts as new. Switch 5 thereby moves from first to last.
  Desired({Prop(27, Ls(5), 2, L2::L2_VTEP_GROUP_LABEL, LabelValue(3))}, false);
  Desired({Prop(27, Ls(5), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(3))}, false);
  std::list<L2StateCacheEntry> again;
  EXPECT_TRUE(cache_->QueryDesiredObjectsByValueKey(27, kLabel, 3, &again));
  EXPECT_EQ(Rows(again), (std::vector<Row>{{Ls(1), 27, kLabel, LabelValue(3)}, {Ls(5), 27, kLabel, LabelValue(3)}}));

  // Other labels, types and properties stay out; a miss appends nothing and is logged.
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  std::list<L2StateCacheEntry> none;
  EXPECT_FALSE(cache_->QueryDesiredObjectsByValueKey(27, kLabel, 9, &none));
  // Label 3 exists in the desired half for types 27 and 28, not for 25.
  EXPECT_FALSE(cache_->QueryDesiredObjectsByValueKey(25, kLabel, 3, &none));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(logs.Contains("L2Cache: object type 27 does not exists in desired cache with type: "
                            "L2_VTEP_GROUP_LABEL, valueKey: 9"));
}

// The queries miss at different depths: an unknown type, an unknown object, an object without the
// property, a property without the key. The records differ in wording from query to query and are
// compared literally, so a changed log text has to be changed here too.
TEST_F(L2QueriesTest, MissesWriteTheirDebugRecords) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  std::list<L2StateCacheEntry> out;
  std::list<std::string> values;
  std::string value;
  const uint64_t key = 99;
  const uint64_t key128[2] = {99, 1};
  EXPECT_FALSE(cache_->QueryDesiredObjectsByType(25, &out));
  EXPECT_FALSE(cache_->QueryRuntimeObjectsByType(27, &out));
  EXPECT_FALSE(cache_->QueryRuntimeObjectsByTypeAndProperty(26, &kVtep, &out));
  EXPECT_FALSE(cache_->QueryDesiredObject(Ls(3), &out));
  // Routing domain 2 exists but has a label as its sole property, so it is the property that is
  // missing.
  EXPECT_FALSE(cache_->QueryDesiredProperties(Ls(2), &kMac, &values));
  EXPECT_FALSE(cache_->GetDesiredPropertyByValueKey(Ls(1), &kMac, &key, &value));
  EXPECT_FALSE(cache_->GetDesiredPropertyByValueKey128(Ls(1), &kMac, key128, &value));
  EXPECT_FALSE(cache_->HasRuntimePropertyByValueKey128(Ls(1), &kMac, key128));
  const std::string id3 = "00000000-0000-0015-0000-000000000003";
  const std::string id1 = "00000000-0000-0015-0000-000000000001";
  for (const std::string& text : std::vector<std::string>{
           "L2Cache: object type 25 does not exists in desired cache",
           "L2Cache: object type 27 does not exists in runtime cache",
           "L2Cache: object type 26 does not exist in runtime cache",
        "L2Cache: object " + id3 + " does not exists in desired cache",
        "L2Cache: property does not exist: objectID : 00000000-0000-0015-0000-000000000002 , type: L2_VM_MAC",
        "L2Cache: property does not exist: objectID : " + id1 + " , type: L2_VM_MAC, valueKey: 99",
        "L2Cache: property does not exist: objectID : " + id1 +
            " , type: L2_VM_MAC, valueKey128.part1 : 99, valueKey128.part2 : 1",
        "L2Cache: runtime property does not exist: objectID : " + id1 +
            " , type: L2_VM_MAC, valueKey128.part1 : 99, valueKey128.part2 : 1"}) {
    EXPECT_TRUE(logs.Contains(text)) << text;
  }
  // One set of outputs served all the misses, so a value written by one of them would show here.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(value.empty());
}

TEST_F(L2QueriesTest, PropertyValuesAndValueKeyLookups) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // An element already in the list must stay in front of the appended ones.
  std::list<std::string> values{"kept"};
  EXPECT_TRUE(cache_->QueryDesiredProperties(Ls(1), &kMac, &values));
  EXPECT_EQ(values, (std::list<std::string>{"kept", MacValue(0xa), MacValue(0xb), MacValue(0xc), MacValue(0xa, 9)}));
  std::list<std::string> runtimeValues;
  EXPECT_TRUE(cache_->QueryRuntimeProperties(Ls(1), &kVtep, &runtimeValues));
  EXPECT_EQ(runtimeValues, std::list<std::string>{VtepValue(8, 5)});

  std::string value;
  const uint64_t group = 42, label = 7, mac = 0xa;
  // A one-part lookup finds keys whose second part is 0, such as {42, 0} for this group. VTEP and
  // IPv6 keys need the two-part form.
  EXPECT_TRUE(cache_->GetDesiredPropertyByValueKey("42", &kGroup, &group, &value));
  EXPECT_EQ(value, GroupValue(42, 1));
  EXPECT_FALSE(cache_->GetDesiredPropertyByValueKey(Ls(1), &kVtep, &label, &value));  // part2 is 4 or 6
  // Two entries share the MAC key: the one inserted first answers.
  EXPECT_TRUE(cache_->GetDesiredPropertyByValueKey(Ls(1), &kMac, &mac, &value));
  EXPECT_EQ(value, MacValue(0xa));

  // Same label, different address family: the second part chooses between the switch's two VTEPs.
  const uint64_t v6[2] = {7, 6}, v4[2] = {7, 4};
  EXPECT_TRUE(cache_->GetDesiredPropertyByValueKey128(Ls(1), &kVtep, v6, &value));
  EXPECT_EQ(value, Vtep6Value(7, kIpv6Counting));
  EXPECT_TRUE(cache_->GetDesiredPropertyByValueKey128(Ls(1), &kVtep, v4, &value));
  EXPECT_EQ(value, VtepValue(7, 1));
  const uint64_t ip6[2] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  EXPECT_TRUE(cache_->GetDesiredPropertyByValueKey128(Ls(1), &kIp, ip6, &value));
  const uint64_t ip6Low = ip6[0];
  // The low half is right, but the stored second part is 0x0f0e0d0c0b0a0908 and not 0, so there is
  // no match.
  EXPECT_FALSE(cache_->GetDesiredPropertyByValueKey(Ls(1), &kIp, &ip6Low, &value));

  const uint64_t runtimeVtep[2] = {8, 4}, runtimeMac = 0xd;
  EXPECT_TRUE(cache_->HasRuntimePropertyByValueKey128(Ls(1), &kVtep, runtimeVtep));
  EXPECT_TRUE(cache_->HasRuntimePropertyByValueKey(Ls(1), &kMac, &runtimeMac));
  // Both values have the key {0xd, 0}. The value query compares more than the key and accepts just
  // the stored bytes.
  const std::string exact = MacValue(0xd), other = MacValue(0xd, 1);
  EXPECT_TRUE(cache_->HasRuntimePropertyValue(Ls(1), &kMac, &exact));
  EXPECT_FALSE(cache_->HasRuntimePropertyValue(Ls(1), &kMac, &other));
}

// GetCacheSize adds to what the counters hold, so a caller has to start from 0 to get the size
// itself; started at 1000, the counter ends at the size plus 1000.
TEST_F(L2QueriesTest, CacheSizeAddsToTheCountersAndLogsThem) {
  LogCapture logs;
  uint32_t runtimeBytes = 0, desiredBytes = 0;
  cache_->GetCacheSize(&runtimeBytes, &desiredBytes);
  // Lower bounds of 28 bytes per entry: 3 runtime entries give 84, 11 desired ones 308.
  EXPECT_GE(runtimeBytes, 3u * 28u);
  EXPECT_GE(desiredBytes, 11u * 28u);
  uint32_t runtimeAgain = 1000, desiredAgain = 2000;
  cache_->GetCacheSize(&runtimeAgain, &desiredAgain);
  EXPECT_EQ(runtimeAgain, runtimeBytes + 1000);
  EXPECT_EQ(desiredAgain, desiredBytes + 2000);
  EXPECT_TRUE(logs.Contains("L2Cache: L2 runtime cache size(bytes): " + std::to_string(runtimeBytes)));
  EXPECT_TRUE(logs.Contains("L2Cache: L2 desired cache size(bytes): " + std::to_string(desiredBytes)));
  // The number counts object and property entries alike: 8 + 2 + 1.
  EXPECT_TRUE(logs.Contains("L2Cache: L2 desired cache size(number): 11"));
}

}  // namespace
}  // namespace Havlo::test
