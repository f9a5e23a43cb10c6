// The bridge-endpoint records of the routing kernel module: an endpoint added (338 bytes: port,
// switch, QVS, endpoint and cluster texts, VLAN, VNI) or deleted (132 bytes: port and switch).
//
// Contract: free functions that take no app state; any thread. Each returns a zero-filled block
// of the C allocator that the caller appends to its batch. Texts longer than their 64-byte
// fields are cut to 63 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace Havlo {

namespace bridge {

inline constexpr size_t kAddSize = 338;
inline constexpr size_t kDeleteSize = 132;

}  // namespace bridge

unsigned char* QRTBridgeEndpointAddPB2TLV(const std::string& lifName, const std::string& lsUUID,
                                          const std::string& qvsUUID, const std::string& beName,
                                          const std::string& clusterUUID, uint16_t vlanId, uint32_t vni,
                                          uint16_t guestVlanEnabled, uint16_t haEnabled);
unsigned char* QRTBridgeEndpointDelPB2TLV(const std::string& lifName, const std::string& lsUUID);

}  // namespace Havlo
