// Serialised span contexts of the workflow-tracing library, as update records carry them.
//
// Contract: pure functions on any thread; they ask the library only when it has a tracer.
#pragma once

#include <string>

#include "platform/wft/WorkflowUtil.h"

namespace xal::Lattix {

// The span identity of a serialised SpanContextMsg (fields left out read as zero).
xal::wft::TraceInfo TraceInfoOf(const std::string& spanContext);

// The context a handler hands on: the current span of the record's trace, serialised, with the
// record's span as its parent and the record's baggage. Empty without a tracer, without a
// context, or when the library knows no current span for it.
std::string ChildSpanContext(const std::string& spanContext);

}  // namespace xal::Lattix
