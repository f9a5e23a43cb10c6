// What the config cache's switch, switch-port and transport-node changes mean for routing: the
// switch port / router port relation maps, and the LIFs, FIBs and ARP entries of the router
// ports a switch change touches; the pending ports when the node's transport switches change.
#include "cairndb/decoder/ConfigTypes.h"
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Ordered sets that keep each id once.
using IdSet = std::set<std::string>;

db::UuidMsg IdOf(const std::string& key) {
  db::UuidMsg id;
  l3::IdFromKey(key, &id);
  return id;
}

}  // namespace

void L3AppImpl::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool /*isFullSync*/) {
  if (!_configFullSyncDone) {
    FullSyncConfigStateCache();
    _configFullSyncDone = true;
  }
  IdSet delPorts, addPorts, fibRouters, arpPorts;
  bool transportSwitchesChanged = false;
  QrtMsgBatch batch;

  // The router of a port the L3 cache holds admin up joins fibRouters.
  const auto addRouterOfUpPort = [&](const db::UuidMsg& lrpId) XAL_REQUIRES(processMutex) {
    db::LogRouterPortConfigMsg port;
    if (_l3Table && _l3Table->GetLogRouterPortConfig(lrpId, &port) && IsLrpAdminUp(port))
      fibRouters.insert(l3::IdKey(port.log_router_id()));
  };

  for (const CairnDBUpdateMsg& r : updates) {
    if (r.objectType == ObjType::LOG_SWITCH_CONFIG && r.propertyType == Prop::LS_VNI &&
        r.operation == OPERATION_UPDATE) {
      db::LogSwitchConfigMsg ls;
      ls.ParseFromString(r.propertyValue);
      const std::string lsText = UuidBytesToString(r.objectId);
      HAVLO_LOG(kLogInfo, "%1:  VNI change to %2 for LS %3", _name, ls.vni(), lsText);
      auto it = _lsLrpsMap.find(r.objectId);
      if (it == _lsLrpsMap.end()) {
        HAVLO_LOG(kLogDebug, "%1: vni change LS %2 not found", _name, lsText);
        continue;
      }
      for (const std::string& lrp : it->second) {
        delPorts.insert(lrp);
        addPorts.insert(lrp);
        arpPorts.insert(lrp);
        addRouterOfUpPort(IdOf(lrp));
      }
    } else if (r.objectType == ObjType::LOG_SWITCH_CONFIG && r.propertyType == Prop::LS_REPLICATION_MODE &&
               r.operation == OPERATION_UPDATE) {
      db::LogSwitchConfigMsg ls;
      ls.ParseFromString(r.propertyValue);
      const std::string lsText = UuidBytesToString(r.objectId);
      HAVLO_LOG(kLogInfo, "%1: Replication mode change to %2 for LS %3", _name, ls.replication_mode(), lsText);
      auto it = _lsLrpsMap.find(r.objectId);
      if (it == _lsLrpsMap.end()) {
        HAVLO_LOG(kLogDebug, "%1: replication mode change LS %2 not found", _name, lsText);
        continue;
      }
      addPorts.insert(it->second.begin(), it->second.end());
    } else if (r.objectType == ObjType::LOG_SWITCH_PORT_CONFIG && r.propertyType == Prop::LSP_ATTACHMENT) {
      db::LogSwitchPortConfigMsg lspConfig;
      lspConfig.ParseFromString(r.propertyValue);
      const db::LogSwitchPortAttachmentMsg& attachment = lspConfig.attachment();
      const std::string& lsp = r.objectId;
      const std::string lspText = UuidBytesToString(lsp);
      if (attachment.has_link() && attachment.link().has_link_id()) {
        const std::string lrp = l3::IdKey(attachment.link().link_id());
        const std::string lrpText = l3::IdText(attachment.link().link_id());
        HAVLO_LOG(kLogInfo, "%1: LRP %2, LSP %3 attach change, op %4", _name, lrpText, lspText, r.operation);
        if (r.operation == OPERATION_UPDATE) {
          addPorts.insert(lrp);
          db::LogRouterPortConfigMsg port;
          if (!_l3Table || !_l3Table->GetLogRouterPortConfig(attachment.link().link_id(), &port)) {
            HAVLO_LOG(kLogInfo, "%1: LSP attach, LRP %2 not found", _name, lrpText);
          } else if (IsLrpAdminUp(port)) {
            fibRouters.insert(l3::IdKey(port.log_router_id()));
          }
          auto linked = _lspLrpMap.find(lsp);
          if (linked == _lspLrpMap.end()) {
            _lspLrpMap[lsp] = lrp;
            _lrpLspMap[lrp] = lsp;
          } else if (linked->second != lrp) {
            const std::string old = linked->second;
            HAVLO_LOG(kLogInfo, "%1: LSP attach, LRP changed, LSP %2, old LRP %3, new LRP %4", _name, lspText,
                      UuidBytesToString(old), lrpText);
            if (auto back = _lrpLspMap.find(old); back != _lrpLspMap.end() && back->second == lsp) _lrpLspMap.erase(back);
            delPorts.insert(old);
            _lspLrpMap[lsp] = lrp;
            _lrpLspMap[lrp] = lsp;
          }
          db::UuidMsg lsId;
          if (!_configTable || !_configTable->GetLogSwitchIdOfPort(IdOf(lsp), &lsId)) {
            HAVLO_LOG(kLogError, "%1: LS not found for LSP %2, op %3", _name, lspText, r.operation)
                .AddTag(l3::kErrMissing);
          } else {
            _lrpLsMap.try_emplace(lrp, l3::IdKey(lsId));
            UpdateRelationSet(_lsLrpsMap, l3::IdKey(lsId), lrp, true);
          }
          arpPorts.insert(lrp);
        } else if (r.operation == OPERATION_DELETE) {
          delPorts.insert(lrp);
          auto linked = _lspLrpMap.find(lsp);
          if (linked == _lspLrpMap.end()) {
            HAVLO_LOG(kLogError, "%1: LSP attach, delete LRP not found, LSP %2, LRP %3", _name, lspText, lrpText)
                .AddTag(l3::kErrNoId);
          } else {
            const std::string old = linked->second;
            if (old != lrp) {
              HAVLO_LOG(kLogError, "%1: LSP attach, delete LRP not match, LSP %2, old LRP %3, delete LRP %4", _name,
                        lspText, UuidBytesToString(old), lrpText)
                  .AddTag(l3::kErrNoId);
            }
            if (auto back = _lrpLspMap.find(old); back != _lrpLspMap.end() && back->second == lsp) _lrpLspMap.erase(back);
            _lspLrpMap.erase(linked);
          }
          auto ls = _lrpLsMap.find(lrp);
          if (ls == _lrpLsMap.end()) {
            HAVLO_LOG(kLogError, "%1: LS not found for LSP %2, op %3", _name, lspText, r.operation)
                .AddTag(l3::kErrMissing);
          } else {
            const std::string lsKey = ls->second;
            _lrpLsMap.erase(ls);
            if (!lsKey.empty()) UpdateRelationSet(_lsLrpsMap, lsKey, lrp, false);
          }
        }
      }
      const bool bridgeEndpoint = attachment.has_bridge_endpoint();
      HandleBridgeEndpointUpdate(IdOf(lsp), lspConfig, bridgeEndpoint ? r.operation : OPERATION_DELETE, batch);
    } else if (r.objectType == ObjType::TRANSPORT_NODE_CONFIG && r.propertyType == Prop::TN_TRANSPORT_SWITCHES &&
               r.operation == OPERATION_UPDATE) {
      transportSwitchesChanged = true;
    }
  }

  for (const std::string& key : delPorts) {
    const std::string lrpText = UuidBytesToString(key);
    db::LogRouterPortConfigMsg port;
    if (!_l3Table || !_l3Table->GetLogRouterPortConfig(IdOf(key), &port)) {
      HAVLO_LOG(kLogInfo, "%1: update from config, del LRP %2 not found", _name, lrpText);
    } else if (!IsLrpAdminUp(port)) {
      HAVLO_LOG(kLogInfo, "%1: update from config, del LRP %2, admin down", _name, lrpText);
    } else {
      HandleLogRouterPort(port, false, batch);
    }
  }

  if (transportSwitchesChanged) {
    const IdSet pending = _pendingLrps;
    for (const std::string& key : pending) {
      const std::string lrpText = UuidBytesToString(key);
      db::LogRouterPortConfigMsg port;
      db::UuidMsg lsId;
      std::string qvsId;
      if (!_l3Table || !_l3Table->GetLogRouterPortConfig(IdOf(key), &port)) {
        HAVLO_LOG(kLogError, "%1: replay LRP %2 not found", _name, lrpText).AddTag(l3::kErrMissing);
        continue;
      }
      if (!GetLogSwitchIdOfLrp(port.id(), &lsId)) {
        HAVLO_LOG(kLogError, "%1: LS not found for replay pending LRP %2", _name, lrpText).AddTag(l3::kErrMissing);
        continue;
      }
      if (!GetQvsIdOfLogSwitch(lsId, &qvsId)) {
        HAVLO_LOG(kLogInfo, "%1: QVS ID not found, LS %2 for replay pending LRP %3", _name, l3::IdText(lsId),
                  lrpText);
        continue;
      }
      if (IsLrpAdminUp(port)) fibRouters.insert(l3::IdKey(port.log_router_id()));
      HAVLO_LOG(kLogInfo, "%1: replay LRP %2", _name, lrpText);
      addPorts.insert(key);
      arpPorts.insert(key);
      _pendingLrps.erase(key);
    }
  }

  for (const std::string& key : addPorts) {
    const std::string lrpText = UuidBytesToString(key);
    db::LogRouterPortConfigMsg port;
    if (!_l3Table || !_l3Table->GetLogRouterPortConfig(IdOf(key), &port)) {
      HAVLO_LOG(kLogInfo, "%1: update from config, add LRP %2 not found", _name, lrpText);
    } else if (!IsLrpAdminUp(port)) {
      HAVLO_LOG(kLogInfo, "%1: update from config, add LRP %2, admin down", _name, lrpText);
    } else {
      HandleLogRouterPort(port, true, batch);
    }
  }

  for (const std::string& key : fibRouters) {
    const db::UuidMsg lrId = IdOf(key);
    uint32_t qrtId = 0;
    if (!_l3Table || !_l3Table->GetQrtIdOfLogRouter(lrId, &qrtId)) {
      HAVLO_LOG(kLogInfo, "%1: LR %2 not found for LSP attach send fib", _name, l3::IdText(lrId));
      continue;
    }
    HAVLO_LOG(kLogInfo, "%1: LR %2 qrt id %3, LSP attach send fib", _name, l3::IdText(lrId), qrtId);
    SendFibPerLR(lrId, qrtId, 3, batch);
  }

  for (const std::string& key : arpPorts) {
    const std::string lrpText = UuidBytesToString(key);
    db::LogRouterPortConfigMsg port;
    uint32_t qrtId = 0;
    if (!_l3Table || !_l3Table->GetLogRouterPortConfig(IdOf(key), &port)) {
      HAVLO_LOG(kLogInfo, "%1: update arp from config, add LRP %2 not found", _name, lrpText);
    } else if (!IsLrpAdminUp(port)) {
      HAVLO_LOG(kLogInfo, "%1: update arp from config, add LRP %2, admin down", _name, lrpText);
    } else if (!_l3Table->GetQrtIdOfLogRouter(port.log_router_id(), &qrtId)) {
      HAVLO_LOG(kLogError, "%1: update arp from config, LR %2 not found for LRP %3", _name,
                l3::IdText(port.log_router_id()), lrpText)
          .AddTag(l3::kErrMissing);
    } else {
      SendArpByLRP(qrtId, port, batch);
    }
  }

  if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
}

}  // namespace Havlo
