// Span contexts that travel with database updates (a serialised SpanContextMsg): the
// agent's helpers that tag, collect and open spans from them, with a tracer installed.
#include <list>
#include <string>

#include "runtime/Tracing.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tracer = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  fuzz::InputReader in(data, size);
  const std::string value = in.ShortText();
  const std::string context = in.Bytes(in.Left());
  TagContextSpan(context, "vif", value);
  std::list<xal::wft::TraceInfo> infos;
  CollectTraceInfo(context, infos);
  CollectTraceInfo(context, infos);
  {
    // As the barrier opens its transaction span over every update's context.
    xal::wft::WorkflowUtil transaction(infos, "Fuzz.Transaction", true);
    ostrad::xal::cairndb::SpanContextMsg current;
    if (CurrentSpanContext(current)) TagContextSpan(current.SerializeAsString(), "transaction", value);
  }
  ostrad::xal::cairndb::SpanContextMsg msg;
  if (msg.ParseFromString(context)) {
    // As the update callback opens its span under the update's context.
    xal::wft::WorkflowUtil update(xal::wft::WorkflowUtil::GetTraceInfoFromString(msg), "Fuzz.Update");
    xal::wft::WorkflowUtil::SetCurSpanTag("value", std::string_view(value));
  }
  return 0;
}
