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
  void ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>&, bool) override {}

  // ---- IL3App ----
  void SendMsgToDP(const unsigned char* message) override;
  void SendBarrierVersion(uint64_t barrier) override;

  // ---- The channel ----
  void OnReceive(const unsigned char* message, int length);
  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status);

  // ---- Message protocol ----
  void AppendToBatch(unsigned char* item, QrtMsgBatch& batch);
  void SendUpdateMsg(QrtMsgBatch& batch, uint16_t payloadLength);
  void SendFullSyncEnd();
  // The debug dump of a message of size bytes (its header length bounds it too).
  void DumpQrtMsg(const unsigned char* message, size_t size);
  // An UPDATE of size bytes from the kernel: its first item is acted on.
  void HandleQrtbMsg(const unsigned char* message, size_t size);

  // ---- Dispatch ----
  void DispatchL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates);
  void ReportLastBarrier(std::list<ostrad::xal::cairndb::BarrierMsg>& barriers);

  // ---- Full syncs ----
  void FullSyncL3StateCache();
  void FullSyncConfigStateCache();
  void HandleKernelFullSyncRequest(uint32_t qrtId, bool reSyncLR);
  void FullSyncLrInstances(std::list<LogRouterConfigMsg>& routers);
  bool ResyncLogRouter(const UuidMsg& lrId, uint32_t qrtId);
  void FullSyncLrpForRouter(const UuidMsg& lrId, uint32_t qrtId);
  void FullSyncBarrier();

  // ---- Logical routers ----
  void HandleLogRouterUpdates(std::list<LogRouterConfigMsg>& routers, bool isAdd, QrtMsgBatch& batch);
  void QRTInsAddPB2TLV(const LogRouterConfigMsg& router, bool isAdd);
  void HandleDadProfileUpdates(std::list<ostrad::xal::cairndb::DadProfileConfigMsg>& profiles);
  void BuildLrpSets();
  bool SetLrpNdraProfile(const UuidMsg& ndraProfileId, const UuidMsg& lrpId);
  void RemoveLrpNdraProfile(const UuidMsg& lrpId);
  void SetLrDadProfile(const UuidMsg& dadProfileId, const UuidMsg& lrId);
  void RemoveLrDadProfile(const UuidMsg& lrId);
  static void UpdateRelationSet(RelationMap& map, const std::string& key, const std::string& item, bool add);
  void UpdateMulticastConfigLr(const std::string& multicastConfigId, const std::string& lrId, bool add);
  static bool IsLrpAdminUp(const LogRouterPortConfigMsg& port);
  static bool IsDtgwLrp(const LogRouterPortConfigMsg& port);
  bool IsLrpAdminStatusFlipped(const UuidMsg& lrpId, bool adminUp) const;
  bool IsLrpLinkChanged(const UuidMsg& lrpId, uint32_t linkType, uint32_t linkedRouterQrtId,
                        const UuidMsg& linkedRouterId) const;
  bool EraseLrpInfo(const UuidMsg& lrpId);
  void RemoveLrpFromLrInfo(const LogRouterPortConfigMsg& port);

  // ---- Prefix lists ----
  void ReferencePrefixListsOfLif(const LogRouterPortConfigMsg& lrp, QrtMsgBatch& batch);
  void UnreferencePrefixListsOfLif(const LogRouterPortConfigMsg& lrp);
  void GetPrefixListIndexesOfLif(const LogRouterPortConfigMsg& lrp, std::map<std::string, uint32_t>* indexes);

  // ---- Router ports ----
  void HandleLogRouterPort(const LogRouterPortConfigMsg& port, bool isAdd, QrtMsgBatch& batch);
  void UpdateLrpInfo(const LogRouterPortConfigMsg& port, bool adminUp);
  void AddLrpToLrInfo(const LogRouterPortConfigMsg& port);
  bool IsDtgwAccessVlanIdChanged(const LogRouterPortConfigMsg& port) const;
  bool IsSubnetAccessModeChanged(const LogRouterPortConfigMsg& port) const;
  bool IsLrpNameChanged(const LogRouterPortConfigMsg& port) const;
  // (ipv4 changed, ipv6 changed): a pair of the last applied state the port no longer holds.
  std::pair<bool, bool> GetLrpIpChange(const LogRouterPortConfigMsg& port) const;
  bool GetLogSwitchIdOfLrp(const UuidMsg& lrpId, UuidMsg* lsId);
  bool GetLogSwitchIdOfLsp(const UuidMsg& lspId, UuidMsg* lsId);
  bool GetQvsIdOfLogSwitch(const UuidMsg& lsId, std::string* qvsId);
  void AddDtgwLogRouterPort(const LogRouterPortConfigMsg& port, QrtMsgBatch& batch);
  bool CheckDtgwLRPToDtgwLR(const LogRouterPortConfigMsg& port);
  bool GetQvsIdOfDtgwLrp(const LogRouterPortConfigMsg& port, std::string* qvsId);
  // The id in the router's configuration when it is a transit-gateway router.
  std::optional<UuidMsg> DtgwRouterId(const UuidMsg& lrId);
  // True (logged) when the route's router is one: dtgwRouterId is DtgwRouterId of its router.
  bool IsFibOfDtgwRouter(const ostrad::xal::cairndb::FibMsg& fib, const std::optional<UuidMsg>& dtgwRouterId);

  // ---- Routes ----
  void PruneFibNextHops(const ostrad::xal::cairndb::FibMsg& added, ostrad::xal::cairndb::FibMsg& removed);
  void SendFibPerLR(const UuidMsg& lrId, uint32_t qrtId, uint32_t familyMask, QrtMsgBatch& batch);
  bool GetQrtIdOfFib(const UuidMsg& fibId, uint32_t* qrtId);
  bool IsRouteScopeChanged(const ostrad::xal::cairndb::FibMsg& fib);
  void SaveFibRouteScope(const ostrad::xal::cairndb::FibMsg& fib);
  bool EraseFibRouteScope(const UuidMsg& fibId);

  // ---- ARP tables ----
  void SendArpByLRP(uint32_t qrtId, const LogRouterPortConfigMsg& port, QrtMsgBatch& batch);
  bool GetQrtIdOfArpTable(const UuidMsg& tableId, uint32_t* qrtId);
  // A whole table in records of at most 174 entries.
  void SendArpTableChunks(uint32_t qrtId, const ostrad::xal::cairndb::ArpTableConfigMsg& table, bool isAdd,
                          QrtMsgBatch& batch);
  // An entry update in records of at most 174 entries, the removed ones first.
  void SendArpEntryUpdate(uint32_t qrtId, const UuidMsg& portId, const ostrad::xal::cairndb::ArpTableConfigMsg& added,
                          const ostrad::xal::cairndb::ArpTableConfigMsg& removed, QrtMsgBatch& batch);

  // ---- Config-table changes and bridge endpoints ----
  void HandleBridgeEndpointUpdate(const UuidMsg& lspId, const ostrad::xal::cairndb::LogSwitchPortConfigMsg& lspConfig,
                                  uint32_t operation, QrtMsgBatch& batch);
  void BuildBridgeEndpointEntry(const ostrad::xal::cairndb::LogSwitchPortConfigMsg& lspConfig,
                                const std::string& lspIdText, const std::string& lsIdText, uint32_t vni,
                                const std::string& qvsIdText, BridgeEndpointEntry& entry);
  // The port's switch, its VNI and its QVS; false (logged) when one is missing.
  bool LookUpBridgeEndpointSwitch(const UuidMsg& lspId, UuidMsg* lsId, uint32_t* vni, std::string* qvsId);

  // ---- Duplicate-address detection ----
  // A report of the module: stored and written to the database as the port's DAD state.
  void HandleDadReport(const DadReport& report);
  // op 1: the report's entry; op 0: the port's whole state, deleted.
  void UpdateLifDadState(const UuidMsg& lrpId, int op, const DadReport* report);
  void RemoveLifDadStateVersion(const UuidMsg& lrpId, const UuidMsg& version);
  void QRTDadStatusUpdateTLV2PB(const UuidMsg& lrpId, ostrad::xal::cairndb::LogRouterPortDadStateMsg* out);
  static void CopyDadRequestToFibDadState(const ostrad::xal::cairndb::LogRouterPortDadRequestMsg& request,
                                          ostrad::xal::cairndb::LogRouterPortFibDadStateMsg* state);
  static void CopyFibDadStateToDadState(const ostrad::xal::cairndb::LogRouterPortFibDadStateMsg& fibState,
                                        ostrad::xal::cairndb::LogRouterPortDadStateMsg* state);
  // The instance id of the port's router for a DAD item; false (logged) when the router is unknown.
  bool DadItemQrtId(const UuidMsg& lrpId, uint32_t* qrtId);

  // ---- Handlers of the L3 dispatch built with their tables ----
  void HandleArpTableConfigUpdates(ArpTableMap& tables, bool isAdd, QrtMsgBatch& batch);
  void HandleFibUpdates(FibMap& fibs, bool isAdd, QrtMsgBatch& batch);
  void HandleMulticastFibUpdates(std::list<ostrad::xal::cairndb::MulticastStaticRouteMsg>& routes, bool isAdd,
                                 QrtMsgBatch& batch);
  void HandleLogRouterPortUpdates(std::list<LogRouterPortConfigMsg>& ports, bool isAdd, QrtMsgBatch& batch);
  void HandlePrefixListUpdates(std::list<ostrad::xal::cairndb::PrefixListMsg>& lists, bool isAdd,
                               QrtMsgBatch& batch);
  void HandleMulticastConfigUpdates(std::list<ostrad::xal::cairndb::MulticastConfigMsg>& configs, bool isAdd,
                                    QrtMsgBatch& batch);
  void ProcessLrNdraProfileUpdates(std::list<LogRouterConfigMsg>& routers, QrtMsgBatch& batch);
  void ProcessNdraProfileUpdates(std::list<ostrad::xal::cairndb::NdraProfileConfigMsg>& profiles, QrtMsgBatch& batch);
  void HandleFibNextHopUpdates(FibMap& updates, FibMap& deletes, QrtMsgBatch& batch);
  void HandleArpEntryUpdates(ArpTableMap& updates, ArpTableMap& deletes, QrtMsgBatch& batch);
  void SendFibDadStates(std::list<ostrad::xal::cairndb::LogRouterPortFibDadStateMsg>& states, QrtMsgBatch& batch,
                        bool sendOnly);
  void SendDadRequests(std::list<ostrad::xal::cairndb::LogRouterPortDadRequestMsg>& requests, QrtMsgBatch& batch);
  void DeleteFibDadStates(std::list<ostrad::xal::cairndb::LogRouterPortFibDadStateMsg>& states);
  void QRTGlobalUpdatePB2TLV(const ostrad::xal::cairndb::GlobalConfigMsg& cfg, bool isAdd, QrtMsgBatch& batch);
  // Whether cfg holds a setting the GLOBAL UPDATE record is built from.
  static bool HasGlobalRoutingSettings(const ostrad::xal::cairndb::GlobalConfigMsg& cfg);
  void UpdateArpLimit(const LogRouterConfigMsg& router, int32_t isAdd, QrtMsgBatch& batch);
  void UpdateMulticastConfigOfLR(const LogRouterConfigMsg& router, bool isAdd, QrtMsgBatch& batch);
  void FullSyncPrefixLists();
  void FullSyncFibForRouter(const UuidMsg& lrId, uint32_t qrtId);
  void FullSyncMulticastFibForRouter(const UuidMsg& lrId, uint32_t qrtId);
  void FullSyncMulticastConfigGC(std::list<LogRouterConfigMsg>& routers, QrtMsgBatch& batch);
  void FullSyncArpForQrt(uint32_t qrtId, const std::list<LogRouterPortConfigMsg>& ports, QrtMsgBatch& batch);
  void FullSyncDadForRouter(uint32_t qrtId, const std::list<LogRouterPortConfigMsg>& ports, QrtMsgBatch& batch);
  void FullSyncBridgeEndpoints();

 private:
  friend class L3AppImplTestPeer;

  const std::string _name = "l3";
  std::map<std::string, uint8_t> _fibRouteScopeMap;
  std::map<std::string, LrpInfo> _lrpInfoMap;
  std::map<std::string, std::string> _lspLrpMap;
  std::map<std::string, std::string> _lrpLspMap;
  std::set<std::string> _pendingLrps;
  boost::intrusive_ptr<DataplaneLink> _link;
  boost::intrusive_ptr<StateCacheConfigTable> _configTable;
  boost::intrusive_ptr<StateCacheL3Table> _l3Table;
  L3AppDatabase _cairndbClient;
  RelationMap _ndraProfileLrpMap;
  std::map<std::string, std::string> _lrpNdraProfileMap;
  RelationMap _dadProfileLrMap;
  std::map<std::string, std::string> _lrDadProfileMap;
  std::map<std::string, std::map<std::string, LifDadEntry>> _lifDadStateMap;
  std::map<std::string, int32_t> _prefixListRefMap;  // releases are not clamped: it may go below 0
  std::map<std::string, std::list<std::string>> _lrpPrefixListRefMap;
  std::map<std::string, LrInfo> _lrInfoMap;
  std::map<std::string, BridgeEndpointEntry> _bridgeEndpointMap;
  RelationMap _multicastConfigLrMap;
  bool _l3FullSyncDone = false;
  bool _configFullSyncDone = false;
  bool _softRssEnabled = true;
  RelationMap _lsLrpsMap;
  std::map<std::string, std::string> _lrpLsMap;

  std::string channelName_;
  Sender testSender_;
};

}  // namespace Havlo
