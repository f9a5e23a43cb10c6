// Building blocks of the overlay decoder tests: entries, ids, op lists and updates.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "cairndb/decoder/L2Types.h"
#include "ostrad/xal/cairndb.pb.h"
#include "tests/decoder_l3/DecoderCases.h"  // records print readably; ScopedTracer

namespace Havlo {

namespace test {

namespace db = ostrad::xal::cairndb;

inline db::UuidMsg TableId(uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(0x7ab1e);
  id.set_lo(lo);
  return id;
}

inline db::LogSwitchVtepEntryMsg Vtep(uint32_t label, uint32_t ipv4) {
  db::LogSwitchVtepEntryMsg v;
  v.mutable_vtep_ip()->set_ipv4(ipv4);
  v.mutable_vtep_label()->set_label(label);
  return v;
}
inline db::LogSwitchMacEntryMsg Mac(uint64_t mac) {
  db::LogSwitchMacEntryMsg m;
  m.mutable_mac()->set_mac(mac);
  return m;
}
inline db::LogSwitchIpEntryMsg Ip(uint32_t ipv4) {
  db::LogSwitchIpEntryMsg m;
  m.mutable_ip()->set_ipv4(ipv4);
  return m;
}
inline std::string LabelValue(uint32_t label) {
  db::VtepLabelMsg m;
  m.set_label(label);
  return m.SerializeAsString();
}

// Appends one element op message per database operation.
template <class Repeated>
void AddOps(Repeated* list, std::initializer_list<uint32_t> operations) {
  for (uint32_t op : operations) list->Add()->mutable_op()->set_op(db::OpMsg::Type(op));
}
inline void AddLabelOps(google::protobuf::RepeatedPtrField<db::OpMsg>* list, std::initializer_list<uint32_t> operations) {
  for (uint32_t op : operations) list->Add()->set_op(db::OpMsg::Type(op));
}

inline db::SpanContextMsg SpanOf(uint64_t spanId) {
  db::SpanContextMsg s;
  s.set_trace_id_high(1);
  s.set_trace_id_low(2);
  s.set_span_id(spanId);
  return s;
}

// An update of a table type; `old` null: no old object body.
inline db::MonitorUpdateMsg TableUpdate(uint32_t type, const google::protobuf::Message& object,
                                        const google::protobuf::Message& op,
                                        const google::protobuf::Message* old = nullptr, bool withSpan = true) {
  db::MonitorUpdateMsg u;
  u.set_object_type(type);
  u.set_object_body(object.SerializeAsString());
  u.set_op_body(op.SerializeAsString());
  if (old != nullptr) u.set_old_object_body(old->SerializeAsString());
  if (withSpan) *u.mutable_span_context() = SpanOf(9);
  return u;
}

}  // namespace test
}  // namespace Havlo
