/*
 * Moves span identities between serialised contexts and the tracer. The two helpers that take
 * bytes go through ParseContext and drop input it rejects without telling the caller, while
 * CurrentSpanContext works the other way and fills a message from the running span.
 */
#include "runtime/Tracing.h"

#include <string_view>

namespace Havlo {

namespace {
bool ParseContext(const std::string& bytes, xal::wft::TraceInfo& info) {
  if (bytes.empty()) return false;
  ostrad::xal::cairndb::SpanContextMsg msg;
  if (!msg.ParseFromString(bytes)) return false;
  info = xal::wft::WorkflowUtil::GetTraceInfoFromString(msg);
  // A false result can leave info overwritten, so callers use it only on true.
  return info.Valid();
}
}  // namespace

void TagContextSpan(const std::string& spanContext, const std::string& key, const std::string& value) {
  if (!xal::wft::WorkflowUtil::HasTracer()) return;
  xal::wft::TraceInfo info;
  if (!ParseContext(spanContext, info)) return;
  xal::wft::WorkflowUtil::SetCurSpanTag(info, key, std::string_view(value));
}

void CollectTraceInfo(const std::string& spanContext, std::list<xal::wft::TraceInfo>& out) {
  if (!xal::wft::WorkflowUtil::HasTracer()) return;
  xal::wft::TraceInfo info;
  if (ParseContext(spanContext, info)) out.push_back(info);
}

bool CurrentSpanContext(ostrad::xal::cairndb::SpanContextMsg& msg) {
  xal::wft::TraceInfo info;
  if (!xal::wft::WorkflowUtil::GetCurTraceInfo(&info)) return false;
  info.baggage.clear();
  xal::wft::WorkflowUtil::FillSpanContext(info, msg);
  return true;
}

}  // namespace Havlo
