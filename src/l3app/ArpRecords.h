// The ARP records of the routing kernel module (QrtMsgArpTableUpdate items): entries of a router
// port's static ARP table, removed ones first, each of 23 bytes; at most 174 entries per record so
// that a record and its UPDATE header fit the module's 4096-byte buffer.
//
// Contract: free functions that take no app state; any thread. Each builder returns a
// zero-filled block of the C allocator that the caller appends to its batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace arp {

inline constexpr size_t kHeadSize = 76;
inline constexpr size_t kEntrySize = 23;
inline constexpr size_t kMaxEntriesPerRecord = 174;

}  // namespace arp

// Entries [startIdx, startIdx + numEntries) of table, in the added list when isAdd, else in the
// removed list, each with its MAC; lifName is the text of the table's router port id.
unsigned char* QRTArpTableUpdatePB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::ArpTableConfigMsg& table,
                                       bool isAdd, size_t startIdx, size_t numEntries);

// One record of an entry update of portId's table: removed entries [delStart, delStart + delCount)
// (addresses only), then added entries [addStart, addStart + addCount) (address and MAC).
unsigned char* QRTArpUpdatePB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::UuidMsg& portId,
                                  const ostrad::xal::cairndb::ArpTableConfigMsg& added, size_t addStart,
                                  size_t addCount, const ostrad::xal::cairndb::ArpTableConfigMsg& removed,
                                  size_t delStart, size_t delCount);

// Bytes 0 to 16 of an entry (family and address) and the address's text.
void QRTArpConvertIpFromPB(unsigned char* entry, const ostrad::xal::cairndb::IpAddressMsg& ip, std::string* text);

}  // namespace Havlo
