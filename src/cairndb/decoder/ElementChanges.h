// Steps shared by the decoders that turn field operations into value records (routes and ARP
// tables): the operation of one single-valued field and the walk over the element operations
// of a list field, each compared against the object's old and new state.
//
// Contract: stateless, on the database client's update-callback thread. Errors are log records
// at error level with "errorCode:LCP00028" whose last argument is the update's DebugString;
// what was emitted before an error stays. `label` names the field in those records
// ("FIB router ID", "ARP_TABLE_CONFIG entry", ...).
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

// emit(operation, value): one OPERATION_APPEND or OPERATION_REMOVE of a single-valued field.
using ValueEmit = std::function<void(uint32_t operation, const google::protobuf::Message& value)>;

// A field's operation: CLEAR removes the old value (error when there is none); SET removes the
// old value when there is one, then appends the new one (error when there is none, the removal
// stays); any other operation does nothing. A null value means the field is absent.
void EmitSingleValueChange(const char* label, uint32_t dbOperation, const google::protobuf::Message* oldValue,
                           const google::protobuf::Message* newValue,
                           const ostrad::xal::cairndb::MonitorUpdateMsg& update, const ValueEmit& emit);

// emit(operation, fromOld, index): one element of the old (fromOld) or the new list.
using ElementEmit = std::function<void(uint32_t operation, bool fromOld, int index)>;

// Walks the element op messages (their database operations, in order) with i the position of
// the op message and k a cursor into the old list:
//   SET     removes every old element, appends every new one, and ends the walk;
//   CLEAR   removes every old element and ends the walk;
//   INSERT, APPEND / REMOVE  append / remove the new element at i;
//   UPDATE  removes the old element at k (advancing k), then appends the new element at i;
//   others  are skipped.
// An index out of range logs its size error and ends the walk.
void WalkElementOps(const char* label, const std::vector<uint32_t>& dbOperations, int oldCount, int newCount,
                    const ostrad::xal::cairndb::MonitorUpdateMsg& update, const ElementEmit& emit);

// The database operations of a repeated field of element op messages.
template <class OpList>
std::vector<uint32_t> ElementOperations(const OpList& ops) {
  std::vector<uint32_t> out;
  out.reserve(ops.size());
  for (const auto& op : ops) out.push_back(static_cast<uint32_t>(op.op().op()));
  return out;
}

}  // namespace Havlo
