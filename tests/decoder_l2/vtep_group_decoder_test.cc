// The VTEP group decoder: the whole group as one record keyed by its label text.
#include <gtest/gtest.h>

#include <list>

#include "cairndb/decoder/Decoder.h"
#include "tests/decoder_l2/OverlayRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

// Runs the VTEP group decoder on updates built from a group and an operation, then compares the
// emitted records and the log with what is expected. Decode makes the call with fresh
// out-parameters and itself checks that the group and the op message were parsed into them, so the
// tests only have to compare the returned records.
db::VtepGroupMsg Group(uint32_t label) {
  db::VtepGroupMsg g;
  g.set_label(label);
  *g.add_vtep_entries() = test::Vtep(3, 0x0a000003);
  g.set_ha_mode(1);
  return g;
}

Records Decode(const db::VtepGroupMsg& group, uint32_t operation) {
  db::VtepGroupOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::Type(operation));
  db::VtepGroupMsg object;
  db::VtepGroupOpMsg opOut;
  Records out;
  Decoder::DecodeVtepGroup(test::TableUpdate(162, group, op), object, opOut, out);
  EXPECT_EQ(object.label(), group.label());
  EXPECT_EQ(opOut.op().op(), operation);
  return out;
}

TEST(VtepGroupDecoderTest, SetAndClearAreKeyedByTheLabelText) {
  const std::string span = test::SpanOf(9).SerializeAsString();
  EXPECT_EQ(Decode(Group(42), 7),
            (Records{CairnDBUpdateMsg(162, "42", 1, 304, Group(42).SerializeAsString(), span)}));
  // The group is sent in full here too, yet the delete record carries an empty value and keeps
  // only the key and the span.
  EXPECT_EQ(Decode(Group(5001), 8), (Records{CairnDBUpdateMsg(162, "5001", 2, 304, "", span)}));
  // An unset label reads as 0, so the key is the text "0" and not an empty string.
  EXPECT_EQ(Decode(db::VtepGroupMsg(), 8), (Records{CairnDBUpdateMsg(162, "0", 2, 304, "", span)}));
}

TEST(VtepGroupDecoderTest, OtherOperationsOnlyLogTheReceipt) {
  test::LogCapture logs;
  for (uint32_t operation : {9u, 10u, 11u, 12u, 1u, 0u}) EXPECT_EQ(Decode(Group(42), operation), Records{}) << operation;
  // Six operations give six receipts, which shows that the receipt does not depend on a record
  // being emitted.
  EXPECT_EQ(logs.Count("Decoder: Received L2_VTEP_GROUP msg: label: 42 "), 6u);
  EXPECT_TRUE(logs.Contains("Decoder: Received L2_VTEP_GROUP OP msg (Operation INSERT): op {"));
  EXPECT_TRUE(logs.Contains("Decoder: Received L2_VTEP_GROUP OP msg (Operation INVALID): "));
}

}  // namespace
}  // namespace Havlo
