// The route records of the routing kernel module: a route added with all its next hops or
// removed (ROUTE UPDATE items), and a route's next hops changed alone (route next-hop update
// items).
//
// Contract: free functions that take no app state; any thread. Each returns a zero-filled block
// of the C allocator that the caller appends to its batch, or null: no record for a prefix of
// neither family, and none (with an error record) for a route whose record length would not fit
// its length field.
#pragma once

#include <cstdint>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace route {

inline constexpr uint32_t kScopeFlagLow = 8388608;    // bit 23
inline constexpr uint32_t kScopeFlagHigh = 16777216;  // bit 24
inline constexpr uint32_t kScopeFlagBoth = 25165824;  // bits 23 and 24

inline constexpr uint8_t kNextHopIp = 1;
inline constexpr uint8_t kNextHopNone = 3;
inline constexpr uint8_t kNextHopBlackhole = 4;
inline constexpr uint8_t kNextHopTransitGateway = 5;

inline constexpr size_t kNextHopEntryIpv4 = 70;
inline constexpr size_t kNextHopEntryIpv6 = 82;

}  // namespace route

// The route-scope flag of a route of a transit-gateway router.
uint32_t QRTGetRouteScopeFlag(const ostrad::xal::cairndb::FibMsg& fib);

// The added route of fib in the instance qrtId with every next hop of fib.
unsigned char* QRTRouteAddPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::FibMsg& fib, bool hasDTGWLR);

// The removed route of prefix.
unsigned char* QRTRouteDelPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::IpPrefixMsg& prefix);

// The next hops of the route of prefix: those of added in the added list, those of removed in the
// removed list.
unsigned char* QRTRouteNHUpdatePB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::IpPrefixMsg& prefix,
                                      const ostrad::xal::cairndb::FibMsg& added,
                                      const ostrad::xal::cairndb::FibMsg& removed);

}  // namespace Havlo
