// The mirroring, switch-security and MAC management rows of the converter's handler table,
// ready to insert: each entry is the property type and a handler with the converter's
// CfgUpdateHandler signature.
//
// Contract: the handlers run where the converter runs them (dispatcher thread, process-wide
// mutex held) and use the objects and callbacks in HandlerDeps, which must outlive them.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/propconv/mirror/MirrorSessions.h"
#include "configapp/propconv/mirror/UplinkSessions.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"

namespace Havlo::mirror {

using TableHandler = std::function<bool(const Uuid& objectId, const Operation& op, const PropertyType& propertyType,
                                        const std::string& value, QVSEntityUpdate& out)>;

struct HandlerDeps {
  MirrorSessions* sessions = nullptr;
  UplinkMirrorSessions* uplinkSessions = nullptr;
  MirrorContext context;                            // NIC mapping for uplink sessions
  std::function<const UplinkTable&()> uplinkTable;  // the converter's uplinks
  // The converter's SendUplinkSpanUpdate (switch property 2 of one host switch).
  std::function<void(const std::string& hostSwitchId, uint8_t op)> sendUplinkSpan;
  // The port-entity helper (GetPortInfoByLSP): properties onto the port's datapath entity.
  std::function<void(const std::string& portText, std::list<KCPProperty>& props,
                     std::map<std::string, QVSEntity>& entities)>
      addPortProperties;
};

// Rows for 53, 55, 58, 150, 151, 152, 153, 154.
std::vector<std::pair<PropertyType, TableHandler>> MakeHandlerRows(const HandlerDeps& deps);

}  // namespace Havlo::mirror
