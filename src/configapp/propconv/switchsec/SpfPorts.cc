#include "configapp/propconv/switchsec/SpfPorts.h"

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/EntityBuilders.h"
#include "configapp/propconv/switchsec/SwitchSecurity.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo::spf {
namespace db = ostrad::xal::cairndb;
namespace {
constexpr uint32_t kServicePlane = 3;

std::string Text(const db::UuidMsg& u) { return Uuid(u).ToString(); }

}  // namespace

bool GetLogSwitchForSpfPort(ISpfEnv& env, const std::string& hostSwitchId, db::UuidMsg* switchId) {
  std::vector<db::UuidMsg> zones;
  if (!env.GetTransportZoneIdsOfHostSwitch(hostSwitchId, &zones)) return false;
  std::vector<std::pair<db::UuidMsg, std::string>> types;
  if (!env.QueryLogSwitchTypes(&types)) return false;
  for (const auto& [id, value] : types) {
    db::LogSwitchConfigMsg ls;
    if (!ls.ParseFromString(value) || !ls.has_type() || ls.type() != kServicePlane) continue;
    std::string subValue;
    db::LogSwitchConfigMsg sub;
    if (env.GetLogSwitchProperty(id, Prop::LS_SP_SUBTYPE, &subValue) && !sub.ParseFromString(subValue)) continue;
    if (sub.has_sp_subtype() && sub.sp_subtype() != 2) continue;
    db::UuidMsg zone;
    if (!env.GetTransportZoneIdOfLogSwitch(id, &zone)) continue;
    for (const auto& z : zones) {
      if (z.hi() == zone.hi() && z.lo() == zone.lo()) {
        *switchId = id;
        return true;
      }
    }
  }
  HAVLO_LOG(kLogDebug, "Cannot get LogSwitch for SPF port");
  return false;
}

LogSwitchPortInfo MakeSpfPortRecord(ISpfEnv& env, const std::string& spfPortId, const std::string& hostSwitchId,
                                    const std::string& vifId, uint8_t vifType) {
  LogSwitchPortInfo info{vifId, {}, hostSwitchId, spfPortId, {}, 0, vifType};
  db::UuidMsg sw;
  if (GetLogSwitchForSpfPort(env, hostSwitchId, &sw)) {
    info.lswitchID = Text(sw);
    HAVLO_LOG(kLogInfo, "Attach SPF port %1 to LSwitch %2", Outside(spfPortId), info.lswitchID.str());
  }
  HAVLO_LOG(kLogInfo, "Add SPF port [%1] to port list, type [%2]", Outside(spfPortId), vifType);
  return info;
}

void BuildSpfPortMacMgmt(ISpfEnv& env, const std::string& spfPortId, uint32_t op, QVSEntityUpdate& update) {
  HAVLO_LOG(kLogDebug, "SPF port MAC mgmt config [%1]: op = %2", Outside(spfPortId), op);
  std::list<KCPProperty> props;
  if (op == 1) props.push_back({switchsec::kPropMacManagement, switchsec::DefaultMacManagementRecord()});
  if (op == 2) props.push_back({switchsec::kPropMacManagement, {}});
  env.MergePortProperties(spfPortId, props, update);
  update.entityType = 1;
  update.op = op == 2 ? kcp::kOpDelete : kcp::kOpUpdate;
}

bool BuildConfigMsgForSPFPort(ISpfEnv& env, uint32_t op, const std::string& hostSwitchId,
                              const std::string& spfPortId, QVSEntityUpdate& update) {
  db::UuidMsg sw;
  if (!GetLogSwitchForSpfPort(env, hostSwitchId, &sw)) return false;
  HAVLO_LOG(kLogInfo, "BuildConfigMsgForSPFPort SVNI logical switch %1", Text(sw));
  if (!env.BuildLSPropertiesForPort(spfPortId, sw, op, update)) return false;
  if (op == 1) BuildSpfPortMacMgmt(env, spfPortId, 1, update);
  update.entityType = 1;
  update.op = op == 2 ? kcp::kOpDelete : kcp::kOpUpdate;
  env.BuildPortBlockUpdate(spfPortId, Text(sw), update);
  return true;
}

void BuildSpfPortBlock(ISpfEnv& env, const std::string& spfPortId, QVSEntityUpdate& update) {
  update.entityType = 1;
  update.op = kcp::kOpFullSync;
  env.AppendPortProperties(spfPortId, {{kPropBlock, switchsec::TextValue("true")}}, update);
}

void BuildFirstSpfMacLearnStatic(const PortList& ports, std::list<QSWPropertyItem>& items) {
  for (const auto& p : ports.get<portlist::ByVif>()) {
    if (!IsSpfPort(p.portID)) continue;
    HAVLO_LOG(kLogDebug, "SPF port MAC learn static config [%1]: op = %2", Outside(p.hostSwitchID.str()), 1);
    items.push_back(switchsec::BuildMacLearnStaticItem(p.hostSwitchID, true));
    return;
  }
}

bool BuildSpfPortResync(ISpfEnv& env, uint32_t op, const std::string& hostSwitchId, const std::string& spfPortId,
                        QVSEntityUpdate& update) {
  if (!BuildConfigMsgForSPFPort(env, op, hostSwitchId, spfPortId, update)) BuildSpfPortBlock(env, spfPortId, update);
  return true;
}

}  // namespace Havlo::spf
