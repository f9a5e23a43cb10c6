// The distributed routing app behind L3App.h: owns the channel to the routing kernel module,
// turns the L3 cache's routers, ports, routes, ARP tables, profiles, multicast and global
// settings (and the switch data the config cache holds for router ports) into batched routing
// messages, answers the module's full-sync requests, stores the duplicate-address results it
// reports and reports routing barriers (vertical 3) as processed.
//
// Contract (beyond L3App.h):
// - Observer calls arrive on the dispatcher thread with the process-wide recursive mutex held
//   by the calling cache; everything they do, sends included, happens under it.
// - Kernel messages arrive on the channel's receive loop; they are read only within the bytes
//   received, and every handler that touches state takes the process-wide mutex for the whole
//   message. The link-status callback takes it too.
// - Every message leaves through SendMsgToDP, which only queues it on the channel. Start and
//   Stop are called without the process-wide mutex (the channel's callbacks take it).
// - The app's maps have no lock of their own: they are touched only under the process-wide mutex.
#pragma once

#include <array>
#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "l3app/IL3App.h"
#include "l3app/L3App.h"
#include "l3app/QrtMsgBatch.h"
#include "link/DataplaneLink.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/SCL3TableObserver.h"

namespace Havlo {

class StateCacheConfigTable;
class StateCacheL3Table;

// What the app writes through the database client; empty members write nothing (tests).
struct L3AppDatabase {
  using DadState = ostrad::xal::cairndb::LogRouterPortDadStateMsg;
  std::function<void(int32_t verticalId, uint64_t barrier)> updateProcessedBarrier;
  std::function<void(const DadState&)> putDadState;
  std::function<void(const DadState&)> removeDadStateEntries;
  std::function<void(const DadState&)> deleteDadState;
};

class L3AppImpl : public L3App, public SCConfigTableObserver, public SCL3TableObserver, public IL3App {
 public:
  using UuidMsg = ostrad::xal::cairndb::UuidMsg;
  using LogRouterConfigMsg = ostrad::xal::cairndb::LogRouterConfigMsg;
  using LogRouterPortConfigMsg = ostrad::xal::cairndb::LogRouterPortConfigMsg;
  using FibMap = std::map<std::string, ostrad::xal::cairndb::FibMsg>;
  using ArpTableMap = std::map<std::string, ostrad::xal::cairndb::ArpTableConfigMsg>;
  using RelationMap = std::map<std::string, std::set<std::string>>;
  // Where messages go instead of the channel (tests); it takes ownership of each.
  using Sender = std::function<void(const unsigned char* message)>;

  static constexpr uint32_t kRoutingVertical = 3;

  // A router announced to the kernel.
  struct LrInfo {
    uint32_t qrtId = 0;
    std::string multicastConfigId;
    std::string dadProfileId;
    std::string ndraProfileId;
    std::set<std::string> lrpSet;
    uint8_t tag = 0;
    std::string policyPath;
    std::string tgwId;
    std::string overlayTransportZoneId;
  };

  // What was last applied for a router port.
  struct LrpInfo {
    bool adminUp = false;
    uint32_t linkType = 0;
    uint32_t linkedRouterQrtId = 0;
    uint32_t accessVlanId = 0;
    uint32_t subnetAccessMode = 0;
    std::string name;
    std::pair<uint64_t, uint64_t> linkedRouterId{0, 0};
    std::set<std::pair<uint32_t, uint32_t>> ipv4;     // (address, prefix length)
    std::set<std::pair<std::string, uint32_t>> ipv6;  // (16 address bytes, prefix length)
  };

  // One duplicate-address result of a router port, by version.
  struct LifDadEntry {
    std::string version;
    uint8_t status = 0;
    std::array<uint8_t, 16> address{};
  };

  // A DAD STATUS REPORT of the module, read within its item.
  struct DadReport {
    std::string lifName;
    std::string version;
    uint8_t status = 0;
    std::array<uint8_t, 16> address{};
  };

  // A bridge endpoint announced to the module.
  struct BridgeEndpointEntry {
    std::string lspId;
    std::string lsId;
    std::string beId;
    std::string qvsId;
    std::string clusterUUID;
    uint32_t vlanId = 0;
    uint32_t vni = 0;
    uint16_t guestVlanEnabled = 1;
    uint16_t haEnabled = 0;
  };

  L3AppImpl(const boost::property_tree::ptree& config, StateCacheConfigTable* configTable,
            StateCacheL3Table* l3Table, L3AppDatabase database);
  ~L3AppImpl() override;
  L3AppImpl(const L3AppImpl&) = delete;
  L3AppImpl& operator=(const L3AppImpl&) = delete;

  // ---- L3App ----
  void Start() override;
  void Stop() override;

  // ---- Observers ----
  void ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>&, bool) override XAL_REQUIRES(processMutex) {}

  // ---- IL3App ----
  void SendMsgToDP(const unsigned char* message) override XAL_REQUIRES(processMutex);
  void SendBarrierVersion(uint64_t barrier) override XAL_REQUIRES(processMutex);

  // ---- The channel ----
  void OnReceive(const unsigned char* message, int length);
  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status);

  // ---- Message protocol ----
  void AppendToBatch(unsigned char* item, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void SendUpdateMsg(QrtMsgBatch& batch, uint16_t payloadLength) XAL_REQUIRES(processMutex);
  void SendFullSyncEnd() XAL_REQUIRES(processMutex);
  // The debug dump of a message of size bytes (its header length bounds it too).
  void DumpQrtMsg(const unsigned char* message, size_t size);
  // An UPDATE of size bytes from the kernel: its first item is acted on.
  void HandleQrtbMsg(const unsigned char* message, size_t size);

  // ---- Dispatch ----
  void DispatchL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates) XAL_REQUIRES(processMutex);
  void ReportLastBarrier(std::list<ostrad::xal::cairndb::BarrierMsg>& barriers) XAL_REQUIRES(processMutex);

  // ---- Full syncs ----
  void FullSyncL3StateCache() XAL_REQUIRES(processMutex);
  void FullSyncConfigStateCache() XAL_REQUIRES(processMutex);
  void HandleKernelFullSyncRequest(uint32_t qrtId, bool reSyncLR);
  void FullSyncLrInstances(std::list<LogRouterConfigMsg>& routers) XAL_REQUIRES(processMutex);
  bool ResyncLogRouter(const UuidMsg& lrId, uint32_t qrtId) XAL_REQUIRES(processMutex);
  void FullSyncLrpForRouter(const UuidMsg& lrId, uint32_t qrtId) XAL_REQUIRES(processMutex);
  void FullSyncBarrier() XAL_REQUIRES(processMutex);

  // ---- Logical routers ----
  void HandleLogRouterUpdates(std::list<LogRouterConfigMsg>& routers, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void QRTInsAddPB2TLV(const LogRouterConfigMsg& router, bool isAdd) XAL_REQUIRES(processMutex);
  void HandleDadProfileUpdates(std::list<ostrad::xal::cairndb::DadProfileConfigMsg>& profiles) XAL_REQUIRES(processMutex);
  void BuildLrpSets() XAL_REQUIRES(processMutex);
  bool SetLrpNdraProfile(const UuidMsg& ndraProfileId, const UuidMsg& lrpId) XAL_REQUIRES(processMutex);
  void RemoveLrpNdraProfile(const UuidMsg& lrpId) XAL_REQUIRES(processMutex);
  void SetLrDadProfile(const UuidMsg& dadProfileId, const UuidMsg& lrId) XAL_REQUIRES(processMutex);
  void RemoveLrDadProfile(const UuidMsg& lrId) XAL_REQUIRES(processMutex);
  static void UpdateRelationSet(RelationMap& map, const std::string& key, const std::string& item, bool add);
  void UpdateMulticastConfigLr(const std::string& multicastConfigId, const std::string& lrId, bool add) XAL_REQUIRES(processMutex);
  static bool IsLrpAdminUp(const LogRouterPortConfigMsg& port);
  static bool IsDtgwLrp(const LogRouterPortConfigMsg& port);
  bool IsLrpAdminStatusFlipped(const UuidMsg& lrpId, bool adminUp) const XAL_REQUIRES(processMutex);
  bool IsLrpLinkChanged(const UuidMsg& lrpId, uint32_t linkType, uint32_t linkedRouterQrtId,
                        const UuidMsg& linkedRouterId) const XAL_REQUIRES(processMutex);
  bool EraseLrpInfo(const UuidMsg& lrpId) XAL_REQUIRES(processMutex);
  void RemoveLrpFromLrInfo(const LogRouterPortConfigMsg& port) XAL_REQUIRES(processMutex);

  // ---- Prefix lists ----
  void ReferencePrefixListsOfLif(const LogRouterPortConfigMsg& lrp, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void UnreferencePrefixListsOfLif(const LogRouterPortConfigMsg& lrp) XAL_REQUIRES(processMutex);
  void GetPrefixListIndexesOfLif(const LogRouterPortConfigMsg& lrp, std::map<std::string, uint32_t>* indexes) XAL_REQUIRES(processMutex);
  // The log texts of a release: the list is missing, the count before the release.
  struct PrefixListReleaseTexts {
    const char* missing;
    const char* released;
  };
  static const PrefixListReleaseTexts kRemoveOldReference;
  static const PrefixListReleaseTexts kUnreference;
  // Subtracts 1 from the count of every prefix list of keys (one element per counted pair).
  void ReleasePrefixLists(const std::list<std::string>& keys, const std::string& lrpText,
                          const PrefixListReleaseTexts& texts) XAL_REQUIRES(processMutex);
  // Drops the prefix list from every port's stored references.
  void ForgetPrefixListReferences(const std::string& key) XAL_REQUIRES(processMutex);

  // ---- Router ports ----
  void HandleLogRouterPort(const LogRouterPortConfigMsg& port, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void UpdateLrpInfo(const LogRouterPortConfigMsg& port, bool adminUp) XAL_REQUIRES(processMutex);
  void AddLrpToLrInfo(const LogRouterPortConfigMsg& port) XAL_REQUIRES(processMutex);
  bool IsDtgwAccessVlanIdChanged(const LogRouterPortConfigMsg& port) const XAL_REQUIRES(processMutex);
  bool IsSubnetAccessModeChanged(const LogRouterPortConfigMsg& port) const XAL_REQUIRES(processMutex);
  bool IsLrpNameChanged(const LogRouterPortConfigMsg& port) const XAL_REQUIRES(processMutex);
  // (ipv4 changed, ipv6 changed): a pair of the last applied state the port no longer holds.
  std::pair<bool, bool> GetLrpIpChange(const LogRouterPortConfigMsg& port) const XAL_REQUIRES(processMutex);
  bool GetLogSwitchIdOfLrp(const UuidMsg& lrpId, UuidMsg* lsId) XAL_REQUIRES(processMutex);
  bool GetLogSwitchIdOfLsp(const UuidMsg& lspId, UuidMsg* lsId) XAL_REQUIRES(processMutex);
  bool GetQvsIdOfLogSwitch(const UuidMsg& lsId, std::string* qvsId) XAL_REQUIRES(processMutex);
  void AddDtgwLogRouterPort(const LogRouterPortConfigMsg& port, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  bool CheckDtgwLRPToDtgwLR(const LogRouterPortConfigMsg& port) XAL_REQUIRES(processMutex);
  bool GetQvsIdOfDtgwLrp(const LogRouterPortConfigMsg& port, std::string* qvsId) XAL_REQUIRES(processMutex);
  // The id in the router's configuration when it is a transit-gateway router.
  std::optional<UuidMsg> DtgwRouterId(const UuidMsg& lrId) XAL_REQUIRES(processMutex);
  // True (logged) when the route's router is one: dtgwRouterId is DtgwRouterId of its router.
  bool IsFibOfDtgwRouter(const ostrad::xal::cairndb::FibMsg& fib, const std::optional<UuidMsg>& dtgwRouterId) XAL_REQUIRES(processMutex);

  // ---- Routes ----
  void PruneFibNextHops(const ostrad::xal::cairndb::FibMsg& added, ostrad::xal::cairndb::FibMsg& removed) XAL_REQUIRES(processMutex);
  void SendFibPerLR(const UuidMsg& lrId, uint32_t qrtId, uint32_t familyMask, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  bool GetQrtIdOfFib(const UuidMsg& fibId, uint32_t* qrtId) XAL_REQUIRES(processMutex);
  bool IsRouteScopeChanged(const ostrad::xal::cairndb::FibMsg& fib) XAL_REQUIRES(processMutex);
  void SaveFibRouteScope(const ostrad::xal::cairndb::FibMsg& fib) XAL_REQUIRES(processMutex);
  bool EraseFibRouteScope(const UuidMsg& fibId) XAL_REQUIRES(processMutex);

  // ---- ARP tables ----
  void SendArpByLRP(uint32_t qrtId, const LogRouterPortConfigMsg& port, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  bool GetQrtIdOfArpTable(const UuidMsg& tableId, uint32_t* qrtId) XAL_REQUIRES(processMutex);
  // A whole table in records of at most 174 entries.
  void SendArpTableChunks(uint32_t qrtId, const ostrad::xal::cairndb::ArpTableConfigMsg& table, bool isAdd,
                          QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  // An entry update in records of at most 174 entries, the removed ones first.
  void SendArpEntryUpdate(uint32_t qrtId, const UuidMsg& portId, const ostrad::xal::cairndb::ArpTableConfigMsg& added,
                          const ostrad::xal::cairndb::ArpTableConfigMsg& removed, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);

  // ---- Config-table changes and bridge endpoints ----
  void HandleBridgeEndpointUpdate(const UuidMsg& lspId, const ostrad::xal::cairndb::LogSwitchPortConfigMsg& lspConfig,
                                  uint32_t operation, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void BuildBridgeEndpointEntry(const ostrad::xal::cairndb::LogSwitchPortConfigMsg& lspConfig,
                                const std::string& lspIdText, const std::string& lsIdText, uint32_t vni,
                                const std::string& qvsIdText, BridgeEndpointEntry& entry) XAL_REQUIRES(processMutex);
  // The port's switch, its VNI and its QVS; false (logged) when one is missing.
  bool LookUpBridgeEndpointSwitch(const UuidMsg& lspId, UuidMsg* lsId, uint32_t* vni, std::string* qvsId) XAL_REQUIRES(processMutex);

  // ---- Duplicate-address detection ----
  // A report of the module: stored and written to the database as the port's DAD state.
  void HandleDadReport(const DadReport& report);
  // op 1: the report's entry; op 0: the port's whole state, deleted.
  void UpdateLifDadState(const UuidMsg& lrpId, int op, const DadReport* report) XAL_REQUIRES(processMutex);
  void RemoveLifDadStateVersion(const UuidMsg& lrpId, const UuidMsg& version) XAL_REQUIRES(processMutex);
  void QRTDadStatusUpdateTLV2PB(const UuidMsg& lrpId, ostrad::xal::cairndb::LogRouterPortDadStateMsg* out) XAL_REQUIRES(processMutex);
  static void CopyDadRequestToFibDadState(const ostrad::xal::cairndb::LogRouterPortDadRequestMsg& request,
                                          ostrad::xal::cairndb::LogRouterPortFibDadStateMsg* state);
  static void CopyFibDadStateToDadState(const ostrad::xal::cairndb::LogRouterPortFibDadStateMsg& fibState,
                                        ostrad::xal::cairndb::LogRouterPortDadStateMsg* state);
  // The instance id of the port's router for a DAD item; false (logged) when the router is unknown.
  bool DadItemQrtId(const UuidMsg& lrpId, uint32_t* qrtId) XAL_REQUIRES(processMutex);

  // ---- Handlers of the L3 dispatch built with their tables ----
  void HandleArpTableConfigUpdates(ArpTableMap& tables, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandleFibUpdates(FibMap& fibs, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandleMulticastFibUpdates(std::list<ostrad::xal::cairndb::MulticastStaticRouteMsg>& routes, bool isAdd,
                                 QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandleLogRouterPortUpdates(std::list<LogRouterPortConfigMsg>& ports, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandlePrefixListUpdates(std::list<ostrad::xal::cairndb::PrefixListMsg>& lists, bool isAdd,
                               QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandleMulticastConfigUpdates(std::list<ostrad::xal::cairndb::MulticastConfigMsg>& configs, bool isAdd,
                                    QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void ProcessLrNdraProfileUpdates(std::list<LogRouterConfigMsg>& routers, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void ProcessNdraProfileUpdates(std::list<ostrad::xal::cairndb::NdraProfileConfigMsg>& profiles, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandleFibNextHopUpdates(FibMap& updates, FibMap& deletes, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void HandleArpEntryUpdates(ArpTableMap& updates, ArpTableMap& deletes, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void SendFibDadStates(std::list<ostrad::xal::cairndb::LogRouterPortFibDadStateMsg>& states, QrtMsgBatch& batch,
                        bool sendOnly) XAL_REQUIRES(processMutex);
  void SendDadRequests(std::list<ostrad::xal::cairndb::LogRouterPortDadRequestMsg>& requests, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void DeleteFibDadStates(std::list<ostrad::xal::cairndb::LogRouterPortFibDadStateMsg>& states) XAL_REQUIRES(processMutex);
  void QRTGlobalUpdatePB2TLV(const ostrad::xal::cairndb::GlobalConfigMsg& cfg, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  // Whether cfg holds a setting the GLOBAL UPDATE record is built from.
  static bool HasGlobalRoutingSettings(const ostrad::xal::cairndb::GlobalConfigMsg& cfg);
  void UpdateArpLimit(const LogRouterConfigMsg& router, int32_t isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void UpdateMulticastConfigOfLR(const LogRouterConfigMsg& router, bool isAdd, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void FullSyncPrefixLists() XAL_REQUIRES(processMutex);
  void FullSyncFibForRouter(const UuidMsg& lrId, uint32_t qrtId) XAL_REQUIRES(processMutex);
  void FullSyncMulticastFibForRouter(const UuidMsg& lrId, uint32_t qrtId) XAL_REQUIRES(processMutex);
  void FullSyncMulticastConfigGC(std::list<LogRouterConfigMsg>& routers, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void FullSyncArpForQrt(uint32_t qrtId, const std::list<LogRouterPortConfigMsg>& ports, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void FullSyncDadForRouter(uint32_t qrtId, const std::list<LogRouterPortConfigMsg>& ports, QrtMsgBatch& batch) XAL_REQUIRES(processMutex);
  void FullSyncBridgeEndpoints() XAL_REQUIRES(processMutex);

 private:
  friend class L3AppImplTestPeer;

  const std::string _name = "l3";
  std::map<std::string, uint8_t> _fibRouteScopeMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, LrpInfo> _lrpInfoMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lspLrpMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lrpLspMap XAL_GUARDED_BY(processMutex);
  std::set<std::string> _pendingLrps XAL_GUARDED_BY(processMutex);
  boost::intrusive_ptr<DataplaneLink> _link;
  boost::intrusive_ptr<StateCacheConfigTable> _configTable;
  boost::intrusive_ptr<StateCacheL3Table> _l3Table;
  L3AppDatabase _cairndbClient;
  RelationMap _ndraProfileLrpMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lrpNdraProfileMap XAL_GUARDED_BY(processMutex);
  RelationMap _dadProfileLrMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lrDadProfileMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::map<std::string, LifDadEntry>> _lifDadStateMap XAL_GUARDED_BY(processMutex);
  // Per prefix list, the pairs of _lrpPrefixListRefMap that name it.
  std::map<std::string, int32_t> _prefixListRefMap XAL_GUARDED_BY(processMutex);
  // Per router port, the prefix lists its last reference counted, one element per pair.
  std::map<std::string, std::list<std::string>> _lrpPrefixListRefMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, LrInfo> _lrInfoMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, BridgeEndpointEntry> _bridgeEndpointMap XAL_GUARDED_BY(processMutex);
  RelationMap _multicastConfigLrMap XAL_GUARDED_BY(processMutex);
  bool _l3FullSyncDone XAL_GUARDED_BY(processMutex) = false;
  bool _configFullSyncDone XAL_GUARDED_BY(processMutex) = false;
  bool _softRssEnabled = true;
  RelationMap _lsLrpsMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lrpLsMap XAL_GUARDED_BY(processMutex);

  std::string channelName_;
  Sender testSender_;
};

}  // namespace Havlo
