// The DAD STATUS UPDATE item of the routing kernel module: one router port's duplicate-address
// detection entries (IPv6 address, state, version), 73 + 81 bytes per entry.
//
// Contract: a free function that takes no app state; any thread. It returns a zero-filled block
// of the C allocator that the caller appends to its batch, or null (with an error record) for a
// port whose entries do not fit the item's one-byte count.
#pragma once

#include <cstdint>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace dad {

inline constexpr size_t kHeadSize = 73;
inline constexpr size_t kEntrySize = 81;
inline constexpr size_t kMaxEntries = 255;

}  // namespace dad

unsigned char* QRTDadStatusUpdatePB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::LogRouterPortFibDadStateMsg& state);

}  // namespace Havlo
