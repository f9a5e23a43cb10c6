// The entity-group relation decoders (members for the config cache, the relation for the
// firewall and load balancer) and the DA VIF decoder.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "tests/cairndb/decoder/ConfigUpdates.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;

// Database operation numbers that ConfigUpdate casts to db::OpMsg::Type. They are a different set
// from the operations found in the records.
constexpr uint32_t SET = 7, CLEAR = 8;

// The relation's id is UuidOf(130), so its low half equals the object type used below. A type of
// nullopt leaves the field unset, which is not the same case as a group of another type. Members
// keep their order and their duplicates, and several cases depend on both.
db::EntityGroupRelationMsg Relation(std::optional<uint32_t> type, std::initializer_list<uint64_t> members) {
  db::EntityGroupRelationMsg r;
  *r.mutable_id() = UuidOf(130);
  if (type) r.set_entity_group_type(*type);
  for (uint64_t m : members) *r.add_members() = UuidOf(m);
  return r;
}

// The bytes expected for a member or an object id: the serialised UuidMsg, with the default high
// half from UuidOf.
std::string M(uint64_t lo) { return UuidOf(lo).SerializeAsString(); }

TEST(EntityGroupRelationDecoderTest, MembersThatJoinedOrLeft) {
  using Rec = std::pair<uint32_t, std::string>;  // operation, member
  // On SET the old and new lists cancel out one occurrence at a time: {1, 2} to {2, 3} drops the
  // shared 2, leaving a delete for 1 and then an update for 3. New {1, 1} against old {1} still
  // yields one update, for the occurrence without a partner, while {1, 1, 2} against nothing
  // yields 1 just once. CLEAR does no such merging: old {3, 1, 3} gives three deletes.
  const struct Case {
    const char* name;
    uint32_t dbOp;
    db::EntityGroupRelationMsg object;
    std::optional<db::EntityGroupRelationMsg> old;
    // The expected order is part of the case, because the vectors are compared element by element:
    // deletes of members that left precede updates for those that joined.
    std::vector<Rec> records;
  } cases[] = {
      {"m1 m2 to m2 m3", SET, Relation(1, {2, 3}), Relation(1, {1, 2}), {{2, M(1)}, {1, M(3)}}},
      {"no old body, repeated member", SET, Relation(1, {1, 1, 2}), {}, {{1, M(1)}, {1, M(2)}}},
      {"second occurrence is unmatched", SET, Relation(1, {1, 1}), Relation(1, {1}), {{1, M(1)}}},
      {"same members", SET, Relation(1, {4, 5}), Relation(1, {5, 4}), {}},
      {"router-port group", SET, Relation(2, {1}), {}, {}},
      {"no group type", SET, Relation({}, {1}), {}, {}},
      {"clear in old order", CLEAR, Relation(1, {}), Relation(1, {3, 1, 3}), {{2, M(3)}, {2, M(1)}, {2, M(3)}}},
      {"clear without old body", CLEAR, Relation(1, {}), {}, {}},
      {"clear whose new object has no type", CLEAR, Relation({}, {}), Relation(1, {3}), {}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto out =
        DecodeA(&Decoder::DecodeEntityGroupRelation, ConfigUpdate(130, c.dbOp, c.object, c.old ? &*c.old : nullptr));
    std::vector<Rec> got;
    for (const auto& r : out) {
      EXPECT_EQ(r.objectType, 130u) << c.name;
      EXPECT_EQ(r.objectId, M(130)) << c.name;
      EXPECT_EQ(r.propertyType, Prop::CONTAINER_LOGICAL_SWITCH_PORT) << c.name;
      EXPECT_TRUE(r.spanContext.empty() && r.tenantContext.empty()) << c.name;
      got.emplace_back(r.operation, r.propertyValue);
    }
    EXPECT_EQ(got, c.records) << c.name;
  }
}

TEST(EntityGroupRelationDecoderTest, RoutedMembersToTheCacheAndTheBodyToFirewallAndLoadBalancer) {
  const db::EntityGroupRelationMsg old = Relation(1, {1, 2, 3});
  db::EntityGroupRelationMsg cleared = Relation(1, {});
  const auto update = ConfigUpdate(130, CLEAR, cleared, &old);
  ComponentUpdateMap pending;
  const std::string offloaded;
  ASSERT_TRUE(RouteUpdate(DecodeCall{update, pending, 3, offloaded, nullptr}));
  ASSERT_EQ(pending.size(), 3u);
  // One delete for each of the three old members. The new object's list is empty, so they can only
  // come from the old body.
  ASSERT_EQ(pending[CONFIGCACHE].size(), 3u);
  for (const auto& r : pending[CONFIGCACHE]) EXPECT_EQ(r.operation, uint32_t(OPERATION_DELETE));
  // Unlike the per-member records, this one has property 0 and carries the whole old relation as
  // its value.
  const CairnDBUpdateMsg body(130, M(130), OPERATION_DELETE, 0, old.SerializeAsString());
  for (ComponentType c : {DFW, LB}) {
    ASSERT_EQ(pending[c].size(), 1u);
    EXPECT_EQ(pending[c].front(), body);
  }

  // Any group type reaches DFW and LB as received; a CLEAR without old body only warns.
  LogCapture log;
  std::list<CairnDBUpdateMsg> out;
  const auto routerGroup = ConfigUpdate(130, SET, Relation(2, {7}));
  Decoder::DecodeEntityGroupRelationClear(routerGroup, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front(), CairnDBUpdateMsg(130, M(130), OPERATION_UPDATE, 0, routerGroup.object_body()));
  // The decoder appends to the list, so the record of the previous call has to go before emptiness
  // can mean anything.
  out.clear();
  Decoder::DecodeEntityGroupRelationClear(ConfigUpdate(130, CLEAR, cleared), out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.Contains("Decoder: No old_object_body in CLEAR EntityGroupRelationMsg"));
}

TEST(DaVifDecoderTest, OneRecordCarryingTheBindings) {
  db::DaVifMsg vif;
  // The id field holds a serialised UuidMsg, which is why the log can print it as a UUID.
  vif.set_id(M(56));
  vif.add_bindings()->set_vlan(10);
  vif.add_bindings()->mutable_ip()->set_ipv4(1);
  // Serves twice: as the input without bindings, and as the value expected on CLEAR, where the
  // bindings are stripped and just the id is kept.
  db::DaVifMsg idOnly;
  idOnly.set_id(M(56));
  db::SpanContextMsg span;
  span.set_span_id(8);
  const struct Case {
    const char* name;
    uint32_t dbOp;
    db::DaVifMsg object;
    uint32_t operation;
    std::string value;
    std::string debugText;
  } cases[] = {
      {"two bindings", SET, vif, OPERATION_UPDATE, vif.SerializeAsString(),
       "Decoder: Received DA_VIF msg with bindings size 2"},
      {"no bindings", SET, idOnly, OPERATION_DELETE, idOnly.SerializeAsString(),
       "Decoder: Received DA_VIF msg with no bindings"},
      {"clear", CLEAR, vif, OPERATION_DELETE, idOnly.SerializeAsString(), "Decoder: Received DA_VIF msg with CLEAR op"},
  };
  for (const Case& c : cases) {
    // Set before decoding, since the expected texts are logged at debug level.
    test::ScopedLogLevel level(kLogDebug);
    LogCapture log;
    const auto out = Records(DecodeA(&Decoder::DecodeDaVifMsg, ConfigUpdate(56, c.dbOp, c.object, nullptr, &span)));
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0], CairnDBUpdateMsg(56, M(56), c.operation, Prop::DA_VIF, c.value, span.SerializeAsString()))
        << c.name;
    EXPECT_TRUE(log.Contains(c.debugText)) << c.name;
    // The id is UuidOf(56): high half 0x1111, low half 56, which is 0x38.
    EXPECT_TRUE(log.Contains("Decoder: Received DA_VIF msg (Operation " + std::string(c.dbOp == SET ? "SET" : "CLEAR") +
                             "): 00000000-0000-1111-0000-000000000038"))
        << c.name;
  }
  // Operation 12 is neither SET nor CLEAR, so even an object with bindings gives no record.
  EXPECT_TRUE(DecodeA(&Decoder::DecodeDaVifMsg, ConfigUpdate(56, 12, vif)).empty());
}

}  // namespace
}  // namespace Havlo
