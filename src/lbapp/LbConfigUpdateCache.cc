// The update list: adding, the order fix, the fills from the caches and the send.
#include "lbapp/LbConfigUpdateCache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/FwLbAbi.h"
#include "runtime/Logger.h"

namespace Havlo {

// Collects the changes of a transaction as typed entries and turns them into one request to the
// datapath. The add and fill methods go through Append, which also keeps a set of the plain
// entries, so that a twin is found without walking the list. SendConfigUpdate orders the list, may
// replace it by a full one, then sizes, writes and sends it. The outcome lives on in
// fullUpdatePending, which the next send reads.
const char* LbUpdateTypeName(uint32_t type) {
  switch (type) {
    case LBS_UPDATE:
      return "lbs update";
    case LBS_DELETE:
      return "lbs delete";
    case VS_UPDATE:
      return "vs update";
    case VS_DELETE:
      return "vs delete";
    case POOL_UPDATE:
      return "pool update";
    case POOL_DELETE:
      return "pool delete";
    default:
      return "unknown";
  }
}

// The request carries only the buffer's address, so the buffer must stay allocated until FW_Ioctl
// has returned.
LbFwIoctlRequest MakeLbFwIoctlRequest(const uint8_t* buffer, uint32_t length) {
  LbFwIoctlRequest request{};
  request.command = kFwIoctlLbConfig;
  request.status = 0;
  request.length = length;
  request.data = reinterpret_cast<uintptr_t>(buffer);
  return request;
}

// List and set are emptied together: a key left in the set would pass for the plain twin of a
// later man-made entry.
void LbConfigUpdateCache::Clear() {
  HAVLO_LOG(kLogDebug, "LB: Clearing config update cache, %1 entries", static_cast<unsigned long>(entries_.size()));
  entries_.clear();
  // A fresh set: clear() would wipe every bucket a full update grew, on every later delta.
  if (!plain_.empty()) plain_ = decltype(plain_)();
}

void LbConfigUpdateCache::Append(uint8_t type, const LbUuidKey& uuid, const LbUuidKey* lbsUuid, bool manMade) {
  auto entry = std::make_unique<LbConfigUpdateEntry>();
  entry->type = type;
  entry->uuid = uuid;
  if (lbsUuid != nullptr) entry->lbsUuid = *lbsUuid;
  entry->manMade = manMade;
  entries_.push_back(std::move(entry));
  if (!manMade) plain_.insert(PlainKey{type, uuid});
}

void LbConfigUpdateCache::AddEntry(uint8_t type, const LbUuidKey& uuid) {
  Append(type, uuid, nullptr, false);
  HAVLO_LOG(kLogDebug, "LB: Added entry (%1), uuid %2", LbUpdateTypeName(type), LbKeyText(uuid));
}

void LbConfigUpdateCache::AddManMadeEntry(uint8_t type, const LbUuidKey& uuid) {
  Append(type, uuid, nullptr, true);
  HAVLO_LOG(kLogDebug, "LB: Added man_made entry (%1), uuid %2", LbUpdateTypeName(type), LbKeyText(uuid));
}

void LbConfigUpdateCache::AddManMadeEntry(uint8_t type, const LbUuidKey& uuid, const LbUuidKey& lbsUuid) {
  Append(type, uuid, &lbsUuid, true);
  HAVLO_LOG(kLogDebug, "LB: Added man_made entry (%1), uuid %2, lbs uuid %3", LbUpdateTypeName(type),
            LbKeyText(uuid), LbKeyText(lbsUuid));
}

// The low half is multiplied before the xor, so a key with equal halves does not cancel to 0.
// Adding the type sets the update and the delete of one object apart. Equality still decides, so a
// collision costs only time.
size_t LbConfigUpdateCache::PlainKeyHash::operator()(const PlainKey& k) const noexcept {
  uint64_t hi, lo;
  std::memcpy(&hi, k.uuid.data(), sizeof hi);
  std::memcpy(&lo, k.uuid.data() + sizeof hi, sizeof lo);
  uint64_t h = (hi ^ (lo * 0x9e3779b97f4a7c15ull)) + k.type;
  h ^= h >> 31;
  return static_cast<size_t>(h * 0xbf58476d1ce4e5b9ull);
}

bool LbConfigUpdateCache::HasPlainEntry(uint8_t type, const LbUuidKey& uuid) const {
  return plain_.count(PlainKey{type, uuid}) != 0;
}

void LbConfigUpdateCache::AdjustMessageOrder() {
  HAVLO_LOG(kLogDebug, "LB: Adjust message order");
  // Groups by type, each kept in the order of adding; other types stay in front.
  static constexpr uint8_t kOrder[] = {LBS_UPDATE, POOL_UPDATE, VS_UPDATE, LBS_DELETE, POOL_DELETE, VS_DELETE};
  // Indexed by the type itself, 1 to 6, so slot 0 stays empty. For example VS_UPDATE a, LBS_DELETE
  // b, LBS_UPDATE c comes out as c, a, b.
  std::list<std::unique_ptr<LbConfigUpdateEntry>> groups[7];
  for (auto it = entries_.begin(); it != entries_.end();) {
    const uint8_t type = (*it)->type;
    if (type >= LBS_UPDATE && type <= POOL_DELETE) {
      // Taken before the splice, after which the iterator walks the group's list instead of
      // entries_.
      auto next = std::next(it);
      groups[type].splice(groups[type].end(), entries_, it);
      it = next;
    } else {
      HAVLO_LOG(kLogDebug, "LB: Unknown message type");
      ++it;
    }
  }
  for (uint8_t type : kOrder) entries_.splice(entries_.end(), groups[type]);
}

void LbConfigUpdateCache::AddPoolUpdatesForContainer(const LbContainerRecord& container) {
  for (const auto& [key, pool] : *caches_.pools) {
    if (!pool.msg || !pool.msg->has_member_group()) continue;
    if (SameId(pool.msg->member_group().container_id(), container.msg->id()))
      AddEntry(POOL_UPDATE, ToUuidKey(pool.msg->id()));
  }
}

// The entries are man-made, so they give way at write time to the plain entry of a service whose
// own record changed too.
void LbConfigUpdateCache::AddServiceUpdatesForContainer(const LbUuidKey& container) {
  for (const auto& [key, service] : *caches_.services) {
    if (!service.msg) continue;
    if (ToUuidKey(service.msg->attachment().target_id()) == container)
      AddManMadeEntry(LBS_UPDATE, ToUuidKey(service.msg->id()));
  }
}

// SendConfigUpdate calls this after the order fix and does not sort again, so the loops themselves
// must add services, then pools, then virtual servers.
void LbConfigUpdateCache::BuildFullUpdate() {
  Clear();
  for (const auto& [key, service] : *caches_.services)
    if (service.msg) AddEntry(LBS_UPDATE, ToUuidKey(service.msg->id()));
  for (const auto& [key, pool] : *caches_.pools)
    if (pool.msg) AddEntry(POOL_UPDATE, ToUuidKey(pool.msg->id()));
  for (const auto& [key, server] : *caches_.virtualServers)
    if (server.msg) AddEntry(VS_UPDATE, ToUuidKey(server.msg->id()));
}

void LbConfigUpdateCache::SendConfigUpdate(bool fullSync) {
  AdjustMessageOrder();
  if (fullUpdatePending != 0 || deviceLost) {
    HAVLO_LOG(kLogInfo, fullUpdatePending != 0 ? "LB: Send full config update - previous update error"
                                               : "LB: Send full config update - device came back");
    // Cleared before the outcome is known: if this send fails, fullUpdatePending alone calls for
    // the next full one.
    deviceLost = false;
    BuildFullUpdate();
    fullSync = true;
  }
  uint32_t size = GetTotalSize();
  // Entries that all size 0 (a pool that no service uses yet) leave the datapath nothing to
  // learn: a delta then sends nothing and is no failure. A full configuration without a single
  // object that can be written still goes out (the bare header or entry_count 0): the datapath
  // then drops what it holds.
  const bool nothingSized = size <= sizeof(FwLbMsgHeader);
  // fullUpdatePending is 0 here, since a set flag has made fullSync true above.
  if (nothingSized && !fullSync) {
    HAVLO_LOG(kLogInfo, "LB: Config update message size is 0");
    Clear();
    return;
  }
  // An empty list sizes to 0, yet a header is read back from the buffer below, so it needs at
  // least that length.
  if (nothingSized) size = sizeof(FwLbMsgHeader);
  auto* buffer = static_cast<uint8_t*>(std::calloc(1, size));
  if (buffer == nullptr) {
    HAVLO_LOG(kLogError, "LB: Failed to allocate %1 bytes memory for LB config update", size);
    fullUpdatePending = 1;
    Clear();
    return;
  }
  WriteEntries(buffer, size, fullSync);
  FwLbMsgHeader header;
  std::memcpy(&header, buffer, sizeof header);
  // A delta that had a size but wrote no entry counts as a failure, unlike one without a size: the
  // next send is a full one.
  if (header.entryCount == 0 && !fullSync) {
    HAVLO_LOG(kLogError, "LB: Aborted LB config update to kernel - 0 entries");
    fullUpdatePending = 1;
    std::free(buffer);
    Clear();
    return;
  }
  LbFwIoctlRequest request = MakeLbFwIoctlRequest(buffer, size);
  if (FW_Ioctl(kFwIoctlLbConfig, &request) == 0) {
    HAVLO_LOG(kLogInfo, "LB: Sent LB config update to kernel, full sync %1, buf len %2, data len %3, entries %4",
              fullSync, size, header.dataLen, header.entryCount);
    fullUpdatePending = 0;
  } else {
    // Copied first, because the logging calls could change errno.
    const std::string error = std::strerror(errno);
    HAVLO_LOG(kLogError, "LB: Failed to update LB config: %1", error).AddTag("errorCode:LCP01803");
    fullUpdatePending = 1;
  }
  std::free(buffer);
  Clear();
}

}  // namespace Havlo
