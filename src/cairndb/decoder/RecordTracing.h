// The trace identities that a transaction's update records carry.
//
// Contract: pure helpers on caller-owned lists; any thread. Without a tracer they do no
// parsing work and leave the output as it was.
#pragma once

#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "cairndb/decoder/ComponentUpdates.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

// Appends the trace identity of every record with a span context, in list order (no
// de-duplication).
void CollectTraceInfos(const std::list<CairnDBUpdateMsg>& records, std::list<xal::wft::TraceInfo>& out);
// The same over every list of a transaction, in component order.
void CollectTraceInfos(const ComponentUpdateMap& updates, std::list<xal::wft::TraceInfo>& out);

}  // namespace Havlo
