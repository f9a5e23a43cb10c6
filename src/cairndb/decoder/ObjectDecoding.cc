/*
 * Writes the receipt logs of the object decoders and turns a whole parsed object into at most one
 * update record. DecodeWholeObject calls the receipt function first and then EmitWholeObject, so
 * an operation that yields no record is still logged. The functions keep no state of their own;
 * the record list belongs to the caller.
 */
#include "cairndb/decoder/ObjectDecoding.h"

#include "cairndb/decoder/PBOpType.h"
#include "link/MessageLogText.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

using google::protobuf::Message;

void LogWholeObjectReceipt(const WholeObjectMember& member, uint32_t dbOperation, const Message& object,
                           const Message& op) {
  // Logger is called directly below, so its arguments would be built at any level; this test
  // spares that work.
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogInfo)) return;
  const std::string name = PBOpTypeToString(dbOperation);
  switch (member.receiptArgs) {
    case ReceiptArgs::kObjectText:
      Logger(kLogInfo, member.receipt, name, PBMsgToString(object, 2, 0));
      break;
    case ReceiptArgs::kOpDebug:
      Logger(kLogInfo, member.receipt, name, MessageLogText(op));
      break;
    case ReceiptArgs::kOpAndObjectText:
      Logger(kLogInfo, member.receipt, name, PBMsgToString(op, 2, 0), PBMsgToString(object, 2, 0));
      break;
    case ReceiptArgs::kOpAndObjectDebug:
      Logger(kLogInfo, member.receipt, name, MessageLogText(op), MessageLogText(object));
      break;
  }
}

void EmitWholeObject(const WholeObjectMember& member, const std::string& key, const Message& object,
                     uint32_t dbOperation, const RecordContexts& contexts, const DecoderSpan* tagSpan,
                     UpdateRecordList& out) {
  const bool clear = dbOperation == PB_OP_CLEAR;
  // Leaves before the span is tagged, so an operation other than SET or CLEAR changes neither the
  // span nor the list.
  if (!clear && dbOperation != PB_OP_SET) return;
  if (tagSpan != nullptr) tagSpan->TagOperation(dbOperation);
  const char* log = clear ? member.deleteLog : member.updateLog;
  if (log != nullptr) {
    HAVLO_LOG(kLogInfo, log);
  }
  // The object is serialised only for a SET; a CLEAR keeps the key and both contexts but has an
  // empty value.
  out.emplace_back(member.objectType, key, clear ? OPERATION_DELETE : OPERATION_UPDATE, member.propertyType,
                   clear ? std::string() : object.SerializeAsString(), contexts.spanContext, contexts.tenantContext);
}

void LogDebugTextReceipt(const char* format, uint32_t dbOperation, const Message& object) {
  HAVLO_LOG(kLogDebug, format, PBOpTypeToString(dbOperation), MessageLogText(object));
}

void LogIdReceipt(uint32_t level, const char* format, uint32_t dbOperation, const std::string& objectId,
                  const Message& object, bool withDebugText) {
  // Expects the serialised id bytes, as SerializedId gives them, not uuid text.
  HAVLO_LOG(level, format, PBOpTypeToString(dbOperation), UuidBytesToString(objectId));
  if (withDebugText) {
    HAVLO_LOG(kLogDebug, "Decoder: %1", MessageLogText(object));
  }
}

}  // namespace Havlo
