// The database objects the config app's road tests write: a logical switch, a logical port
// attached to a VIF, and the key of an object to delete.
//
// Contract: header-only; pure builders, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Uuid.h"

namespace Havlo::test {

// The switch module's properties of one port entity (ConfigAppRoad::PortProperties).
using PortProps = std::map<uint16_t, std::string>;

inline const std::string kRoadSwitch = "11111111-1111-4111-8111-111111111111";

// An administratively up logical switch; the replication mode only when given.
inline ostrad::xal::cairndb::LogSwitchConfigMsg RoadSwitch(const std::string& id, uint32_t vni,
                                                          std::optional<uint32_t> replicationMode = std::nullopt) {
  ostrad::xal::cairndb::LogSwitchConfigMsg m;
  StringToUuidMsg(id, *m.mutable_id());
  m.set_vni(vni);
  m.set_admin_state_up(true);
  if (replicationMode) m.set_replication_mode(*replicationMode);
  return m;
}

// A logical port of switch `ls` attached to `vif`; the attachment names a QVPort number when
// `qvPort` is not empty.
inline ostrad::xal::cairndb::LogSwitchPortConfigMsg RoadPort(const std::string& lsp, const std::string& vif,
                                                            bool up = true, const std::string& ls = kRoadSwitch,
                                                            const std::string& qvPort = {}) {
  ostrad::xal::cairndb::LogSwitchPortConfigMsg m;
  StringToUuidMsg(lsp, *m.mutable_id());
  StringToUuidMsg(ls, *m.mutable_switch_id());
  m.mutable_attachment()->mutable_vif()->set_vif_id(vif);
  if (!qvPort.empty()) m.mutable_attachment()->mutable_vif()->set_port_id(qvPort);
  m.set_admin_state_up(up);
  return m;
}

// An object of type M with only its id, as a delete names it.
template <class M>
M RoadKey(const std::string& id) {
  M m;
  StringToUuidMsg(id, *m.mutable_id());
  return m;
}

}  // namespace Havlo::test
