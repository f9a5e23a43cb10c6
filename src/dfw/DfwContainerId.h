// The 16-byte id of a container as the firewall's sets and maps hold it: the two 64-bit halves
// of the id message, high then low, each in the machine's native byte order; ordered by
// comparing the 16 bytes from the first.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "dfw/DfwText.h"

namespace Havlo {

using DfwContainerId = std::array<uint8_t, 16>;

inline DfwContainerId DfwMakeContainerId(uint64_t hi, uint64_t lo) {
  DfwContainerId id;
  std::memcpy(id.data(), &hi, 8);
  std::memcpy(id.data() + 8, &lo, 8);
  return id;
}

template <class IdMsg>
DfwContainerId DfwContainerIdOf(const IdMsg& msg) {
  return DfwMakeContainerId(msg.hi(), msg.lo());
}

inline uint64_t DfwContainerIdHigh(const DfwContainerId& id) {
  uint64_t hi;
  std::memcpy(&hi, id.data(), 8);
  return hi;
}

inline uint64_t DfwContainerIdLow(const DfwContainerId& id) {
  uint64_t lo;
  std::memcpy(&lo, id.data() + 8, 8);
  return lo;
}

inline std::string DfwContainerIdText(const DfwContainerId& id) {
  return DfwUuidToString(DfwContainerIdHigh(id), DfwContainerIdLow(id));
}

}  // namespace Havlo
