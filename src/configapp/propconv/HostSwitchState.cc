// The converter's host-switch paths: the uplink table, the transport node's vtep labels, the
// packet-filter port property, and the global switch properties of the transport switches.
#include <boost/thread/recursive_mutex.hpp>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint16_t kQswLinkState = 1;

// Pyxnic entities are addressed by their device name.
void AddPyxnicProperties(const PyxnicProps& props, std::map<std::string, QVSEntity>& entities) {
  for (const auto& [name, list] : props) {
    auto& dst = entities[name].props;
    dst.insert(dst.end(), list.begin(), list.end());
  }
}

std::list<std::string> HostSwitchIds(const db::TransportNodeConfigMsg& tn) {
  std::list<std::string> ids;
  for (const auto& ts : tn.transport_switches()) ids.push_back(ts.host_switch_id());
  return ids;
}

bool ParseTransportNode(const std::string& value, db::TransportNodeConfigMsg* tn) {
  if (tn->ParseFromString(value)) return true;
  HAVLO_LOG(kLogWarn, "Transport node configuration does not parse; ignored");
  return false;
}

}  // namespace

// ---- Uplinks ----

void QVSPropConvertor::UpdateUplinksFullSync(std::list<UplinkRecord>& records) {
  GlobalLock lock(*GlobalRecursiveMutex());
  uplinkTracker.FullSync(records);
  records.clear();
}

void QVSPropConvertor::UpdateUplinks(const UplinkRecord& uplink, uint32_t op) {
  GlobalLock lock(*GlobalRecursiveMutex());
  uplinkTracker.Update(uplink, op);
}

// ---- Transport node and vtep labels ----

bool QVSPropConvertor::FirstTransportNode(std::string* id, db::TransportNodeConfigMsg* tn) {
  IConfigTableView::IdValues values;
  if (configTable == nullptr ||
      !configTable->QueryObjectPropertyByType(ObjType::TRANSPORT_NODE_CONFIG, Prop::TN_TRANSPORT_SWITCHES, &values) ||
      values.empty()) {
    HAVLO_LOG(kLogDebug, "TN_TRANSPORT_SWITCHES property doesn't exist!");
    return false;
  }
  if (id != nullptr) *id = values.front().first;
  return ParseTransportNode(values.front().second, tn);
}

void QVSPropConvertor::SendPyxnicDelete(const PyxnicProps& props) {
  if (props.empty()) return;
  QVSEntityUpdate update;
  update.entityType = 2;
  update.op = kcp::kOpDelete;
  AddPyxnicProperties(props, update.entities);
  kcpConvertor.SendQVSEntityUpdate(update);
}

bool QVSPropConvertor::HandleTransportSwitchesUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                                     const std::string& value, QVSEntityUpdate& out) {
  const bool result = HandleVtepLabelUpdate(id, op, type, value, out);
  if (op == OPERATION_DELETE) {
    ResetGlobalProperties(value);
    CleanGlobalOpaqueProperties(value);
  } else if (op == OPERATION_UPDATE) {
    SetGlobalProperties(value);
    // Before the labels this handler fills go out.
    if (spfHooks_.hostSwitchesChanged) spfHooks_.hostSwitchesChanged(value);
  }
  return result;
}

bool QVSPropConvertor::HandleVtepLabelUpdate(const Uuid& tnId, const Operation& op, const PropertyType& /*type*/,
                                             const std::string& value, QVSEntityUpdate& out) {
  std::set<std::string> offloaded;
  if (configTable != nullptr) configTable->QueryObjectIdsByType(ObjType::HOST_SWITCH_SMARTNIC_BACKING, &offloaded);
  db::TransportNodeConfigMsg tn;
  if (!ParseTransportNode(value, &tn)) return false;
  VtepLabelMap::Result r =
      vtepLabelMap.HandleUpdate(tnId.ToString(), op == OPERATION_DELETE, VtepSwitchesFromMessage(tn), offloaded);
  for (const auto& drops : r.offloaded) SendPyxnicDelete(drops);
  SendPyxnicDelete(r.stale);
  if (r.main.empty()) return false;
  AddPyxnicProperties(r.main, out.entities);
  out.entityType = 2;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

void QVSPropConvertor::DropOffloadedSwitchLabels(const std::string& hostSwitchId) {
  SendPyxnicDelete(vtepLabelMap.DropOffloadedSwitchLabels(hostSwitchId));
}

bool QVSPropConvertor::HandleHostSwitchBackingUpdate(const Uuid& /*id*/, const Operation& op,
                                                     const PropertyType& /*type*/, const std::string& value,
                                                     QVSEntityUpdate& out) {
  if (op != OPERATION_UPDATE) return false;
  db::HostSwitchSmartnicBackingMsg backing;
  if (!backing.ParseFromString(value)) {
    HAVLO_LOG(kLogWarn, "Host switch backing does not parse; ignored");
    return false;
  }
  std::string tnIdBytes;
  db::TransportNodeConfigMsg tn;
  if (!FirstTransportNode(&tnIdBytes, &tn)) return false;
  db::UuidMsg idMsg;
  idMsg.ParseFromString(tnIdBytes);
  const Uuid tnId(idMsg);
  HAVLO_LOG(kLogInfo, "Update vtep-label of tn %1 according to backing message %2", tnId.ToString(),
            backing.host_switch_id());
  return HandleVtepLabelUpdate(tnId, OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES, tn.SerializeAsString(), out);
}

bool QVSPropConvertor::BuildVtepLabelResync(const std::string& tnId, const Operation& op, QVSEntityUpdate& update) {
  std::string value;
  db::TransportNodeConfigMsg tn;
  if (!GetDesired(tnId, Prop::TN_TRANSPORT_SWITCHES, &value) || !tn.ParseFromString(value)) {
    HAVLO_LOG(kLogInfo, "Failed to query vtep label from stateCache");
    return false;
  }
  const std::optional<PyxnicProps> props = VtepLabelMap::BuildResync(VtepSwitchesFromMessage(tn));
  if (!props) return false;
  AddPyxnicProperties(*props, update.entities);
  update.entityType = 2;
  update.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

void QVSPropConvertor::BuildHkfilterPropUpdate(const std::string& portKey, QVSEntityUpdate& update) {
  HAVLO_LOG(kLogDebug, "BuildHkfilterPropUpdate, port [%1]", portKey);
  KCPPropertyList list{HkfilterProperty()};
  GetPortInfoByLSP(portKey, list, update.entities);
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
}

void QVSPropConvertor::SetPyxnicOutOfSync(const std::string& pyxnicName) {
  auto& entries = vtepLabelMap.MutableEntries();
  auto it = entries.find(pyxnicName);
  if (it == entries.end()) {
    HAVLO_LOG(kLogInfo, "Failed to find pyxnic %1 to set reSync.", Outside(pyxnicName));
    return;
  }
  if (NodePersona == kPersonaSmartnicHost && IsOffloadedHostSwitch(it->second.hostSwitchId)) {
    HAVLO_LOG(kLogInfo, "Do not process label update for offloaded host switch %1", Outside(it->second.hostSwitchId));
    return;
  }
  it->second.reSync = true;
}

// ---- Global switch properties ----

void QVSPropConvertor::BuildGlobalProperties(std::list<QSWPropertyItem>& out) {
  if (globalSources_.uplinkSpans) globalSources_.uplinkSpans(out);
  out.push_back(MakeQswItem("", kQswLinkState, CombinedCcpUp() ? std::string("up", 3) : std::string("down", 5)));
  if (globalSources_.mirrorDispatch) globalSources_.mirrorDispatch(out);
  BuildFlowCacheProperties(out);
  globalOpaquePairs.BuildGlobalOpaqueProperties(out);
  if (globalSources_.spfMacLearn) globalSources_.spfMacLearn(out);
  BuildForwardingModeProperty(out);
}

void QVSPropConvertor::SetGlobalProperties(const std::string& transportNodeValue) {
  db::TransportNodeConfigMsg tn;
  if (!ParseTransportNode(transportNodeValue, &tn)) return;
  std::list<QSWPropertyItem> global;
  BuildGlobalProperties(global);
  std::list<QSWPropertyItem> perSwitch = DistributeGlobalProperties(global, HostSwitchIds(tn));
  if (!perSwitch.empty()) kcpConvertor.SendQSWPropertyUpdate(kcp::kOpUpdate, perSwitch);
}

bool QVSPropConvertor::ResetGlobalProperties(const std::string& transportNodeValue) {
  db::TransportNodeConfigMsg tn;
  if (!ParseTransportNode(transportNodeValue, &tn)) return false;
  std::list<QSWPropertyItem> items = ResetItems(HostSwitchIds(tn));
  return kcpConvertor.SendQSWPropertyUpdate(kcp::kOpFullSync, items);
}

bool QVSPropConvertor::CleanGlobalOpaqueProperties(const std::string& transportNodeValue) {
  db::TransportNodeConfigMsg tn;
  if (!ParseTransportNode(transportNodeValue, &tn)) return false;
  std::list<QSWPropertyItem> items = globalOpaquePairs.CleanItems(HostSwitchIds(tn));
  if (items.empty()) return true;
  return kcpConvertor.SendQSWPropertyUpdate(kcp::kOpDelete, items);
}

bool QVSPropConvertor::GetTransportSwitches(std::list<std::string>& out) {
  db::TransportNodeConfigMsg tn;
  if (!FirstTransportNode(nullptr, &tn)) return false;
  return Havlo::GetTransportSwitches(TransportSwitchInfosFromMessage(tn), out);
}

void QVSPropConvertor::AppendFlowCacheProperties(std::list<QSWPropertyItem>& out, const std::string& switchId,
                                                 uint8_t mode) {
  Havlo::AppendFlowCacheProperties(out, switchId, mode, flowCacheMcastEnabled);
}

void QVSPropConvertor::BuildFlowCachePropertiesForSwitches(std::list<QSWPropertyItem>& out, uint8_t mode) {
  std::list<std::string> ids;
  if (!GetTransportSwitches(ids)) {
    HAVLO_LOG(kLogInfo, "Failed to get transport switches");
    return;
  }
  for (const auto& id : ids) AppendFlowCacheProperties(out, id, mode);
}

void QVSPropConvertor::BuildFlowCacheProperties(std::list<QSWPropertyItem>& out) {
  if (!flowCacheEnabled) return;
  IConfigTableView::IdValues bridges;
  // A bridge node configuration keeps the flow cache off.
  if (configTable != nullptr &&
      configTable->QueryObjectPropertyByType(ObjType::BRIDGE_CLUSTER_CONFIG, Prop::BRIDGE_NODES, &bridges))
    return;
  BuildFlowCachePropertiesForSwitches(out, 1);
}

void QVSPropConvertor::BuildForwardingModeProperty(std::list<QSWPropertyItem>& out) {
  db::TransportNodeConfigMsg tn;
  if (!FirstTransportNode(nullptr, &tn)) return;
  Havlo::BuildForwardingModeProperty(TransportSwitchInfosFromMessage(tn), out);
}

bool QVSPropConvertor::HandleBridgeNodesUpdate(const Uuid& /*id*/, const Operation& op, const PropertyType& /*type*/,
                                               const std::string& /*value*/, QVSEntityUpdate& /*out*/) {
  HAVLO_LOG(kLogInfo, "Receive bridge node configuration");
  if (!flowCacheEnabled) return false;
  const uint8_t mode = op == OPERATION_DELETE ? 1 : 2;
  std::list<QSWPropertyItem> items;
  BuildFlowCachePropertiesForSwitches(items, mode);
  if (!items.empty()) kcpConvertor.SendQSWPropertyUpdate(mode, items);
  return false;
}

}  // namespace Havlo
