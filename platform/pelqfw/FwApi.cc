#include "platform/pelqfw/FwApi.h"

#include <cstring>
#include <vector>

#include "platform/pelqfw/PelqDevice.h"

using PelqFirewall::FwCall;
using PelqFirewall::FwDevice;
using PelqFirewall::FwLibraryLog;

namespace {

constexpr uint32_t kLibraryVersion = 0x10000;

// The handle check and an injected fault, in that order.
bool Refused(FWHandle_t handle, FwCall call, FWStatus_t* status) {
  *status = FwDevice::Instance().CheckHandle(handle);
  if (*status != FW_STATUS_OK) return true;
  int32_t fault = 0;
  if (FwDevice::Instance().TakeFault(call, &fault)) {
    *status = fault;
    return true;
  }
  return false;
}

// Fills `buffer` with at most `count` entries of type Entry from names (and their states),
// honouring a lie the tests asked for.
template <class Entry, class Fill>
void WriteList(const std::vector<std::pair<std::string, PelqFirewall::FwAddrSetState>>& items, uint32_t count,
               void* buffer, uint32_t* returned, Fill fill) {
  const FwDevice::ListLie lie = FwDevice::Instance().TakeListLie();
  const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(items.size()));
  auto* out = static_cast<Entry*>(buffer);
  for (uint32_t i = 0; i < n; ++i) {
    std::memset(&out[i], 0, sizeof(Entry));
    const std::string& name = items[lie.repeatFirst && i == 1 ? 0 : i].first;
    if (lie.unterminated) {
      std::memset(out[i].name, 'x', sizeof out[i].name);
    } else {
      std::memcpy(out[i].name, name.data(), std::min(name.size(), sizeof out[i].name - 1));
    }
    fill(out[i], items[i].second);
  }
  *returned = n + lie.extra;
}

}  // namespace

const char* FW_StatusToString(FWStatus_t status) {
  switch (status) {
    case FW_STATUS_OK: return "success";
    case FW_STATUS_INVALID_ARG: return "invalid argument";
    case FW_STATUS_BAD_HANDLE: return "bad library handle";
    case FW_STATUS_NO_DEVICE: return "firewall device not available";
    case FW_STATUS_NOT_FOUND: return "object not found";
    case FW_STATUS_IN_USE: return "object in use";
    case FW_STATUS_BAD_COMMAND: return "bad command";
    case FW_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case FW_STATUS_NO_MEMORY: return "out of memory";
    case FW_STATUS_BAD_VERSION: return "unsupported interface version";
    case FW_STATUS_PORT_BUSY: return "filter busy";
    case FW_STATUS_ALREADY_SET: return "already configured";
    case FW_STATUS_NO_SUCH_PORT: return "no such filter";
    default: return "unknown status";
  }
}

FWStatus_t FW_RegisterLogger(FWLogCallback_t callback, int maxLevel) {
  PelqFirewall::FwSetLibraryLogger(callback, maxLevel);
  return FW_STATUS_OK;
}

FWStatus_t FW_Initialize(uint32_t apiVersion, uint32_t* libraryVersion, uint32_t optionCount, uint32_t textCount,
                         const char* const* options, FWHandle_t* handle) {
  if (handle == nullptr) return FW_STATUS_INVALID_ARG;
  *handle = 0;
  if ((apiVersion >> 16) != (kLibraryVersion >> 16)) return FW_STATUS_BAD_VERSION;
  if (optionCount != 1 || textCount != 2 || options == nullptr || options[0] == nullptr || options[1] == nullptr ||
      std::strcmp(options[0], "FWIODeviceName") != 0) {
    return FW_STATUS_INVALID_ARG;
  }
  if (libraryVersion != nullptr) *libraryVersion = kLibraryVersion;
  const FWStatus_t status = FwDevice::Instance().Open(options[1], handle);
  if (status == FW_STATUS_OK) {
    FwLibraryLog(4, "pelqfw: library %u.%u opened %s", kLibraryVersion >> 16, kLibraryVersion & 0xffff, options[1]);
  } else {
    FwLibraryLog(2, "pelqfw: cannot open %s: %s", options[1], FW_StatusToString(status));
  }
  return status;
}

FWStatus_t FW_SetTravantExportver(FWHandle_t handle, const qvs_port_* port, void*, const uint32_t* version) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kSetExportVersion, &status)) return status;
  if (port == nullptr || version == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetExportVersion(*port, *version);
}

FWStatus_t FW_FpFlag(FWHandle_t handle, const qvs_port_* port, void*, const uint32_t* flag, uint32_t flags) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kFastPath, &status)) return status;
  if (port == nullptr || flag == nullptr || flags != 0) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetFastPath(*port, *flag);
}

FWStatus_t FW_ConfigSharedAddrSet(FWHandle_t handle, const qvs_port_* port, uint32_t, uint32_t shared) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kConfigSharedAddrSet, &status)) return status;
  if (port == nullptr || shared > 1) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetSharedAddrSets(*port, shared == 1);
}

FWStatus_t FW_ActivateAddrSets(FWHandle_t handle, const qvs_port_* port, uint32_t, FwActivateResult* result) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kActivateAddrSets, &status)) return status;
  if (port == nullptr || result == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().Activate(*port, result);
}

FWStatus_t FW_CleanupAddrSets(FWHandle_t handle, const qvs_port_* port, uint32_t, uint32_t* deleted) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kCleanupAddrSets, &status)) return status;
  if (port == nullptr || deleted == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().CleanupShared(*port, deleted);
}

FWStatus_t FW_DeleteLurewatch(FWHandle_t handle, const qvs_port_* port, uint32_t, FwMacAddr mac) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kDeleteLurewatch, &status)) return status;
  if (port == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetMac(*port, mac);
}

FWStatus_t FW_GetLibVerboseLevel(uint32_t component, uint32_t* level) {
  int32_t fault = 0;
  if (FwDevice::Instance().TakeFault(FwCall::kGetLibVerboseLevel, &fault)) return fault;
  if (level == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().GetLibLevel(component, level);
}

FWStatus_t FW_SetLibVerboseLevel(uint32_t component, uint32_t level) {
  return FwDevice::Instance().SetLibLevel(component, level);
}

namespace {
constexpr const char* kComponentNames[kFwLibComponents] = {
    "general", "config", "rules",  "addrsets", "containers", "sessions", "flows", "nat",    "alg",   "log",
    "stats",   "timers", "ids",    "idfw",     "l7",         "dns",      "flood", "export", "kernel"};
}  // namespace

uint32_t FW_StringToComponent(const char* name) {
  if (name == nullptr) return kFwUnknownComponent;
  for (uint32_t c = 0; c < kFwLibComponents; ++c)
    if (std::strcmp(kComponentNames[c], name) == 0) return c;
  return kFwUnknownComponent;
}

const char* FW_ComponentToString(uint32_t component) {
  return component < kFwLibComponents ? kComponentNames[component] : "unknown";
}

FWStatus_t FW_SetIDSMode(FWHandle_t handle, const qvs_port_* port, uint32_t enable) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kSetIdsMode, &status)) return status;
  if (port == nullptr || enable > 1) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetIdsMode(*port, enable == 1);
}

FWStatus_t FW_SetFloodCfg(FWHandle_t handle, const qvs_port_* port, uint32_t, const FWFloodCfg* cfg) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kSetFloodCfg, &status)) return status;
  if (port == nullptr || cfg == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetFeatures(*port, [cfg](PelqFirewall::FwPortState& s) { s.flood = *cfg; });
}

FWStatus_t FW_SetTimeout(FWHandle_t handle, const qvs_port_* port, uint32_t, const FWTimeoutCfg* cfg) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kSetTimeout, &status)) return status;
  if (port == nullptr || cfg == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetFeatures(*port, [cfg](PelqFirewall::FwPortState& s) { s.timeout = *cfg; });
}

FWStatus_t FW_SetDnsConfigProfile(FWHandle_t handle, const qvs_port_* port, uint8_t ttlConfigFlag, uint32_t ttl) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kSetDnsConfigProfile, &status)) return status;
  if (port == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetFeatures(*port, [=](PelqFirewall::FwPortState& s) { s.dns = std::make_pair(ttlConfigFlag, ttl); });
}

FWStatus_t FW_SetOversubscription(FWHandle_t handle, const qvs_port_* port, uint32_t enable) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kSetOversubscription, &status)) return status;
  if (port == nullptr || enable > 1) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().SetOversubscription(*port, enable == 1);
}

int FW_Ioctl(uint32_t command, void* request) { return FwDevice::Instance().Ioctl(command, request); }

FWStatus_t FW_GetAddrSetCount(FWHandle_t handle, const qvs_port_* port, void*, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t* count) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kAddrSetCount, &status)) return status;
  if (port == nullptr || count == nullptr) return FW_STATUS_INVALID_ARG;
  std::vector<std::pair<std::string, PelqFirewall::FwAddrSetState>> items;
  status = FwDevice::Instance().AddrSetNames(*port, &items);
  if (status == FW_STATUS_OK) *count = static_cast<uint32_t>(items.size());
  return status;
}

FWStatus_t FW_GetAddrSetList(FWHandle_t handle, const qvs_port_* port, void*, uint32_t, uint32_t, uint32_t,
                             uint32_t count, uint32_t, void* buffer, uint32_t* returned) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kAddrSetList, &status)) return status;
  if (port == nullptr || returned == nullptr || (count != 0 && buffer == nullptr)) return FW_STATUS_INVALID_ARG;
  std::vector<std::pair<std::string, PelqFirewall::FwAddrSetState>> items;
  status = FwDevice::Instance().AddrSetNames(*port, &items);
  if (status != FW_STATUS_OK) return status;
  WriteList<FwAddrSetEntry>(items, count, buffer, returned, [](FwAddrSetEntry& e, const PelqFirewall::FwAddrSetState& s) {
    e.type = s.container ? 2 : s.type;
    e.elements = static_cast<uint32_t>(s.elements.size());
  });
  return FW_STATUS_OK;
}

FWStatus_t FW_GetAddrSetStatList(FWHandle_t handle, const qvs_port_* port, void*, uint32_t, uint32_t, uint32_t,
                                 uint32_t count, uint32_t, void* buffer, uint32_t* returned) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kAddrSetStatList, &status)) return status;
  if (port == nullptr || returned == nullptr || (count != 0 && buffer == nullptr)) return FW_STATUS_INVALID_ARG;
  std::vector<std::pair<std::string, PelqFirewall::FwAddrSetState>> items;
  status = FwDevice::Instance().AddrSetNames(*port, &items);
  if (status != FW_STATUS_OK) return status;
  WriteList<FwAddrSetStatEntry>(items, count, buffer, returned,
                                [](FwAddrSetStatEntry& e, const PelqFirewall::FwAddrSetState& s) {
                                  e.type = s.container ? 2 : s.type;
                                  e.elements = static_cast<uint32_t>(s.elements.size());
                                  e.anchorRefCount = s.seededAnchorRefs;
                                  e.lastModified = s.lastModified.value_or(0);
                                });
  return FW_STATUS_OK;
}

FWStatus_t FW_GetRuleSetCount(FWHandle_t handle, const qvs_port_* port, void*, uint32_t* count) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kRuleSetCount, &status)) return status;
  if (port == nullptr || count == nullptr) return FW_STATUS_INVALID_ARG;
  std::vector<std::string> names;
  status = FwDevice::Instance().RuleSetNames(*port, &names);
  if (status == FW_STATUS_OK) *count = static_cast<uint32_t>(names.size());
  return status;
}

FWStatus_t FW_GetRuleSetList(FWHandle_t handle, const qvs_port_* port, void*, uint32_t count, uint32_t, void* buffer,
                             uint32_t* returned) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kRuleSetList, &status)) return status;
  if (port == nullptr || returned == nullptr || (count != 0 && buffer == nullptr)) return FW_STATUS_INVALID_ARG;
  std::vector<std::string> names;
  status = FwDevice::Instance().RuleSetNames(*port, &names);
  if (status != FW_STATUS_OK) return status;
  std::vector<std::pair<std::string, PelqFirewall::FwAddrSetState>> items;
  for (std::string& n : names) items.emplace_back(std::move(n), PelqFirewall::FwAddrSetState{});
  WriteList<FwRuleSetEntry>(items, count, buffer, returned, [](FwRuleSetEntry&, const PelqFirewall::FwAddrSetState&) {});
  return FW_STATUS_OK;
}

FWStatus_t FW_EvaluateConfigFile(FWHandle_t handle, PelqFirewall::CPelqFWCmdList* list, const qvs_port_* port,
                                 uint32_t) {
  FWStatus_t status;
  if (Refused(handle, FwCall::kEvaluate, &status)) return status;
  if (list == nullptr || port == nullptr) return FW_STATUS_INVALID_ARG;
  return FwDevice::Instance().Evaluate(*list, *port);
}

void FW_FreeConfigFile(PelqFirewall::CPelqFWCmdList* list) { delete list; }
