// Building blocks of the L3 cache tests: records, ids and an observer that records its calls.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "statecache/StateCacheL3Table.h"
#include "tests/decoder_l3/DecoderCases.h"

namespace Havlo::test {

class RecordingL3Observer : public SCL3TableObserver {
 public:
  struct Call {
    std::list<CairnDBUpdateMsg> changes;
    bool isFullSync;
  };
  void ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& changes, bool isFullSync) override XAL_REQUIRES(processMutex) {
    calls.push_back({changes, isFullSync});
    if (onCall) onCall();
  }
  std::vector<Call> calls;
  std::function<void()> onCall;
};

inline CairnDBUpdateMsg Record(uint32_t type, const std::string& id, uint32_t op, uint32_t property,
                               const std::string& value) {
  return CairnDBUpdateMsg(type, id, op, property, value);
}

// Applies records as one transaction.
inline void Apply(StateCacheL3Table& cache, std::list<CairnDBUpdateMsg> records, bool isFullSync = false) {
  cache.UpdateDesiredState(records, isFullSync);
}

}  // namespace Havlo::test
