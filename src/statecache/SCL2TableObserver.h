// Havlo::SCL2TableObserver: what the L2 cache tells its observers after each change of one of
// its halves (desired: from the database; runtime: from the node's datapath).
//
// Contract: called with the process-wide recursive mutex held, on the thread that changed the
// half, in registration order. `updates` holds one record per change (a removal carries the
// value the cache held) and is the same list object for every observer of that change. A half
// reports `isFullSync` true at most once: at its first update when that is a full sync, then
// even with an empty list; later full syncs arrive as ordinary change lists. The return value
// is ignored; an observer of one half implements the other callback as a no-op. The cache
// neither owns nor counts its observers: an observer unregisters before it goes away.
#pragma once

#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class SCL2TableObserver {
 public:
  virtual int ProcessL2DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex) = 0;
  virtual int ProcessL2RuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex) = 0;
  virtual ~SCL2TableObserver() = default;
};

}  // namespace Havlo
