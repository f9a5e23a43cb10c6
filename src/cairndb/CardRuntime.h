// What the database client's runtime-state writes, realisation reports and SmartNIC card
// backing build on (RuntimeStateWrites.cc, RealisationReports.cc, SmartnicBacking.cc).
//
// Contract:
// - RuntimeEntrySource: appends a copy of every runtime entry of one cache table, in the
//   table's order. The client calls it with the process-wide recursive mutex held and keeps
//   it (and whatever it captures) for its whole life.
// - RealisationSink: the SmartNIC host's realisation tracker. A SmartNIC host's fan-out that
//   also implements it receives the host's own processed barriers and runtime statuses; the
//   tracker writes the merged result back through the client. Calls come from the apps'
//   threads.
// - ProcessExit: ends the process with the status given (the default flushes stdio and calls
//   _exit). Tests inject one that records the call; it is called once, from a thread of the
//   client's own, after the write queue was drained.
// - CardReportMemory and ProcessExitDrain are the client's private state; nothing outside the
//   client touches them.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/CairnDbClient.h"
#include "platform/upm/UPMService.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

// Runtime kinds of WriteRuntimeMessages and FullsyncWithDpDone.
enum : uint32_t {
  kRuntimeKindConfig = 1,  // VIF_STATE (24) and TRAVANT_STATUS (225)
  kRuntimeKindL2 = 2,      // LOG_SWITCH_STATE (25) and ROUTING_DOMAIN_VTEP (26)
};

using RuntimeEntrySource = std::function<void(std::list<StateCacheEntry>& out)>;

// The source over a cache table whose GetRuntimeStateEntries(std::list<Entry>*) lists its
// runtime half; the source holds (and so keeps alive) the table pointer it was given.
template <class Entry, class TablePtr>
RuntimeEntrySource RuntimeEntriesOf(TablePtr table) {
  return [table](std::list<StateCacheEntry>& out) {
    AssertGlobalLockHeld();  // the client calls it under the process-wide mutex
    std::list<Entry> entries;
    table->GetRuntimeStateEntries(&entries);
    for (const Entry& e : entries) out.emplace_back(e.objectId, e.objectType, e.propertyType, e.propertyValue, 0u);
  };
}
using ProcessExit = std::function<void(int status)>;
using ProfileUpdateCallback = xal::upm::ProfileUpdateCallback;
using DbEchoCallback = xal::cairndb::CairnDbClientInterface::EchoCallback;
using DbQueryCallback = xal::cairndb::CairnDbClientInterface::QueryCallback;

class RealisationSink {
 public:
  virtual ~RealisationSink() = default;
  virtual void HandleLocalProcessedBarrierMsg(uint32_t verticalId, uint64_t barrierNum) = 0;
  virtual void HandleLocalRuntimeErrorMsg(uint32_t componentId,
                                          const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors) = 0;
};

// A card's latest reports, written again whenever it becomes the active card of a vdb.
struct CardReportMemory {
  // Nests inside runtimeMsgMutex and the process-wide mutex; the write queue's locks nest in it.
  boost::mutex mutex;
  std::map<uint32_t, uint64_t> barriers;  // vertical id -> last processed barrier
  std::map<uint32_t, std::vector<ostrad::xal::cairndb::RealizationErrorMsg>> statuses;  // component id
};

// The card's end of process: drain the writes, then exit.
struct ProcessExitDrain {
  std::atomic<bool> started{false};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool echoed = false;  // the database answered after the last write
  bool abort = false;   // the client is being destroyed: stop waiting
};

}  // namespace Havlo
