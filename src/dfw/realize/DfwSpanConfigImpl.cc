#include "dfw/realize/DfwSpanConfigImpl.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "platform/hkf/HkfApi.h"
#include "runtime/HostCommand.h"
#include "runtime/Paths.h"

namespace Havlo {

namespace {

constexpr const char* kDfwAgent = "ostrad-sfw";
constexpr const char* kSiAgent = "ostrad-si";
constexpr uint32_t kDfwInclude = 2;
constexpr uint32_t kSiInclude = 12;
constexpr size_t kIncludeTableSize = 15;
constexpr size_t kExcludeEntrySize = 23;
// The largest exclude table read: an entry for every filter one host holds (about 1.5 MB);
// the size the framework states could otherwise ask for 4 GiB.
constexpr uint32_t kMaxExcludeTableBytes =
    DfwFilterRepoImpl::kMaxKernelFilters * static_cast<uint32_t>(kExcludeEntrySize);
constexpr size_t kVmListLimit = 32767;
constexpr const char* kVmListScript = "/bin/pelq_vm_list.sh";

HkfTableRequest TableRequest(const char* agent, const void* table = nullptr, uint32_t size = 0) {
  HkfTableRequest r;
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.agent, agent, sizeof r.agent - 1);
  r.table = reinterpret_cast<uintptr_t>(table);
  r.size = size;
  return r;
}

unsigned Index(RuleComponentType type) { return type == RULE_COMPONENT_SI ? 1 : 0; }

}  // namespace

DfwSpanConfigImpl::DfwSpanConfigImpl(FilterSource filters)
    : _filters(std::move(filters)),
      _pause([] { std::this_thread::sleep_for(std::chrono::seconds(1)); }),
      _hkf(&HKF_Ioctl) {}

bool DfwSpanConfigImpl::ValidType(RuleComponentType type) {
  if (type < RULE_COMPONENT_OTHER) return true;
  DFW_LOG(kLogWarn, "dfw: Invalid RuleComponentType\n");
  return false;
}

bool DfwSpanConfigImpl::WriteIncludeTable(const char* agent, uint32_t includeValue) {
  uint8_t table[kIncludeTableSize] = {};
  table[0] = 6;
  const uint16_t length = 12;
  std::memcpy(table + 1, &length, sizeof length);
  std::memcpy(table + 3, &includeValue, sizeof includeValue);
  const uint32_t si = std::strcmp(agent, kSiAgent) == 0 ? 1 : 0;
  std::memcpy(table + 7, &si, sizeof si);
  HkfTableRequest request = TableRequest(agent, table, kIncludeTableSize);
  DFW_LOG(kLogDebug, "dfw: inctbl size %1, entry size %2\n", static_cast<uint32_t>(kIncludeTableSize), 12u);
  if (_hkf(kHkfSetIncludeTable, &request) == -1) {
    DFW_LOG(kLogError, "dfw: failed to add into %1 include table: %2\n", agent, DfwErrnoText(errno))
        .AddTag("errorCode:LCP01136");
    return false;
  }
  DFW_LOG(kLogInfo, "dfw: set default hkfilter include table of %1\n", agent);
  return true;
}

void DfwSpanConfigImpl::SetIncludeTable(const char* agent, uint32_t includeValue) {
  if (!WriteIncludeTable(agent, includeValue)) return;
  HkfTableRequest clear = TableRequest(agent);
  if (_hkf(kHkfReplaceExcludeTable, &clear) == -1) {
    DFW_LOG(kLogError, "dfw: failed to reset %1 exclude table: %2\n", agent, DfwErrnoText(errno))
        .AddTag("errorCode:LCP01137");
  } else {
    DFW_LOG(kLogInfo, "dfw: clear hkfilter exclude table of %1\n", agent);
  }
}

void DfwSpanConfigImpl::ResetIncludeTable(const char* agent) {
  HkfTableRequest clear = TableRequest(agent);
  if (_hkf(kHkfSetIncludeTable, &clear) == -1) {
    DFW_LOG(kLogError, "dfw: failed to reset %1 include table: %2\n", agent, DfwErrnoText(errno))
        .AddTag("errorCode:LCP01136");
  } else {
    DFW_LOG(kLogInfo, "dfw: clear hkfilter include table of %1\n", agent);
  }
}

void DfwSpanConfigImpl::Start() {
  xal::LockGuard lock(_switchMutex);
  SetIncludeTable(kDfwAgent, kDfwInclude);
  _dfwEnabled.store(true);
  SetIncludeTable(kSiAgent, kSiInclude);
  _siEnabled.store(true);
  RevalidateRunningVms();
}

void DfwSpanConfigImpl::RestoreTables() {
  xal::LockGuard lock(_switchMutex);
  DFW_LOG(kLogInfo, "dfw: packet-filter framework came back: writing its tables again (dfw %1, si %2)\n",
          _dfwEnabled.load(), _siEnabled.load());
  if (_dfwEnabled.load()) WriteIncludeTable(kDfwAgent, kDfwInclude);
  if (_siEnabled.load()) WriteIncludeTable(kSiAgent, kSiInclude);
  for (const RuleComponentType type : {RULE_COMPONENT_DFW, RULE_COMPONENT_SI}) {
    DfwFilterMap excluded;
    {
      xal::SharedLock shared(_spanLock);
      excluded = type == RULE_COMPONENT_SI ? _siExcludedFilters : _dfwExcludedFilters;
    }
    ApplyExcludeChanges(excluded, {}, type);  // Start made both tables: they are there, empty or not
  }
  RevalidateRunningVms();
}

void DfwSpanConfigImpl::EnableDfw() {
  xal::LockGuard lock(_switchMutex);
  if (_dfwEnabled.load()) return;
  DFW_LOG(kLogInfo, "dfw: Enable DFW\n");
  SetIncludeTable(kDfwAgent, kDfwInclude);
  RevalidateRunningVms();
  _dfwEnabled.store(true);
}

void DfwSpanConfigImpl::EnableSi() {
  xal::LockGuard lock(_switchMutex);
  if (_siEnabled.load()) return;
  DFW_LOG(kLogInfo, "dfw: Enable SI\n");
  SetIncludeTable(kSiAgent, kSiInclude);
  RevalidateRunningVms();
  _siEnabled.store(true);
}

void DfwSpanConfigImpl::DisableDfw() {
  xal::LockGuard lock(_switchMutex);
  if (!_dfwEnabled.load()) return;
  DFW_LOG(kLogInfo, "dfw: Disable DFW\n");
  ResetIncludeTable(kDfwAgent);
  RevalidateRunningVms();
  _dfwEnabled.store(false);
}

void DfwSpanConfigImpl::DisableSi() {
  xal::LockGuard lock(_switchMutex);
  if (!_siEnabled.load()) return;
  DFW_LOG(kLogInfo, "dfw: Disable SI\n");
  ResetIncludeTable(kSiAgent);
  RevalidateRunningVms();
  _siEnabled.store(false);
}

bool DfwSpanConfigImpl::GetRunningVms(std::map<uint32_t, std::array<uint8_t, 16>>& vms) {
  std::string out;
  std::string err;
  const bool ran = RunCommandArgv({RootedPath(kVmListScript)}, &out, &err);
  if (!ran || out.size() > kVmListLimit) {
    DFW_LOG(kLogDebug, "dfw: No active VM or failed to read VM: [%1, %2]\n", ran ? 1 : 0,
            static_cast<uint64_t>(out.size()));
    return false;
  }
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    DFW_LOG(kLogDebug, "dfw: vm: %1\n", Outside(line));
    // Fields as the lines: runs of separators make no empty field.
    std::string fields[2];
    size_t found = 0;
    for (size_t at = 0; found < 2 && at < line.size();) {
      const size_t colon = std::min(line.find(':', at), line.size());
      if (colon > at) fields[found++] = line.substr(at, colon - at);
      at = colon + 1;
    }
    if (found == 0) continue;
    const std::string& first = fields[0];
    long worldId = 0;
    if (Str2Long(first.c_str(), 10, &worldId) != 1) {
      DFW_LOG(kLogError, "dfw: Invalid vmId %1\n", Outside(first)).AddTag("errorCode:LCP01145");
      continue;
    }
    if (found == 1) continue;
    const std::string& second = fields[1];
    std::array<uint8_t, 16> uuid;
    if (gcxstr2uuid(uuid.data(), second.c_str()) != 1) {
      DFW_LOG(kLogError, "dfw: VM uuid (%1) is invalid\n", Outside(second)).AddTag("errorCode:LCP01146");
      continue;
    }
    vms[static_cast<uint32_t>(worldId)] = uuid;
  }
  return true;
}

bool DfwSpanConfigImpl::RevalidateVm(uint32_t worldId, const uint8_t uuid[16]) {
  char text[64];
  uuid2gcxstr(uuid, text, sizeof text);
  HkfRevalidateRequest request;
  request.worldId = worldId;
  std::memcpy(request.vmUuid, uuid, sizeof request.vmUuid);
  if (_hkf(kHkfRevalidateVm, &request) == -1) {
    DFW_LOG(kLogError, "dfw: Failed to revalidate VM %1 of world id %2: %3\n", text, worldId, DfwErrnoText(errno))
        .AddTag("errorCode:LCP01147");
    return false;
  }
  DFW_LOG(kLogInfo, "dfw: Revalidated VM %1 of world id %2\n\n", text, worldId);
  return true;
}

bool DfwSpanConfigImpl::RevalidateRunningVms() {
  std::map<uint32_t, std::array<uint8_t, 16>> vms;
  if (!GetRunningVms(vms)) {
    DFW_LOG(kLogDebug, "dfw: Failed to find running vms.\n");
    return false;
  }
  for (const auto& [worldId, uuid] : vms) RevalidateVm(worldId, uuid.data());
  _pause();
  bool ok = true;
  for (const auto& [worldId, uuid] : vms) ok = RevalidateVm(worldId, uuid.data()) && ok;
  return ok;
}

bool DfwSpanConfigImpl::ReadKernelExcludeTable(std::set<std::string>& vnics, RuleComponentType type) {
  const char* agent = RuleComponentTypeToAgentName(type);
  HkfTableRequest query = TableRequest(agent);
  if (_hkf(kHkfExcludeTableSize, &query) == -1) {
    if (errno == ENOENT) {
      DFW_LOG(kLogDebug, "dfw: kernel exclude table is not initialized\n");
      return true;
    }
    DFW_LOG(kLogError, "dfw: failed to get exclude table size: %1\n", DfwErrnoText(errno)).AddTag("errorCode:LCP01139");
    return false;
  }
  uint32_t size;
  std::memcpy(&size, reinterpret_cast<const uint8_t*>(&query) + 40, sizeof size);
  if (size == 0) {
    DFW_LOG(kLogDebug, "dfw: kernel exclude table is empty\n");
    return true;
  }
  if (size > kMaxExcludeTableBytes) {
    DFW_LOG(kLogError, "dfw: kernel exclude table size %1 is more than a table holds (%2)\n", size,
            kMaxExcludeTableBytes)
        .AddTag("errorCode:LCP01139");
    return false;
  }
  std::vector<uint8_t> table(size);
  HkfTableRequest read = TableRequest(agent, table.data(), size);
  if (_hkf(kHkfReadExcludeTable, &read) == -1) {
    DFW_LOG(kLogError, "dfw: Failed to read kernel exclude table\n").AddTag("errorCode:LCP01140");
    return false;
  }
  // Only the bytes the framework says it copied, and never past the buffer.
  const size_t bytes = std::min<size_t>(read.size, table.size());
  size_t at = 0;
  uint32_t n = 0;
  while (bytes - at > 3) {
    ++n;
    const uint8_t entryType = table[at];
    uint16_t length;
    std::memcpy(&length, &table[at + 1], sizeof length);
    if (3u + length > bytes - at || (entryType == 1 && bytes - at < kExcludeEntrySize)) {
      DFW_LOG(kLogError, "dfw:   #%1 exclude table entry has invalid length %2\n", n, uint32_t{length})
          .AddTag("errorCode:LCP01141");
      return false;
    }
    if (entryType != 1) {
      DFW_LOG(kLogError, "dfw:   #%1 exclude table entry has invalid type %2\n", n, uint32_t{entryType})
          .AddTag("errorCode:LCP01142");
      return false;
    }
    uint32_t index;
    std::memcpy(&index, &table[at + 19], sizeof index);
    char vnic[128];
    uuid2vnicstr(&table[at + 3], index, vnic, sizeof vnic);
    vnics.insert(vnic);
    DFW_LOG(kLogDebug, "dfw:   found vnic in kernel exclude table: %1\n", vnic);
    at += kExcludeEntrySize;
  }
  DFW_LOG(kLogDebug, "dfw: Found total of %1 vnics in kernel exclude table\n", n);
  return true;
}

bool DfwSpanConfigImpl::WriteKernelExcludeTable(const std::set<std::string>& vnics, RuleComponentType type) {
  if (vnics.size() > UINT32_MAX / kExcludeEntrySize) {
    DFW_LOG(kLogError, "dfw: too many vnics to exclude: %1\n", static_cast<uint64_t>(vnics.size()))
        .AddTag("errorCode:LCP01143");
    return false;
  }
  std::vector<uint8_t> table;
  table.reserve(vnics.size() * kExcludeEntrySize);
  for (const std::string& vnic : vnics) {
    uint8_t uuid[16];
    uint32_t index = 0;
    if (vnicstr2uuid(uuid, &index, vnic.c_str()) != 1) {
      DFW_LOG(kLogError, "dfw: invalid exclude vnic: %1\n", Outside(vnic)).AddTag("errorCode:LCP01144");
      continue;
    }
    const uint8_t head[3] = {1, 20, 0};
    table.insert(table.end(), head, head + 3);
    table.insert(table.end(), uuid, uuid + 16);
    const auto* i = reinterpret_cast<const uint8_t*>(&index);
    table.insert(table.end(), i, i + 4);
  }
  const uint32_t entries = static_cast<uint32_t>(table.size() / kExcludeEntrySize);
  HkfTableRequest request =
      TableRequest(RuleComponentTypeToAgentName(type), table.empty() ? nullptr : table.data(),
                   static_cast<uint32_t>(table.size()));
  if (_hkf(kHkfReplaceExcludeTable, &request) == -1) {
    DFW_LOG(kLogError, "dfw: Failed to replace hkfilter exclude table: %1\n", DfwErrnoText(errno))
        .AddTag("errorCode:LCP01137");
    return false;
  }
  DFW_LOG(kLogInfo, "dfw: Replaced kernel exclude table with %1 vnics\n", entries);
  return true;
}

void DfwSpanConfigImpl::AddVnics(const DfwFilterMap& filters, std::set<std::string>& vnics, bool add) {
  for (const auto& entry : filters) {
    const DfwFilterRecord& r = entry.second;
    const std::string vmUuid = DfwFieldText(r.info.vmUuid);
    char vnic[128];
    if (gcxstr2vnicstr(vmUuid.c_str(), uint32_t{r.info.vnicIndex}, vnic, sizeof vnic) != 1) {
      DFW_LOG(kLogError, "dfw: bad uuid of filter %1: %2\n", Outside(DfwFieldText(r.info.filterName)), Outside(vmUuid))
          .AddTag("errorCode:LCP01138");
      continue;
    }
    const bool present = vnics.count(vnic) != 0;
    if (add && !present) {
      DFW_LOG(kLogDebug, "dfw: add vnic %1 to exclude table\n", vnic);
      vnics.insert(vnic);
    } else if (add) {
      DFW_LOG(kLogDebug, "dfw: vnic %1 is already excluded\n", vnic);
    } else if (present) {
      DFW_LOG(kLogDebug, "dfw: remove vnic %1 from exclude table\n", vnic);
      vnics.erase(vnic);
    } else {
      DFW_LOG(kLogDebug, "dfw: vnic %1 is not in exclude table\n", vnic);
    }
  }
}

bool DfwSpanConfigImpl::ApplyExcludeChanges(const DfwFilterMap& add, const DfwFilterMap& remove,
                                            RuleComponentType type) {
  xal::LockGuard table(_tableMutex[Index(type)]);
  std::set<std::string> vnics;
  (void)ReadKernelExcludeTable(vnics, type);
  AddVnics(add, vnics, true);
  AddVnics(remove, vnics, false);
  DFW_LOG(kLogDebug, "dfw: writing kernel exclude table\n");
  return WriteKernelExcludeTable(vnics, type);
}

void DfwSpanConfigImpl::UpdateExcludedVifs(const std::set<std::string>& wanted, RuleComponentType type) {
  if (!ValidType(type)) return;
  const bool si = type == RULE_COMPONENT_SI;
  DFW_LOG(kLogInfo, "dfw: Excluding %1 vifs in full sync case\n", static_cast<uint64_t>(wanted.size()));
  DfwFilterMap active;
  if (_filters) _filters(type, active);
  DFW_LOG(kLogDebug, si ? "dfw: Found %1 active si filters from filter repo\n"
                        : "dfw: Found %1 active dfw filters from filter repo\n",
          static_cast<uint64_t>(active.size()));
  DfwFilterMap add;
  for (const std::string& vif : wanted) {
    auto it = active.find(vif);
    if (it == active.end()) continue;
    DFW_LOG(kLogDebug, "dfw: need to add filter of vif %1 into exclude table\n", Outside(vif));
    add.insert(*it);
  }
  DfwFilterMap remove;
  {
    xal::SharedLock lock(_spanLock);
    for (const auto& entry : si ? _siExcludedFilters : _dfwExcludedFilters) {
      if (wanted.count(entry.first) != 0) continue;
      DFW_LOG(kLogDebug, "dfw: need to remove filter of vif %1 from exclude table\n", Outside(entry.first));
      remove.insert(entry);
    }
  }
  const bool changed = (!add.empty() || !remove.empty()) && ApplyExcludeChanges(add, remove, type);
  {
    xal::LockGuard lock(_spanLock);
    DfwFilterMap& filters = si ? _siExcludedFilters : _dfwExcludedFilters;
    for (const auto& entry : add) filters[entry.first] = entry.second;
    for (const auto& entry : remove) filters.erase(entry.first);
    std::set<std::string>& excludedVifs = si ? _siExcludedVifs : _dfwExcludedVifs;
    if (excludedVifs != wanted) {
      excludedVifs = wanted;
      ++_excludedVifsVersion;
    }
    DFW_LOG(kLogInfo, si ? "dfw: Excluded %1 vifs and actual %2 (si)filters\n"
                         : "dfw: Excluded %1 vifs and actual %2 (dfw)filters\n",
            static_cast<uint64_t>(wanted.size()), static_cast<uint64_t>(filters.size()));
  }
  if (changed) RevalidateRunningVms();
}

bool DfwSpanConfigImpl::AddExcludedFilters(const DfwFilterMap& filters, RuleComponentType type) {
  if (!ValidType(type)) return false;
  const bool si = type == RULE_COMPONENT_SI;
  {
    xal::LockGuard table(_tableMutex[Index(type)]);
    std::set<std::string> vnics;
    (void)ReadKernelExcludeTable(vnics, type);
    AddVnics(filters, vnics, true);
    DFW_LOG(kLogDebug, "dfw: Writing kernel exclude table\n");
    if (!WriteKernelExcludeTable(vnics, type)) return false;
  }
  xal::LockGuard lock(_spanLock);
  DfwFilterMap& excluded = si ? _siExcludedFilters : _dfwExcludedFilters;
  for (const auto& entry : filters) excluded[entry.first] = entry.second;
  DFW_LOG(kLogInfo, si ? "dfw: Excluded %1 vifs and actual %2 (si)filters\n"
                       : "dfw: Excluded %1 vifs and actual %2 (dfw)filters\n",
          static_cast<uint64_t>((si ? _siExcludedVifs : _dfwExcludedVifs).size()),
          static_cast<uint64_t>(excluded.size()));
  return RevalidateRunningVms();
}

bool DfwSpanConfigImpl::IsVifExcluded(const std::string& vif, RuleComponentType type) {
  if (!ValidType(type)) return false;
  xal::SharedLock lock(_spanLock);
  return (type == RULE_COMPONENT_SI ? _siExcludedVifs : _dfwExcludedVifs).count(vif) != 0;
}

bool DfwSpanConfigImpl::IsFilterExcluded(const std::string& vif, RuleComponentType type) {
  if (!ValidType(type)) return false;
  xal::SharedLock lock(_spanLock);
  return (type == RULE_COMPONENT_SI ? _siExcludedFilters : _dfwExcludedFilters).count(vif) != 0;
}

void DfwSpanConfigImpl::GetExcludedVifs(std::set<std::string>& out, RuleComponentType type) {
  if (!ValidType(type)) return;
  xal::SharedLock lock(_spanLock);
  out = type == RULE_COMPONENT_SI ? _siExcludedVifs : _dfwExcludedVifs;
}

}  // namespace Havlo
