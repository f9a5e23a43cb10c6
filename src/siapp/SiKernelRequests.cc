#include "siapp/SiKernelRequests.h"

#include <cstdio>
#include <cstring>

namespace Havlo {

void MacBytesToString(std::string& out, const uint8_t mac[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  out = text;
}

std::array<uint8_t, 6> MacOctets(uint64_t mac) {
  std::array<uint8_t, 6> out;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(mac >> (40 - 8 * i));
  return out;
}

namespace {

void PutPolicy(char out[kSiUuidTextBytes], const std::string& uuid) {
  std::memcpy(out, uuid.data(), std::min(uuid.size(), kSiUuidTextBytes));
}

void PutHalf(SiMpChainHalf& out, const SiPathHalf& half, uint32_t length, uint32_t chainId) {
  if (length == 0) return;
  const SiPathHop& first = half.hops[0];
  out.spi = static_cast<uint32_t>(half.path_id);
  out.si = static_cast<uint8_t>(length);
  out.chainLow = static_cast<uint8_t>(chainId);
  out.chainHigh = static_cast<uint8_t>((chainId >> 8) & 0x3);
  const auto mac = MacOctets(first.mac);
  std::memcpy(out.mac, mac.data(), 6);
  out.present = 1;
  out.svmMode = first.svm_mode;
  out.canDecrementSi = first.can_decrement_si ? 1 : 0;
  out.livenessSupport = first.is_liveness_support ? 1 : 0;
  out.svmAction = first.svm_action;
}

}  // namespace

SiMpChainEntry MakeMpChainEntry(const std::string& policyUuid, uint8_t failurePolicy,
                                const std::array<const SiPathEntry*, kSiSlots>& slots, uint32_t slotCount) {
  SiMpChainEntry e;
  std::memset(&e, 0, sizeof e);
  PutPolicy(e.policy, policyUuid);
  for (uint32_t s = 0; s < kSiSlots; ++s) {
    const SiPathEntry* path = slots[s];
    if (path == nullptr) continue;
    PutHalf(e.slots[s].fwd, path->fwd, std::min(path->fwd_len, kSiMaxHops), path->chain_id);
    PutHalf(e.slots[s].rev, path->rev, std::min(path->rev_len, kSiMaxHops), path->chain_id);
  }
  e.failurePolicy = failurePolicy;
  e.slotCount = slotCount;
  return e;
}

SiChainDelEntry MakeChainDelEntry(const std::string& policyUuid, bool failurePolicyEntry) {
  SiChainDelEntry e;
  std::memset(&e, 0, sizeof e);
  PutPolicy(e.policy, policyUuid);
  e.failurePolicyEntry = failurePolicyEntry ? 1 : 0;
  return e;
}

SiNshEntry MakeNshEntry(const SiPathHalf& half, uint32_t length, uint32_t hop) {
  SiNshEntry e;
  std::memset(&e, 0, sizeof e);
  const SiPathHop& h = half.hops[std::min(hop, kSiMaxHops - 1)];
  e.spi = static_cast<uint32_t>(half.path_id);
  e.si = static_cast<uint8_t>(length - hop);
  const auto mac = MacOctets(h.mac);
  std::memcpy(e.mac, mac.data(), 6);
  e.one = 1;
  e.svmMode = h.svm_mode;
  e.canDecrementSi = h.can_decrement_si ? 1 : 0;
  e.livenessSupport = h.is_liveness_support ? 1 : 0;
  e.svmAction = h.svm_action;
  return e;
}

SiFailUnfailEntry MakeFailUnfailEntry(uint32_t spi, bool fail) { return SiFailUnfailEntry{spi, fail ? uint8_t{1} : uint8_t{0}, 0xFF}; }

std::array<uint8_t, kMacTableEntryBytes> MakeMacTableEntry(const char* switchName, uint32_t vni, const uint8_t mac[6]) {
  std::array<uint8_t, kMacTableEntryBytes> e{};
  if (switchName != nullptr)
    std::memcpy(e.data() + kMacTableSwitchName, switchName, strnlen(switchName, kMacTableSwitchNameBytes));
  std::memcpy(e.data() + kMacTableVni, &vni, 4);
  std::memcpy(e.data() + kMacTableMac, mac, 6);
  e[kMacTableMarker] = 16;
  return e;
}

}  // namespace Havlo
