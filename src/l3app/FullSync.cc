// Full syncs with the routing module: the whole L3 cache, the config cache's bridge endpoints,
// and one router's ports and routes on the module's request.
#include <boost/thread/recursive_mutex.hpp>

#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;

void L3AppImpl::FullSyncL3StateCache() {
  HAVLO_LOG(kLogInfo, "%1: full sync L3 State-cache with kernel", _name);
  std::list<db::LogRouterConfigMsg> routers;
  if (_l3Table) _l3Table->GetAllLogRouterConfigs(&routers);
  FullSyncLrInstances(routers);
  FullSyncPrefixLists();
  _lrpPrefixListRefMap.clear();
  _ndraProfileLrpMap.clear();
  _lrpNdraProfileMap.clear();
  BuildLrpSets();
  for (const db::LogRouterConfigMsg& router : routers) {
    if (!router.has_qrt_id()) {
      HAVLO_LOG(kLogError, "%1: full sync qrt ID is not found for LR %2", _name, l3::IdText(router.id()))
          .AddTag(l3::kErrNoId);
      continue;
    }
    FullSyncLrpForRouter(router.id(), router.qrt_id());
    FullSyncFibForRouter(router.id(), router.qrt_id());
    FullSyncMulticastFibForRouter(router.id(), router.qrt_id());
  }
  {
    QrtMsgBatch batch;
    db::GlobalConfigMsg cfg;
    if (_l3Table && _l3Table->GetGlobalConfig(&cfg)) QRTGlobalUpdatePB2TLV(cfg, true, batch);
    if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  }
  SendFullSyncEnd();
  FullSyncBarrier();
}

void L3AppImpl::FullSyncLrInstances(std::list<db::LogRouterConfigMsg>& routers) {
  HAVLO_LOG(kLogInfo, "%1: full sync LR instances", _name);
  _lrInfoMap.clear();
  _multicastConfigLrMap.clear();
  _dadProfileLrMap.clear();
  _lrDadProfileMap.clear();
  SendMsgToDP(BuildInstanceSyncMarker(kPhaseStart));
  {
    QrtMsgBatch batch;
    HandleLogRouterUpdates(routers, true, batch);
    FullSyncMulticastConfigGC(routers, batch);
    if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  }
  SendMsgToDP(BuildInstanceSyncMarker(kPhaseEnd));
}

void L3AppImpl::FullSyncLrpForRouter(const db::UuidMsg& lrId, uint32_t qrtId) {
  HAVLO_LOG(kLogInfo, "%1: full sync LRP for LR %2 (qrt %3)", _name, l3::IdText(lrId), qrtId);
  SendMsgToDP(BuildGenericFlushMsg(qrtId, kCmdAllLif));
  auto it = _lrInfoMap.find(l3::IdKey(lrId));
  if (it == _lrInfoMap.end()) {
    HAVLO_LOG(kLogError, "%1: LR %2 not found in LRP full sync", _name, l3::IdText(lrId)).AddTag(l3::kErrMissing);
    return;
  }
  std::list<db::LogRouterPortConfigMsg> ports;
  for (const std::string& lrpKey : it->second.lrpSet) {
    db::UuidMsg lrpId;
    l3::IdFromKey(lrpKey, &lrpId);
    db::LogRouterPortConfigMsg port;
    if (!_l3Table || !_l3Table->GetLogRouterPortConfig(lrpId, &port)) {
      HAVLO_LOG(kLogError, "%1: full sync LRP %2 not found", _name, l3::IdText(lrpId)).AddTag(l3::kErrMissing);
      continue;
    }
    ports.push_back(std::move(port));
  }
  {
    QrtMsgBatch batch;
    HandleLogRouterPortUpdates(ports, true, batch);
    FullSyncArpForQrt(qrtId, ports, batch);
    FullSyncDadForRouter(qrtId, ports, batch);
    if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  }
  SendMsgToDP(BuildEmptyLifUpdate(qrtId));
}

void L3AppImpl::FullSyncBarrier() {
  HAVLO_LOG(kLogInfo, "%1: full sync barrier", _name);
  db::BarrierMsg barrier;
  if (_l3Table && _l3Table->GetBarrier(&barrier) && barrier.has_barrier_number())
    SendBarrierVersion(barrier.barrier_number());
}

void L3AppImpl::FullSyncConfigStateCache() {
  HAVLO_LOG(kLogInfo, "%1: full sync Config State-cache with kernel", _name);
  FullSyncBridgeEndpoints();
}

void L3AppImpl::HandleKernelFullSyncRequest(uint32_t qrtId, bool reSyncLR) {
  HAVLO_LOG(kLogInfo, "%1: receive kernel full sync request for qrt %2", _name, qrtId);
  GlobalLock lock(*GlobalRecursiveMutex());
  if (qrtId == kAllInstances) {
    HAVLO_LOG(kLogInfo, "%1: handle kernel full sync request both Config and L3 State-cache", _name);
    FullSyncConfigStateCache();
    FullSyncL3StateCache();
    return;
  }
  db::UuidMsg lrId;
  if (!_l3Table || !_l3Table->FindLogRouterIdByQrtId(qrtId, &lrId)) {
    HAVLO_LOG(kLogError, "%1: handle kernel full sync request, LR UUID not found for qrt ID %2", _name, qrtId)
        .AddTag(l3::kErrMissing);
    return;
  }
  HAVLO_LOG(kLogInfo, "%1: handle kernel full sync request, LR %2 (qrt %3), reSyncLR %4", _name, l3::IdText(lrId),
            qrtId, reSyncLR);
  if (reSyncLR) {
    if (!ResyncLogRouter(lrId, qrtId)) return;
    BuildLrpSets();
  }
  FullSyncLrpForRouter(lrId, qrtId);
  FullSyncFibForRouter(lrId, qrtId);
  FullSyncMulticastFibForRouter(lrId, qrtId);
}

bool L3AppImpl::ResyncLogRouter(const db::UuidMsg& lrId, uint32_t qrtId) {
  HAVLO_LOG(kLogInfo, "%1: Re-sync for LR %2 (qrt %3)", _name, l3::IdText(lrId), qrtId);
  _lrInfoMap.erase(l3::IdKey(lrId));
  db::LogRouterConfigMsg router;
  if (!_l3Table || !_l3Table->GetLogRouterConfig(lrId, &router)) {
    HAVLO_LOG(kLogError, "%1: handle kernel re-sync request, LR Msg not found for LR UUID %2", _name,
              l3::IdText(lrId))
        .AddTag(l3::kErrMissing);
    return false;
  }
  std::list<db::LogRouterConfigMsg> routers{router};
  QrtMsgBatch batch;
  HandleLogRouterUpdates(routers, true, batch);
  if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  return true;
}

}  // namespace Havlo
