// Multicast of routers: the routers' multicast (IGMP) configuration, named by the router
// (router-side) or naming its router (configuration-side), and the routers' static multicast
// routes.
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/MulticastRecords.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

std::string TextOrNa(const std::string& key) { return key.empty() ? std::string("NA") : UuidBytesToString(key); }

}  // namespace

void L3AppImpl::UpdateMulticastConfigOfLR(const db::LogRouterConfigMsg& router, bool isAdd, QrtMsgBatch& batch) {
  const std::string lrKey = l3::IdKey(router.id());
  const std::string lrText = l3::IdText(router.id());
  const std::string named = router.has_multicast_config_id() ? l3::IdKey(router.multicast_config_id()) : "";
  HAVLO_LOG(kLogDebug, "%1: update multicast config for LR %2, op %3 multicast config ID %4", _name, lrText,
            isAdd ? 1 : 0, TextOrNa(named));
  if (!isAdd) {
    if (router.has_multicast_config_id()) UpdateMulticastConfigLr(named, lrKey, false);
    return;
  }
  auto it = _lrInfoMap.find(lrKey);
  if (it == _lrInfoMap.end()) {
    HAVLO_LOG(kLogError, "%1: LR %2 not found in LR info map when update multicast config", _name, lrText)
        .AddTag(l3::kErrMissing);
    return;
  }
  LrInfo& info = it->second;
  unsigned char* record = nullptr;
  if (!router.has_multicast_status()) {
    if (router.has_multicast_config_id()) {
      HAVLO_LOG(kLogError, "%1: LR %2 has multicast config without multicast status", _name, lrText)
          .AddTag(l3::kErrNoId);
      return;
    }
    if (info.multicastConfigId.empty()) return;
    HAVLO_LOG(kLogInfo, "%1: LR %2, remove associated multicast config ID %3", _name, lrText,
              UuidBytesToString(info.multicastConfigId));
    UpdateMulticastConfigLr(info.multicastConfigId, lrKey, false);
    info.multicastConfigId.clear();
    record = QRTMulticastConfigPB2TLV(router.qrt_id(), router, nullptr);
  } else {
    db::MulticastConfigMsg config;
    const bool found = router.has_multicast_config_id() && _l3Table &&
                       _l3Table->GetMulticastConfig(router.multicast_config_id(), &config);
    record = QRTMulticastConfigPB2TLV(router.qrt_id(), router, found ? &config : nullptr);
    HAVLO_LOG(kLogDebug, "%1: LR %2, old multicast config ID %3, new multicast config ID %4", _name, lrText,
              TextOrNa(info.multicastConfigId), TextOrNa(named));
    if (info.multicastConfigId != named) {
      if (!info.multicastConfigId.empty()) UpdateMulticastConfigLr(info.multicastConfigId, lrKey, false);
      info.multicastConfigId = named;
      if (!named.empty()) UpdateMulticastConfigLr(named, lrKey, true);
    }
  }
  if (record) AppendToBatch(record, batch);
}

void L3AppImpl::HandleMulticastConfigUpdates(std::list<db::MulticastConfigMsg>& configs, bool isAdd,
                                             QrtMsgBatch& batch) {
  for (const db::MulticastConfigMsg& config : configs) {
    const std::string mcText = l3::IdText(config.id());
    auto named = _multicastConfigLrMap.find(l3::IdKey(config.id()));
    if (named != _multicastConfigLrMap.end()) {
      const std::set<std::string> routers = named->second;
      for (const std::string& lrKey : routers) {
        db::UuidMsg lrId;
        l3::IdFromKey(lrKey, &lrId);
        db::LogRouterConfigMsg router;
        if (!_l3Table || !_l3Table->GetLogRouterConfig(lrId, &router)) continue;
        if (unsigned char* record = QRTMulticastConfigPB2TLV(router.qrt_id(), router, isAdd ? &config : nullptr))
          AppendToBatch(record, batch);
        HAVLO_LOG(kLogDebug, "%1: multicast config %2 update, op %3, LR %4", _name, mcText, isAdd ? 1 : 0,
                  l3::IdText(lrId));
      }
      continue;
    }
    if (!config.has_router_id()) continue;
    uint32_t qrtId = 0;
    if (_l3Table && _l3Table->GetQrtIdOfLogRouter(config.router_id(), &qrtId)) {
      if (unsigned char* record = QRTMulticastConfigGCPB2TLV(qrtId, config, isAdd)) AppendToBatch(record, batch);
    }
    HAVLO_LOG(kLogInfo, "%1: multicast config %2 GC update, op %3, LR %4", _name, mcText, isAdd ? 1 : 0,
              l3::IdText(config.router_id()));
  }
}

void L3AppImpl::FullSyncMulticastConfigGC(std::list<db::LogRouterConfigMsg>& routers, QrtMsgBatch& batch) {
  std::list<db::MulticastConfigMsg> configs;
  if (_l3Table) _l3Table->GetAllMulticastConfigs(&configs);
  std::set<std::string> handled;
  for (const db::MulticastConfigMsg& config : configs) {
    if (!config.has_router_id()) continue;
    db::LogRouterConfigMsg router;
    if (_l3Table->GetLogRouterConfig(config.router_id(), &router) && !router.has_multicast_status()) {
      if (unsigned char* record = QRTMulticastConfigGCPB2TLV(router.qrt_id(), config, true))
        AppendToBatch(record, batch);
      handled.insert(l3::IdKey(router.id()));
    }
    HAVLO_LOG(kLogInfo, "%1: multicast config %2 GC update (full sync), LR %3", _name, l3::IdText(config.id()),
              l3::IdText(config.router_id()));
  }
  for (const db::LogRouterConfigMsg& router : routers) {
    if (router.has_multicast_status() || handled.count(l3::IdKey(router.id()))) continue;
    if (unsigned char* record = QRTMulticastConfigPB2TLV(router.qrt_id(), router, nullptr))
      AppendToBatch(record, batch);
  }
}

void L3AppImpl::HandleMulticastFibUpdates(std::list<db::MulticastStaticRouteMsg>& routes, bool isAdd,
                                          QrtMsgBatch& batch) {
  for (const db::MulticastStaticRouteMsg& route : routes) {
    const std::string routeText = l3::IdText(route.id());
    if (!route.has_log_router_id() && !route.has_prefix()) continue;
    if (!route.has_log_router_id() || !route.has_prefix()) {
      HAVLO_LOG(kLogError, "%1: multicast fib %2 (op %3) lacks its router id or its prefix: %4", _name, routeText,
                isAdd ? 1 : 0, MessageLogText(route))
          .AddTag(l3::kErrNoId);
      continue;
    }
    uint32_t qrtId = 0;
    if (!_l3Table || !_l3Table->GetQrtIdOfLogRouter(route.log_router_id(), &qrtId)) {
      if (isAdd) {
        HAVLO_LOG(kLogError, "%1: LR %2 not found for add mulitcast fib %3", _name, l3::IdText(route.log_router_id()),
                  routeText)
            .AddTag(l3::kErrMissing);
      } else {
        HAVLO_LOG(kLogInfo, "%1: LR %2 not found for delete multicast fib %3", _name,
                  l3::IdText(route.log_router_id()), routeText);
      }
      continue;
    }
    unsigned char* record = nullptr;
    if (isAdd) {
      HAVLO_LOG(kLogInfo, "%1: Add multicast fib %2 (qrt %3)", _name, routeText, qrtId);
      record = QRTMulticastRouteAddPB2TLV(qrtId, route);
    } else {
      HAVLO_LOG(kLogInfo, "%1: Delete multicast fib %2 (qrt %3)", _name, routeText, qrtId);
      record = QRTMulticastRouteDelPB2TLV(qrtId);
    }
    if (record) AppendToBatch(record, batch);
  }
}

void L3AppImpl::FullSyncMulticastFibForRouter(const db::UuidMsg& lrId, uint32_t qrtId) {
  HAVLO_LOG(kLogInfo, "%1: full sync mcast fib for LR %2 (qrt %3)", _name, l3::IdText(lrId), qrtId);
  QrtMsgBatch batch;
  db::MulticastStaticRouteMsg route;
  unsigned char* record = nullptr;
  if (_l3Table && _l3Table->GetMulticastStaticRouteByLogRouter(lrId, &route)) {
    HAVLO_LOG(kLogInfo, "%1: add multicast fib %2 for (qrt %3)", _name, l3::IdText(route.id()), qrtId);
    record = QRTMulticastRouteAddPB2TLV(qrtId, route);
  } else {
    HAVLO_LOG(kLogInfo, "%1: no multicast fib for LR %2, remove it (qrt %3)", _name, l3::IdText(lrId), qrtId);
    record = QRTMulticastRouteDelPB2TLV(qrtId);
  }
  if (record) AppendToBatch(record, batch);
  if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
}

}  // namespace Havlo
