// KCP, the message set of the configuration channel between the config app and the kernel's
// switch module: numbers, field widths, byte helpers and the entity update the property
// converter hands to the encoder.
//
// Contract: plain values and pure functions; any thread. Every multi-byte integer on the wire
// is big-endian unless a field says otherwise; every TLV length counts its own 4 header bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace Havlo {

namespace kcp {

// Message types (u16 at bytes 0-1).
enum MsgType : uint16_t {
  kMsgInit = 1,
  kMsgUpdate = 2,
  kMsgNotification = 3,
  kMsgQuery = 4,
  kMsgSessionControl = 5,
};

// Data types of the TLVs of an Update.
enum UpdateDataType : uint16_t {
  kVifUpdate = 1,
  kPortPropertyUpdate = 2,
  kPortListUpdate = 3,
  kPyxnicPropertyUpdate = 4,
  kPyxnicListUpdate = 5,
  kQswPropertyUpdate = 6,
  kContainerUpdate = 7,
  kContainerListUpdate = 8,
  kPortContainerListUpdate = 9,
  kQswListUpdate = 10,
  kUplinkUpdate = 11,
};

// Operation byte.
enum Operation : uint8_t {
  kOpUpdate = 1,
  kOpDelete = 2,
  kOpFullSync = 3,
};

// Notification TLVs (kernel to agent).
enum NotificationType : uint16_t {
  kNotifyDpStatus = 1,
  kNotifyPortPropertyOutOfSync = 2,
  kNotifyPyxnicPropertyOutOfSync = 3,
  kNotifyPortContainerTravantSync = 4,
};
inline constexpr uint8_t kDpStatusOutOfSync = 1;
inline constexpr uint8_t kDpStatusSync = 2;  // any value but 1 reads as Sync

// Query TLVs (agent to kernel).
inline constexpr uint16_t kQueryDpStatus = 1;

// VIF session control: one TLV of type 1, 11 bytes, in a 15-byte message.
enum SessionKind : uint8_t {
  kSessionOpen = 1,
  kSessionOpenAck = 2,
  kSessionFullSyncEnd = 3,
  kSessionClose = 4,
};
inline constexpr uint16_t kSessionTlvType = 1;
inline constexpr unsigned kSessionMsgSize = 15;

// Init TLVs (kernel to agent).
inline constexpr uint16_t kInitMaxMsgLength = 1;

// VIF property TLVs (inside a VIF entry from the kernel).
enum VifPropertyType : uint16_t {
  kVifPropStatus = 1,
  kVifPropMac = 2,
  kVifPropDiscoveredBindings = 3,
};

// Sizes.
inline constexpr unsigned kHeaderSize = 4;         // u16 type, u16 length
inline constexpr unsigned kTlvHeaderSize = 4;      // u16 type, u16 length
inline constexpr unsigned kUpdateFixedSize = 9;    // header, flags, TLV header
inline constexpr uint8_t kMoreFlag = 0x80;         // flags byte (byte 4) of an Update
inline constexpr unsigned kMaxMsgLength = 65535;   // the u16 length field
inline constexpr unsigned kAgentMaxMsgLength = 10240;  // what the agent advertises and keeps to

inline constexpr unsigned kPortIdSize = 48;
inline constexpr unsigned kPyxnicNameSize = 16;
inline constexpr unsigned kSwitchIdSize = 64;
inline constexpr unsigned kVifIdSize = 48;
inline constexpr unsigned kPortEntityHeader = kPortIdSize + 2;        // 50
inline constexpr unsigned kPyxnicEntityHeader = kPyxnicNameSize + 2;  // 18
inline constexpr unsigned kQswEntityHeader = kSwitchIdSize + 1 + 2;   // 67
inline constexpr unsigned kContainerEntrySize = 202;
inline constexpr unsigned kIpMacEntrySize = 23;
inline constexpr unsigned kUplinkEntrySize = 213;
inline constexpr unsigned kVifEntryHeader = 213;
inline constexpr unsigned kMacEntrySize = 6;
inline constexpr unsigned kDiscoveredBindingSize = 34;

// Big-endian field access.
inline uint16_t GetBe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutBe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void PutBe32(unsigned char* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

// Total length of a message from its header.
inline uint16_t MsgLength(const unsigned char* msg) { return GetBe16(msg + 2); }

}  // namespace kcp

// One property of an entity: TLV type and value bytes (sent as they are).
struct KCPProperty {
  uint16_t type = 0;
  std::string value;
};

// One port or pyxnic entity; `length` is written by the encoder (fillers leave it 0).
struct QVSEntity {
  std::list<KCPProperty> props;
  uint16_t length = 0;
};

// An update of switch-port (entityType 1) or pyxnic (any other) entities. op 1 UPDATE,
// 2 DELETE, any other value goes out as FULL SYNC. Entities go out in key order.
struct QVSEntityUpdate {
  uint32_t entityType = 1;
  uint8_t op = kcp::kOpUpdate;
  std::map<std::string, QVSEntity> entities;
};

// One switch-level property: switch ID (empty: every transport switch of the node) and one
// complete TLV block from malloc (type, length including its header, value), which the
// encoder frees. A null block (length 0) sends the switch entity without a property.
struct QSWPropertyItem {
  std::string switchId;
  unsigned char* tlv = nullptr;
  uint32_t tlvLength = 0;
};

// One address of a container: kind 0 IPv6 (16 bytes), any other IPv4 (host-order u32).
struct ContainerIpMac {
  uint8_t kind = 1;
  uint32_t ipv4 = 0;
  unsigned char ipv6[16] = {};
  unsigned char mac[6] = {};
};

// One container behind a VM port.
struct ContainerRecord {
  std::string cifId;
  std::string portId;
  std::string vmPortId;
  std::string vmVifId;
  uint16_t vlanId = 0;  // host order
  unsigned char mac[6] = {};
  std::list<ContainerIpMac> ipMacs;
};

}  // namespace Havlo
