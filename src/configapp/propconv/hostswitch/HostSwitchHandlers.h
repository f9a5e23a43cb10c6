// Handler-table rows of this folder, ready to insert into the converter's table: the port's
// extra configs (60, LSP_EXTRA_CONFIGS) and ignore bindings (61, LSP_IGNORE_BINDINGS), with the
// converter's signature.
//
// Contract: the handlers run where the converter runs them (dispatcher thread, process-wide
// mutex held) and use the objects and callbacks in HostSwitchHandlerDeps, which must outlive
// them. A handler returns true when the update it filled is to be sent.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "link/KcpMessage.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"

namespace Havlo {

using HostSwitchTableHandler = std::function<bool(const Uuid& objectId, const Operation& op,
                                                  const PropertyType& propertyType, const std::string& value,
                                                  QVSEntityUpdate& out)>;

struct HostSwitchHandlerDeps {
  ExtraConfigTables* extraConfigs = nullptr;
  // A desired property value of an object, by UUID text.
  std::function<bool(const std::string& uuidText, uint32_t propertyType, std::string* value)> getProperty;
  // GetPortInfoByLSP: the properties onto the port's datapath entity.
  std::function<void(const std::string& portText, std::list<KCPProperty>& props,
                     std::map<std::string, QVSEntity>& entities)>
      addPortProperties;
  // The encoder's SendQVSEntityUpdate, for the updates that go out at once.
  std::function<bool(const QVSEntityUpdate& update)> send;
  // BuildPortLatencyProperty of the converter.
  std::function<bool(const std::string& portKey, const Operation& op, QVSEntityUpdate& out)> buildPortLatency;
};

// Rows for 60 and 61.
std::vector<std::pair<PropertyType, HostSwitchTableHandler>> MakeHostSwitchHandlerRows(
    const HostSwitchHandlerDeps& deps);

}  // namespace Havlo
