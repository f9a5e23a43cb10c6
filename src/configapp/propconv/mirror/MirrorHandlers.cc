#include "configapp/propconv/mirror/MirrorHandlers.h"

#include "configapp/propconv/switchsec/SwitchSecurity.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"

namespace Havlo::mirror {

std::vector<std::pair<PropertyType, TableHandler>> MakeHandlerRows(const HandlerDeps& deps) {
  std::vector<std::pair<PropertyType, TableHandler>> rows;
  rows.push_back({53, [deps](const Uuid& id, const Operation& op, const PropertyType&, const std::string& value,
                             QVSEntityUpdate& out) {
                    std::list<KCPProperty> props;
                    const std::string port = id.ToString();
                    if (!switchsec::SwitchSecurityUpdate(port, op, value, &props)) return false;
                    deps.addPortProperties(port, props, out.entities);
                    out.entityType = 1;
                    out.op = kcp::kOpUpdate;
                    return true;
                  }});
  rows.push_back({55, [deps](const Uuid& id, const Operation&, const PropertyType&, const std::string&,
                             QVSEntityUpdate& out) {
                    AssertGlobalLockHeld();  // the converter runs its handlers under the process-wide mutex
                    return deps.sessions->HandleLSPMirrorTargetsUpdate(id.ToString(), out);
                  }});
  rows.push_back({58, [deps](const Uuid& id, const Operation& op, const PropertyType&, const std::string& value,
                             QVSEntityUpdate& out) {
                    std::list<KCPProperty> props;
                    uint8_t kcpOp = kcp::kOpUpdate;
                    const std::string port = id.ToString();
                    if (!switchsec::MacManagementUpdate(port, op, value, &props, &kcpOp)) return false;
                    deps.addPortProperties(port, props, out.entities);
                    out.entityType = 1;
                    out.op = kcpOp;
                    return true;
                  }});
  for (PropertyType type : {150u, 152u, 153u, 154u}) {
    rows.push_back({type, [deps](const Uuid& id, const Operation& op, const PropertyType& t,
                                 const std::string& value, QVSEntityUpdate& out) {
                      ostrad::xal::cairndb::PortMirrorSessionMsg msg;
                      if (!value.empty() && !msg.ParseFromString(value)) {
                        HAVLO_LOG(kLogError, "Port mirror session [%1] does not parse", id.ToString())
                            .AddTag("errorCode:LCP00001");
                        return false;
                      }
                      AssertGlobalLockHeld();  // the converter runs its handlers under the process-wide mutex
                      return deps.sessions->HandleSessionUpdate(t, id.ToString(), op, value, FromMessage(msg), out);
                    }});
  }
  rows.push_back({151, [deps](const Uuid& id, const Operation& op, const PropertyType&, const std::string& value,
                              QVSEntityUpdate&) {
                    ostrad::xal::cairndb::PortMirrorSessionMsg msg;
                    if (!msg.ParseFromString(value)) msg.Clear();
                    const std::string sw = deps.uplinkSessions->HandleUpdate(id.ToString(), op, FromMessage(msg),
                                                                             deps.uplinkTable(), deps.context);
                    if (!sw.empty()) deps.sendUplinkSpan(sw, kcp::kOpUpdate);
                    return false;  // sent by itself
                  }});
  return rows;
}

}  // namespace Havlo::mirror
