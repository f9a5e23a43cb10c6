/*
 * Exercises the steps that decoders share: parsing an update's bodies, reading the database
 * operation, turning an object into records, and logging and tracing the receipt. An object
 * becomes records in three ways, as a split by property table, as one whole message or as the
 * bytes received, and the tests compare the records these append to a list. The slicing tests get
 * each field's bytes both from the received body and from a fresh serialisation of the parsed
 * object, and require the two to agree. Raw bodies are written as bytes with an explicit length,
 * because a zero byte would otherwise end the literal. The staging scope and the tracer are
 * ambient state, so each test that installs one also takes it away again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairndb/decoder/DecoderFrame.h"
#include "platform/wft/RecordingTracer.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::LogCapture;

constexpr uint32_t kVifState = 24;
// A property table over VifStateMsg: a repeated message, a repeated message, a scalar and a
// sub-message.
constexpr std::initializer_list<DecoderProperty> kTable = {{100, 2}, {101, 3}, {102, 4}, {103, 5}};

// Carries the object and an operation header alone. The old body and the span context stay unset,
// which the CLEAR case of the shapes test relies on.
db::MonitorUpdateMsg Update(uint32_t dbOp, const google::protobuf::Message& object) {
  db::MonitorUpdateMsg update;
  update.set_object_type(kVifState);
  db::VifStateOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::Type(dbOp));
  update.set_op_body(op.SerializeAsString());
  update.set_object_body(object.SerializeAsString());
  return update;
}

TEST(DecoderFrameTest, ParsesBodiesAndReadsTheOperationHeader) {
  db::VifStateMsg sent;
  sent.set_id("vif-1");
  const auto update = Update(db::OpMsg::CLEAR, sent);
  db::VifStateMsg object;
  db::VifStateOpMsg op;
  ParseUpdateBodies(update, object, op);
  EXPECT_EQ(object.id(), "vif-1");
  EXPECT_EQ(DatabaseOperation(op), 8u);

  // No header, and a damaged body: operation 0, whatever the parser kept.
  db::MonitorUpdateMsg bare;
  // Both bytes have the continuation bit set and nothing follows, so this is a tag that never ends
  // and parsing fails. ParseUpdateBodies still returns normally, and the missing header reads as
  // operation 0.
  bare.set_object_body("\xff\xff");
  db::VifStateMsg damaged;
  db::VifStateOpMsg none;
  ParseUpdateBodies(bare, damaged, none);
  EXPECT_EQ(DatabaseOperation(none), 0u);
  // The update has no old body at all, and the caller learns that from the false result.
  EXPECT_FALSE(ParseOldObjectBody(bare, damaged));
}

TEST(DecoderFrameTest, PropertySplitOfAnObjectWithoutFieldsDeletesEveryProperty) {
  db::VifStateMsg object;
  UpdateRecordList out;
  EmitPropertySplit(kVifState, "id", object, 7, kTable, {"span", "tenant"}, out);
  // One record for the object itself, with property 0, and then one for each of the four table
  // entries.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out.front(), CairnDBUpdateMsg(kVifState, "id", OPERATION_UPDATE, 0, "", "span", "tenant"));
  // Counting up works because kTable lists properties 100 to 103 in order, and the records follow
  // the table.
  uint32_t property = 100;
  for (auto it = std::next(out.begin()); it != out.end(); ++it, ++property) {
    EXPECT_EQ(*it, CairnDBUpdateMsg(kVifState, "id", OPERATION_DELETE, property, "", "span", "tenant"));
  }
}

TEST(DecoderFrameTest, PropertySplitCarriesEachPresentFieldAloneInAMessageOfItsClass) {
  db::VifStateMsg object;
  object.set_id("vif-1");
  // Two elements, so that the repeated field has to travel whole in a single record instead of one
  // record per element.
  object.add_macs()->set_mac(0x1);
  object.add_macs()->set_mac(0x2);
  object.set_vif_kind(3);
  object.mutable_fixed_hw_mac()->set_mac(0x3);
  UpdateRecordList out;
  EmitPropertySplit(kVifState, "id", object, 7, kTable, {}, out);
  ASSERT_EQ(out.size(), 5u);
  // Copied to a vector for indexing: r[0] is the object's record, and table entry n is at r[n +
  // 1].
  std::vector<CairnDBUpdateMsg> r(out.begin(), out.end());

  EXPECT_EQ(r[1].operation, uint32_t(OPERATION_DELETE));  // no discovered bindings
  EXPECT_TRUE(r[1].propertyValue.empty());

  // Each expected value is a message of the same class with just one field set, so the id set on
  // the object must not show up in it.
  db::VifStateMsg macs;
  *macs.mutable_macs() = object.macs();
  db::VifStateMsg kind;
  kind.set_vif_kind(3);
  db::VifStateMsg hw;
  *hw.mutable_fixed_hw_mac() = object.fixed_hw_mac();
  const struct {
    size_t index;
    uint32_t property;
    std::string value;
  } cases[] = {
      {2, 101, macs.SerializeAsString()}, {3, 102, kind.SerializeAsString()}, {4, 103, hw.SerializeAsString()}};
  for (const auto& c : cases) {
    EXPECT_EQ(r[c.index].propertyType, c.property);
    EXPECT_EQ(r[c.index].operation, uint32_t(OPERATION_UPDATE)) << c.property;
    EXPECT_EQ(r[c.index].propertyValue, c.value) << c.property;
  }
}

// Drops as a staging answers them; records what it was asked.
class FakeDrops final : public StagingDrops {
 public:
  explicit FakeDrops(bool drops) : drops_(drops) {}
  bool DropsPropertyDeletes(uint32_t objectType, std::string_view objectId, bool withSpanContext) const override {
    // Writes each question as text, for example "24 id span", so a test can compare both what was
    // asked and how often.
    asked.push_back(std::to_string(objectType) + " " + std::string(objectId) + (withSpanContext ? " span" : ""));
    return drops_;
  }
  // Mutable because the overridden method is const but still has to record the question.
  mutable std::vector<std::string> asked;

 private:
  bool drops_;
};

TEST(DecoderFrameTest, PropertySplitLeavesOutOnlyTheDeletesTheOpenStagingDrops) {
  db::VifStateMsg object;
  object.set_vif_kind(3);  // property 102 present, 100, 101 and 103 absent
  // Property 101 twice: the second entry's delete is the staging's to judge.
  const std::initializer_list<DecoderProperty> table = {{100, 2}, {101, 3}, {102, 4}, {101, 5}, {0, 2}};
  // A record of another object already in the list. Its presence alone keeps the split from asking
  // the staging, so all deletes are made.
  const CairnDBUpdateMsg before(kVifState, "other", OPERATION_UPDATE, 100, "v");
  struct Case {
    const char* name;
    // open says whether a scope is installed, drops is the staging's answer, and outEmpty says
    // whether the split starts with an empty list.
    bool open, drops, outEmpty;
    const char* span;
    // With drops in force, the deletes for 100 and the first 101 disappear. The repeated 101 and
    // the entry with property 0 still get theirs, which leaves {101, 0}.
    std::vector<uint32_t> deletes;  // the property types of the deletes made
    // At most one question per split, however many properties are absent; its answer covers all of
    // them.
    std::vector<std::string> asked;
  } cases[] = {
      {"no scope", false, true, true, "", {100, 101, 101, 0}, {}},
      {"dropped", true, true, true, "", {101, 0}, {"24 id"}},
      {"kept by the staging", true, false, true, "span", {100, 101, 101, 0}, {"24 id span"}},
      {"records before the split", true, true, false, "", {100, 101, 101, 0}, {}},
  };
  for (const Case& c : cases) {
    // Declared before the scope that points to it, so it is destroyed after the scope has closed.
    FakeDrops drops(c.drops);
    // Optional, so that cases without a staging open no scope at all. It closes at the end of each
    // iteration and does not leak into the next case.
    std::optional<StagingDropsScope> scope;
    if (c.open) scope.emplace(&drops);
    UpdateRecordList out;
    if (!c.outEmpty) out.push_back(before);
    EmitPropertySplit(kVifState, "id", object, 7, table, {c.span, "tenant"}, out);
    std::vector<uint32_t> deletes;
    for (const auto& r : out) {
      if (r.operation == OPERATION_DELETE) deletes.push_back(r.propertyType);
    }
    EXPECT_EQ(deletes, c.deletes) << c.name;
    EXPECT_EQ(drops.asked, c.asked) << c.name;
    // The records made are those of the split without a scope, in their order.
    UpdateRecordList all;
    if (!c.outEmpty) all.push_back(before);
    EmitPropertySplit(kVifState, "id", object, 7, table, {c.span, "tenant"}, all);
    // Keeps the records that also occur in out, so the comparison that follows checks their order
    // as well as their content.
    all.remove_if([&](const CairnDBUpdateMsg& r) {
      return std::find(out.begin(), out.end(), r) == out.end();
    });
    EXPECT_EQ(std::vector<CairnDBUpdateMsg>(all.begin(), all.end()), std::vector<CairnDBUpdateMsg>(out.begin(), out.end()))
        << c.name;
  }
  // Scopes nest, and a null one leaves every record in.
  FakeDrops drops(true);
  StagingDropsScope outer(&drops);
  {
    StagingDropsScope inner(nullptr);
    UpdateRecordList out;
    EmitPropertySplit(kVifState, "id", object, 7, table, {}, out);
    // The object's record, the update for 102 and all four deletes: the inner null scope hides the
    // outer one.
    EXPECT_EQ(out.size(), 6u);
  }
  UpdateRecordList out;
  EmitPropertySplit(kVifState, "id", object, 7, table, {}, out);
  // The inner scope has closed and the outer one applies again, so the deletes for 100 and the
  // first 101 are gone: 6 - 2 = 4.
  EXPECT_EQ(out.size(), 4u);
}

TEST(DecoderFrameTest, FieldSlicesGiveEachDeclaredFieldAloneFromABodyReceivedOutOfOrder) {
  // Fields out of number order, a repeated field's elements apart, a sub-message sent twice
  // (merged), an unknown field under a declared number (other wire type) and an undeclared one.
  const std::string body("\x20\x03"          // vif_kind 3
                         "\x1a\x02\x08\x01"  // macs[0] mac 1
                         "\x22\x01\x41"      // number 4 as bytes: unknown
                         "\x1a\x02\x08\x02"  // macs[1] mac 2
                         "\x48\x07"          // number 9: unknown
                         "\x2a\x02\x08\x03"  // fixed_hw_mac mac 3
                         "\x2a\x00"          // fixed_hw_mac again, empty
                         "\x0a\x01v",        // id "v"
                         24);
  db::VifStateMsg object;
  // Parsing succeeds in spite of the unknown fields, which the parser sets aside; they must not
  // appear in a slice.
  ASSERT_TRUE(object.ParseFromString(body));
  const FieldSlices fields(object);

  db::VifStateMsg id, macs, kind, hw;
  id.set_id("v");
  *macs.mutable_macs() = object.macs();
  kind.set_vif_kind(3);
  // The second, empty occurrence merges into the first and clears nothing, so mac 3 survives.
  hw.mutable_fixed_hw_mac()->set_mac(3);
  // Field 2 is declared but was not received, and 9 was received but is not declared. Both give an
  // empty slice, as do the numbers 0 and 6.
  const struct {
    int field;
    std::string alone;
  } cases[] = {{1, id.SerializeAsString()},   {2, ""}, {3, macs.SerializeAsString()}, {4, kind.SerializeAsString()},
               {5, hw.SerializeAsString()},   {9, ""}, {0, ""},                       {6, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(fields.Of(c.field)), c.alone) << c.field;
    // Three routes to the same answer: the slice, the value of a single property and the presence
    // test. A decoder may use whichever suits it, so they must not differ for any number here.
    EXPECT_EQ(SinglePropertyValue(object, c.field), c.alone) << c.field;
    EXPECT_EQ(PropertyPresent(object, c.field), !c.alone.empty()) << c.field;
  }
  // The temporary message lives until the end of the full expression, so the slice is read while
  // its source still exists.
  EXPECT_TRUE(FieldSlices(db::VifStateMsg()).Of(1).empty());
}

// Bytes as received serve for the slices only when serialising what they parse to gives them
// back; otherwise the slices come from the serialisation. Either way they are the same.
TEST(DecoderFrameTest, FieldSlicesCutTheBodyAsReceivedOnlyWhenItSerialisesToItself) {
  const struct {
    const char* name;
    // Some bodies differ from their serialisation merely in length: "\x20\x83\x00" spells 3 in two
    // bytes, where the serialiser writes "\x20\x03". Others lose bits: the value
    // "\x80\x80\x80\x80\x10" is 0x10 << 28, or 2^32, which no 32-bit field can hold. In a ten-byte
    // varint the last byte has room for bit 63 alone, so 1 is accepted there and 2 is not.
    std::string body;
    // Whether the bytes may be cut as they are. An empty sub-message, "\x2a\x00", qualifies and
    // counts as present, because its slice includes the tag and the length.
    bool asReceived;
  } cases[] = {
      {"canonical", std::string("\x0a\x01v\x1a\x02\x08\x01\x1a\x02\x08\x02\x20\x03\x2a\x02\x08\x03", 17), true},
      {"empty", "", true},
      {"an empty sub-message", std::string("\x2a\x00", 2), true},
      {"a 64-bit mac", std::string("\x2a\x0b\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13), true},
      {"fields out of order", std::string("\x20\x03\x0a\x01v", 5), false},
      {"elements apart", std::string("\x1a\x02\x08\x01\x20\x03\x1a\x02\x08\x02", 10), false},
      {"a sub-message twice", std::string("\x2a\x02\x08\x03\x2a\x00", 6), false},
      {"a scalar twice", std::string("\x20\x03\x20\x03", 4), false},
      {"an unknown field", std::string("\x20\x03\x48\x07", 4), false},
      {"an unknown field inside a sub-message", std::string("\x2a\x04\x08\x03\x10\x01", 6), false},
      {"a declared number in another wire type", std::string("\x22\x01\x41", 3), false},
      {"a long varint", std::string("\x20\x83\x00", 3), false},
      {"a varint past 64 bits", std::string("\x2a\x0b\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 13), false},
      {"a long length", std::string("\x0a\x81\x00v", 4), false},
      {"a long tag", std::string("\xa0\x00\x03", 3), false},
      {"a 32-bit value past its range", std::string("\x20\x80\x80\x80\x80\x10", 6), false},
      {"field number 0", std::string("\x00\x01", 2), false},
      {"a group", std::string("\x23\x24", 2), false},
      {"a length past the end", std::string("\x0a\x05vv", 4), false},
      {"a truncated varint", std::string("\x20\x83", 2), false},
      {"a truncated sub-message", std::string("\x2a\x02\x08", 3), false},
  };
  for (const auto& c : cases) {
    // In a heap block of exactly its size: a read past the end is seen.
    const std::unique_ptr<char[]> block(new char[c.body.size()]);
    std::copy(c.body.begin(), c.body.end(), block.get());
    const std::string_view received(block.get(), c.body.size());
    db::VifStateMsg object;
    (void)object.ParseFromArray(block.get(), static_cast<int>(received.size()));
    // Takes the type and the bytes, not the parsed object: the verdict comes from the encoding.
    // The parse result above is ignored because the malformed bodies are meant to fail, and what
    // the parser kept of them is still the reference for the slices.
    EXPECT_EQ(SerialisesAs(*object.GetDescriptor(), received), c.asReceived) << c.name;
    if (c.asReceived) {
      // Checks the verdict against the library itself: an accepted body must come back byte for
      // byte.
      EXPECT_EQ(object.SerializePartialAsString(), c.body) << c.name;
    }
    // cut has both sources and can fall back on the object, serialised has the object alone, and
    // alone has nothing but the type and the bytes. With no object to fall back on, alone gives
    // empty slices for a body it cannot cut.
    const FieldSlices cut(object, received), serialised(object), alone(*object.GetDescriptor(), received);
    EXPECT_EQ(alone.Cut(), c.asReceived) << c.name;
    // Starts at 0, which is not a valid field number, so that such a request is also answered the
    // same way by both sources.
    for (int field = 0; field <= 6; ++field) {
      const std::string_view slice = cut.Of(field);
      EXPECT_EQ(slice, serialised.Of(field)) << c.name << " field " << field;
      EXPECT_EQ(alone.Of(field), c.asReceived ? slice : std::string_view()) << c.name << " field " << field;
      // Tells by address whether a slice points into the received block or into a serialisation
      // made by FieldSlices. The contents are equal either way, so comparing them could not show
      // which source was used.
      const bool inReceived = !slice.empty() && slice.data() >= received.data() &&
                              slice.data() + slice.size() <= received.data() + received.size();
      EXPECT_EQ(inReceived, c.asReceived && !slice.empty()) << c.name << " field " << field;
    }
  }
  // Booleans and enums in range only; at most one member of a oneof.
  const struct {
    const char* name;
    // These rules need field kinds that the cases above do not cover, so each case names its own
    // message type.
    const google::protobuf::Descriptor* type;
    // In "\x48\x02" the tag 0x48 is field 9 as a varint. A boolean of 2 parses as true and is
    // written back as 1, so the bytes would change.
    std::string body;
    bool asReceived;
  } values[] = {
      {"true", db::LogSwitchPortConfigMsg::descriptor(), std::string("\x48\x01", 2), true},
      {"a boolean 2", db::LogSwitchPortConfigMsg::descriptor(), std::string("\x48\x02", 2), false},
      {"a declared enum value", db::OpMsg::descriptor(), std::string("\x08\x07", 2), true},
      {"an undeclared enum value", db::OpMsg::descriptor(), std::string("\x08\x7f", 2), false},
      {"one member of a oneof", db::ModifyMsg::descriptor(), std::string("\x0a\x00", 2), true},
      {"two members of a oneof", db::ModifyMsg::descriptor(), std::string("\x0a\x00\x12\x00", 4), false},
      {"a packed-less list", db::ModifyRequestMsg::descriptor(), std::string("\x0a\x00\x0a\x00", 4), true},
  };
  // Just the verdict is checked here; the cutting itself is covered by the loop above.
  for (const auto& c : values) EXPECT_EQ(SerialisesAs(*c.type, c.body), c.asReceived) << c.name;
}

// A body with more fields than the slices hold in place is cut the same: every field, in a heap
// block of exactly the body's size.
TEST(DecoderFrameTest, FieldSlicesCutABodyWithEveryFieldSet) {
  db::LogSwitchPortConfigMsg port;
  const auto* reflection = port.GetReflection();
  const auto* type = port.GetDescriptor();
  // Walks the descriptor, so fields added to the message later are included without touching the
  // test. Messages, single booleans and single strings are filled, and fields of other kinds stay
  // unset.
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = type->field(i);
    using F = google::protobuf::FieldDescriptor;
    if (field->cpp_type() == F::CPPTYPE_MESSAGE) {
      // Two elements each, because the slice of a repeated field has to span the whole run of
      // adjacent elements and not stop after the first.
      if (field->is_repeated()) {
        (void)reflection->AddMessage(&port, field);
        (void)reflection->AddMessage(&port, field);
      } else {
        (void)reflection->MutableMessage(&port, field);
      }
    } else if (field->cpp_type() == F::CPPTYPE_BOOL && !field->is_repeated()) {
      // True and not false, since a false value may be left out of the serialisation and the field
      // would then not count as present.
      reflection->SetBool(&port, field, true);
    } else if (field->cpp_type() == F::CPPTYPE_STRING && !field->is_repeated()) {
      reflection->SetString(&port, field, "s");
    }
  }
  const std::string body = port.SerializeAsString();
  const std::unique_ptr<char[]> block(new char[body.size()]);
  std::copy(body.begin(), body.end(), block.get());
  const FieldSlices alone(*type, std::string_view(block.get(), body.size())), serialised(port);
  // Has to hold before the loop: without a cut, alone would return empty slices and each present
  // field would be reported as a mismatch.
  ASSERT_TRUE(alone.Cut());
  int present = 0;
  for (int i = 0; i < type->field_count(); ++i) {
    const int number = type->field(i)->number();
    // Unset fields are compared too, and must be empty on both sides.
    EXPECT_EQ(alone.Of(number), serialised.Of(number)) << number;
    present += alone.Of(number).empty() ? 0 : 1;
  }
  // Guards the premise of the test: agreement on a handful of fields would not show that a large
  // body is cut correctly.
  EXPECT_GT(present, 16);
}

// The operation of an op body that serialises to itself is read from its bytes alone, as parsing
// would give it; any other body is left to the parser.
TEST(DecoderFrameTest, ReceivedOperationReadsOnlyOpBodiesThatSerialiseToThemselves) {
  const struct {
    const char* name;
    const google::protobuf::Descriptor* type;
    // "\x0a\x02\x08\x07" is field 1 with length 2, holding field 1 as the varint 7, thus SET. An
    // operation inside another field does not count: the body that has just field 3 with a 7 in it
    // reads as 0.
    std::string body;
    // Bodies with a repeated header or operation are refused even though a parser could merge
    // them. "\x87\x00" is refused for spelling 7 in two bytes, and "\xc0\x01" for its value, 64 +
    // 128 = 192.
    bool asReceived;
    // Meaningful for accepted bodies alone; in the refused cases the 0 is a filler that is never
    // compared.
    uint32_t operation;
  } cases[] = {
      {"SET", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08\x07", 4), true, 7},
      {"CLEAR", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08\x08", 4), true, 8},
      {"a field op after the header", db::LogSwitchPortConfigOpMsg::descriptor(),
       std::string("\x0a\x02\x08\x07\x1a\x04\x0a\x02\x08\x07", 10), true, 7},
      {"an empty header", db::VifStateOpMsg::descriptor(), std::string("\x0a\x00", 2), true, 0},
      {"no header", db::LogSwitchPortConfigOpMsg::descriptor(), std::string("\x1a\x04\x0a\x02\x08\x07", 6), true,
       0},
      {"an empty body", db::VifStateOpMsg::descriptor(), "", true, 0},
      {"the header twice", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08\x07\x0a\x02\x08\x08", 8),
       false, 0},
      {"the operation twice", db::VifStateOpMsg::descriptor(), std::string("\x0a\x04\x08\x07\x08\x08", 6), false,
       0},
      {"an undeclared operation", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08\x7f", 4), false, 0},
      {"an operation past 63", db::VifStateOpMsg::descriptor(), std::string("\x0a\x03\x08\xc0\x01", 5), false, 0},
      {"a long operation", db::VifStateOpMsg::descriptor(), std::string("\x0a\x03\x08\x87\x00", 5), false, 0},
      {"the operation as fixed32", db::VifStateOpMsg::descriptor(), std::string("\x0a\x05\x0d\x07\x00\x00\x00", 7),
       false, 0},
      {"an unknown field", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08\x07\xf8\x07\x01", 7), false,
       0},
      {"a truncated header", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08", 3), false, 0},
      {"a truncated operation", db::VifStateOpMsg::descriptor(), std::string("\x0a\x02\x08\x87", 4), false, 0},
      {"a header length past the end", db::VifStateOpMsg::descriptor(), std::string("\x0a\x05\x08\x07", 4), false,
       0},
      {"a type without the header", db::UuidMsg::descriptor(), "", false, 0},
  };
  for (const auto& c : cases) {
    // In a heap block of exactly its size: a read past the end is seen.
    const std::unique_ptr<char[]> block(new char[c.body.size()]);
    std::copy(c.body.begin(), c.body.end(), block.get());
    const std::string_view received(block.get(), c.body.size());
    // A value no case expects, so the check below can tell that a refused body leaves the output
    // untouched.
    uint32_t operation = 99;
    EXPECT_EQ(ReceivedOperation(*c.type, received, operation), c.asReceived) << c.name;
    EXPECT_EQ(operation, c.asReceived ? c.operation : 99u) << c.name;
    if (c.asReceived) {
      // Fits the port op bodies as well, because the header is in field 1 of both message types.
      db::VifStateOpMsg parsed;
      (void)parsed.ParseFromArray(block.get(), static_cast<int>(received.size()));
      EXPECT_EQ(DatabaseOperation(parsed), operation) << c.name;
    }
  }
}

TEST(DecoderFrameTest, ShapesOnClearAndOnOtherOperations) {
  db::VifStateMsg object;
  object.add_macs()->set_mac(1);
  // The update says SET throughout, yet the dbOp argument decides the shape, as the differing
  // counts show.
  const auto update = Update(db::OpMsg::SET, object);
  struct Case {
    uint32_t dbOp;
    // For 7 the split makes 5 records, the object plus four properties, and the other shapes make
    // one each. For 8 the split shrinks to a single delete of the object, and the body as received
    // gives nothing because the update has no old body. The remaining operations make no records
    // in any shape.
    size_t split, whole, asReceived;
  } cases[] = {{8, 1, 1, 0}, {12, 0, 0, 0}, {9, 0, 0, 0}, {0, 0, 0, 0}, {7, 5, 1, 1}};
  for (const Case& c : cases) {
    UpdateRecordList split, whole, asReceived;
    EmitPropertySplit(kVifState, "id", object, c.dbOp, kTable, {}, split);
    EmitWholeMessage(kVifState, "id", object, c.dbOp, {}, whole);
    EmitBodyAsReceived(kVifState, "id", update, "VifStateMsg", c.dbOp, {}, asReceived);
    EXPECT_EQ(split.size(), c.split) << c.dbOp;
    EXPECT_EQ(whole.size(), c.whole) << c.dbOp;
    EXPECT_EQ(asReceived.size(), c.asReceived) << c.dbOp;
  }
  UpdateRecordList cleared;
  EmitPropertySplit(kVifState, "id", object, 8, kTable, {"span", ""}, cleared);
  // The delete has property 0 and an empty value, although the object passed in has a mac.
  EXPECT_EQ(cleared.front(), CairnDBUpdateMsg(kVifState, "id", OPERATION_DELETE, 0, "", "span"));
  UpdateRecordList set;
  EmitWholeMessage(kVifState, "id", object, 7, {}, set);
  EXPECT_EQ(set.front().propertyValue, object.SerializeAsString());
}

TEST(DecoderFrameTest, BodyAsReceivedPassesTheBytesOnAndNeedsTheOldBodyOnClear) {
  LogCapture logs;
  db::MonitorUpdateMsg update;
  // The trailing 0x99 is an unfinished varint, so this body could not survive a parse. Getting it
  // back intact shows that it was copied through.
  update.set_object_body(std::string("\x0a\x02\x08\x01\x99", 5));  // not re-serialised
  UpdateRecordList out;
  EmitBodyAsReceived(29, "id", update, "RuleMsg", 7, {}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().propertyValue, update.object_body());

  out.clear();
  // With no old body to send, CLEAR makes no record and logs a line instead; the message name
  // passed in appears in that line.
  EmitBodyAsReceived(29, "id", update, "RuleMsg", 8, {}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(logs.Contains("Decoder: No old_object_body in CLEAR RuleMsg"));

  // Malformed as well and different from the new body, so the record shows both that the old body
  // was chosen and that it was not parsed.
  update.set_old_object_body(std::string("\x0a\x00\xfe", 3));
  EmitBodyAsReceived(29, "id", update, "RuleMsg", 8, {}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front(), CairnDBUpdateMsg(29, "id", OPERATION_DELETE, 0, update.old_object_body()));
}

TEST(DecoderFrameTest, ReceiptLogNamesTheOperationAndTheIdText) {
  LogCapture logs;
  test::ScopedLogLevel debug(kLogDebug);
  db::UuidMsg id;
  // The high half supplies the first sixteen hex digits, grouped 8-4-4, and the low half the rest,
  // grouped 4-12.
  id.set_hi(0x0011223344556677);
  id.set_lo(0x8899aabbccddeeff);
  db::VifStateMsg object;
  object.set_id("vif-9");
  LogReceipt("PROFILE", 12, SerializedId(id), &object);
  // An id with no fields set serialises to an empty string, yet the log still prints a full UUID
  // of zeros. The null object just leaves out the line with the object's text.
  LogReceipt("PROFILE", 9, SerializedId(db::UuidMsg()), nullptr);
  EXPECT_TRUE(logs.Contains("Decoder: Received PROFILE msg (Operation UPDATE): 00112233-4455-6677-8899-aabbccddeeff"));
  EXPECT_TRUE(logs.Contains("Decoder: Received PROFILE msg (Operation INSERT): 00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(logs.Contains("Decoder: id: \"vif-9\""));
  EXPECT_TRUE(SerializedId(db::UuidMsg()).empty());
}

// Installs a recording tracer for each test and removes it afterwards, so spans of later tests do
// not reach it. The fixture keeps its own pointer in order to read the spans once they have ended.
class DecoderSpanTest : public ::testing::Test {
 protected:
  void SetUp() override { xal::wft::WorkflowUtil::SetTracer(tracer_); }
  void TearDown() override { xal::wft::WorkflowUtil::SetTracer(nullptr); }
  boost::shared_ptr<xal::wft::RecordingTracer> tracer_{new xal::wft::RecordingTracer()};
};

TEST_F(DecoderSpanTest, TraceModesOpenTagAndPassTheContextOn) {
  db::MonitorUpdateMsg update;
  update.mutable_span_context()->set_span_id(5);
  update.mutable_span_context()->set_trace_id_low(9);
  db::UuidMsg id;
  id.set_lo(1);
  {
    // Each span lives in its own block, because it has to be destroyed before the recorder can
    // report it as ended.
    DecoderSpan span("DecodeLogSwitchConfig", DecoderTrace::kSpanContext);
    span.TagId("LS-ID", id);
    span.TagOperation(8);
    // Just this mode hands the update's context on, as serialised bytes ready for a record.
    EXPECT_EQ(span.SpanContextOf(update), update.span_context().SerializeAsString());
  }
  {
    DecoderSpan span("DecodeLogSwitchPortEipBinding", DecoderTrace::kSpan);
    span.TagOperation(7);
    // A span is opened and tagged in this mode, but the update's context is withheld even though
    // it is set.
    EXPECT_TRUE(span.SpanContextOf(update).empty());
  }
  {
    DecoderSpan span("DecodeProfileNone", DecoderTrace::kNone);
    EXPECT_TRUE(span.SpanContextOf(update).empty());
  }
  auto ls = tracer_->Find("Decoder.DecodeLogSwitchConfig");
  ASSERT_TRUE(ls.has_value());
  EXPECT_EQ(ls->level, 2);
  EXPECT_TRUE(ls->ended);
  // The span tag for operation 8 is DELETE, whereas 7 is tagged SET below. Tags appear in the
  // order they were set.
  EXPECT_EQ(ls->tags, (std::vector<std::pair<std::string, std::string>>{
                          {"LS-ID", "00000000-0000-0000-0000-000000000001"}, {"operation", "DELETE"}}));
  auto eip = tracer_->Find("Decoder.DecodeLogSwitchPortEipBinding");
  ASSERT_TRUE(eip.has_value());
  EXPECT_EQ(eip->tags, (std::vector<std::pair<std::string, std::string>>{{"operation", "SET"}}));
  // In this mode no span reaches the tracer, not even an untagged one.
  EXPECT_FALSE(tracer_->Find("Decoder.DecodeProfileNone").has_value());

  db::MonitorUpdateMsg plain;
  DecoderSpan span("DecodeLogSwitchConfig", DecoderTrace::kSpanContext);
  // Passing the context on is no error when the update has none; the result is simply empty.
  EXPECT_TRUE(span.SpanContextOf(plain).empty());
}

}  // namespace
}  // namespace Havlo
