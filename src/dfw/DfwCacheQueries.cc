// What the kernel holds on a filter: the names of its address sets (and containers) and rule
// sets, read through the firewall library within the entries it returned.
#include <cstring>
#include <vector>

#include "dfw/DfwCache.h"
#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwOwner.h"
#include "link/KernelMsgAlloc.h"
#include "link/MessageLogText.h"
#include "platform/pelqfw/FwApi.h"

namespace Havlo {

namespace {

// The name at the start of an entry: up to its first NUL and never past the entry.
std::string EntryName(const uint8_t* entry, std::size_t size) {
  // The name must be the first field of all three entry layouts read here, because the scan starts
  // at the entry's first byte. An entry with no NUL yields a string of the full entry size.
  const char* text = reinterpret_cast<const char*>(entry);
  return std::string(text, strnlen(text, size));
}

}  // namespace

// The descriptor is built from constants, so each call names the same kernel filter, whichever vif
// the caller is working on.
qvs_port_ DfwSharedAddrSetFilterPort() {
  static constexpr char kName[] = "shared-addrset-filter-";
  static constexpr char kAgent[] = "ostrad-sfw";
  qvs_port_ port;
  // The copies below leave out the terminating NULs, 22 of 23 bytes for the name, so this zeroing
  // both ends the texts and clears the fields that are not set here.
  std::memset(&port, 0, sizeof port);
  std::memcpy(port.name, kName, sizeof kName - 1);
  std::memcpy(port.agent, kAgent, sizeof kAgent - 1);
  // Only the low four bits take the kind; the mask keeps the upper four, which are zero after the
  // memset.
  port.kind = static_cast<uint8_t>((port.kind & 0xF0) | kFwPortKindFilter);
  return port;
}

// Asks the library for the count, then for that many entries, and adds the names to the caller's
// set without clearing it. A failed query returns false before any name is added; a filter without
// address sets is a success.
bool DfwCache::AddrSetNames(const qvs_port_& port, std::set<std::string>& names, bool unreferencedOnly) {
  const uint64_t handle = DfwLibrary::GetHandle();
  uint32_t count = 0;
  FWStatus_t status = FW_GetAddrSetCount(handle, &port, nullptr, 0, 0, 0, 0, &count);
  if (status != FW_STATUS_OK) {
    DFW_LOG(kLogError, "dfw: Failed to get kernel addrset count: %1\n", FW_StatusToString(status))
        .AddTag("errorCode:LCP01107");
    return false;
  }
  if (count == 0) return true;
  // Both lists arrive as packed bytes, so this size must match the list call chosen below: it sets
  // the buffer length, the step between entries and the limit of the name scan.
  const std::size_t size = unreferencedOnly ? sizeof(FwAddrSetStatEntry) : sizeof(FwAddrSetEntry);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(count) * size);
  uint32_t returned = 0;
  status = unreferencedOnly
               ? FW_GetAddrSetStatList(handle, &port, nullptr, 0, 0, 0, count, 0, buffer.data(), &returned)
               : FW_GetAddrSetList(handle, &port, nullptr, 0, 0, 0, count, 0, buffer.data(), &returned);
  if (status != FW_STATUS_OK) {
    DFW_LOG(kLogError,
            unreferencedOnly ? "dfw: Failed to get kernel addrset stat: %1\n" : "dfw: Failed to get kernel addrset list: %1\n",
            FW_StatusToString(status))
        .AddTag("errorCode:LCP01108");
    return false;
  }
  // The kernel's sets can change between the two calls. Reading the smaller number keeps the loop
  // inside the buffer and off entries that were not filled: with 5 counted and 3 returned, 3 are
  // read.
  const uint32_t n = std::min(returned, count);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* entry = buffer.data() + static_cast<std::size_t>(i) * size;
    if (unreferencedOnly) {
      uint32_t anchors;
      // The entry lies in a plain byte buffer, so the counter is copied out and not read through a
      // cast pointer. A set with a nonzero counter is still referenced and is left out.
      std::memcpy(&anchors, entry + offsetof(FwAddrSetStatEntry, anchorRefCount), sizeof anchors);
      if (anchors != 0) continue;
    }
    const std::string name = EntryName(entry, size);
    DFW_LOG(kLogTrace, unreferencedOnly ? "dfw: Find anchor ref 0 kernel addrset: %1\n" : "dfw: Find kernel addrset: %1\n",
            LogText(name));
    names.insert(name);
  }
  return true;
}

// With shared set, the filter record is not read: the fixed shared port takes its place.
bool DfwCache::GetKernelAddrSets(const DfwKernelFilterRecord& filter, std::set<std::string>& names, bool shared) {
  qvs_port_ port;
  if (shared) {
    port = DfwSharedAddrSetFilterPort();
  } else {
    DfwFillFilterPort(filter, &port);
  }
  return AddrSetNames(port, names, false);
}

bool DfwCache::GetUnreferencedSharedAddrSets(std::set<std::string>& names) {
  return AddrSetNames(DfwSharedAddrSetFilterPort(), names, true);
}

// Works in the same two steps as AddrSetNames, with the rule set calls: names are added to the
// set, and false means that a query failed and nothing was added.
bool DfwCache::GetKernelRuleSets(const DfwKernelFilterRecord& filter, std::set<std::string>& names) {
  qvs_port_ port;
  DfwFillFilterPort(filter, &port);
  const uint64_t handle = DfwLibrary::GetHandle();
  uint32_t count = 0;
  FWStatus_t status = FW_GetRuleSetCount(handle, &port, nullptr, &count);
  if (status != FW_STATUS_OK) {
    DFW_LOG(kLogError, "dfw: Failed to get kernel ruleset count: %1\n", FW_StatusToString(status))
        .AddTag("errorCode:LCP01161");
    return false;
  }
  if (count == 0) return true;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(count) * sizeof(FwRuleSetEntry));
  uint32_t returned = 0;
  status = FW_GetRuleSetList(handle, &port, nullptr, count, 0, buffer.data(), &returned);
  if (status != FW_STATUS_OK) {
    DFW_LOG(kLogError, "dfw: Failed to get kernel ruleset list: %1\n", FW_StatusToString(status))
        .AddTag("errorCode:LCP01162");
    return false;
  }
  const uint32_t n = std::min(returned, count);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string name = EntryName(buffer.data() + static_cast<std::size_t>(i) * sizeof(FwRuleSetEntry),
                                       sizeof(FwRuleSetEntry));
    DFW_LOG(kLogTrace, "dfw: Find kernel ruleset: %1\n", LogText(name));
    names.insert(name);
  }
  return true;
}

bool DfwCache::UpdateChangedContainers(std::set<std::string>& changedContainers) {
  try {
    // The composites go into a set of their own, so the lookup never writes to the set it is
    // reading. It runs once: the composites found are not looked up again here.
    std::set<std::string> composites;
    containerCache->composites().GetCompositesOfContainers(changedContainers, composites);
    changedContainers.insert(composites.begin(), composites.end());
    DFW_LOG(kLogTrace, "dfw: Updated changed container: %1\n", static_cast<unsigned long>(changedContainers.size()));
    return true;
  } catch (const std::bad_alloc&) {
    // Exhausted memory has its own status and also goes to the allocation failure handler; other
    // exceptions share one code. If the insertion itself threw, the caller's set may already hold
    // some of the composites.
    ReportStatus(1);
    KernelMsgAllocFailed();
  } catch (...) {
    ReportStatus(1102);
  }
  return false;
}

}  // namespace Havlo
