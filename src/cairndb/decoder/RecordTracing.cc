/*
 * Gathers the trace identities of update records by walking their lists and handing each non-empty
 * span context to CollectTraceInfo. Both public overloads ask for a tracer before they share one
 * helper, so without a tracer no record is visited.
 */
#include "cairndb/decoder/RecordTracing.h"

#include "runtime/Tracing.h"

namespace Havlo {

namespace {

void Collect(const std::list<CairnDBUpdateMsg>& records, std::list<xal::wft::TraceInfo>& out) {
  for (const CairnDBUpdateMsg& record : records) {
    if (!record.spanContext.empty()) CollectTraceInfo(record.spanContext, out);
  }
}

}  // namespace

void CollectTraceInfos(const std::list<CairnDBUpdateMsg>& records, std::list<xal::wft::TraceInfo>& out) {
  if (xal::wft::WorkflowUtil::HasTracer()) Collect(records, out);
}

void CollectTraceInfos(const ComponentUpdateMap& updates, std::list<xal::wft::TraceInfo>& out) {
  if (!xal::wft::WorkflowUtil::HasTracer()) return;
  for (const auto& entry : updates) Collect(entry.second, out);
}

}  // namespace Havlo
