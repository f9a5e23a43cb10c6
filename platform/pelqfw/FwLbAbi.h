// Byte layout of the load-balancer config update, the message FW_Ioctl command 43 hands to the
// datapath: a 16-byte header, then entries back to back, each starting with a 24-byte entry
// header (type, length, object UUID).
//
// Contract: plain packed structs in host byte order, except the ports and the IPv4 addresses,
// which are in network order. A UUID is four 32-bit words from the most significant on, each
// word in host order. Every entry length is a multiple of 8. The static_asserts fix every size
// and offset the writer and the device model rely on.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kFwIoctlLbConfig = 43;

// Entry types.
enum FwLbEntryType : uint8_t {
  kFwLbServiceUpdate = 1,
  kFwLbServiceDelete = 2,
  kFwLbVsUpdate = 3,
  kFwLbVsDelete = 4,
  kFwLbPoolUpdate = 5,
  kFwLbPoolDelete = 6,
};

inline constexpr size_t kFwLbNameBytes = 100;

#pragma pack(push, 1)

struct FwLbMsgHeader {
  uint32_t entryCount;
  uint32_t dataLen;  // 16 plus the length of every entry written
  uint32_t bufLen;   // the whole buffer
  uint8_t fullSync;
  uint8_t reserved[3];
};
static_assert(sizeof(FwLbMsgHeader) == 16);

struct FwLbEntryHeader {
  uint8_t type;
  uint8_t reserved[3];
  uint32_t entryLen;
  uint8_t uuid[16];
};
static_assert(sizeof(FwLbEntryHeader) == 24);

// kFwLbVsDelete.
struct FwLbVsDeleteEntry {
  FwLbEntryHeader header;
  uint8_t lbsUuid[16];
};
static_assert(sizeof(FwLbVsDeleteEntry) == 40);

// kFwLbPoolDelete; lbsCount service UUIDs follow.
struct FwLbPoolDeleteEntry {
  FwLbEntryHeader header;
  uint32_t lbsCount;
  uint8_t reserved[4];
};
static_assert(sizeof(FwLbPoolDeleteEntry) == 32);

// kFwLbServiceUpdate; lspCount switch-port UUIDs follow.
struct FwLbServiceUpdateEntry {
  FwLbEntryHeader header;
  uint64_t createTime;
  char displayName[kFwLbNameBytes];
  uint32_t lspCount;
  uint8_t defaultLbs;
  uint8_t logLevel;  // syslog severity: 5, 6 or 7
  uint8_t reserved[6];
};
static_assert(sizeof(FwLbServiceUpdateEntry) == 144);
static_assert(offsetof(FwLbServiceUpdateEntry, lspCount) == 132);

// kFwLbVsUpdate.
struct FwLbVsUpdateEntry {
  FwLbEntryHeader header;
  uint8_t lbsUuid[16];
  uint8_t poolUuid[16];
  uint8_t addr[16];
  uint32_t sipPersistTimeout;
  uint32_t idleTimeout;
  uint32_t closeTimeout;
  uint16_t port;  // network order
  uint8_t ipProtocol;  // 6 TCP, 17 UDP
  uint8_t isIpv4;
  char displayName[kFwLbNameBytes];
  uint8_t accessLogEnabled;
  uint8_t logSignificantEventOnly;
  uint8_t reserved[2];
};
static_assert(sizeof(FwLbVsUpdateEntry) == 192);
static_assert(offsetof(FwLbVsUpdateEntry, port) == 84);
static_assert(offsetof(FwLbVsUpdateEntry, displayName) == 88);

// kFwLbPoolUpdate; lbsCount service UUIDs, then memberCount FwLbPoolMember records follow.
struct FwLbPoolUpdateEntry {
  FwLbEntryHeader header;
  char displayName[kFwLbNameBytes];
  uint32_t algorithm;
  uint32_t lbsCount;
  uint32_t memberCount;
};
static_assert(sizeof(FwLbPoolUpdateEntry) == 136);

struct FwLbPoolMember {
  uint8_t isIpv4;
  uint8_t reserved[3];
  uint8_t addr[16];
  uint16_t port;    // network order
  uint16_t weight;  // host order
};
static_assert(sizeof(FwLbPoolMember) == 24);

#pragma pack(pop)
