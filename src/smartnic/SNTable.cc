/*
 * Maps each host switch to the vdb and the smart NICs that back it, one entry per host switch and
 * per vdb. Every entry is stamped with the full-sync version in force when it was last added or
 * updated. A full sync raises the version, the updates that follow restamp the entries still in
 * use, and a sweep then removes those left on the previous version and reports them to the caller.
 * All public operations take the same mutex, and lookups copy their results out under it.
 */
#include "smartnic/SNTable.h"

#include "runtime/Logger.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

// Comes before the updates of a full sync: they stamp entries with the new version, and whatever
// keeps the old one is what DeleteOldVersionEntries removes.
void SNTable::UpdateFullSyncVersion() {
  xal::LockGuard lock(mutex_);
  ++fullSyncVersion_;
  HAVLO_LOG(kLogInfo, "smartnicTable: Update fullsync version to %1", fullSyncVersion_);
}

// Adds or refreshes the entry of one host switch; false means the vdb already belongs to another.
// currentActiveChanged is only ever set to true, and not for a new entry, so the caller must pass
// it in as false.
bool SNTable::UpdateBackingTable(const db::HostSwitchSmartnicBackingMsg& msg, uint32_t& newVdbId, uint32_t& oldVdbId,
                                 std::string& hostSwitchId, bool& currentActiveChanged) {
  xal::LockGuard lock(mutex_);
  // The ids are kept as serialized bytes, so the changes below can be found by plain string
  // comparison.
  const std::string active = msg.active_smartnic_id().SerializeAsString();
  const std::string standby = msg.standby_smartnic_id().SerializeAsString();
  const std::string current = msg.current_active_smartnic_id().SerializeAsString();
  hostSwitchId = msg.host_switch_id();
  newVdbId = msg.vdb_id();
  const std::string hsText = log::Text(hostSwitchId);
  auto& byHostSwitch = backingTable_.get<ByHostSwitch>();
  auto entry = byHostSwitch.find(hostSwitchId);
  if (entry == byHostSwitch.end()) {
    HAVLO_LOG(kLogInfo,
              "smartnicTable: Add backing table with hostSwitchId %1, vdbId %2active sn %3, standby sn %4, current "
              "active sn %5, version %6",
              hsText, newVdbId, log::Uuid(active), log::Uuid(standby), log::Uuid(current), fullSyncVersion_);
    // Zero tells the caller that the host switch had no vdb before.
    oldVdbId = 0;
    // The insert is refused when another entry holds the vdb; the table is then unchanged.
    if (backingTable_.insert(BackingEntry{hostSwitchId, active, standby, current, newVdbId, fullSyncVersion_}).second) {
      return true;
    }
    HAVLO_LOG(kLogError, "smartnicTable: Vdb id %1 of host switch %2 already backs another host switch", newVdbId,
              hsText);
    return false;
  }
  HAVLO_LOG(kLogInfo,
            "smartnicTable: Update backing table with hostSwitchId %1, new vdb %2, old vdb %3, active sn %4, standby "
            "sn %5, current active sn %6",
            hsText, newVdbId, entry->vdbId, log::Uuid(active), log::Uuid(standby), log::Uuid(current));
  // Saved before the modify, which overwrites the vdb or, on a clash, removes the entry; the
  // caller learns the former vdb either way.
  oldVdbId = entry->vdbId;
  const uint32_t version = fullSyncVersion_;
  // The vdb index admits one entry per vdb: an entry moved onto another's vdb is removed.
  if (!byHostSwitch.modify(entry, [&](BackingEntry& e) {
        // The stamp is renewed even when the vdb is unchanged; otherwise the next sweep would
        // delete an entry that was just confirmed.
        e.vdbId = newVdbId;
        e.version = version;
      })) {
    HAVLO_LOG(kLogError, "smartnicTable: Vdb id %1 of host switch %2 already backs another host switch", newVdbId,
              hsText);
    // The modify has already erased the entry, so the iterator must not be used past this point.
    return false;
  }
  if (entry->activeSn != active) {
    HAVLO_LOG(kLogInfo, "smartnicTable: The active dpu config is changed from %1 to %2.", log::Uuid(entry->activeSn),
              log::Uuid(active));
    byHostSwitch.modify(entry, [&](BackingEntry& e) { e.activeSn = active; });
  }
  if (entry->standbySn != standby) {
    HAVLO_LOG(kLogInfo, "smartnicTable: The standby dpu config is changed from %1 to %2.", log::Uuid(entry->standbySn),
              log::Uuid(standby));
    byHostSwitch.modify(entry, [&](BackingEntry& e) { e.standbySn = standby; });
  }
  if (entry->currentActiveSn != current) {
    byHostSwitch.modify(entry, [&](BackingEntry& e) { e.currentActiveSn = current; });
    // Set only when the card now active differs from the stored one; a change of the configured
    // active or standby card alone does not raise it.
    currentActiveChanged = true;
  }
  return true;
}

// An unknown host switch leaves vdbId untouched, so the caller needs to give it a recognisable
// value beforehand.
void SNTable::DeleteHostSwitch(const std::string& hostSwitchId, uint32_t& vdbId) {
  xal::LockGuard lock(mutex_);
  auto& byHostSwitch = backingTable_.get<ByHostSwitch>();
  auto entry = byHostSwitch.find(hostSwitchId);
  if (entry == byHostSwitch.end()) {
    HAVLO_LOG(kLogError, "smartnicTable: Failed to find host switch id %1 in deleting, do nothing",
              log::Text(hostSwitchId));
    return;
  }
  // Has to be read before the erase ends the entry's life.
  vdbId = entry->vdbId;
  byHostSwitch.erase(entry);
  HAVLO_LOG(kLogDebug, "smartnicTable: Host switch id %1 is removed", log::Text(hostSwitchId));
}

void SNTable::DeleteOldVersionEntries(std::map<std::string, uint32_t>& deleted) {
  xal::LockGuard lock(mutex_);
  auto& byVersion = backingTable_.get<ByVersion>();
  // Matches exactly the version before the current one. At version 5, entries stamped 4 go and
  // those restamped 5 stay, so the sweep belongs after the updates of a full sync and before the
  // next version bump.
  auto range = byVersion.equal_range(fullSyncVersion_ - 1);
  for (auto it = range.first; it != range.second;) {
    HAVLO_LOG(kLogInfo, "smartnicTable: Delete backing entry with host switch %1, fullsync version %2,",
              log::Text(it->hostSwitchId), it->version);
    // Both values are copied out before the erase, which returns the next position so that the
    // walk can go on.
    deleted.emplace(it->hostSwitchId, it->vdbId);
    it = byVersion.erase(it);
  }
}

// Adds to the caller's set without clearing it first.
void SNTable::GetAllVdbIds(std::set<uint32_t>& vdbIds) {
  xal::LockGuard lock(mutex_);
  // A backing without a card vdb (0, the host's own 1, beyond 16 bits) receives nothing.
  for (const BackingEntry& e : backingTable_.get<ByVdb>()) {
    if (IsCardVdb(e.vdbId)) vdbIds.insert(e.vdbId);
  }
}

bool SNTable::GetVdbIdByHostSwitchId(const std::string& hostSwitchId, uint32_t& vdbId) {
  xal::LockGuard lock(mutex_);
  const auto& byHostSwitch = backingTable_.get<ByHostSwitch>();
  auto entry = byHostSwitch.find(hostSwitchId);
  if (entry == byHostSwitch.end()) {
    HAVLO_LOG(kLogInfo, "smartnicTable: Failed to find node with hostSwitchId %1", log::Text(hostSwitchId));
    return false;
  }
  vdbId = entry->vdbId;
  return true;
}

// Does not lock: the callers hold mutex_. The pointer leads into the table, so it is good only
// until the lock is released or the entry erased, and the callers copy what they need.
const SNTable::BackingEntry* SNTable::FindByVdb(uint32_t vdbId) const {
  const auto& byVdb = backingTable_.get<ByVdb>();
  auto entry = byVdb.find(vdbId);
  if (entry != byVdb.end()) return &*entry;
  HAVLO_LOG(kLogInfo, "smartnicTable: Failed to find node with vdbId %1", vdbId);
  return nullptr;
}

bool SNTable::GetHostSwitchIdByVdbId(uint32_t vdbId, std::string& hostSwitchId) {
  xal::LockGuard lock(mutex_);
  const BackingEntry* entry = FindByVdb(vdbId);
  if (entry == nullptr) return false;
  hostSwitchId = entry->hostSwitchId;
  return true;
}

// Adds the entry's three ids as one element; cards already in the caller's set remain.
bool SNTable::GetSmartNicsByVdbId(uint32_t vdbId, SmartNicIdsSet& cards) {
  xal::LockGuard lock(mutex_);
  const BackingEntry* entry = FindByVdb(vdbId);
  if (entry == nullptr) return false;
  cards.insert(SmartNicIds{entry->activeSn, entry->standbySn, entry->currentActiveSn});
  return true;
}

void SNTable::GetHostSwitchMappingTable(std::list<HostSwitchMappingRow>& rows) {
  xal::LockGuard lock(mutex_);
  for (const BackingEntry& e : backingTable_.get<ByVdb>()) {
    HostSwitchMappingRow row{e.hostSwitchId,          log::Uuid(e.activeSn),   log::Uuid(e.standbySn),
                             log::Uuid(e.currentActiveSn), std::to_string(e.vdbId), std::to_string(e.version)};
    HAVLO_LOG(kLogDebug,
              "smartnicTable: Host switch %1, active sn %2, standby sn %3, current active sn %4, vdb %5, version %6",
              log::Text(row.hostSwitch), row.active, row.standby, row.currentActive, row.vdb, row.version);
    // Moved only after the log line above has read the row.
    rows.push_back(std::move(row));
  }
  HAVLO_LOG(kLogDebug, "smartnicTable: Got hostswitch mapping table size %1, backingTable_ size %2",
            static_cast<unsigned long>(rows.size()), static_cast<unsigned long>(backingTable_.size()));
}

}  // namespace Havlo
