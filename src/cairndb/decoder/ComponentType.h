// Component types: the receivers of a transaction's update lists, the key of the dispatcher's
// registry and of every per-transaction map.
//
// Contract: plain values and a pure function; any thread may use them.
#pragma once

#include <cstdint>
#include <string>

namespace Havlo {

enum ComponentType : uint32_t {
  COMPONENT_NONE = 0,
  CONFIGCACHE = 1,
  L2CACHE = 2,
  L3CACHE = 3,
  DFW = 4,
  CONFIGAPP = 5,
  L2APP = 6,
  SIAPP = 7,
  LB = 8,
  IDS = 9,
  PS = 10,
  BFD = 11,
};

inline constexpr uint32_t kFirstComponentType = CONFIGCACHE;
inline constexpr uint32_t kLastComponentType = BFD;

inline std::string CompTypeToString(uint32_t type) {
  static const char* const kNames[] = {"CONFIGCACHE", "L2CACHE", "L3CACHE", "DFW",  "CONFIGAPP", "L2APP",
                                       "SIAPP",       "LB",      "IDS",     "PS",   "BFD"};
  if (type < kFirstComponentType || type > kLastComponentType) return "UNKNOWN (Put more into CompTypeToString)";
  return kNames[type - kFirstComponentType];
}

}  // namespace Havlo
