// SPF ports: datapath ports of a host switch whose ID begins with "spfPort". The agent
// attaches each to the service-plane logical switch that serves its host switch, gives it that
// switch's properties, the default MAC management record and its host switch's
// MAC-learn-static property, and blocks it while no switch serves it.
//
// Contract: no state of its own (the records live in the converter's port list); called under
// the converter's process-wide mutex. Everything read or sent goes through ISpfEnv.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "configapp/propconv/PortInfo.h"
#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"

namespace Havlo::spf {

inline constexpr uint16_t kPropBlock = 101;

class ISpfEnv {
 public:
  virtual ~ISpfEnv() = default;
  // Transport zones of the host switch (from its transport node's transport switches).
  virtual bool GetTransportZoneIdsOfHostSwitch(const std::string& hostSwitchId,
                                               std::vector<ostrad::xal::cairndb::UuidMsg>* zones) = 0;
  // Every desired LS_TYPE (19) of logical switches, in the config cache's order: (id, value).
  virtual bool QueryLogSwitchTypes(std::vector<std::pair<ostrad::xal::cairndb::UuidMsg, std::string>>* out) = 0;
  // The desired value of one property of a logical switch.
  virtual bool GetLogSwitchProperty(const ostrad::xal::cairndb::UuidMsg& switchId, uint32_t propType,
                                    std::string* value) XAL_REQUIRES(processMutex) = 0;
  virtual bool GetTransportZoneIdOfLogSwitch(const ostrad::xal::cairndb::UuidMsg& switchId,
                                             ostrad::xal::cairndb::UuidMsg* zone) = 0;
  // The logical-switch properties of the port into update: each desired property of the
  // switch, in the config cache's order, built for the port into one list, added when one of
  // them applied; false when the cache holds no property of the switch.
  virtual bool BuildLSPropertiesForPort(const std::string& portId, const ostrad::xal::cairndb::UuidMsg& switchId,
                                        uint32_t op, QVSEntityUpdate& update) XAL_REQUIRES(processMutex) = 0;
  // Adds properties at the end of the port's datapath entity in update.
  virtual void AppendPortProperties(const std::string& portId, const std::list<KCPProperty>& props,
                                    QVSEntityUpdate& update) XAL_REQUIRES(processMutex) = 0;
  // Merges properties into the port's datapath entity in update, in the order of their types.
  virtual void MergePortProperties(const std::string& portId, std::list<KCPProperty>& props,
                                   QVSEntityUpdate& update) XAL_REQUIRES(processMutex) = 0;
  // The block/unblock property of the port for its switch (switch checks only).
  virtual void BuildPortBlockUpdate(const std::string& portId, const std::string& switchText,
                                    QVSEntityUpdate& update) XAL_REQUIRES(processMutex) = 0;
};

// The first service-plane switch (type 3, sub-type absent or 2) in one of the host switch's
// transport zones, in the config cache's order.
bool GetLogSwitchForSpfPort(ISpfEnv& env, const std::string& hostSwitchId, ostrad::xal::cairndb::UuidMsg* switchId) XAL_REQUIRES(processMutex);
// The port-list record of a connecting SPF port, attached when a switch serves it.
LogSwitchPortInfo MakeSpfPortRecord(ISpfEnv& env, const std::string& spfPortId, const std::string& hostSwitchId,
                                    const std::string& vifId, uint8_t vifType) XAL_REQUIRES(processMutex);
// Property 141 for the SPF port: the default record on UPDATE, empty on DELETE.
void BuildSpfPortMacMgmt(ISpfEnv& env, const std::string& spfPortId, uint32_t op, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
// The port's switch properties, MAC management (UPDATE) and block state; false when no
// switch serves the port.
bool BuildConfigMsgForSPFPort(ISpfEnv& env, uint32_t op, const std::string& hostSwitchId,
                              const std::string& spfPortId, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
// Resync: the configuration, or when no switch serves the port a FULL SYNC entity with only
// the block property. Always true.
bool BuildSpfPortResync(ISpfEnv& env, uint32_t op, const std::string& hostSwitchId, const std::string& spfPortId,
                        QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
// The FULL SYNC entity that blocks the port (detached SPF port).
void BuildSpfPortBlock(ISpfEnv& env, const std::string& spfPortId, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
// QSW property 9 "true" for the host switch of the first SPF port in VIF ID order (the global
// switch properties); nothing without SPF port.
void BuildFirstSpfMacLearnStatic(const PortList& ports, std::list<QSWPropertyItem>& items);

}  // namespace Havlo::spf
