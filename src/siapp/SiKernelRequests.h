// The service-insertion kernel request formats: the request block of SI_Ioctl, its two entry
// lists, the multipath chain entry, the chain and NSH delete records, the NSH entry, the
// fail/unfail SPI entry, and the MAC-table request and entry of the overlay device.
//
// Contract: packed structs in host byte order; the static_asserts fix every size and offset.
// The builders are pure functions of the records (SiPathEntry.h); any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "siapp/SiPathEntry.h"

namespace Havlo {

#pragma pack(push, 1)

struct SiIoctlRequest {
  uint32_t command;
  uint32_t reserved;
  uint32_t inputLength;
  uint32_t outputLength;
  uint64_t input;
  uint64_t output;
};
static_assert(sizeof(SiIoctlRequest) == 32);

struct SiEntryList {
  uint32_t count;
  uint32_t entrySize;
  uint64_t entries;
};
static_assert(sizeof(SiEntryList) == 16);

struct SiDelEntryList {
  uint32_t count;
  uint64_t entries;
};
static_assert(sizeof(SiDelEntryList) == 12);

struct SiMpChainHalf {
  uint32_t spi;
  uint8_t si;
  uint8_t chainLow;   // chain id bits 0..7
  uint8_t chainHigh;  // bits 0..1: chain id bits 8..9
  uint8_t mac[6];
  uint8_t present;
  uint8_t svmMode;
  uint8_t canDecrementSi;
  uint8_t livenessSupport;
  uint8_t svmAction;
};
static_assert(sizeof(SiMpChainHalf) == 18);

struct SiMpChainSlot {
  SiMpChainHalf fwd;
  SiMpChainHalf rev;
};
static_assert(sizeof(SiMpChainSlot) == 36);

inline constexpr size_t kSiUuidTextBytes = 37;

struct SiMpChainEntry {
  char policy[kSiUuidTextBytes];
  SiMpChainSlot slots[kSiSlots];
  uint8_t failurePolicy;
  uint32_t slotCount;
};
static_assert(sizeof(SiMpChainEntry) == 294);
static_assert(offsetof(SiMpChainEntry, failurePolicy) == 289);

struct SiChainDelEntry {
  char policy[kSiUuidTextBytes];
  uint8_t failurePolicyEntry;
};
static_assert(sizeof(SiChainDelEntry) == 38);

struct SiNshEntry {
  uint32_t spi;
  uint8_t si;
  uint8_t mac[6];
  uint8_t one;
  uint8_t svmMode;
  uint8_t canDecrementSi;
  uint8_t livenessSupport;
  uint8_t svmAction;
};
static_assert(sizeof(SiNshEntry) == 16);

struct SiNshDelEntry {
  uint32_t spi;
  uint8_t si;
};
static_assert(sizeof(SiNshDelEntry) == 5);

struct SiFailUnfailEntry {
  uint32_t spi;
  uint8_t fail;  // 1 FAIL_SPI, 0 UNFAIL_SPI
  uint8_t marker;  // 0xFF
};
static_assert(sizeof(SiFailUnfailEntry) == 6);

struct MacTableRequest {
  uint32_t entrySize;  // 249
  uint64_t entry;
  uint32_t reserved;
  uint64_t reserved2;
};
static_assert(sizeof(MacTableRequest) == 24);

inline constexpr size_t kMacTableEntryBytes = 249;
inline constexpr size_t kMacTableSwitchName = 81;
inline constexpr size_t kMacTableSwitchNameBytes = 64;
inline constexpr size_t kMacTableVni = 149;
inline constexpr size_t kMacTableMac = 173;
inline constexpr size_t kMacTableMarker = 201;

#pragma pack(pop)

// The chain entry of one policy over the slots' paths (up to 7; a null slot is left empty).
SiMpChainEntry MakeMpChainEntry(const std::string& policyUuid, uint8_t failurePolicy,
                                const std::array<const SiPathEntry*, kSiSlots>& slots, uint32_t slotCount);
SiChainDelEntry MakeChainDelEntry(const std::string& policyUuid, bool failurePolicyEntry);
// The NSH entry of hop `hop` of a half of `length` hops: SI counts down from length.
SiNshEntry MakeNshEntry(const SiPathHalf& half, uint32_t length, uint32_t hop);
SiFailUnfailEntry MakeFailUnfailEntry(uint32_t spi, bool fail);
std::array<uint8_t, kMacTableEntryBytes> MakeMacTableEntry(const char* switchName, uint32_t vni, const uint8_t mac[6]);

}  // namespace Havlo
