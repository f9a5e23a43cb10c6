// The datapath pass: failure-policy chain entries, chain deletes, the NSH entries of every
// path, then path selection.
#include <optional>

#include "runtime/Logger.h"
#include "siapp/SIAppImpl.h"

namespace Havlo {

namespace {

// The first selected path of a chain's paths (in key order).
template <class Paths>
SiPathEntry* FirstSelectedPath(const Paths& paths, const std::string& chainId) {
  auto group = paths.find(chainId);
  if (group == paths.end()) return nullptr;
  for (auto it : group->second)
    if (it->second.is_selected) return &it->second;
  return nullptr;
}

// Erases the listed keys once the caller's loop is over: erasing inside a range-for over the same
// map would invalidate the iterator the loop still needs. A key that is already gone is only
// logged.
template <class Cache>
void RemoveListed(Cache& cache, const std::vector<std::string>& keys, const char* deleted, const char* missing) {
  for (const std::string& key : keys) {
    if (cache.erase(key) != 0) {
      HAVLO_LOG(kLogInfo, deleted, key);
    } else {
      HAVLO_LOG(kLogInfo, missing, key);
    }
  }
}

}  // namespace

// Groups by text because SiChainEntry keeps chain_id as text: a path with chain_id 12 lands under
// "12", which is what the two delete steps look up. The lists hold iterators, not copies, so a
// change to is_selected shows through the index at once.
SIAppImpl::PathsByChain SIAppImpl::pathsByChain() {
  PathsByChain out;
  for (auto it = SiPathCache.begin(); it != SiPathCache.end(); ++it) out[std::to_string(it->second.chain_id)].push_back(it);
  return out;
}

// The order matters. handlePolicyDelete finds a policy's chain_id through SiChainCache, so it runs
// before handleChainDelete erases chains, and both look for selected paths before handlePathUpdate
// erases marked ones. A failed step is logged and the next still runs; only the result of path
// selection reaches the caller.
bool SIAppImpl::processSiUpdates() {
  if (!handlePolicyDelete()) { HAVLO_LOG(kLogInfo, "SIApp: handlePolicyDelete returned an error"); }
  if (!handleChainDelete()) { HAVLO_LOG(kLogInfo, "SIApp: handleChainDelete returned an error"); }
  if (!handlePathUpdate()) { HAVLO_LOG(kLogInfo, "SIApp: handlePathUpdate returned an error"); }
  const bool selected = handleSiMsgUpdates();
  if (!selected) { HAVLO_LOG(kLogInfo, "SIApp: handleSiMsgUpdates returned an error"); }
  return selected;
}

// Serves live and marked policies in one walk: a live one gets its failure-policy entry once, a
// marked one has its kernel entries deleted and its key collected for removal.
bool SIAppImpl::handlePolicyDelete() {
  HAVLO_LOG(kLogInfo, "SIApp: %1", "handlePolicyDelete");
  std::vector<std::string> removals;
  std::optional<PathsByChain> paths;  // made for the first deleted policy
  for (auto& [key, p] : SiPolicyCache) {
    if (!p.del_entry) {
      if (p.fp_chain_entry_sent) continue;
      const SiMpChainEntry entry = MakeMpChainEntry(p.uuid, p.failure_policy, {}, 0);
      if (!SetMultipathChainEntries(&entry)) {
        HAVLO_LOG(kLogInfo, "SIApp: unable to send fp chainEntry with UUID %1", p.uuid);
        // The sent flag is still false, so the next pass tries this policy again; policies after
        // it in the map wait for that pass too.
        return false;
      }
      p.fp_chain_entry_sent = true;
      HAVLO_LOG(kLogInfo, "SIApp: sent fp chainEntry add with UUID %1", p.uuid);
      continue;
    }
    if (p.fp_chain_entry_sent) {
      const SiChainDelEntry del = MakeChainDelEntry(p.uuid, true);
      if (DeleteChainEntries(&del)) {
        p.fp_chain_entry_sent = false;
        HAVLO_LOG(kLogInfo, "SIApp: sent chainDelEntry for failure policy with UUID: %1", p.uuid);
      }
    }
    // service_chain_id is the chain's UUID and keys SiChainCache; the decimal chain_id found there
    // then keys the path index. If the chain is not cached, no chain delete is sent.
    auto chain = SiChainCache.find(p.service_chain_id);
    if (chain != SiChainCache.end()) {
      if (!paths) paths = pathsByChain();
      if (SiPathEntry* path = FirstSelectedPath(*paths, chain->second.chain_id)) {
        const SiChainDelEntry del = MakeChainDelEntry(p.uuid, false);
        if (DeleteChainEntries(&del)) {
          p.chain_programmed = false;
          path->is_selected = false;
          HAVLO_LOG(kLogInfo, "SIApp: sent chainDelEntry with UUID: %1", p.uuid);
        } else {
          HAVLO_LOG(kLogInfo, "SIApp: unable to send chainDelEntry with UUID: %1", p.uuid);
        }
      }
    }
    removals.push_back(key);
  }
  RemoveListed(SiPolicyCache, removals, "SIApp: deleted policyCache entry with UUID %1",
               "SIApp: policyCache entry with UUID %1 not found!");
  // Leaves no resend request behind for a policy that has gone; a key kept here would outlive its
  // SiPolicyCache entry.
  for (const std::string& key : removals) chainResend_.erase(key);
  return true;
}

// Works from a marked chain back to a policy that names it, because the kernel delete is made from
// the policy's UUID, not the chain's.
bool SIAppImpl::handleChainDelete() {
  HAVLO_LOG(kLogInfo, "SIApp: %1", "handleChainDelete");
  std::vector<std::string> removals;
  std::optional<PathsByChain> paths;  // made for the first deleted chain that a policy names
  for (auto& [key, c] : SiChainCache) {
    if (!c.del_entry) continue;
    for (auto& [policyKey, p] : SiPolicyCache) {
      if (p.service_chain_id != c.uuid) continue;
      if (!paths) paths = pathsByChain();
      if (FirstSelectedPath(*paths, c.chain_id) != nullptr) {
        const SiChainDelEntry del = MakeChainDelEntry(p.uuid, false);
        if (DeleteChainEntries(&del)) {
          p.chain_programmed = false;
          HAVLO_LOG(kLogInfo, "SIApp: sent chainDelEntry with UUID: %1", p.uuid);
        } else {
          HAVLO_LOG(kLogInfo, "SIApp: unable to send chainDelEntry with UUID: %1", p.uuid);
        }
      }
      break;
    }
    removals.push_back(key);
    c.num_active_paths = 0;
  }
  RemoveListed(SiChainCache, removals, "SIApp: deleted chainCache entry with UUID %1",
               "SIApp: chainCache entry with UUID %1 not found!");
  return true;
}

// Sends the entries of a live path in every pass, changed or not, so a send that failed is
// repeated by the next pass.
bool SIAppImpl::handlePathUpdate() {
  HAVLO_LOG(kLogInfo, "SIApp: %1", "handlePathUpdate");
  std::vector<std::string> removals;
  for (auto& [key, x] : SiPathCache) {
    // Tested before del_entry because a path deleted and added again before a pass carries both
    // flags: the delete set del_entry, the add set is_updated. This branch clears both and
    // programs the path; the other order would remove a path that is wanted.
    if (x.is_updated) {
      SendNshDelEntries(&x);
      x.is_updated = false;
      x.del_entry = false;
      SendNshEntries(&x);
    } else if (x.del_entry) {
      SendNshDelEntries(&x);
      removals.push_back(x.ccp_path_id);
    } else {
      SendNshEntries(&x);
    }
  }
  RemoveListed(SiPathCache, removals, "SIApp: deleted pathCache entry with UUID %1",
               "SIApp: pathCache entry with UUID %1 not found!");
  return true;
}

void SIAppImpl::SendNshEntries(const SiPathEntry* path) {
  if (path == nullptr) return;
  SendHalf(path->fwd, path->fwd_len, true);
  SendHalf(path->rev, path->rev_len, false);
}

void SIAppImpl::SendNshDelEntries(const SiPathEntry* path) {
  if (path == nullptr) return;
  DeleteHalf(path->fwd, path->fwd_len, true);
  DeleteHalf(path->rev, path->rev_len, false);
}

namespace {

struct HalfTexts {
  const char* macDone;
  const char* macFailed;
  const char* nshDone;
  const char* nshFailed;
  const char* nshDelDone;
  const char* nshDelFailed;
};
constexpr HalfTexts kFwdTexts{"SIApp: MAC Auto refresh successful for fwd MAC: %1",
                              "SIApp: unable to send MAC Auto refresh for fwd MAC: %1",
                              "SIApp: sent nshEntry(fwd) with fwd SPI: %1, SI: %2 and MAC: %3",
                              "SIApp: unable to send nshEntry(fwd) with fwd SPI: %1, SI: %2 and MAC: %3",
                              "SIApp: sent nshDelEntry(fwd) with SPI: %1 and SI: %2 and MAC: %3",
                              "SIApp: unable to send nshDelEntry(fwd) with SPI: %1 and SI: %2 and MAC: %3"};
constexpr HalfTexts kRevTexts{"SIApp: MAC Auto refresh successful for rev MAC: %1",
                              "SIApp: unable to send MAC Auto refresh for rev MAC: %1",
                              "SIApp: sent nshEntry(rev) with rev SPI: %1, SI: %2 and MAC: %3",
                              "SIApp: unable to send nshEntry(rev) with rev SPI: %1, SI: %2 and MAC: %3",
                              "SIApp: sent nshDelEntry(rev) with SPI: %1 and SI: %2 and MAC: %3",
                              "SIApp: unable to send nshDelEntry(rev) with SPI: %1 and SI: %2 and MAC: %3"};

}  // namespace

// Programs one direction of a path: first the fail state of its SPI, then for each hop the
// MAC-table entry and the NSH entry. A failed send is logged and the loop goes on. A direction of
// length 0 sends nothing, not even the fail state.
void SIAppImpl::SendHalf(const SiPathHalf& half, uint32_t length, bool forward) {
  if (length == 0) return;
  const HalfTexts& t = forward ? kFwdTexts : kRevTexts;
  const uint32_t spi = static_cast<uint32_t>(half.path_id);
  sendFailUnfail(spi, !half.is_active);
  for (uint32_t i = 0; i < std::min(length, kSiMaxHops); ++i) {
    const std::string mac = MacValueText(half.hops[i].mac);
    const bool refreshed = AddDelMACTableEntry(half.hops[i].mac, true);
    HAVLO_LOG(kLogInfo, refreshed ? t.macDone : t.macFailed, mac);
    const SiNshEntry entry = MakeNshEntry(half, length, i);
    const bool sent = setNshEntries(&entry);
    HAVLO_LOG(kLogInfo, sent ? t.nshDone : t.nshFailed, spi, static_cast<uint32_t>(entry.si), mac);
  }
}

void SIAppImpl::DeleteHalf(const SiPathHalf& half, uint32_t length, bool forward) {
  if (length == 0) return;
  const HalfTexts& t = forward ? kFwdTexts : kRevTexts;
  const uint32_t spi = static_cast<uint32_t>(half.path_id);
  // Clears the fail state whatever is_active says, so the SPI is not left marked as failed once
  // its entries are gone.
  sendFailUnfail(spi, false);
  for (uint32_t i = 0; i < std::min(length, kSiMaxHops); ++i) {
    const std::string mac = MacValueText(half.hops[i].mac);
    const bool removed = AddDelMACTableEntry(half.hops[i].mac, false);
    HAVLO_LOG(kLogInfo, removed ? t.macDone : t.macFailed, mac);
    // The service index counts down along the path: with length 3 the hops have SI 3, 2 and 1.
    // validateSiPath limits a half to kSiMaxHops hops, so the value fits a byte.
    const SiNshDelEntry entry{spi, static_cast<uint8_t>(length - i)};
    const bool sent = deleteNshEntries(&entry);
    HAVLO_LOG(kLogInfo, sent ? t.nshDelDone : t.nshDelFailed, spi, static_cast<uint32_t>(entry.si), mac);
  }
}

}  // namespace Havlo
