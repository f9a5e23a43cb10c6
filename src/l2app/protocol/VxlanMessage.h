// The overlay module's message set (hlx7) as both sides lay it out: message types, Configure
// items, Update and Query data types, entry sizes and the bounded reading of sub-records.
//
// Contract: constants and pure helpers; any thread. Every multi-byte field is big-endian except
// the address-type fields of entries, which are in the host's own byte order. A message starts
// with u16 type and u16 total length (header included); sub-records (Configure items, Update
// and Query records, session-control and out-of-sync records) are {u16 type, u16 length
// including their own 4 bytes, value}, laid end to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/KcpMessage.h"

namespace Havlo::vxlan {

using kcp::GetBe16;
using kcp::GetBe32;
using kcp::PutBe16;
using kcp::PutBe32;

inline uint64_t GetBe64(const unsigned char* p) { return static_cast<uint64_t>(GetBe32(p)) << 32 | GetBe32(p + 4); }
inline void PutBe64(unsigned char* p, uint64_t v) {
  PutBe32(p, static_cast<uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<uint32_t>(v));
}
// Address-type fields: u32 in host byte order.
inline uint32_t GetHost32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void PutHost32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
// A 48-bit MAC number (first byte most significant) as 6 bytes, and back.
inline void PutMac(unsigned char* p, uint64_t mac) {
  for (int i = 0; i < 6; ++i) p[i] = static_cast<unsigned char>(mac >> (40 - 8 * i));
}
inline uint64_t GetMac(const unsigned char* p) {
  uint64_t mac = 0;
  for (int i = 0; i < 6; ++i) mac = mac << 8 | p[i];
  return mac;
}

inline constexpr size_t kHeaderSize = 4;
inline uint16_t MsgType(const unsigned char* msg) { return GetBe16(msg); }
inline uint16_t MsgLength(const unsigned char* msg) { return GetBe16(msg + 2); }

// Message types.
enum : uint16_t {
  kMsgInit = 1,
  kMsgConfigure = 2,
  kMsgVniMbrChange = 3,
  kMsgLinkChange = 4,
  kMsgUpdate = 5,
  kMsgQuery = 6,
  kMsgNotification = 7,
  kMsgOutOfSyncQuery = 11,
  kMsgOutOfSyncReport = 12,
  kMsgSessionCtrl = 13,
  kMsgRoutingDomainMbrChange = 14,
  kMsgInstanceChange = 15,
  kMsgGlobalReplicationChange = 16,
  kMsgTepAlarm = 17,
  kMsgCtlrIpUpdate = 1001,
};

// Configure items.
enum : uint16_t {
  kCfgMaxMsgLength = 1,
  kCfgFreqPeriod = 3,
  kCfgFreqQuery = 4,
  kCfgFreqUpdate = 5,
  kCfgBteAgeing = 6,
  kCfgArpAgeing = 7,
  kCfgBfd = 8,
  kCfgEvpnGlobalBfd = 9,
  kCfgMcastProxy = 257,
  kCfgArpProxy = 258,
  kCfgRoutingDomain = 259,
  kCfgMacLimit = 261,
  kCfgSubnetAccessMode = 262,
};

// Update and Query data types.
enum : uint16_t {
  kDataVmIpv4 = 2,
  kDataVmIpv6 = 3,
  kDataVmMac = 4,        // VXLAN_DATATYPE_VMMAC
  kDataVtepMbr = 5,      // VXLAN_DATATYPE_VTEP_MBR
  kDataArpv4 = 6,        // VXLAN_DATATYPE_ARPv4
  kDataNdv6 = 7,         // VXLAN_DATATYPE_NDv6
  kDataVif = 8,
  kDataRdVtepMbr = 9,    // VXLAN_DATATYPE_ROUTING_DOMAIN_VTEP_MBR
  kDataRdList = 10,
  kDataBfdSession = 11,
  kDataVtepGroup = 12,
  kDataLsVtepGroup = 14,
  kDataRdVtepGroup = 15,
};

// Mapping-session control kinds (sub-record type 1 of message 13).
enum : uint8_t { kSessionOpen = 1, kSessionOpenAck = 2, kSessionFullSyncEnd = 3, kSessionClose = 4 };
inline constexpr uint16_t kSessionCtrlRecord = 1;
inline constexpr uint16_t kOutOfSyncRecord = 1;

// Address types of entries (host order).
enum : uint32_t { kAddrNone = 0, kAddrIpv4 = 1, kAddrIpv6 = 2, kAddrBoth = 3 };

// Fixed sizes.
inline constexpr size_t kVtepRecordSize = 57;
inline constexpr size_t kVmMacEntrySize = 40;
inline constexpr size_t kArpEntrySize = 44;
inline constexpr size_t kNdEntrySize = 56;
inline constexpr size_t kBfdEntrySize = 57;
inline constexpr size_t kVifEntrySize = 160;
inline constexpr size_t kVmIpv4EntrySize = 10;
inline constexpr size_t kVmIpv6EntrySize = 22;
inline constexpr size_t kRoutingDomainIdSize = 16;
inline constexpr size_t kConfigureMsgSize = 40;
inline constexpr size_t kSessionCtrlMsgSize = 13;
inline constexpr size_t kVniMbrChangeMsgSize = 13;
inline constexpr size_t kLinkChangeMsgSize = 15;
inline constexpr size_t kRoutingDomainItemMsgSize = 32;
inline constexpr size_t kGlobalReplicationMsgSize = 9;
inline constexpr size_t kRoutingDomainMbrMsgSize = 26;
inline constexpr size_t kInstanceChangeMsgSize = 9;
inline constexpr size_t kCtlrIpUpdateMsgSize = 36;
inline constexpr size_t kOutOfSyncQueryMsgSize = 8;

// Label kinds: bits 17-18 of a VTEP label; kind 2 marks a TEP-group label.
inline constexpr uint32_t LabelKind(uint32_t label) { return (label >> 17) & 3u; }
inline constexpr bool IsTepGroupLabel(uint32_t label) { return LabelKind(label) == 2; }

// Whether the first sub-record of a message of `size` bytes (its own length field already
// checked against the bytes received) has a length of at least 4 and ends within it.
inline bool FirstRecordFits(const unsigned char* msg, size_t size) {
  if (size < kHeaderSize + 4) return false;
  const size_t len = GetBe16(msg + kHeaderSize + 2);
  return len >= 4 && kHeaderSize + len <= size;
}

}  // namespace Havlo::vxlan
