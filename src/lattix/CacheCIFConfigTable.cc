// The cache's registry, queries and notification fan-out.
#include "lattix/CacheCIFConfigTable.h"

#include <map>

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "platform/wft/WorkflowUtil.h"

namespace xal::Lattix {

namespace db = ostrad::xal::cairndb;
using namespace cifindex;

namespace {

// The summary copy of the list queries: every field but cifId and lattixEnable.
CIFConfigEntry Summary(const CIFConfigEntry& e) {
  // Both fields come back empty, so a caller that needs them has to use a single-entry query,
  // which copies the whole entry.
  CIFConfigEntry copy = e;
  copy.cifId.clear();
  copy.lattixEnable.clear();
  return copy;
}

}  // namespace

// The default branch serves child CIFs and also Link LSP entries. A link entry is inserted without
// vifId and cifId, so it normally gives a child attachment with empty ids.
db::LogSwitchPortVifAttachmentMsg AttachmentOfEntry(const CIFConfigEntry& entry) {
  db::LogSwitchPortVifAttachmentMsg m;
  switch (entry.type) {
    case kEntryParentVif:
      m.set_vif_type(kAttachmentParent);
      m.set_vif_id(entry.vifId);
      break;
    case kEntryIndependentVif:
      m.set_vif_type(kAttachmentIndependent);
      m.set_vif_id(entry.cifId);
      break;
    default:
      m.set_vif_type(kAttachmentChild);
      m.set_parent_vif_id(entry.vifId);
      m.set_vif_id(entry.cifId);
      break;
  }
  return m;
}

// Uniqueness is per pair: the same observer may register under several types, and the scan covers
// just the range of this type.
bool CacheCIFConfigTable::RegisterObserver(uint16_t updateType, CacheCIFConfigTableObserver* observer) {
  if (observer == nullptr) return false;
  LattixLock lock(LattixGlobalLock());
  auto range = observers_.equal_range(updateType);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == observer) {
      LX_LOG(kLxDebug, "Observer already exists!");
      return false;
    }
  }
  // The hint is the end of the range already found, so the insert needs no second search.
  observers_.emplace_hint(range.second, updateType, observer);
  return true;
}

// True means that the registry was not empty; it does not prove that this observer had a
// registration.
bool CacheCIFConfigTable::UnregisterObserver(CacheCIFConfigTableObserver* observer) {
  if (observer == nullptr) return false;
  LattixLock lock(LattixGlobalLock());
  if (observers_.empty()) {
    LX_LOG(kLxDebug, "Observer doesn't exist!");
    return false;
  }
  // The map is sorted by type, so one observer's registrations can lie anywhere and the whole map
  // is walked.
  for (auto it = observers_.begin(); it != observers_.end();) {
    if (it->second == observer)
      it = observers_.erase(it);
    else
      ++it;
  }
  return true;
}

// Each notification is copied once per registration, and the copy keeps just the update of the
// registered type. An observer registered for two types that meets three notifications gets one
// batch of six items, and those without a matching type have empty updates.
void CacheCIFConfigTable::NotifyCIFConfigCacheObservers(std::list<CIFConfigUpdateMsg>& notifications) {
  if (notifications.empty()) return;
  const xal::wft::WorkflowUtil span("Lattix::CacheCIFConfigTable::NotifyCIFConfigCacheObservers",
                                    xal::wft::TraceLevel{2});
  std::map<CacheCIFConfigTableObserver*, std::list<CIFConfigUpdateMsg>> batches;
  for (const CIFConfigUpdateMsg& n : notifications) {
    for (const auto& [type, observer] : observers_) {
      CIFConfigUpdateMsg copy;
      copy.entityId = n.entityId;
      copy.spanContext = n.spanContext;
      auto it = n.updates.find(type);
      if (it != n.updates.end()) copy.updates.emplace(type, it->second);
      batches[observer].push_back(std::move(copy));
    }
  }
  // All batches are complete before the first call, so no iterator into observers_ is live while a
  // callback re-enters the cache. The calls follow pointer order, not registration order.
  for (auto& [observer, batch] : batches) observer->ProcessCacheUpdateMsg(batch);
}

// The index key is (cifId, seq) and the search gives only the id, so it lands on the oldest entry
// with that id. If there is none it lands on the next larger id, which the second comparison
// rejects: a search for "b" among "a" and "c" stops at "c".
bool CacheCIFConfigTable::QueryByCifId(const std::string& cifId, CIFConfigEntry* out) {
  LattixLock lock(LattixGlobalLock());
  auto& index = entries_.get<ByCif>();
  auto it = index.lower_bound(boost::make_tuple(cifId));
  if (it == index.end() || it->cifId != cifId) {
    LX_LOG(kLxDebug, "Query CIF ID: no existing entry for %s", Text(cifId).c_str());
    return false;
  }
  *out = *it;
  return true;
}

// Parent VIF and Link LSP entries are inserted without an appId, so an empty argument can match
// one of them.
bool CacheCIFConfigTable::QueryByAppId(const std::string& appId, CIFConfigEntry* out) {
  LattixLock lock(LattixGlobalLock());
  auto& index = entries_.get<ByApp>();
  auto it = index.lower_bound(boost::make_tuple(appId));
  if (it == index.end() || it->appId != appId) {
    LX_LOG(kLxDebug, "Query App ID: no existing entry for container AppID: %s", Text(appId).c_str());
    return false;
  }
  *out = *it;
  return true;
}

// A port can have a VIF entry and a Link LSP entry at once; the one inserted first is returned.
bool CacheCIFConfigTable::QueryByLspId(const std::string& lspId, CIFConfigEntry* out) {
  LattixLock lock(LattixGlobalLock());
  auto& index = entries_.get<ByLsp>();
  auto it = index.lower_bound(boost::make_tuple(lspId));
  if (it == index.end() || it->lspId != lspId) {
    LX_LOG(kLxDebug, "Query LSP ID: no existing entry for logical switch port: %s",
           GetUUIDFormatString(lspId).c_str());
    return false;
  }
  *out = *it;
  return true;
}

bool CacheCIFConfigTable::QueryByLrpId(const std::string& lrpId, CIFConfigEntry* out) {
  LattixLock lock(LattixGlobalLock());
  auto& index = entries_.get<ByLrp>();
  auto it = index.lower_bound(boost::make_tuple(lrpId));
  if (it == index.end() || it->lrpId != lrpId) {
    LX_LOG(kLxDebug, "No entry found for logical router port ID: %s", GetUUIDFormatString(lrpId).c_str());
    return false;
  }
  *out = *it;
  return true;
}

// Matches are neighbours in the (type, lsId, seq) order, so the walk ends at the first entry
// outside the pair. Results are appended in insertion order and out is not cleared.
void CacheCIFConfigTable::GetEntriesByTypeAndLS(const std::string& lsId, uint32_t type,
                                                std::list<CIFConfigEntry>* out) {
  LattixLock lock(LattixGlobalLock());
  auto& index = entries_.get<ByTypeLs>();
  for (auto it = index.lower_bound(boost::make_tuple(type, lsId)); it != index.end() && it->type == type &&
                                                                      it->lsId == lsId;
       ++it)
    out->push_back(Summary(*it));
}

void CacheCIFConfigTable::GetLinkLSPEntryByLS(const std::string& lsId, CIFConfigEntry* out) {
  std::list<CIFConfigEntry> links;
  GetEntriesByTypeAndLS(lsId, kEntryLinkLsp, &links);
  if (links.size() == 1) *out = links.front();
}

void CacheCIFConfigTable::GetAllEntries(std::list<CIFConfigEntry>* out) {
  LattixLock lock(LattixGlobalLock());
  for (const CIFConfigEntry& e : entries_.get<ByCif>()) out->push_back(Summary(e));
}

// emplace keeps a key that is already in the map, so a caller that wants current versions passes
// an empty one.
void CacheCIFConfigTable::GetVifVersions(std::map<std::string, uint32_t>* out) {
  LattixLock lock(LattixGlobalLock());
  for (const auto& [vif, state] : vifStates_) out->emplace(vif, state.version);
}

void CacheCIFConfigTable::GetVifStateUpdates(std::list<CIFConfigUpdateMsg>* out) {
  LattixLock lock(LattixGlobalLock());
  for (const auto& [vif, state] : vifStates_) out->push_back(VifStateItem(vif, state, true, {}));
}

std::string CacheCIFConfigTable::BridgeName() {
  LattixLock lock(LattixGlobalLock());
  return bridgeName_;
}

void CacheCIFConfigTable::SetBridgeName(const std::string& name) {
  LattixLock lock(LattixGlobalLock());
  // Raised before the write, so the number has moved by the time the new name is stored. A reader
  // that sees the new number early waits for the lock in its next query.
  changes_.fetch_add(1, std::memory_order_acq_rel);
  bridgeName_ = name;
}

CIFConfigUpdateMsg CacheCIFConfigTable::VifStateItem(const std::string& vifId, const VifStateEntry& state, bool isSet,
                                                     const std::string& value) {
  CIFConfigUpdateMsg item;
  item.entityId = vifId;
  CIFUpdateInfo& info = item.updates[UPDATE_MSG_TYPE_VIF_STATE];
  info.isSet = isSet;
  info.value = value;
  info.type = state.type;
  info.hostSwitchId = state.hostSwitchId;
  info.ip = state.ip;
  info.mask = state.mask;
  return item;
}

// seq is the last part of every index key, so entries with equal ids keep their insertion order.
// Insert overwrites any seq the caller has set.
void CacheCIFConfigTable::Insert(CIFConfigEntry entry) {
  entry.seq = nextSeq_++;
  entries_.insert(std::move(entry));
}

}  // namespace xal::Lattix
