// Binds the mirroring, switch-security and SPF-port handlers to the property converter: the
// environment they read and send through (the converter's port list, uplinks and port-entity
// helper, the config cache, an own KCP encoder over the converter's sink) and the
// handler-table rows the converter inserts.
//
// Contract: lives as long as the converter it is built with and is used under the same
// process-wide mutex; not copyable. Config-cache queries that IConfigTableView lacks come in
// ConfigQueries (empty functions answer "none").
#pragma once

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "configapp/propconv/QVSPropConvertor.h"
#include "configapp/propconv/mirror/MirrorHandlers.h"
#include "configapp/propconv/mirror/MirrorSessions.h"
#include "configapp/propconv/mirror/UplinkSessions.h"
#include "configapp/propconv/switchsec/SpfPorts.h"
#include "link/KCPMsgConvertor.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

struct ConfigQueries {
  using IdValues = std::vector<std::pair<ostrad::xal::cairndb::UuidMsg, std::string>>;
  // Whether an object of the type with the ID is in the desired half.
  std::function<bool(uint32_t objectType, const ostrad::xal::cairndb::UuidMsg& id)> hasObject;
  // Every object of the type with the property: (id, value).
  std::function<bool(uint32_t objectType, uint32_t propType, IdValues* out)> queryObjectPropertyByType;
  std::function<bool(const std::string& hostSwitchId, std::vector<ostrad::xal::cairndb::UuidMsg>* zones)>
      transportZonesOfHostSwitch;
  std::function<bool(const ostrad::xal::cairndb::UuidMsg& ls, ostrad::xal::cairndb::UuidMsg* zone)>
      transportZoneOfLogSwitch;
  // The host switch of the first transport switch carrying the zone.
  std::function<bool(const ostrad::xal::cairndb::UuidMsg& zone, std::string* hostSwitchId)> hostSwitchOfZone;
  // Every desired property of one object of the type, in the cache's order: (type, value).
  using TypeValues = std::vector<std::pair<uint32_t, std::string>>;
  std::function<bool(uint32_t objectType, const ostrad::xal::cairndb::UuidMsg& id, TypeValues* out)> objectProperties;
};

class ConverterBinding : public mirror::IMirrorEnv, public spf::ISpfEnv {
 public:
  ConverterBinding(QVSPropConvertor& converter, IConfigTableView& table, IKCPMsgSink* sink, ConfigQueries queries);
  ConverterBinding(const ConverterBinding&) = delete;
  ConverterBinding& operator=(const ConverterBinding&) = delete;

  // Rows for 53, 55, 58, 150-154 of the converter's handler table.
  std::vector<std::pair<PropertyType, mirror::TableHandler>> HandlerRows();
  // Switch property 2 of one host switch, sent with op (the converter's SendUplinkSpanUpdate).
  void SendUplinkSpanUpdate(const std::string& hostSwitchId, uint8_t op);

  // The converter's SPF-port paths, bound to the functions below.
  QVSPropConvertor::SpfHooks MakeSpfHooks();
  // VIF connection of an SPF port: the port-list record (attached when a service-plane switch
  // serves it), its default MAC management, its host switch's MAC-learn-static, its switch's
  // properties with its block state.
  void ConnectSpfPort(const VifInfo& vif) XAL_REQUIRES(processMutex);
  // The SPF port left: MAC-learn-static of its host switch off.
  void DisconnectSpfPort(const std::string& portId, const std::string& hostSwitchId);
  // Resync of one SPF port record (a blocked FULL SYNC entity when no switch serves it); the
  // record follows the switch that serves it now.
  bool ResyncSpfPort(const LogSwitchPortInfo& port, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  // The switch is no service-plane switch any more: its SPF ports are detached and blocked.
  void ClearSpfPortsOfLogSwitch(const Uuid& switchId) XAL_REQUIRES(processMutex);
  // An UPDATE record of a logical switch: when it is a service-plane switch (type 3, sub-type
  // absent or 2), the SPF ports of the host switch carrying its zone take it as their switch
  // and are configured again.
  void UpdateSpfPortsForLogSwitch(const Uuid& switchId) XAL_REQUIRES(processMutex);
  // A TN_TRANSPORT_SWITCHES value: the SPF ports of its host switches are configured again.
  void UpdateSpfPortsForHostSwitches(const std::string& transportSwitchesValue) XAL_REQUIRES(processMutex);
  // The global switch property of SPF ports: MAC-learn-static on for the first SPF port's
  // host switch.
  void AppendSpfMacLearnStatic(std::list<QSWPropertyItem>& items);

  mirror::MirrorSessions& Sessions() { return sessions_; }
  mirror::UplinkMirrorSessions& UplinkSessions() { return uplinkSessions_; }

  // ---- mirror::IMirrorEnv ----
  bool IsKnownPort(const std::string& portId) override;
  bool GetSession(const std::string& sessionId, uint32_t propType, mirror::PortMirrorSession* out) override XAL_REQUIRES(processMutex);
  bool QuerySessions(uint32_t propType, std::vector<std::pair<std::string, mirror::PortMirrorSession>>* out) override;
  bool GetMirrorTargets(const std::string& portId, std::vector<mirror::MirrorTarget>* out) override XAL_REQUIRES(processMutex);
  const PortList& Ports() override;
  void AddPortProperty(const std::string& portId, const KCPProperty& prop, QVSEntityUpdate& update) override XAL_REQUIRES(processMutex);
  bool SendEntityUpdate(QVSEntityUpdate& update) override;
  bool SendSwitchProperties(uint8_t op, std::list<QSWPropertyItem>& items) override;
  bool MapPnic(const std::string& hostPnic, std::string& snPnic) override;

  // ---- spf::ISpfEnv ----
  bool GetTransportZoneIdsOfHostSwitch(const std::string& hostSwitchId,
                                       std::vector<ostrad::xal::cairndb::UuidMsg>* zones) override;
  bool QueryLogSwitchTypes(std::vector<std::pair<ostrad::xal::cairndb::UuidMsg, std::string>>* out) override;
  bool GetLogSwitchProperty(const ostrad::xal::cairndb::UuidMsg& switchId, uint32_t propType,
                            std::string* value) override XAL_REQUIRES(processMutex);
  bool GetTransportZoneIdOfLogSwitch(const ostrad::xal::cairndb::UuidMsg& switchId,
                                     ostrad::xal::cairndb::UuidMsg* zone) override;
  bool BuildLSPropertiesForPort(const std::string& portId, const ostrad::xal::cairndb::UuidMsg& switchId, uint32_t op,
                                QVSEntityUpdate& update) override XAL_REQUIRES(processMutex);
  void AppendPortProperties(const std::string& portId, const std::list<KCPProperty>& props,
                            QVSEntityUpdate& update) override XAL_REQUIRES(processMutex);
  void MergePortProperties(const std::string& portId, std::list<KCPProperty>& props,
                           QVSEntityUpdate& update) override XAL_REQUIRES(processMutex);
  void BuildPortBlockUpdate(const std::string& portId, const std::string& switchText,
                            QVSEntityUpdate& update) override XAL_REQUIRES(processMutex);

 private:
  // Sets the record's switch to the service-plane switch serving the port now (empty: none).
  void FollowServingSwitch(const LogSwitchPortInfo& port) XAL_REQUIRES(processMutex);

  QVSPropConvertor& converter_;
  IConfigTableView& table_;
  KCPMsgConvertor kcp_;
  ConfigQueries queries_;
  xal::smartnic::ops::SNOps snOps_;
  mirror::MirrorSessions sessions_{*this};
  mirror::UplinkMirrorSessions uplinkSessions_;
};

}  // namespace Havlo
