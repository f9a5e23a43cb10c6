// The node persona, read once at start-up from the SmartNIC utility.
//
// Contract: `main` writes it once, before any other thread exists; everything else only reads
// it. 1 = a host that fronts SmartNIC cards, 2 = a SmartNIC card, 3 = any other host.
#pragma once

#include <cstdint>

namespace Havlo {

enum : int32_t {
  kPersonaSmartnicHost = 1,
  kPersonaSmartnic = 2,
  kPersonaOther = 3,
};

inline int32_t NodePersona = kPersonaOther;

}  // namespace Havlo
