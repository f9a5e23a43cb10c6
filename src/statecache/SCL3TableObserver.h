// Havlo::SCL3TableObserver: what the L3 cache tells after each transaction.
//
// Contract: called on the dispatcher's thread with the process-wide recursive mutex held, one
// transaction at a time, in registration order. `changes` holds one record per change of the
// store (a removal carries the value the cache last held) and is shared by every observer of
// the transaction; on a full sync the observer is called even when nothing changed. The cache
// neither owns nor counts its observers: an observer unregisters before it goes away.
#pragma once

#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class SCL3TableObserver {
 public:
  virtual void ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& changes, bool isFullSync) XAL_REQUIRES(processMutex) = 0;
  virtual ~SCL3TableObserver() = default;
};

}  // namespace Havlo
