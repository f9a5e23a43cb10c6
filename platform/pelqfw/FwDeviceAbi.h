// Byte layouts of the firewall device "/dev/xal-pelq": the port descriptor that names one
// kernel filter to the library, the request header of FW_Ioctl, the filter-list query
// (commands 20 and 21), the kernel's filter record, the packet-log limit payload (command 59)
// and the entries of the library's address-set and rule-set lists.
//
// Contract: plain packed structs, native byte order, texts NUL-padded within their field. The
// static_asserts fix every size and offset the callers rely on.
#pragma once

#include <cstddef>
#include <cstdint>

// The 100-byte port descriptor of one kernel filter.
struct qvs_port_ {
  char name[64];   // filter name, NUL-terminated, at most 63 characters
  char agent[32];  // agent name ("ostrad-sfw", "ostrad-si"), at most 31 characters
  uint8_t reserved[3];
  uint8_t kind;  // low four bits 7 for a filter port
};
static_assert(sizeof(qvs_port_) == 100);

inline constexpr uint8_t kFwPortKindFilter = 7;

#pragma pack(push, 1)

// Header of every FW_Ioctl request.
struct FwIoctlRequestHeader {
  uint32_t command;
  int32_t status;  // 0 on the way in; the device's status on the way out
  uint32_t length;  // payload bytes
  uint64_t data;    // payload address
};
static_assert(sizeof(FwIoctlRequestHeader) == 20);

// Payload of commands 20 (filter count), 21 (read filters) and 30 (filter refresh).
struct FwFilterQueryPayload {
  uint8_t port[100];  // all zero: every filter
  uint32_t count;
  uint32_t bufferLength;
  uint32_t reserved;
  uint64_t buffer;
};
static_assert(sizeof(FwFilterQueryPayload) == 120);
static_assert(offsetof(FwFilterQueryPayload, count) == 100);
static_assert(offsetof(FwFilterQueryPayload, buffer) == 112);

// The kernel's record of one filter.
struct FwFilterInfo {
  char filterName[100];
  uint8_t reserved1[96];
  uint32_t portNumber;  // low 24 bits: switch port number
  uint8_t reserved2[4];
  char agentName[100];
  char vmUuid[128];
  uint32_t vnicIndex;
  uint32_t flags;  // 0x80: state imported into this host
  uint8_t reserved3[374];
  uint32_t vifRef;
  char vifId[48];
  char lspId[48];
  char org[9];
  char project[9];
  char vpc[9];
};
static_assert(sizeof(FwFilterInfo) == 941);
static_assert(offsetof(FwFilterInfo, portNumber) == 196);
static_assert(offsetof(FwFilterInfo, agentName) == 204);
static_assert(offsetof(FwFilterInfo, vmUuid) == 304);
static_assert(offsetof(FwFilterInfo, vnicIndex) == 432);
static_assert(offsetof(FwFilterInfo, flags) == 436);
static_assert(offsetof(FwFilterInfo, vifRef) == 814);
static_assert(offsetof(FwFilterInfo, vifId) == 818);
static_assert(offsetof(FwFilterInfo, lspId) == 866);
static_assert(offsetof(FwFilterInfo, org) == 914);
static_assert(offsetof(FwFilterInfo, vpc) == 932);

// Payload of command 59: the packet-log rate limit; all zero but the five leading fields.
struct FwPacketLogPayload {
  uint32_t enable;
  uint32_t limitEnabled;
  uint32_t limit;
  uint32_t burst;
  uint32_t interval;
  uint8_t reserved[2560];
};
static_assert(sizeof(FwPacketLogPayload) == 2580);

// One entry of FW_GetAddrSetList.
struct FwAddrSetEntry {
  char name[38];
  uint32_t type;
  uint32_t elements;
  uint8_t reserved[16];
};
static_assert(sizeof(FwAddrSetEntry) == 62);

// One entry of FW_GetAddrSetStatList.
struct FwAddrSetStatEntry {
  char name[38];
  uint32_t type;
  uint32_t elements;
  uint64_t generation;
  uint32_t anchorRefCount;
  uint32_t ruleRefCount;
  uint64_t lastModified;
  uint32_t flags;
};
static_assert(sizeof(FwAddrSetStatEntry) == 74);
static_assert(offsetof(FwAddrSetStatEntry, anchorRefCount) == 54);

// One entry of FW_GetRuleSetList.
struct FwRuleSetEntry {
  char name[64];
};
static_assert(sizeof(FwRuleSetEntry) == 64);

// Per-filter flood protection (FW_SetFloodCfg): nine words; all zero is no protection.
struct FWFloodCfg {
  uint32_t word[9];
};
static_assert(sizeof(FWFloodCfg) == 36);

// Per-filter session timeouts (FW_SetTimeout).
struct FWTimeoutCfg {
  uint32_t value[11];  // set from a profile
  uint32_t fixed[12];  // never set from a profile
  uint8_t flags[11];
  uint8_t zero[13];
};
static_assert(sizeof(FWTimeoutCfg) == 116);
static_assert(offsetof(FWTimeoutCfg, flags) == 92);

#pragma pack(pop)

inline constexpr uint32_t kFwIoctlFilterCount = 20;
inline constexpr uint32_t kFwIoctlReadFilters = 21;
inline constexpr uint32_t kFwIoctlFilterRefresh = 30;
inline constexpr uint32_t kFwIoctlPacketLogLimit = 59;
