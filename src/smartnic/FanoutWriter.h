// What the multiplexer and the barrier tracker write through the database client.
//
// Contract: each call queues its requests on the client's write queue and returns at once; the
// outcome is the client's to report. Callers may hold their own mutexes (and the process-wide
// one): the write queue's lock is a leaf.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "cairndb/ICairndbClient.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

// The database client as the fan-out writes through it: its request lists (ICairndbClient) and
// its two report writers.
class IFanoutWriter : public ICairndbClient {
 public:
  // A PROCESSED_BARRIER Put into the host's vdb.
  virtual void WriteProcessedBarrier(uint32_t verticalId, uint64_t barrierNum) = 0;
  // A RUNTIME_STATUS Put into the host's vdb.
  virtual void WriteRuntimeStatus(uint32_t componentId,
                                  const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors) = 0;
};

}  // namespace Havlo
