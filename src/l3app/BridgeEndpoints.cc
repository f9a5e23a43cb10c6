// Bridge endpoints: switch ports whose attachment joins a bridge cluster to the switch's VLAN,
// announced to the routing module when they appear, re-announced when their VLAN changes and
// all again in the config full sync.
#include "cairndb/decoder/ConfigTypes.h"
#include "l3app/BridgeEndpointRecords.h"
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

unsigned char* AddRecord(const L3AppImpl::BridgeEndpointEntry& e) {
  return QRTBridgeEndpointAddPB2TLV(e.lspId, e.lsId, e.qvsId, e.beId, e.clusterUUID, static_cast<uint16_t>(e.vlanId),
                                    e.vni, e.guestVlanEnabled, e.haEnabled);
}

}  // namespace

void L3AppImpl::BuildBridgeEndpointEntry(const db::LogSwitchPortConfigMsg& lspConfig, const std::string& lspIdText,
                                         const std::string& lsIdText, uint32_t vni, const std::string& qvsIdText,
                                         BridgeEndpointEntry& entry) {
  const db::LogSwitchPortBridgeEndpointAttachmentMsg& be = lspConfig.attachment().bridge_endpoint();
  entry.lspId = lspIdText;
  entry.lsId = lsIdText;
  entry.beId = l3::IdText(be.bridge_endpoint_id());
  entry.qvsId = qvsIdText;
  entry.clusterUUID = l3::IdText(be.bridge_cluster_id());
  entry.vlanId = be.vlan();
  entry.vni = vni;
  entry.guestVlanEnabled = 1;
  entry.haEnabled = 0;
}

bool L3AppImpl::LookUpBridgeEndpointSwitch(const db::UuidMsg& lspId, db::UuidMsg* lsId, uint32_t* vni,
                                           std::string* qvsId) {
  const std::string lspText = l3::IdText(lspId);
  if (!GetLogSwitchIdOfLsp(lspId, lsId)) {
    HAVLO_LOG(kLogError, "%1: LS not found for LSP %2", _name, lspText).AddTag(l3::kErrMissing);
    return false;
  }
  const std::string lsText = l3::IdText(*lsId);
  HAVLO_LOG(kLogInfo, "%1: LS found[%2] for LSP %3", _name, lsText, lspText);
  if (!_configTable->GetLogSwitchVni(*lsId, vni)) {
    HAVLO_LOG(kLogError, "%1: LS %2 vni not found for LSP %3", _name, lsText, lspText).AddTag(l3::kErrMissing);
    return false;
  }
  HAVLO_LOG(kLogInfo, "%1: LS %2 vni[%3] found for LSP %4", _name, lsText, *vni, lspText);
  if (!GetQvsIdOfLogSwitch(*lsId, qvsId)) {
    HAVLO_LOG(kLogError, "%1: LS %2 QVS not found for LSP %3", _name, lsText, lspText).AddTag(l3::kErrMissing);
    return false;
  }
  HAVLO_LOG(kLogInfo, "%1: LS %2 QVS[%3] found for LSP %4", _name, lsText, Outside(*qvsId), lspText);
  return true;
}

void L3AppImpl::HandleBridgeEndpointUpdate(const db::UuidMsg& lspId, const db::LogSwitchPortConfigMsg& lspConfig,
                                           uint32_t operation, QrtMsgBatch& batch) {
  const std::string key = l3::IdKey(lspId);
  const std::string lspText = l3::IdText(lspId);
  auto it = _bridgeEndpointMap.find(key);
  const char* known = it != _bridgeEndpointMap.end() ? "exists in the local map" : "doesn't exist in the local map";
  const db::LogSwitchPortBridgeEndpointAttachmentMsg& be = lspConfig.attachment().bridge_endpoint();
  if (operation == OPERATION_UPDATE || operation == OPERATION_APPEND) {
    HAVLO_LOG(kLogInfo, "%1: receive BE add/update, lsp[%2] %3", _name, lspText, known);
    if (it == _bridgeEndpointMap.end()) {
      db::UuidMsg lsId;
      uint32_t vni = 0;
      std::string qvsId;
      if (!LookUpBridgeEndpointSwitch(lspId, &lsId, &vni, &qvsId)) return;
      BridgeEndpointEntry entry;
      BuildBridgeEndpointEntry(lspConfig, lspText, l3::IdText(lsId), vni, qvsId, entry);
      HAVLO_LOG(kLogDebug, "Add Bridge Endpoint: lspId[%1] lsId[%2] vni[%3] vlanId[%4] beId[%5] qvsId[%6]",
                entry.lspId, entry.lsId, entry.vni, entry.vlanId, entry.beId, Outside(entry.qvsId));
      AppendToBatch(AddRecord(entry), batch);
      _bridgeEndpointMap.emplace(key, std::move(entry));
      return;
    }
    BridgeEndpointEntry& entry = it->second;
    if (entry.vlanId == be.vlan() || entry.vni == 0) return;
    HAVLO_LOG(kLogDebug, "Update Bridge Endpoint: Del lspId[%1] lsId[%2] old vlanId[%3]", entry.lspId, entry.lsId,
              entry.vlanId);
    AppendToBatch(QRTBridgeEndpointDelPB2TLV(entry.lspId, entry.lsId), batch);
    entry.vlanId = be.vlan();
    HAVLO_LOG(kLogDebug, "Update Bridge Endpoint: Add lspId[%1] lsId[%2] vni[%3] new vlanId[%4] beId[%5]", entry.lspId,
              entry.lsId, entry.vni, entry.vlanId, entry.beId);
    AppendToBatch(AddRecord(entry), batch);
    return;
  }
  if (operation != OPERATION_DELETE) return;
  HAVLO_LOG(kLogInfo, "%1: receive BE delete, lsp[%2] %3", _name, lspText, known);
  if (it == _bridgeEndpointMap.end()) return;
  HAVLO_LOG(kLogDebug, "Delete Bridge Endpoint: lspId[%1] lsId[%2]", it->second.lspId, it->second.lsId);
  AppendToBatch(QRTBridgeEndpointDelPB2TLV(it->second.lspId, it->second.lsId), batch);
  _bridgeEndpointMap.erase(it);
}

void L3AppImpl::FullSyncBridgeEndpoints() {
  _bridgeEndpointMap.clear();
  std::vector<std::string> ports;
  if (_configTable) _configTable->GetAllLogSwitchPortIds(&ports);
  HAVLO_LOG(kLogInfo, "%1: BE Full Sync Start", _name);
  SendMsgToDP(BuildBridgeEndpointSyncMarker(qrt::kPhaseStart));
  {
    QrtMsgBatch batch;
    for (const std::string& text : ports) {
      db::UuidMsg lspId;
      StringToUuidMsg(text, lspId);
      db::UuidMsg lsId;
      uint32_t vni = 0;
      std::string qvsId;
      if (!LookUpBridgeEndpointSwitch(lspId, &lsId, &vni, &qvsId)) continue;
      std::string value;
      if (!_configTable->GetPropertyValue(lspId, Prop::LSP_ATTACHMENT, &value)) {
        HAVLO_LOG(kLogError, "%1: Attachment not found for LSP %2", _name, l3::IdText(lspId)).AddTag(l3::kErrMissing);
        continue;
      }
      db::LogSwitchPortConfigMsg lspConfig;
      if (!lspConfig.ParseFromString(value) || !lspConfig.attachment().has_bridge_endpoint()) continue;
      BridgeEndpointEntry entry;
      BuildBridgeEndpointEntry(lspConfig, l3::IdText(lspId), l3::IdText(lsId), vni, qvsId, entry);
      HAVLO_LOG(kLogDebug, "Add Bridge Endpoint: lspId[%1] lsId[%2] vni[%3] vlanId[%4] beId[%5] qvsId[%6]",
                entry.lspId, entry.lsId, entry.vni, entry.vlanId, entry.beId, Outside(entry.qvsId));
      AppendToBatch(AddRecord(entry), batch);
      _bridgeEndpointMap.emplace(l3::IdKey(lspId), std::move(entry));
    }
    if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  }
  HAVLO_LOG(kLogInfo, "%1: BE Full Sync Done", _name);
  SendMsgToDP(BuildBridgeEndpointSyncMarker(qrt::kPhaseEnd));
}

}  // namespace Havlo
