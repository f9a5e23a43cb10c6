// Stand-in decoders for intake tests and benchmarks, until the real decoders of the object
// types are written, and a scope that installs them in the decoder routes.
//
// Contract: the decoders run on the database client's callback thread like real ones. The
// scripted decoder's queue is process-wide: tests push the record lists of the next updates
// before they deliver them, and it is emptied by each ScopedRoutes.
#pragma once

#include <list>

#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::test {

// Form C: emits the next scripted list (nothing when the script is empty).
void PushScriptedRecords(UpdateRecordList records);
void DecodeScripted(const ostrad::xal::cairndb::MonitorUpdateMsg& update, UpdateRecordList& out);

// Form A: one whole-object record (SET: the re-serialised object; CLEAR: empty) carrying the
// update's span context.
template <class Object, class Op>
void DecodeWholeObject(const ostrad::xal::cairndb::MonitorUpdateMsg& update, Object& object, Op& op,
                       UpdateRecordList& out) {
  DecoderSpan span("DecodeWholeObject", DecoderTrace::kSpanContext);
  ParseUpdateBodies(update, object, op);
  const std::string id = SerializedId(object.id());
  EmitWholeMessage(update.object_type(), id, object, DatabaseOperation(op), {span.SpanContextOf(update), {}}, out);
}

// ARP table: a list-entry add (3) per entry the new body gains over the old one and a remove
// (4) per entry it loses, property 404, the entry as value.
void DecodeArpEntries(const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                      ostrad::xal::cairndb::ArpTableConfigMsg& object, ostrad::xal::cairndb::ArpTableConfigOpMsg& op,
                      UpdateRecordList& out);

// The built-in rows with every decoder unbound, so that a test does not depend on which
// decoders exist.
DecoderRoutes UnboundRoutes();

// The built-in rows with only the stand-ins bound: 2 LOG_SWITCH_PORT_CONFIG, 3 LOG_ROUTER_CONFIG and
// 29 RULE as whole objects, 82 ARP_TABLE_CONFIG by entries; `scripted` types by the scripted decoder.
DecoderRoutes StandInRoutes(std::initializer_list<uint32_t> scripted = {});

// Installs routes for the scope's life and restores the built-in table afterwards.
class ScopedRoutes {
 public:
  explicit ScopedRoutes(DecoderRoutes routes);
  ~ScopedRoutes();
  ScopedRoutes(const ScopedRoutes&) = delete;
  ScopedRoutes& operator=(const ScopedRoutes&) = delete;

 private:
  DecoderRoutes routes_;
};

}  // namespace Havlo::test
