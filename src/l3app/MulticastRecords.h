// The multicast records of the routing kernel module: a router's multicast (IGMP) configuration
// (Multicast UPDATE, 70 bytes) and its static multicast route (multicast route, 11 + 4 bytes per
// next hop; no next hop removes the route).
//
// Contract: free functions that take no app state; any thread. Each returns a zero-filled block
// of the C allocator that the caller appends to its batch, or null when there is nothing to build
// (logged as each builder says).
#pragma once

#include <cstdint>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace mcast {

inline constexpr size_t kConfigSize = 70;
inline constexpr size_t kRouteHeadSize = 11;

}  // namespace mcast

// Router-side: enabled when the router's multicast status is on and mc is given.
unsigned char* QRTMulticastConfigPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::LogRouterConfigMsg& lr,
                                        const ostrad::xal::cairndb::MulticastConfigMsg* mc);
// Configuration-side: enabled when routerEnabled and the configuration's own flag are on.
unsigned char* QRTMulticastConfigGCPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::MulticastConfigMsg& mc,
                                          bool routerEnabled);
// The route's next hops; only a route to 0.0.0.0 with at least one next hop is built, and none
// (with an error record) whose record length would not fit its field.
unsigned char* QRTMulticastRouteAddPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::MulticastStaticRouteMsg& route);
unsigned char* QRTMulticastRouteDelPB2TLV(uint32_t qrtId);

}  // namespace Havlo
