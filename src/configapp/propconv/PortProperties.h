// Port property numbers of the datapath's switch module and the byte forms of their values.
//
// Contract: pure functions; any thread. Texts are their characters and one zero byte (an
// empty text is an empty value); fields documented as host order are written unconverted,
// everything else as stated per function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Havlo::portprop {

inline constexpr uint16_t kVni = 1;
inline constexpr uint16_t kReplicationMode = 2;
inline constexpr uint16_t kChildSegment = 6;
inline constexpr uint16_t kEipBinding = 7;
inline constexpr uint16_t kSwitchSecurity = 41;
inline constexpr uint16_t kIpDiscovery = 42;
inline constexpr uint16_t kSecurityFlag = 43;
inline constexpr uint16_t kIpDiscoveryLimits = 44;
inline constexpr uint16_t kIgnoreBindings = 45;
inline constexpr uint16_t kIpDiscoveryExtra = 46;
inline constexpr uint16_t kBlock = 101;
inline constexpr uint16_t kVlan = 102;
inline constexpr uint16_t kMacManagement = 141;
inline constexpr uint16_t kShapingState = 181;
inline constexpr uint16_t kTeamingPolicy = 202;
inline constexpr uint16_t kContainerChannel = 221;
inline constexpr uint16_t kLatency = 281;

// Characters and one zero byte; the empty text gives an empty value.
std::string TextValue(const std::string& text);
// "true" or "false" with the zero byte.
std::string BoolValue(bool value);
// 4 bytes, most significant first.
std::string Be32Value(uint32_t value);
// 4 bytes in the host's byte order.
std::string HostU32Value(uint32_t value);
// The replication address: "0.0.0.2" for mode 1 (source node), "0.0.0.1" for any other, as
// 4 bytes in network order.
std::string ReplicationModeValue(uint32_t mode);

// VLAN records of property 102 (u16 fields in host order): flags, VLAN, zero, range count,
// ranges.
std::string VlanRecord(uint16_t vlan);
std::string TrunkRecord(const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
std::string NoVlanRecord();

// The MAC management record (11 bytes) given to ports without their own: 01 01 01, limit 4096,
// policy code 0.
std::string DefaultMacManagementRecord();

// Text of an external-address binding: the external IPv4 address in dotted decimal, then one
// blank and the internal address when given. Addresses are u32 with the first octet most
// significant. False when the text does not fit the 32-byte field (never for IPv4).
bool EipBindingText(uint32_t externalIp, std::optional<uint32_t> internalIp, std::string* text);

}  // namespace Havlo::portprop
