// The VTEP group decoder (162): the whole group as one property of the group, keyed by the
// group's label as decimal text.
#include <string>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/L2Types.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// Produces at most one record. A set yields an update holding the whole group serialized again
// from the parsed message, a clear yields a delete with an empty value, and other operations add
// nothing to out.
void Decoder::DecodeVtepGroup(const Update& update, db::VtepGroupMsg& msg, db::VtepGroupOpMsg& op, Records& out) {
  const DecoderSpan span("DecodeVtepGroup", DecoderTrace::kSpanContext);
  // Must come first: the operation and the id below are both read from the messages filled here.
  ParseUpdateBodies(update, msg, op);
  const uint32_t operation = DatabaseOperation(op);
  const std::string id = std::to_string(msg.label());
  // Checked before the calls because the message texts are built as arguments, which would cost
  // time even when info records are off.
  if (Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo)) {
    Logger(kLogInfo, "Decoder: Received L2_VTEP_GROUP msg: %1", PBMsgToString(msg, 2, 0));
    Logger(kLogInfo, "Decoder: Received L2_VTEP_GROUP OP msg (Operation %1): %2", PBOpTypeToString(operation),
           PBMsgToString(op, 2, 0));
  }
  if (operation == PB_OP_SET) {
    out.emplace_back(L2::L2_VTEP_GROUP_OBJECT, id, OPERATION_UPDATE, L2::L2_VTEP_GROUP, msg.SerializeAsString(),
                     span.SpanContextOf(update));
  } else if (operation == PB_OP_CLEAR) {
    out.emplace_back(L2::L2_VTEP_GROUP_OBJECT, id, OPERATION_DELETE, L2::L2_VTEP_GROUP, std::string(),
                     span.SpanContextOf(update));
  }
}

}  // namespace Havlo
