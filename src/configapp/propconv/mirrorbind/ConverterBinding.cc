#include "configapp/propconv/mirrorbind/ConverterBinding.h"

#include "runtime/Uuid.h"

namespace Havlo {
namespace db = ostrad::xal::cairndb;
namespace {

constexpr uint32_t kObjLogSwitch = 1;
constexpr uint32_t kObjLogSwitchPort = 2;
constexpr uint32_t kObjPortMirrorSession = 22;
constexpr uint32_t kPropLsType = 19;
constexpr uint32_t kPropMirrorTargets = 55;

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
    converter_.GetPortInfoByLSP(port, props, entities);
  };
  return mirror::MakeHandlerRows(deps);
}

void ConverterBinding::SendUplinkSpanUpdate(const std::string& hostSwitchId, uint8_t op) {
  std::list<QSWPropertyItem> items;
  uplinkSessions_.BuildUplinkSpanProperty(hostSwitchId, converter_.Uplinks(), items);
  kcp_.SendQSWPropertyUpdate(op, items);
}

bool ConverterBinding::IsKnownPort(const std::string& portId) {
  db::UuidMsg id;
  return ToMsg(portId, &id) && queries_.hasObject && queries_.hasObject(kObjLogSwitchPort, id);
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
  if (!queries_.queryObjectPropertyByType || !queries_.queryObjectPropertyByType(kObjPortMirrorSession, propType, &values)) {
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
  if (!ToMsg(portId, &id) || !table_.GetPropertyValue(id, kPropMirrorTargets, &value) || !msg.ParseFromString(value)) {
    return false;
  }
  *out = mirror::MirrorTargetsFromMessage(msg);
  return true;
}

const PortList& ConverterBinding::Ports() { return converter_.Ports(); }

void ConverterBinding::AddPortProperty(const std::string& portId, const KCPProperty& prop, QVSEntityUpdate& update) {
  KCPPropertyList list{prop};
  converter_.GetPortInfoByLSP(portId, list, update.entities);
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
  return queries_.queryObjectPropertyByType && queries_.queryObjectPropertyByType(kObjLogSwitch, kPropLsType, out);
}

bool ConverterBinding::GetLogSwitchProperty(const db::UuidMsg& switchId, uint32_t propType, std::string* value) {
  return table_.GetPropertyValue(switchId, propType, value);
}

bool ConverterBinding::GetTransportZoneIdOfLogSwitch(const db::UuidMsg& switchId, db::UuidMsg* zone) {
  return queries_.transportZoneOfLogSwitch && queries_.transportZoneOfLogSwitch(switchId, zone);
}

bool ConverterBinding::BuildLSPropertiesForPort(const std::string& portId, const db::UuidMsg& switchId, uint32_t op,
                                                QVSEntityUpdate& update) {
  return converter_.BuildLSPropertiesForPort(portId, Uuid(switchId), static_cast<Operation>(op), update);
}

void ConverterBinding::AppendPortProperties(const std::string& portId, const std::list<KCPProperty>& props,
                                            QVSEntityUpdate& update) {
  converter_.AppendPortProperties(portId, props, update.entities);
}

void ConverterBinding::BuildPortBlockUpdate(const std::string& portId, const std::string& switchText,
                                            QVSEntityUpdate& update) {
  converter_.BuildPortBlockUpdate(portId, switchText, kVifVnic, update);
}

}  // namespace Havlo
