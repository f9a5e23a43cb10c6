// Havlo::IStateCacheConfigTable: the config cache as the apps that write it see it.
//
// Contract: both operations take the process-wide recursive mutex themselves and hold it while
// they notify the observers. UpdateDesiredState is the dispatcher's entry (one transaction of
// the desired state; it consumes the list: each record moves out as it is applied, so the
// records do not outlive their application, and the list is empty on return; a caller keeps
// a copy of what it needs afterwards); UpdateRuntimeState is the
// switch configuration app's (what the datapath reports; its list is read, not changed). Any
// thread; nothing is returned, failures are logged and the offending record skipped.
#pragma once

#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"

namespace Havlo {

class IStateCacheConfigTable {
 public:
  virtual void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) = 0;
  virtual void UpdateRuntimeState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) = 0;
  virtual ~IStateCacheConfigTable() = default;
};

}  // namespace Havlo
