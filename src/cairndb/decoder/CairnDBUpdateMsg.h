// The update record: one configuration change as it travels from the database client through
// the dispatcher to the caches and apps.
//
// Contract: a plain copyable value. Decoders append records to caller-owned lists; every list
// that receives a record holds its own copy, so records are never shared between threads. The
// object id, the value and the contexts are shared immutable texts (the records of one object
// carry one block each, a value's block is shared by the copies of its record and by the
// caches that keep it, whatever thread copies or frees them); assigning one of a record's texts
// changes that record only.
// Byte-string fields are compared byte for byte; nothing here parses them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "cairndb/decoder/SharedText.h"

namespace Havlo {

// What a receiver does with a record's value.
enum Operation : uint32_t {
  OPERATION_UPDATE = 1,  // the database's SET: create or replace
  OPERATION_DELETE = 2,  // the database's CLEAR: remove (property type 0: the object)
  OPERATION_APPEND = 3,  // add one value to a list-valued property
  OPERATION_REMOVE = 4,  // remove one value from a list-valued property
};

struct CairnDBUpdateMsg {
  // The three numbers come first: the record holds no padding between them.
  uint32_t objectType = 0;                // database object type number
  uint32_t propertyType = 0;              // 0: the object as a whole
  uint32_t operation = OPERATION_UPDATE;  // an Operation
  SharedText objectId;                    // serialised id message of the object, as the database sent it
  SharedText propertyValue;               // serialised message or scalar, possibly empty
  SharedText spanContext;                 // serialised SpanContextMsg of the update, possibly empty
  SharedText tenantContext;               // serialised TenantContextMsg of the object, possibly empty

  CairnDBUpdateMsg() = default;
  // The parameters come in the order type, id, operation, property, value (the fields do not).
  // An id, value and contexts given as SharedText are shared, not copied.
  CairnDBUpdateMsg(const uint32_t& type, SharedText id, const uint32_t& op, const uint32_t& property,
                   SharedText value, SharedText span = SharedText(), SharedText tenant = SharedText())
      : objectType(type),
        propertyType(property),
        operation(op),
        objectId(std::move(id)),
        propertyValue(std::move(value)),
        spanContext(std::move(span)),
        tenantContext(std::move(tenant)) {}
  // The object as a whole: property type 0, empty value.
  CairnDBUpdateMsg(const uint32_t& type, SharedText id, const uint32_t& op, SharedText span, SharedText tenant)
      : objectType(type), operation(op), objectId(std::move(id)), spanContext(std::move(span)), tenantContext(std::move(tenant)) {}

  bool operator==(const CairnDBUpdateMsg&) const = default;
};

}  // namespace Havlo
