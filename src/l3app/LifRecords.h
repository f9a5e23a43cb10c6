// The LIF records of the routing kernel module: a router port becomes a logical interface of its
// router's instance through the LIF add record (everything the module needs about the
// interface) and leaves it through the LIF delete record. Both are items of an UPDATE.
//
// Contract: free functions that take no app state; any thread. Each returns a zero-filled block
// of the C allocator that the caller appends to its batch. A port whose add record would not fit
// its length field (the UPDATE carrying it included) or whose counts would not fit their fields
// is refused with an error record and null is returned. Values a field cannot carry are logged
// and sent as 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace lif {

inline constexpr size_t kFixedSize = 291;
inline constexpr size_t kDeleteSize = 132;
inline constexpr size_t kIpEntrySize = 21;
inline constexpr size_t kDhcpEntrySize = 17;
inline constexpr size_t kNdraFixedSize = 34;
inline constexpr size_t kDomainEntrySize = 259;
inline constexpr size_t kDnsServerEntrySize = 20;
inline constexpr size_t kAdvRouteEntrySize = 26;
inline constexpr size_t kPairEntrySize = 21;

inline constexpr uint16_t kFlagDhcp = 0x0010;
inline constexpr uint16_t kFlagNdra = 0x0080;
inline constexpr uint16_t kFlagNdraSubnets = 0x0100;
inline constexpr uint16_t kFlagAlways = 0x0200;
inline constexpr uint16_t kFlagLinkedRouter = 0x0400;
inline constexpr uint16_t kFlagMulticast = 0x2000;
inline constexpr uint16_t kFlagDtgw = 0x4000;

inline constexpr uint32_t kLinkTypeLoopback = 5;
inline constexpr uint32_t kLinkTypeDtgw = 16;

// Transport binding types of a logical switch.
inline constexpr uint32_t kBindingOverlay = 1;
inline constexpr uint32_t kBindingVlan = 2;

}  // namespace lif

// The LIF add record of port in the instance qrtId. prefixListIndex maps the serialised id of
// each prefix list the port's routing policies name to its kernel index; an NDRA profile
// without id leaves the NDRA block out.
unsigned char* QRTPortAddPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::LogRouterPortConfigMsg& port,
                                uint32_t transportBindingType, uint32_t vniOrVlan, uint32_t replicationMode,
                                const std::string& qvsId, const ostrad::xal::cairndb::NdraProfileConfigMsg& ndraProfile,
                                const std::map<std::string, uint32_t>& prefixListIndex);

// The 132-byte LIF delete record of port in the instance qrtId.
unsigned char* QRTPortDelPB2TLV(uint32_t qrtId, const ostrad::xal::cairndb::LogRouterPortConfigMsg& port);

}  // namespace Havlo
