#include "cairndb/decoder/DecoderFrame.h"

#include <memory>
#include <string_view>
#include <vector>

#include "cairndb/PBOpType.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

DecoderSpan::DecoderSpan(const char* decoderName, DecoderTrace trace) : trace_(trace) {
  if (trace_ != DecoderTrace::kNone) span_.emplace(std::string("Decoder.") + decoderName, kSpanLevel);
}

bool DecoderSpan::Tagging() const { return span_.has_value() && xal::wft::WorkflowUtil::HasTracer(); }

void DecoderSpan::TagId(const std::string& key, const db::UuidMsg& id) const {
  if (!Tagging()) return;
  const std::string text = Uuid(id).ToString();
  xal::wft::WorkflowUtil::SetCurSpanTag(key, std::string_view(text));
}

void DecoderSpan::TagOperation(uint32_t dbOperation) const {
  if (!Tagging()) return;
  if (dbOperation == PB_OP_CLEAR) {
    xal::wft::WorkflowUtil::SetCurSpanTag("operation", std::string_view("DELETE"));
  } else if (dbOperation == PB_OP_SET) {
    xal::wft::WorkflowUtil::SetCurSpanTag("operation", std::string_view("SET"));
  }
}

std::string DecoderSpan::SpanContextOf(const db::MonitorUpdateMsg& update) const {
  if (trace_ != DecoderTrace::kSpanContext || !update.has_span_context()) return {};
  return update.span_context().SerializeAsString();
}

void ParseUpdateBodies(const db::MonitorUpdateMsg& update, Message& object, Message& op) {
  (void)object.ParseFromString(update.object_body());
  (void)op.ParseFromString(update.op_body());
}

bool ParseOldObjectBody(const db::MonitorUpdateMsg& update, Message& object) {
  if (!update.has_old_object_body()) return false;
  (void)object.ParseFromString(update.old_object_body());
  return true;
}

std::string SerializedId(const Message& id) { return id.SerializeAsString(); }

void LogReceipt(const char* typeName, uint32_t dbOperation, const std::string& objectId, const Message* object) {
  if (Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo)) {
    const std::string format = std::string("Decoder: Received ") + typeName + " msg (Operation %1): %2";
    Logger(kLogInfo, format.c_str(), PBOpTypeToString(dbOperation), UuidBytesToString(objectId));
  }
  if (object != nullptr) {
    HAVLO_LOG(kLogDebug, "Decoder: %1", MessageLogText(*object));
  }
}

bool PropertyPresent(const Message& object, int fieldNumber) {
  const FieldDescriptor* field = object.GetDescriptor()->FindFieldByNumber(fieldNumber);
  if (field == nullptr) return false;
  const auto* reflection = object.GetReflection();
  return field->is_repeated() ? reflection->FieldSize(object, field) > 0 : reflection->HasField(object, field);
}

std::string SinglePropertyValue(const Message& object, int fieldNumber) {
  std::unique_ptr<Message> single(object.New());
  const FieldDescriptor* keep = object.GetDescriptor()->FindFieldByNumber(fieldNumber);
  if (keep == nullptr) return single->SerializeAsString();
  single->CopyFrom(object);
  const auto* reflection = single->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*single, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field != keep) reflection->ClearField(single.get(), field);
  }
  reflection->MutableUnknownFields(single.get())->Clear();
  return single->SerializeAsString();
}

namespace {

CairnDBUpdateMsg ObjectRecord(uint32_t objectType, const std::string& objectId, uint32_t operation,
                              const std::string& value, const RecordContexts& contexts) {
  return CairnDBUpdateMsg(objectType, objectId, operation, 0, value, contexts.spanContext, contexts.tenantContext);
}

}  // namespace

void EmitPropertySplit(uint32_t objectType, const std::string& objectId, const Message& object, uint32_t dbOperation,
                       std::initializer_list<DecoderProperty> table, const RecordContexts& contexts,
                       UpdateRecordList& out) {
  static const std::string kEmpty;
  if (dbOperation == PB_OP_CLEAR) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_DELETE, kEmpty, contexts));
    return;
  }
  if (dbOperation != PB_OP_SET) return;
  out.push_back(ObjectRecord(objectType, objectId, OPERATION_UPDATE, kEmpty, contexts));
  for (const DecoderProperty& property : table) {
    const bool present = PropertyPresent(object, property.fieldNumber);
    out.emplace_back(objectType, objectId, present ? OPERATION_UPDATE : OPERATION_DELETE, property.propertyType,
                     present ? SinglePropertyValue(object, property.fieldNumber) : kEmpty, contexts.spanContext,
                     contexts.tenantContext);
  }
}

void EmitWholeMessage(uint32_t objectType, const std::string& objectId, const Message& object, uint32_t dbOperation,
                      const RecordContexts& contexts, UpdateRecordList& out) {
  if (dbOperation == PB_OP_SET) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_UPDATE, object.SerializeAsString(), contexts));
  } else if (dbOperation == PB_OP_CLEAR) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_DELETE, std::string(), contexts));
  }
}

void EmitBodyAsReceived(uint32_t objectType, const std::string& objectId, const db::MonitorUpdateMsg& update,
                        const char* className, uint32_t dbOperation, const RecordContexts& contexts,
                        UpdateRecordList& out) {
  if (dbOperation == PB_OP_SET) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_UPDATE, update.object_body(), contexts));
  } else if (dbOperation == PB_OP_CLEAR) {
    if (!update.has_old_object_body()) {
      if (Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogWarn)) {
        const std::string text = std::string("Decoder: No old_object_body in CLEAR ") + className;
        Logger(kLogWarn, text.c_str());
      }
      return;
    }
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_DELETE, update.old_object_body(), contexts));
  }
}

}  // namespace Havlo
