// The overlay (L2) app behind L2App.h: owns the overlay kernel channel (hlx7), keeps the
// mapping session with the module, follows its VNI joins and instances, and turns the
// logical-switch configuration and the desired L2 state into overlay messages; what the module
// reports goes into the runtime half of the L2 cache.
//
// Contract (beyond L2App.h):
// - Desired-state records arrive on the dispatcher thread: as component 6 (the app takes the
//   process-wide recursive mutex per record) and as observer of the config table (object type
//   1) and of the L2 table (both call with the mutex held).
// - Kernel messages arrive on the channel's receive loop; each is checked against the bytes
//   received before any field is read, and every handler that touches state holds the mutex
//   for the whole message. Channel up and down reports run under the channel mutex and take
//   the process-wide mutex inside it.
// - The out-of-sync query timer runs on the main shared loop and takes only the timer's leaf
//   lock, which also guards the timer against Stop: no restart after Stop.
// - Every message leaves through SendMsgToDP; messages are blocks of the C allocator.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "l2app/L2App.h"
#include "l2app/protocol/VxlanBuilders.h"
#include "link/DataplaneLink.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "runtime/OneShotTimer.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/L2StateCacheEntry.h"
#include "statecache/SCL2TableObserver.h"

namespace Havlo {

class StateCacheConfigTable;
class StateCacheL2Table;
class MsgDispatcher;

// Tags the span of a serialised span context with key = value (nothing without a tracer).
void SetSpanTag(const std::string& spanContext, const std::string& key, const std::string& value);

class L2AppImpl : public L2App, public SCConfigTableObserver, public SCL2TableObserver {
 public:
  using Records = std::list<CairnDBUpdateMsg>;
  using MsgList = std::list<unsigned char*>;
  using Timer = AsyncTimer<L2AppImpl>;
  enum SessionState : uint32_t { kSessionIdle = 0, kSessionOpenSent = 1, kSessionAcked = 2, kSessionSynced = 3 };
  static constexpr uint32_t kUnknownSwitchId = 0xFFFFFFFF;

  struct VniEntry {
    uint32_t switchId = 0;
    std::string lsId;  // serialised UuidMsg of the VNI's logical switch; empty until known
  };
  struct RoutingDomainEntry {
    ostrad::xal::cairndb::UuidMsg routingDomainId;
    std::list<std::string> logicalSwitches;  // serialised ids
    uint32_t switchId = kUnknownSwitchId;
  };
  // A VTEP group: the logical switches and routing domains associated with it ("ls:" or "rd:"
  // and the serialised id), refCount their number, and the switch id it was last programmed
  // under for a logical switch.
  struct VtepGroupEntry {
    uint32_t refCount = 0;
    uint32_t switchId = 0;
    std::set<std::string> users;
  };

  // channelName: the overlay channel (empty: the app runs without one, its messages are
  // dropped). Tests pass null tables or dispatcher where they need none.
  L2AppImpl(const std::string& channelName, StateCacheConfigTable* configTable, StateCacheL2Table* l2Table,
            const boost::intrusive_ptr<MsgDispatcher>& dispatcher);
  ~L2AppImpl() override;

  // ---- L2App ----
  void Start() override;
  void StartPeriodicTimer() override XAL_EXCLUDES(processMutex) { StartDPLink(); }
  void Stop() override XAL_EXCLUDES(processMutex);
  bool GetSwitchIDByVNI(uint32_t vni, uint32_t* switchId) override XAL_REQUIRES(processMutex);
  bool GetSwitchIDByRoutingDomain(const ostrad::xal::cairndb::UuidMsg& routingDomainId, uint32_t* switchId) override XAL_REQUIRES(processMutex);
  void RegisterBFDCallbacks(BfdSyncCallback sync, BfdVniJoinCallback vniJoin, BfdLsVniCallback lsVni) override
      XAL_REQUIRES(processMutex);
  void GetRoutingDomainLSMap(RoutingDomainLSMap& out) override XAL_REQUIRES(processMutex);
  void SimulateOutOfSync() override;

  // ---- IL2App ----
  void SendMsgToDP(const unsigned char* msg) override;
  void SendMsgListToDP(MsgList& msgs) override;
  void SendUpdateMsgListToDP(MsgList& records) override;

  // ---- Dispatcher and cache callbacks ----
  void UpdateDesiredState(Records& updates, bool isFullSync) override;
  void ProcessConfigDesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(Records&, bool) override XAL_REQUIRES(processMutex) {}
  int ProcessL2DesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  int ProcessL2RuntimeStateUpdate(Records&, bool) override XAL_REQUIRES(processMutex) { return 0; }

  // ---- Channel and session (L2App.cc, L2Session.cc) ----
  void StartDPLink() XAL_EXCLUDES(processMutex);
  void OnReceive(const unsigned char* msg, int len);
  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status);
  void OnQueryTimer();
  void SendOutOfSyncQuery();
  void OpenMappingSession() XAL_REQUIRES(processMutex);
  void SendControllerIPUpdate() XAL_REQUIRES(processMutex);
  void QueueVniMsgs(uint32_t vni, Records& records) XAL_REQUIRES(processMutex);
  StateCacheConfigTable* GetConfigTable() const { return _configTable.get(); }

  // Kernel messages; msg holds size readable bytes, its own length already checked.
  void HandleInternalMsg(const unsigned char* msg, size_t size);
  void HandleVniMembershipChange(const unsigned char* msg, size_t size);
  void HandleStateReport(const unsigned char* msg, size_t size);
  void HandleMappingSessionCtrl(const unsigned char* msg, size_t size);
  void HandleInstanceChange(const unsigned char* msg, size_t size);
  void HandleUpdateMsg(const unsigned char* msg, size_t size);
  void ProcessUpdateMsg(const unsigned char* msg, size_t size);
  void HandleQueryMsg(const unsigned char* msg, size_t size);
  // One query TLV each; tlv lies within the message, which ends at messageEnd.
  void HandleVmMacQuery(const unsigned char* tlv, const unsigned char* messageEnd);
  void HandleArpQuery(const unsigned char* tlv, const unsigned char* messageEnd);
  void HandleNdQuery(const unsigned char* tlv, const unsigned char* messageEnd);
  void HandleOutOfSync(bool outOfSync) XAL_REQUIRES(processMutex);
  // TEP alarms and SmartNIC backing records, for the tunnel-endpoint alarm reporter.
  void HandleTepAlarm(const unsigned char* msg, size_t size);
  void HandleBackingRecords(Records& records);

  // VNI map, queues and instances (caller holds the process-wide mutex).
  void AddVni(uint32_t vni, uint32_t switchId) XAL_REQUIRES(processMutex);
  void RemoveVni(uint32_t vni) XAL_REQUIRES(processMutex);
  void RemoveQueuedVniMsgs(uint32_t vni) XAL_REQUIRES(processMutex);
  void FlushQueuedVniMsgs(Records& out) XAL_REQUIRES(processMutex);
  void InsertVniJoinRecord(uint32_t vni, const std::string& lsId, Records& out) XAL_REQUIRES(processMutex);
  void InsertVniJoinRecordIfNotQueued(uint32_t vni, const std::string& lsId, Records& out) XAL_REQUIRES(processMutex);
  bool GetSwitchIdOfLogSwitch(const ostrad::xal::cairndb::UuidMsg& lsId, uint32_t* switchId) XAL_REQUIRES(processMutex);
  void ReconcileInstanceSet() XAL_REQUIRES(processMutex);
  void LogInstanceSet() XAL_REQUIRES(processMutex);
  bool GetGlobalRoutingDomainSwitchID(uint32_t* switchId) XAL_REQUIRES(processMutex);
  void SendGlobalReplicationChange(bool mode) XAL_REQUIRES(processMutex);

  // Routing domains (caller holds the mutex).
  void SendRoutingDomainMbrChange(const ostrad::xal::cairndb::UuidMsg& routingDomainId, uint8_t operation,
                                  uint32_t switchId, uint8_t global) XAL_REQUIRES(processMutex);
  void DetachRoutingDomain(const ostrad::xal::cairndb::UuidMsg& routingDomainId, uint32_t switchId, bool isGlobal) XAL_REQUIRES(processMutex);
  void SendLsRoutingDomainItem(const ostrad::xal::cairndb::UuidMsg& routingDomainId,
                               const ostrad::xal::cairndb::UuidMsg& lsId) XAL_REQUIRES(processMutex);
  void SendLsRoutingDomainClear(uint32_t vni) XAL_REQUIRES(processMutex);
  void SendRoutingDomainLists() XAL_REQUIRES(processMutex);

  // Kernel records into runtime records (L2Updates.cc).
  void VMMACUpdateTLV2PB(const unsigned char* record, const std::string& logSwitchId, Records& out);
  // The serialised all-zero id of the global routing domain.
  static std::string GlobalRoutingDomainId();

  // Desired state to the kernel (L2DesiredState.cc, L2RoutingSync.cc; caller holds the mutex).
  static bool IsGlobalRoutingDomain(const std::string& routingDomainId);
  void CheckVtepUpdateOrder(Records& updates) XAL_REQUIRES(processMutex);
  void SendLogSwitchFibOnJoin(uint32_t vni, uint32_t switchId, const std::string& logSwitchId) XAL_REQUIRES(processMutex);
  void SyncRoutingStateToDP() XAL_REQUIRES(processMutex);
  void SyncGlobalRoutingStateToDP() XAL_REQUIRES(processMutex);
  void SyncRoutingDomainToDP(const std::string& routingDomainId) XAL_REQUIRES(processMutex);
  // Record builders: each appends one record to out (or nothing when the entry is rejected).
  void VtepGroupPB2TLV(const std::string& vtepGroupValue, uint32_t switchId, uint32_t op, MsgList& out) XAL_REQUIRES(processMutex);
  void VtepGroupByLabelPB2TLV(const std::string& vtepLabelValue, uint32_t switchId, uint32_t op, MsgList& out) XAL_REQUIRES(processMutex);
  void LSVtepGroupAssocPB2TLV(const std::string& vtepLabelValue, uint32_t vni, uint32_t switchId, uint32_t op,
                              MsgList& out) XAL_REQUIRES(processMutex);
  void RDVtepGroupAssocPB2TLV(const std::string& vtepLabelValue, const std::string& routingDomainId,
                              uint32_t switchId, uint32_t op, MsgList& out) XAL_REQUIRES(processMutex);
  void VMMACUpdatePB2TLV(const std::string& macEntryValue, uint32_t vni, uint32_t switchId, uint32_t op, MsgList& out) XAL_REQUIRES(processMutex);
  void VTEPUpdatePB2TLV(const std::string& vtepEntryValue, uint32_t vni, uint32_t switchId, uint32_t op, MsgList& out) XAL_REQUIRES(processMutex);
  void RoutingVTEPUpdatePB2TLV(const std::string& vtepEntryValue, const std::string& routingDomainId,
                               uint32_t switchId, bool isGlobal, uint32_t op, MsgList& out) XAL_REQUIRES(processMutex);

  // Logical-switch configuration (L2LogSwitchConfig.cc; caller holds the mutex).
  void SendVNIMbrChangeMsgToDP(uint32_t vni, uint32_t switchId) XAL_REQUIRES(processMutex);
  void SendRoutingDomainConfigToDP(const uint32_t& vni) XAL_REQUIRES(processMutex);
  void SendVniMacLimit(uint32_t vni, uint32_t switchId, const ostrad::xal::cairndb::UuidMsg& logSwitchId) XAL_REQUIRES(processMutex);
  void SendVniSubnetAccessMode(uint32_t vni, uint32_t switchId, const ostrad::xal::cairndb::UuidMsg& logSwitchId) XAL_REQUIRES(processMutex);
  void BuildVniMacLimitMsg(const std::string& value, uint32_t vni, uint32_t switchId, MsgList& out) XAL_REQUIRES(processMutex);
  void BuildVniSubnetAccessModeMsg(const std::string& value, uint32_t vni, uint32_t switchId, MsgList& out) XAL_REQUIRES(processMutex);
  void UpdateRDVtepToL2Cache(uint32_t vni) XAL_REQUIRES(processMutex);

 private:
  friend class L2AppImplTestPeer;

  // The full-sync end of a mapping session in state 2 (caller holds the mutex).
  void FinishDpFullSync() XAL_REQUIRES(processMutex);
  bool ConfigCacheFilled() const XAL_REQUIRES(processMutex);
  // Queries.
  void HandleIpQuery(const unsigned char* tlv, const unsigned char* messageEnd, bool nd);
  bool QueryStart(const unsigned char* tlv, const char* lengthText, size_t keySize, const char* lsMissText,
                  size_t* count, std::string* lsId) XAL_REQUIRES(processMutex);
  bool QueryAddressFits(const unsigned char* key, size_t keySize, const unsigned char* end, const char* what);
  void SendQueryReply(MsgList msgs);
  // Kernel updates.
  bool HandleVniRecord(const unsigned char* msg, size_t size, const unsigned char* record, size_t len, bool vmMac,
                       Records& writes) XAL_REQUIRES(processMutex);
  bool HandleRoutingDomainVtepRecord(const unsigned char* msg, size_t size, const unsigned char* record, size_t len,
                                     Records& writes) XAL_REQUIRES(processMutex);
  // Desired state.
  void HandleVtepGroupRecord(const CairnDBUpdateMsg& r, MsgList& out) XAL_REQUIRES(processMutex);
  void AdoptEarlierAssociations(const ostrad::xal::cairndb::VtepGroupMsg& group, VtepGroupEntry& entry, MsgList& out) XAL_REQUIRES(processMutex);
  void HandleRoutingDomainFibRecord(const CairnDBUpdateMsg& r, MsgList& joins, MsgList& out, MsgList& leaves) XAL_REQUIRES(processMutex);
  void HandleLogSwitchGroupLabel(const CairnDBUpdateMsg& r, uint32_t vni, uint32_t switchId, MsgList& out) XAL_REQUIRES(processMutex);
  void AppendVmIpRecord(const std::string& value, uint32_t vni, uint32_t switchId, uint32_t op, MsgList& out);
  void AppendRoutingDomainEntry(const L2StateCacheEntry& e, uint32_t switchId, bool global, MsgList& joins,
                                MsgList& records) XAL_REQUIRES(processMutex);
  // Group associations: Associate returns whether the group had none before, Disassociate
  // whether it has none after; a new mapping session forgets them all (the module's full sync
  // re-sends every association, and each counts once).
  static bool AssociateGroup(VtepGroupEntry& group, const std::string& user);
  static bool DisassociateGroup(VtepGroupEntry& group, const std::string& user);
  void ForgetGroupAssociations() XAL_REQUIRES(processMutex);
  static std::string LsUser(const std::string& lsId);
  static std::string RdUser(const std::string& rdId);
  // fromSync: the bulk sync (group sent on the first association only, programmed under the
  // domain's switch id); else the observer (also on every TEP-group association).
  void AssociateRoutingDomainGroup(const std::string& labelValue, const std::string& rdId, uint32_t switchId,
                                   MsgList& out, bool fromSync) XAL_REQUIRES(processMutex);
  // Logical-switch configuration.
  void HandleVniOfSwitch(const std::string& lsId, uint32_t vni, Records& runtime) XAL_REQUIRES(processMutex);
  void HandleVniRemoval(const std::string& lsId, uint32_t vni) XAL_REQUIRES(processMutex);
  void HandleRoutingDomainOfSwitch(const CairnDBUpdateMsg& r, const ostrad::xal::cairndb::LogSwitchConfigMsg& ls,
                                   Records& runtime) XAL_REQUIRES(processMutex);
  void DetachSwitchFromDomain(const std::string& lsId, const std::string& domainKey) XAL_REQUIRES(processMutex);
  void AttachSwitchToDomain(const std::string& lsId, const ostrad::xal::cairndb::UuidMsg& domainId, Records& runtime) XAL_REQUIRES(processMutex);
  void AppendLocalRoutingDomainVteps(const std::string& domainKey, uint32_t switchId, Records& out);
  bool RoutingDomainOfVni(uint32_t vni, ostrad::xal::cairndb::UuidMsg* lsId, ostrad::xal::cairndb::UuidMsg* domainId) XAL_REQUIRES(processMutex);
  void SendVniSetting(uint32_t vni, uint32_t switchId, const ostrad::xal::cairndb::UuidMsg& logSwitchId,
                      uint32_t property) XAL_REQUIRES(processMutex);

  std::string _name = "l2";
  boost::intrusive_ptr<DataplaneLink> _link;
  boost::shared_ptr<Timer> _queryTimer XAL_GUARDED_BY(timerMutex_);
  boost::intrusive_ptr<StateCacheConfigTable> _configTable;
  boost::intrusive_ptr<StateCacheL2Table> _l2Table;
  std::map<uint32_t, Records> _queuedVniMsgMap XAL_GUARDED_BY(processMutex);
  bool _inDpFullSync XAL_GUARDED_BY(processMutex) = false;
  std::map<uint32_t, VniEntry> _vniSwitchIdMap XAL_GUARDED_BY(processMutex);
  std::list<uint32_t> _rdSwitchList XAL_GUARDED_BY(processMutex);
  vxlan::DpConfig _dpConfig XAL_GUARDED_BY(processMutex);
  std::atomic<uint32_t> _sessionState{kSessionIdle};
  std::map<uint32_t, std::string> _localRDVTEP XAL_GUARDED_BY(processMutex);
  std::map<uint32_t, std::string> _localRDVTEPv6 XAL_GUARDED_BY(processMutex);
  Records _queuedRdVtepUpdates XAL_GUARDED_BY(processMutex);
  Records _queuedGlobalRdVtepUpdates XAL_GUARDED_BY(processMutex);
  std::map<std::string, RoutingDomainEntry> _routingDomainMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, std::string> _lsRoutingDomainMap XAL_GUARDED_BY(processMutex);
  std::map<std::string, VtepGroupEntry> _vtepGroupMap XAL_GUARDED_BY(processMutex);
  ostrad::xal::cairndb::CcpSessionMsg _ccpSession XAL_GUARDED_BY(processMutex);
  boost::intrusive_ptr<MsgDispatcher> _dispatcher;
  bool _globalReplicationMode XAL_GUARDED_BY(processMutex) = false;
  std::set<uint32_t> _instanceSet XAL_GUARDED_BY(processMutex);
  std::set<uint32_t> _queuedInstanceSet XAL_GUARDED_BY(processMutex);
  bool _l2RuntimeFullSyncPending XAL_GUARDED_BY(processMutex) = false;
  BfdSyncCallback _bfdSyncCallback XAL_GUARDED_BY(processMutex);
  BfdVniJoinCallback _bfdVniJoinCallback XAL_GUARDED_BY(processMutex);
  BfdLsVniCallback _bfdLsVniCallback XAL_GUARDED_BY(processMutex);

  static std::atomic<int64_t> queryIntervalUs_;
  mutable xal::Mutex timerMutex_;  // leaf
  bool stopped_ XAL_GUARDED_BY(timerMutex_) = false;
  std::function<void(const unsigned char*)> testSender_;
};

}  // namespace Havlo
