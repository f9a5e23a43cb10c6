// Building database updates for the decoder tests, and reading their records.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;

inline db::UuidMsg UuidOf(uint64_t lo, uint64_t hi = 0x1111) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

// One monitor update of type with the database operation dbOp (every op message keeps its
// header in field 1), the object, and optionally the old object and a span context.
inline db::MonitorUpdateMsg ConfigUpdate(uint32_t type, uint32_t dbOp, const google::protobuf::Message& object,
                                         const google::protobuf::Message* old = nullptr,
                                         const db::SpanContextMsg* span = nullptr) {
  db::MonitorUpdateMsg update;
  update.set_object_type(type);
  db::UuidOpMsg header;
  if (dbOp != 0) header.mutable_op()->set_op(db::OpMsg::Type(dbOp));
  update.set_op_body(header.SerializeAsString());
  update.set_object_body(object.SerializeAsString());
  if (old != nullptr) update.set_old_object_body(old->SerializeAsString());
  if (span != nullptr) *update.mutable_span_context() = *span;
  return update;
}

inline std::vector<CairnDBUpdateMsg> Records(const std::list<CairnDBUpdateMsg>& list) {
  return {list.begin(), list.end()};
}

inline std::vector<uint32_t> PropertyTypes(const std::list<CairnDBUpdateMsg>& list) {
  std::vector<uint32_t> out;
  for (const auto& r : list) out.push_back(r.propertyType);
  return out;
}

inline std::vector<uint32_t> Operations(const std::list<CairnDBUpdateMsg>& list) {
  std::vector<uint32_t> out;
  for (const auto& r : list) out.push_back(r.operation);
  return out;
}

// The records of a form A decoder for one update.
template <class Object, class Op>
std::list<CairnDBUpdateMsg> DecodeA(void (*decoder)(const db::MonitorUpdateMsg&, Object&, Op&,
                                                    std::list<CairnDBUpdateMsg>&),
                                    const db::MonitorUpdateMsg& update) {
  Object object;
  Op op;
  std::list<CairnDBUpdateMsg> out;
  decoder(update, object, op, out);
  return out;
}

// The value of a record parsed as M.
template <class M>
M ValueOf(const CairnDBUpdateMsg& record) {
  M m;
  m.ParseFromString(record.propertyValue);
  return m;
}

}  // namespace Havlo::test
