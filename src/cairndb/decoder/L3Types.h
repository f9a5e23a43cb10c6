// The object and property type numbers of the routing (L3) state: what the routing decoders
// write into update records, what the L3 cache keeps and what the routing app reads.
//
// Contract: constants only; any thread. Names are those PropertyTypeToString and ObjTypeToString
// print (runtime/TypeNames.h).
#pragma once

#include <cstdint>

#include "cairndb/decoder/ConfigTypes.h"

namespace Havlo::L3 {

inline constexpr uint32_t LOG_ROUTER_CONFIG = 3;
inline constexpr uint32_t LOG_ROUTER_PORT_CONFIG = 4;
inline constexpr uint32_t PREFIX_LIST = 12;
inline constexpr uint32_t FIB = 49;
inline constexpr uint32_t ARP_TABLE_CONFIG = 82;
using ObjType::BARRIER;
using ObjType::PROCESSED_BARRIER;
using ObjType::GLOBAL_CONFIG;
inline constexpr uint32_t NDRA_PROFILE_CONFIG = 150;
inline constexpr uint32_t DAD_PROFILE_CONFIG = 151;
inline constexpr uint32_t LOG_ROUTER_PORT_DAD_STATE = 153;
inline constexpr uint32_t LOG_ROUTER_PORT_FIB_DAD_STATE = 154;
inline constexpr uint32_t MULTICAST_CONFIG = 176;
inline constexpr uint32_t MULTICAST_STATIC_ROUTE = 189;
inline constexpr uint32_t LOG_ROUTER_PORT_DAD_REQUEST = 200;

inline constexpr uint32_t L3_FIB_ROUTER_ID = 400;
inline constexpr uint32_t L3_FIB_IP_PREFIX = 401;
inline constexpr uint32_t L3_FIB_NEXT_HOP = 402;
inline constexpr uint32_t L3_ARP_ROUTER_PORT_ID = 403;
inline constexpr uint32_t L3_ARP_ENTRY = 404;
inline constexpr uint32_t L3_DAD_STATUS = 405;
inline constexpr uint32_t L3_DAD_REQ = 406;
inline constexpr uint32_t L3_FIB_ROUTE_SCOPE = 407;

}  // namespace Havlo::L3
