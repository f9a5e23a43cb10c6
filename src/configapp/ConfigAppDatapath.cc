// The config app's conversation with the datapath's switch module: sessions, notifications,
// updates (with split-update reassembly), link status and the periodic status query.
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <cstring>

#include "configapp/ConfigAppImpl.h"
#include "configapp/KcpReports.h"
#include "link/KcpDump.h"
#include "link/KernelMsgAlloc.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/SendCork.h"

namespace Havlo {

using namespace kcp;

namespace {

// Offsets of a VIF Update message (one TLV at byte 5, its first record at byte 10).
constexpr size_t kVifRecordLenAt = 221;  // the first record's length, u16
// The TLV's type, length and operation take bytes 5 to 9. The record starts at 10 and has 213
// bytes before its first property, the last two being its length: 10 + 213 = 223.
constexpr size_t kFirstPropAt = 223;     // the first property's type, then its length
constexpr size_t kFirstPropValueAt = 227;
// Bounds the TLV and record lengths of a joined message. The message is 5 bytes longer than its
// TLV, so a TLV of 65530 gives 65535, the most a u16 length field holds.
constexpr size_t kMaxJoinedLength = 65530;

}  // namespace

// Writes the message header and one TLV that fills the rest, hence the TLV length of
// kSessionMsgSize - 4.
unsigned char* ConfigAppImpl::BuildSessionControlMsg(uint16_t dataType, uint8_t kind) {
  unsigned char* msg = AllocKernelMsg(kSessionMsgSize);
  PutBe16(msg, kMsgSessionControl);
  PutBe16(msg + 2, kSessionMsgSize);
  PutBe16(msg + 4, dataType);
  PutBe16(msg + 6, kSessionMsgSize - 4);
  msg[8] = kind;
  if (kind == kSessionOpen) {
    // Each open takes a new id and the other kinds repeat the current one. HandleSessionControlMsg
    // compares ids, so an answer to an earlier open stops matching from here on.
    PutBe32(msg + 9, ++vifSessionId);
    PutBe16(msg + 13, kAgentMaxMsgLength);
  } else {
    PutBe32(msg + 9, vifSessionId.load());
  }
  return msg;
}

unsigned char* ConfigAppImpl::BuildDpStatusQueryMsg() {
  unsigned char* msg = AllocKernelMsg(8);
  const unsigned char bytes[8] = {0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04};
  std::memcpy(msg, bytes, sizeof bytes);
  return msg;
}

void ConfigAppImpl::SendDpStatusQuery() {
  unsigned char* msg = BuildDpStatusQueryMsg();
  // The dump reads the buffer, so it comes before SendMsg is given it; StartFullSyncWithDP keeps
  // the same order.
  DumpKCPMsg(kLogDebug, msg);
  SendMsg(msg);
}

void ConfigAppImpl::OnDpStatusTimer() {
  SendDpStatusQuery();
  xal::LockGuard lock(lifecycleMutex_);
  // Each expiry arms the next, so a changed interval counts from the next arming. Nothing is armed
  // once stopped_ is set or the timer is gone.
  if (_dpStatusTimer && !stopped_) _dpStatusTimer->Start(std::chrono::microseconds(dpStatusIntervalUs_.load()));
}

void ConfigAppImpl::ClearSessionLists() {
  _fullSyncUpdateList.clear();
  _deltaUpdateList.clear();
  _pendingIpDiscList.clear();
  pendingVifUpdates_ = 0;
  _pendingUplinks.clear();
  // HandleDPUpdateMsg gathers pieces before it takes the process-wide mutex, so they have a mutex
  // of their own. StartFullSyncWithDP gets here with the process-wide mutex held: taking that one
  // while holding fragmentsMutex_ could deadlock.
  xal::LockGuard lock(fragmentsMutex_);
  _updateFragments.clear();
  fragmentBytes_ = 0;
  fragmentsSpoiled_ = false;
}

// Gives up the split update being gathered; the caller holds fragmentsMutex_. If more pieces are
// to come, the flag makes HandleDPUpdateMsg skip them, or the tail would pass for a whole update.
// When piece 2 of 4 is bad, 3 and 4 are skipped and 4 clears the flag.
void ConfigAppImpl::SpoilFragments(bool lastPiece) {
  _updateFragments.clear();
  fragmentBytes_ = 0;
  fragmentsSpoiled_ = !lastPiece;
}

void ConfigAppImpl::StartFullSyncWithDP() {
  // OnLinkStatus and HandleDPNotificationMsg call this with the mutex already held, so it has to
  // be a recursive one.
  GlobalLock lock(*GlobalRecursiveMutex());
  // While this is false, HandleUplinkUpdate queues uplinks instead of applying them, and
  // FullResyncWithDP leaves the closing log line to the full sync end message.
  _dpFullSyncDone = false;
  _ipDisFullSyncDone = false;
  // A full sync of the session before is over: the new session's resync starts its own.
  fullSyncUnderWay_.pending = false;
  // The pieces of a split Update belong to the session that sent them.
  ClearSessionLists();
  _propConvertor->ClearFullSyncVifs();
  HAVLO_LOG(kLogInfo, "ConfigApp: start FullSync with DP");
  unsigned char* open = BuildSessionControlMsg(kSessionTlvType, kSessionOpen);
  DumpKCPMsg(kLogInfo, open);
  // Before the send: the receive loop may take the datapath's acknowledgement before SendMsg
  // returns.
  _sessionState = kSessionOpenSent;
  SendMsg(open);
}

void ConfigAppImpl::FullResyncWithDP(std::chrono::steady_clock::time_point from) {
  GlobalLock lock(*GlobalRecursiveMutex());
  FullSyncUnderWay& sync = fullSyncUnderWay_;
  sync.from = from;
  // The counters are read before the resync because LogFullSyncEnd subtracts these readings; read
  // later, they would leave out the resync's own messages.
  sync.messages = dpMessagesSent_.load(std::memory_order_relaxed);
  sync.bytes = dpBytesSent_.load(std::memory_order_relaxed);
  sync.objects = _propConvertor->ResyncWithDP(true);
  // Read after the resync, so that LogFullSyncEnd adds only ports sent later. With 40 objects from
  // the resync, 3 here and 8 at the end, it logs 40 + (8 - 3) = 45.
  sync.connected = _propConvertor->PortsSentOnConnection();
  sync.pending = true;
  // Every VIF the datapath holds has been reported: the resync sent each one's port.
  if (_dpFullSyncDone) LogFullSyncEnd();
}

void ConfigAppImpl::LogFullSyncEnd() {
  FullSyncUnderWay& sync = fullSyncUnderWay_;
  // Both FullResyncWithDP and the full sync end message lead here. Clearing pending gives a resync
  // at most one log line, and a full sync end without a resync none.
  if (!sync.pending) return;
  sync.pending = false;
  const size_t objects = sync.objects + (_propConvertor->PortsSentOnConnection() - sync.connected);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sync.from);
  HAVLO_LOG(kLogInfo, "ConfigApp: full sync with DP sent %1 objects in %2 messages (%3 bytes) in %4 ms",
            static_cast<unsigned long>(objects),
            static_cast<unsigned long>(dpMessagesSent_.load(std::memory_order_relaxed) - sync.messages),
            static_cast<unsigned long>(dpBytesSent_.load(std::memory_order_relaxed) - sync.bytes),
            static_cast<unsigned long>(ms.count()));
}

void ConfigAppImpl::OnLinkStatus(DataplaneLink* /*link*/, DataplaneLink::LinkStatus status) {
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped_) return;
  if (status == DataplaneLink::kLinkUp) {
    HAVLO_LOG(kLogInfo, "ConfigApp: DP link status turns to UP");
    // Goes first so that the Session Open is sent ahead of the resync or the link state below.
    StartFullSyncWithDP();
    _dpLinkUp = true;
    if (view_ != nullptr && view_->FullSyncVersion() != 0 && view_->HasDesiredEntries()) {
      HAVLO_LOG(kLogInfo, "ConfigApp: Start full sync with DP after DP connection is up");
      // The resync's global switch properties carry the controller session state.
      const SendCork cork;
      FullResyncWithDP();
    } else {
      // A new connection knows nothing yet (what was sent while down was dropped): the
      // controller session state is told again, after the Session Open.
      _propConvertor->SendLinkState();
    }
  } else if (status == DataplaneLink::kLinkDown) {
    HAVLO_LOG(kLogInfo, "ConfigApp: DP link status turns to DOWN");
    _dpLinkUp = false;
    _propConvertor->ResyncWithDP(false);
  }
}

// Only logs: the caller has to return by itself. The reason mostly comes from a Check function,
// where an empty string means the message is well formed.
void ConfigAppImpl::DropMalformed(uint16_t type, size_t len, const std::string& why) {
  HAVLO_LOG(kLogError, "ConfigApp: KCP msg type %1 of %2 bytes dropped: %3", type, static_cast<unsigned long>(len),
            why);
}

void ConfigAppImpl::OnMessage(const unsigned char* msg, int len) {
  // The length is tested while still signed, since a negative value cast to size_t would become a
  // huge size.
  if (msg == nullptr || len < static_cast<int>(kHeaderSize)) {
    HAVLO_LOG(kLogError, "ConfigApp: KCP msg of %1 bytes, shorter than its header, dropped", len < 0 ? 0 : len);
    return;
  }
  const size_t size = static_cast<size_t>(len);
  const uint16_t type = GetBe16(msg);
  // The channel framed the message by its length field: a message that says otherwise lies.
  if (MsgLength(msg) != size) {
    DropMalformed(type, size, "its length field says " + std::to_string(MsgLength(msg)));
    return;
  }
  switch (type) {
    case kMsgUpdate:
      DumpKCPMsg(kLogInfo, msg, size);
      HandleDPUpdateMsg(msg, size);
      break;
    case kMsgNotification:
      HandleDPNotificationMsg(msg, size);
      break;
    // Ignored on purpose of its own case, so that it is not logged as an unknown type.
    case kMsgQuery:
      break;
    case kMsgSessionControl:
      DumpKCPMsg(kLogInfo, msg, size);
      HandleSessionControlMsg(msg, size);
      break;
    default:
      HAVLO_LOG(kLogError, "ConfigApp: received unknown KCP msg %1", type).AddTag("errorCode:LCP00506");
      break;
  }
}

void ConfigAppImpl::HandleSessionControlMsg(const unsigned char* msg, size_t len) {
  // Comes before the reads below, which take the data type, kind and session id from fixed offsets
  // without testing the length again.
  const std::string why = CheckSessionControlMsg(msg, len);
  if (!why.empty()) {
    DropMalformed(kMsgSessionControl, len, why);
    return;
  }
  const uint16_t dataType = GetBe16(msg + 4);
  if (dataType != kSessionTlvType) {
    HAVLO_LOG(kLogError, "ConfigApp: unsupported session control data type %1", dataType)
        .AddTag("errorCode:LCP00505");
    return;
  }
  const uint32_t id = GetBe32(msg + 9);
  // If the current id is 8, a full sync end with id 7 belongs to an earlier open; taking it would
  // mark the new session synced before its own reports are in.
  if (id != vifSessionId.load()) {
    HAVLO_LOG(kLogError, "ConfigApp: skipped messages with sessionID %1, current sessionID %2", id,
              vifSessionId.load())
        .AddTag("errorCode:LCP00504");
    return;
  }
  if (msg[8] == kSessionOpenAck) {
    HAVLO_LOG(kLogDebug, "ConfigApp: received session control open ack message from dataplane");
    // Only an open session is acknowledged: a repeated acknowledgement never takes a synced
    // session back.
    uint32_t open = kSessionOpenSent;
    // Changes the state only if it is still kSessionOpenSent. It is one atomic step, so this
    // branch does without the process-wide mutex.
    _sessionState.compare_exchange_strong(open, kSessionAcked);
    return;
  }
  if (msg[8] != kSessionFullSyncEnd) return;
  HAVLO_LOG(kLogDebug, "ConfigApp: received session control full sync end message from dataplane");
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped_) return;
  _dpFullSyncDone = true;
  _sessionState = kSessionSynced;
  std::list<IpDiscEntry> entries;
  // The bindings are moved out rather than copied, which leaves the pending entries hollow; the
  // list is cleared right after.
  for (auto& p : _pendingIpDiscList) entries.push_back({p.vifId, std::move(p.bindings), p.operation});
  _pendingIpDiscList.clear();
  _ipDiscovery->ProcessIpDiscList(entries, true);
  const size_t vifs = pendingVifUpdates_;
  pendingVifUpdates_ = 0;
  _ipDiscovery->ProcessVifUpdate(vifs, true);
  // The uplinks queued during the full sync go over in one call, even when there are none. Later
  // ones are applied one by one, as _dpFullSyncDone is now true.
  _propConvertor->UpdateUplinksFullSync(_pendingUplinks);
  _pendingUplinks.clear();
  _propConvertor->OnDPFullSyncEnd();
  // The datapath has reported every VIF it holds, and each one's port has been sent.
  LogFullSyncEnd();
}

// Joins pieces that each carry a part of one property's value: keeps the first piece's fixed
// bytes, appends every piece's value in order and rewrites the nested lengths. Returns an empty
// vector if there are no pieces, a piece's lengths do not fit, or the sum is too large.
std::vector<uint8_t> ConfigAppImpl::ReassembleUpdateMsg(const std::vector<std::vector<uint8_t>>& pieces) {
  if (pieces.empty()) return {};
  size_t sum = 0;
  for (const auto& piece : pieces) {
    const uint8_t* m = piece.data();
    const size_t total = piece.size();
    // The size test stands first because the reads below go up to offset 226.
    if (total < kFirstPropValueAt || MsgLength(m) != total) return {};
    const size_t tlvLen = GetBe16(m + 7);
    if (tlvLen < 4 || tlvLen > total - 5) return {};
    const size_t space = tlvLen - 4;  // operation byte and records
    const size_t recLen = GetBe16(m + kVifRecordLenAt);
    // The space includes the operation byte, which the record length does not, hence recLen + 1.
    // The minimum of 214 also keeps the unsigned recLen - 213 below from wrapping.
    if (space < 214 || recLen < 214 || recLen + 1 > space) return {};
    const size_t propLen = GetBe16(m + kFirstPropAt + 2);
    if (recLen - 213 < 4 || propLen < 4 || propLen > recLen - 213) return {};
    sum += propLen - 4;
  }
  if (sum + 217 > kMaxJoinedLength || sum + 222 > kMaxJoinedLength) return {};
  std::vector<uint8_t> joined(pieces.front().begin(), pieces.front().begin() + kFirstPropValueAt);
  // The first piece was sent with the flag set; the joined message is complete and must not
  // announce more.
  joined[4] &= static_cast<uint8_t>(~kMoreFlag);
  // Each length is the joined value plus the fixed bytes it covers. Values of 1000 and 500 bytes
  // give a sum of 1500: message 1727, TLV 1722, record 1717, property 1504.
  PutBe16(joined.data() + 2, static_cast<uint16_t>(sum + 227));
  PutBe16(joined.data() + 7, static_cast<uint16_t>(sum + 222));
  PutBe16(joined.data() + kVifRecordLenAt, static_cast<uint16_t>(sum + 217));
  PutBe16(joined.data() + kFirstPropAt + 2, static_cast<uint16_t>(sum + 4));
  for (const auto& piece : pieces) {
    const size_t propLen = GetBe16(piece.data() + kFirstPropAt + 2);
    joined.insert(joined.end(), piece.begin() + kFirstPropValueAt, piece.begin() + kFirstPropValueAt + (propLen - 4));
  }
  return joined;
}

void ConfigAppImpl::HandleDPUpdateMsg(const unsigned char* msg, size_t len) {
  const xal::wft::WorkflowUtil trace("ConfigApp.HandleDPUpdateMsg", true);
  // StartFullSyncWithDP sets the state back to kSessionOpenSent, so updates are ignored until the
  // new session is acknowledged. No session id is compared on this path.
  if (_sessionState.load() < kSessionAcked) return;
  if (len < kUpdateFixedSize) {
    DropMalformed(kMsgUpdate, len, CheckUpdateMsg(msg, len));
    xal::LockGuard lock(fragmentsMutex_);
    // A short message counts as a piece if a split update is being gathered or skipped. With fewer
    // than 5 bytes its flag cannot be read, and more pieces are assumed to follow.
    if (!_updateFragments.empty() || fragmentsSpoiled_) SpoilFragments(len >= 5 && !(msg[4] & kMoreFlag));
    return;
  }
  std::vector<uint8_t> joined;
  {
    xal::LockGuard lock(fragmentsMutex_);
    const bool more = msg[4] & kMoreFlag;
    if (fragmentsSpoiled_) {
      if (!more) {
        HAVLO_LOG(kLogError, "ConfigApp: the rest of a split update that lost a piece dropped");
        fragmentsSpoiled_ = false;
      }
      return;
    }
    if (more) {
      // Checked before the copy, so the stored pieces never exceed either limit. The piece at hand
      // has the flag set, so its successors must be skipped too, hence SpoilFragments(false).
      if (_updateFragments.size() >= kMaxUpdateFragments || fragmentBytes_ + len > kMaxFragmentBytes) {
        HAVLO_LOG(kLogError, "ConfigApp: split update of more than %1 pieces or %2 bytes dropped",
                  kMaxUpdateFragments, kMaxFragmentBytes);
        SpoilFragments(false);
        return;
      }
      _updateFragments.emplace_back(msg, msg + len);
      fragmentBytes_ += len;
      return;
    }
    // This message has no flag: it is the last piece if others are waiting, and otherwise a whole
    // update that goes straight to the check.
    if (!_updateFragments.empty()) {
      _updateFragments.emplace_back(msg, msg + len);
      joined = ReassembleUpdateMsg(_updateFragments);
      _updateFragments.clear();
      fragmentBytes_ = 0;
      if (joined.empty()) {
        HAVLO_LOG(kLogError, "ConfigApp: split update whose pieces do not join dropped");
        return;
      }
      // msg now points into joined, which is declared outside the locked block so that it lives
      // until the last TLV is handled.
      msg = joined.data();
      len = joined.size();
    }
  }
  // Checked whole before anything is applied: a message that lies anywhere is dropped whole.
  const std::string why = CheckUpdateMsg(msg, len);
  if (!why.empty()) {
    DropMalformed(kMsgUpdate, len, why);
    return;
  }
  GlobalLock lock(*GlobalRecursiveMutex());
  if (stopped_) return;
  // TLVs start at byte 5, after the flags byte. The walk relies on the check above for its lengths
  // and makes no test of its own.
  for (size_t at = 5; at < len;) {
    const size_t tlvLen = GetBe16(msg + at + 2);
    if (GetBe16(msg + at) == kVifUpdate) {
      // CheckUpdateMsg has checked the TLV: its records are read once for both passes.
      const std::vector<VifRecord> records = CheckedVifRecords(msg + at, tlvLen);
      UpdateVifInfo(msg + at, records);
      UpdateLocalState(msg + at, records);
    } else {
      HandleUplinkUpdate(msg + at, tlvLen);
    }
    at += tlvLen;
  }
}

void ConfigAppImpl::HandleUplinkUpdate(const unsigned char* tlv, size_t tlvLen) {
  if (!CheckUplinkTlv(tlv, tlvLen).empty()) return;
  const uint32_t op = tlv[4] == kOpDelete ? OPERATION_DELETE : OPERATION_UPDATE;
  // Entries follow the TLV's type, length and operation byte. Each has four fixed-width text
  // fields, the last at 132 with 81 bytes, so the fields span 213 bytes.
  for (size_t at = 5; at + kUplinkEntrySize <= tlvLen; at += kUplinkEntrySize) {
    UplinkRecord r{FieldText(tlv + at, 48), FieldText(tlv + at + 48, 64), FieldText(tlv + at + 112, 20),
                   FieldText(tlv + at + 132, 81)};
    if (_dpFullSyncDone)
      _propConvertor->UpdateUplinks(r, op);
    else
      _pendingUplinks.push_back(std::move(r));
  }
}

void ConfigAppImpl::HandleDPNotificationMsg(const unsigned char* msg, size_t len) {
  const std::string why = CheckNotificationMsg(msg, len);
  if (!why.empty()) {
    DropMalformed(kMsgNotification, len, why);
    return;
  }
  // A notification has no flags byte, so its TLVs start at 4, not at 5 as in an update. The mutex
  // is taken per TLV, inside the cases that need it.
  for (size_t at = 4; at < len;) {
    const unsigned char* tlv = msg + at;
    const size_t tlvLen = GetBe16(tlv + 2);
    switch (GetBe16(tlv)) {
      case kNotifyDpStatus: {
        DumpKCPMsg(kLogDebug, msg, len);
        // Any other status is dumped and otherwise ignored.
        if (tlv[4] == kDpStatusOutOfSync) {
          GlobalLock lock(*GlobalRecursiveMutex());
          if (stopped_) return;
          HAVLO_LOG(kLogInfo, "ConfigApp: re-init control plane due to DP out of sync");
          StartFullSyncWithDP();
          // Declared after the Session Open is sent, so it spans only the resync; it is destroyed
          // before the mutex is released.
          const SendCork cork;
          FullResyncWithDP();
        }
        break;
      }
      case kNotifyPortPropertyOutOfSync: {
        DumpKCPMsg(kLogInfo, msg, len);
        GlobalLock lock(*GlobalRecursiveMutex());
        if (!stopped_) _propConvertor->SetPortOutOfSync(FieldText(tlv + 4, kVifIdSize));
        break;
      }
      case kNotifyPyxnicPropertyOutOfSync: {
        DumpKCPMsg(kLogInfo, msg, len);
        GlobalLock lock(*GlobalRecursiveMutex());
        if (!stopped_) _propConvertor->SetPyxnicOutOfSync(FieldText(tlv + 4, kPyxnicNameSize));
        break;
      }
      case kNotifyPortContainerTravantSync: {
        DumpKCPMsg(kLogInfo, msg, len);
        GlobalLock lock(*GlobalRecursiveMutex());
        if (!stopped_)
          _propConvertor->AddPortToTravantSyncQueue(FieldText(tlv + 4, kVifIdSize), GetBe16(tlv + 4 + kVifIdSize));
        break;
      }
      default:
        // An unknown type is passed over by its length, and the TLVs after it are still handled.
        break;
    }
    at += tlvLen;
  }
}

void ConfigAppImpl::SimulateOutOfSync() {
  const unsigned char notification[9] = {0x00, 0x03, 0x00, 0x09, 0x00, 0x01, 0x00, 0x05, 0x01};
  // Enters below OnMessage but passes the same check and takes the same locks as a received
  // notification.
  HandleDPNotificationMsg(notification, sizeof notification);
}

bool ConfigAppImpl::GetQVSwitchIdByLsp(const std::string& lspIdText, std::string* qvSwitchId) {
  const LogSwitchPortInfo* record = _propConvertor ? _propConvertor->RecordOfLsp(lspIdText) : nullptr;
  // Having no converter and having no such port both end here.
  if (record == nullptr) return false;
  *qvSwitchId = record->hostSwitchID;
  return true;
}

void ConfigAppImpl::GetUplinks(std::list<ConfigAppUplink>* out) {
  if (!_propConvertor) return;
  for (const auto& [key, uplink] : _propConvertor->Uplinks()) {
    // Appends to the caller's list without clearing it, whereas GetLsPortList returns a new one.
    out->push_back(ConfigAppUplink{uplink.portId, uplink.switchId, uplink.clientName, uplink.alias});
  }
}

std::list<ConfigAppSwitchPort> ConfigAppImpl::GetLsPortList() {
  std::list<ConfigAppSwitchPort> out;
  if (!_propConvertor) return out;
  for (const LogSwitchPortInfo& port : _propConvertor->Ports()) {
    out.push_back(ConfigAppSwitchPort{port.portID, port.lswitchID, port.lspID, port.hostSwitchID, port.outOfSync != 0});
  }
  return out;
}

}  // namespace Havlo
