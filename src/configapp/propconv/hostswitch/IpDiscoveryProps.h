// IP-discovery, ignore-bindings and latency port properties (43, 42, 44, 46, 45, 281), and the
// choice between a port's own IP-discovery configuration and the profile-update service's.
//
// Contract: pure functions over plain values (the handlers read the database messages into
// them); any thread. Records are in host byte order, addresses in network order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/KcpMessage.h"

namespace Havlo {

struct IpDiscoveryConfig {
  std::optional<bool> b1, b2, b3, b4, b5, b6;
  std::optional<uint32_t> x, y, z;
  std::optional<uint32_t> precedence;  // non-zero: the port's profile wins (read by the selection)
  bool operator==(const IpDiscoveryConfig&) const = default;
};

// {43 "true"}, then 42, 44 and 46 each only when all of its items are present.
std::list<KCPProperty> BuildIpDiscoveryPropertyList(const IpDiscoveryConfig& cfg);

struct IgnoreBinding {
  std::optional<uint32_t> vlan;
  std::optional<std::array<uint8_t, 6>> mac;
  std::optional<uint32_t> ipv4;   // first octet most significant
  std::optional<std::string> ipv6;  // 16 bytes
  std::optional<uint32_t> prefix;
};

// {43 "true"}, {45, u32 count + 32-byte address entries}; a DELETE or an empty list gives the
// count 0 alone. A binding whose IPv6 value is not 16 bytes is dropped with an error record.
std::list<KCPProperty> BuildIgnoreBindingsPropertyList(const std::vector<IgnoreBinding>& bindings, bool isDelete);

struct LatencyConfig {
  std::optional<uint32_t> l1, l2, l3;
};
// Either of the two fields that select a kind is present.
inline bool HasLatency(const LatencyConfig& c) { return c.l2 || c.l3; }
// The 12-byte record {kind, value, l1 or 0} of property 281; empty without l2 and l3.
std::string LatencyRecord(const LatencyConfig& cfg);

// IpDiscovery::SelectEffectiveProfile(given, cfg, &effective, &source).
using SelectEffectiveFn =
    std::function<bool(uint32_t given, const IpDiscoveryConfig& cfg, IpDiscoveryConfig* effective, uint32_t* source)>;

// The configuration a port UPDATE of LSP_IP_DISCOVERY sends: the effective one when the
// selection answers, else the port's own; `source` names where it came from.
IpDiscoveryConfig EffectiveForPortUpdate(const IpDiscoveryConfig& own, const SelectEffectiveFn& select,
                                         uint32_t* source);

// One profile-update item of a port, reduced to what decides the sends.
struct IpDiscoveryProfileItem {
  std::optional<IpDiscoveryConfig> firstRemoved;  // the first removed profile's configuration
  bool appliedEmpty = true;
  std::optional<IpDiscoveryConfig> firstApplied;  // the first applied profile's configuration
};
struct IpDiscoverySend {
  IpDiscoveryConfig cfg;
  std::string sourceName;  // "UPM" or "L2MP"
};
// The sends of one item in order: the port's own configuration back when its profile went away,
// then the effective configuration of a newly applied profile.
std::vector<IpDiscoverySend> SendsForProfileItem(const IpDiscoveryProfileItem& item,
                                                 const std::optional<IpDiscoveryConfig>& own,
                                                 const SelectEffectiveFn& select);

}  // namespace Havlo
