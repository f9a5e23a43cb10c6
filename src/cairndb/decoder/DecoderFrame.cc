#include "cairndb/decoder/DecoderFrame.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cairndb/decoder/KeptTexts.h"
#include "cairndb/decoder/PBOpType.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

DecoderSpan::DecoderSpan(const char* decoderName, DecoderTrace trace) : trace_(trace) {
  if (trace_ == DecoderTrace::kNone) return;
  // The name is made on the stack when it fits: the span copies what it keeps.
  constexpr std::string_view kPrefix = "Decoder.";
  const std::string_view decoder(decoderName);
  std::array<char, 96> name;
  if (kPrefix.size() + decoder.size() <= name.size()) {
    std::copy(kPrefix.begin(), kPrefix.end(), name.begin());
    std::copy(decoder.begin(), decoder.end(), name.begin() + kPrefix.size());
    span_.emplace(std::string_view(name.data(), kPrefix.size() + decoder.size()), kSpanLevel);
  } else {
    span_.emplace(std::string(kPrefix) + decoderName, kSpanLevel);
  }
}

bool DecoderSpan::Tagging() const { return span_.has_value() && xal::wft::WorkflowUtil::HasTracer(); }

void DecoderSpan::TagId(const std::string& key, const db::UuidMsg& id) const {
  if (!Tagging()) return;
  const std::string text = Uuid(id).ToString();
  xal::wft::WorkflowUtil::SetCurSpanTag(key, std::string_view(text));
}

void DecoderSpan::TagSerialisedId(const std::string& key, std::string_view id) const {
  if (!Tagging()) return;
  db::UuidMsg parsed;
  (void)parsed.ParseFromArray(id.data(), static_cast<int>(id.size()));
  TagId(key, parsed);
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

using google::protobuf::internal::WireFormatLite;

// The wire type a declared field is serialised with.
WireFormatLite::WireType CanonicalWireType(const FieldDescriptor& field) {
  using google::protobuf::internal::WireFormat;
  if (field.is_packed()) return WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
  return WireFormat::WireTypeForFieldType(field.type());
}

constexpr int kMaxCanonicalDepth = 32;

// How a declared field is checked, made once per message type and thread from its descriptor.
struct FieldPlan {
  enum Kind : uint8_t { kUnusable, kBool, kInt32, kUint32, kEnum, kVarint64, kFixed32, kFixed64, kBytes, kMessage };
  Kind kind = kUnusable;
  uint8_t wireType = 0;
  bool repeated = false;
  bool packed = false;
  int oneof = -1;
  uint64_t enumValues = 0;  // of an enum: bit v set for each declared value v below 64
  const FieldDescriptor* field = nullptr;
  mutable const struct MessagePlan* nested = nullptr;  // a sub-message's plan, found on first use
};

struct MessagePlan {
  bool usable = false;
  std::vector<FieldPlan> byNumber;  // index: the field number
};

constexpr int kMaxPlannedNumber = 512;

FieldPlan::Kind KindOf(const FieldDescriptor& field) {
  if (field.is_map()) return FieldPlan::kUnusable;
  switch (field.type()) {
    case FieldDescriptor::TYPE_BOOL: return FieldPlan::kBool;
    case FieldDescriptor::TYPE_INT32: return FieldPlan::kInt32;
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_SINT32: return FieldPlan::kUint32;
    case FieldDescriptor::TYPE_ENUM: return FieldPlan::kEnum;
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT64: return FieldPlan::kVarint64;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT: return FieldPlan::kFixed32;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE: return FieldPlan::kFixed64;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: return FieldPlan::kBytes;
    case FieldDescriptor::TYPE_MESSAGE: return FieldPlan::kMessage;
    default: return FieldPlan::kUnusable;  // groups
  }
}

const MessagePlan& PlanOf(const google::protobuf::Descriptor& type) {
  thread_local std::unordered_map<const google::protobuf::Descriptor*, std::unique_ptr<MessagePlan>> plans;
  std::unique_ptr<MessagePlan>& plan = plans[&type];
  if (plan) return *plan;
  plan = std::make_unique<MessagePlan>();
  // Proto3 leaves out default values and checks texts: its messages take the other way.
  if (type.file()->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO2) return *plan;
  int maxNumber = 0;
  for (int i = 0; i < type.field_count(); ++i) maxNumber = std::max(maxNumber, type.field(i)->number());
  if (maxNumber > kMaxPlannedNumber) return *plan;
  plan->byNumber.resize(static_cast<size_t>(maxNumber) + 1);
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor& field = *type.field(i);
    FieldPlan& f = plan->byNumber[static_cast<size_t>(field.number())];
    f.kind = KindOf(field);
    f.wireType = static_cast<uint8_t>(CanonicalWireType(field));
    f.repeated = field.is_repeated();
    f.packed = field.is_packed();
    if (const auto* oneof = field.real_containing_oneof()) f.oneof = oneof->index();
    if (f.oneof >= 64) f.kind = FieldPlan::kUnusable;
    if (f.kind == FieldPlan::kEnum) {
      const auto& values = *field.enum_type();
      for (int v = 0; v < values.value_count(); ++v) {
        const int number = values.value(v)->number();
        if (number >= 0 && number < 64) f.enumValues |= uint64_t{1} << number;
      }
    }
    f.field = &field;
  }
  plan->usable = true;
  return *plan;
}

// A varint in its shortest encoding at p, within end; p moves past it.
bool ReadShortestVarint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 10 && p < end; ++i) {
    const uint8_t byte = *p++;
    if (i == 9 && byte > 1) return false;
    value |= uint64_t{byte & 0x7fu} << (7 * i);
    if ((byte & 0x80) == 0) return i == 0 || byte != 0;
  }
  return false;
}

// A scalar value of the field's kind at p (its wire type checked by the caller).
bool CanonicalScalar(const FieldPlan& f, const uint8_t*& p, const uint8_t* end) {
  if (f.kind == FieldPlan::kFixed32 || f.kind == FieldPlan::kFixed64) {
    const ptrdiff_t size = f.kind == FieldPlan::kFixed32 ? 4 : 8;
    if (end - p < size) return false;
    p += size;
    return true;
  }
  uint64_t v = 0;
  if (!ReadShortestVarint(p, end, v)) return false;
  const auto asInt32 = static_cast<int32_t>(static_cast<uint32_t>(v));
  switch (f.kind) {
    case FieldPlan::kBool: return v <= 1;
    case FieldPlan::kInt32: return v == static_cast<uint64_t>(static_cast<int64_t>(asInt32));
    case FieldPlan::kUint32: return v <= 0xffffffffu;
    case FieldPlan::kEnum:
      if (v < 64) return (f.enumValues >> v) & 1;
      return v == static_cast<uint64_t>(static_cast<int64_t>(asInt32)) &&
             f.field->enum_type()->FindValueByNumber(asInt32) != nullptr;
    case FieldPlan::kVarint64: return true;
    default: return false;
  }
}

// What a nested message's fields are given to: nothing.
struct NoFields {
  void operator()(int, size_t, size_t) const {}
};

// Each field of the message (a repeated field's element by element) as its number and its
// bytes' offsets from begin, in the order of the bytes, to fieldBytes.
template <class FieldBytes>
bool CanonicalMessage(const MessagePlan& plan, const uint8_t* begin, const uint8_t* end, int depth,
                      FieldBytes&& fieldBytes) {
  if (!plan.usable || depth > kMaxCanonicalDepth) return false;
  uint64_t oneofsSeen = 0;
  uint64_t lastNumber = 0;
  const FieldPlan* f = nullptr;
  const uint8_t* p = begin;
  while (p < end) {
    const uint8_t* const fieldBegin = p;
    uint64_t tag = 0;
    if (!ReadShortestVarint(p, end, tag)) return false;
    const uint64_t number = tag >> 3;
    if (number == 0) return false;
    if (number == lastNumber) {
      // Only an unpacked repeated field's elements come one after another.
      if (!f->repeated || f->packed) return false;
    } else {
      if (number < lastNumber || number >= plan.byNumber.size()) return false;
      f = &plan.byNumber[number];
      if (f->kind == FieldPlan::kUnusable) return false;
      if (f->oneof >= 0) {
        const uint64_t bit = uint64_t{1} << f->oneof;
        if ((oneofsSeen & bit) != 0) return false;
        oneofsSeen |= bit;
      }
      lastNumber = number;
    }
    if ((tag & 7) != f->wireType) return false;
    if (f->wireType != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      if (!CanonicalScalar(*f, p, end)) return false;
    } else {
      uint64_t length = 0;
      if (!ReadShortestVarint(p, end, length) || length > static_cast<uint64_t>(end - p)) return false;
      const uint8_t* const valueEnd = p + length;
      if (f->packed) {
        if (length == 0) return false;  // an empty block is no element: it would not come back
        while (p < valueEnd) {
          if (!CanonicalScalar(*f, p, valueEnd)) return false;
        }
      } else if (f->kind == FieldPlan::kMessage) {
        if (f->nested == nullptr) f->nested = &PlanOf(*f->field->message_type());
        if (!CanonicalMessage(*f->nested, p, valueEnd, depth + 1, NoFields())) return false;
      } else if (f->kind != FieldPlan::kBytes) {
        return false;
      }
      p = valueEnd;
    }
    fieldBytes(static_cast<int>(number), static_cast<size_t>(fieldBegin - begin), static_cast<size_t>(p - begin));
  }
  return true;
}

}  // namespace

bool SerialisesAs(const google::protobuf::Descriptor& type, std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return CanonicalMessage(PlanOf(type), p, p + bytes.size(), 0, NoFields());
}

FieldSlices::FieldSlices(const Message& object) {
  (void)object.SerializePartialToString(&wire_);
  bytes_ = wire_;
  CutSerialisation(*object.GetDescriptor());
}

FieldSlices::FieldSlices(const Message& object, std::string_view received) {
  if (CutReceived(*object.GetDescriptor(), received)) return;
  (void)object.SerializePartialToString(&wire_);
  bytes_ = wire_;
  CutSerialisation(*object.GetDescriptor());
}

FieldSlices::FieldSlices(const google::protobuf::Descriptor& type, std::string_view received)
    : cut_(CutReceived(type, received)) {}

bool FieldSlices::CutReceived(const google::protobuf::Descriptor& descriptor, std::string_view received) {
  const auto* p = reinterpret_cast<const uint8_t*>(received.data());
  const bool canonical =
      CanonicalMessage(PlanOf(descriptor), p, p + received.size(), 0, [this](int number, size_t from, size_t to) {
        // A repeated field's elements come together: one slice.
        if (!slices_.empty() && slices_.back().fieldNumber == number) {
          slices_.back().end = to;
        } else {
          slices_.push_back({number, from, to});
        }
      });
  if (!canonical) {
    slices_.clear();
    return false;
  }
  bytes_ = received;
  return true;
}

void FieldSlices::CutSerialisation(const google::protobuf::Descriptor& descriptor) {
  // The serialisation puts declared fields in number order (a repeated field's elements
  // together); extensions and unknown fields, which a declared number may also carry with
  // another wire type, are left out.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes_.data()),
                                            static_cast<int>(bytes_.size()));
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
      field = descriptor.FindFieldByNumber(number);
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
    if (slice.fieldNumber == fieldNumber) return bytes_.substr(slice.begin, slice.end - slice.begin);
  }
  return {};
}

bool FieldSlices::MessageOf(int fieldNumber, std::string_view& payload) const {
  const std::string_view field = Of(fieldNumber);
  if (field.empty()) return false;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(field.data()),
                                            static_cast<int>(field.size()));
  uint32_t length = 0;
  if (WireFormatLite::GetTagWireType(in.ReadTag()) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED ||
      !in.ReadVarint32(&length)) {
    return false;
  }
  const auto header = static_cast<size_t>(in.CurrentPosition());
  // One element alone: a singular field.
  if (header + length != field.size()) return false;
  payload = field.substr(header);
  return true;
}

bool ReceivedOperation(const google::protobuf::Descriptor& opType, std::string_view opBody, uint32_t& dbOperation) {
  const FieldDescriptor* headerField = opType.FindFieldByNumber(1);
  if (headerField == nullptr || headerField->is_repeated() || headerField->message_type() != db::OpMsg::descriptor())
    return false;
  const FieldSlices fields(opType, opBody);
  if (!fields.Cut()) return false;
  uint64_t operation = 0;
  std::string_view header;
  if (fields.MessageOf(1, header) && !header.empty()) {
    // The header's fields are in number order: its operation (field 1, a varint) comes first.
    constexpr uint64_t kOperationTag = uint64_t{db::OpMsg::kOpFieldNumber} << 3;
    const auto* p = reinterpret_cast<const uint8_t*>(header.data());
    const uint8_t* const end = p + header.size();
    uint64_t tag = 0;
    if (!ReadShortestVarint(p, end, tag) || (tag == kOperationTag && !ReadShortestVarint(p, end, operation)))
      return false;
  }
  dbOperation = static_cast<uint32_t>(operation);
  return true;
}

namespace {

thread_local bool objectUnread = false;

}  // namespace

ObjectUnreadScope::ObjectUnreadScope(bool unread) : outer_(objectUnread) { objectUnread = unread; }

ObjectUnreadScope::~ObjectUnreadScope() { objectUnread = outer_; }

bool ObjectUnreadScope::ObjectUnread() { return objectUnread; }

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

void PrefetchStaging(std::string_view objectId) {
  if (openStagingDrops != nullptr) openStagingDrops->Prefetch(objectId);
}

namespace {
KeptTexts& KeptValues() {
  thread_local KeptTexts kept(kValueTextsKept);
  return kept;
}
}  // namespace

SharedText ValueText(std::string_view bytes) {
  if (bytes.size() > kValueTextBytes) return SharedText(std::string(bytes));
  return KeptValues().Text(bytes);
}

void ReleaseValueTexts() { KeptValues().Clear(); }

void EmitPropertySplit(uint32_t objectType, const std::string& objectId, const Message& object, uint32_t dbOperation,
                       std::initializer_list<DecoderProperty> table, const RecordContexts& contexts,
                       UpdateRecordList& out) {
  if (dbOperation == PB_OP_CLEAR) {
    out.push_back(ObjectRecord(objectType, objectId, OPERATION_DELETE, SharedText(), contexts));
    return;
  }
  if (dbOperation != PB_OP_SET) return;
  EmitPropertyUpdates(objectType, objectId, FieldSlices(object), table, contexts, out);
}

void EmitPropertyUpdates(uint32_t objectType, const SharedText& id, const FieldSlices& fields,
                         std::initializer_list<DecoderProperty> table, const RecordContexts& contexts,
                         UpdateRecordList& out) {
  // Records already in out could name a property: the staging then decides on every delete.
  const StagingDrops* drops = openStagingDrops;
  const bool dropsDeletes = drops != nullptr && out.empty() &&
                            drops->DropsPropertyDeletes(objectType, id, !contexts.spanContext.empty());
  out.push_back(ObjectRecord(objectType, id, OPERATION_UPDATE, SharedText(), contexts));
  for (const DecoderProperty* property = table.begin(); property != table.end(); ++property) {
    const std::string_view value = fields.Of(property->fieldNumber);
    if (value.empty() && dropsDeletes && property->propertyType != 0 &&
        std::none_of(table.begin(), property,
                     [&](const DecoderProperty& earlier) { return earlier.propertyType == property->propertyType; })) {
      continue;
    }
    out.emplace_back(objectType, id, value.empty() ? OPERATION_DELETE : OPERATION_UPDATE, property->propertyType,
                     ValueText(value), contexts.spanContext, contexts.tenantContext);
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
