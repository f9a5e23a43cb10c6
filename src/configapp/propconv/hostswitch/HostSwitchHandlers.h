// Handler-table rows of this folder, ready to insert into the converter's table, with the
// converter's signature: the port's IP discovery (52), QoS (54), extra configs (60), ignore
// bindings (61) and realtime PROFINET, latency and PRP (64, 65, 66); the switch's extra configs
// for one of its ports; the profile-update service's IP-discovery changes of ports.
//
// Contract: the handlers run where the converter runs them (dispatcher thread, process-wide
// mutex held; the profile changes with that mutex taken by the converter) and use the objects
// and callbacks in HostSwitchHandlerDeps, which must outlive them. A handler returns true when
// the update it filled is to be sent.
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
#include "ostrad/xal/cairndb.pb.h"
#include "platform/upm/UPMService.h"
#include "runtime/GlobalLock.h"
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
  // IpDiscovery::SelectEffectiveProfile: portId is the serialised UuidMsg, source 1 the port's
  // own configuration, 2 its profile. Empty: the port's own configuration is used.
  std::function<bool(const std::string& portId, uint32_t source,
                     const ostrad::xal::cairndb::IpDiscoveryConfigMsg& given,
                     ostrad::xal::cairndb::IpDiscoveryConfigMsg* effective, uint32_t* chosen)>
      selectEffectiveProfile;
  // The profile-update service's effective profile of a port (serialised UuidMsg) of one profile
  // type. Empty: no profile.
  std::function<bool(const std::string& portId, uint32_t profileType, ostrad::xal::cairndb::ProfileMsg* out)>
      portProfile;
};

// Rows for 52, 54, 60, 61, 64, 65 and 66.
std::vector<std::pair<PropertyType, HostSwitchTableHandler>> MakeHostSwitchHandlerRows(
    const HostSwitchHandlerDeps& deps);

// The switch's extra configs (LS_EXTRA_CONFIGS) for one of its ports: keys the port sets itself
// build nothing; the switch table follows the operation. False when nothing was appended.
bool BuildLSExtraConfigForPort(const HostSwitchHandlerDeps& deps, const std::string& portKey,
                               const std::string& switchId, const Operation& op,
                               const ostrad::xal::cairndb::LogSwitchConfigMsg& ls, std::list<KCPProperty>& out) XAL_REQUIRES(processMutex);

// The profile-update service's IP-discovery profile changes of ports: a port whose profile went
// away gets its own configuration back, a port given a profile the effective configuration.
// Each goes out at once; the caller holds the process-wide mutex.
void HandlePortIpDiscoveryProfiles(const HostSwitchHandlerDeps& deps, const std::list<xal::upm::ProfileUpdate>& items,
                                   bool isFullSync) XAL_REQUIRES(processMutex);

}  // namespace Havlo
