/*
 * Turns IP-discovery, ignore-binding and latency settings held as optionals into port properties
 * or packed records, and decides which IP-discovery configuration a port is sent. The selection
 * functions leave the choice between own and profile configuration to a callback and report the
 * source with the result.
 */
#include "configapp/propconv/hostswitch/IpDiscoveryProps.h"

#include <cstring>

#include "configapp/propconv/hostswitch/PropBytes.h"
#include "runtime/Logger.h"

namespace Havlo {

using propbytes::AppendHost;

namespace {
char Flag(const std::optional<bool>& b) { return *b ? 1 : 0; }
std::string SourceName(uint32_t source) { return source == 2 ? "UPM" : "L2MP"; }
}  // namespace

std::list<KCPProperty> BuildIpDiscoveryPropertyList(const IpDiscoveryConfig& c) {
  std::list<KCPProperty> out;
  out.push_back({43, propbytes::Bool(true)});
  if (c.b1 && c.b2) out.push_back({42, std::string{Flag(c.b1), Flag(c.b2)}});
  // Packed without padding: two flag bytes, then three u32 values at offsets 2, 6 and 10, so 14
  // bytes in all.
  if (c.b3 && c.b4 && c.x && c.y && c.z) {
    std::string v{Flag(c.b3), Flag(c.b4)};
    AppendHost(v, *c.x);
    AppendHost(v, *c.y);
    AppendHost(v, *c.z);
    out.push_back({44, v});
  }
  if (c.b5 && c.b6) out.push_back({46, std::string{Flag(c.b5), Flag(c.b6)}});
  return out;
}

std::list<KCPProperty> BuildIgnoreBindingsPropertyList(const std::vector<IgnoreBinding>& bindings, bool isDelete) {
  std::string entries;
  uint32_t count = 0;
  if (!isDelete) {
    for (const IgnoreBinding& b : bindings) {
      // Checked up front because the copy below reads exactly 16 bytes. A binding that also has an
      // IPv4 address passes, since its IPv6 value is then not used.
      if (!b.ipv4 && b.ipv6 && b.ipv6->size() != 16) {
        HAVLO_LOG(kLogError, "IpDiscovery ignore binding with an IPv6 address of %1 bytes dropped",
                  static_cast<unsigned long>(b.ipv6->size()));
        continue;
      }
      // Entry layout: flags at 0, VLAN at 4, MAC at 6, address at 12, prefix at 28. The buffer
      // starts zeroed, so absent parts and the 12 bytes after an IPv4 address stay zero.
      unsigned char e[32] = {};
      uint32_t flags = 0;
      uint16_t vlan = 0;
      uint32_t prefix = 0;
      if (b.vlan) {
        flags |= 0x4;
        vlan = static_cast<uint16_t>(*b.vlan);
      }
      if (b.mac) {
        flags |= 0x8;
        std::memcpy(e + 6, b.mac->data(), 6);
      }
      if (b.ipv4) {
        flags |= 0x1;
        const uint32_t a = *b.ipv4;
        const unsigned char n[4] = {static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
                                    static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a)};
        std::memcpy(e + 12, n, 4);
        prefix = b.prefix.value_or(32);
      } else if (b.ipv6) {
        flags |= 0x2;
        std::memcpy(e + 12, b.ipv6->data(), 16);
        prefix = b.prefix.value_or(128);
      }
      std::memcpy(e, &flags, 4);
      std::memcpy(e + 4, &vlan, 2);
      std::memcpy(e + 28, &prefix, 4);
      entries.append(reinterpret_cast<char*>(e), 32);
      ++count;
    }
  }
  std::string value;
  // Written after the loop so that dropped bindings are not counted; the count must match the
  // 32-byte entries that follow.
  AppendHost(value, count);
  value += entries;
  std::list<KCPProperty> out;
  out.push_back({43, propbytes::Bool(true)});
  out.push_back({45, value});
  return out;
}

std::string LatencyRecord(const LatencyConfig& c) {
  if (!HasLatency(c)) return {};
  std::string v;
  // l3 wins when both are set: l3 = 50, l2 = 20 and no l1 give {2, 50, 0}.
  AppendHost<uint32_t>(v, c.l3 ? 2 : 1);
  AppendHost<uint32_t>(v, c.l3 ? *c.l3 : *c.l2);
  AppendHost<uint32_t>(v, c.l1.value_or(0));
  return v;
}

IpDiscoveryConfig EffectiveForPortUpdate(const IpDiscoveryConfig& own, const SelectEffectiveFn& select,
                                         uint32_t* source) {
  IpDiscoveryConfig effective;
  uint32_t src = 1;
  if (!select || !select(1, own, &effective, &src)) {
    // Both are reset because a failed selection could already have written to them.
    effective = own;
    src = 1;
  }
  if (source) *source = src;
  return effective;
}

std::vector<IpDiscoverySend> SendsForProfileItem(const IpDiscoveryProfileItem& item,
                                                 const std::optional<IpDiscoveryConfig>& own,
                                                 const SelectEffectiveFn& select) {
  std::vector<IpDiscoverySend> sends;
  // This condition and the next exclude each other, so an item yields at most one send. When one
  // profile is removed and another applied together, only the effective configuration goes out.
  if (item.firstRemoved && (item.appliedEmpty || !item.firstApplied) && own) sends.push_back({*own, "L2MP"});
  if (!item.appliedEmpty && item.firstApplied && select) {
    IpDiscoveryConfig effective;
    uint32_t source = 0;
    if (select(2, *item.firstApplied, &effective, &source)) sends.push_back({effective, SourceName(source)});
  }
  return sends;
}

}  // namespace Havlo
