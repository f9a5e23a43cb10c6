// The message set of the routing kernel module's channel: message and item type numbers, field
// access, and the small fixed messages (flush, markers, full-sync end, empty updates).
//
// Contract: constants and pure builders; any thread. Every builder returns a zero-filled block
// of the C allocator (link/KernelMsgAlloc.h: running out of memory ends the process) that the
// caller hands to the channel, which frees it. Multi-byte integers are big-endian unless a
// record says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/KcpMessage.h"

namespace Havlo {

namespace qrt {

using kcp::GetBe16;
using kcp::GetBe32;
using kcp::PutBe16;
using kcp::PutBe32;

// Message types.
inline constexpr uint16_t kMsgInit = 1;
inline constexpr uint16_t kMsgConfigure = 2;
inline constexpr uint16_t kMsgLinkChange = 3;
inline constexpr uint16_t kMsgUpdate = 4;
inline constexpr uint16_t kMsgGenericQuery = 5;
inline constexpr uint16_t kMsgGenericFlush = 6;
inline constexpr uint16_t kMsgErrorNotification = 7;
inline constexpr uint16_t kMsgInstanceList = 8;
inline constexpr uint16_t kMsgInstanceSync = 11;
inline constexpr uint16_t kMsgFullSyncEnd = 12;
inline constexpr uint16_t kMsgBridgeEndpointSync = 13;

// Item types of UPDATE (and of the query and flush messages).
inline constexpr uint16_t kItemInstanceReport = 3;
inline constexpr uint16_t kItemLifUpdate = 4;
inline constexpr uint16_t kItemRouteUpdate = 5;
inline constexpr uint16_t kItemGenericFlush = 6;
inline constexpr uint16_t kItemGenericQuery = 7;
inline constexpr uint16_t kItemConnectionUpdate = 15;
inline constexpr uint16_t kItemTunableUpdate = 18;
inline constexpr uint16_t kItemRouteNextHopUpdate = 20;
inline constexpr uint16_t kItemArpTableUpdate = 25;
inline constexpr uint16_t kItemGlobalUpdate = 26;
inline constexpr uint16_t kItemDadStatusUpdate = 27;
inline constexpr uint16_t kItemDadStatusReport = 28;
inline constexpr uint16_t kItemMulticastUpdate = 29;
inline constexpr uint16_t kItemPrefixListUpdate = 30;
inline constexpr uint16_t kItemMulticastRoute = 31;
inline constexpr uint16_t kItemBridgeEndpointAdd = 32;
inline constexpr uint16_t kItemBridgeEndpointDelete = 33;

// Commands of the query and flush items.
inline constexpr uint8_t kCmdAllFib = 1;
inline constexpr uint8_t kCmdAllLif = 2;
inline constexpr uint8_t kCmdAllArp = 3;

// Marker phases.
inline constexpr uint8_t kPhaseStart = 0;
inline constexpr uint8_t kPhaseEnd = 1;

// Instance report changes.
inline constexpr uint8_t kChangeLeave = 1;
inline constexpr uint8_t kChangeJoinContents = 2;  // full sync of the router's contents
inline constexpr uint8_t kChangeJoinRouter = 3;    // full sync of the router itself

inline constexpr uint32_t kAllInstances = 0xFFFFFFFF;
inline constexpr size_t kHeaderSize = 4;
// The channel's buffer: every UPDATE the batch builds stays below it.
inline constexpr size_t kMaxBufSize = 4096;
// The largest value of a u16 length field.
inline constexpr size_t kMaxLength16 = 0xFFFF;
// The longest item: the UPDATE that carries it counts it and its own header in a u16 too.
inline constexpr size_t kMaxItemLength = kMaxLength16 - kHeaderSize;

inline constexpr uint8_t kFamilyIpv4 = 2;
inline constexpr uint8_t kFamilyIpv6 = 24;

inline constexpr size_t kInstanceListSize = 409;
inline constexpr size_t kInstanceEntrySize = 401;
inline constexpr size_t kMarkerSize = 5;
inline constexpr size_t kGenericFlushSize = 14;
inline constexpr size_t kEmptyUpdateSize = 16;

// Little-endian u32, unaligned (the fields the module reads in its own byte order).
inline void PutLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline uint32_t GetLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Copies at most width - 1 bytes of text into a zero-filled field of width bytes, so the field
// always ends with a NUL.
void PutText(unsigned char* field, size_t width, const std::string& text);

// Copies an IPv6 address (16 bytes) to at; a value of another length is copied as far as it goes,
// zero-padded, and false is returned.
bool CopyIpv6(unsigned char* at, const std::string& bytes);
inline constexpr const char* kNot16Bytes = "address is not 16 bytes long";

// The error record of a record that is not built because a count or its length does not fit
// its field: "<builder>: <object> <what> <value> does not fit its field (at most <limit>), record
// not built", errorCode:LCP00913. Returns false.
bool RefuseRecord(const char* builder, const std::string& object, const char* what, size_t value, size_t limit);

}  // namespace qrt

unsigned char* BuildGenericFlushMsg(uint32_t qrtId, uint8_t cmd);
unsigned char* BuildInstanceSyncMarker(uint8_t phase);
unsigned char* BuildBridgeEndpointSyncMarker(uint8_t phase);
unsigned char* BuildFullSyncEndMsg();
unsigned char* BuildEmptyLifUpdate(uint32_t qrtId);
unsigned char* BuildEmptyRouteUpdate(uint32_t qrtId);

}  // namespace Havlo
