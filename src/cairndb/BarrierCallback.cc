// The barrier half of a transaction: full sync or delta, clean-up, and the hand-over of the
// transaction to the dispatcher queue as one item.
#include <boost/chrono.hpp>

#include "cairndb/CairndbClient.h"
#include "cairndb/TransactionCleanup.h"
#include "cairndb/decoder/RecordTracing.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/AllocatorPad.h"
#include "runtime/Logger.h"

namespace Havlo {

void CairndbClient::MonitorBarrierCB() {
  FinishChunks();
  decodableSeen_ = 0;
  // The values kept to share go with the transaction (its workers' went as they ended).
  ReleaseValueTexts();
  const auto now = boost::chrono::steady_clock::now().time_since_epoch();
  lastBarrierTime.store(boost::chrono::duration_cast<boost::chrono::nanoseconds>(now).count() / 1000000000ull,
                        std::memory_order_release);
  const bool isFullSync = channelUp.load() && !firstBarrierSeen.load();
  if (isFullSync) firstBarrierSeen = true;

  std::list<xal::wft::TraceInfo> traceInfos;
  CollectTraceInfos(pendingUpdates, traceInfos);
  xal::wft::WorkflowUtil span(traceInfos, "CairndbClient.MonitorBarrierCB", true);

  if (smartNic) smartNic->MonitorBarrierCB(isFullSync);
  if (isFullSync) {
    lspContainerMap.clear();
    // Every component learns of a full sync, also those the transaction brought nothing for.
    for (uint32_t t = kFirstComponentType; t <= kLastComponentType; ++t) pendingUpdates[ComponentType(t)];
  }
  MergeRepeatedUpdates(pendingUpdates);
  // The container mapping and the deletes' order, as the staging noted them (TransactionCleanup.h).
  const auto config = pendingUpdates.find(CONFIGCACHE);
  if (config != pendingUpdates.end()) stagedConfig_.Close(config->second, lspContainerMap);

  const uint64_t id = nextTransactionId++;
  // The records are handed over by swapping, which can never copy them and leaves the next
  // transaction's map empty.
  auto* item = new DispatchQueueItem();
  item->first.swap(pendingUpdates);
  item->second = std::pair<bool, uint64_t>(isFullSync, id);
  RestoreAllocatorPad();
  transactionDispatched_ = true;
  if (!dispatchQueue->Push(item)) delete item;
  stagedConfig_.Clear();
  // The decoders' freed temporaries lie between the staged records, where the dispatcher's
  // thread (another heap) cannot reuse them: they go back to the system while it works.
  if (isFullSync) ReturnFreeMemory();
  if (isFullSync) {
    HAVLO_LOG(kLogInfo, "CairndbClient: Transaction end (fullsync) ID %1", id);
  } else {
    HAVLO_LOG(kLogInfo, "CairndbClient: Transaction end (delta update) ID %1", id);
  }
}

}  // namespace Havlo
