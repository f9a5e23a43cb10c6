/*
 * Turns cache updates about ports, VIFs and pyxnics into link-IP assignments. VIF updates set or
 * clear flags in vifs_, and pyxnic updates create or remove the address pool of a host switch in
 * pools_. These may arrive in either order: a VIF that completes first waits with LIP 0 until
 * AllocPendingLips finds it, and one that meets a full pool waits in that pool's queue until
 * ReleaseLip hands it a freed address. An entry's lip and its pool's allocated set have to change
 * together, under the global lock.
 */
#include "lattix/IPManager.h"

#include <optional>

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "platform/wft/WorkflowUtil.h"

namespace xal::Lattix {

namespace db = ostrad::xal::cairndb;

namespace {

std::string Ip(uint32_t ip) { return Ipv4Text(ip); }

}  // namespace

void IPManager::PoolRange(uint32_t ip, uint32_t mask, uint32_t* first, uint32_t* last) {
  *first = ip + 9;
  *last = (ip & mask) + ~mask - 1;  // one below the broadcast address, modulo 2^32
}

IPManager::~IPManager() {
  owner_.reset();
  cache_.reset();
}

// Registration and replay happen under one hold of the lock, so no update delivered under that
// lock can fall between them. ReplayVifStates and ProcessCacheUpdateMsg take the lock again, so it
// has to be recursive.
void IPManager::Start(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, Channel* owner, uint32_t /*unused*/) {
  LattixLock lock(LattixGlobalLock());
  cache_ = cache;
  owner_ = owner;
  if (cache_) {
    for (uint16_t type : {UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, UPDATE_MSG_TYPE_VIF_STATE, UPDATE_MSG_TYPE_LATTIX_PARENT_VIF})
      cache_->RegisterObserver(type, this);
  }
  ReplayVifStates();
}

void IPManager::Stop() {
  LattixLock lock(LattixGlobalLock());
  // The releases are reported while owner_ is still set, because NotifyObservers does nothing
  // without it. Unlike Report's usual release, the callback here receives the address that was
  // held.
  for (const auto& [vif, entry] : vifs_) {
    if (entry.lip == 0) continue;
    if (callback_) callback_(vif, entry.lip, false);
    NotifyObservers(vif, 0);
  }
  vifs_.clear();
  if (cache_) cache_->UnregisterObserver(this);
  cache_.reset();
  // The owner holds this manager: dropping the owner here ends the cycle.
  owner_.reset();
}

void IPManager::SetCallback(const LipCallback& callback) {
  LattixLock lock(LattixGlobalLock());
  callback_ = callback;
}

void IPManager::ReplayVifStates() {
  LattixLock lock(LattixGlobalLock());
  if (!cache_) return;
  std::list<CIFConfigUpdateMsg> updates;
  cache_->GetVifStateUpdates(&updates);
  ProcessCacheUpdateMsg(updates);
}

void IPManager::ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) {
  LattixLock lock(LattixGlobalLock());
  for (const CIFConfigUpdateMsg& item : updates)
    for (const auto& [type, info] : item.updates) HandleMsgUpdate(item.entityId, type, info, item.spanContext);
}

void IPManager::NotifyObservers(const std::string& vifId, uint32_t lip) {
  if (owner_) owner_->NotifyObservers(LipEvent{vifId, lip});
}

// The callback is told of a release by its add argument, whereas observers get just the address
// and read 0 as released.
void IPManager::Report(const std::string& vifId, uint32_t lip, bool add) {
  if (callback_) callback_(vifId, lip, add);
  NotifyObservers(vifId, add ? lip : 0);
}

// Returns 0 when there is no pool or no free address; the caller stores the result in the entry.
// Without a pool the VIF is not queued, since creating the pool later scans the VIFs anyway.
uint32_t IPManager::AllocLip(const std::string& vifId, const std::string& hostSwitchId) {
  auto p = pools_.find(hostSwitchId);
  if (p == pools_.end()) {
    LX_LOG(kLxError, "Alloc LIP: IP pool is not created for host switch %s", Text(hostSwitchId).c_str());
    return 0;
  }
  LipPool& pool = p->second;
  // A VIF may ask again while it still waits, so the queue is searched first; it then keeps its
  // place and appears once.
  const auto queue = [&] {
    LX_LOG(kLxInfo, "IPPool is used up on host switch %s, no free LIP. Put VIF %s into pending request list.",
           Text(hostSwitchId).c_str(), Text(vifId).c_str());
    for (const std::string& v : pool.pending)
      if (v == vifId) return;
    pool.pending.push_back(vifId);
  };
  if (pool.first > pool.last) {
    queue();
    return 0;
  }
  // Steps through the range and wraps from last to first. With a range of 10 to 12, the address
  // after 12 is 10.
  const auto after = [&pool](uint32_t candidate) { return candidate >= pool.last ? pool.first : candidate + 1; };
  const uint32_t start = pool.next;
  uint32_t candidate = start;
  // The search begins where the previous one left off, so a released address is not normally
  // reused at once. Coming back to the start means that all addresses are taken: with 10 to 12
  // allocated and next at 11, it tries 11, 12 and 10, then queues the VIF.
  while (pool.allocated.count(candidate) != 0) {
    candidate = pool.next = after(candidate);
    if (candidate == start) {
      queue();
      return 0;
    }
  }
  pool.next = after(candidate);
  pool.allocated.insert(candidate);
  LX_LOG(kLxInfo, "Allocate a LIP %s for VIF %s on host switch %s", Ip(candidate).c_str(), Text(vifId).c_str(),
         Text(hostSwitchId).c_str());
  Report(vifId, candidate, true);
  return candidate;
}

// Takes lip by reference so the entry is already at 0 when the release is reported. If the VIF
// holds no address of this pool, the call just removes it from the waiting queue.
void IPManager::ReleaseLip(const std::string& vifId, const std::string& hostSwitchId, uint32_t& lip) {
  auto p = pools_.find(hostSwitchId);
  if (p == pools_.end()) {
    LX_LOG(kLxError, "Release LIP: IP pool is not created for host switch %s", Text(hostSwitchId).c_str());
    return;
  }
  LipPool& pool = p->second;
  if (lip != 0 && pool.allocated.erase(lip) != 0) {
    const uint32_t released = lip;
    lip = 0;
    LX_LOG(kLxInfo, "Release LIP %s for VIF %s", Ip(released).c_str(), Text(vifId).c_str());
    Report(vifId, 0, false);
    // The oldest queued VIF that still waits on this pool takes the address; those before it
    // (gone, no longer complete, or moved to another host switch) leave the queue.
    while (!pool.pending.empty()) {
      const std::string waiting = pool.pending.front();
      pool.pending.pop_front();
      auto w = vifs_.find(waiting);
      if (w == vifs_.end() || w->second.flags != kVifComplete || w->second.lip != 0 ||
          w->second.hostSwitchId != hostSwitchId)
        continue;
      // The address passes straight to the waiting VIF without going through AllocLip, so
      // pool.next stays as it is. The release is reported before this assignment, so listeners
      // never see two owners of one address.
      w->second.lip = released;
      pool.allocated.insert(released);
      LX_LOG(kLxInfo, "Allocate a LIP %s for pending VIF %s", Ip(released).c_str(), Text(waiting).c_str());
      Report(waiting, released, true);
      return;
    }
    return;
  }
  bool queued = false;
  for (const std::string& v : pool.pending) queued = queued || v == vifId;
  if (queued) {
    LX_LOG(kLxInfo, "Remove VIF %s from pending request list.", Text(vifId).c_str());
    pool.pending.remove(vifId);
  }
}

// Scans the VIF entries rather than a pool's queue, because VIFs that completed before the pool
// existed are in no queue. Addresses go out in order of VIF id; once the pool is full, AllocLip
// queues the rest in that order.
void IPManager::AllocPendingLips(const std::string& hostSwitchId) {
  for (auto& [vif, entry] : vifs_) {
    if (entry.hostSwitchId == hostSwitchId && entry.lip == 0 && entry.flags == kVifComplete)
      entry.lip = AllocLip(vif, hostSwitchId);
  }
}

void IPManager::ReleaseHostSwitchLips(const std::string& hostSwitchId) {
  // ReleaseLip may change the lip of other entries but adds or erases none, so this iteration
  // stays valid.
  for (auto& [vif, entry] : vifs_)
    if (entry.hostSwitchId == hostSwitchId) ReleaseLip(vif, hostSwitchId, entry.lip);
}

void IPManager::UpdateIpPool(const std::string& pyxnicName, const CIFUpdateInfo& info, bool isSet) {
  auto p = pools_.find(info.hostSwitchId);
  if (p != pools_.end() && !isSet) {
    LX_LOG(kLxInfo, "IP manager: lattix pyxnic %s(host switch %s) IP %x to remove a IP pool (%x - %x)",
           Text(pyxnicName).c_str(), Text(info.hostSwitchId).c_str(), info.ip, p->second.first, p->second.last);
    // The queue goes first: an address of a pool being removed is handed to no waiting VIF.
    p->second.pending.clear();
    // This must come before the erase, because ReleaseLip looks the pool up by host switch. The
    // VIF entries keep their flags and can get an address from a later pool.
    ReleaseHostSwitchLips(info.hostSwitchId);
    pools_.erase(p);
    return;
  }
  // A set for a host switch that already has a pool leaves its range alone, and a removal without
  // a pool has nothing to do.
  if (p != pools_.end() || !isSet) return;
  LipPool pool;
  pool.pyxnicName = pyxnicName;
  pool.hostSwitchId = info.hostSwitchId;
  pool.ip = info.ip;
  pool.mask = info.mask;
  PoolRange(info.ip, info.mask, &pool.first, &pool.last);
  pool.next = pool.first;
  LX_LOG(kLxInfo, "IP manager: lattix pyxnic %s(host switch %s) IP %x to alloc a new IP pool (%x - %x)",
         Text(pyxnicName).c_str(), Text(info.hostSwitchId).c_str(), info.ip, pool.first, pool.last);
  pools_.emplace(info.hostSwitchId, std::move(pool));
  AllocPendingLips(info.hostSwitchId);
}

void IPManager::SetFlag(VifLipEntry& entry, uint16_t flag) {
  entry.flags |= flag;
  // Flags 1, 2 and 4 add up to kVifComplete (7). Setting a flag again on a complete entry without
  // an address retries the allocation, while an entry that has one keeps it.
  if (entry.flags == kVifComplete && entry.lip == 0) entry.lip = AllocLip(entry.vifId, entry.hostSwitchId);
}

// The iterator may be invalid on return, since an entry without flags is erased.
void IPManager::ClearFlags(std::map<std::string, VifLipEntry>::iterator it, uint16_t flags, const char* reason) {
  VifLipEntry& entry = it->second;
  // The flags are cleared before the release: ReleaseLip gives addresses to complete VIFs only, so
  // this VIF cannot be handed its own address back.
  entry.flags &= static_cast<uint16_t>(~flags);
  ReleaseLip(entry.vifId, entry.hostSwitchId, entry.lip);
  LX_LOG(kLxInfo, "IP manager: Delete VIF %s(host switch %s) LIP after receiving %s message", Text(entry.vifId).c_str(),
         Text(entry.hostSwitchId).c_str(), reason);
  if (entry.flags == 0) vifs_.erase(it);
}

void IPManager::HandleMsgUpdate(const std::string& entityId, uint32_t type, const CIFUpdateInfo& info,
                                const std::string& spanContext) {
  // Declared outside the if so that the span covers the handler called below and ends when this
  // function returns.
  std::optional<xal::wft::WorkflowUtil> span;
  if (!spanContext.empty()) {
    db::SpanContextMsg ctx;
    ctx.ParseFromString(spanContext);
    span.emplace(xal::wft::WorkflowUtil::GetTraceInfoFromString(ctx), "Lattix::IPManager::HandleMsgUpdate");
    xal::wft::WorkflowUtil::SetCurSpanTag("updateType", UpdateMsgTypeToString(type));
  }
  switch (type) {
    case UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT:
      HandleAttachment(info);
      break;
    case UPDATE_MSG_TYPE_VIF_STATE:
      HandleVifState(entityId, info);
      break;
    case UPDATE_MSG_TYPE_LATTIX_PARENT_VIF:
      HandleLattixEnable(entityId, info);
      break;
    default:
      break;
  }
}

void IPManager::HandleAttachment(const CIFUpdateInfo& info) {
  db::LogSwitchPortVifAttachmentMsg att;
  att.ParseFromString(info.value);
  // Kinds 1 and 3 name a host VIF (a container behind it), not the VIF itself.
  if (att.vif_type() == kAttachmentIndependent || att.vif_type() == kAttachmentChild) return;
  const std::string& vif = att.vif_id();
  auto it = vifs_.find(vif);
  if (!info.isSet) {
    // A detachment also withdraws the enable flag: 7 becomes 2, so a connected VIF keeps its entry
    // but needs both a new attachment and a new enable to get an address.
    if (it != vifs_.end()) ClearFlags(it, kVifAttached | kVifLattixEnabled, "LSP detachment");
    return;
  }
  if (it == vifs_.end()) {
    // One flag cannot complete an entry, so no allocation is tried here. The host switch stays
    // empty until the VIF state arrives.
    vifs_.emplace(vif, VifLipEntry{vif, {}, 0, kVifAttached});
    LX_LOG(kLxInfo, "IP manager: Add a new VIF %s for LSP attachment", Text(vif).c_str());
    return;
  }
  SetFlag(it->second, kVifAttached);
}

void IPManager::HandleVifState(const std::string& entityId, const CIFUpdateInfo& info) {
  // For this type the entity id names a pyxnic, not a VIF, and its address defines the pool of the
  // host switch.
  if (info.type == kVifStatePyxnic) {
    UpdateIpPool(entityId, info, info.isSet);
    return;
  }
  auto it = vifs_.find(entityId);
  if (info.isSet) {
    if (it == vifs_.end()) {
      vifs_.emplace(entityId, VifLipEntry{entityId, info.hostSwitchId, 0, kVifConnected});
      LX_LOG(kLxInfo, "IP manager: Add a new VIF %s(host switch %s) for VIF connection", Text(entityId).c_str(),
             Text(info.hostSwitchId).c_str());
      return;
    }
    // Stored before the flag, because SetFlag may allocate from this host switch's pool at once.
    it->second.hostSwitchId = info.hostSwitchId;
    SetFlag(it->second, kVifConnected);
    return;
  }
  if (it != vifs_.end()) ClearFlags(it, kVifConnected, "VIF disconnect");
}

void IPManager::HandleLattixEnable(const std::string& vifId, const CIFUpdateInfo& info) {
  auto it = vifs_.find(vifId);
  if (info.isSet && info.value == "1") {
    if (it == vifs_.end()) {
      vifs_.emplace(vifId, VifLipEntry{vifId, {}, 0, kVifLattixEnabled});
      LX_LOG(kLxInfo, "IP manager: Add a new VIF %s for VIF enable", Text(vifId).c_str());
      return;
    }
    SetFlag(it->second, kVifLattixEnabled);
    return;
  }
  // A removed setting counts as "0". Any set value other than "0" and "1" leaves the entry as it
  // is.
  if (info.isSet && info.value != "0") return;
  if (it != vifs_.end()) ClearFlags(it, kVifLattixEnabled, "VIF Lattix disable");
}

// True means that the VIF is known, not that it has an address: a VIF still waiting for one yields
// true with a LIP of 0.
bool IPManager::QueryLipByVif(const std::string& vifId, uint32_t* lip) {
  LattixLock lock(LattixGlobalLock());
  auto it = vifs_.find(vifId);
  if (it == vifs_.end()) {
    LX_LOG(kLxDebug, "IP Manager: currently no LIP is assigned to this VIF %s", Text(vifId).c_str());
    *lip = 0;
    return false;
  }
  *lip = it->second.lip;
  return true;
}

std::string IPManager::QueryHostSwitchByVif(const std::string& vifId) {
  LattixLock lock(LattixGlobalLock());
  auto it = vifs_.find(vifId);
  if (it == vifs_.end()) {
    LX_LOG(kLxDebug, "Failed to get host switch ID, IP Manager:currently no LIP is assigned to this VIF %s",
           Text(vifId).c_str());
    return {};
  }
  return it->second.hostSwitchId;
}

// Searches all entries one by one. A LIP of 0 would match the first VIF without an address, so
// callers must rule it out beforehand, as ClientEndpointOf does.
bool IPManager::QueryVifByLip(const uint32_t& lip, std::string* vifId) {
  for (const auto& [vif, entry] : vifs_) {
    if (entry.lip == lip) {
      *vifId = vif;
      return true;
    }
  }
  LX_LOG(kLxDebug, "IP Manager: Query for VIFID failed: LIP %s not found", Ip(lip).c_str());
  return false;
}

// Appends to the caller's list and leaves out VIFs without a port attachment. Listed entries may
// still have a LIP of 0.
void IPManager::GetVifLipTable(std::list<VifLipEntry>* out) {
  LattixLock lock(LattixGlobalLock());
  for (const auto& [vif, entry] : vifs_)
    if (entry.flags & kVifAttached) out->push_back(entry);
}

void IPManager::GetAllVifLipTable(std::list<VifLipEntry>* out) {
  LattixLock lock(LattixGlobalLock());
  for (const auto& [vif, entry] : vifs_) out->push_back(entry);
}

// Copies the pools, including their allocated sets and queues. A host switch already present in
// the caller's map keeps its old value, because emplace does not overwrite.
void IPManager::GetIpPools(std::map<std::string, LipPool>* out) {
  for (const auto& [hs, pool] : pools_) out->emplace(hs, pool);
}

}  // namespace xal::Lattix
