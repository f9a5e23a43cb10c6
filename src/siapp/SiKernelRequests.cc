#include "siapp/SiKernelRequests.h"

#include <cstring>

#include "runtime/AddressText.h"

namespace Havlo {

void MacBytesToString(std::string& out, const uint8_t mac[6]) {
  out = MacBytesText(mac);
}

std::array<uint8_t, 6> MacOctets(uint64_t mac) {
  std::array<uint8_t, 6> out;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(mac >> (40 - 8 * i));
  return out;
}

std::string MacValueText(uint64_t mac) {
  std::string text;
  const auto octets = MacOctets(mac);
  MacBytesToString(text, octets.data());
  return text;
}

namespace {

void PutPolicy(char out[kSiUuidTextBytes], const std::string& uuid) {
  std::memcpy(out, uuid.data(), std::min(uuid.size(), kSiUuidTextBytes));
}

// The hop's MAC and flags, as the chain half and the NSH entry both carry them.
template <class Out>
void PutHop(Out& out, const SiPathHop& hop) {
  const auto mac = MacOctets(hop.mac);
  std::memcpy(out.mac, mac.data(), 6);
  out.svmMode = hop.svm_mode;
  out.canDecrementSi = hop.can_decrement_si ? 1 : 0;
  out.livenessSupport = hop.is_liveness_support ? 1 : 0;
  out.svmAction = hop.svm_action;
}

void PutHalf(SiMpChainHalf& out, const SiPathHalf& half, uint32_t length, uint32_t chainId) {
  if (length == 0) return;
  out.spi = static_cast<uint32_t>(half.path_id);
  out.si = static_cast<uint8_t>(length);
  out.chainLow = static_cast<uint8_t>(chainId);
  out.chainHigh = static_cast<uint8_t>((chainId >> 8) & 0x3);
  out.present = 1;
  PutHop(out, half.hops[0]);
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
  e.spi = static_cast<uint32_t>(half.path_id);
  e.si = static_cast<uint8_t>(length - hop);
  e.one = 1;
  PutHop(e, half.hops[std::min(hop, kSiMaxHops - 1)]);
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
