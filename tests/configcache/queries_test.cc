// The config cache's queries, asked as its readers ask them: holding the process-wide lock.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <optional>
#include <vector>

#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "statecache/ConfigCacheHalf.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;

// These tests fill the desired half of a StateCacheConfigTable and check what its queries return,
// what they log and what they leave in their output arguments. Most start from the fixture's small
// set of switches, ports and a transport node, loaded as a full sync, and some apply deltas or
// further full syncs on top. Reads are made with the process-wide lock held. The same value can be
// reached by message id, by the id's two halves, in place or through an object handle, and several
// tests hold these ways against each other, including their log lines. The builders below produce
// the serialized protobuf values that the cache stores and the queries decode.
constexpr uint32_t LS = ObjType::LOG_SWITCH_CONFIG, LSP = ObjType::LOG_SWITCH_PORT_CONFIG,
                   TN = ObjType::TRANSPORT_NODE_CONFIG;


// A stored property is a whole LogSwitchConfigMsg with just the field in question set. A VNI of 0
// leaves that field out, so SwitchValue(0, 10) carries VLAN 10 and nothing else.
std::string SwitchValue(uint32_t vni, std::optional<uint32_t> vlan = {}, std::optional<uint64_t> zone = {}) {
  db::LogSwitchConfigMsg ls;
  if (vni) ls.set_vni(vni);
  if (vlan) ls.set_vlan(*vlan);
  if (zone) *ls.mutable_transport_zone_id() = Uuid128(*zone);
  return ls.SerializeAsString();
}

std::string VifAttachment(const std::string& vif, const std::string& portId) {
  db::LogSwitchPortConfigMsg port;
  auto* a = port.mutable_attachment()->mutable_vif();
  a->set_vif_id(vif);
  // An empty port id leaves the field unset, as for port 13, whose GetPortIdByLsp then falls back
  // to the port's own uuid.
  if (!portId.empty()) a->set_port_id(portId);
  return port.SerializeAsString();
}

// A port linked this way has an attachment but no VIF, so the VIF queries have nothing to return
// for it.
std::string LinkAttachment(uint64_t link) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_attachment()->mutable_link()->mutable_link_id() = Uuid128(link);
  return port.SerializeAsString();
}

// H1 serves zones Z1 and Z2, H2 zone Z2, H3 none.
std::string TransportSwitches() {
  db::TransportNodeConfigMsg node;
  auto* h1 = node.add_transport_switches();
  h1->set_host_switch_id("H1");
  *h1->add_transport_zone_ids() = Uuid128(101);
  *h1->add_transport_zone_ids() = Uuid128(102);
  // H2 shares zone 102 with H1, so a lookup by that zone has two candidates and the list order
  // decides.
  auto* h2 = node.add_transport_switches();
  h2->set_host_switch_id("H2");
  *h2->add_transport_zone_ids() = Uuid128(102);
  node.add_transport_switches()->set_host_switch_id("H3");
  return node.SerializeAsString();
}

// Each property's value through one FindDesiredObject handle answers, and logs, as
// FindPropertyValue of that property; Exists() says whether any entry has the id.
void ExpectObjectAnswersAsPointLookups(const StateCacheConfigTable& table, uint64_t lo,
                                       const std::vector<uint32_t>& properties, bool exists)
    XAL_REQUIRES(processMutex) {
  // Misses are logged at debug level. At a higher level both logs would stay empty for a miss and
  // comparing them would prove nothing.
  test::ScopedLogLevel level(kLogDebug);
  const db::UuidMsg id = Uuid128(lo);
  // One handle serves the whole property list, and the table is not updated while it is in use.
  const StateCacheConfigTable::DesiredObject object = table.FindDesiredObject(id.hi(), id.lo());
  EXPECT_EQ(object.Exists(), exists) << lo;
  for (const uint32_t property : properties) {
    SCOPED_TRACE(std::to_string(lo) + "/" + std::to_string(property));
    LogCapture log;
    const std::string* expected = table.FindPropertyValue(id.hi(), id.lo(), property);
    const std::vector<std::string> expectedLog = log.Lines();
    // Cleared so that the handle's lines are compared alone with those of the point lookup.
    log.Clear();
    const std::string* value = object.Value(property);
    // This compares addresses, not texts: both ways must lead to the same stored string, or both
    // to null.
    EXPECT_EQ(value, expected);  // the same text in place
    EXPECT_EQ(log.Lines(), expectedLog);
  }
}

class QueriesTest : public ::testing::Test {
 protected:
  QueriesTest() {
    // Switch 1 (VNI 5001, VLAN 10, zone Z2), switch 2 (VNI 5002, no zone); port 11 on switch 1
    // with VIF "vif-11" and datapath port "qv-11"; port 12 on switch 2 linked to router port 99;
    // port 13 attached to a VIF without a port id; the transport node 50.
    Records records{ObjectRecord(LS, 1),
                    PropertyRecord(LS, 1, Prop::LS_VNI, SwitchValue(5001)),
                    PropertyRecord(LS, 1, Prop::LS_VLAN, SwitchValue(0, 10)),
                    PropertyRecord(LS, 1, Prop::LS_TRANSPORT_ZONE_ID, SwitchValue(0, {}, 102)),
                    ObjectRecord(LS, 2),
                    PropertyRecord(LS, 2, Prop::LS_VNI, SwitchValue(5002)),
                    ObjectRecord(LSP, 11),
                    PropertyRecord(LSP, 11, Prop::LSP_SWITCH_ID, SwitchIdValue(1)),
                    PropertyRecord(LSP, 11, Prop::LSP_ATTACHMENT, VifAttachment("vif-11", "qv-11")),
                    ObjectRecord(LSP, 12),
                    PropertyRecord(LSP, 12, Prop::LSP_SWITCH_ID, SwitchIdValue(2)),
                    PropertyRecord(LSP, 12, Prop::LSP_ATTACHMENT, LinkAttachment(99)),
                    ObjectRecord(LSP, 13),
                    PropertyRecord(LSP, 13, Prop::LSP_ATTACHMENT, VifAttachment("vif-13", "")),
                    ObjectRecord(TN, 50),
                    PropertyRecord(TN, 50, Prop::TN_TRANSPORT_SWITCHES, TransportSwitches())};
    // The true makes this the first full sync, which is why entries read straight afterwards carry
    // version 1. The member table_ is initialized before the constructor body runs, so it can be
    // used here.
    table_->UpdateDesiredState(records, true);
  }

  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
};

TEST_F(QueriesTest, EntryLists) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  std::list<StateCacheEntry> out;
  ASSERT_TRUE(table_->QueryObjectPropertyByType(LS, Prop::LS_VNI, &out));
  ASSERT_EQ(out.size(), 2u);
  // The whole entry is compared: id, type, property, value and, last, the version of the half
  // after the fixture's one full sync.
  EXPECT_EQ(out.front(), StateCacheEntry(Id(1), LS, Prop::LS_VNI, SwitchValue(5001), 1));
  // Both switches exist but neither has a name, and a query that matches no entry returns false.
  EXPECT_FALSE(table_->QueryObjectPropertyByType(LS, Prop::LS_SWITCH_NAME, &out));

  out.clear();
  ASSERT_TRUE(table_->QueryObjectsByType(LSP, &out));
  EXPECT_EQ(out.size(), 8u);  // three object entries and five properties
  EXPECT_FALSE(table_->QueryObjectsByType(ObjType::PROFILE, &out));

  out.clear();
  ASSERT_TRUE(table_->QueryObjectPropertiesById(Uuid128(11), LSP, &out));
  EXPECT_EQ(out.size(), 3u);
  // The object's own entry has property type 0 and comes ahead of its properties, because the
  // fixture added it first.
  EXPECT_EQ(out.front().propertyType, 0u);
  EXPECT_FALSE(table_->QueryObjectProperties(Id(11), LS, &out));  // the id under another type
  // The failed query leaves the three entries of the previous one in the list.
  EXPECT_EQ(out.size(), 3u);

  // The existence test answers as the query, and leaves nothing behind.
  for (const auto& [id, type] : std::vector<std::pair<int, uint32_t>>{{11, LSP}, {11, LS}, {1, LS}, {99, LSP}}) {
    // A fresh list for each pair, so that nothing from an earlier query is carried along. Port 11
    // and switch 1 are held; id 11 as a switch and id 99 as a port are not.
    std::list<StateCacheEntry> entries;
    EXPECT_EQ(table_->HasObjectById(Uuid128(id), type), table_->QueryObjectPropertiesById(Uuid128(id), type, &entries))
        << id << " " << type;
  }
}

// An object's entries come in the order they were added, after deletes and re-adds too, and
// only those of the asked type.
TEST_F(QueriesTest, ObjectPropertiesKeepTheirOrderAndType) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  // Deleting the attachment and adding it again moves it behind the QoS entry added in between.
  // The last two records give id 11 a second life as a switch, with entries that must stay apart
  // from those of the port.
  Records changes{PropertyRecord(LSP, 11, Prop::LSP_ATTACHMENT, "", OPERATION_DELETE),
                  PropertyRecord(LSP, 11, Prop::LSP_QOS, "q"),
                  PropertyRecord(LSP, 11, Prop::LSP_ATTACHMENT, VifAttachment("vif-11", "qv-11")),
                  ObjectRecord(LS, 11), PropertyRecord(LS, 11, Prop::LS_VNI, SwitchValue(11))};
  table_->UpdateDesiredState(changes, false);
  const auto properties = [&](uint32_t type) XAL_REQUIRES(processMutex) {
    std::list<StateCacheEntry> out;
    std::vector<uint32_t> found;
    // A query without a match turns into an empty vector, which is how the deleted switch shows up
    // below.
    if (!table_->QueryObjectPropertiesById(Uuid128(11), type, &out)) return found;
    for (const auto& e : out) found.push_back(e.propertyType);
    return found;
  };
  EXPECT_EQ(properties(LSP), (std::vector<uint32_t>{0, Prop::LSP_SWITCH_ID, Prop::LSP_QOS, Prop::LSP_ATTACHMENT}));
  EXPECT_EQ(properties(LS), (std::vector<uint32_t>{0, Prop::LS_VNI}));
  // Deleting the object entry of switch 11 takes its VNI with it, while the port with the same id
  // keeps its four entries.
  Records removal{ObjectRecord(LS, 11, OPERATION_DELETE)};
  table_->UpdateDesiredState(removal, false);
  EXPECT_EQ(properties(LS), (std::vector<uint32_t>{}));
  EXPECT_EQ(properties(LSP).size(), 4u);
}

TEST_F(QueriesTest, QueryByTypeReportsTheHalfsCurrentVersion) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  Records again{ObjectRecord(LS, 1), PropertyRecord(LS, 1, Prop::LS_VNI, SwitchValue(5001)), ObjectRecord(LS, 3),
                PropertyRecord(LS, 3, Prop::LS_VNI, SwitchValue(7))};
  // Although declared second, this delta is applied first. Switch 9 is then stored but missing
  // from the full sync, which sweeps it together with the fixture's switch 2 and leaves switches 1
  // and 3.
  Records delta{PropertyRecord(LS, 9, Prop::LS_VNI, SwitchValue(9))};
  table_->UpdateDesiredState(delta, false);  // stored under version 1
  table_->UpdateDesiredState(again, true);   // version 2; switch 9 is swept
  std::list<StateCacheEntry> out;
  ASSERT_TRUE(table_->QueryObjectPropertyByType(LS, Prop::LS_VNI, &out));
  ASSERT_EQ(out.size(), 2u);
  // Switch 1 came again with the value it already had and still reports version 2.
  for (const auto& e : out) EXPECT_EQ(e.fullSyncVersion, 2u);
}

TEST_F(QueriesTest, PropertyValues) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  test::ScopedLogLevel level(kLogDebug);  // misses are debug records
  LogCapture log;
  // The marker text shows whether a lookup wrote to its output. It is set again after the hit
  // below, because a miss must leave the argument as it was.
  std::string value = "untouched";
  EXPECT_TRUE(table_->GetPropertyValue(Uuid128(1), Prop::LS_VLAN, &value));
  EXPECT_EQ(value, SwitchValue(0, 10));
  value = "untouched";
  // Property 0 is the object's own entry and not a value, so asking for it is a miss even though
  // the object exists. The log names that property INVALID_PROPERTY.
  EXPECT_FALSE(table_->GetPropertyValue(Uuid128(1), 0, &value));
  EXPECT_TRUE(log.Contains("ConfigCache: object exists, but property does not exist: 2748, 1, INVALID_PROPERTY"));
  EXPECT_FALSE(table_->GetPropertyValue(Uuid128(1), Prop::LS_SWITCH_NAME, &value));
  EXPECT_EQ(value, "untouched");

  uint32_t number = 0;
  EXPECT_TRUE(table_->GetLogSwitchVni(Uuid128(2), &number));
  EXPECT_EQ(number, 5002u);
  EXPECT_TRUE(table_->GetLogSwitchVlan(Uuid128(1), &number));
  EXPECT_EQ(number, 10u);
  // Switch 77 is unknown, so there is no VNI to decode and the lookup reports false.
  EXPECT_FALSE(table_->GetLogSwitchVni(Uuid128(77), &number));
  db::UuidMsg id;
  EXPECT_TRUE(table_->GetLogSwitchIdOfPort(Uuid128(12), &id));
  EXPECT_EQ(id.lo(), 2u);
  EXPECT_TRUE(table_->GetTransportZoneIdOfLogSwitch(Id(1), &id));
  EXPECT_EQ(id.lo(), 102u);
  // Switch 2 exists but has no transport zone entry, which is also a false.
  EXPECT_FALSE(table_->GetTransportZoneIdOfLogSwitch(Id(2), &id));

  // The VIF's port id is returned when there is one; otherwise the caller gets the port's uuid as
  // text and not an empty string.
  EXPECT_EQ(table_->GetPortIdByLsp(Id(11)), "qv-11");
  EXPECT_EQ(table_->GetPortIdByLsp(Id(12)), UuidBytesToString(Id(12)));  // a link attachment
  EXPECT_EQ(table_->GetPortIdByLsp(Id(13)), UuidBytesToString(Id(13)));  // no port id
  EXPECT_EQ(table_->GetVifIdByLsp(Id(11)), "vif-11");
  // An empty string stands for a port without a VIF and, below, for an unknown port, so a caller
  // cannot tell the two apart by the result.
  EXPECT_EQ(table_->GetVifIdByLsp(Id(12)), "");
  // The lookups above may have logged misses; clearing them makes the check below speak for port
  // 404 alone.
  log.Clear();
  EXPECT_EQ(table_->GetVifIdByLsp(Id(404)), "");
  EXPECT_TRUE(log.Lines().empty());  // not even at debug level
}

// The lookups by the id's halves, with a copy or in place, answer and log as the lookup by
// message: a value, a property the object lacks, the object entry itself, an unknown object.
TEST_F(QueriesTest, LookupsByHalvesAnswerAsByMessage) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  test::ScopedLogLevel level(kLogDebug);
  struct Case {
    uint64_t id;
    uint32_t property;
  };
  // Two hits, then three kinds of miss: a property that switch 1 lacks, its object entry asked for
  // as a property, and an object that is not in the cache.
  const Case cases[] = {{1, Prop::LS_VLAN}, {11, Prop::LSP_ATTACHMENT}, {1, Prop::LS_SWITCH_NAME}, {1, 0},
                        {77, Prop::LS_VNI}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.property));
    const db::UuidMsg id = Uuid128(c.id);
    LogCapture byMessage;
    std::string expected = "untouched";
    const bool found = table_->GetPropertyValue(id, c.property, &expected);
    const std::vector<std::string> expectedLog = byMessage.Lines();
    byMessage.Clear();
    // The output starts from the same marker as in the first lookup, so on a miss the comparison
    // with expected also proves that this overload wrote nothing.
    std::string value = "untouched";
    EXPECT_EQ(table_->GetPropertyValue(id.hi(), id.lo(), c.property, &value), found);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(byMessage.Lines(), expectedLog);
    byMessage.Clear();
    const std::string* inPlace = table_->FindPropertyValue(id.hi(), id.lo(), c.property);
    // The in-place form has no separate result flag; a null pointer is its way of saying that no
    // value was found.
    EXPECT_EQ(inPlace != nullptr, found);
    if (inPlace != nullptr) {
      EXPECT_EQ(*inPlace, expected);
    }
    EXPECT_EQ(byMessage.Lines(), expectedLog);
  }
}

// The point lookups follow each change of the half: each step applies its records, then reads
// (switch, property); nullopt means no value.
TEST_F(QueriesTest, PointLookupsFollowAddsUpdatesAndDeletes) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  struct Step {
    const char* what;
    Records records;
    bool fullSync;
    uint64_t id;
    uint32_t property;
    std::optional<std::string> expected;
  };
  // The steps build on each other and cannot be reordered: each starts from the cache the previous
  // one left. A step with no records applies an empty delta, which changes nothing, and so just
  // reads another property or object after the same change.
  const std::vector<Step> steps = {
      {"a new switch's property", {ObjectRecord(LS, 5), PropertyRecord(LS, 5, Prop::LS_VNI, VniValue(55))}, false, 5,
       Prop::LS_VNI, VniValue(55)},
      {"its value changed", {PropertyRecord(LS, 5, Prop::LS_VNI, VniValue(56))}, false, 5, Prop::LS_VNI, VniValue(56)},
      {"another property of it", {PropertyRecord(LS, 5, Prop::LS_VLAN, SwitchValue(0, 7))}, false, 5, Prop::LS_VLAN,
       SwitchValue(0, 7)},
      {"the first one kept", {}, false, 5, Prop::LS_VNI, VniValue(56)},
      {"the property deleted", {PropertyRecord(LS, 5, Prop::LS_VNI, "", OPERATION_DELETE)}, false, 5, Prop::LS_VNI, {}},
      {"the other kept", {}, false, 5, Prop::LS_VLAN, SwitchValue(0, 7)},
      {"added again", {PropertyRecord(LS, 5, Prop::LS_VNI, VniValue(57))}, false, 5, Prop::LS_VNI, VniValue(57)},
      {"the object deleted", {ObjectRecord(LS, 5, OPERATION_DELETE)}, false, 5, Prop::LS_VNI, {}},
      {"its other property too", {}, false, 5, Prop::LS_VLAN, {}},
      {"a delta switch", {ObjectRecord(LS, 6), PropertyRecord(LS, 6, Prop::LS_VNI, VniValue(66))}, false, 6,
       Prop::LS_VNI, VniValue(66)},
      {"a full sync without it sweeps it",
       {ObjectRecord(LS, 1), PropertyRecord(LS, 1, Prop::LS_VNI, SwitchValue(5001)),
        PropertyRecord(LS, 1, Prop::LS_VLAN, SwitchValue(0, 11))},
       true, 6, Prop::LS_VNI, {}},
      {"and updates what it brings", {}, false, 1, Prop::LS_VLAN, SwitchValue(0, 11)},
      {"and sweeps what it did not bring", {}, false, 1, Prop::LS_TRANSPORT_ZONE_ID, {}},
      {"a property that came before its object",
       {PropertyRecord(LS, 7, Prop::LS_VNI, VniValue(77)), ObjectRecord(LS, 7),
        PropertyRecord(LS, 7, Prop::LS_VLAN, SwitchValue(0, 17))},
       false, 7, Prop::LS_VNI, VniValue(77)},
      {"the object's first entry deleted", {PropertyRecord(LS, 7, Prop::LS_VNI, "", OPERATION_DELETE)}, false, 7,
       Prop::LS_VNI, {}},
      {"its later entries still found", {}, false, 7, Prop::LS_VLAN, SwitchValue(0, 17)},
      {"and it takes new ones", {PropertyRecord(LS, 7, Prop::LS_VNI, VniValue(78))}, false, 7, Prop::LS_VNI,
       VniValue(78)},
      {"then the object's own entry deleted first", {ObjectRecord(LS, 7, OPERATION_DELETE)}, false, 7, Prop::LS_VLAN,
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The update works on a copy, so the table of steps stays as written.
    Records records = step.records;
    table_->UpdateDesiredState(records, step.fullSync);
    std::string value = "untouched";
    EXPECT_EQ(table_->GetPropertyValue(Uuid128(step.id), step.property, &value), step.expected.has_value());
    // On a hit the stored value must match, and on a miss the marker must still be there.
    EXPECT_EQ(value, step.expected.value_or("untouched"));
    // After each step all four switches are checked, not just the one the step names, so a change
    // that disturbed a neighbour would be noticed. The query by type LS can serve as the existence
    // flag because these ids have no entries of another type.
    for (const uint64_t id : {1, 5, 6, 7}) {
      std::list<StateCacheEntry> entries;
      ExpectObjectAnswersAsPointLookups(
          *table_, id, {0, Prop::LS_VNI, Prop::LS_VLAN, Prop::LS_TRANSPORT_ZONE_ID, Prop::LS_SWITCH_NAME},
          table_->QueryObjectProperties(Id(id), LS, &entries));
    }
  }
}

// One handle reads the entries of an object of two types (the first of each property, as the
// point lookup), a port's properties, and an unknown object's none.
TEST_F(QueriesTest, OneObjectsValuesThroughOneHandle) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  // Id 11 now has entries both as a port and as a switch. The handle is found by id alone, so it
  // must reach the properties of both types.
  Records changes{ObjectRecord(LS, 11), PropertyRecord(LS, 11, Prop::LS_VNI, SwitchValue(11)),
                  PropertyRecord(LSP, 11, Prop::LSP_QOS, "q")};
  table_->UpdateDesiredState(changes, false);
  // The list mixes port and switch properties on purpose. For port 12 the switch properties are
  // misses, and for id 404 all of them are.
  const std::vector<uint32_t> properties = {0, Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_QOS,
                                            Prop::LS_VNI, Prop::LS_VLAN};
  ExpectObjectAnswersAsPointLookups(*table_, 11, properties, true);
  ExpectObjectAnswersAsPointLookups(*table_, 12, properties, true);
  ExpectObjectAnswersAsPointLookups(*table_, 404, properties, false);
  const db::UuidMsg port = Uuid128(11);
  const StateCacheConfigTable::DesiredObject object = table_->FindDesiredObject(port.hi(), port.lo());
  ASSERT_NE(object.Value(Prop::LSP_ATTACHMENT), nullptr);
  EXPECT_EQ(*object.Value(Prop::LSP_ATTACHMENT), VifAttachment("vif-11", "qv-11"));
  ASSERT_NE(object.Value(Prop::LS_VNI), nullptr);
  EXPECT_EQ(*object.Value(Prop::LS_VNI), SwitchValue(11));
  // The low half matches port 11 and the high half does not, so nothing may be found: both halves
  // count.
  EXPECT_EQ(table_->FindDesiredObject(port.hi() + 1, port.lo()).Value(Prop::LSP_ATTACHMENT), nullptr);
}

// The look-ahead hint answers and logs nothing and changes no answer nor the address of any
// value, at every depth, by uuid and by id bytes: on an empty cache, for held and absent
// objects, before and after the desired half grows; values empty, short (in the block), long
// (apart from it, over a line) and an object past its entries in place.
TEST(ConfigCachePrefetch, HintsChangeNoAnswer) {
  // The test uses its own table instead of the fixture, since its first state is a cache without
  // any entry.
  const boost::intrusive_ptr<StateCacheConfigTable> table(new StateCacheConfigTable());
  GlobalLock lock(*GlobalRecursiveMutex());
  const std::vector<uint32_t> properties = {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_QOS,
                                            Prop::LSP_ADMIN_STATE_UP, Prop::INVALID_PROPERTY};
  // Collects the address of each stored text, with null for a miss, so that two calls can be
  // compared pointer by pointer.
  const auto values = [&](uint64_t lo) XAL_REQUIRES(processMutex) {
    std::vector<const std::string*> out;
    for (const uint32_t property : properties) out.push_back(table->FindPropertyValue(Uuid128(lo).hi(), lo, property));
    return out;
  };
  const auto hint = [&](uint64_t lo) XAL_REQUIRES(processMutex) {
    // With the level at debug even a miss would leave a line, so an empty log shows that the hint
    // stayed silent for absent objects too.
    test::ScopedLogLevel level(kLogDebug);
    LogCapture log;
    const db::UuidMsg id = Uuid128(lo);
    const std::string bytes = id.SerializeAsString();
    // The depths run from 0 to 4, and both overloads are called for each, first with the id's
    // halves and then with its serialized bytes.
    for (const int depth : {0, 1, 2, 3, 4}) {
      table->PrefetchDesiredObject(id.hi(), id.lo(), depth);
      table->PrefetchDesiredObject(bytes, depth);
    }
    EXPECT_TRUE(log.Lines().empty()) << lo;
  };
  struct Case {
    const char* state;
    uint64_t ports;  // held: 1000 to 1000 + ports - 1
  };
  // The three states share one table and are applied as deltas, so the grown state is built on top
  // of the single object, whose records are sent again.
  for (const Case& c : {Case{"empty", 0}, Case{"one object", 1}, Case{"grown", 3000}}) {
    SCOPED_TRACE(c.state);
    Records ports;
    for (uint64_t i = 1000; i < 1000 + c.ports; ++i) {
      ports.push_back(PropertyRecord(LSP, i, Prop::LSP_SWITCH_ID, SwitchIdValue(i % 7)));
      ports.push_back(PropertyRecord(LSP, i, Prop::LSP_ATTACHMENT, VifAttachment("vif-" + std::to_string(i), "")));
      // Odd ports get an empty QoS value and even ones a single letter, so stored but empty texts
      // are covered next to missing ones.
      ports.push_back(PropertyRecord(LSP, i, Prop::LSP_QOS, i % 2 ? "" : "q"));
      // The lengths run from 100 to 139 characters, depending on the port number.
      ports.push_back(PropertyRecord(LSP, i, Prop::LSP_ADMIN_STATE_UP, std::string(100 + i % 40, 'a')));
      // The first port holds more entries than fit in place.
      for (uint32_t extra = 0; i == 1000 && extra < ConfigCacheObjectEntries::kInline; ++extra)
        ports.push_back(PropertyRecord(LSP, i, Prop::LSP_EXTRA_CONFIGS + 100 + extra, std::string(20, 'x')));
    }
    table->UpdateDesiredState(ports, false);
    // With 3000 ports these are 1000 and 2500, which are held, and 999 and 5000, which lie just
    // below and well above the range. With no port or one, the first two are both 1000.
    for (const uint64_t lo : {uint64_t{1000}, uint64_t{1000} + c.ports / 2, uint64_t{999}, uint64_t{5000}}) {
      const std::vector<const std::string*> before = values(lo);
      // The texts are copied before the hint. Equal addresses alone would not show that a string
      // had been changed where it lies.
      std::vector<std::string> texts;
      for (const std::string* v : before) texts.push_back(v == nullptr ? "(none)" : *v);
      hint(lo);
      const std::vector<const std::string*> after = values(lo);
      EXPECT_EQ(after, before) << lo;  // the same texts in place
      for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] == nullptr ? "(none)" : *after[i], texts[i]);
      // The last argument works out from the range whether the id is held: 1000 is absent in the
      // empty state and present in the other two.
      ExpectObjectAnswersAsPointLookups(*table, lo, properties, lo >= 1000 && lo < 1000 + c.ports);
    }
  }
}

// Ids that differ in one half, or only in the property, are told apart; lookups stay right
// while the half grows from a few entries to thousands and shrinks again.
TEST_F(QueriesTest, PointLookupsOverManyObjects) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  constexpr uint64_t kPorts = 3000;
  db::UuidMsg other = Uuid128(11);
  // The new id shares its low half with port 11 and differs in the high half alone, so an index
  // that looked at one half would mix the two up.
  other.set_hi(0xabd);
  Records twin{CairnDBUpdateMsg(LSP, other.SerializeAsString(), OPERATION_UPDATE, Prop::LSP_SWITCH_ID,
                                SwitchIdValue(77))};
  table_->UpdateDesiredState(twin, false);
  Records ports;
  for (uint64_t i = 1000; i < 1000 + kPorts; ++i) {
    ports.push_back(ObjectRecord(LSP, i));
    ports.push_back(PropertyRecord(LSP, i, Prop::LSP_SWITCH_ID, SwitchIdValue(i % 7)));
    ports.push_back(PropertyRecord(LSP, i, Prop::LSP_ATTACHMENT, VifAttachment("vif-" + std::to_string(i), "")));
  }
  table_->UpdateDesiredState(ports, false);
  Records removals;
  // The even ports lose their object entry, and with it their properties.
  for (uint64_t i = 1000; i < 1000 + kPorts; i += 2) removals.push_back(ObjectRecord(LSP, i, OPERATION_DELETE));
  // Starting at 1001 in steps of 6 hits odd numbers alone, so these ports survive the removal
  // above and lose just their switch id. Deleting both kinds in one batch leaves three groups to
  // tell apart: gone, without a switch, and untouched.
  for (uint64_t i = 1001; i < 1000 + kPorts; i += 6) {
    removals.push_back(PropertyRecord(LSP, i, Prop::LSP_SWITCH_ID, "", OPERATION_DELETE));
  }
  table_->UpdateDesiredState(removals, false);

  db::UuidMsg id;
  ASSERT_TRUE(table_->GetLogSwitchIdOfPort(Uuid128(11), &id));
  EXPECT_EQ(id.lo(), 1u);
  ASSERT_TRUE(table_->GetLogSwitchIdOfPort(other, &id));
  EXPECT_EQ(id.lo(), 77u);
  EXPECT_EQ(table_->GetVifIdByLsp(Id(11)), "vif-11");
  EXPECT_EQ(table_->GetVifIdByLsp(other.SerializeAsString()), "");  // only its switch id was added
  // Mismatches are counted and checked once at the end, which avoids thousands of separate
  // failures if the index breaks.
  size_t wrong = 0;
  for (uint64_t i = 1000; i < 1000 + kPorts; ++i) {
    const bool live = i % 2 == 1;
    // Port 1003 should be found with switch 1003 % 7 = 2, while 1001 and 1007 are live without
    // one. The test of live comes first and matters: for i = 1000 the unsigned subtraction would
    // wrap around.
    const bool hasSwitch = live && (i - 1001) % 6 != 0;
    const bool found = table_->GetLogSwitchIdOfPort(Uuid128(i), &id);
    // The id is reused from one port to the next and may hold an old answer after a miss, so it is
    // looked at just when the lookup succeeded.
    if (found != hasSwitch || (found && id.lo() != i % 7)) ++wrong;
    if (table_->GetVifIdByLsp(Id(i)) != (live ? "vif-" + std::to_string(i) : "")) ++wrong;
    const db::UuidMsg port = Uuid128(i);
    const StateCacheConfigTable::DesiredObject object = table_->FindDesiredObject(port.hi(), port.lo());
    // A port that lost its switch id still exists through its object entry and its attachment.
    if (object.Exists() != live) ++wrong;
    for (const uint32_t property : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT}) {
      if (object.Value(property) != table_->FindPropertyValue(port.hi(), port.lo(), property)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(QueriesTest, ReverseLookupsAndCollections) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  db::UuidMsg id;
  // The reverse lookups go from a stored value back to the object that holds it, here from VNI
  // 5002 to switch 2.
  EXPECT_TRUE(table_->FindLogSwitchIdByVni(5002, &id));
  EXPECT_EQ(id.lo(), 2u);
  EXPECT_TRUE(table_->FindLogSwitchIdByVlan(10, &id));
  EXPECT_EQ(id.lo(), 1u);
  EXPECT_TRUE(table_->FindLogSwitchPortIdByAttachment("vif-13", &id));
  EXPECT_EQ(id.lo(), 13u);
  EXPECT_TRUE(table_->FindLogSwitchPortIdByLinkAttachment(Uuid128(99), &id));
  EXPECT_EQ(id.lo(), 12u);
  // Emptied so that the has_lo() check after the three misses shows that none of them wrote to the
  // id.
  id.Clear();
  EXPECT_FALSE(table_->FindLogSwitchIdByVni(1, &id));
  EXPECT_FALSE(table_->FindLogSwitchPortIdByAttachment("vif-x", &id));
  EXPECT_FALSE(table_->FindLogSwitchPortIdByLinkAttachment(Uuid128(98), &id));
  EXPECT_FALSE(id.has_lo());

  std::vector<std::string> ports;
  table_->GetAllLogSwitchPortIds(&ports);
  EXPECT_EQ(ports, (std::vector<std::string>{UuidBytesToString(Id(11)), UuidBytesToString(Id(12)),
                                             UuidBytesToString(Id(13))}));
  std::set<std::string> attachments;
  table_->GetAllAttachmentIds(&attachments);
  // The empty string comes from port 12: its link attachment has no VIF id, yet the port is still
  // counted. A caller that walks the set has to expect that element.
  EXPECT_EQ(attachments, (std::set<std::string>{"", "vif-11", "vif-13"}));

  std::list<db::UuidMsg> zones;
  EXPECT_TRUE(table_->GetTransportZoneIdsOfHostSwitch("H1", &zones));
  ASSERT_EQ(zones.size(), 2u);
  // The zones come in the order of the message, 101 and then 102.
  EXPECT_EQ(zones.back().lo(), 102u);
  EXPECT_FALSE(table_->GetTransportZoneIdsOfHostSwitch("H3", &zones));  // no zones: false at once
  // The failed lookup for H3 leaves the two zones of H1 in the list.
  EXPECT_EQ(zones.size(), 2u);
}

TEST_F(QueriesTest, TransportSwitchOfAZoneAndOfAPort) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  std::string hostSwitch = "untouched";
  EXPECT_TRUE(table_->GetTransportSwitchByTransportZone(Uuid128(102), &hostSwitch));
  EXPECT_EQ(hostSwitch, "H1");  // list order
  hostSwitch = "untouched";
  // No transport switch lists zone 103, so the lookup fails and the caller's string keeps its
  // marker.
  EXPECT_FALSE(table_->GetTransportSwitchByTransportZone(Uuid128(103), &hostSwitch));
  EXPECT_EQ(hostSwitch, "untouched");

  LogCapture log;
  // The answer is found in steps: port 11 leads to switch 1, the switch to zone 102, and the zone
  // to the first transport switch that serves it, H1.
  EXPECT_TRUE(table_->GetTransportSwitchByLsp(Id(11), &hostSwitch));
  EXPECT_EQ(hostSwitch, "H1");
  // Each step can fail on its own and logs its own message. Port 404 fails at the first, and port
  // 12 gets as far as switch 2, which has no zone.
  EXPECT_FALSE(table_->GetTransportSwitchByLsp(Id(404), &hostSwitch));
  EXPECT_TRUE(log.Contains("ConfigCache: object does not exist: objectId " + UuidBytesToString(Id(404))));
  EXPECT_FALSE(table_->GetTransportSwitchByLsp(Id(12), &hostSwitch));
  EXPECT_TRUE(log.Contains("ConfigCache: transport zone does not exist for logSwitch " + UuidBytesToString(Id(2))));
  // Switch 2 gets a zone that no transport switch serves.
  Records zone{PropertyRecord(LS, 2, Prop::LS_TRANSPORT_ZONE_ID, SwitchValue(0, {}, 103))};
  // With zone 103 in place the same call for port 12 gets one step further and fails at the
  // transport switch instead.
  table_->UpdateDesiredState(zone, false);
  EXPECT_FALSE(table_->GetTransportSwitchByLsp(Id(12), &hostSwitch));
  EXPECT_TRUE(log.Contains("ConfigCache: qvs does not exist for transport zone " + UuidBytesToString(Id(103))));
}

TEST_F(QueriesTest, MessageFactoryAndSize) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // as every reader does
  LogCapture log;
  // A type without a message class gives null and a log line, so callers have to check the pointer
  // before using it.
  EXPECT_EQ(StateCacheConfigTable::NewMessageByObjectType("", 3), nullptr);
  EXPECT_TRUE(log.Contains("ConfigCache: Invalid object type 3"));
  db::ContainerMsg container;
  *container.add_entity_group_ids() = Uuid128(5);
  const auto message = StateCacheConfigTable::NewMessageByObjectType(container.SerializeAsString(), 11111);
  ASSERT_NE(message, nullptr);
  // The factory returns a base message pointer; comparing descriptors shows the concrete type, as
  // protobuf keeps one descriptor per message type.
  EXPECT_EQ(message->GetDescriptor(), db::ContainerMsg::descriptor());
  EXPECT_EQ(message->SerializeAsString(), container.SerializeAsString());

  // Both counters start at 100 because GetCacheSize adds to what it is given. The runtime half is
  // empty and leaves its counter at 100.
  uint32_t runtimeBytes = 100, desiredBytes = 100;
  table_->GetCacheSize(&runtimeBytes, &desiredBytes);  // takes the (recursive) lock again
  EXPECT_EQ(runtimeBytes, 100u);
  EXPECT_GT(desiredBytes, 100u + 21 * 12);
  // The logged size is the caller's total after the addition, so it includes the 100 the counter
  // started with.
  EXPECT_TRUE(log.Contains("ConfigCache: Config desired cache size(bytes): " + std::to_string(desiredBytes)));
}

}  // namespace
}  // namespace Havlo
