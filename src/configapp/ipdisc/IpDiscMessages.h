// Messages of the IP-discovery channel, agent to kernel: guest-tools bindings (type 1) and
// distributed DHCP (type 3: server config, binding, delete). Every message is framed as on
// every kernel channel (u16 type, u16 total length, big-endian) and opens with two text TLVs,
// the port id and the host switch id, each NUL-terminated with the NUL counted.
//
// Contract: builders without state; any thread. Byte strings are returned whole; the sender
// copies them into a kernel message block. A message never says a length its u16 fields cannot
// hold: guest-tools bindings beyond that are left out with an error record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "configapp/ipdisc/DhcpOptions.h"

namespace Havlo {

using MsgBytes = std::vector<uint8_t>;

enum IpDiscMsgType : uint16_t {
  kIpDiscGkitBindings = 1,
  kIpDiscSolicitation = 2,
  kIpDiscDdhcp = 3,
};

// One guest-tools binding record: 1 IPv4 / 0 IPv6, 16 address bytes, 6 MAC bytes.
using GkitBindingRecord = std::array<uint8_t, 23>;

MsgBytes BuildGkitBindingsMsg(const std::string& portId, const std::string& switchId,
                              const std::vector<GkitBindingRecord>& records);

// Netmask with the top prefixLen bits set; 0 gives 0.0.0.0, over 32 has none.
std::optional<uint32_t> PrefixToNetmask(uint32_t prefixLen);

MsgBytes BuildDdhcpConfigMsg(const std::string& portId, const std::string& switchId, bool enabled, uint32_t serverIp,
                             uint32_t netmask, uint64_t serverMac);
// Options in ascending code order; every option is given room for 6 + 255 bytes.
MsgBytes BuildDdhcpBindingMsg(const std::string& portId, const std::string& switchId, const DhcpOptionMap& options,
                              uint32_t clientIp, uint64_t clientMac);
MsgBytes BuildDdhcpDeleteMsg(const std::string& portId, const std::string& switchId);

}  // namespace Havlo
