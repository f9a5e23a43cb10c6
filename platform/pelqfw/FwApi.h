// The firewall library's call interface (functions prefixed FW_): set-up, statuses, per-filter
// settings, the device ioctl, the kernel's address-set and rule-set lists, and the evaluation
// of command lists on a filter.
//
// Contract: every call is thread-safe; the library's state lives in the device model
// (PelqDevice.h) under one mutex. Calls that take a handle fail with FW_STATUS_BAD_HANDLE for a
// handle FW_Initialize did not issue and with FW_STATUS_NO_DEVICE before a successful
// FW_Initialize. Statuses are 0 for success; FW_STATUS_ALREADY_SET (21) is a success of the
// configuring calls. FW_Ioctl instead returns 0 or more on success and -1 with errno set. The
// library reports through the logger registered with FW_RegisterLogger (none by default), on
// the calling thread; messages are printf formats with their arguments.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/pelqfw/FwDeviceAbi.h"

namespace PelqFirewall {
class CPelqFWCmdList;
}

using FWHandle_t = uint64_t;
using FWStatus_t = int32_t;
using FWLogCallback_t = void (*)(int level, const char* format, va_list args);

enum : FWStatus_t {
  FW_STATUS_OK = 0,
  FW_STATUS_INVALID_ARG = 1,
  FW_STATUS_BAD_HANDLE = 2,
  FW_STATUS_NO_DEVICE = 3,
  FW_STATUS_NOT_FOUND = 4,
  FW_STATUS_IN_USE = 5,
  FW_STATUS_BAD_COMMAND = 6,
  FW_STATUS_BUFFER_TOO_SMALL = 7,
  FW_STATUS_NO_MEMORY = 8,
  FW_STATUS_BAD_VERSION = 9,
  FW_STATUS_PORT_BUSY = 19,
  FW_STATUS_ALREADY_SET = 21,
  FW_STATUS_NO_SUCH_PORT = 65,
};

// The library's text of a status ("unknown status" for any other value); never null.
const char* FW_StatusToString(FWStatus_t status);

// Registers the library's logger: messages of level <= maxLevel (1 fatal .. 6 trace) go to it.
FWStatus_t FW_RegisterLogger(FWLogCallback_t callback, int maxLevel);

// Opens the device named by the option pair {"FWIODeviceName", path}. apiVersion: 0x10000
// (major 1); optionCount 1 and textCount 2 describe `options`. Writes the library's version to
// *libraryVersion and the handle to *handle (0 on failure).
FWStatus_t FW_Initialize(uint32_t apiVersion, uint32_t* libraryVersion, uint32_t optionCount, uint32_t textCount,
                         const char* const* options, FWHandle_t* handle);

// Per-filter settings; the third argument is reserved (null).
FWStatus_t FW_SetTravantExportver(FWHandle_t handle, const qvs_port_* port, void* reserved, const uint32_t* version);
FWStatus_t FW_FpFlag(FWHandle_t handle, const qvs_port_* port, void* reserved, const uint32_t* flag, uint32_t flags);
// Whether the filter looks its address sets up on the shared address-set filter (0 or 1).
FWStatus_t FW_ConfigSharedAddrSet(FWHandle_t handle, const qvs_port_* port, uint32_t reserved, uint32_t shared);

// The shared address-set switch-over on the shared address-set filter's port: activation
// reports its counts in *result, the cleanup the number of sets it removed in *deleted.
struct FwActivateResult {
  uint8_t reserved[8];
  uint32_t numActivated;
  uint32_t numNew;
  uint32_t numReplaced;
  uint32_t numObsoleted;
};
static_assert(sizeof(FwActivateResult) == 24);
FWStatus_t FW_ActivateAddrSets(FWHandle_t handle, const qvs_port_* port, uint32_t reserved, FwActivateResult* result);
FWStatus_t FW_CleanupAddrSets(FWHandle_t handle, const qvs_port_* port, uint32_t reserved, uint32_t* deleted);

// The MAC address the filter's lure watch answers for, six octets by value.
struct FwMacAddr {
  uint8_t octet[6];
};
FWStatus_t FW_DeleteLurewatch(FWHandle_t handle, const qvs_port_* port, uint32_t reserved, FwMacAddr mac);

// The library's own log verbosity per component (0 .. 18).
inline constexpr uint32_t kFwLibComponents = 19;
FWStatus_t FW_GetLibVerboseLevel(uint32_t component, uint32_t* level);
FWStatus_t FW_SetLibVerboseLevel(uint32_t component, uint32_t level);
// The components' names: kFwUnknownComponent for a name the library does not know, "unknown"
// for a number outside 0 .. 18.
inline constexpr uint32_t kFwUnknownComponent = 64;
uint32_t FW_StringToComponent(const char* name);
const char* FW_ComponentToString(uint32_t component);
// The datapath's intrusion-detection mode and oversubscription toggle, set on the shared
// address-set filter (enable 0 or 1).
FWStatus_t FW_SetIDSMode(FWHandle_t handle, const qvs_port_* port, uint32_t enable);
FWStatus_t FW_SetOversubscription(FWHandle_t handle, const qvs_port_* port, uint32_t enable);

// A filter's flood protection, session timeouts and DNS TTL handling (reserved 0).
FWStatus_t FW_SetFloodCfg(FWHandle_t handle, const qvs_port_* port, uint32_t reserved, const FWFloodCfg* cfg);
FWStatus_t FW_SetTimeout(FWHandle_t handle, const qvs_port_* port, uint32_t reserved, const FWTimeoutCfg* cfg);
FWStatus_t FW_SetDnsConfigProfile(FWHandle_t handle, const qvs_port_* port, uint8_t ttlConfigFlag, uint32_t ttl);

// The device's request interface: `request` starts with an FwIoctlRequestHeader.
int FW_Ioctl(uint32_t command, void* request);

// Kernel queries of one filter. Lists write at most `count` entries into `buffer` (count
// entries of the list's entry type) and the number written to *returned.
FWStatus_t FW_GetAddrSetCount(FWHandle_t handle, const qvs_port_* port, void* reserved, uint32_t a, uint32_t b,
                              uint32_t c, uint32_t d, uint32_t* count);
FWStatus_t FW_GetAddrSetList(FWHandle_t handle, const qvs_port_* port, void* reserved, uint32_t a, uint32_t b,
                             uint32_t c, uint32_t count, uint32_t e, void* buffer, uint32_t* returned);
FWStatus_t FW_GetAddrSetStatList(FWHandle_t handle, const qvs_port_* port, void* reserved, uint32_t a, uint32_t b,
                                 uint32_t c, uint32_t count, uint32_t e, void* buffer, uint32_t* returned);
FWStatus_t FW_GetRuleSetCount(FWHandle_t handle, const qvs_port_* port, void* reserved, uint32_t* count);
FWStatus_t FW_GetRuleSetList(FWHandle_t handle, const qvs_port_* port, void* reserved, uint32_t count, uint32_t e,
                             void* buffer, uint32_t* returned);

// Applies every command of `list` to the filter of `port` as one unit: on a failure nothing of
// the list is applied and the status names the first failing command's fault.
FWStatus_t FW_EvaluateConfigFile(FWHandle_t handle, PelqFirewall::CPelqFWCmdList* list, const qvs_port_* port,
                                 uint32_t flags);
// Frees a command list with everything it owns; null is ignored.
void FW_FreeConfigFile(PelqFirewall::CPelqFWCmdList* list);
