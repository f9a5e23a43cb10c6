#include "configapp/propconv/mirrorbind/ConverterBinding.h"

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/switchsec/SwitchSecurity.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {
namespace db = ostrad::xal::cairndb;
namespace {

bool ToMsg(const std::string& text, db::UuidMsg* out) {
  uint64_t hi, lo;
  if (!ParseUuidText(text, hi, lo)) return false;
  out->set_hi(hi);
  out->set_lo(lo);
  return true;
}

}  // namespace

ConverterBinding::ConverterBinding(QVSPropConvertor& converter, IConfigTableView& table, IKCPMsgSink* sink,
                                   ConfigQueries queries)
    : converter_(converter), table_(table), kcp_(sink), queries_(std::move(queries)) {}

std::vector<std::pair<PropertyType, mirror::TableHandler>> ConverterBinding::HandlerRows() {
  mirror::HandlerDeps deps;
  deps.sessions = &sessions_;
  deps.uplinkSessions = &uplinkSessions_;
  deps.context.mapPnic = [this](const std::string& h, std::string& s) { return MapPnic(h, s); };
  deps.uplinkTable = [this]() -> const mirror::UplinkTable& { return converter_.Uplinks(); };
  deps.sendUplinkSpan = [this](const std::string& sw, uint8_t op) { SendUplinkSpanUpdate(sw, op); };
  deps.addPortProperties = [this](const std::string& port, std::list<KCPProperty>& props,
                                  std::map<std::string, QVSEntity>& entities) {
    AssertGlobalLockHeld();  // the handlers run under the process-wide mutex
    converter_.GetPortInfoByLSP(port, props, entities);
  };
  return mirror::MakeHandlerRows(deps);
}

void ConverterBinding::SendUplinkSpanUpdate(const std::string& hostSwitchId, uint8_t op) {
  std::list<QSWPropertyItem> items;
  uplinkSessions_.BuildUplinkSpanProperty(hostSwitchId, converter_.Uplinks(), items);
  kcp_.SendQSWPropertyUpdate(op, items);
}

QVSPropConvertor::SpfHooks ConverterBinding::MakeSpfHooks() {
  QVSPropConvertor::SpfHooks h;
  // The converter calls its hooks under the process-wide mutex.
  h.connect = [this](const VifInfo& vif) {
    AssertGlobalLockHeld();
    ConnectSpfPort(vif);
  };
  h.disconnect = [this](const std::string& port, const std::string& hs) { DisconnectSpfPort(port, hs); };
  h.resync = [this](const LogSwitchPortInfo& port, QVSEntityUpdate& update) {
    AssertGlobalLockHeld();
    return ResyncSpfPort(port, update);
  };
  h.switchLeft = [this](const Uuid& sw) {
    AssertGlobalLockHeld();
    ClearSpfPortsOfLogSwitch(sw);
  };
  h.hostSwitchesChanged = [this](const std::string& value) {
    AssertGlobalLockHeld();
    UpdateSpfPortsForHostSwitches(value);
  };
  h.switchUpdated = [this](const Uuid& sw) {
    AssertGlobalLockHeld();
    UpdateSpfPortsForLogSwitch(sw);
  };
  return h;
}

void ConverterBinding::ConnectSpfPort(const VifInfo& vif) {
  converter_.InsertPortRecord(spf::MakeSpfPortRecord(*this, vif.portId, vif.switchId, vif.vifId, vif.vifType));
  QVSEntityUpdate mac;
  spf::BuildSpfPortMacMgmt(*this, vif.portId, OPERATION_UPDATE, mac);
  if (kcp_.SendQVSEntityUpdate(mac)) {
    HAVLO_LOG(kLogInfo, "%1: Set default mac mgmt property", Outside(vif.portId));
  }
  std::list<QSWPropertyItem> items{switchsec::BuildMacLearnStaticItem(vif.switchId, true)};
  if (kcp_.SendQSWPropertyUpdate(kcp::kOpUpdate, items)) {
    HAVLO_LOG(kLogInfo, "%1: Enable mac learn static property", Outside(vif.portId));
  }
  QVSEntityUpdate config;
  if (spf::BuildConfigMsgForSPFPort(*this, OPERATION_UPDATE, vif.switchId, vif.portId, config) &&
      kcp_.SendQVSEntityUpdate(config)) {
    HAVLO_LOG(kLogDebug, "%1: Set lSwitch properties ", Outside(vif.portId));
  }
}

void ConverterBinding::DisconnectSpfPort(const std::string& portId, const std::string& hostSwitchId) {
  std::list<QSWPropertyItem> items{switchsec::BuildMacLearnStaticItem(hostSwitchId, false)};
  if (kcp_.SendQSWPropertyUpdate(kcp::kOpUpdate, items)) {
    HAVLO_LOG(kLogInfo, "%1: Disable mac learn static property", Outside(portId));
  }
}

void ConverterBinding::FollowServingSwitch(const LogSwitchPortInfo& port) {
  // The record names the switch that serves the port now, so that the switch's clean-up finds it.
  db::UuidMsg sw;
  const std::string text = spf::GetLogSwitchForSpfPort(*this, port.hostSwitchID, &sw) ? Uuid(sw).ToString() : "";
  if (text != port.lswitchID) converter_.SetPortSwitch(port.vifID, text);
}

bool ConverterBinding::ResyncSpfPort(const LogSwitchPortInfo& port, QVSEntityUpdate& update) {
  const std::string hostSwitch = port.hostSwitchID, portId = port.portID;
  FollowServingSwitch(port);
  return spf::BuildSpfPortResync(*this, OPERATION_UPDATE, hostSwitch, portId, update);
}

void ConverterBinding::ClearSpfPortsOfLogSwitch(const Uuid& switchId) {
  const std::string text = switchId.ToString();
  std::vector<LogSwitchPortInfo> spfPorts;
  const auto range = converter_.Ports().get<portlist::BySwitch>().equal_range(text);
  for (auto it = range.first; it != range.second; ++it)
    if (IsSpfPort(it->portID)) spfPorts.push_back(*it);
  for (const auto& p : spfPorts) {
    HAVLO_LOG(kLogInfo, "Delete LSwitch %1 for SPF port %2", text, Outside(p.portID.str()));
    converter_.SetPortSwitch(p.vifID, std::string());
    QVSEntityUpdate update;
    spf::BuildSpfPortBlock(*this, p.portID, update);
    if (kcp_.SendQVSEntityUpdate(update)) {
      HAVLO_LOG(kLogInfo, "Clear lSwitch properties on SPF port [%1]", Outside(p.portID.str()));
    }
  }
}

void ConverterBinding::UpdateSpfPortsForLogSwitch(const Uuid& switchId) {
  db::UuidMsg id;
  id.set_hi(switchId.high);
  id.set_lo(switchId.low);
  std::string value;
  db::LogSwitchConfigMsg type;
  if (!table_.GetPropertyValue(id, Prop::LS_TYPE, &value) || !type.ParseFromString(value) || !type.has_type() ||
      type.type() != 3)
    return;
  db::LogSwitchConfigMsg sub;
  if (!table_.GetPropertyValue(id, Prop::LS_SP_SUBTYPE, &value) || !sub.ParseFromString(value) ||
      (sub.has_sp_subtype() && sub.sp_subtype() != 2))
    return;
  db::UuidMsg zone;
  std::string hostSwitch;
  if (!queries_.transportZoneOfLogSwitch || !queries_.transportZoneOfLogSwitch(id, &zone) ||
      !queries_.hostSwitchOfZone || !queries_.hostSwitchOfZone(zone, &hostSwitch))
    return;
  const std::string text = switchId.ToString();
  std::vector<LogSwitchPortInfo> spfPorts;
  for (const auto& p : converter_.Ports().get<portlist::ByVif>())
    if (IsSpfPort(p.portID) && p.hostSwitchID == hostSwitch) spfPorts.push_back(p);
  for (const auto& p : spfPorts) {
    if (p.lswitchID.empty()) {
      HAVLO_LOG(kLogInfo, "Add LSwitch %1 for SPF port %2", text, Outside(p.portID.str()));
    } else {
      HAVLO_LOG(kLogInfo, "Update LSwitch %1 -> LSwitch %2 for SPF port %3", Outside(p.lswitchID.str()), text,
                Outside(p.portID.str()));
    }
    converter_.SetPortSwitch(p.vifID, text);
    QVSEntityUpdate update;
    if (spf::BuildConfigMsgForSPFPort(*this, OPERATION_UPDATE, p.hostSwitchID, p.portID, update) &&
        kcp_.SendQVSEntityUpdate(update)) {
      HAVLO_LOG(kLogInfo, "Set lSwitch properties on SPF port [%1]", Outside(p.portID.str()));
    }
  }
}

void ConverterBinding::UpdateSpfPortsForHostSwitches(const std::string& transportSwitchesValue) {
  db::TransportNodeConfigMsg node;
  if (!node.ParseFromString(transportSwitchesValue)) {
    HAVLO_LOG(kLogError, "Transport switches value does not parse").AddTag("errorCode:LCP00001");
    return;
  }
  for (const auto& ts : node.transport_switches()) {
    std::vector<LogSwitchPortInfo> spfPorts;
    for (const auto& p : converter_.Ports().get<portlist::ByVif>())
      if (IsSpfPort(p.portID) && p.hostSwitchID == ts.host_switch_id()) spfPorts.push_back(p);
    for (const auto& p : spfPorts) {
      FollowServingSwitch(p);
      QVSEntityUpdate update;
      if (!spf::BuildConfigMsgForSPFPort(*this, OPERATION_UPDATE, p.hostSwitchID, p.portID, update)) continue;
      if (kcp_.SendQVSEntityUpdate(update)) {
        HAVLO_LOG(kLogInfo, "Set lSwitch properties on SPF port [%1] for host switch update", Outside(p.portID.str()));
      } else {
        HAVLO_LOG(kLogError, "Failed to send down lSwitch properties on SPF port [%1] for host switch update",
                  Outside(p.portID.str()));
      }
    }
  }
}

bool ConverterBinding::IsKnownPort(const std::string& portId) {
  db::UuidMsg id;
  return ToMsg(portId, &id) && queries_.hasObject && queries_.hasObject(ObjType::LOG_SWITCH_PORT_CONFIG, id);
}

bool ConverterBinding::GetSession(const std::string& sessionId, uint32_t propType, mirror::PortMirrorSession* out) {
  db::UuidMsg id;
  std::string value;
  db::PortMirrorSessionMsg msg;
  if (!ToMsg(sessionId, &id) || !table_.GetPropertyValue(id, propType, &value) || !msg.ParseFromString(value)) {
    return false;
  }
  *out = mirror::FromMessage(msg);
  return true;
}

bool ConverterBinding::QuerySessions(uint32_t propType,
                                     std::vector<std::pair<std::string, mirror::PortMirrorSession>>* out) {
  ConfigQueries::IdValues values;
  if (!queries_.queryObjectPropertyByType || !queries_.queryObjectPropertyByType(ObjType::PORT_MIRROR_SESSION, propType, &values)) {
    return false;
  }
  for (const auto& [id, value] : values) {
    db::PortMirrorSessionMsg msg;
    if (msg.ParseFromString(value)) out->push_back({Uuid(id).ToString(), mirror::FromMessage(msg)});
  }
  return !out->empty();
}

bool ConverterBinding::GetMirrorTargets(const std::string& portId, std::vector<mirror::MirrorTarget>* out) {
  db::UuidMsg id;
  std::string value;
  db::LogSwitchPortConfigMsg msg;
  if (!ToMsg(portId, &id) || !table_.GetPropertyValue(id, Prop::LSP_MIRROR_TARGETS, &value) || !msg.ParseFromString(value)) {
    return false;
  }
  *out = mirror::MirrorTargetsFromMessage(msg);
  return true;
}

const PortList& ConverterBinding::Ports() { return converter_.Ports(); }

void ConverterBinding::AddPortProperty(const std::string& portId, const KCPProperty& prop, QVSEntityUpdate& update) {
  // One value of the property per port entity: a port built twice into one update (its switch
  // and its connection, a session's port set and its switches) carries the latest build.
  const std::string entity = converter_.GetPortInfo(portId);
  if (entity.empty()) return;
  auto it = update.entities.find(entity);
  if (it != update.entities.end())
    it->second.props.remove_if([&prop](const KCPProperty& p) { return p.type == prop.type; });
  KCPPropertyList list{prop};
  converter_.GetPortInfoByLSP(portId, list, update.entities);
}

void ConverterBinding::AppendSpfMacLearnStatic(std::list<QSWPropertyItem>& items) {
  spf::BuildFirstSpfMacLearnStatic(converter_.Ports(), items);
}

bool ConverterBinding::SendEntityUpdate(QVSEntityUpdate& update) { return kcp_.SendQVSEntityUpdate(update); }

bool ConverterBinding::SendSwitchProperties(uint8_t op, std::list<QSWPropertyItem>& items) {
  return kcp_.SendQSWPropertyUpdate(op, items);
}

bool ConverterBinding::MapPnic(const std::string& hostPnic, std::string& snPnic) {
  return snOps_.GetSNPnicByHostPnic(hostPnic, snPnic);
}

bool ConverterBinding::GetTransportZoneIdsOfHostSwitch(const std::string& hostSwitchId,
                                                       std::vector<db::UuidMsg>* zones) {
  return queries_.transportZonesOfHostSwitch && queries_.transportZonesOfHostSwitch(hostSwitchId, zones);
}

bool ConverterBinding::QueryLogSwitchTypes(std::vector<std::pair<db::UuidMsg, std::string>>* out) {
  return queries_.queryObjectPropertyByType && queries_.queryObjectPropertyByType(ObjType::LOG_SWITCH_CONFIG, Prop::LS_TYPE, out);
}

bool ConverterBinding::GetLogSwitchProperty(const db::UuidMsg& switchId, uint32_t propType, std::string* value) {
  return table_.GetPropertyValue(switchId, propType, value);
}

bool ConverterBinding::GetTransportZoneIdOfLogSwitch(const db::UuidMsg& switchId, db::UuidMsg* zone) {
  return queries_.transportZoneOfLogSwitch && queries_.transportZoneOfLogSwitch(switchId, zone);
}

bool ConverterBinding::BuildLSPropertiesForPort(const std::string& portId, const db::UuidMsg& switchId, uint32_t op,
                                                QVSEntityUpdate& update) {
  ConfigQueries::TypeValues properties;
  if (!queries_.objectProperties || !queries_.objectProperties(ObjType::LOG_SWITCH_CONFIG, switchId, &properties))
    return false;
  const Uuid sw(switchId);
  KCPPropertyList list;
  bool built = false;
  for (const auto& [type, value] : properties)
    built = converter_.BuildLSPropertyForPort(portId, sw, static_cast<Operation>(op), type, value, list) || built;
  if (built) converter_.GetPortInfoByLSP(portId, list, update.entities);
  return true;
}

void ConverterBinding::AppendPortProperties(const std::string& portId, const std::list<KCPProperty>& props,
                                            QVSEntityUpdate& update) {
  converter_.AppendPortProperties(portId, props, update.entities);
}

void ConverterBinding::MergePortProperties(const std::string& portId, std::list<KCPProperty>& props,
                                           QVSEntityUpdate& update) {
  converter_.GetPortInfoByLSP(portId, props, update.entities);
}

void ConverterBinding::BuildPortBlockUpdate(const std::string& portId, const std::string& switchText,
                                            QVSEntityUpdate& update) {
  converter_.BuildPortBlockUpdate(portId, switchText, kVifVnic, update);
}

}  // namespace Havlo
