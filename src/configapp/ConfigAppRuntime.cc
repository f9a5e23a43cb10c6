// VIF reports of the datapath into VIF connection events and runtime state of the config cache:
// VIF objects, MACs, fixed hardware MACs, discovered bindings (by way of IP discovery) and the
// travant status of a VIF that left the host.
#include <boost/thread/recursive_mutex.hpp>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/ConfigAppImpl.h"
#include "configapp/KcpReports.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Threading.h"
#include "tables/NameTables.h"
#include "tables/NodePersona.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace kcp;

namespace {

// Ten seconds between passes over the travant statuses, and 60 seconds until one expires. Both are
// atomic because a timer arm or pass loads them with no lock shared with the setter. A changed
// pass length takes effect the next time the timer is armed.
std::atomic<int64_t> travantPassUs{10000000};
std::atomic<int64_t> travantExpiryMs{60000};
std::function<std::chrono::system_clock::time_point()>& Clock() {
  static std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  return clock;
}

// Reads six bytes, most significant first, into the low 48 bits: 00:50:56:01:02:03 becomes
// 0x005056010203. It checks no length, so the caller must have made sure that six bytes are there.
uint64_t Mac48(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
  return v;
}

// With the defaults the record stands for the VIF object as a whole, which is how connects and
// disconnects are written. With a property, the value is a serialized VifStateMsg.
CairnDBUpdateMsg VifStateRecord(const std::string& vif, uint32_t op, uint32_t property = 0,
                                const std::string& value = std::string()) {
  return CairnDBUpdateMsg(ObjType::VIF_STATE, vif, op, property, value);
}

CairnDBUpdateMsg TravantRecord(const std::string& vif, uint32_t op) {
  return CairnDBUpdateMsg(ObjType::TRAVANT_STATUS, vif, op, 0, std::string());
}

}  // namespace

void ConfigAppImpl::SetTravantIntervals(std::chrono::microseconds pass, std::chrono::milliseconds expiry) {
  travantPassUs = pass.count();
  travantExpiryMs = expiry.count();
}

void ConfigAppImpl::SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
  // An empty function brings the system clock back, so the stored clock can be called without a
  // check.
  Clock() = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
}

// Works in two passes. The first stores new MACs and collects connection events, the second hands
// those events to the converter. DHCP work for a VIF without a port record has to wait for the
// second pass, because the lookup of its port only succeeds after that.
void ConfigAppImpl::UpdateVifInfo(const unsigned char* tlv, const std::vector<VifRecord>& vifRecords) {
  const xal::wft::WorkflowUtil trace("ConfigApp.UpdateVifInfo", xal::wft::TraceLevel{2});
  if (vifRecords.empty()) return;
  // The operation byte sits right behind the four-byte TLV header. Anything but a delete counts as
  // an update.
  const uint32_t op = tlv[4] == kOpDelete ? OPERATION_DELETE : OPERATION_UPDATE;
  std::vector<VifInfo> connections;
  std::vector<std::string> connecting;  // VIFs with a new MAC and no port record yet, in order
  for (const VifRecord& r : vifRecords) {
    const VifInfo info{r.VifId(), r.PortId(), r.SwitchId(), r.ParentVifId(), r.Type()};
    if (!r.HasProperties()) {
      // A record without properties carries meaning only in a delete, where it reports that the
      // VIF is gone. In an update it is skipped.
      if (op != OPERATION_DELETE) continue;
      connections.push_back(info);
      HAVLO_LOG(kLogDebug, "ConfigApp: Removing the VIF MAC entry from the Map %1", Outside(info.vifId));
      _ipDiscovery->EraseVifMac(info.vifId);
      continue;
    }
    r.ForEachProperty([&](uint16_t type, const unsigned char* value, size_t len) {
      AssertGlobalLockHeld();  // run within this call, which holds the process-wide mutex
      if (type == kVifPropStatus && len >= 1 && value[0] == 1) {
        connections.push_back(info);
      } else if (type == kVifPropMac && len >= kMacEntrySize) {
        // Only the first MAC entry counts here, while UpdateLocalState records all of them.
        const uint64_t mac = Mac48(value);
        uint64_t held = 0;
        // This leaves the callback for this one property, not the method: a repeated MAC triggers
        // no DHCP work, but a status property in the same record is still handled.
        if (_ipDiscovery->GetVifMac(info.vifId, &held) && held == mac) return;
        _ipDiscovery->SetVifMac(info.vifId, mac);
        std::string lsp;
        if (_propConvertor->GetLspIdOfVif(info.vifId, &lsp)) {
          HAVLO_LOG(kLogInfo, "ConfigApp: DDHCP: Processing VIF MAC update vif %1, lsp %2, mac %3",
                    Outside(info.vifId), lsp, mac);
          _ipDiscovery->ProcessVifMacUpdate(lsp);
        } else {
          connecting.push_back(info.vifId);
        }
      }
    });
  }
  // Must come after the record loop, so the MACs are already stored, and before the loop below,
  // which needs the port records this call brings in.
  for (const VifInfo& info : connections) _propConvertor->ProcessVifInfoUpdate(info, op, _dpFullSyncDone);
  // A VIF that connects with its MAC in the same record has its port record only now: when its
  // switch runs distributed DHCP, the port's DHCP server and binding go with the connection.
  for (const std::string& vif : connecting) {
    uint64_t mac = 0;
    std::string lsp;
    // The port may still be unknown after the connection pass, for instance when the record
    // carried a MAC but no connected status. Such a VIF is passed over here.
    if (!_ipDiscovery->GetVifMac(vif, &mac) || !_propConvertor->GetLspIdOfVif(vif, &lsp) ||
        !_ipDiscovery->PortHasDdhcp(lsp))
      continue;
    HAVLO_LOG(kLogInfo, "ConfigApp: DDHCP: Processing VIF MAC update vif %1, lsp %2, mac %3", Outside(vif), lsp, mac);
    _ipDiscovery->ProcessVifMacUpdate(lsp);
  }
}

// Turns the records into runtime state and picks their destination by how far the session has
// come. Before the datapath's full sync is done they gather in _fullSyncUpdateList. Until IP
// discovery has delivered its full result they wait in _deltaUpdateList, and after that they are
// written at once. OnIpDiscoveryUpdate empties the waiting deltas.
void ConfigAppImpl::UpdateLocalState(const unsigned char* tlv, const std::vector<VifRecord>& vifRecords) {
  const xal::wft::WorkflowUtil trace("ConfigApp.UpdateLocalState", xal::wft::TraceLevel{2});
  if (vifRecords.empty()) return;
  const bool isDelete = tlv[4] == kOpDelete;
  const uint32_t op = isDelete ? OPERATION_DELETE : OPERATION_UPDATE;
  const char* opText = isDelete ? "DELETE" : "UPDATE";
  std::list<CairnDBUpdateMsg> records;
  std::list<std::string> travantVifs, connectedVifs;
  for (const VifRecord& r : vifRecords) {
    const std::string vif = r.VifId();
    // Compares just the first 12 characters, the length of the prefix. A shorter id simply does
    // not match.
    if (vif.compare(0, 12, "lattixPyxnic") == 0) {
      HAVLO_LOG(kLogDebug, "ConfigApp: ignore VIF type LATTIX_PYXNIC");
      continue;
    }
    xal::wft::WorkflowUtil::SetCurSpanTag("VIF", std::string_view(vif));
    if (NodePersona == kPersonaSmartnicHost && r.SmartNic() == 1) continue;
    // What the record did, for the span ("Connect ", "Disconnect ", "Mac ", "IP-Discovery").
    std::string updateInfo;
    if (!r.HasProperties()) {
      if (!isDelete) {
        HAVLO_LOG(kLogInfo, "ConfigApp: update VIF %1, op %2", Outside(vif), opText);
        xal::wft::WorkflowUtil::SetCurSpanTag(LogFieldKey::kOperation, std::string_view("UPDATE"));
        xal::wft::WorkflowUtil::SetCurSpanTag("UpdateInfo", std::string_view(updateInfo));
        continue;
      }
      if (r.Travant()) {
        HAVLO_LOG(kLogInfo, "ConfigApp: delete VIF %1 due to travant", Outside(vif));
        // The travant record precedes the VIF's own delete in the same list, so the status is in
        // the batch ahead of the removal.
        records.push_back(TravantRecord(vif, OPERATION_UPDATE));
        travantVifs.push_back(vif);
        xal::wft::WorkflowUtil::SetCurSpanTag("travant", std::string_view("true"));
      }
      records.push_back(VifStateRecord(vif, OPERATION_DELETE));
      HAVLO_LOG(kLogInfo, "ConfigApp: delete VIF %1", Outside(vif));
      xal::wft::WorkflowUtil::SetCurSpanTag(LogFieldKey::kOperation, std::string_view("DELETE"));
      updateInfo = "Disconnect ";
      xal::wft::WorkflowUtil::SetCurSpanTag("UpdateInfo", std::string_view(updateInfo));
      // The travant port sync queue is keyed by VIF id: a deleted VIF leaves it.
      _propConvertor->DeletePortFromTravantSyncQueue(vif);
      continue;
    }
    HAVLO_LOG(kLogInfo, "ConfigApp: update VIF %1, op %2", Outside(vif), opText);
    xal::wft::WorkflowUtil::SetCurSpanTag(LogFieldKey::kOperation, opText);
    std::vector<uint64_t> macs;
    std::vector<std::vector<uint8_t>> bindings;
    uint8_t status = 0;
    std::optional<uint64_t> fixedMac;
    r.ForEachProperty([&](uint16_t type, const unsigned char* value, size_t len) {
      if (type == kVifPropMac) {
        // Takes whole entries only: a length of two and a half entries yields two MACs, and a
        // length of zero yields none.
        for (size_t i = 0; i + kMacEntrySize <= len; i += kMacEntrySize) macs.push_back(Mac48(value + i));
      } else if (type == kVifPropDiscoveredBindings) {
        // Steps back over the property's four-byte header, since PendingIpDisc holds whole TLVs.
        // The bytes are copied because the pending list can outlive the message buffer.
        bindings.emplace_back(value - 4, value + len);
      } else if (type == kVifPropStatus && len >= 1) {
        status = value[0];
        // The fixed MAC follows the status byte in bytes 1 to 6, hence the minimum length of 7. An
        // all-zero address means there is none.
        if (len >= 7 && Mac48(value + 1) != 0) fixedMac = Mac48(value + 1);
      }
    });
    bool connect = status == 1;
    // For a container VIF the connection is inferred from its discovered bindings, not from the
    // status byte. An update without bindings is skipped entirely, including any MACs it carries.
    // A container delete with properties still goes by the status byte.
    if (r.Type() == kVifContainer && !isDelete) {
      if (bindings.empty()) continue;
      connect = true;
    }
    if (connect) {
      records.push_back(VifStateRecord(vif, OPERATION_UPDATE));
      // Counted here and handed to IP discovery as a number. The count survives calls that return
      // early during the full sync.
      ++pendingVifUpdates_;
      connectedVifs.push_back(vif);
      updateInfo = "Connect ";
      if (fixedMac) {
        db::VifStateMsg m;
        m.set_id(vif);
        m.mutable_fixed_hw_mac()->set_mac(*fixedMac);
        records.push_back(VifStateRecord(vif, op, Prop::VIF_FIXED_HW_MAC, m.SerializeAsString()));
      }
    }
    if (!macs.empty()) {
      db::VifStateMsg m;
      m.set_id(vif);
      // All MACs of the VIF go into a single property value, not one record per address.
      for (uint64_t mac : macs) m.add_macs()->set_mac(mac);
      records.push_back(VifStateRecord(vif, op, Prop::VIF_MAC, m.SerializeAsString()));
      updateInfo += "Mac ";
    }
    if (!bindings.empty()) {
      // Passes the raw operation byte on, not the mapped cache operation. The bindings are moved
      // out, so nothing after this may read them.
      _pendingIpDiscList.push_back({vif, std::move(bindings), tlv[4]});
      updateInfo += "IP-Discovery";
    }
    xal::wft::WorkflowUtil::SetCurSpanTag("UpdateInfo", std::string_view(updateInfo));
  }
  // Runs before the session stage is looked at, so a VIF that is back loses its travant status
  // even during a full sync. It also precedes the adding of new statuses at the end.
  if (!connectedVifs.empty()) DeleteTravantStatusMessages(connectedVifs);
  if (!_dpFullSyncDone) {
    xal::wft::WorkflowUtil::SetCurSpanTag("DpFullsyncDone", std::string_view("False"));
    // Splicing moves the nodes without copying. Pending bindings and the VIF count also stay in
    // their members past this return.
    _fullSyncUpdateList.splice(_fullSyncUpdateList.end(), records);
    return;
  }
  xal::wft::WorkflowUtil::SetCurSpanTag("DpFullsyncDone", std::string_view("True"));
  // Deltas are held back so that they land after the full set, not before it.
  if (!_ipDisFullSyncDone) {
    _deltaUpdateList.splice(_deltaUpdateList.end(), records);
  } else {
    WriteRuntime(records, false);
    HAVLO_LOG(kLogInfo, "ConfigApp: write to ConfigCache on VIF update (delta update)");
  }
  if (!_pendingIpDiscList.empty()) {
    std::list<IpDiscEntry> entries;
    for (auto& p : _pendingIpDiscList) entries.push_back({p.vifId, std::move(p.bindings), p.operation});
    // The member list is emptied before IP discovery is called, which then works on the local
    // entries alone.
    _pendingIpDiscList.clear();
    _ipDiscovery->ProcessIpDiscList(entries, false);
  }
  if (pendingVifUpdates_ != 0) {
    const size_t vifs = pendingVifUpdates_;
    pendingVifUpdates_ = 0;
    _ipDiscovery->ProcessVifUpdate(vifs, false);
  }
  AddTravantStatusMessages(travantVifs);
}

// IP discovery reports in two kinds of call. Bindings alone (false) are only stored by VIF id; the
// connection update (true) merges them in and writes the full sync. For example, with bindings
// stored for A and B and a connection update for A and C, the list gains A merged, C as it came,
// and then B as stored.
void ConfigAppImpl::OnIpDiscoveryUpdate(const std::list<CairnDBUpdateMsg>& updates, bool vifConnectionUpdate) {
  HAVLO_LOG(kLogInfo, "ConfigApp: IpDiscovery update ready, vifConnectionUpdate : %1, upds size : %2",
            vifConnectionUpdate, static_cast<unsigned long>(updates.size()));
  GlobalLock lock(*GlobalRecursiveMutex());
  if (!vifConnectionUpdate) {
    // A later record for the same VIF replaces the earlier one.
    for (const auto& r : updates) _fullSyncBindingMap[r.objectId] = r;
    return;
  }
  for (const auto& r : updates) {
    auto it = _fullSyncBindingMap.find(r.objectId);
    if (it == _fullSyncBindingMap.end()) {
      _fullSyncUpdateList.push_back(r);
      continue;
    }
    db::VifStateMsg merged, stored;
    merged.ParseFromString(r.propertyValue);
    stored.ParseFromString(it->second.propertyValue);
    // The iterator is dead from here on; the stored bindings were already parsed into their own
    // message.
    _fullSyncBindingMap.erase(it);
    // Stored bindings are appended behind those of the connection record, without removing
    // duplicates.
    for (const auto& b : stored.discovered_bindings()) *merged.add_discovered_bindings() = b;
    _fullSyncUpdateList.push_back(
        VifStateRecord(r.objectId, OPERATION_UPDATE, Prop::VIF_IP_DISCOVEREDBINDING, merged.SerializeAsString()));
  }
  for (auto& [vif, r] : _fullSyncBindingMap) _fullSyncUpdateList.push_back(r);
  _fullSyncBindingMap.clear();
  HAVLO_LOG(kLogDebug, "ConfigApp: _fullSyncUpdateList size : %1 before updating config state cache",
            static_cast<unsigned long>(_fullSyncUpdateList.size()));
  // The cache only reads the list (no copy); it keeps its records until the next session starts.
  WriteRuntime(_fullSyncUpdateList, true);
  HAVLO_LOG(kLogInfo, "ConfigApp: finished write to ConfigCache on IP Discovery ready (FullSync)");
  if (!_deltaUpdateList.empty()) {
    WriteRuntime(_deltaUpdateList, false);
    HAVLO_LOG(kLogInfo, "ConfigApp: finished write to ConfigCache on VIF update (delta update)");
    _deltaUpdateList.clear();
  }
  // Set only after both lists are written, still under the mutex. From now on UpdateLocalState
  // writes straight to the cache.
  _ipDisFullSyncDone = true;
  HAVLO_LOG(kLogInfo, "ConfigApp: _ipDisFullSyncDone set to true");
}

void ConfigAppImpl::AddTravantStatusMessages(const std::list<std::string>& vifIds) {
  if (vifIds.empty()) return;
  GlobalLock lock(*GlobalRecursiveMutex());
  const bool wasEmpty = _travantStatusList.empty();
  for (const auto& vif : vifIds) _travantStatusList.push_back({vif, Clock()()});
  // A list that already had entries has its timer running, and each pass arms the next. Arming
  // again would push the next pass back.
  if (!wasEmpty) return;
  // The process-wide mutex is already held; lifecycleMutex_ is taken inside it, never the other
  // way round.
  xal::LockGuard timers(lifecycleMutex_);
  if (stopped_) return;
  if (!_travantStatusTimer) _travantStatusTimer.reset(new Timer(*MainIoContext(), &ConfigAppImpl::OnTravantStatusTimer, this));
  _travantStatusTimer->Start(std::chrono::microseconds(travantPassUs.load()));
}

// Withdraws the travant statuses of VIFs that connected again. UpdateLocalState calls it with the
// process-wide mutex held, which works because that mutex is recursive.
void ConfigAppImpl::DeleteTravantStatusMessages(const std::list<std::string>& vifIds) {
  GlobalLock lock(*GlobalRecursiveMutex());
  std::list<CairnDBUpdateMsg> records;
  for (const auto& vif : vifIds) {
    // Scans to the end of the list, because a VIF that left more than once can have several
    // entries.
    for (auto it = _travantStatusList.begin(); it != _travantStatusList.end();) {
      if (it->vifId != vif) {
        ++it;
        continue;
      }
      HAVLO_LOG(kLogInfo, "ConfigApp: delete travant status message with VIF %1.", Outside(vif));
      records.push_back(TravantRecord(vif, OPERATION_DELETE));
      it = _travantStatusList.erase(it);
    }
  }
  if (!records.empty()) WriteRuntime(records, false);
  // With nothing left to expire the timer is dropped. The next AddTravantStatusMessages finds the
  // list empty and creates a new one.
  if (_travantStatusList.empty()) {
    xal::LockGuard timers(lifecycleMutex_);
    if (_travantStatusTimer) {
      _travantStatusTimer->Cancel();
      _travantStatusTimer.reset();
    }
  }
}

// One pass of the one-shot timer: it expires old statuses, then arms itself again while any
// remain.
void ConfigAppImpl::OnTravantStatusTimer() {
  GlobalLock lock(*GlobalRecursiveMutex());
  HAVLO_LOG(kLogDebug, "ConfigApp: Travant status message timer call back");
  const auto now = Clock()();
  std::list<CairnDBUpdateMsg> records;
  for (auto it = _travantStatusList.begin(); it != _travantStatusList.end();) {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->added).count();
    // Expiry is checked only on a pass, so a status can outlive the 60 seconds by up to about one
    // pass. With passes every 10 s, one added at 3 s is 57 s old at the 60 s pass and stays; at 70
    // s it is 67 s old and goes.
    if (age < travantExpiryMs.load()) {
      ++it;
      continue;
    }
    records.push_back(TravantRecord(it->vifId, OPERATION_DELETE));
    HAVLO_LOG(kLogInfo, "ConfigApp: delete travant status message with VIF %1", Outside(it->vifId));
    it = _travantStatusList.erase(it);
  }
  // Written before lifecycleMutex_ is taken, which is a leaf and should not be held across the
  // cache write.
  if (!records.empty()) WriteRuntime(records, false);
  xal::LockGuard timers(lifecycleMutex_);
  // An empty list just leaves the timer unarmed, and the object is reused for the next status.
  // After Stop the object is released as well.
  if (_travantStatusList.empty() || stopped_) {
    if (_travantStatusTimer && stopped_) _travantStatusTimer.reset();
    return;
  }
  if (_travantStatusTimer) _travantStatusTimer->Start(std::chrono::microseconds(travantPassUs.load()));
}

}  // namespace Havlo
