#include "cairndb/decoder/DecoderFrame.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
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

namespace {

// The wire type a declared field is serialised with.
google::protobuf::internal::WireFormatLite::WireType CanonicalWireType(const FieldDescriptor& field) {
  using google::protobuf::internal::WireFormat;
  using google::protobuf::internal::WireFormatLite;
  if (field.is_packed()) return WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
  return WireFormat::WireTypeForFieldType(field.type());
}

}  // namespace

FieldSlices::FieldSlices(const Message& object) {
  using google::protobuf::internal::WireFormatLite;
  (void)object.SerializePartialToString(&wire_);
  // The serialisation puts declared fields in number order (a repeated field's elements
  // together); extensions and unknown fields, which a declared number may also carry with
  // another wire type, are left out.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(wire_.data()),
                                            static_cast<int>(wire_.size()));
  const google::protobuf::Descriptor* descriptor = object.GetDescriptor();
  int lastNumber = 0;
  const FieldDescriptor* field = nullptr;
  while (true) {
    const size_t begin = static_cast<size_t>(in.CurrentPosition());
    const uint32_t tag = in.ReadTag();
    if (tag == 0) break;
    const int number = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag));
    if (!WireFormatLite::SkipField(&in, tag)) break;
    const size_t end = static_cast<size_t>(in.CurrentPosition());
    if (number != lastNumber) {
      field = descriptor->FindFieldByNumber(number);
      lastNumber = number;
    }
    if (field == nullptr || WireFormatLite::GetTagWireType(tag) != CanonicalWireType(*field)) continue;
    if (!slices_.empty() && slices_.back().fieldNumber == number && slices_.back().end == begin) {
      slices_.back().end = end;
    } else {
      slices_.push_back({number, begin, end});
    }
  }
}

std::string_view FieldSlices::Of(int fieldNumber) const {
  for (const Slice& slice : slices_) {
    if (slice.fieldNumber == fieldNumber) return std::string_view(wire_).substr(slice.begin, slice.end - slice.begin);
  }
  return {};
}

std::string SinglePropertyValue(const Message& object, int fieldNumber) {
  return std::string(FieldSlices(object).Of(fieldNumber));
}

namespace {

thread_local const StagingDrops* openStagingDrops = nullptr;

CairnDBUpdateMsg ObjectRecord(uint32_t objectType, const SharedText& objectId, uint32_t operation,
                              SharedText value, const RecordContexts& contexts) {
  return CairnDBUpdateMsg(objectType, objectId, operation, 0, std::move(value), contexts.spanContext,
                          contexts.tenantContext);
}

}  // namespace

StagingDropsScope::StagingDropsScope(const StagingDrops* drops) : outer_(openStagingDrops) {
  openStagingDrops = drops;
}

StagingDropsScope::~StagingDropsScope() { openStagingDrops = outer_; }

void EmitPropertySplit(uint32_t objectType, const std::string& objectId, const Message& object, uint32_t dbOperation,
                       std::initializer_list<DecoderProperty> table, const RecordContexts& contexts,
                       UpdateRecordList& out) {
  if (dbOperation == PB_OP_CLEAR) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_DELETE, SharedText(), contexts));
    return;
  }
  if (dbOperation != PB_OP_SET) return;
  // Records already in out could name a property: the staging then decides on every delete.
  const StagingDrops* drops = openStagingDrops;
  const bool dropsDeletes = drops != nullptr && out.empty() &&
                            drops->DropsPropertyDeletes(objectType, objectId, !contexts.spanContext.empty());
  const SharedText id(objectId);  // one block for all the object's records
  out.push_back(ObjectRecord(objectType, id, OPERATION_UPDATE, SharedText(), contexts));
  const FieldSlices fields(object);
  for (const DecoderProperty* property = table.begin(); property != table.end(); ++property) {
    const std::string_view value = fields.Of(property->fieldNumber);
    if (value.empty() && dropsDeletes && property->propertyType != 0 &&
        std::none_of(table.begin(), property,
                     [&](const DecoderProperty& earlier) { return earlier.propertyType == property->propertyType; })) {
      continue;
    }
    out.emplace_back(objectType, id, value.empty() ? OPERATION_DELETE : OPERATION_UPDATE, property->propertyType,
                     SharedText(std::string(value)), contexts.spanContext, contexts.tenantContext);
  }
}

void EmitWholeMessage(uint32_t objectType, const std::string& objectId, const Message& object, uint32_t dbOperation,
                      const RecordContexts& contexts, UpdateRecordList& out) {
  if (dbOperation == PB_OP_SET) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_UPDATE, object.SerializeAsString(), contexts));
  } else if (dbOperation == PB_OP_CLEAR) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_DELETE, SharedText(), contexts));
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
