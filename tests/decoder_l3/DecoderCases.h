// Building blocks of the decoder tests: updates, ids, op messages and readable records.
#pragma once

#include <google/protobuf/message.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/wft/RecordingTracer.h"

namespace Havlo {

inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

// Records print with their byte strings in hexadecimal.
inline void PrintTo(const CairnDBUpdateMsg& r, std::ostream* os) {
  *os << "{type " << r.objectType << ", id " << Hex(r.objectId) << ", property " << r.propertyType << ", value "
      << Hex(r.propertyValue) << ", op " << r.operation << ", span " << Hex(r.spanContext) << ", tenant "
      << Hex(r.tenantContext) << "}";
}

namespace test {

namespace db = ostrad::xal::cairndb;

inline db::UuidMsg Id(uint64_t lo, uint64_t hi = 0) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}
inline std::string IdBytes(uint64_t lo, uint64_t hi = 0) { return Id(lo, hi).SerializeAsString(); }

// The op message of a type with its OpMsg header set to the database operation.
template <class Op>
Op OpOf(uint32_t dbOperation) {
  Op op;
  op.mutable_op()->set_op(db::OpMsg::Type(dbOperation));
  return op;
}

struct UpdateParts {
  uint32_t objectType = 0;
  std::string objectBody;
  std::string opBody;
  const std::string* oldBody = nullptr;
  bool withSpanContext = false;
};

// A span context that every test update carries when asked to.
inline db::SpanContextMsg TestSpanContext() {
  db::SpanContextMsg ctx;
  ctx.set_trace_id_high(1);
  ctx.set_trace_id_low(2);
  ctx.set_span_id(3);
  return ctx;
}
inline std::string TestSpanContextBytes() { return TestSpanContext().SerializeAsString(); }

inline db::MonitorUpdateMsg MakeUpdate(const UpdateParts& parts) {
  db::MonitorUpdateMsg update;
  update.set_object_type(parts.objectType);
  update.set_object_body(parts.objectBody);
  update.set_op_body(parts.opBody);
  if (parts.oldBody != nullptr) update.set_old_object_body(*parts.oldBody);
  if (parts.withSpanContext) *update.mutable_span_context() = TestSpanContext();
  return update;
}

inline db::MonitorUpdateMsg MakeUpdate(uint32_t objectType, const google::protobuf::Message& object,
                                       const google::protobuf::Message& op, bool withSpanContext = false) {
  return MakeUpdate({objectType, object.SerializeAsString(), op.SerializeAsString(), nullptr, withSpanContext});
}

// The database operations the decoders meet: the two object operations, the element operations
// and a missing header.
inline const std::vector<uint32_t> kEveryOperation = {7, 8, 9, 10, 11, 12, 1, 0};

// Installs a recording tracer for the life of the object.
class ScopedTracer {
 public:
  ScopedTracer() { xal::wft::WorkflowUtil::SetTracer(tracer_); }
  ~ScopedTracer() { xal::wft::WorkflowUtil::SetTracer(nullptr); }
  xal::wft::RecordingTracer& operator*() const { return *tracer_; }
  xal::wft::RecordingTracer* operator->() const { return tracer_.get(); }

 private:
  boost::shared_ptr<xal::wft::RecordingTracer> tracer_{new xal::wft::RecordingTracer()};
};

using Tags = std::vector<std::pair<std::string, std::string>>;

// What one decoder call left: its records and, for form B, the id out-parameter.
struct Decoded {
  UpdateRecordList records;
  std::optional<std::string> id;
};
using Decode = std::function<Decoded(const db::MonitorUpdateMsg&)>;

// A form A decoder with messages of its own.
template <class Obj, class Op>
Decode FormA(void (*fn)(const db::MonitorUpdateMsg&, Obj&, Op&, UpdateRecordList&)) {
  return [fn](const db::MonitorUpdateMsg& u) {
    Obj object;
    Op op;
    Decoded d;
    fn(u, object, op, d.records);
    return d;
  };
}

// A form B decoder; the id out-parameter starts as "untouched".
template <class Op>
Decode FormB(void (*fn)(const db::MonitorUpdateMsg&, Op&, std::string&, UpdateRecordList&)) {
  return [fn](const db::MonitorUpdateMsg& u) {
    Op op;
    Decoded d{{}, "untouched"};
    fn(u, op, *d.id, d.records);
    return d;
  };
}

// The op body of any type with its header set to dbOperation; operation 0 gives no header.
inline std::string OpBody(uint32_t dbOperation) {
  return dbOperation == 0 ? std::string() : OpOf<db::RuleOpMsg>(dbOperation).SerializeAsString();
}

}  // namespace test
}  // namespace Havlo
