// How the agent's code uses workflow tracing: span scopes from the platform library
// (platform/wft/WorkflowUtil.h) and the helpers for span contexts that travel with updates.
//
// Contract: every helper first makes the cheap tracer check and does no parsing or tagging
// work when there is no tracer. Any thread; spans close on the thread that opened them.
#pragma once

#include <list>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

inline constexpr xal::wft::TraceLevel kSpanLevel = 2;        // the level of most spans
inline constexpr xal::wft::TraceLevel kDetailSpanLevel = 3;  // detailed steps

// Tags the span named by a serialised SpanContextMsg with key = value (text).
void TagContextSpan(const std::string& spanContext, const std::string& key, const std::string& value);

// Appends the span identity of a serialised SpanContextMsg to out (for a transaction span);
// nothing without a tracer, for an empty or unparsable context, or an invalid identity.
void CollectTraceInfo(const std::string& spanContext, std::list<xal::wft::TraceInfo>& out);

// Fills msg with the calling thread's current span (its ids, parent span id and flags, not the
// trace's baggage); false (msg untouched) when there is none.
bool CurrentSpanContext(ostrad::xal::cairndb::SpanContextMsg& msg);

}  // namespace Havlo
