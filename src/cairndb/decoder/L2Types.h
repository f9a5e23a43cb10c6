// The object and property type numbers of the overlay (L2) state: what the forwarding-table and
// VTEP-group decoders write into update records, what the L2 cache keeps in its two halves and
// what the runtime-state write-back turns into database requests.
//
// Contract: constants only; any thread. Names are those PropertyTypeToString and ObjTypeToString
// print (runtime/TypeNames.h).
#pragma once

#include <cstdint>

namespace Havlo::L2 {

// Runtime half (written by the overlay app) and desired half (from the database).
inline constexpr uint32_t LOG_SWITCH_STATE = 25;
inline constexpr uint32_t ROUTING_DOMAIN_VTEP = 26;
inline constexpr uint32_t LOG_SWITCH_FIB = 27;
inline constexpr uint32_t ROUTING_DOMAIN_FIB = 28;
inline constexpr uint32_t L2_VTEP_GROUP_OBJECT = 162;

inline constexpr uint32_t L2_VM_IP = 300;
inline constexpr uint32_t L2_VM_MAC = 301;
inline constexpr uint32_t L2_VTEP = 302;
inline constexpr uint32_t L2_VTEP_GROUP_LABEL = 303;
inline constexpr uint32_t L2_VTEP_GROUP = 304;

}  // namespace Havlo::L2
