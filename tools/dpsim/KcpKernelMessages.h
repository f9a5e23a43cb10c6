// KCP messages as the kernel's switch module sends them on the configuration channel:
// session control, notifications, Init, VIF and uplink updates.
//
// Contract: pure builders; any thread. Texts are written into their fixed-width fields and
// cut at the field's width; integers are big-endian except a binding's time stamp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dpsim/Hex.h"

namespace xal::dpsim::kcp {

using Mac = std::array<uint8_t, 6>;

// Type 5, 15 bytes.
Bytes SessionControl(uint8_t kind, uint32_t sessionId, uint16_t maxMsgLength = 0);
// Type 3 with one DP Status TLV (1 OutOfSync, any other value Sync).
Bytes DpStatusNotification(uint8_t status);
Bytes PortPropertyOutOfSync(const std::string& vifId);
Bytes PyxnicPropertyOutOfSync(const std::string& pyxnicName);
Bytes PortContainerTravantSync(const std::string& vifId, uint16_t syncType);
// Type 1 with the max message length TLV.
Bytes Init(uint16_t maxMsgLength);

struct DiscoveredBinding {
  uint8_t kind = 1;  // 0 IPv6, other IPv4 (address in the first 4 bytes, network order)
  std::array<uint8_t, 16> address{};
  Mac mac{};
  uint16_t vlan = 0;
  uint8_t method = 0;
  uint64_t timestamp = 0;  // host byte order on the wire
};

// VIF property TLVs.
Bytes VifStatusProperty(uint8_t status, const Mac& fixedMac);  // 1 CONNECT, 2 DISCONNECT
Bytes VifMacProperty(const std::vector<Mac>& macs);
Bytes VifBindingsProperty(const std::vector<DiscoveredBinding>& bindings);

struct VifEntry {
  std::string vifId;
  std::string portId;
  std::string switchId;
  std::string parentVifId;
  uint8_t type = 1;  // 1 VNIC, 2 pyxnic, 3 container, 4 QPXPort, 5 SRIOV, 6 QVPGPort
  uint8_t smartNic = 0;
  uint8_t travant = 0;
  Bytes properties;  // concatenated property TLVs
};

// Update (type 2) with one VIF Update TLV.
Bytes VifUpdate(uint8_t op, const std::vector<VifEntry>& vifs, bool more = false);

struct Uplink {
  std::string portId;
  std::string switchId;
  std::string clientName;
  std::string alias;
};

// Update (type 2) with one Uplink Update TLV of 213-byte records.
Bytes UplinkUpdate(uint8_t op, const std::vector<Uplink>& uplinks);

}  // namespace xal::dpsim::kcp
