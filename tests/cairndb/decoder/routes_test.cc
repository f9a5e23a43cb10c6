/*
 * Runs updates through RouteUpdate on a small table of test decoders, then checks the built-in
 * table and the arena that holds a stage's messages. Route packs an update with the fixture's map,
 * host text and fake hand-off into a DecodeCall; the installed table picks the decoders by object
 * type, their records land in pending_ under each receiver, and the fake notes what it was handed.
 * DecoderRoutes::Install sets the table RouteUpdate works with, so a test that installs one puts
 * null back when done. The test decoders also share lastUnread, which one test resets before each
 * route.
 */
#include <gtest/gtest.h>

#include "cairndb/decoder/DecoderRoutes.h"
#include "tables/NodePersona.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Update = db::MonitorUpdateMsg;

// Whether the last test decoder ran where its object message could be left unparsed.
bool lastUnread = false;

// Test decoders, one per calling form. Each emits one record per label of a LogSwitchFibMsg
// body (form A) or one record naming itself (forms B and C), so an empty body gives no record.
void DecodeFormA(const Update& u, db::LogSwitchFibMsg& object, db::LogSwitchFibOpMsg& op, UpdateRecordList& out) {
  // Sampled inside the decoder, because the flag belongs to a scope around the call and reads
  // false again once routing has returned.
  lastUnread = ObjectUnreadScope::ObjectUnread();
  // The messages come from the caller in this form, so what is parsed into them here is still
  // there for a typed hand-off that follows the decoder.
  ParseUpdateBodies(u, object, op);
  for (uint32_t label : object.vtep_group_labels()) {
    out.emplace_back(u.object_type(), SerializedId(object.id()), OPERATION_APPEND, 0, std::to_string(label));
  }
}
// Here the caller lends just the op message and an id string. The rule is a local, so nothing of
// it but the id can reach a hand-off after the decoder.
void DecodeFormB(const Update& u, db::RuleOpMsg& op, std::string& objectId, UpdateRecordList& out) {
  lastUnread = ObjectUnreadScope::ObjectUnread();
  db::RuleMsg object;
  ParseUpdateBodies(u, object, op);
  objectId = SerializedId(object.id());
  out.emplace_back(u.object_type(), objectId, OPERATION_UPDATE, 0, "B");
}
// Reads no body at all, so it gives its one record even for an update whose bodies are empty or
// hold another message type.
void DecodeFormC(const Update& u, UpdateRecordList& out) {
  lastUnread = ObjectUnreadScope::ObjectUnread();
  out.emplace_back(u.object_type(), "", OPERATION_UPDATE, 0, "C");
}
void DecodeWithHost(const Update& u, db::LogSwitchFibMsg& object, db::LogSwitchFibOpMsg& op, UpdateRecordList& out,
                    const std::string& host) {
  lastUnread = ObjectUnreadScope::ObjectUnread();
  ParseUpdateBodies(u, object, op);
  out.emplace_back(u.object_type(), "", OPERATION_UPDATE, 0, host);
}
// The records in out go to the receivers, while those in second are what the typed hand-off is
// expected to get.
void DecodeWithSecond(const Update& u, db::LogSwitchFibMsg& object, db::LogSwitchFibOpMsg& op, UpdateRecordList& out,
                      UpdateRecordList& second) {
  DecodeFormA(u, object, op, out);
  second.emplace_back(u.object_type(), "", OPERATION_UPDATE, 0, "second");
}
void DecodeNothing(const Update&, UpdateRecordList&) {}

// Writes each call down as text in arrival order, so one comparison of events checks the kind, the
// number and the order of the hand-offs.
struct FakeHandOff : DecoderHandOff {
  void Backing(const Update& update) override { events.push_back("backing " + std::to_string(update.object_type())); }
  void Typed(uint32_t type, const Update&, const google::protobuf::Message& object, const google::protobuf::Message& op,
             std::list<CairnDBUpdateMsg>* records) override {
    events.push_back("typed " + std::to_string(type));
    objectText = object.ShortDebugString();
    opName = op.GetDescriptor()->name();
    // A null list becomes nullopt, which keeps "typed without records" apart from an empty list.
    // Each typed call overwrites the one before, so after two updates just the last update's
    // records remain.
    typedRecords = records ? std::optional<UpdateRecordList>(*records) : std::nullopt;
  }
  void Generic(uint32_t type, uint32_t dbOp, const std::string& objectId, const Update&) override {
    // The id is serialised bytes, so its length goes into the event instead of the bytes.
    events.push_back("generic " + std::to_string(type) + " op " + std::to_string(dbOp) + " id " +
                     std::to_string(objectId.size()));
  }
  std::vector<std::string> events;
  std::string objectText;
  std::string opName;
  std::optional<UpdateRecordList> typedRecords;
};

using H = DecoderHandOffKind;

// A row gives the object type, the kind of hand-off, the persona it needs (0 for none) and its
// stages, each with a name, a bound decoder and its receivers. Type 1 has a row but a null
// decoder, which must count as not routed.
const DecoderRoutes kTestRoutes{
    {27, H::kTypedWithRecords, 0, {{"DecodeFormA", Bind<&DecodeFormA>(), {L2CACHE, L3CACHE}}}},
    {29, H::kGeneric, 0, {{"DecodeFormB", Bind<&DecodeFormB>(), {DFW, IDS}}}},
    {52, H::kNone, 0, {{"DecodeFormC", Bind<&DecodeFormC>(), {CONFIGAPP}}}},
    {5, H::kTyped, 0, {{"DecodeWithHost", Bind<&DecodeWithHost>(), {DFW, CONFIGCACHE, CONFIGAPP}}}},
    {49, H::kTypedWithRecords, 0, {{"DecodeWithSecond", Bind<&DecodeWithSecond>(), {L3CACHE}}}},
    {130,
     H::kTyped,
     0,
     {{"DecodeFormA", Bind<&DecodeFormA>(), {CONFIGCACHE}}, {"DecodeFormC", Bind<&DecodeFormC>(), {DFW, LB}}}},
    {110, H::kGeneric, 0, {{"DecodeNothing", Bind<&DecodeNothing>(), {DFW, IDS, L3CACHE}}}},
    {219, H::kBackingFirst, kPersonaSmartnicHost, {{"DecodeFormC", Bind<&DecodeFormC>(), {CONFIGCACHE, CONFIGAPP}}}},
    {1, H::kTyped, 0, {{"DecodeNotYet", nullptr, {CONFIGCACHE}}}},
};

// The body is a LogSwitchFibMsg whatever type number is asked for, so one builder serves every row
// of the test table. The labels decide how many records DecodeFormA gives: {1, 2} gives two, {}
// none.
Update FibUpdate(uint32_t type, std::initializer_list<uint32_t> labels) {
  db::LogSwitchFibMsg object;
  object.mutable_id()->set_lo(7);
  for (uint32_t l : labels) object.add_vtep_group_labels(l);
  db::LogSwitchFibOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::SET);
  Update u;
  u.set_object_type(type);
  u.set_object_body(object.SerializeAsString());
  u.set_op_body(op.SerializeAsString());
  return u;
}

std::vector<std::string> Values(const UpdateRecordList& list) {
  std::vector<std::string> v;
  for (const auto& r : list) v.push_back(r.propertyValue);
  return v;
}

class DecoderRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { DecoderRoutes::Install(&kTestRoutes); }
  // Takes the test table away again, so that no later test in the same process routes by it.
  void TearDown() override { DecoderRoutes::Install(nullptr); }

  bool Route(const Update& u, bool withFanout = true, int32_t persona = kPersonaOther) {
    // pending_ is not emptied between calls, so a second Route in one test appends to the lists of
    // the first.
    return RouteUpdate(DecodeCall{u, pending_, persona, host_, withFanout ? &fanout_ : nullptr});
  }

  ComponentUpdateMap pending_;
  std::string host_ = "hs-offloaded";
  FakeHandOff fanout_;
};

TEST_F(DecoderRoutesTest, FilesACopyUnderEveryReceiverInOrderAndKeepsTheRecordsForTheFanout) {
  ASSERT_TRUE(Route(FibUpdate(27, {1, 2})));
  ASSERT_TRUE(Route(FibUpdate(27, {3})));
  // Counted before the indexing below, since operator[] would itself create an entry that is
  // missing.
  EXPECT_EQ(pending_.size(), 2u);
  EXPECT_EQ(Values(pending_[L2CACHE]), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Values(pending_[L3CACHE]), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(fanout_.typedRecords.has_value());
  // The receivers gathered 1, 2 and 3 over both updates, but the hand-off sees the records of its
  // own update: just 3 for the second.
  EXPECT_EQ(Values(*fanout_.typedRecords), (std::vector<std::string>{"3"}));
  EXPECT_EQ(fanout_.opName, "LogSwitchFibOpMsg");
  EXPECT_NE(fanout_.objectText.find("vtep_group_labels: 3"), std::string::npos);
}

TEST_F(DecoderRoutesTest, EmptyDecoderOutputStillCreatesEveryReceiversEntry) {
  Update barrier;
  barrier.set_object_type(110);
  ASSERT_TRUE(Route(barrier));
  ASSERT_EQ(pending_.size(), 3u);
  // Uses at(), which throws for a missing key, where operator[] would add the empty list the test
  // is looking for.
  for (ComponentType t : {DFW, IDS, L3CACHE}) EXPECT_TRUE(pending_.at(t).empty());
}

TEST_F(DecoderRoutesTest, GenericHandOffGetsTheOperationAndTheIdOfTheFormBDecoder) {
  db::RuleMsg rule;
  rule.mutable_id()->set_hi(1);
  db::RuleOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::CLEAR);
  Update u;
  u.set_object_type(29);
  u.set_object_body(rule.SerializeAsString());
  u.set_op_body(op.SerializeAsString());
  ASSERT_TRUE(Route(u));
  // The 8 is the CLEAR of the op body, and the id length is that of the string DecodeFormB filled
  // in.
  EXPECT_EQ(fanout_.events,
            (std::vector<std::string>{"generic 29 op 8 id " + std::to_string(rule.id().SerializeAsString().size())}));
  EXPECT_EQ(Values(pending_[DFW]), (std::vector<std::string>{"B"}));
  EXPECT_EQ(Values(pending_[IDS]), (std::vector<std::string>{"B"}));
}

TEST_F(DecoderRoutesTest, ExtraArgumentsOfTheTransportNodeAndRoutingTableForms) {
  ASSERT_TRUE(Route(FibUpdate(5, {})));
  for (ComponentType t : {DFW, CONFIGCACHE, CONFIGAPP}) {
    EXPECT_EQ(Values(pending_[t]), (std::vector<std::string>{"hs-offloaded"})) << t;
  }
  EXPECT_FALSE(fanout_.typedRecords.has_value());  // typed without records

  ASSERT_TRUE(Route(FibUpdate(49, {4})));
  EXPECT_EQ(Values(pending_[L3CACHE]), (std::vector<std::string>{"4"}));
  ASSERT_TRUE(fanout_.typedRecords.has_value());
  // Type 49 splits its output: L3CACHE holds the label 4 from the first list, the hand-off holds
  // the record of the second.
  EXPECT_EQ(Values(*fanout_.typedRecords), (std::vector<std::string>{"second"}));
}

TEST_F(DecoderRoutesTest, TwoDecodersOfOneTypeFillSeparateReceiversAndHandOffOnce) {
  ASSERT_TRUE(Route(FibUpdate(130, {9})));
  EXPECT_EQ(Values(pending_[CONFIGCACHE]), (std::vector<std::string>{"9"}));
  EXPECT_EQ(Values(pending_[DFW]), (std::vector<std::string>{"C"}));
  EXPECT_EQ(Values(pending_[LB]), (std::vector<std::string>{"C"}));
  // Two stages ran, yet there is one hand-off. Its op message is the one DecodeFormA parsed, as
  // DecodeFormC has no messages to give.
  EXPECT_EQ(fanout_.events, (std::vector<std::string>{"typed 130"}));
  EXPECT_EQ(fanout_.opName, "LogSwitchFibOpMsg");
}

TEST_F(DecoderRoutesTest, NoFanoutMeansNoHandOff) {
  ASSERT_TRUE(Route(FibUpdate(27, {1}), false));
  // Row 219 needs this persona; with the default one it would not be routed, and the check on
  // CONFIGAPP would fail.
  ASSERT_TRUE(Route(FibUpdate(219, {}), false, kPersonaSmartnicHost));
  EXPECT_TRUE(fanout_.events.empty());
  EXPECT_EQ(Values(pending_[CONFIGAPP]), (std::vector<std::string>{"C"}));
}

TEST_F(DecoderRoutesTest, BackingGoesToTheFanoutFirstAndOnlyOnItsPersona) {
  // Neither persona is the one the row names, so the update must count as not routed: no entry
  // filed and no backing call.
  for (int32_t persona : {kPersonaSmartnic, kPersonaOther}) EXPECT_FALSE(Route(FibUpdate(219, {}), true, persona));
  EXPECT_TRUE(pending_.empty());
  EXPECT_TRUE(fanout_.events.empty());

  ASSERT_TRUE(Route(FibUpdate(219, {}), true, kPersonaSmartnicHost));
  EXPECT_EQ(fanout_.events, (std::vector<std::string>{"backing 219"}));
  EXPECT_EQ(Values(pending_[CONFIGCACHE]), (std::vector<std::string>{"C"}));
}

// A decoder may leave its object unparsed unless a typed hand-off reads it after the decoder.
TEST_F(DecoderRoutesTest, TheObjectIsLeftUnreadOnlyWhereNoTypedHandOffReadsIt) {
  const struct {
    const char* name;
    uint32_t type;
    bool withFanout;
    bool unread;
  } cases[] = {
      {"typed with records", 27, true, false}, {"typed with records, no fan-out", 27, false, true},
      {"typed, host form", 5, true, false},    {"typed, no fan-out", 5, false, true},
      {"typed, second list", 49, true, false}, {"generic", 29, true, true},
      {"none", 52, true, true},
  };
  for (const auto& c : cases) {
    // Set to the opposite of what is expected, so a decoder that never ran cannot pass on the
    // value left by the case before.
    lastUnread = !c.unread;
    EXPECT_TRUE(Route(FibUpdate(c.type, {1}), c.withFanout)) << c.name;
    EXPECT_EQ(lastUnread, c.unread) << c.name;
    EXPECT_FALSE(ObjectUnreadScope::ObjectUnread()) << c.name;
  }
}

TEST_F(DecoderRoutesTest, TypesWithoutABuiltDecoderAreNotRouted) {
  // Type 1 has a row without a decoder; the other numbers have no row in the test table. Both must
  // give false and leave the map alone.
  for (uint32_t type : {0u, 1u, 2u, 236u, 256u, 11111u}) EXPECT_FALSE(Route(FibUpdate(type, {1}))) << type;
  EXPECT_TRUE(pending_.empty());
  EXPECT_TRUE(fanout_.events.empty());
}

TEST(FileComponentUpdatesTest, AppendsCopiesAndIgnoresComponentZero) {
  ComponentUpdateMap pending;
  UpdateRecordList records{CairnDBUpdateMsg(1, "a", OPERATION_UPDATE, 0, "x")};
  FileComponentUpdates(pending, records, COMPONENT_NONE);
  EXPECT_TRUE(pending.empty());
  // An empty list still creates the entry for BFD, whereas component zero above creates none even
  // with a record to file.
  FileComponentUpdates(pending, {}, BFD);
  FileComponentUpdates(pending, records, CONFIGCACHE);
  FileComponentUpdates(pending, records, CONFIGCACHE);
  EXPECT_TRUE(pending.at(BFD).empty());
  EXPECT_EQ(pending.at(CONFIGCACHE).size(), 2u);
  EXPECT_EQ(records.size(), 1u);
}

TEST(BuiltInRoutesTest, ReceiversOfTheSharedTypes) {
  const DecoderRoutes& routes = DecoderRoutes::BuiltIn();
  const struct {
    uint32_t type;
    size_t stage;
    std::vector<ComponentType> receivers;
  } cases[] = {
      {136, 0, {L3CACHE, L2APP, DFW, IDS, CONFIGAPP, PS}},
      {5, 0, {DFW, CONFIGCACHE, CONFIGAPP}},
      {130, 0, {CONFIGCACHE}},
      {130, 1, {DFW, LB}},
      {110, 0, {DFW, IDS, L3CACHE}},
      {2, 0, {CONFIGCACHE}},
      {219, 0, {CONFIGCACHE, CONFIGAPP}},
  };
  for (const auto& c : cases) {
    const DecoderRoute* row = routes.Find(c.type);
    ASSERT_NE(row, nullptr) << c.type;
    ASSERT_LT(c.stage, row->stages.size());
    // Compares vectors, so the order of the receivers counts as well as their set.
    EXPECT_EQ(row->stages[c.stage].receivers, c.receivers) << c.type;
  }
  EXPECT_EQ(routes.Find(219)->persona, kPersonaSmartnicHost);
  EXPECT_EQ(routes.Find(236), nullptr);
  // The row count is fixed here, so adding or removing a built-in row means changing this number
  // too.
  EXPECT_EQ(routes.Rows().size(), 50u);
  for (const DecoderRoute& row : routes.Rows()) {
    // Compares two conditions: a row has no persona exactly when its type is not 219, so a persona
    // on another row fails as well as a missing one on 219.
    EXPECT_EQ(row.persona == 0, row.objectType != 219) << row.objectType;
    // rfind with position 0 looks at the start of the name alone, so 0 means the name begins with
    // "Decode".
    for (const DecoderStage& stage : row.stages) EXPECT_EQ(std::string(stage.decoder).rfind("Decode", 0), 0u);
  }
}

// A decoder plugs into a copy of the table by binding its row; the rest stays as it was.
TEST(BuiltInRoutesTest, BindingOneRowRoutesThatTypeOnly) {
  DecoderRoutes routes(DecoderRoutes::BuiltIn());
  for (const DecoderRoute& row : routes.Rows()) {
    // Unbinds every stage of the copy first, so whatever routes afterwards does so through the one
    // decoder bound below.
    for (size_t stage = 0; stage < row.stages.size(); ++stage) routes.Bind(row.objectType, stage, nullptr);
  }
  const DecoderStage::Run builtIn = DecoderRoutes::BuiltIn().Find(136)->stages[0].run;
  routes.Bind(136, 0, Bind<&DecodeFormC>());
  DecoderRoutes::Install(&routes);
  ComponentUpdateMap pending;
  const std::string host;
  Update global;
  global.set_object_type(136);
  EXPECT_TRUE(RouteUpdate(DecodeCall{global, pending, kPersonaOther, host, nullptr}));
  Update port;
  port.set_object_type(2);
  EXPECT_FALSE(RouteUpdate(DecodeCall{port, pending, kPersonaOther, host, nullptr}));
  // The installed pointer is to a local table, so it has to be withdrawn before routes is
  // destroyed at the end of the test.
  DecoderRoutes::Install(nullptr);
  // The six receivers of row 136; the refused type 2 filed nothing.
  EXPECT_EQ(pending.size(), 6u);
  EXPECT_EQ(DecoderRoutes::BuiltIn().Find(136)->stages[0].run, builtIn);
  EXPECT_THROW(routes.Bind(236, 0, Bind<&DecodeFormC>()), std::invalid_argument);
}

// A stage's messages live on the thread's arena until the outermost scope ends: a scope opened
// within it (a nested stage) leaves them be, and the next outermost scope starts afresh.
TEST(StageArenaTest, MessagesLiveUntilTheOutermostScopeEnds) {
  const std::string outerText(64, 'o'), innerText(64, 'i');  // beyond a string's inline size
  {
    decoder_binding::StageArena outer;
    db::TenantContextMsg& tenant = outer.Make<db::TenantContextMsg>();
    tenant.set_org(outerText);
    {
      decoder_binding::StageArena inner;
      inner.Make<db::TenantContextMsg>().set_org(innerText);
    }
    // If the inner scope's end reset the arena, this reference would point into memory already
    // given up.
    EXPECT_EQ(tenant.org(), outerText);
    EXPECT_EQ(outer.Make<db::TenantContextMsg>().ByteSizeLong(), 0u);
  }
  // The second round starts after one that outgrew the first block, so it also checks that a fresh
  // start follows an overflow.
  for (int round = 0; round < 2; ++round) {
    decoder_binding::StageArena next;
    db::TenantContextMsg& tenant = next.Make<db::TenantContextMsg>();
    EXPECT_FALSE(tenant.has_org());
    // More messages than the first block holds: blocks of their own, freed at the end.
    for (int k = 0; k < 1000; ++k) next.Make<db::TenantContextMsg>().set_org(outerText);
  }
}

}  // namespace
}  // namespace Havlo
