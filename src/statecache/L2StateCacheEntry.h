// Havlo::L2StateCacheEntry: one entry of either half of the L2 cache, and the element of the
// lists its queries and dumps return.
//
// Contract: a plain copyable value. Ids and values are byte strings compared byte for byte; the
// value key is derived from the value once, when the entry is stored (StateCacheL2Table).
#pragma once

#include <cstdint>
#include <string>

namespace Havlo {

// A 128-bit key derived from a value: (label, address family 4 or 6) of a VTEP, the address of
// a VM IP (IPv4 in part1; IPv6 as two little-endian halves), the MAC number, or a label.
struct L2ValueKey128 {
  uint64_t part1 = 0;
  uint64_t part2 = 0;

  bool operator==(const L2ValueKey128&) const = default;
};

struct L2StateCacheEntry {
  std::string objectId;         // the record's objectId: a serialised id message, or a group label's text
  uint32_t objectType = 0;      // 25, 26 (runtime), 27, 28, 162 (desired)
  uint32_t propertyType = 0;    // 0: the object itself
  std::string propertyValue;    // empty for the object entry
  L2ValueKey128 valueKey128;    // (0, 0) for the object entry
  uint32_t fullSyncVersion = 0; // the half's full-sync version when stored or last refreshed

  bool operator==(const L2StateCacheEntry&) const = default;
};

}  // namespace Havlo
