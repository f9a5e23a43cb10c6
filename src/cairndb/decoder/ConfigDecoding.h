// Steps shared by the decoders of the switch-level configuration (logical switches, switch
// ports, external-address bindings, transport nodes, bridges, mirror sessions, IPFIX, profiles,
// entity groups, DA VIFs): their receipt records, values that keep several fields, and the
// decoding of the two objects that carry their tenant.
//
// Contract: helpers on the database client's update-callback thread or a staging worker, one
// update at a time per thread, stateless but for the tenant texts each thread keeps (TenantContextText); nothing throws or
// reports failure. Log records test their level before their texts are
// built; messages reach them only as MessageLogText (one line, escaped, secrets redacted).
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/TenancyScope.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Uuid.h"

namespace Havlo {

// Info "Decoder: Received <typeName> msg (Operation %1): %2" (with " %3" = extra when given),
// %2 the id's uuid text; then debug "Decoder: %1" with the object's text.
void LogConfigReceipt(const char* typeName, uint32_t dbOperation, const std::string& idText,
                      const google::protobuf::Message& object, const std::string* extra = nullptr);

// Whether LogConfigReceipt writes anything (info level and above): callers build its texts only then.
bool ReceiptLogged();

// A new message of the object's class holding copies of these fields only, serialised.
std::string FieldsValue(const google::protobuf::Message& object, std::initializer_list<int> fieldNumbers);

// Parses the update into object and op, leaves the serialised id in objectId, tags the span with
// the id under idTagKey and with the operation, and writes the receipt; returns the database
// operation.
template <class Object, class Op>
uint32_t OpenConfigObject(const char* typeName, const DecoderSpan& span, const std::string& idTagKey,
                          const ostrad::xal::cairndb::MonitorUpdateMsg& update, Object& object, Op& op,
                          std::string& objectId) {
  ParseUpdateBodies(update, object, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  objectId = SerializedId(object.id());
  span.TagId(idTagKey, object.id());
  span.TagOperation(dbOperation);
  if (ReceiptLogged()) LogConfigReceipt(typeName, dbOperation, UuidBytesToString(objectId), object);
  return dbOperation;
}

// What differs between the logical-switch and the switch-port decoders.
struct TenantObjectKind {
  const char* decoderName;  // the span is "Decoder.<decoderName>"
  const char* typeName;     // in the receipt record
  uint32_t objectType;
  const std::string& idTagKey;
};

// The tenant context serialised, as a shared text: the objects of one tenant share one. The
// thread keeps the texts it used last, up to kTenantTextsKept (four per hash set: a fifth tenant
// of a set replaces the one used longest ago; a record keeps its text whatever the thread keeps).
inline constexpr size_t kTenantTextsKept = 16384;
SharedText TenantContextText(const ostrad::xal::cairndb::TenantContextMsg& tenant);
// The same from the tenant context's serialisation.
SharedText TenantContextText(std::string_view serialised);

// Parses the update into object and op, takes the tenant context (of the old object body for
// CLEAR, of object for SET, none otherwise) into every record and into the thread's tenancy
// scope, writes the receipt with receiptExtra(object) as %3, and emits the property split of
// table (SET) or the object delete (CLEAR), all carrying the update's span context. afterSplit
// runs inside the tenancy scope once the records are out. Under an ObjectUnreadScope, a SET
// whose bodies SerialisesAs their types and whose receipt is not logged leaves object and op
// unparsed: its records are the same.
template <class Object, class Op, class Extra, class After>
void DecodeTenantObject(const TenantObjectKind& kind, const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                        Object& object, Op& op, std::initializer_list<DecoderProperty> table, Extra&& receiptExtra,
                        After&& afterSplit, UpdateRecordList& out) {
  DecoderSpan span(kind.decoderName, DecoderTrace::kSpanContext);
  // A SET's fields, cut from the body as received when it serves: also the id's and the tenant's
  // bytes. With no receipt to write and nobody reading object afterwards, neither body is parsed.
  std::optional<FieldSlices> fields;
  uint32_t dbOperation = 0;
  const bool receipt = ReceiptLogged();
  if (ObjectUnreadScope::ObjectUnread() && !receipt &&
      ReceivedOperation(*Op::descriptor(), update.op_body(), dbOperation) && dbOperation == PB_OP_SET) {
    fields.emplace(*Object::descriptor(), update.object_body());
    if (!fields->Cut()) fields.reset();
  }
  std::string id;
  std::optional<Object> old;
  const ostrad::xal::cairndb::TenantContextMsg* tenant = nullptr;
  std::string_view tenantBytes;
  bool tenantSerialised = false;
  std::optional<TenancyScope> scope;
  if (fields) {
    std::string_view idBytes;
    if (fields->MessageOf(Object::kIdFieldNumber, idBytes)) id.assign(idBytes);
    PrefetchStaging(id);
    span.TagSerialisedId(kind.idTagKey, id);
    // The tenant's bytes are in the body that serialises to itself: its texts are cut from them.
    if (fields->MessageOf(Object::kTenantContextFieldNumber, tenantBytes)) {
      tenantSerialised = true;
      using T = ostrad::xal::cairndb::TenantContextMsg;
      const FieldSlices texts(*T::descriptor(), tenantBytes);
      std::string_view org, project, vpc;
      (void)texts.MessageOf(T::kOrgFieldNumber, org);
      (void)texts.MessageOf(T::kProjectFieldNumber, project);
      (void)texts.MessageOf(T::kVpcFieldNumber, vpc);
      scope.emplace(org, project, vpc);
    }
  } else {
    ParseUpdateBodies(update, object, op);
    dbOperation = DatabaseOperation(op);
    id = SerializedId(object.id());
    span.TagId(kind.idTagKey, object.id());
    if (dbOperation == PB_OP_CLEAR) {
      if (ParseOldObjectBody(update, old.emplace()) && old->has_tenant_context()) tenant = &old->tenant_context();
    } else if (dbOperation == PB_OP_SET) {
      fields.emplace(object, update.object_body());
      if (object.has_tenant_context()) {
        tenant = &object.tenant_context();
        tenantSerialised = fields->MessageOf(Object::kTenantContextFieldNumber, tenantBytes);
      }
    }
    if (tenant != nullptr) scope.emplace(*tenant);
  }
  SharedText tenantText;
  if (tenantSerialised) {
    tenantText = TenantContextText(tenantBytes);
  } else if (tenant != nullptr) {
    tenantText = TenantContextText(*tenant);
  }
  RecordContexts contexts{span.SpanContextOf(update), std::move(tenantText)};

  if (receipt) {
    const std::string extra = receiptExtra(object);
    LogConfigReceipt(kind.typeName, dbOperation, UuidBytesToString(id), object, &extra);
  }
  span.TagOperation(dbOperation);
  if (fields) {
    // The records share the id's block.
    EmitPropertyUpdates(kind.objectType, SharedText(std::move(id)), *fields, table, contexts, out);
  } else {
    EmitPropertySplit(kind.objectType, id, object, dbOperation, table, contexts, out);
  }
  afterSplit(dbOperation);
}

}  // namespace Havlo
