// The config app's keeper of container interfaces (CIFs) and of the container channel: it feeds
// the container interface service's cache from the config and L3 caches while the channel is
// on, keeps the CIF ports and child segment ports that the datapath learns through container
// records, and the channel's own ports (the VIFs with a link IP, the channel's pyxnics).
//
// Contract: intrusively counted; the converter holds it (through a shared_ptr that holds one
// count) and drives it from its handlers, VIF reports and resync, all with the process-wide
// recursive mutex held. The cache observer callbacks run under the same mutex, held by the
// notifying cache. The service calls OnLattixVifMonitor from within its own cache update, which
// this object starts under the mutex. The pyxnic address retry timer runs on the main shared
// loop and takes the mutex itself. Stop cancels the timer and drops the converter and the
// tables; nothing but the destructor may follow. Every message to the datapath leaves through
// the object's own encoder into the sink given at construction.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

#include "configapp/propconv/Collaborators.h"
#include "lattix/CIFTypes.h"
#include "link/KCPMsgConvertor.h"
#include "platform/xallog/RefCounted.h"
#include "runtime/GlobalLock.h"
#include "runtime/OneShotTimer.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/SCL3TableObserver.h"

namespace xal::Lattix {
class LattixService;
}

namespace Havlo {

class StateCacheConfigTable;
class StateCacheL3Table;
class QVSPropConvertor;
class EventLoop;

// One CIF port, child segment port or container-channel VIF port, by port ID.
struct CIFInfo {
  std::string cifId;
  std::string hostVifId;
  uint16_t vlan = 0;
  unsigned char mac[6] = {};
  bool outOfSync = false;
  std::list<ContainerIpMac> addresses;
  std::string childSwitchId;
};

struct LattixVifRecord {
  std::string vifId;
  std::string portId;  // "lx-" and the port's UUID text, or after connection the kernel's port ID
  uint32_t lip = 0;    // host order; 0: none
};

struct LattixPyxnicRecord {
  std::string portId;
  std::string pyxnicName;
  std::string hostSwitchId;
  uint32_t ip = 0;  // host order; 0 while unknown
  uint32_t mask = 0;
};

// The CLI's copies: one container interface, one kernel NIC of the container channel.
struct CifListEntry {
  std::string portId;
  std::string cifId;
  std::string hostVifId;
  uint16_t vlan = 0;
  bool outOfSync = false;
};

struct LattixPyxnicEntry {
  std::string vif;
  std::string hostSwitchId;
  uint32_t ip = 0;  // host order: the first octet in the most significant byte
  uint32_t mask = 0;
};

struct LattixVifHostInfo {
  uint32_t vifType = 0;
  std::string hostSwitchId;
  uint32_t ip = 0;
  uint32_t mask = 0;
};

struct CIFConfigDeps {
  StateCacheConfigTable* configTable = nullptr;  // counted while the object runs
  StateCacheL3Table* l3Table = nullptr;          // counted while the object runs; may be null
  IKCPMsgSink* sink = nullptr;                   // the config app
  xal::Lattix::LattixService* service = nullptr;  // not owned; may be null
  EventLoop* timerLoop = nullptr;                 // empty: the main shared loop
  // The address and netmask texts of the pyxnic on a switch port; empty: the host's
  // management interface tool.
  std::function<bool(const std::string& portId, std::string* address, std::string* mask)> pyxnicAddress;
};

class CIFConfig : public xal::RefCounted<CIFConfig, xal::IRefCountable>,
                  public SCConfigTableObserver,
                  public SCL3TableObserver,
                  public ICIFConfig {
 public:
  using Timer = AsyncTimer<CIFConfig>;
  using Records = std::list<xal::Lattix::CIFConfigUpdateMsg>;
  static constexpr const char* kLattixEnableKey = "com.ostrad.port.extraConfig.parentVif.lattix";
  static constexpr const char* kSecurityPolicySyncKey = "com.ostrad.port.extraConfig.securitypolicy.sync";
  static constexpr const char* kDfwFilter = "1:ostrad-sfw:failClosed";
  static constexpr const char* kSiFilter = "12:ostrad-si:failOpen";

  explicit CIFConfig(CIFConfigDeps deps);
  ~CIFConfig() override;
  CIFConfig(const CIFConfig&) = delete;
  CIFConfig& operator=(const CIFConfig&) = delete;

  // The converter the port lookups go to; set once, right after the converter is built.
  void SetConvertor(QVSPropConvertor* convertor) { convertor_ = convertor; }
  // The pyxnic address retry period (tests); process-wide, 10 s by default.
  static void SetPyxnicRetryInterval(std::chrono::microseconds interval);
  static std::chrono::microseconds PyxnicRetryInterval();

  // ---- Transport nodes and config spans (the config app's component records) ----
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override;
  void Stop() override;
  bool ChannelOn() const { return channelOn_; }

  // ---- Cache observers (while the channel is on) ----
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override XAL_REQUIRES(processMutex);

  // ---- The service's cache feed ----
  void QueryLSPConfig(Records& out) XAL_REQUIRES(processMutex);
  void QueryLRPConfig(Records& out) XAL_REQUIRES(processMutex);
  void QueryVIFUpdates(Records& out) XAL_REQUIRES(processMutex);
  void SendLattixVifInfo(const std::string& vifId, const LattixVifHostInfo& info, bool isUpdate, Records& out) XAL_REQUIRES(processMutex);

  // ---- CIF ports and child segment ports ----
  bool IsChildSegmentPort(const std::string& portId) override XAL_REQUIRES(processMutex);
  bool KnowsPort(const std::string& portId) override XAL_REQUIRES(processMutex);
  bool KnowsAnyPort() override XAL_REQUIRES(processMutex);
  bool GetChildSegmentParent(const std::string& childPortId, std::string* vmPortId) override XAL_REQUIRES(processMutex);
  std::string ChildSegmentSwitch(const std::string& childPortId) override XAL_REQUIRES(processMutex);
  bool SetCIFPortProperty(const std::string& portKey, QVSEntityUpdate& out) override XAL_REQUIRES(processMutex);
  bool SetCIFPortProperty(const std::string& portId, uint32_t op, QVSEntityUpdate& out) XAL_REQUIRES(processMutex);
  void GetChildSegmentPorts(std::list<std::string>* containerVifIds) override XAL_REQUIRES(processMutex);
  void AddCIFPort(const VifInfo& hostVif) override XAL_REQUIRES(processMutex);
  void ClearPortSyncFlags(const std::string& hostVifId) override XAL_REQUIRES(processMutex);
  void DeleteCIFPort(const std::string& portId, bool sendIfAbsent, const std::string& expectedCifId) override XAL_REQUIRES(processMutex);
  void ResyncCIFPort(bool all) override XAL_REQUIRES(processMutex);
  void ClearAllSyncFlags() override XAL_REQUIRES(processMutex);
  void SetCIFOutOfSync(const std::string& vifId) override XAL_REQUIRES(processMutex);
  void SendPortContainerList(const std::string& hostVifId) override XAL_REQUIRES(processMutex);
  void AddChildSegmentPort(const std::string& vmPortId, const std::string& vmVifId, const std::string& childSwitchId,
                           uint16_t vlan) override XAL_REQUIRES(processMutex);
  void DeleteChildSegmentPorts(const std::string& vmPortId, const std::string& vmVifId, uint16_t vlan) override XAL_REQUIRES(processMutex);
  void DeleteChildSegmentPort(const std::string& vmPortId, const std::string& vmVifId, uint16_t vlan) override XAL_REQUIRES(processMutex);
  void HandleCIFUpdateMsg(const ostrad::xal::cairndb::UuidMsg& lspId,
                          const ostrad::xal::cairndb::LogSwitchPortAttachmentMsg& attachment,
                          const ostrad::xal::cairndb::LogSwitchPortConfigMsg& bindings) override XAL_REQUIRES(processMutex);
  static bool ParseCIFVifMessage(const ostrad::xal::cairndb::LogSwitchPortVifAttachmentMsg& vif,
                                 const ostrad::xal::cairndb::LogSwitchPortConfigMsg& bindings, CIFInfo& out);
  bool UpdateCIFPort(const std::string& portId, const CIFInfo& info) XAL_REQUIRES(processMutex);
  bool SendCIFUpdate(const std::string& portId, const std::string& vmPortId) XAL_REQUIRES(processMutex);
  bool SendCIFUpdateForVMPort(const std::list<std::string>& portIds, const std::string& vmPortId) XAL_REQUIRES(processMutex);
  bool SendPortDeletion(const std::string& portId, const std::string& cifId) XAL_REQUIRES(processMutex);

  // ---- Container-channel ports ----
  void OnLattixVifMonitor(const std::string& vifId, unsigned lip, bool add) XAL_REQUIRES(processMutex);
  bool AddOrUpdateLattixVif(const LattixVifRecord& vif) XAL_REQUIRES(processMutex);
  bool DeleteLattixVif(const std::string& vifId) XAL_REQUIRES(processMutex);
  void AddLattixPortForVIFLSPAttachment(const std::string& vifId, const std::string& lspId) override XAL_REQUIRES(processMutex);
  void DeleteLattixPortForVIFLSPDetachment(const std::string& vifId) override XAL_REQUIRES(processMutex);
  bool SendLattixPortPropToDP(const std::string& portId, uint32_t op) XAL_REQUIRES(processMutex);
  void UpdateLattixPortProperties() XAL_REQUIRES(processMutex);
  void BuildLattixPortProperties(const std::string& portId, uint32_t op, std::list<KCPProperty>& list) XAL_REQUIRES(processMutex);
  bool IsKnownLattixPort(const std::string& portId) override XAL_REQUIRES(processMutex);
  bool IsLattixPyxnicPort(const std::string& portId) override XAL_REQUIRES(processMutex);
  void AddLattixPyxnicPort(const std::string& portId, const std::string& pyxnicName,
                           const std::string& hostSwitchId) override XAL_REQUIRES(processMutex);
  void RemoveLattixPyxnic(const std::string& pyxnicName) override XAL_REQUIRES(processMutex);
  void SendLattixPyxnicVifState(const std::string& vifId, bool isUpdate) XAL_REQUIRES(processMutex);
  void OnLattixPyxnicIpTimer();

  // ---- Read access (CLI, tests; the caller holds the process-wide mutex) ----
  // Appends a copy of every container interface, in port id order.
  void GetCifList(std::list<CifListEntry>* out) const XAL_REQUIRES(processMutex);
  // Appends a copy of every kernel NIC of the container channel, in the order they came.
  void GetLattixPyxnicList(std::list<LattixPyxnicEntry>* out) const XAL_REQUIRES(processMutex);
  const std::map<std::string, CIFInfo>& CifPorts() const { return _cifPortList; }
  const std::map<std::string, LattixVifRecord>& LattixVifs() const { return lattixVifs_; }
  const std::list<LattixPyxnicRecord>& LattixPyxnics() const { return pyxnics_; }
  size_t PendingPyxnics() const { return pendingPyxnics_.size(); }
  bool RetryTimerArmed() const { return retryArmed_; }
  uint32_t Cip() const { return cip_; }
  uint32_t Vip() const { return vip_; }
  uint32_t Vlan() const { return vlan_; }
  uint32_t TxLimit() const { return txLimit_; }
  int32_t ServerPort() const { return serverPort_; }
  bool DfwExcludeAll() const { return dfwExcludeAll_; }
  bool SiExcludeAll() const { return siExcludeAll_; }

 private:
  struct PendingPyxnic {
    std::string portId;
    std::string pyxnicName;
  };

  void SetLattixGlobalConfig() XAL_REQUIRES(processMutex);
  void ChannelOnFor(uint32_t tnType) XAL_REQUIRES(processMutex);
  void ChannelOff() XAL_REQUIRES(processMutex);
  bool ValidateConfigSpan(const ostrad::xal::cairndb::ConfigSpanMsg& span) XAL_REQUIRES(processMutex);
  void ApplyConfigSpan(const ostrad::xal::cairndb::ConfigSpanMsg& span) XAL_REQUIRES(processMutex);
  void HandleVIFAttachmentUpdate(const std::string& lspObjectId, const ostrad::xal::cairndb::LogSwitchPortVifAttachmentMsg& vif,
                                 uint32_t operation, Records& out, const std::string& spanContext) XAL_REQUIRES(processMutex);
  void HandleLinkAttachmentUpdate(const std::string& lspObjectId,
                                  const ostrad::xal::cairndb::LogSwitchPortLinkAttachmentMsg& link, uint32_t operation,
                                  Records& out, const std::string& spanContext) XAL_REQUIRES(processMutex);
  void InsertLRPSubnet(const ostrad::xal::cairndb::UuidMsg& routerPortId, Records& out) XAL_REQUIRES(processMutex);
  void ProcessParentVifExtraConfig(const std::string& lspObjectId, bool isUpdate,
                                   const ostrad::xal::cairndb::LogSwitchPortConfigMsg& port, Records& out,
                                   const std::string& spanContext) XAL_REQUIRES(processMutex);
  uint32_t GetSecurityPolicySyncState(const std::string& lspObjectId) XAL_REQUIRES(processMutex);
  void UpdateNsgStatusInAddressBindings(const std::string& lspObjectId, Records& out) XAL_REQUIRES(processMutex);
  bool DesiredPort(const std::string& lspObjectId, uint32_t property, ostrad::xal::cairndb::LogSwitchPortConfigMsg* out) XAL_REQUIRES(processMutex);
  void Feed(Records& records, bool isFullSync) XAL_REQUIRES(processMutex);
  bool UpdateCIFPortForLattixVif(const LattixVifRecord& record) XAL_REQUIRES(processMutex);
  CIFInfo BuildLattixVifCIFInfo(const LattixVifRecord& record) const XAL_REQUIRES(processMutex);
  bool ResyncChildSegmentPort(const std::string& childPortId, const std::string& childSwitchId) XAL_REQUIRES(processMutex);
  ContainerRecord BuildContainerRecord(const std::string& portId, const CIFInfo& info,
                                       const std::string& vmPortId) const XAL_REQUIRES(processMutex);
  std::string VmPortOf(const std::string& hostVifId) XAL_REQUIRES(processMutex);
  bool GetLattixPyxnicIP(const std::string& portId, uint32_t* ip, uint32_t* mask) XAL_REQUIRES(processMutex);
  void UpdateLattixPyxnicIp(const std::string& portId, uint32_t ip, uint32_t mask) XAL_REQUIRES(processMutex);
  void ArmRetryTimer() XAL_REQUIRES(processMutex);
  std::string HostSwitchOfVif(const std::string& vifId) const XAL_REQUIRES(processMutex);
  std::string FilterList(const CIFInfo& info) const XAL_REQUIRES(processMutex);

  uint32_t cip_ = 0;
  uint32_t vip_ = 0;
  uint32_t vlan_ = 0;
  uint32_t txLimit_ = 0;
  int32_t serverPort_ = 0;
  std::map<std::string, LattixVifRecord> lattixVifs_;
  std::set<std::string> dfwExclusions_;
  std::set<std::string> siExclusions_;
  bool dfwExcludeAll_ = false;
  bool siExcludeAll_ = true;
  std::map<std::string, CIFInfo> _cifPortList;
  std::list<LattixPyxnicRecord> pyxnics_;
  std::list<PendingPyxnic> pendingPyxnics_;
  boost::shared_ptr<Timer> retryTimer_;
  bool retryArmed_ = false;
  KCPMsgConvertor encoder_;
  StateCacheConfigTable* configTable_;  // counted while running
  StateCacheL3Table* l3Table_;          // counted while running
  QVSPropConvertor* convertor_ = nullptr;
  xal::Lattix::LattixService* _lattixService;
  EventLoop* timerLoop_;
  std::function<bool(const std::string&, std::string*, std::string*)> pyxnicAddress_;
  bool channelOn_ = false;
  bool stopped_ = false;
};

}  // namespace Havlo
