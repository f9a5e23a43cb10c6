// The overlay app: construction, start and stop, the channel and its callbacks, the receive
// dispatch, the send operations, the out-of-sync query and the records of component 6.
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <cstring>

#include "cairndb/decoder/ConfigTypes.h"
#include "l2app/L2AlarmReporter.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/DataplanePyxlink.h"
#include "link/KernelMsgAlloc.h"
#include "link/OwnLinkStatus.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/SessionSeed.h"
#include "runtime/Threading.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

// Overlay channel buffers: the socket's send and receive sizes and the longest message read.
constexpr unsigned kChannelBufferSize = 4096;

}  // namespace

// 60,000,000 microseconds is a query every 60 seconds. The value is read each time the timer is
// armed, so a change applies from the next arming and not to a wait already running.
std::atomic<int64_t> L2AppImpl::queryIntervalUs_{60000000};

// A null stateCache gives the app null tables, and a null dispatcher is passed through as it is;
// Start and Stop test each pointer before using it.
boost::intrusive_ptr<L2App> L2App::Create(const boost::property_tree::ptree& config,
                                          const boost::intrusive_ptr<StateCache>& stateCache,
                                          const boost::intrusive_ptr<MsgDispatcher>& dispatcher) {
  // A subtree with entries must name the channel (the path error ends the app's creation).
  const std::string channel = config.empty() ? std::string() : config.get<std::string>("pyxlink.path");
  return new L2AppImpl(channel, stateCache ? stateCache->GetConfigTable() : nullptr,
                       stateCache ? stateCache->GetL2Table() : nullptr, dispatcher);
}

// With an empty channel name _link stays null, and SendMsgToDP then frees what it is given. The
// channel's callbacks capture a plain `this`, which holds no reference to the app, so the app must
// outlive any callback. Nothing is received yet: StartDPLink starts the channel.
L2AppImpl::L2AppImpl(const std::string& channelName, StateCacheConfigTable* configTable, StateCacheL2Table* l2Table,
                     const boost::intrusive_ptr<MsgDispatcher>& dispatcher)
    : _configTable(configTable), _l2Table(l2Table), _dispatcher(dispatcher) {
  // Anything but UP counts as down in SendControllerIPUpdate, so until a session record arrives
  // the controller link is reported as down.
  _ccpSession.set_state(db::CcpSessionMsg::STATE_UNKNOWN);
  if (!channelName.empty()) {
    _link = new DataplanePyxlink(
        channelName, [this](const unsigned char* msg, int len) { OnReceive(msg, len); },
        [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
        kChannelBufferSize);
  }
}

L2AppImpl::~L2AppImpl() { HAVLO_LOG(kLogDebug, "%1: destructor", _name); }

void L2AppImpl::Start() {
  // Set ahead of the registrations and, as Start precedes StartPeriodicTimer, before the channel
  // can come up and open a session.
  mappingSessionId = TimeBasedSessionSeed();
  if (_configTable) _configTable->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_CONFIG, this);
  if (_l2Table) _l2Table->RegisterDesiredStateObserver(this);
  // The temporary pointer adds and drops a reference, so the caller must already hold one: from a
  // count of zero, its release would destroy the app here.
  if (_dispatcher) _dispatcher->RegisterComponent(L2APP, boost::intrusive_ptr<Component>(this));
}

void L2AppImpl::StartDPLink() {
  {
    xal::LockGuard lock(timerMutex_);
    if (stopped_) return;
  }
  if (_link) _link->Start();
  // The lock is not held across the channel's start, because it is a leaf lock and the channel's
  // callbacks take other mutexes. Stop may therefore have run in between, and without this second
  // check a timer would be created after Stop had released it.
  xal::LockGuard lock(timerMutex_);
  if (stopped_) return;
  _queryTimer.reset(new Timer(*MainIoContext(), &L2AppImpl::OnQueryTimer, this));
  _queryTimer->Start(std::chrono::microseconds(queryIntervalUs_.load()));
}

void L2AppImpl::OnQueryTimer() {
  // Sent before the timer lock is taken, which keeps that lock a leaf. The timer is armed again
  // only afterwards, so the interval counts from the end of one query to the start of the next.
  SendOutOfSyncQuery();
  // Stop releases the timer under the same lock: once it has, nothing restarts it.
  xal::LockGuard lock(timerMutex_);
  if (_queryTimer && !stopped_) _queryTimer->Start(std::chrono::microseconds(queryIntervalUs_.load()));
}

void L2AppImpl::SendOutOfSyncQuery() {
  unsigned char* msg = BuildOutOfSyncQueryMsg();
  // Dumping has to come first: SendMsgToDP takes over the block and may free it.
  DumpVxlanMsg(kLogTrace, msg);
  SendMsgToDP(msg);
}

// Shuts down from the sources inwards: first the timer, so no new query is scheduled, then the
// channel, then the cache observers and last the dispatcher registration.
void L2AppImpl::Stop() {
  {
    xal::LockGuard lock(timerMutex_);
    stopped_ = true;
    if (_queryTimer) _queryTimer->Cancel();
    _queryTimer.reset();
  }
  // Without the process-wide mutex: the channel's callbacks take it, and Stop waits for one
  // in progress.
  if (_link) _link->Stop();
  {
    // The tables call their observers with this mutex held, so taking it waits for a callback in
    // progress on another thread before the app is unregistered.
    GlobalLock lock(*GlobalRecursiveMutex());
    if (_configTable) _configTable->UnregisterDesiredStateObserver(this);
    if (_l2Table) _l2Table->UnregisterDesiredStateObserver(this);
  }
  if (_dispatcher) _dispatcher->UnregisterComponent(boost::intrusive_ptr<Component>(this));
  _dispatcher.reset();
}

void L2AppImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  GlobalLock lock(*GlobalRecursiveMutex());
  // Each up report of the app's own channel opens a new session. A down report leaves
  // _sessionState as it was; the next up resets it.
  if (LogOwnLinkStatus(link, _link.get(), status, Logger::logLevel, kLogInfo, kPyxlinkUpDownTexts, _name) ==
      DataplaneLink::kLinkUp) {
    OpenMappingSession();
  }
}

// Version 0 means no full sync of the configuration has arrived yet; an app without a config table
// also counts as not filled.
bool L2AppImpl::ConfigCacheFilled() const { return _configTable && _configTable->DesiredFullSyncVersion() != 0; }

void L2AppImpl::OpenMappingSession() {
  // Back to idle first, so VNI and instance changes are dropped until the new session is past
  // kSessionOpenSent.
  _sessionState = kSessionIdle;
  // Called for its side effect: the first call creates the reporter and fixes the app it works
  // with.
  L2AlarmReporter::GetInstance(this);
  // The module's full sync of this session is given every group association again.
  ForgetGroupAssociations();
  unsigned char* open = BuildSessionCtrlMsg(kSessionCtrlRecord, kSessionOpen);
  DumpVxlanMsg(kLogInfo, open);
  SendMsgToDP(open);
  // Set after the send, yet an acknowledgement cannot be overwritten by it: the process-wide mutex
  // is held throughout, and the session handler needs that mutex to change the state.
  _sessionState = kSessionOpenSent;
  unsigned char* configure = BuildConfigureMsg(_dpConfig);
  DumpVxlanMsg(kLogDebug, configure);
  SendMsgToDP(configure);
  if (ConfigCacheFilled()) SendRoutingDomainLists();
}

// ---- Receive ----

void L2AppImpl::OnReceive(const unsigned char* msg, int len) {
  HAVLO_LOG(kLogDebug, "%1: receive a message from kernel", _name);
  // The length field lies in the header, so the header must be complete before MsgLength reads it.
  // The cast keeps the comparison signed, which also rejects a negative len.
  if (msg == nullptr || len < static_cast<int>(kHeaderSize)) return;
  // For example, a message stating 100 bytes in a receive of 120 is handled as 100 and the rest
  // ignored; one stating 120 in a receive of 100 is rejected below.
  const size_t size = MsgLength(msg);
  // The message's own length governs, within the bytes received.
  if (size < kHeaderSize || size > static_cast<size_t>(len)) {
    HAVLO_LOG(kLogError, "%1: TLV message validation failed at line %2", _name, 1001).AddTag("errorCode:LCP00407");
    return;
  }
  const uint16_t type = MsgType(msg);
  switch (type) {
    case kMsgInit:
    case kMsgConfigure:
    case kMsgVniMbrChange:
    case kMsgLinkChange:
    case kMsgQuery:
    case kMsgNotification:
    case kMsgOutOfSyncReport:
    case kMsgSessionCtrl:
    case kMsgInstanceChange:
      HandleInternalMsg(msg, size);
      break;
    case kMsgUpdate:
      HandleUpdateMsg(msg, size);
      break;
    case kMsgTepAlarm:
      HandleTepAlarm(msg, size);
      break;
    default:
      HAVLO_LOG(kLogError, "%1: unknown vxlan msg %2", _name, type).AddTag("errorCode:LCP00407");
  }
}

void L2AppImpl::HandleInternalMsg(const unsigned char* msg, size_t size) {
  const uint16_t type = MsgType(msg);
  switch (type) {
    case kMsgVniMbrChange:
      // Passes states 2 (acknowledged) and 3 (synced). In states 0 and 1 the message is dropped,
      // not queued.
      if (_sessionState.load() > kSessionOpenSent) {
        DumpVxlanMsg(kLogInfo, msg, size);
        HandleVniMembershipChange(msg, size);
      } else {
        HAVLO_LOG(kLogDebug, "%1: not ready to receive internal vxlan VNI change message", _name);
      }
      break;
    case kMsgQuery:
      DumpVxlanMsg(kLogInfo, msg, size);
      HandleQueryMsg(msg, size);
      break;
    // Accepted and ignored without a log record, unlike the types that reach the default case.
    case kMsgNotification:
      break;
    case kMsgOutOfSyncReport:
      DumpVxlanMsg(kLogTrace, msg, size);
      HandleStateReport(msg, size);
      break;
    case kMsgSessionCtrl:
      DumpVxlanMsg(kLogInfo, msg, size);
      HandleMappingSessionCtrl(msg, size);
      break;
    case kMsgInstanceChange:
      if (_sessionState.load() > kSessionOpenSent) {
        DumpVxlanMsg(kLogInfo, msg, size);
        HandleInstanceChange(msg, size);
      } else {
        HAVLO_LOG(kLogDebug, "%1: not ready to receive internal vxlan instance change message", _name);
      }
      break;
    default:  // Init, Configure, Link change: messages the agent sends, not the kernel
      HAVLO_LOG(kLogError, "%1: internal vxlan message(type:%2) need handler", _name, type)
          .AddTag("errorCode:LCP00407");
  }
}

// ---- Send ----

void L2AppImpl::SendMsgToDP(const unsigned char* msg) {
  // Lets callers pass a builder's result on unchecked. For any other message this method takes
  // ownership, and the caller must not touch the block again.
  if (msg == nullptr) return;
  HAVLO_LOG(kLogDebug, "%1: send a message to the dataplane", _name);
  if (testSender_) {
    // The test sender takes over the block in place of the channel; it is not freed here.
    testSender_(msg);
    return;
  }
  if (!_link) {
    std::free(const_cast<unsigned char*>(msg));
    return;
  }
  _link->Send(msg, MsgLength(msg));
}

void L2AppImpl::SendMsgListToDP(MsgList& msgs) {
  for (unsigned char* m : msgs) {
    DumpVxlanMsg(kLogInfo, m);
    SendMsgToDP(m);
  }
  // The blocks now belong to the send path; clearing drops the stale pointers so that the caller
  // cannot send or free them twice.
  msgs.clear();
}

void L2AppImpl::SendUpdateMsgListToDP(MsgList& records) {
  for (unsigned char* r : records) {
    // The record's length field, at offset 2, covers its own header too, so the whole record is
    // copied behind a new message header. Each record travels in a message of its own: two records
    // give two messages.
    const size_t recordLen = GetBe16(r + 2);
    const size_t size = recordLen + kHeaderSize;
    unsigned char* m = AllocKernelMsg(size);
    PutBe16(m, kMsgUpdate);
    PutBe16(m + 2, static_cast<uint16_t>(size));
    std::memcpy(m + kHeaderSize, r, recordLen);
    // The list owned the record until now. Its type is read from the copy below because this block
    // is gone.
    std::free(r);
    const uint16_t dataType = GetBe16(m + kHeaderSize);
    const bool membership = dataType == kDataVtepMbr || dataType == kDataRdVtepMbr || dataType == kDataBfdSession;
    DumpVxlanMsg(membership ? kLogInfo : kLogDebug, m);
    SendMsgToDP(m);
  }
  records.clear();
}

// ---- Component 6 ----

void L2AppImpl::UpdateDesiredState(Records& updates, bool /*isFullSync*/) {
  const xal::wft::WorkflowUtil trace("L2App.UpdateDesiredState", xal::wft::TraceLevel{2});
  // Backing records are collected here and handled after the loop, when the per-record lock has
  // been released: the alarm reporter must be entered without the process-wide mutex, which it
  // never holds together with its alarm mutex.
  Records backing;
  for (const CairnDBUpdateMsg& r : updates) {
    GlobalLock lock(*GlobalRecursiveMutex());
    if (r.objectType == ObjType::CCP_SESSION) {
      if (r.operation == OPERATION_UPDATE) {
        db::CcpSessionMsg session;
        // A record that does not parse, or a session not in use, leaves the current session as it
        // is.
        if (session.ParseFromString(r.propertyValue) && session.in_use()) {
          _ccpSession = session;
          SendControllerIPUpdate();
        }
      } else if (r.operation == OPERATION_DELETE && _ccpSession.id().SerializeAsString() == r.objectId) {
        // Reached only when the deleted id is that of the current session, so deleting another one
        // has no effect. Only the state changes; the other session fields stay for the messages
        // built next.
        _ccpSession.set_state(db::CcpSessionMsg::DOWN);
        SendControllerIPUpdate();
      }
    } else if (r.objectType == ObjType::GLOBAL_CONFIG) {
      // Other operations must leave here, or they would be taken for a delete and reset the mode
      // to false.
      if (r.operation != OPERATION_UPDATE && r.operation != OPERATION_DELETE) continue;
      bool mode = false;
      if (r.operation == OPERATION_UPDATE) {
        db::GlobalConfigMsg config;
        (void)config.ParseFromString(r.propertyValue);
        if (!config.has_l2_global_config()) {
          HAVLO_LOG(kLogDebug, "%1: no l2 global config", _name);
        } else if (!config.l2_global_config().has_replication_mode()) {
          HAVLO_LOG(kLogDebug, "%1: no global replication mode", _name);
        } else {
          mode = config.l2_global_config().replication_mode();
          HAVLO_LOG(kLogDebug, "%1: l2 global replication mode value %2", _name, mode);
        }
      } else {
        HAVLO_LOG(kLogInfo, "%1: remove global config", _name);
      }
      // Only a change is sent. Starting from false, an update to true sends once, a repeated true
      // sends nothing, and a delete, or an update without the field, returns to false and sends
      // again.
      if (mode != _globalReplicationMode) {
        _globalReplicationMode = mode;
        HAVLO_LOG(kLogInfo, "%1: set l2 global replication mode to %2", _name, mode);
        SendGlobalReplicationChange(mode);
      }
    } else if (r.objectType == ObjType::HOST_SWITCH_SMARTNIC_BACKING) {
      HAVLO_LOG(kLogInfo, "L2 app received backing msg");
      backing.push_back(r);
    }
  }
  if (!backing.empty()) HandleBackingRecords(backing);
}

void L2AppImpl::SendControllerIPUpdate() {
  MsgList msgs;
  const bool up = _ccpSession.state() == db::CcpSessionMsg::UP;
  // Two messages per joined VNI, link state before controller address: three VNIs give six
  // messages, and with no VNI nothing is sent.
  for (const auto& [vni, entry] : _vniSwitchIdMap) {
    msgs.push_back(BuildLinkChangeMsg(vni, entry.switchId, up));
    msgs.push_back(BuildCtlrIPUpdateMsg(vni, entry.switchId, _ccpSession));
  }
  if (!msgs.empty()) SendMsgListToDP(msgs);
}

void L2AppImpl::QueueVniMsgs(uint32_t vni, Records& records) {
  auto it = _queuedVniMsgMap.find(vni);
  if (it != _queuedVniMsgMap.end()) {
    // Appends in arrival order and empties the caller's list, whereas the first queueing for a VNI
    // copies and leaves it filled. Callers must not rely on the content of records afterwards.
    it->second.splice(it->second.end(), records);
  } else {
    _queuedVniMsgMap.emplace(vni, records);
  }
}

void L2AppImpl::HandleTepAlarm(const unsigned char* msg, size_t size) {
  // Runs without the process-wide mutex, which the reporter takes and releases by itself before
  // its own lock.
  L2AlarmReporter::GetInstance(this).handleVxlanTEPAlarm(msg, size);
}

void L2AppImpl::HandleBackingRecords(Records& records) { L2AlarmReporter::GetInstance(this).UpdateDesiredState(records); }

// ---- Accessors ----

bool L2AppImpl::GetSwitchIDByRoutingDomain(const db::UuidMsg& routingDomainId, uint32_t* switchId) {
  auto it = _routingDomainMap.find(routingDomainId.SerializeAsString());
  // A domain can be known before it has a switch id; it is then treated like an unknown one, and
  // *switchId is left untouched.
  if (it == _routingDomainMap.end() || it->second.switchId == kUnknownSwitchId) return false;
  *switchId = it->second.switchId;
  return true;
}

void L2AppImpl::GetRoutingDomainLSMap(RoutingDomainLSMap& out) {
  // Appends copies without clearing out, so the result stays valid after the caller releases the
  // mutex.
  for (const auto& [key, entry] : _routingDomainMap) out.emplace_back(key, entry.logicalSwitches);
}

void L2AppImpl::RegisterBFDCallbacks(BfdSyncCallback sync, BfdVniJoinCallback vniJoin, BfdLsVniCallback lsVni) {
  // Replaces the earlier set as a whole; an empty callback switches that notification off.
  _bfdSyncCallback = std::move(sync);
  _bfdVniJoinCallback = std::move(vniJoin);
  _bfdLsVniCallback = std::move(lsVni);
}

}  // namespace Havlo
