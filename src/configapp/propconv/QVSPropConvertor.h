// The property converter: turns the config cache's desired-state records of logical switches
// and switch ports into KCP entity updates for the datapath's switch module, and keeps the
// port list of the VIFs the datapath reported connected.
//
// Contract:
// - Intrusively counted; the config app holds it. Every entry point (records, VIF reports,
//   notifications, resync) runs with the process-wide recursive mutex held by its caller; the
//   two timers (resync every 10 s from construction, travant port sync while VIFs are queued)
//   run on the main shared loop and take that mutex themselves.
// - Every KCP message leaves through the sink given at construction (the config app), on the
//   caller's thread.
// - Start programs the flow cache, sends the "down" link state and makes the profile
//   subscriptions; Stop cancels both
//   timers and drops the collaborators: no entry point may be called after Stop.
// - A handler (CfgUpdateHandler) fills the entity update it is given and returns true when it
//   is to be sent; the converter then sends it.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/propconv/Collaborators.h"
#include "configapp/propconv/ConfigTableView.h"
#include "configapp/propconv/EntityBuilders.h"
#include "configapp/propconv/PortInfo.h"
#include "configapp/propconv/PortValueParses.h"
#include "configapp/propconv/HeldUpdates.h"
#include "configapp/propconv/SeenIds.h"
#include "configapp/propconv/hostswitch/FlowCache.h"
#include "configapp/propconv/hostswitch/GlobalSwitchProps.h"
#include "configapp/propconv/hostswitch/Uplinks.h"
#include "configapp/propconv/hostswitch/VtepLabels.h"
#include "link/KCPMsgConvertor.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/upm/UPMService.h"
#include "runtime/BuildLanes.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "runtime/OneShotTimer.h"
#include "runtime/RefCount.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"

namespace Havlo {

class IQVSPropConvertor {
 public:
  virtual void SendMsg(const unsigned char* msg) = 0;
  virtual void SendUplinkSpanUpdate(const std::string& switchId, uint8_t op) XAL_REQUIRES(processMutex) = 0;
  virtual ~IQVSPropConvertor() = default;
};

// How the converter subscribes to profile updates (the database client's forwarding to the
// profile-update service); empty: no subscriptions.
using ProfileSubscriber =
    std::function<void(const xal::upm::ProfileUpdateCallback& cb, uint32_t entityType, const std::list<int>& types)>;

class QVSPropConvertor;

struct QVSPropConvertorDeps {
  IConfigTableView* configTable = nullptr;  // not owned; outlives the converter
  IKCPMsgSink* sink = nullptr;              // not owned; the config app
  boost::shared_ptr<xal::upm::UPMService> upmService;
  ProfileSubscriber subscribeProfiles;
  std::shared_ptr<ICIFConfig> cifConfig;  // empty: no container interfaces
  std::shared_ptr<IIpfixApp> ipfixApp;    // empty: no IPFIX configuration
  // Creates the IPFIX app on the converter under construction; used instead of ipfixApp.
  std::function<std::shared_ptr<IIpfixApp>(QVSPropConvertor&)> makeIpfixApp;
  EventLoop* timerLoop = nullptr;         // empty: the main shared loop
  std::shared_ptr<IFlowCacheDevice> flowCacheDevice;  // empty: the flow-cache character device
};

// Global switch properties that other units keep (uplink mirror sessions, mirror dispatch,
// the MAC learning of SPF ports); each appends its items. Empty: none.
struct GlobalPropertySources {
  std::function<void(std::list<QSWPropertyItem>&)> uplinkSpans;
  std::function<void(std::list<QSWPropertyItem>&)> mirrorDispatch;
  std::function<void(std::list<QSWPropertyItem>&)> spfMacLearn;
};

class QVSPropConvertor : public xal::RefCounted<QVSPropConvertor, xal::IRefCountable>, public IQVSPropConvertor {
 public:
  using CfgUpdateHandler = std::function<bool(const Uuid& objectId, const Operation& op,
                                              const PropertyType& propertyType, const std::string& value,
                                              QVSEntityUpdate& out)>;
  using Timer = AsyncTimer<QVSPropConvertor>;
  static constexpr std::chrono::microseconds kResyncInterval{10000000};

  explicit QVSPropConvertor(QVSPropConvertorDeps deps);
  ~QVSPropConvertor() override;
  QVSPropConvertor(const QVSPropConvertor&) = delete;
  QVSPropConvertor& operator=(const QVSPropConvertor&) = delete;

  void Start(const boost::property_tree::ptree& config);
  void Stop() XAL_REQUIRES(processMutex);

  // ---- IQVSPropConvertor ----
  void SendMsg(const unsigned char* msg) override;
  void SendUplinkSpanUpdate(const std::string& switchId, uint8_t op) override XAL_REQUIRES(processMutex);

  // ---- Desired-state records (the config app's observer) ----
  void ProcessConfigPropertyUpdate(uint32_t objectType, const std::string& objectId, uint32_t operation,
                                   uint32_t propertyType, const std::string& value) XAL_REQUIRES(processMutex);
  void ProcessConfigEntityUpdate(uint32_t objectType, const std::string& objectId, uint32_t operation) XAL_REQUIRES(processMutex);
  // The unblock pass after a batch: ports with an admin-state record, switches with a VNI,
  // VLAN, admin-state or trunk record (serialised UUIDs, each once).
  void SendPortUnblockUpdate(const SeenIds& portIds, const SeenIds& switchIds) XAL_REQUIRES(processMutex) {
    SendPortUnblockUpdate(portIds, switchIds, false);
  }

  // ---- A desired-state batch that a full resync of the datapath follows ----
  // In between, the port entity updates of ports the resync restates (decided at each record)
  // are held, and such a port's switch-ID record only does what outlives building (the port
  // list, child ports, extra-config tables, mirror sessions) and its records that only build
  // its entity are held unbuilt; other ports' updates go out at their record. EndRestatedBatch
  // sends, in their order, the held updates (and builds the held records) of ports the resync
  // no longer restates, then runs the unblock pass over the ports it leaves out. The caller
  // runs ResyncWithDP(true) right after.
  void BeginRestatedBatch() XAL_REQUIRES(processMutex);
  void EndRestatedBatch(const SeenIds& portIds, const SeenIds& switchIds) XAL_REQUIRES(processMutex);

  // ---- The config app's component entry ----
  void UpdateCIFDesiredState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) XAL_REQUIRES(processMutex);
  void UpdateOffloadedHostSwitch(const std::list<CairnDBUpdateMsg>& records, bool isFullSync) XAL_REQUIRES(processMutex);
  bool IsOffloadedHostSwitch(const std::string& hostSwitchId) XAL_REQUIRES(processMutex);
  // A full sync restates every session: a stored one it does not name is gone.
  void ProcessCcpSessionUpdate(const std::list<CairnDBUpdateMsg>& records, bool isFullSync = false);
  void ProcessGlobalConfigUpdate(const std::list<CairnDBUpdateMsg>& records) XAL_REQUIRES(processMutex);
  void UpdateDaemonHealthState(uint32_t value, uint32_t source);
  void OnDaemonHealthStateUpdate(uint32_t value, uint32_t source);
  // The link state Update the datapath is told the controller session state with.
  static unsigned char* BuildLinkStateMsg(bool up);
  // The combined controller-session state: the session up and both health sources set.
  bool CombinedCcpUp() const XAL_REQUIRES(processMutex);
  // Tells the datapath the combined state again (a new connection that no full resync restates
  // it on).
  void SendLinkState();

  // ---- The datapath side ----
  void ProcessVifInfoUpdate(const VifInfo& vif, uint32_t op, bool dpFullSyncDone) XAL_REQUIRES(processMutex);
  void HandleVifConnection(const VifInfo& vif) XAL_REQUIRES(processMutex);
  void HandleVifDisconnection(const VifInfo& vif) XAL_REQUIRES(processMutex);
  void OnDPFullSyncEnd() XAL_REQUIRES(processMutex);
  // A new VIF session of the datapath: the VIFs it reports are gathered afresh, and what an
  // earlier session's connections sent is no longer known to be the datapath's.
  void ClearFullSyncVifs() XAL_REQUIRES(processMutex);
  // The ports sent whole at their VIF's connection so far (only grows).
  uint64_t PortsSentOnConnection() const XAL_REQUIRES(processMutex) { return portsSentOnConnection_; }
  // Both return the objects sent again: switches, ports and pyxnics.
  size_t ResyncWithDP(bool full) XAL_REQUIRES(processMutex);
  bool SendPortListFullSync();
  size_t OnResyncProperty(bool full) XAL_REQUIRES(processMutex);
  void SendQSWListFullSync(const std::list<QSWPropertyItem>& items) XAL_REQUIRES(processMutex);
  void SetPortOutOfSync(const std::string& vifId) XAL_REQUIRES(processMutex);
  void SetPyxnicOutOfSync(const std::string& pyxnicName) XAL_REQUIRES(processMutex);
  void AddPortToTravantSyncQueue(const std::string& vifId, uint16_t syncType) XAL_REQUIRES(processMutex);
  void DeletePortFromTravantSyncQueue(const std::string& vifId) XAL_REQUIRES(processMutex);
  void UpdateUplinksFullSync(std::list<UplinkRecord>& uplinks);
  void UpdateUplinks(const UplinkRecord& uplink, uint32_t op);

  // ---- Port list ----
  std::string AddPortToPortList(const std::string& portId, const std::string& hostSwitchId, const std::string& vifId,
                                uint8_t vifType) XAL_REQUIRES(processMutex);
  void CleanupDisconnectedPort(const std::string& portId, const std::string& hostSwitchId, const std::string& vifId) XAL_REQUIRES(processMutex);
  void UpdateChildPortsByParent(uint8_t vifType, const PortListText& vifId, const PortListText& parentPortId,
                                const PortListText& parentSwitchId, const Operation& op, bool isDisconnect) XAL_REQUIRES(processMutex);
  // The LSP id of a connected VIF's port record; false when the VIF is not in the list.
  bool GetLspIdOfVif(const std::string& vifId, std::string* lspId) const XAL_REQUIRES(processMutex);
  // The port record whose lspID is the logical port (canonical text); null when none.
  const LogSwitchPortInfo* RecordOfLsp(const std::string& lspText) const XAL_REQUIRES(processMutex);

  // ---- Building port updates ----
  // record: the port's record when it is the only one of its VIF (null: not known).
  bool BuildPortPropertyUpdate(const std::string& portKey, uint8_t vifType, const Operation& op, QVSEntityUpdate& out,
                               const LogSwitchPortInfo* record = nullptr) XAL_REQUIRES(processMutex);
  bool BuildPortLatencyProperty(const std::string& portKey, const Operation& op, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  // The node's latency profile when it sets a threshold or a percentile.
  std::optional<ostrad::xal::cairndb::LatencyConfigMsg> LatencyProfile() XAL_REQUIRES(processMutex);
  // {281, latency record} (empty without a kind) onto the port's entity; always true.
  bool BuildLatencyProperty(const std::string& portKey, const ostrad::xal::cairndb::LatencyConfigMsg& cfg,
                            const Operation& op, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  // The node's latency profiles changed: every eligible port gets its latency property.
  void UPMMonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates);
  // The switch's extra configs for one of its ports (the LS_EXTRA_CONFIGS step of a port).
  bool BuildLSExtraConfigForPort(const std::string& portKey, const Uuid& switchId, const Operation& op,
                                 const ostrad::xal::cairndb::LogSwitchConfigMsg& ls, KCPPropertyList& out);
  // The port's extra configs in the config cache hold a service-insertion (resp. nested
  // transport node) key.
  bool IsServiceInsertionPort(const std::string& lspId) XAL_REQUIRES(processMutex);
  bool IsNestedTNPort(const std::string& lspId) XAL_REQUIRES(processMutex);
  // The same of a port's LSP_EXTRA_CONFIGS value.
  static bool IsServiceInsertionValue(const std::string& value);
  // Whether the node's global IPFIX configuration leaves the port out (a port without
  // attachment, service-insertion, nested transport node, load-balancer service or Lattix port).
  bool ShouldSkipGlobalProfile(const std::string& lspId) XAL_REQUIRES(processMutex);
  // adminValue: the port's LSP_ADMIN_STATE_UP value when the caller has found it (null: read).
  bool BuildPortBlockUpdate(const std::string& portKey, const std::string& switchId, uint8_t vifType,
                            QVSEntityUpdate& update,
                            std::unordered_set<std::string>* warnedSwitches = nullptr,
                            const std::string* adminValue = nullptr) XAL_REQUIRES(processMutex);
  bool BuildChildSegmentPortPropUpdate(const std::string& childPortId, const std::string& childSwitchId,
                                       const Operation& op, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  void UpdateChildSegmentPortLSID(const std::string& cifVifId, const std::string& childPortId,
                                  const std::string& childSwitchId) XAL_REQUIRES(processMutex);
  std::string GetPortInfo(const std::string& portKey) XAL_REQUIRES(processMutex);
  // Moves list's properties into the port's entity (merged by type and value into the ones it
  // has), leaving list empty; nothing when the port names no entity.
  void GetPortInfoByLSP(const std::string& portKey, KCPPropertyList& list, std::map<std::string, QVSEntity>& entities) XAL_REQUIRES(processMutex);
  void AppendPortProperties(const std::string& portKey, const KCPPropertyList& list,
                            std::map<std::string, QVSEntity>& entities) XAL_REQUIRES(processMutex);
  void MovePortProperties(const std::string& portKey, KCPPropertyList& list,
                          std::map<std::string, QVSEntity>& entities) XAL_REQUIRES(processMutex);
  // joined: the port has just joined the switch, so its property 81 is sent even when empty
  // (mirroring of its former switch ends).
  bool BuildLSPropertiesForPort(const std::string& portKey, const Uuid& switchId, const Operation& op,
                                QVSEntityUpdate& update, bool joined = false) XAL_REQUIRES(processMutex);
  bool BuildLSPropertyForPort(const std::string& portKey, const Uuid& switchId, const Operation& op,
                              const PropertyType& propType, const std::string& value, KCPPropertyList& out) XAL_REQUIRES(processMutex);
  void BlockPortIfNoVlanOrVni(const std::string& portKey, const Uuid& switchId, const Operation& op,
                              const PropertyType& propType, KCPPropertyList& out) XAL_REQUIRES(processMutex);
  // A DELETE update carries no block (the datapath would remove property 101 instead of setting
  // it): the blocks of a list bound for one move into `blocks`, which SendPortBlocks sends as an
  // UPDATE of property 101 (nothing when empty).
  void MoveBlocksOutOfDelete(const std::string& portKey, KCPPropertyList& list, QVSEntityUpdate& blocks) XAL_REQUIRES(processMutex);
  void SendPortBlocks(QVSEntityUpdate& blocks) XAL_REQUIRES(processMutex);
  bool BuildLSAdminStateProperty(const std::string& portKey, const ostrad::xal::cairndb::LogSwitchConfigMsg& ls,
                                 KCPPropertyList& out) XAL_REQUIRES(processMutex);
  bool ValidateLSAttachment(const std::string& childId, const std::string& parentId, uint32_t vlan) XAL_REQUIRES(processMutex);
  void HandleEntityDelete(uint32_t objectType, const Uuid& objectId) XAL_REQUIRES(processMutex);
  bool IsLbServicePort(const std::string& lspId) XAL_REQUIRES(processMutex);

  // ---- Handlers ----
  bool HandleLSPropertyUpdate(const Uuid& id, const Operation& op, const PropertyType& type, const std::string& value,
                              QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSAttachmentUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSTypeUpdate(const Uuid& id, const Operation& op, const PropertyType& type, const std::string& value,
                          QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSSubTypeUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                             const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSPSwitchIdUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                               const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSPAttachmentUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                 const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  // A container interface's attachment: its container record goes with the port's address
  // bindings, or on a switch of type 5 without them.
  void HandleCIFAttachment(const Uuid& id, const ostrad::xal::cairndb::LogSwitchPortAttachmentMsg& attachment)
      XAL_REQUIRES(processMutex);
  bool HandleLSPAdminStateUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                 const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSPAddressBindingsUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                      const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleLSPEipBindingUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                 const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);

  // ---- Transport nodes, vtep labels and global switch properties ----
  bool HandleTransportSwitchesUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                     const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool HandleVtepLabelUpdate(const Uuid& tnId, const Operation& op, const PropertyType& type,
                             const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  void DropOffloadedSwitchLabels(const std::string& hostSwitchId) XAL_REQUIRES(processMutex);
  bool HandleHostSwitchBackingUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                     const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  bool BuildVtepLabelResync(const std::string& tnId, const Operation& op, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  void BuildHkfilterPropUpdate(const std::string& portKey, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  bool HandleBridgeNodesUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                               const std::string& value, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  void BuildGlobalProperties(std::list<QSWPropertyItem>& out) XAL_REQUIRES(processMutex);
  void SetGlobalProperties(const std::string& transportNodeValue) XAL_REQUIRES(processMutex);
  bool ResetGlobalProperties(const std::string& transportNodeValue) XAL_REQUIRES(processMutex);
  bool CleanGlobalOpaqueProperties(const std::string& transportNodeValue) XAL_REQUIRES(processMutex);
  bool GetTransportSwitches(std::list<std::string>& out) XAL_REQUIRES(processMutex);
  void BuildFlowCacheProperties(std::list<QSWPropertyItem>& out) XAL_REQUIRES(processMutex);
  void BuildFlowCachePropertiesForSwitches(std::list<QSWPropertyItem>& out, uint8_t mode) XAL_REQUIRES(processMutex);
  void BuildForwardingModeProperty(std::list<QSWPropertyItem>& out) XAL_REQUIRES(processMutex);
  void AppendFlowCacheProperties(std::list<QSWPropertyItem>& out, const std::string& switchId, uint8_t mode) XAL_REQUIRES(processMutex);

  // ---- Timers ----
  void OnResyncTimer();
  void OnTravantPortSyncTimer();

  // ---- Extension by the units that convert further properties ----
  // Inserts or replaces the handler of one property type.
  void SetHandler(PropertyType type, CfgUpdateHandler handler) { _cfgUpdateHandlerMap[type] = std::move(handler); }
  // Where SendUplinkSpanUpdate goes (the uplink mirror sessions); empty: the switch entity alone.
  void SetUplinkSpanSender(std::function<void(const std::string& switchId, uint8_t op)> send) {
    uplinkSpanSender_ = std::move(send);
  }
  // The SPF-port paths (ports whose ID begins with "spfPort"); empty members do nothing.
  struct SpfHooks {
    std::function<void(const VifInfo& vif)> connect;  // the whole VIF connection of an SPF port
    std::function<void(const std::string& portId, const std::string& hostSwitchId)> disconnect;
    std::function<bool(const LogSwitchPortInfo& port, QVSEntityUpdate& update)> resync;
    std::function<void(const Uuid& switchId)> switchLeft;  // its LS_TYPE 3 or LS_SP_SUBTYPE 2 deleted
    std::function<void(const std::string& value)> hostSwitchesChanged;  // in a TN_TRANSPORT_SWITCHES UPDATE handler
    std::function<void(const Uuid& switchId)> switchUpdated;  // an UPDATE record of a logical switch, before its handler
  };
  void SetSpfHooks(SpfHooks hooks) { spfHooks_ = std::move(hooks); }
  // Mirroring of a port: `build` puts property 81 into the update (with sendEmpty an empty value
  // when nothing mirrors it; connection and resync never send it empty, a port joining its switch
  // may); `refreshSessions` re-applies the logical port mirror sessions naming the port, each
  // sent by itself (when it joins its switch, and when a port that is not connected leaves it).
  // Empty members: nothing.
  // `changes` counts the changes of the mirroring state `build` reads besides the config cache
  // and the port list: a port whose property 81 its switch has just built into the update it is
  // built for is not built again while the count, the list and the port's switch stay (empty:
  // it is built again).
  struct PortMirrorHooks {
    std::function<bool(const std::string& portKey, QVSEntityUpdate& update, bool sendEmpty)> build;
    std::function<void(const std::string& portKey)> refreshSessions;
    std::function<uint64_t()> changes;
  };
  void SetPortMirrorHooks(PortMirrorHooks hooks) { portMirrorHooks_ = std::move(hooks); }
  // Port-list changes of the SPF-port paths: a new record; a record's switch (a record that
  // cannot be re-indexed is removed; false when the VIF is not listed).
  void InsertPortRecord(const LogSwitchPortInfo& record) XAL_REQUIRES(processMutex) {
    LogSwitchPortInfo fresh = record;
    fresh.attachedWithSwitch = {};
    fresh.hasAttachment = {};
    portList.insert(std::move(fresh));
  }
  bool SetPortSwitch(const std::string& vifId, const std::string& switchText) XAL_REQUIRES(processMutex);
  bool SendEntityUpdate(const QVSEntityUpdate& update) XAL_REQUIRES(processMutex) { return kcpConvertor.SendQVSEntityUpdate(update); }
  // The extra-config tables of switches and ports, kept by the extra-config feature; empty
  // members: switches add nothing to their ports, nothing is forgotten.
  struct ExtraConfigAccess {
    std::function<bool(const std::string& portKey, const std::string& switchId, const Operation& op,
                       const ostrad::xal::cairndb::LogSwitchConfigMsg& ls, KCPPropertyList& out)>
        buildForPort;
    std::function<void(const std::string& lspId, const std::string& key)> removePortKey;
  };
  void SetExtraConfigAccess(ExtraConfigAccess access) { extraConfigAccess_ = std::move(access); }
  // A hint for the full resync's walk over the ports and for a port's first record in a pass
  // (ExtraConfigTables::PrefetchPort); empty: none.
  void SetExtraConfigPrefetch(std::function<void(uint64_t hi, uint64_t lo, bool pairs)> prefetch) {
    extraConfigPrefetch_ = std::move(prefetch);
  }
  // Where the profile-update service's IP-discovery changes of ports go; called with the
  // process-wide mutex held, never after Stop. Empty: they are only logged.
  void SetPortProfileHandler(std::function<void(const std::list<xal::upm::ProfileUpdate>&, bool)> handler) {
    portProfileHandler_ = std::move(handler);
  }
  // UpdateUplinkMirrorSessionsForUplink: true when an uplink mirror session uses the uplink
  // (its switch's span properties are then re-sent). Empty: no uplink mirror sessions.
  void SetUplinkMirrorHook(std::function<bool(const UplinkRecord& uplink, uint32_t op)> hook) {
    uplinkMirrorHook_ = std::move(hook);
  }
  // Takes the sources that are set; those left empty keep what an earlier call gave.
  void SetGlobalPropertySources(GlobalPropertySources sources) {
    if (sources.uplinkSpans) globalSources_.uplinkSpans = std::move(sources.uplinkSpans);
    if (sources.mirrorDispatch) globalSources_.mirrorDispatch = std::move(sources.mirrorDispatch);
    if (sources.spfMacLearn) globalSources_.spfMacLearn = std::move(sources.spfMacLearn);
  }

  // Full resyncs of at least `from` ports build their entities on these lanes (none, or 0: on
  // the dispatcher alone); the messages and their order are the same.
  void SetResyncLanes(std::shared_ptr<BuildLanes> lanes, size_t from) {
    lanes_ = std::move(lanes);
    lanesFrom_ = from;
  }

  // ---- Read access (the config app and the apps that read its converter) ----
  const PortList& Ports() const { return portList; }
  const std::map<std::string, UplinkRecord>& Uplinks() const { return uplinkTracker.Entries(); }
  const std::shared_ptr<IIpfixApp>& GetIpfixApp() const { return ipfixApp; }
  const std::shared_ptr<ICIFConfig>& GetCIFConfig() const { return cifConfig; }
  // The logical switch attachments as (logical switch, parent, VLAN), in table order.
  std::vector<std::tuple<std::string, std::string, uint16_t>> LsAttachments() const XAL_REQUIRES(processMutex);

  // The fixed order of port properties built when a port connects.
  static const PropertyType kPortPropertyOrder[13];
  // The switch properties a port receives when it joins its switch.
  static const PropertyType kSwitchPropertyOrder[7];

 private:
  friend class QVSPropConvertorTestPeer;

  // The period of the restatement of ports out of sync (kResyncInterval).
  static void SetResyncInterval(std::chrono::microseconds interval);

  struct LsAttachment {
    std::string child;
    std::string parent;
    uint16_t vlan = 0;
  };

  struct PortSwitchJoin {
    std::string portKey;
    Uuid switchId;
    bool joined = false;
    // The port's record as the join left it; valid until the port list changes.
    const LogSwitchPortInfo* record = nullptr;
    // The switch the port moved from (empty: it was on none).
    PortListText left;
  };
  // kEffectsOnly: only what building leaves behind; kBuildOnly: the properties without it.
  enum class LsBuild { kAll, kEffectsOnly, kBuildOnly };
  // The port list side of a switch-ID record; false when the port takes no properties.
  bool ApplyLSPSwitchId(const Uuid& id, const Operation& op, const std::string& value, PortSwitchJoin& join) XAL_REQUIRES(processMutex);
  bool ApplyLSPSwitchId(const Uuid& id, const Operation& op, const ostrad::xal::cairndb::LogSwitchPortConfigMsg& port,
                        PortSwitchJoin& join) XAL_REQUIRES(processMutex);
  // HandleLSPSwitchIdUpdate of a parsed value; record: for a switch-ID record (not a port's
  // whole build).
  bool HandleLSPSwitchId(const Uuid& id, const Operation& op, const ostrad::xal::cairndb::LogSwitchPortConfigMsg& port,
                         QVSEntityUpdate& out, bool record = false) XAL_REQUIRES(processMutex);
  // A record's port that took another switch or left its switch: the next unblock pass builds
  // its block state (a move or a join names neither the port's admin state nor its switch).
  void NoteSwitchChange(const PortSwitchJoin& join, const Operation& op) XAL_REQUIRES(processMutex);
  // The former switch's properties of a port that moved, deleted.
  void SendSwitchLeave(const PortSwitchJoin& join) XAL_REQUIRES(processMutex);
  // What an attachment naming a VIF did to the port list: `deferred` (a lane leaves it),
  // `refused` (the VIF is connected on another QVPort than the attachment's), `left` (records
  // that held the port for another VIF let it go), and the vifType of the named VIF's record
  // when that record takes the port now (its whole property set is then to be built).
  struct AttachmentLink {
    bool deferred = false;
    bool refused = false;
    bool left = false;
    std::optional<uint8_t> takerType;
  };
  // The port list side of an attachment of port p naming a VIF. A record that holds the port
  // for another VIF (a plain VIF attachment, not a container one) leaves it as the VIF of a
  // deleted port does; the named VIF's record, connected on the attachment's port (its QVPort,
  // else the port's own id), takes it.
  AttachmentLink LinkAttachment(const std::string& p, const ostrad::xal::cairndb::LogSwitchPortVifAttachmentMsg& att)
      XAL_REQUIRES(processMutex);
  // The record lets port p go: its child ports and what its switch gave it are deleted under
  // its VIF, it is blocked, and it holds neither the port nor a switch any more.
  void LeavePort(const LogSwitchPortInfo& r, const std::string& p, const std::string& taker) XAL_REQUIRES(processMutex);
  enum class Reattach { kNone, kDone, kDeferred };
  // Before a switch-ID record or build acts on the port's record: when the config cache's
  // attachment names another VIF than a record holding the port, the port is re-attached
  // first (LinkAttachment), and the VIF that takes it is sent its whole property set (held as
  // Dispatch holds in a restated batch).
  Reattach ReattachIfMoved(const Uuid& id, const std::string& p, const LogSwitchPortInfo& record) XAL_REQUIRES(processMutex);
  // A handler's entity update of a port record, sent; in a restated batch the entities of the
  // VIFs the resync restates are held instead. False when the send failed.
  bool SendOrHold(const Uuid& id, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  // leaving: a port's former switch, whose blocks are dropped (the new one's state decides).
  bool BuildLSProperties(const std::string& portKey, const Uuid& switchId, const Operation& op,
                         QVSEntityUpdate& update, bool joined, LsBuild part, bool leaving = false) XAL_REQUIRES(processMutex);
  // The ports that switch-ID records moved, joined or took off a switch since the last unblock
  // pass (their logical port texts).
  std::vector<std::string> switchChanged_ XAL_GUARDED_BY(processMutex);
  // The VIFs of records a switch's deletion left without switch, by its text, for when the id
  // is written again: their ports' switch-ID records do not come again.
  std::map<std::string, std::vector<std::string>> orphanedVifs_ XAL_GUARDED_BY(processMutex);
  // Ports whose switch id names this switch, written again, that its deletion left: they join it.
  void RejoinOrphanedPorts(const Uuid& switchId) XAL_REQUIRES(processMutex);
  // Drops the orphaned VIFs whose record is gone, has a switch or names another one.
  void SweepOrphanedVifs() XAL_REQUIRES(processMutex);
  // Whether the config cache holds any of the switch properties its ports take.
  bool SwitchKnown(const Uuid& switchId) XAL_REQUIRES(processMutex);
  // Records whose switch-ID delete came while their switch's removal was still to come in the
  // batch (VIF, switch): at the batch's end, those still on that switch leave it.
  std::vector<std::pair<std::string, PortListText>> leavingGoneSwitch_ XAL_GUARDED_BY(processMutex);
  void EndGoneSwitchLeaves() XAL_REQUIRES(processMutex);
  // Whether the record's logical port names the switch in the config cache (value: that record).
  bool NamesSwitch(const LogSwitchPortInfo& r, const std::string& switchText, std::string* value) XAL_REQUIRES(processMutex);
  // Whether ResyncWithDP(true) restates the port entity of a record (it sends the whole
  // entity), or of a VIF (one of its port-list records is restated).
  bool IsRestated(const LogSwitchPortInfo& r) XAL_REQUIRES(processMutex);
  bool IsRestatedVif(const std::string& vifId) XAL_REQUIRES(processMutex);
  // IsRestatedVif of a record's VIF (the record itself asked first).
  bool RestatedVifOf(const LogSwitchPortInfo& r) XAL_REQUIRES(processMutex) { return IsRestated(r) || IsRestatedVif(r.vifID); }
  // The cache's part of IsRestated; read once per record in a restated batch (the cache holds
  // the whole batch before its records come; a record whose lspID changes reads it again).
  bool AttachedWithSwitch(const LogSwitchPortInfo& r) XAL_REQUIRES(processMutex);
  // Whether the cache holds the attachment of the record's lspID (not empty); read once per
  // record in a full resync (again when its lspID changes).
  bool HasAttachment(const LogSwitchPortInfo& r) XAL_REQUIRES(processMutex);
  // The unblock pass, without the ports the resync restates when skipRestated.
  void SendPortUnblockUpdate(const SeenIds& portIds, const SeenIds& switchIds, bool skipRestated)
      XAL_REQUIRES(processMutex);

  // A switch's desired properties, read once per pass over many ports while a SwitchReads
  // lives (the config cache does not change during one).
  bool GetSwitchDesired(const Uuid& switchId, PropertyType type, std::string* value) XAL_REQUIRES(processMutex);
  bool GetSwitchDesired(const std::string& switchText, PropertyType type, std::string* value) XAL_REQUIRES(processMutex);
  // The switch's slots of the open SwitchReads; null when none is open.
  struct SwitchReadSlots;
  SwitchReadSlots* SwitchSlots(const Uuid& switchId);
  // What a switch gives every one of its ports on an UPDATE (all but its extra configs), built
  // for the first of them in a pass: the properties in their merged order, and the blocks
  // (a switch without VLAN or VNI, a switch whose admin state is down) whose lines name the port.
  // The properties lie side by side: each port's copy reads them without following links.
  struct SwitchPortProps {
    std::vector<KCPProperty> props;
    bool noSegment = false;  // no trunk, VLAN or VNI: blocked
    bool adminDown = false;  // admin state down: blocked
  };
  // One switch's reads, by property type (a port's pass reads about ten types of its switch).
  struct SwitchReadSlots {
    std::vector<std::pair<PropertyType, std::optional<std::string>>> values;
    std::optional<SwitchPortProps> forPorts;
  };
  struct SwitchReadHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
      return std::hash<uint64_t>()(k.first ^ (k.second * 0x9e3779b97f4a7c15ULL));
    }
  };
  struct SwitchReadMap {
    std::unordered_map<std::pair<uint64_t, uint64_t>, SwitchReadSlots, SwitchReadHash> bySwitch;
    std::pair<uint64_t, uint64_t> lastId{};
    SwitchReadSlots* last = nullptr;  // the slots of lastId (nodes keep their place on rehash)
  };
  // For its life, points `slot` at a T of its own (or, with keepOuter, leaves it at an outer
  // scope's when one is set); gives the slot back its value at the end.
  template <class T>
  class ScopedSlot {
   public:
    ScopedSlot(T*& slot, bool keepOuter) : slot_(slot), outer_(slot) {
      if (!keepOuter || outer_ == nullptr) slot_ = &own_;
    }
    ~ScopedSlot() { slot_ = outer_; }
    ScopedSlot(const ScopedSlot&) = delete;
    ScopedSlot& operator=(const ScopedSlot&) = delete;

   protected:
    T& Own() { return own_; }

   private:
    T*& slot_;
    T* const outer_;
    T own_;
  };
  // The switch reads of a pass; a pass within another uses the outer one's.
  class SwitchReads : public ScopedSlot<SwitchReadMap> {
   public:
    explicit SwitchReads(QVSPropConvertor& c) : ScopedSlot(c.Scratch().switchReads, true) {}
  };
  // The reads of a restated batch (from BeginRestatedBatch to the end of EndRestatedBatch).
  std::optional<SwitchReads> batchReads_ XAL_GUARDED_BY(processMutex);

  // While one port's entity is built (BuildPortPropertyUpdate), the VIF its attachment names:
  // GetPortInfo's answer through the attachment, which logs nothing, is read once. Neither the
  // config cache nor the list's records it reads change while a port is built.
  struct PortInfoMemo {
    const std::string* portKey = nullptr;
    std::optional<std::string> vif;
    // The port's LSP_ATTACHMENT value (null: none) when the builder has read it.
    bool attachmentRead = false;
    const std::string* attachment = nullptr;
    // The port's record when the builder knows it is the only one of its VIF (while the list
    // keeps its records): the VIF its attachment names is looked up no further.
    const LogSwitchPortInfo* record = nullptr;
    uint64_t recordChanges = 0;
    // Property 81 that the port's switch (BuildLSProperties) built into `mirrorInto`, and what
    // the build read then: the mirroring state's count, the list's changes, the port's record
    // and its switch.
    const QVSEntityUpdate* mirrorInto = nullptr;
    uint64_t mirrorChanges = 0;
    uint64_t mirrorListChanges = 0;
    const LogSwitchPortInfo* mirrorRecord = nullptr;
    PortListText mirrorSwitch;
    // The list's answer to a lookup of the port's key (RecordOfLsp) while it keeps its records.
    bool lspRead = false;
    uint64_t lspChanges = 0;
    const LogSwitchPortInfo* lspRecord = nullptr;
  };
  // RecordOfLsp(lspText), asked of the list once while the port of that key is built.
  const LogSwitchPortInfo* BuildRecordOfLsp(const std::string& lspText) XAL_REQUIRES(processMutex);
  // Notes a build of the port's property 81 into update for the port being built.
  void NoteMirrorBuilt(const std::string& portKey, const Uuid& switchId, const QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  // Whether update holds the port's property 81 as building it again would give it.
  bool MirrorBuiltInto(const std::string& portKey, const QVSEntityUpdate& update) const XAL_REQUIRES(processMutex);
  // The memo of one port being built; a port built within another has its own.
  class PortInfoScope : public ScopedSlot<PortInfoMemo> {
   public:
    PortInfoScope(QVSPropConvertor& c, const std::string& portKey) : ScopedSlot(c.Scratch().portInfoMemo, false) {
      Own().portKey = &portKey;
    }
    void SetAttachment(const std::string* value) {
      Own().attachmentRead = true;
      Own().attachment = value;
    }
    void SetRecord(const LogSwitchPortInfo* record, uint64_t listChanges) {
      Own().record = record;
      Own().recordChanges = listChanges;
    }
    // The port's VIF is given: what it was when its record came.
    PortInfoScope(QVSPropConvertor& c, const std::string& portKey, const std::string& vif)
        : PortInfoScope(c, portKey) {
      Own().vif = vif;
    }
  };
  // The last port GetPortInfo found through its attachment in the open restated batch or full
  // resync (the records of a port come together, each naming its entity), while the port list
  // keeps its records.
  struct PassPortInfo {
    uint32_t batch = 0;
    uint32_t resync = 0;
    uint64_t listChanges = 0;
    std::string portKey;
    std::string vif;
  };

  bool GetDesired(const std::string& uuidText, PropertyType type, std::string* value) XAL_REQUIRES(processMutex);
  bool GetDesired(const Uuid& id, PropertyType type, std::string* value) XAL_REQUIRES(processMutex);
  // The desired value in place (null: as GetDesired's false); valid until the desired half changes.
  const std::string* FindDesired(const Uuid& id, PropertyType type) XAL_REQUIRES(processMutex);
  bool PortHasExtraConfig(const std::string& lspId, std::initializer_list<const char*> keys) XAL_REQUIRES(processMutex);
  bool Dispatch(const Uuid& id, uint32_t operation, uint32_t propertyType, const std::string& value) XAL_REQUIRES(processMutex);
  // Whether the handler of a port property type only builds the port's entity (under the VIF
  // its attachment names), with nothing else read or left behind: a restated batch holds such
  // a record of a restated port unbuilt.
  static bool OnlyBuildsEntity(uint32_t propertyType);
  // In a restated batch, a record of a port (its record in the list, null when none) that
  // needs no building now: held when the resync restates its VIF, dropped when it names no
  // VIF (the handler would build nothing). False: it is dispatched.
  bool HoldRecord(const LogSwitchPortInfo* record, const Uuid& id, const std::string& text, uint32_t operation,
                  uint32_t propertyType, const std::string& value) XAL_REQUIRES(processMutex);
  // A held record's handler at the batch's end, its port named by the VIF of its record's time.
  bool BuildHeldRecord(const HeldUpdates::Record& record, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  // The last object ProcessConfigPropertyUpdate was given (the records of one object come
  // together): its id, and its port's record in the list while the list keeps its records.
  struct LastObject {
    std::string bytes;  // the serialised id
    Uuid id;
    std::string text;
    bool listed = false;  // record holds for listChanges
    uint64_t listChanges = 0;
    const LogSwitchPortInfo* record = nullptr;
    // HoldRecord held a record of the port under record's VIF in this batch, with the list at
    // heldChanges and no record dispatched since (heldAt).
    uint32_t heldBatch = 0;
    uint64_t heldChanges = 0;
    uint64_t heldAt = 0;
  };
  LastObject lastObject_ XAL_GUARDED_BY(processMutex);
  // Whether lastObject_.record is the port-list record of id (null: none) as a lookup now finds it.
  bool KnowsRecordOf(const Uuid& id) const XAL_REQUIRES(processMutex) {
    return lastObject_.listed && lastObject_.listChanges == portList.Changes() && lastObject_.id == id;
  }
  uint64_t dispatches_ XAL_GUARDED_BY(processMutex) = 0;  // records dispatched (their handlers may change what IsRestated reads)
  // Whether a restated batch holds the records that only build a restated port's entity
  // unbuilt (the default); off (tests), their handlers run at the record as for any record.
  bool holdRecords_ XAL_GUARDED_BY(processMutex) = true;
  void RemovePortEntry(PortList::index<portlist::ByVif>::type::iterator it) XAL_REQUIRES(processMutex);
  void ArmTimer(boost::shared_ptr<Timer>& timer, void (QVSPropConvertor::*callback)());

  PortList portList XAL_GUARDED_BY(processMutex);
  SeenIds fullSyncVifs XAL_GUARDED_BY(processMutex);
  uint64_t portsSentOnConnection_ XAL_GUARDED_BY(processMutex) = 0;
  // This VIF session's full resync has sent the port list: a VIF that connects after it is one
  // the datapath was told it has no port for, so what its connection sends is all it holds.
  bool sessionPortListSent_ XAL_GUARDED_BY(processMutex) = false;
  std::list<LsAttachment> lsAttachments XAL_GUARDED_BY(processMutex);  // unique by (child, parent)
  std::set<std::string> offloadedHostSwitches XAL_GUARDED_BY(processMutex);
  boost::shared_ptr<Timer> resyncTimer;
  std::map<PropertyType, CfgUpdateHandler> _cfgUpdateHandlerMap;
  bool holding_ XAL_GUARDED_BY(processMutex) = false;
  // A kind of pass whose config-cache answers the port-list records keep (PassAnswer).
  struct Pass {
    uint32_t begun = 0;  // passes begun (never 0 once one has)
    uint32_t open = 0;   // the pass under way; 0: none
    void Begin() {
      if (++begun == 0) ++begun;
      open = begun;
    }
  };
  // answer's value when it was read in the open pass; otherwise read(), kept while a pass is open.
  template <class Read>
  static bool Answer(PassAnswer& answer, const Pass& pass, Read&& read) XAL_REQUIRES(processMutex) {
    if (pass.open != 0 && answer.pass == pass.open) return answer.value;
    const bool value = read();
    if (pass.open != 0) answer = {value, pass.open};
    return value;
  }
  Pass batchPass_ XAL_GUARDED_BY(processMutex);   // restated batches
  Pass resyncPass_ XAL_GUARDED_BY(processMutex);  // full resyncs
  // At the end of a restated batch the container interfaces do not change but for what a held
  // record's build may do: IsRestated's answers are kept on the records, stamped with the epoch
  // (counted on by each such build) and the port list's changes (both only grow). 0: none kept.
  uint64_t restatedEpoch_ XAL_GUARDED_BY(processMutex) = 0;
  bool restatedKept_ XAL_GUARDED_BY(processMutex) = false;
  uint64_t RestatedStamp() const XAL_REQUIRES(processMutex) { return restatedKept_ ? restatedEpoch_ + portList.Changes() : 0; }
  // Held port entity updates, and switch-ID records whose properties are built when sent.
  HeldUpdates held_ XAL_GUARDED_BY(processMutex);
  KCPMsgConvertor kcpConvertor;
  std::shared_ptr<IIpfixApp> ipfixApp;
  UplinkTracker uplinkTracker{
      [this](const UplinkRecord& u, uint32_t op) { return uplinkMirrorHook_ ? uplinkMirrorHook_(u, op) : false; },
      [this](const std::string& switchId, uint8_t op) {
        AssertGlobalLockHeld();  // the tracker calls it from the uplink updates, under the process-wide mutex
        SendUplinkSpanUpdate(switchId, op);
      }};
  VtepLabelMap vtepLabelMap XAL_GUARDED_BY(processMutex);
  GlobalOpaquePairs globalOpaquePairs XAL_GUARDED_BY(processMutex);
  boost::shared_ptr<Timer> travantSyncTimer;
  std::map<std::string, uint16_t> travantSyncQueue XAL_GUARDED_BY(processMutex);
  IConfigTableView* configTable;
  std::shared_ptr<ICIFConfig> cifConfig;
  ostrad::xal::cairndb::CcpSessionMsg ccpSession XAL_GUARDED_BY(processMutex);  // the stored session; state DOWN until one is up
  uint32_t healthSource1 XAL_GUARDED_BY(processMutex) = 0;
  uint32_t healthSource2 XAL_GUARDED_BY(processMutex) = 0;
  bool flowCacheEnabled = true;
  bool flowCacheMcastEnabled = true;
  boost::shared_ptr<xal::upm::UPMService> upmService;
  ProfileSubscriber subscribeProfiles;
  std::map<std::string, uint16_t> tagsetKeys XAL_GUARDED_BY(processMutex);
  EventLoop* timerLoop;
  std::function<void(const std::string&, uint8_t)> uplinkSpanSender_;
  SpfHooks spfHooks_;
  PortMirrorHooks portMirrorHooks_;
  ExtraConfigAccess extraConfigAccess_;
  std::function<void(uint64_t, uint64_t, bool)> extraConfigPrefetch_;
  std::function<void(const std::list<xal::upm::ProfileUpdate>&, bool)> portProfileHandler_;
  std::function<bool(const UplinkRecord&, uint32_t)> uplinkMirrorHook_;
  GlobalPropertySources globalSources_;
  std::shared_ptr<IFlowCacheDevice> flowCacheDevice;
  // The transport-node records of the desired half (TN_TRANSPORT_SWITCHES); false when none.
  bool FirstTransportNode(std::string* id, ostrad::xal::cairndb::TransportNodeConfigMsg* tn) XAL_REQUIRES(processMutex);
  void SendPyxnicDelete(const PyxnicProps& props) XAL_REQUIRES(processMutex);
  bool stopped = false;

  // Look-ahead hints of a walk over the ports for one port's reads, asked from
  // kPortReadDepth + 1 records ahead (depth 0) to one (kPortReadDepth): its object in the
  // config cache at each depth (StateCacheConfigTable::PrefetchDesiredObject, down to its
  // values' texts), its entry in the extra-config table's slot two records ahead and its pairs
  // one ahead.
  static constexpr int kPortReadDepth = 4;
  void PrefetchPortReads(uint64_t hi, uint64_t lo, int depth) const XAL_REQUIRES(processMutex);

  // ---- Values parsed once per port at hand ----
  // The port's value as ParseFromString leaves it in local (through the parses while open).
  const ostrad::xal::cairndb::LogSwitchPortConfigMsg& ParsePortValue(
      PortValueParses::Slot slot, const std::string& value, ostrad::xal::cairndb::LogSwitchPortConfigMsg& local,
      bool* ok = nullptr) XAL_REQUIRES(processMutex) {
    return Scratch().portParses.Parse(slot, value, local, ok);
  }
  // The switch admin state BuildPortBlockUpdate last parsed while a SwitchReads is open, by its
  // bytes: whether it parses and is up (the switches of a pass mostly have the same bytes).
  struct SwitchAdminParse {
    bool set = false;
    bool up = false;
    std::string bytes;
  };
  bool SwitchAdminUp(const std::string& value) XAL_REQUIRES(processMutex);

  // What building leaves for the next build on the same thread: the dispatcher's own, or a
  // build lane's while it builds a share of a full resync's ports.
  struct BuildScratch {
    PortInfoMemo* portInfoMemo = nullptr;
    PassPortInfo passPortInfo;
    SwitchReadMap* switchReads = nullptr;
    SwitchAdminParse switchAdminParse;
    // Open while one port is built (BuildPortPropertyUpdate) and while one object's record is
    // handled (ProcessConfigPropertyUpdate: kept from its first record to its last).
    PortValueParses portParses;
    // While a resync builds one port's entity: the ports whose IPFIX property it added (their
    // LSP ids), told to the IPFIX app once the entity has gone out.
    bool notingIpfix = false;
    std::vector<std::pair<uint64_t, uint64_t>> ipfixAdded;
  };
  BuildScratch scratch_;
  inline static thread_local BuildScratch* t_laneScratch = nullptr;  // set on a build lane
  BuildScratch& Scratch() { return t_laneScratch != nullptr ? *t_laneScratch : scratch_; }
  const BuildScratch& Scratch() const { return t_laneScratch != nullptr ? *t_laneScratch : scratch_; }

  // A full resync's port builds spread over lanes from this many ports on (0: none).
  std::shared_ptr<BuildLanes> lanes_;
  size_t lanesFrom_ = 0;
  size_t builtOnLanes_ XAL_GUARDED_BY(processMutex) = 0;  // the ports full resyncs built on lanes and sent
  // One port of a resync's walk and what its build gave.
  struct ResyncJob {
    PortList::index<portlist::ByVif>::type::iterator it;
    std::string key;
    bool alone = false;
    bool spf = false;
    bool deferred = false;
    bool built = false;
    // The 10-second pass: an update the port's connection sent already is not sent again.
    bool skipsRepeat = false;
    QVSEntityUpdate update;
    std::vector<std::pair<uint64_t, uint64_t>> ipfixAdded;
  };
  // The skip test of a resync's port (logged when log): false when it is not sent.
  bool ResyncJobOf(PortList::index<portlist::ByVif>::type::iterator it, ResyncJob& job, bool log) XAL_REQUIRES(processMutex);
  // Builds the job's entity into it (on the calling thread's scratch).
  void BuildResyncJob(ResyncJob& job) XAL_REQUIRES(processMutex);
  // Sends a built job's entity as the resync does; true when sent.
  bool SendResyncJob(ResyncJob& job) XAL_REQUIRES(processMutex);
  // The ports of a full resync from `it` on, their builds on the lanes (each port's reads
  // fetched ahead with prefetch); the number sent.
  size_t ResyncPortsOnLanes(PortList::index<portlist::ByVif>::type::iterator it, bool prefetch) XAL_REQUIRES(processMutex);
};

}  // namespace Havlo
