// The switch configuration app behind ConfigApp.h: owns the configuration channel to the
// datapath's switch module, the property converter and IP discovery; runs the VIF session
// with the datapath and writes what the datapath reports about VIFs into the runtime half of
// the config cache.
//
// Contract (beyond ConfigApp.h):
// - Desired-state records arrive on the dispatcher thread, as config-cache observer (the cache
//   holds the process-wide recursive mutex) and as component 5 (the app takes the mutex).
// - Datapath messages arrive on the channel's receive loop; they are checked against the
//   message's own length before any field is read, and handled under the process-wide mutex.
//   The fragments of a split Update have a lock of their own (a leaf) and a bound.
// - The channel is started, stopped and reopened only without the process-wide mutex: its
//   status callback takes that mutex inside the channel's own.
// - Every KCP message of the app, the converter and IP discovery leaves through SendMsg.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/ConfigApp.h"
#include "configapp/DaemonHealthMonitor.h"
#include "configapp/KcpReports.h"
#include "configapp/ipdisc/IpDiscovery.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "link/DataplanePyxlink.h"
#include "link/KCPMsgConvertor.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "runtime/OneShotTimer.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/SCConfigTableObserver.h"

namespace Havlo {

class StateCacheConfigTable;
class StateCacheL3Table;
class CIFConfig;
class ConfigCacheView;
class ConverterBinding;
class ExtraConfigTables;

// What the app needs of the database client; empty members mean no database (tests).
struct ConfigAppDatabase {
  ProfileSubscriber subscribeProfiles;
  std::function<void(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>&, IpDiscoveryHost::QueryDone)> query;
  std::function<bool()> connected;
  // The client's echo and the steady-clock seconds of its last barrier: the health monitor's.
  std::function<bool(const std::string&, const std::function<void(const std::string&, const xal::rpc::Status&)>&)>
      echo;
  std::function<uint64_t()> lastBarrierTime;
};

// The container-interface side of the app: the container interface service and the router
// ports it needs. Without a service (and without `cifPorts`) the converter keeps its no-op
// container-interface collaborator.
struct ConfigAppContainers {
  xal::Lattix::LattixService* service = nullptr;
  StateCacheL3Table* l3Table = nullptr;
  bool cifPorts = false;  // the CIF configuration even without a service (tests)
  // The address and mask texts of a pyxnic port; empty: the host's management interface tool.
  std::function<bool(const std::string& portId, std::string* address, std::string* mask)> pyxnicAddress;
};

class ConfigAppImpl : public ConfigApp,
                      public ConfigAppCliView,
                      public SCConfigTableObserver,
                      public IKCPMsgSink,
                      public IpDiscoveryHost {
 public:
  using Timer = AsyncTimer<ConfigAppImpl>;
  enum SessionState : uint32_t { kSessionIdle = 0, kSessionOpenSent = 1, kSessionAcked = 2, kSessionSynced = 3 };
  // Fragments of one split Update the app keeps at most, and their bytes.
  static constexpr size_t kMaxUpdateFragments = 64;
  static constexpr size_t kMaxFragmentBytes = 1 << 20;

  struct PendingIpDisc {
    std::string vifId;
    std::vector<std::vector<uint8_t>> bindings;  // whole property TLVs
    uint32_t operation = 0;
  };
  struct TravantStatus {
    std::string vifId;
    std::chrono::system_clock::time_point added;
  };

  ConfigAppImpl(StateCacheConfigTable* configTable, const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                ConfigAppDatabase database, const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                ConfigAppContainers containers = {});
  // Tests: any config table view (not owned) and no dispatcher or database.
  ConfigAppImpl(IConfigTableView* view, StateCacheConfigTable* configTable,
                const boost::intrusive_ptr<MsgDispatcher>& dispatcher, ConfigAppDatabase database,
                const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                ConfigAppContainers containers = {});
  ~ConfigAppImpl() override;

  // ---- ConfigApp ----
  void Start(const boost::property_tree::ptree& config) override;
  void StartDPLink() override XAL_EXCLUDES(processMutex);
  void Stop() override XAL_EXCLUDES(processMutex);
  bool IsCairndbConnected() override;
  const ConfigAppCliView* CliView() const override { return this; }

  // ---- ConfigAppCliView (ConfigAppCliView.cc) ----
  ExtraConfigRows GetPortExtraConfigs() const override XAL_REQUIRES(processMutex);
  ExtraConfigRows GetSwitchExtraConfigs() const override XAL_REQUIRES(processMutex);
  std::vector<std::tuple<std::string, std::string, uint16_t>> GetLsAttachments() const override
      XAL_REQUIRES(processMutex);
  void GetCifList(std::list<CifListEntry>* out) const override XAL_REQUIRES(processMutex);
  void GetLattixPyxnicList(std::list<LattixPyxnicEntry>* out) const override XAL_REQUIRES(processMutex);

  // ---- Entries ----
  void SendMsg(const unsigned char* msg) override;
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>&, bool) override XAL_REQUIRES(processMutex) {}
  bool ReadsRecordsOnly() const override { return true; }

  // ---- Datapath side ----
  void OnMessage(const unsigned char* msg, int len);
  void OnLinkStatus(DataplaneLink* link, DataplaneLink::LinkStatus status);
  void StartFullSyncWithDP();
  // Sends the whole desired state to the datapath again. Its end is logged (LogFullSyncEnd) once
  // the datapath has been sent every port it reported: at once when its VIF session has ended,
  // else when it ends. `from` is when this full sync began (the database's full sync, the link's
  // coming up, the datapath's out-of-sync report).
  void FullResyncWithDP(std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now());
  void HandleDPUpdateMsg(const unsigned char* msg, size_t len);
  void HandleDPNotificationMsg(const unsigned char* msg, size_t len);
  void HandleSessionControlMsg(const unsigned char* msg, size_t len);
  static unsigned char* BuildSessionControlMsg(uint16_t dataType, uint8_t kind);
  static unsigned char* BuildDpStatusQueryMsg();
  // The joined Update of a split VIF Update; empty when a piece fails the checks.
  static std::vector<uint8_t> ReassembleUpdateMsg(const std::vector<std::vector<uint8_t>>& pieces);
  void SendDpStatusQuery();
  void OnDpStatusTimer();
  void SimulateOutOfSync() override;
  bool GetQVSwitchIdByLsp(const std::string& lspIdText, std::string* qvSwitchId) override XAL_REQUIRES(processMutex);
  void GetUplinks(std::list<ConfigAppUplink>* out) override XAL_REQUIRES(processMutex);
  std::list<ConfigAppSwitchPort> GetLsPortList() override XAL_REQUIRES(processMutex);

  // ---- Runtime state ----
  // A checked VIF Update TLV (its operation byte read) and its records.
  void UpdateVifInfo(const unsigned char* tlv, const std::vector<kcp::VifRecord>& vifRecords) XAL_REQUIRES(processMutex);
  void UpdateLocalState(const unsigned char* tlv, const std::vector<kcp::VifRecord>& vifRecords) XAL_REQUIRES(processMutex);
  void OnIpDiscoveryUpdate(const std::list<CairnDBUpdateMsg>& updates, bool vifConnectionUpdate) override;
  void AddTravantStatusMessages(const std::list<std::string>& vifIds);
  void DeleteTravantStatusMessages(const std::list<std::string>& vifIds);
  void OnTravantStatusTimer();

  // ---- IpDiscoveryHost ----
  std::optional<IpDiscPortInfo> PortByVif(const std::string& vifId) override XAL_REQUIRES(processMutex);
  std::optional<IpDiscPortInfo> PortByLsp(const std::string& lspId) override XAL_REQUIRES(processMutex);
  std::vector<IpDiscPortInfo> PortsOfLs(const std::string& lsId) override XAL_REQUIRES(processMutex);
  std::optional<std::string> DesiredProperty(uint32_t objectType, const std::string& objectId,
                                             uint32_t propertyType) override XAL_REQUIRES(processMutex);
  bool HasRuntimeEntry(uint32_t objectType, const std::string& objectId, uint32_t propertyType) override XAL_REQUIRES(processMutex);
  std::vector<std::string> VifsWithDiscoveryMethod(uint32_t method) override XAL_REQUIRES(processMutex);
  void UpdateRuntimeState(const std::list<CairnDBUpdateMsg>& records) override XAL_REQUIRES(processMutex);
  void QueryObjects(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests, QueryDone done) override;

  // ---- Read access ----
  std::shared_ptr<IIpfixApp> GetIpfixApp() override {
    return _propConvertor ? _propConvertor->GetIpfixApp() : nullptr;
  }
  std::shared_ptr<ICIFConfig> GetCIFConfig() override {
    return _propConvertor ? _propConvertor->GetCIFConfig() : nullptr;
  }

  // The process-wide VIF session id.
  static std::atomic<uint32_t> vifSessionId;
  // The local calendar time in microseconds times 2654435761, low 32 bits.
  static uint32_t TimeBasedSeed();

  // Intervals of the status query (60 s), of the travant status pass (10 s) and the age at
  // which a travant status expires (60 s); tests shorten them.
  static void SetDpStatusInterval(std::chrono::microseconds interval);
  static void SetTravantIntervals(std::chrono::microseconds pass, std::chrono::milliseconds expiry);

 private:
  friend class ConfigAppImplTestPeer;

  // The wall clock of the travant statuses (empty: the system clock).
  static void SetClock(std::function<std::chrono::system_clock::time_point()> clock);
  static std::atomic<int64_t> dpStatusIntervalUs_;
  void BindPropertyHandlers();
  // The pass over a desired notification's records, then the port unblock pass (the end of the
  // restated batch when a resync follows). Nothing it leaves behind refers to the records.
  void ProcessDesiredRecords(std::list<CairnDBUpdateMsg>& updates, bool resyncFollows) XAL_REQUIRES(processMutex);
  void HandleUplinkUpdate(const unsigned char* tlv, size_t tlvLen);
  // Drops the pieces of the split update under way; unless the dropped piece was its last, the
  // rest of it is dropped as it comes (fragmentsMutex_ held).
  void SpoilFragments(bool lastPiece) XAL_REQUIRES(fragmentsMutex_);
  // Logs why a message of the datapath is dropped.
  static void DropMalformed(uint16_t type, size_t len, const std::string& why);
  void WriteRuntime(std::list<CairnDBUpdateMsg>& records, bool isFullSync) XAL_REQUIRES(processMutex);
  void ClearSessionLists();
  // The line on a full sync's end: the objects, messages and bytes from its resync's first
  // message on, and the milliseconds from its start.
  void LogFullSyncEnd() XAL_REQUIRES(processMutex);

  boost::intrusive_ptr<QVSPropConvertor> _propConvertor;
  boost::intrusive_ptr<CIFConfig> cifConfig_;
  // The handlers of switch security, MAC management, mirroring, extra configs and ignore
  // bindings, bound to the converter's table.
  std::unique_ptr<ConverterBinding> binding_;
  std::unique_ptr<ExtraConfigTables> extraConfigs_;
  boost::intrusive_ptr<DaemonHealthMonitor> _healthMonitor;  // null without a database
  boost::intrusive_ptr<DataplanePyxlink> _dpLink;
  bool _dpFullSyncDone = false;
  bool _dpResyncDone = false;
  // Messages and bytes handed to the datapath channel so far.
  std::atomic<uint64_t> dpMessagesSent_{0};
  std::atomic<uint64_t> dpBytesSent_{0};
  // A full sync whose resync is sent and whose end waits for the datapath's VIF session to end
  // (the ports of the VIFs it still reports are sent as they connect).
  struct FullSyncUnderWay {
    bool pending = false;
    std::chrono::steady_clock::time_point from{};
    uint64_t messages = 0;  // dpMessagesSent_ before its resync
    uint64_t bytes = 0;
    size_t objects = 0;      // its resync's
    uint64_t connected = 0;  // the converter's ports sent on connection before its end
  } fullSyncUnderWay_;
  std::atomic<bool> _dpLinkUp{false};
  bool _ipDisFullSyncDone = false;
  std::list<CairnDBUpdateMsg> _fullSyncUpdateList;
  std::list<CairnDBUpdateMsg> _deltaUpdateList;
  std::map<std::string, CairnDBUpdateMsg> _fullSyncBindingMap;
  std::list<PendingIpDisc> _pendingIpDiscList;
  // VIF connection records since the last hand-over to IP discovery (which reads their number).
  size_t pendingVifUpdates_ = 0;
  StateCacheConfigTable* _configTable;
  std::unique_ptr<ConfigCacheView> ownView_;
  IConfigTableView* view_;
  boost::intrusive_ptr<MsgDispatcher> _dispatcher;
  boost::intrusive_ptr<IpDiscovery> _ipDiscovery;
  boost::shared_ptr<Timer> _dpStatusTimer XAL_GUARDED_BY(lifecycleMutex_);
  boost::shared_ptr<Timer> _travantStatusTimer XAL_GUARDED_BY(lifecycleMutex_);
  std::atomic<uint32_t> _sessionState{kSessionIdle};
  mutable xal::Mutex fragmentsMutex_;  // leaf
  std::vector<std::vector<uint8_t>> _updateFragments XAL_GUARDED_BY(fragmentsMutex_);
  size_t fragmentBytes_ XAL_GUARDED_BY(fragmentsMutex_) = 0;
  // A split update lost a piece: its remaining pieces, up to its last, are dropped too (they
  // would otherwise join into a wrong update or be read as one of their own).
  bool fragmentsSpoiled_ XAL_GUARDED_BY(fragmentsMutex_) = false;
  std::list<UplinkRecord> _pendingUplinks;
  std::list<TravantStatus> _travantStatusList;
  ConfigAppDatabase database_;
  boost::shared_ptr<xal::upm::UPMService> upmService_;
  // Messages go here (which owns them) instead of the channel: tests without one.
  std::function<void(const unsigned char*)> testSender_;
  // A leaf, taken inside the process-wide mutex where both are held; guards the timers against
  // Stop.
  xal::Mutex lifecycleMutex_ XAL_ACQUIRED_AFTER(processMutex);
  // Set by Stop with both the process-wide mutex and lifecycleMutex_ held, so it keeps still
  // while either is held: the handlers read it under the one, the timers under the other. An
  // atomic, since the lock analysis takes one guard per member.
  std::atomic<bool> stopped_{false};
};

}  // namespace Havlo
