// Havlo::SCConfigTableObserver: what hears of the config cache's changes.
//
// Contract: an observer registers per half (desired, runtime) and per object type with the
// config cache (statecache/StateCacheConfigTable.h), which neither owns nor counts it. The cache
// calls it under the process-wide recursive mutex, on the thread that updated the cache, at most
// once per update and half, with a list of its own (a copy the observer may change) that holds
// only records of the types it registered for, in the order the cache produced them. An
// observer whose ReadsRecordsOnly is true promises to change neither the list nor its records
// during the call; it is then lent the records later observers also receive instead of copies.
// An observer whose SelectsRecords is true is given only the records of its types that Reads
// accepts (it is called as it would be otherwise, with an empty list when it reads none); Reads
// answers by the record alone, the same each time it is asked. A record's last recipient is
// the last observer in call order, registered for its type, that reads it: it takes the record.
// An observer under call that has read its list for the last time may hand it back early
// (StateCacheConfigTable::ReleaseRecords, which empties it; a reader may), and reads it no more.
// The callback may read the cache and update its runtime half (the mutex is recursive); it must
// not wait for another thread that needs the mutex. An observer that cares about one half
// leaves the other callback empty.
#pragma once

#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class SCConfigTableObserver {
 public:
  virtual void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex) = 0;
  virtual void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex) = 0;
  virtual bool ReadsRecordsOnly() const { return false; }
  virtual bool SelectsRecords() const { return false; }
  // Asked only when SelectsRecords is true, of the records of the observer's types.
  virtual bool Reads(const CairnDBUpdateMsg& /*record*/) const { return true; }
  virtual ~SCConfigTableObserver() = default;
};

}  // namespace Havlo
