// Path selection: per policy, the usable paths of its chain ordered, the 7 slots spread over
// the best ones and the multipath chain entry sent; the CLI's path queries.
#include <algorithm>
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>

#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "siapp/SIAppImpl.h"

namespace Havlo {

namespace {

constexpr uint32_t kNoSlot = kSiSlots;
constexpr uint8_t kLocalFirst = 1;
constexpr uint8_t kFewestCrossings = 2;

bool SameCounts(const SiPathEntry& a, const SiPathEntry& b) {
  return a.fwd.host_local_count == b.fwd.host_local_count && a.rev.host_local_count == b.rev.host_local_count &&
         a.fwd.host_cross_count == b.fwd.host_cross_count && a.rev.host_cross_count == b.rev.host_cross_count;
}

void ClearSlots(SiPathEntry& p) {
  p.slot_picked.fill(0);
  p.is_selected = false;
  p.num_slot_picked = 0;
}

void SortBySelectionPolicy(std::vector<SiPathEntry>& list, uint8_t policy) {
  if (policy == kLocalFirst)
    std::stable_sort(list.begin(), list.end(), SIAppImpl::comparePathsLocalFirst);
  else if (policy == kFewestCrossings)
    std::stable_sort(list.begin(), list.end(), SIAppImpl::comparePathsFewestCrossings);
}

}  // namespace

bool SIAppImpl::usable(const SiPathEntry& p) {
  return p.fwd.is_active && p.rev.is_active && !p.fwd.in_maintenance_mode && !p.rev.in_maintenance_mode;
}

SiPathEntry* SIAppImpl::cached(const SiPathEntry& copy) {
  auto it = SiPathCache.find(copy.ccp_path_id);
  return it == SiPathCache.end() ? nullptr : &it->second;
}

uint32_t SIAppImpl::countSelectedPaths(const Candidates& list, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    const SiPathEntry* p = cached(list[i]);
    if (p != nullptr && p->is_selected) ++count;
  }
  return count;
}

uint32_t SIAppImpl::getNumSlotsUsed(const Candidates& list, uint32_t n) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    const SiPathEntry* p = cached(list[i]);
    if (p == nullptr || !p->is_selected) continue;
    for (uint8_t mark : p->slot_picked) used += mark != 0 ? 1 : 0;
  }
  HAVLO_LOG(kLogInfo, "SIApp: Num slots used %1 \n", used);
  return used;
}

uint32_t SIAppImpl::pickFreeSlot(const Candidates& list, uint32_t n) {
  std::array<bool, kSiSlots> marked{};
  uint32_t marks = 0;
  SiPathEntry* mostLoaded = nullptr;
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    SiPathEntry* p = cached(list[i]);
    if (p == nullptr || !p->is_selected) continue;
    for (uint32_t s = 0; s < kSiSlots; ++s) {
      if (p->slot_picked[s] == 0) continue;
      marked[s] = true;
      ++marks;
    }
    if (p->num_slot_picked > 0 && (mostLoaded == nullptr || p->num_slot_picked > mostLoaded->num_slot_picked))
      mostLoaded = p;
  }
  if (marks < kSiSlots) {
    for (uint32_t s = 0; s < kSiSlots; ++s)
      if (!marked[s]) return s;
    return kNoSlot;
  }
  if (mostLoaded == nullptr) return kNoSlot;
  for (uint32_t s = 0; s < kSiSlots; ++s) {
    if (mostLoaded->slot_picked[s] == 0) continue;
    mostLoaded->slot_picked[s] = 0;
    --mostLoaded->num_slot_picked;
    return s;
  }
  return kNoSlot;
}

void SIAppImpl::assignSlot(const Candidates& list, uint32_t index, uint32_t slot) {
  if (index >= list.size()) return;
  SiPathEntry* p = cached(list[index]);
  if (p == nullptr) return;
  p->is_selected = true;
  ++p->num_slot_picked;
  if (slot < kSiSlots) p->slot_picked[slot] = 1;
}

uint32_t SIAppImpl::getLeastUsedPath(const Candidates& list, uint32_t n) {
  uint32_t least = 0;
  const SiPathEntry* best = nullptr;
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    const SiPathEntry* p = cached(list[i]);
    if (p == nullptr || !p->is_selected) continue;
    if (best == nullptr || p->num_slot_picked < best->num_slot_picked) {
      best = p;
      least = i;
    }
  }
  HAVLO_LOG(kLogInfo, "SIApp: least used path is %1 \n", least);
  return least;
}

uint32_t SIAppImpl::releaseSlotAboveLimit(const Candidates& list, uint32_t n, uint32_t limit) {
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    SiPathEntry* p = cached(list[i]);
    if (p == nullptr || !p->is_selected || p->num_slot_picked <= limit) continue;
    for (uint32_t s = 0; s < kSiSlots; ++s) {
      if (p->slot_picked[s] == 0) continue;
      p->slot_picked[s] = 0;
      --p->num_slot_picked;
      return s;
    }
  }
  return kNoSlot;
}

void SIAppImpl::clearSelectedPaths(const Candidates& list, uint32_t n) {
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    SiPathEntry* p = cached(list[i]);
    if (p != nullptr && p->is_selected) ClearSlots(*p);
  }
}

void SIAppImpl::clearUnusedPaths(const Candidates& list, uint32_t start) {
  HAVLO_LOG(kLogInfo, "SIApp: clear unused with start idx %1 \n", start);
  for (uint32_t i = start; i < list.size(); ++i) {
    SiPathEntry* p = cached(list[i]);
    if (p == nullptr || !p->is_selected) continue;
    ClearSlots(*p);
    HAVLO_LOG(kLogInfo, "SIApp: slot_picked emptied %1 \n", start);
  }
}

void SIAppImpl::dumpServicePaths(const Candidates& list) {
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogInfo)) return;
  for (size_t i = 0; i < list.size(); ++i) {
    HAVLO_LOG(kLogInfo, "SIApp: Service path[%1] UUID : %2", static_cast<unsigned long>(i), list[i].ccp_path_id);
  }
}

bool SIAppImpl::handleSiMsgUpdates() {
  HAVLO_LOG(kLogInfo, "SIApp: %1", "handleSiMsgUpdates");
  const PathsByChain paths = pathsByChain();
  const PathsByChain::mapped_type none;
  for (auto& [policyKey, p] : SiPolicyCache) {
    const bool wasProgrammed = p.chain_programmed;
    // The kernel came back without the chain entry of this programmed policy.
    const bool resend = chainResend_.erase(policyKey) != 0 && wasProgrammed;
    SiMpChainEntry entry = MakeMpChainEntry(p.uuid, p.failure_policy, {}, 0);
    auto chainIt = SiChainCache.find(p.service_chain_id);
    if (chainIt == SiChainCache.end()) continue;
    SiChainEntry& c = chainIt->second;
    c.num_active_paths = 0;
    Candidates list;
    auto group = paths.find(c.chain_id);
    for (auto it : group == paths.end() ? none : group->second) {
      if (usable(it->second)) {
        list.push_back(it->second);
        ++c.num_active_paths;
      } else {
        deselectSiPath(it);
      }
    }
    if (list.empty()) {
      const SiChainDelEntry del = MakeChainDelEntry(p.uuid, false);
      if (DeleteChainEntries(&del)) { HAVLO_LOG(kLogInfo, "SIApp: sent chainDelEntry for failure policy with UUID: %1", p.uuid); }
      p.chain_programmed = false;
      continue;
    }
    HAVLO_LOG(kLogInfo, "SIApp: paths before sorting");
    dumpServicePaths(list);
    if (c.path_selection_policy == kLocalFirst) {
      HAVLO_LOG(kLogInfo, "SIApp: path selection policy: LOCAL");
    } else if (c.path_selection_policy == kFewestCrossings) {
      HAVLO_LOG(kLogInfo, "SIApp: path selection policy: REMOTE");
    } else {
      HAVLO_LOG(kLogInfo, "SIApp: path selection policy: ANY");
    }
    SortBySelectionPolicy(list, c.path_selection_policy);
    const uint32_t size = static_cast<uint32_t>(list.size());
    uint32_t maxBest = 1;
    while (maxBest < size && SameCounts(list[maxBest], list[maxBest - 1])) ++maxBest;
    if (!wasProgrammed) clearSelectedPaths(list, maxBest);
    clearUnusedPaths(list, maxBest);
    HAVLO_LOG(kLogInfo, "SIApp: paths after sorting");
    dumpServicePaths(list);
    HAVLO_LOG(kLogInfo, "SIApp: max best paths %1 \n", maxBest);
    std::stable_sort(list.begin(), list.begin() + maxBest, comparePathsSlotsPicked);
    dumpServicePaths(list);
    const uint32_t selected = countSelectedPaths(list, maxBest);
    HAVLO_LOG(kLogInfo, "SIApp: num path selected %1 \n", selected);
    if (selected >= kSiSlots) {
      if (!resend) {
        HAVLO_LOG(kLogInfo, "SIApp: Paths already at max allowed or available");
      } else {
        HAVLO_LOG(kLogInfo, "SIApp: chainEntry with UUID %1 again, its slots as they are", p.uuid);
        if (!addMultipathChainEntry(&entry, list, maxBest)) chainResend_.insert(policyKey);
      }
      continue;
    }
    const uint32_t unselected = maxBest - selected;
    const uint32_t free = kSiSlots - selected;
    uint32_t start = 0;
    uint32_t toAssign = 0;
    if (unselected != 0) {
      start = static_cast<uint32_t>(random_()) % unselected;
      HAVLO_LOG(kLogInfo, "SIApp: index_selected idx %1 \n", start);
      toAssign = std::min(free, unselected);
    } else {
      HAVLO_LOG(kLogInfo, "SIApp: No new paths rebalance among existing");
    }
    const uint32_t perPath = maxBest <= 6 ? kSiSlots / maxBest : 1;
    const uint32_t limit = perPath + 1;
    toAssign *= perPath;
    HAVLO_LOG(kLogInfo, "SIApp: num slot free up %1 \n", toAssign);
    // Each path from start upwards (below unselected), then from start - 1 downwards, takes
    // perPath consecutive slots.
    uint32_t index = start;
    uint32_t given = 0;
    uint32_t forward = 0;
    uint32_t backward = 0;
    for (uint32_t k = 0; k < toAssign; ++k) {
      uint32_t slot = k;
      if (selected != 0) {
        slot = pickFreeSlot(list, maxBest);
        if (slot == kNoSlot) { HAVLO_LOG(kLogInfo, "SIApp: slot id not correctly returned"); }
      }
      if (given >= perPath) {
        ++forward;
        index = start + forward;
        if (index >= unselected) {
          if (backward == start) {
            HAVLO_LOG(kLogInfo, "SIApp: path_index not found");
            return false;
          }
          ++backward;
          index = start - backward;
        }
        given = 0;
      }
      assignSlot(list, index, slot);
      ++given;
      HAVLO_LOG(kLogInfo, "SIApp: path_index and slot id used %1 %2 \n", index, slot);
    }
    if (selected == 0 && toAssign < kSiSlots) {
      // One slot per path: start, start + 1, ... below maxBest, then start - 1, start - 2, ...
      uint32_t step = 0;
      for (uint32_t slot = toAssign; slot < kSiSlots; ++slot, ++step) {
        const int64_t at = start + step < maxBest ? int64_t{start} + step : int64_t{start} - (step - (maxBest - start) + 1);
        if (at >= 0) assignSlot(list, static_cast<uint32_t>(at), slot);
      }
    }
    const uint32_t used = getNumSlotsUsed(list, maxBest);
    for (uint32_t r = used; r < kSiSlots; ++r) {
      const uint32_t least = getLeastUsedPath(list, maxBest);
      const uint32_t slot = pickFreeSlot(list, maxBest);
      assignSlot(list, least, slot);
      HAVLO_LOG(kLogInfo, "SIApp: path index and slot id used %1 %2 \n", least, slot);
    }
    for (int round = 0; round < 8; ++round) {
      const uint32_t least = getLeastUsedPath(list, maxBest);
      const uint32_t slot = releaseSlotAboveLimit(list, maxBest, limit);
      if (slot == kNoSlot) break;
      assignSlot(list, least, slot);
    }
    HAVLO_LOG(kLogInfo, "SIApp: path selected: %1", list[0].ccp_path_id);
    if (getNumSlotsUsed(list, maxBest) == kSiSlots) {
      HAVLO_LOG(kLogInfo, "SIApp: All slots used");
      if (addMultipathChainEntry(&entry, list, maxBest)) {
        p.chain_programmed = true;
      } else if (resend) {
        chainResend_.insert(policyKey);
      }
    } else {
      HAVLO_LOG(kLogInfo, "SIApp: All slots not used");
      p.chain_programmed = false;
    }
  }
  return true;
}

bool SIAppImpl::addMultipathChainEntry(SiMpChainEntry* entry, const Candidates& list, uint32_t n) {
  HAVLO_LOG(kLogInfo, "SIApp: chain adding multi path called");
  std::array<const SiPathEntry*, kSiSlots> slots{};
  uint32_t count = 0;
  for (uint32_t i = 0; i < n && i < list.size(); ++i) {
    const SiPathEntry* record = cached(list[i]);
    if (record == nullptr || !record->is_selected) continue;
    const SiPathEntry& copy = list[i];
    for (uint32_t s = 0; s < kSiSlots; ++s) {
      if (record->slot_picked[s] == 0) continue;
      slots[s] = &copy;
      if (copy.fwd_len != 0) {
        HAVLO_LOG(kLogInfo, "SIApp: chainEntry with fwd SPI: %1 and MAC %2", static_cast<uint32_t>(copy.fwd.path_id),
                  MacValueText(copy.fwd.hops[0].mac));
      }
      if (copy.rev_len != 0) {
        HAVLO_LOG(kLogInfo, "SIApp: chainEntry with rev SPI: %1 and MAC %2", static_cast<uint32_t>(copy.rev.path_id),
                  MacValueText(copy.rev.hops[0].mac));
      }
      ++count;
    }
  }
  const std::string policy(entry->policy, strnlen(entry->policy, kSiUuidTextBytes));
  *entry = MakeMpChainEntry(policy, entry->failurePolicy, slots, count);
  HAVLO_LOG(kLogInfo, "SIApp: chain created with num_paths %1 ", count);
  const bool sent = SetMultipathChainEntries(entry);
  HAVLO_LOG(kLogInfo, sent ? "SIApp: sent chainEntry with UUID %1" : "SIApp: unable to send chainEntry with UUID %1", policy);
  return sent;
}

bool SIAppImpl::GetSelectedServicePaths(std::vector<SiPathEntry>* out, uint32_t chainId) {
  if (out == nullptr) return false;
  xal::LockGuard app(appMutex_);
  GlobalLock global(*GlobalRecursiveMutex());
  for (const auto& [key, p] : SiPathCache)
    if (p.chain_id == chainId && usable(p) && p.is_selected) out->push_back(p);
  return !out->empty();
}

bool SIAppImpl::GetOrderedServicePaths(std::vector<SiPathEntry>* out, uint32_t chainId, uint32_t filter) {
  if (out == nullptr) return false;
  xal::LockGuard app(appMutex_);
  GlobalLock global(*GlobalRecursiveMutex());
  const std::string chainText = std::to_string(chainId);
  const SiChainEntry* chain = nullptr;
  for (const auto& [key, c] : SiChainCache) {
    if (c.chain_id == chainText) {
      chain = &c;
      break;
    }
  }
  if (chain == nullptr) return false;
  if (filter != 2) {
    std::vector<SiPathEntry> ordered;
    for (const auto& [key, p] : SiPathCache)
      if (p.chain_id == chainId && usable(p)) ordered.push_back(p);
    SortBySelectionPolicy(ordered, chain->path_selection_policy);
    out->insert(out->end(), ordered.begin(), ordered.end());
  }
  for (const auto& [key, p] : SiPathCache) {
    if (p.chain_id != chainId || usable(p)) continue;
    const bool pass = filter == 0                ? true
                      : filter == 1              ? (p.fwd.is_active || p.rev.is_active)
                      : filter == 2              ? (p.fwd.in_maintenance_mode || p.rev.in_maintenance_mode)
                                                 : false;
    if (pass) out->push_back(p);
  }
  return true;
}

}  // namespace Havlo
