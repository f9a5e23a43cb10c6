/*
 * Checks the arguments of the FW_ calls and passes them on to the firewall device, in-process or
 * behind its socket. FW_Initialize opens the device and issues a handle; the calls that take one
 * go through CheckHandle first, mostly by way of DeviceCall, which then checks the arguments and
 * runs a lambda on the device. The list queries fetch into a vector of FwListedSet and let
 * WriteList turn it into the caller's C entries. The only state kept here is the set of issued
 * handles, under its own mutex.
 */
#include "platform/pelqfw/FwApi.h"

#include <cstring>
#include <set>
#include <vector>

#include "platform/kdev/DeviceClient.h"
#include "platform/pelqfw/FwDeviceWire.h"
#include "platform/pelqfw/PelqDevice.h"
#include "platform/xallog/ThreadAnnotations.h"

using PelqFirewall::FwCall;
using PelqFirewall::FwDeviceCalls;
using PelqFirewall::FwLibraryLog;
using PelqFirewall::FwListedSet;
using PelqFirewall::FwListLie;

namespace {

// Major version in the upper 16 bits, minor in the lower: 0x10000 is 1.0.
constexpr uint32_t kLibraryVersion = 0x10000;

// The device the calls go to: the in-process model once a test made one, else the device's
// socket.
FwDeviceCalls& Device() {
  // Chosen afresh on each call, so a model made later takes over from the next call on. Handles
  // are not tied to either device.
  if (xal::kdev::InProcessModels()) return PelqFirewall::FwDevice::Instance();
  return PelqFirewall::FwDeviceClient::Instance();
}

// The handles FW_Initialize issued; valid for the life of the process.
struct Handles {
  // Guards only the set and the counter; it is released before the device is called.
  xal::Mutex mu;
  std::set<FWHandle_t> issued XAL_GUARDED_BY(mu);
  FWHandle_t next XAL_GUARDED_BY(mu) = 0x70656c7100000001ull;
};

// Never destroyed, so a call made during process exit can still check its handle.
Handles& TheHandles() {
  static Handles* handles = new Handles();
  return *handles;
}

FWStatus_t CheckHandle(FWHandle_t handle) {
  Handles& h = TheHandles();
  xal::LockGuard lock(h.mu);
  // An empty set means that no FW_Initialize has succeeded yet, which is reported apart from a
  // wrong handle. Handles are not taken out again, so this answer cannot come back after the first
  // success.
  if (h.issued.empty()) return FW_STATUS_NO_DEVICE;
  return h.issued.count(handle) ? FW_STATUS_OK : FW_STATUS_BAD_HANDLE;
}

// The handle check, the argument check (argsOk false: FW_STATUS_INVALID_ARG), then the device's
// call.
template <class Call>
FWStatus_t DeviceCall(FWHandle_t handle, bool argsOk, Call&& call) {
  // The handle's fault wins over the arguments': a bad handle with a null port gives
  // FW_STATUS_BAD_HANDLE. The lambda runs only after both checks, which is why it may dereference
  // pointers that argsOk covers.
  const FWStatus_t checked = CheckHandle(handle);
  if (checked != FW_STATUS_OK) return checked;
  if (!argsOk) return FW_STATUS_INVALID_ARG;
  return call(Device());
}

// Fills `buffer` with at most `count` entries of type Entry, honouring the lie the device
// told.
template <class Entry, class Fill>
void WriteList(const std::vector<FwListedSet>& items, const FwListLie& lie, uint32_t count, void* buffer,
               uint32_t* returned, Fill fill) {
  // With room for 5 entries and 3 items, 3 are written; with room for 2, the first 2 are, and the
  // caller still gets FW_STATUS_OK. A count of 0 writes none, so buffer may then be null.
  const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(items.size()));
  auto* out = static_cast<Entry*>(buffer);
  for (uint32_t i = 0; i < n; ++i) {
    // Clears the whole entry, so the name ends in NUL and fields that fill does not set read 0. It
    // has to come before the name and fill.
    std::memset(&out[i], 0, sizeof(Entry));
    // With repeatFirst the second entry takes the first one's name but keeps its own other fields,
    // since fill below still gets items[i].
    const std::string& name = items[lie.repeatFirst && i == 1 ? 0 : i].name;
    // Fills the name field to its last byte, leaving no NUL in it.
    if (lie.unterminated) {
      std::memset(out[i].name, 'x', sizeof out[i].name);
    } else {
      std::memcpy(out[i].name, name.data(), std::min(name.size(), sizeof out[i].name - 1));
    }
    // lie.extra then raises only the reported number: 3 entries written with an extra of 2 are
    // returned as 5.
    fill(out[i], items[i]);
  }
  *returned = n + lie.extra;
}

// The argument rule of the list calls: a null buffer passes only with a count of 0.
bool ListArgs(const qvs_port_* port, uint32_t count, const void* buffer, const uint32_t* returned) {
  return port != nullptr && returned != nullptr && (count == 0 || buffer != nullptr);
}

// Takes port as a pointer, for it may be null here; it is dereferenced only inside the lambda,
// which DeviceCall skips when argsOk is false. So argsOk must cover port.
FWStatus_t AddrSets(FWHandle_t handle, bool argsOk, const qvs_port_* port, FwCall call, std::vector<FwListedSet>* sets,
                    FwListLie* lie) {
  return DeviceCall(handle, argsOk, [&](FwDeviceCalls& d) { return d.ListAddrSets(*port, call, sets, lie); });
}

// The rule sets as listed sets (their names alone).
FWStatus_t RuleSets(FWHandle_t handle, bool argsOk, const qvs_port_* port, FwCall call, std::vector<FwListedSet>* sets,
                    FwListLie* lie) {
  return DeviceCall(handle, argsOk, [&](FwDeviceCalls& d) {
    std::vector<std::string> names;
    const FWStatus_t status = d.ListRuleSets(*port, call, &names, lie);
    // Only the name is filled in. Names are moved over whatever the status; the callers ignore
    // them on a failure.
    for (std::string& n : names) sets->push_back(FwListedSet{std::move(n)});
    return status;
  });
}

}  // namespace

// The texts are string literals, so the caller may keep the pointer and must not free it.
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

// Needs no handle, so a logger registered before FW_Initialize also hears how the opening went.
FWStatus_t FW_RegisterLogger(FWLogCallback_t callback, int maxLevel) {
  PelqFirewall::FwSetLibraryLogger(callback, maxLevel);
  return FW_STATUS_OK;
}

FWStatus_t FW_Initialize(uint32_t apiVersion, uint32_t* libraryVersion, uint32_t optionCount, uint32_t textCount,
                         const char* const* options, FWHandle_t* handle) {
  // Without a place for the handle nothing is written. Otherwise *handle becomes 0 at once, so the
  // later failures all leave 0 there.
  if (handle == nullptr) return FW_STATUS_INVALID_ARG;
  *handle = 0;
  // Only the major version has to match: 0x10005 is accepted, 0x20000 is not.
  if ((apiVersion >> 16) != (kLibraryVersion >> 16)) return FW_STATUS_BAD_VERSION;
  // The counts are tested before options is read, since both of its elements are used below.
  if (optionCount != 1 || textCount != 2 || options == nullptr || options[0] == nullptr || options[1] == nullptr ||
      std::strcmp(options[0], "FWIODeviceName") != 0) {
    return FW_STATUS_INVALID_ARG;
  }
  // Written before the device is opened, so a caller whose open fails still learns the version.
  if (libraryVersion != nullptr) *libraryVersion = kLibraryVersion;
  const FWStatus_t status = Device().Open(options[1]);
  if (status == FW_STATUS_OK) {
    // Each successful call issues a new handle, even for the same device, and earlier ones stay
    // valid. Numbering starts above 0, so the 0 of a failure is not mistaken for an issued handle.
    Handles& h = TheHandles();
    xal::LockGuard lock(h.mu);
    *handle = h.next++;
    h.issued.insert(*handle);
  }
  // Tested a second time so that the message goes out after the lock above is released; a logger
  // that calls back with a handle needs that mutex.
  if (status == FW_STATUS_OK) {
    FwLibraryLog(4, "pelqfw: library %u.%u opened %s", kLibraryVersion >> 16, kLibraryVersion & 0xffff, options[1]);
  } else {
    FwLibraryLog(2, "pelqfw: cannot open %s: %s", options[1], FW_StatusToString(status));
  }
  return status;
}

FWStatus_t FW_SetTravantExportver(FWHandle_t handle, const qvs_port_* port, void*, const uint32_t* version) {
  return DeviceCall(handle, port != nullptr && version != nullptr,
                    [&](FwDeviceCalls& d) { return d.SetExportVersion(*port, *version); });
}

// flags must be 0, while the value behind flag goes to the device unchecked.
FWStatus_t FW_FpFlag(FWHandle_t handle, const qvs_port_* port, void*, const uint32_t* flag, uint32_t flags) {
  return DeviceCall(handle, port != nullptr && flag != nullptr && flags == 0,
                    [&](FwDeviceCalls& d) { return d.SetFastPath(*port, *flag); });
}

// Only 0 and 1 are accepted, so a 2 gives FW_STATUS_INVALID_ARG instead of counting as true.
// FW_SetIDSMode and FW_SetOversubscription do the same.
FWStatus_t FW_ConfigSharedAddrSet(FWHandle_t handle, const qvs_port_* port, uint32_t, uint32_t shared) {
  return DeviceCall(handle, port != nullptr && shared <= 1,
                    [&](FwDeviceCalls& d) { return d.SetSharedAddrSets(*port, shared == 1); });
}

// result is handed straight to the device, which fills it; it stays untouched when the handle or
// an argument is refused.
FWStatus_t FW_ActivateAddrSets(FWHandle_t handle, const qvs_port_* port, uint32_t, FwActivateResult* result) {
  return DeviceCall(handle, port != nullptr && result != nullptr,
                    [&](FwDeviceCalls& d) { return d.Activate(*port, result); });
}

FWStatus_t FW_CleanupAddrSets(FWHandle_t handle, const qvs_port_* port, uint32_t, uint32_t* deleted) {
  return DeviceCall(handle, port != nullptr && deleted != nullptr,
                    [&](FwDeviceCalls& d) { return d.CleanupShared(*port, deleted); });
}

// Passes the address to the device's SetMac; its octets are not checked here.
FWStatus_t FW_DeleteLurewatch(FWHandle_t handle, const qvs_port_* port, uint32_t, FwMacAddr mac) {
  return DeviceCall(handle, port != nullptr, [&](FwDeviceCalls& d) { return d.SetMac(*port, mac); });
}

// The level calls take no handle and so work without FW_Initialize. Whether component is in range
// is left to the device.
FWStatus_t FW_GetLibVerboseLevel(uint32_t component, uint32_t* level) {
  if (level == nullptr) return FW_STATUS_INVALID_ARG;
  return Device().GetLibLevel(component, level);
}

FWStatus_t FW_SetLibVerboseLevel(uint32_t component, uint32_t level) { return Device().SetLibLevel(component, level); }

namespace {
// The index is the component's number, so the order is part of the interface: "nat" is 7 and
// "kernel" 18. A new name needs kFwLibComponents raised with it; a slot left without a name would
// hand strcmp a null pointer.
constexpr const char* kComponentNames[kFwLibComponents] = {
    "general", "config", "rules",  "addrsets", "containers", "sessions", "flows", "nat",    "alg",   "log",
    "stats",   "timers", "ids",    "idfw",     "l7",         "dns",      "flood", "export", "kernel"};
}  // namespace

uint32_t FW_StringToComponent(const char* name) {
  if (name == nullptr) return kFwUnknownComponent;
  // The match is exact and case-sensitive: "dns" gives 15, "DNS" gives kFwUnknownComponent.
  for (uint32_t c = 0; c < kFwLibComponents; ++c)
    if (std::strcmp(kComponentNames[c], name) == 0) return c;
  return kFwUnknownComponent;
}

const char* FW_ComponentToString(uint32_t component) {
  return component < kFwLibComponents ? kComponentNames[component] : "unknown";
}

FWStatus_t FW_SetIDSMode(FWHandle_t handle, const qvs_port_* port, uint32_t enable) {
  return DeviceCall(handle, port != nullptr && enable <= 1,
                    [&](FwDeviceCalls& d) { return d.SetIdsMode(*port, enable == 1); });
}

FWStatus_t FW_SetFloodCfg(FWHandle_t handle, const qvs_port_* port, uint32_t, const FWFloodCfg* cfg) {
  return DeviceCall(handle, port != nullptr && cfg != nullptr,
                    [&](FwDeviceCalls& d) { return d.SetFloodCfg(*port, *cfg); });
}

FWStatus_t FW_SetTimeout(FWHandle_t handle, const qvs_port_* port, uint32_t, const FWTimeoutCfg* cfg) {
  return DeviceCall(handle, port != nullptr && cfg != nullptr,
                    [&](FwDeviceCalls& d) { return d.SetTimeout(*port, *cfg); });
}

// The flag and the TTL are passed on as given; only the handle and port are checked here.
FWStatus_t FW_SetDnsConfigProfile(FWHandle_t handle, const qvs_port_* port, uint8_t ttlConfigFlag, uint32_t ttl) {
  return DeviceCall(handle, port != nullptr,
                    [&](FwDeviceCalls& d) { return d.SetDnsConfigProfile(*port, ttlConfigFlag, ttl); });
}

FWStatus_t FW_SetOversubscription(FWHandle_t handle, const qvs_port_* port, uint32_t enable) {
  return DeviceCall(handle, port != nullptr && enable <= 1,
                    [&](FwDeviceCalls& d) { return d.SetOversubscription(*port, enable == 1); });
}

// No handle or argument check comes first; the result is the device's own, not an FWStatus_t.
int FW_Ioctl(uint32_t command, void* request) { return Device().Ioctl(command, request); }

// Fetches the whole list and counts it. A later FW_GetAddrSetList asks the device again, so the
// number may have changed by then; WriteList keeps to the caller's count either way.
FWStatus_t FW_GetAddrSetCount(FWHandle_t handle, const qvs_port_* port, void*, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t* count) {
  std::vector<FwListedSet> sets;
  FwListLie lie;
  const FWStatus_t status =
      AddrSets(handle, port != nullptr && count != nullptr, port, FwCall::kAddrSetCount, &sets, &lie);
  if (status == FW_STATUS_OK) *count = static_cast<uint32_t>(sets.size());
  return status;
}

FWStatus_t FW_GetAddrSetList(FWHandle_t handle, const qvs_port_* port, void*, uint32_t, uint32_t, uint32_t,
                             uint32_t count, uint32_t, void* buffer, uint32_t* returned) {
  std::vector<FwListedSet> sets;
  FwListLie lie;
  const FWStatus_t status =
      AddrSets(handle, ListArgs(port, count, buffer, returned), port, FwCall::kAddrSetList, &sets, &lie);
  // On a failure neither buffer nor *returned is written.
  if (status != FW_STATUS_OK) return status;
  WriteList<FwAddrSetEntry>(sets, lie, count, buffer, returned, [](FwAddrSetEntry& e, const FwListedSet& s) {
    // A container is reported as type 2, whatever its own type field holds.
    e.type = s.container ? 2 : s.type;
    e.elements = s.elements;
  });
  return FW_STATUS_OK;
}

FWStatus_t FW_GetAddrSetStatList(FWHandle_t handle, const qvs_port_* port, void*, uint32_t, uint32_t, uint32_t,
                                 uint32_t count, uint32_t, void* buffer, uint32_t* returned) {
  std::vector<FwListedSet> sets;
  FwListLie lie;
  const FWStatus_t status =
      AddrSets(handle, ListArgs(port, count, buffer, returned), port, FwCall::kAddrSetStatList, &sets, &lie);
  if (status != FW_STATUS_OK) return status;
  // Same entries as the plain list, with the reference count and modification time added.
  WriteList<FwAddrSetStatEntry>(sets, lie, count, buffer, returned, [](FwAddrSetStatEntry& e, const FwListedSet& s) {
    e.type = s.container ? 2 : s.type;
    e.elements = s.elements;
    e.anchorRefCount = s.anchorRefs;
    e.lastModified = s.lastModified;
  });
  return FW_STATUS_OK;
}

FWStatus_t FW_GetRuleSetCount(FWHandle_t handle, const qvs_port_* port, void*, uint32_t* count) {
  std::vector<FwListedSet> sets;
  FwListLie lie;
  const FWStatus_t status =
      RuleSets(handle, port != nullptr && count != nullptr, port, FwCall::kRuleSetCount, &sets, &lie);
  if (status == FW_STATUS_OK) *count = static_cast<uint32_t>(sets.size());
  return status;
}

FWStatus_t FW_GetRuleSetList(FWHandle_t handle, const qvs_port_* port, void*, uint32_t count, uint32_t, void* buffer,
                             uint32_t* returned) {
  std::vector<FwListedSet> sets;
  FwListLie lie;
  const FWStatus_t status =
      RuleSets(handle, ListArgs(port, count, buffer, returned), port, FwCall::kRuleSetList, &sets, &lie);
  if (status != FW_STATUS_OK) return status;
  // The fill does nothing because RuleSets supplies names alone, and WriteList has already copied
  // those.
  WriteList<FwRuleSetEntry>(sets, lie, count, buffer, returned, [](FwRuleSetEntry&, const FwListedSet&) {});
  return FW_STATUS_OK;
}

FWStatus_t FW_EvaluateConfigFile(FWHandle_t handle, PelqFirewall::CPelqFWCmdList* list, const qvs_port_* port,
                                 uint32_t) {
  // Checks by hand what DeviceCall checks elsewhere, in the same order, because Evaluate returns
  // an FwEvaluation whose details are logged below rather than a bare status.
  const FWStatus_t checked = CheckHandle(handle);
  if (checked != FW_STATUS_OK) return checked;
  if (list == nullptr || port == nullptr) return FW_STATUS_INVALID_ARG;
  const std::vector<PelqFirewall::FwEvalCommand> commands = PelqFirewall::EvalCommandsOf(*list);
  const PelqFirewall::FwEvaluation e = Device().Evaluate(commands, *port);
  const PelqFirewall::FwPortKey key = PelqFirewall::PortKeyOf(*port);
  if (e.status == FW_STATUS_OK) {
    FwLibraryLog(6, "pelqfw: %s/%s: evaluated %zu commands", key.name.c_str(), key.agent.c_str(), commands.size());
  } else if (e.failed != 0) {
    // failed counts from 1, with 0 for a fault that belongs to no single command: a value of 3
    // names commands[2].
    FwLibraryLog(2, "pelqfw: %s/%s: command %u (%s) failed: %s", key.name.c_str(), key.agent.c_str(), e.failed,
                 PelqFirewall::FwCommandName(commands[e.failed - 1].type), e.why.c_str());
  } else if (!e.why.empty()) {
    FwLibraryLog(2, "pelqfw: %s/%s: %s", key.name.c_str(), key.agent.c_str(), e.why.c_str());
  }
  // The list is not freed here, whatever the status; that remains for the caller, through
  // FW_FreeConfigFile.
  return e.status;
}

void FW_FreeConfigFile(PelqFirewall::CPelqFWCmdList* list) { delete list; }
