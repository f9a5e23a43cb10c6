/*
 * Translates between serialised SpanContextMsg text and the tracing library's TraceInfo: one
 * function only decodes, the other decodes a parent, asks WorkflowUtil for the current span and
 * encodes a child from both.
 */
#include "lattix/SpanContext.h"

#include "ostrad/xal/cairndb.pb.h"

namespace xal::Lattix {

xal::wft::TraceInfo TraceInfoOf(const std::string& spanContext) {
  ostrad::xal::cairndb::SpanContextMsg ctx;
  ctx.ParseFromString(spanContext);
  return xal::wft::WorkflowUtil::GetTraceInfoFromString(ctx);
}

std::string ChildSpanContext(const std::string& spanContext) {
  if (spanContext.empty() || !xal::wft::WorkflowUtil::HasTracer()) return {};
  ostrad::xal::cairndb::SpanContextMsg parent;
  parent.ParseFromString(spanContext);
  xal::wft::TraceInfo current;
  if (!xal::wft::WorkflowUtil::GetCurTraceInfo(xal::wft::WorkflowUtil::GetTraceInfoFromString(parent), &current))
    return {};
  ostrad::xal::cairndb::SpanContextMsg child;
  child.set_trace_id_high(current.traceIdHigh);
  child.set_trace_id_low(current.traceIdLow);
  child.set_span_id(current.spanId);
  // The parent id comes from the record, not from the library: record span 7 and current span 9
  // give span_id 9 with parent_span_id 7.
  child.set_parent_span_id(parent.span_id());
  child.set_flags(current.flags);
  *child.mutable_baggage() = parent.baggage();
  return child.SerializeAsString();
}

}  // namespace xal::Lattix
