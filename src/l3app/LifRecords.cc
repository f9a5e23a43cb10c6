#include "l3app/LifRecords.h"

#include <algorithm>
#include <cstring>

#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/MessageLogText.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;
using namespace lif;

namespace {

constexpr size_t kLifNameAt = 12;
constexpr size_t kLifNameSize = 64;
constexpr size_t kQvsAt = 76;
constexpr size_t kQvsSize = 48;
constexpr size_t kAliasAt = 163;
constexpr size_t kAliasSize = 128;
constexpr size_t kMaxCount8 = 0xFF;
constexpr size_t kMaxCount16 = 0xFFFF;

uint8_t LifType(uint32_t binding) {
  switch (binding) {
    case 0:
      return 0;
    case kBindingVlan:
      return 1;
    case kBindingOverlay:
    case 3:
    case 4:
    case 5:
      return 2;
    default:
      HAVLO_LOG(kLogError, "QRTGetTLVLifType: Unexpected type %1", binding).AddTag(l3::kErrUnknownValue);
      return 0;
  }
}

uint32_t ReplicationCode(uint32_t mode) {
  switch (mode) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      HAVLO_LOG(kLogError, "QRTGetTLVLifMulticastIp: Unexpected type %1", mode).AddTag(l3::kErrUnknownValue);
      return 0;
  }
}

uint8_t SubnetAccessMode(const db::LogRouterPortConfigMsg& port) {
  if (!port.has_subnet_access_mode()) return 0;
  static constexpr uint8_t kModes[] = {0, 1, 3, 2, 4};
  const uint32_t mode = port.subnet_access_mode();
  if (mode < sizeof kModes) return kModes[mode];
  HAVLO_LOG(kLogWarn, "QRTLifGetSubnetAccessMode: LRP %1 unknown subnetAccessMode %2, setting to %3",
            l3::IdText(port.id()), mode, 0);
  return 0;
}

uint16_t LinkTypeFlag(const db::LogRouterPortConfigMsg& port) {
  const uint32_t linkType = port.has_attachment() ? port.attachment().link_type() : 0;
  switch (linkType) {
    case 1:
      return 0x0001;
    case 2:
      return 0x0002;
    case 3:
      return 0x0004;
    case 4:
      return 0x0008;
    case kLinkTypeDtgw:
      return kFlagDtgw;
    case kLinkTypeLoopback:
      HAVLO_LOG(kLogWarn, "QRTGetTLVLifFlags: no corresponding type for LOOPBACK yet.");
      return 0;
    default:
      HAVLO_LOG(kLogError, "QRTGetTLVLifFlags: Unexpected type %1", linkType).AddTag(l3::kErrUnknownValue);
      return 0;
  }
}

bool LinkedRouterEnabled(const db::LogRouterPortConfigMsg& port) {
  if (!port.has_attachment()) return false;
  const db::LogRouterPortAttachmentMsg& a = port.attachment();
  const bool routerId = a.has_linked_router_id() && (a.linked_router_id().hi() != 0 || a.linked_router_id().lo() != 0);
  return routerId || (a.has_linked_router_qrt_id() && a.linked_router_qrt_id() != 0);
}

uint8_t PolicyType(uint32_t type) {
  if (type <= 2) return static_cast<uint8_t>(type);
  HAVLO_LOG(kLogError, "QRTGetRoutingPolicyType: Unexpected type %1", type).AddTag(l3::kErrUnknownValue);
  return 0;
}

// The next-hop type byte of a pair; 0 for what the record cannot carry.
uint8_t NextHopType(const db::NextHopMsg& nh) {
  uint32_t type = nh.type();
  if (type > 2) {
    HAVLO_LOG(kLogError, "QRTGetNextHopType: Unexpected type %1", type).AddTag(l3::kErrUnknownValue);
    type = 0;
  }
  if (type == 0 || (type == 2 && !nh.ipv4().has_ipv4())) {
    HAVLO_LOG(kLogError, "Only type mac/ipv4 are supported, type %1", type).AddTag(l3::kErrUnknownValue);
    return 0;
  }
  return static_cast<uint8_t>(type);
}

uint32_t Ipv4Mask(uint32_t prefixLength) {
  if (prefixLength == 0) return 0;
  if (prefixLength >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - prefixLength);
}

// Copies a 16-byte IPv6 address; another length is logged with its reason and sent as far as
// it goes (zero-padded).
void PutIpv6(unsigned char* at, const std::string& bytes, const char* invalidFormat) {
  if (!CopyIpv6(at, bytes)) {
    HAVLO_LOG(kLogInfo, invalidFormat, kNot16Bytes);
  }
}

// The record's entries counted before anything is written.
struct LifLayout {
  size_t numIp = 0;       // slots of the IP entry area
  size_t ipRoom = 0;      // every address of every subnet, both families
  size_t dhcp = 0;
  bool ndra = false;
  size_t policyBytes = 0;
  size_t ndraSubnetBytes = 0;
  size_t total = 0;
};

bool Refuse(const db::LogRouterPortConfigMsg& port, const char* what, size_t value, size_t limit) {
  return RefuseRecord("QRTPortAddPB2TLV", "LRP " + l3::IdText(port.id()), what, value, limit);
}

bool Measure(const db::LogRouterPortConfigMsg& port, const db::NdraProfileConfigMsg& ndra, LifLayout* l) {
  for (const db::IpSubnetAddressMsg& s : port.subnets()) {
    l->numIp += s.ipv4_size() > 0 ? s.ipv4_size() : s.ipv6_size();
    l->ipRoom += s.ipv4_size() + s.ipv6_size();
  }
  if (l->numIp > kMaxCount8) return Refuse(port, "numIp", l->numIp, kMaxCount8);
  l->dhcp = port.dhcp_servers_size();
  if (l->dhcp > kMaxCount8) return Refuse(port, "DHCP servers", l->dhcp, kMaxCount8);
  l->ndra = ndra.has_id();
  size_t ndraBytes = 0;
  if (l->ndra) {
    if (ndra.dns_domains_size() > static_cast<int>(kMaxCount8))
      return Refuse(port, "DNS domains", ndra.dns_domains_size(), kMaxCount8);
    if (ndra.dns_servers_size() > static_cast<int>(kMaxCount8))
      return Refuse(port, "DNS servers", ndra.dns_servers_size(), kMaxCount8);
    if (ndra.adv_routes_size() > static_cast<int>(kMaxCount8))
      return Refuse(port, "advertised routes", ndra.adv_routes_size(), kMaxCount8);
    ndraBytes = kNdraFixedSize + kDomainEntrySize * ndra.dns_domains_size() +
                kDnsServerEntrySize * ndra.dns_servers_size() + kAdvRouteEntrySize * ndra.adv_routes_size();
  }
  if (port.routing_policies_size() > static_cast<int>(kMaxCount16))
    return Refuse(port, "routing policies", port.routing_policies_size(), kMaxCount16);
  for (const db::RoutingPolicyMsg& p : port.routing_policies()) {
    if (p.prefix_list_next_hops_size() > static_cast<int>(kMaxCount16))
      return Refuse(port, "prefix-list pairs", p.prefix_list_next_hops_size(), kMaxCount16);
    l->policyBytes += 3 + kPairEntrySize * p.prefix_list_next_hops_size();
  }
  for (const db::NdraSubnetEntryMsg& e : port.ndra_subnets()) {
    const size_t k = e.subnet().ipv6_size();
    if (k > kMaxCount8) return Refuse(port, "NDRA subnet addresses", k, kMaxCount8);
    l->ndraSubnetBytes += 9 + kIpEntrySize * k;
  }
  l->total = kFixedSize + kIpEntrySize * l->ipRoom + (l->dhcp ? 4 + kDhcpEntrySize * l->dhcp : 0) + ndraBytes +
             l->policyBytes + l->ndraSubnetBytes;
  if (l->total > kMaxItemLength) return Refuse(port, "length", l->total, kMaxItemLength);
  return true;
}

// The IP entry area: the first IPv4 address of a subnet, or its first two IPv6 addresses.
unsigned char* PutIpEntries(unsigned char* at, const db::LogRouterPortConfigMsg& port, size_t numIp) {
  unsigned char* slot = at;
  for (const db::IpSubnetAddressMsg& s : port.subnets()) {
    if (s.ipv4_size() > 0) {
      if (s.ipv4_size() > 1) {
        HAVLO_LOG(kLogError, "Multiple IPv4 in IpSubnetAddressMsg. msg: %1", MessageLogText(port))
            .AddTag(l3::kErrBadSubnet);
      }
      const uint32_t ip = s.ipv4(0);
      const uint32_t mask = Ipv4Mask(s.prefix_length());
      slot[0] = kFamilyIpv4;
      PutBe32(slot + 1, mask);
      PutBe32(slot + 5, ip);
      HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtMsgLifIpUpdate->QrtLifIpAddEntry ip: %1.%2.%3.%4 and mask %5",
                l3::Octet(ip, 0), l3::Octet(ip, 1), l3::Octet(ip, 2), l3::Octet(ip, 3), mask);
      slot += kIpEntrySize;
      continue;
    }
    if (s.ipv6_size() > 2) {
      HAVLO_LOG(kLogError, "Not more than two  IPv6 in IpSubnetAddressMsg is supported. msg: %1", MessageLogText(port))
          .AddTag(l3::kErrBadSubnet);
    }
    for (int i = 0; i < std::min(2, s.ipv6_size()); ++i) {
      slot[0] = kFamilyIpv6;
      PutBe32(slot + 1, s.prefix_length());
      PutIpv6(slot + 5, s.ipv6(i), " QRTPortAddPB2TLV, ipv6  invalid reason : %1");
      HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtMsgLifIpUpdate->QrtLifIpAddEntry ipv6: %1 and mask %2",
                Ipv6Text(s.ipv6(i)), s.prefix_length());
      slot += kIpEntrySize;
    }
  }
  return at + kIpEntrySize * numIp;
}

unsigned char* PutDhcp(unsigned char* at, const db::LogRouterPortConfigMsg& port) {
  HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry, dhcpEnabled");
  at[0] = static_cast<uint8_t>(port.dhcp_servers_size());
  unsigned char* e = at + 4;
  for (const db::IpAddressMsg& server : port.dhcp_servers()) {
    if (server.has_ipv4()) {
      const uint32_t ip = server.ipv4();
      e[0] = kFamilyIpv4;
      PutBe32(e + 1, ip);
      HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry->serverIp: %1.%2.%3.%4", l3::Octet(ip, 0),
                l3::Octet(ip, 1), l3::Octet(ip, 2), l3::Octet(ip, 3));
    } else {
      e[0] = kFamilyIpv6;
      PutIpv6(e + 1, server.ipv6(), " QRTPortAddPB2TLV, serverIpv6  invalid reason : %1");
      HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry->serverIpv6: %1", Ipv6Text(server.ipv6()));
    }
    e += kDhcpEntrySize;
  }
  return e;
}

unsigned char* PutNdra(unsigned char* at, const db::NdraProfileConfigMsg& p) {
  HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry->managed: %1, prefix_preferred_lifetime: %2", p.managed(),
            p.prefix_preferred_lifetime());
  at[0] = static_cast<uint8_t>(p.managed());
  PutBe32(at + 1, p.prefix_preferred_lifetime());
  const uint32_t values[] = {p.prefix_valid_lifetime(), p.router_lifetime(),  p.reachable_time(),
                             p.retransmit_interval(),   p.max_ra_interval(), p.min_ra_interval()};
  for (size_t i = 0; i < 6; ++i) PutBe32(at + 5 + 4 * i, values[i]);
  at[29] = static_cast<uint8_t>(p.dns_domains_size());
  at[30] = static_cast<uint8_t>(p.dns_servers_size());
  at[31] = static_cast<uint8_t>((p.has_other_config() && p.other_config() ? 1 : 0) |
                                (p.has_ra_suppressed() && p.ra_suppressed() ? 2 : 0));
  at[32] = static_cast<uint8_t>(p.adv_routes_size());
  at[33] = static_cast<uint8_t>(p.hop_limit());
  unsigned char* e = at + kNdraFixedSize;
  int n = 0;
  for (const db::NdraDnsDomainMsg& d : p.dns_domains()) {
    PutText(e, 255, d.domain_name());
    PutBe32(e + 255, d.lifetime());
    HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry->Entry: %1, domain_name: %2, lifetime: %3", n++,
              Outside(d.domain_name()), d.lifetime());
    e += kDomainEntrySize;
  }
  n = 0;
  for (const db::NdraDnsServerMsg& s : p.dns_servers()) {
    PutIpv6(e, s.dns_server(), " QRTRouteAddPB2TLV, dns_server  invalid reason : %1");
    PutBe32(e + 16, s.lifetime());
    HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry->Entry: %1, dns_server: %2, lifetime: %3", n++,
              Ipv6Text(s.dns_server()), s.lifetime());
    e += kDnsServerEntrySize;
  }
  n = 0;
  for (const db::NdraAdvRouteMsg& r : p.adv_routes()) {
    PutBe32(e + 1, r.adv_route().prefix_length());
    PutIpv6(e + 5, r.adv_route().ipv6(), " QRTRouteAddPB2TLV, dns_server  invalid reason : %1");
    PutBe32(e + 21, r.lifetime());
    e[25] = static_cast<uint8_t>(r.pref());
    HAVLO_LOG(kLogInfo, "QRTPortAddPB2TLV->QrtLifAddEntry->Entry: %1, adv_route: %2, lifetime: %3, pref: %4", n++,
              Ipv6Text(r.adv_route().ipv6()), r.lifetime(), r.pref());
    e += kAdvRouteEntrySize;
  }
  return e;
}

unsigned char* PutPolicies(unsigned char* at, const db::LogRouterPortConfigMsg& port,
                           const std::map<std::string, uint32_t>& prefixListIndex) {
  for (const db::RoutingPolicyMsg& policy : port.routing_policies()) {
    at[0] = PolicyType(policy.type());
    PutBe16(at + 1, static_cast<uint16_t>(policy.prefix_list_next_hops_size()));
    unsigned char* e = at + 3;
    for (const db::PrefixListNextHopPairMsg& pair : policy.prefix_list_next_hops()) {
      const auto index = prefixListIndex.find(l3::IdKey(pair.prefix_list_id()));
      if (index == prefixListIndex.end()) {
        HAVLO_LOG(kLogError, "Prefix list %1 index is not found", l3::IdText(pair.prefix_list_id()))
            .AddTag(l3::kErrMissing);
      } else {
        PutBe32(e, index->second);
      }
      const db::NextHopMsg& nh = pair.next_hop();
      e[4] = NextHopType(nh);
      if (e[4] == 1) {
        for (int i = 0; i < 6; ++i) e[5 + i] = static_cast<uint8_t>(nh.mac() >> (40 - 8 * i));
      } else if (e[4] == 2) {
        const uint32_t ip = nh.ipv4().ipv4();
        PutBe32(e + 5, ip);
        HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifPrefixListNextHopPairUpdate->nextHopAddr.ipv4: %1.%2.%3.%4",
                  l3::Octet(ip, 0), l3::Octet(ip, 1), l3::Octet(ip, 2), l3::Octet(ip, 3));
      }
      e += kPairEntrySize;
    }
    at = e;
  }
  return at;
}

unsigned char* PutNdraSubnets(unsigned char* at, const db::LogRouterPortConfigMsg& port) {
  for (const db::NdraSubnetEntryMsg& entry : port.ndra_subnets()) {
    const db::NdraSubnetMsg& subnet = entry.subnet();
    at[0] = static_cast<uint8_t>(subnet.ipv6_size());
    PutBe32(at + 1, entry.valid_lifetime());
    PutBe32(at + 5, entry.preferred_lifetime());
    unsigned char* e = at + 9;
    for (const std::string& ip : subnet.ipv6()) {
      e[0] = kFamilyIpv6;
      PutBe32(e + 1, subnet.prefix_length());
      PutIpv6(e + 5, ip, " QRTPortAddPB2TLV, ipv6  invalid reason : %1");
      e += kIpEntrySize;
    }
    at = e;
  }
  return at;
}

}  // namespace

unsigned char* QRTPortAddPB2TLV(uint32_t qrtId, const db::LogRouterPortConfigMsg& port, uint32_t transportBindingType,
                                uint32_t vniOrVlan, uint32_t replicationMode, const std::string& qvsId,
                                const db::NdraProfileConfigMsg& ndraProfile,
                                const std::map<std::string, uint32_t>& prefixListIndex) {
  LifLayout layout;
  if (!Measure(port, ndraProfile, &layout)) return nullptr;

  const std::string lifName = l3::IdText(port.id());
  const uint8_t lifType = LifType(transportBindingType);
  const uint32_t replication = ReplicationCode(replicationMode);
  const uint8_t accessMode = SubnetAccessMode(port);
  const bool linkedRouter = LinkedRouterEnabled(port);
  uint16_t flags = kFlagAlways | LinkTypeFlag(port);
  if (layout.dhcp) flags |= kFlagDhcp;
  if (layout.ndra) flags |= kFlagNdra;
  if (port.ndra_subnets_size() > 0) flags |= kFlagNdraSubnets;
  if (linkedRouter) flags |= kFlagLinkedRouter;
  if (port.has_multicast_enabled() && port.multicast_enabled()) flags |= kFlagMulticast;
  const uint32_t mtu = port.has_attachment() ? port.attachment().mtu() : 0;
  const std::string alias = port.has_name() ? port.name() : std::string();

  unsigned char* r = AllocKernelMsg(layout.total);
  PutBe16(r, kItemLifUpdate);
  PutBe16(r + 2, static_cast<uint16_t>(layout.total));
  PutBe32(r + 4, qrtId);
  r[8] = 1;
  PutText(r + kLifNameAt, kLifNameSize, lifName);
  PutText(r + kQvsAt, kQvsSize, qvsId);
  r[124] = lifType;
  r[125] = static_cast<uint8_t>(layout.numIp);
  PutBe16(r + 126, flags);
  PutBe32(r + 128, vniOrVlan);
  PutBe32(r + 132, mtu);
  const uint64_t mac = port.mac().mac();
  for (int i = 0; i < 6; ++i) r[140 + i] = static_cast<uint8_t>(mac >> (40 - 8 * i));
  r[146] = static_cast<uint8_t>(port.urpf_mode());
  PutBe32(r + 148, replication);
  PutBe16(r + 152, static_cast<uint16_t>(port.routing_policies_size()));
  PutBe32(r + 154, static_cast<uint32_t>(port.subnets_size()));
  PutBe32(r + 158, static_cast<uint32_t>(port.ndra_subnets_size()));
  r[162] = accessMode;
  PutText(r + kAliasAt, kAliasSize, alias);

  HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry, subnetAccessMode: %1 alias: %2", accessMode,
            LogText(alias.substr(0, kAliasSize - 1)));
  HAVLO_LOG(kLogInfo,
            " QRTPortAddPB2TLV->QrtLifAddEntry, lifName: %1, lifType: %2, numIp: %3, lifFlags: %4, lifId: %5, mtu: %6, "
            "urpfMode: %7, linkedRouterEnabled: %8",
            lifName, lifType, layout.numIp, flags, vniOrVlan, mtu, r[146], linkedRouter);
  HAVLO_LOG(kLogInfo, " QRTPortAddPB2TLV->QrtLifAddEntry, vxlanMulticastIp: %1.%2.%3.%4, qvs UUID: %5",
            l3::Octet(replication, 0), l3::Octet(replication, 1), l3::Octet(replication, 2), l3::Octet(replication, 3),
            LogText(qvsId.substr(0, kQvsSize - 1)));

  unsigned char* at = PutIpEntries(r + kFixedSize, port, layout.numIp);
  if (layout.dhcp) at = PutDhcp(at, port);
  if (layout.ndra) at = PutNdra(at, ndraProfile);
  at = PutPolicies(at, port, prefixListIndex);
  PutNdraSubnets(at, port);
  return r;
}

unsigned char* QRTPortDelPB2TLV(uint32_t qrtId, const db::LogRouterPortConfigMsg& port) {
  unsigned char* r = AllocKernelMsg(kDeleteSize);
  PutBe16(r, kItemLifUpdate);
  PutBe16(r + 2, kDeleteSize);
  PutBe32(r + 4, qrtId);
  r[9] = 1;
  const std::string lifName = l3::IdText(port.id());
  PutText(r + kLifNameAt, kLifNameSize, lifName);
  HAVLO_LOG(kLogInfo, "QRTPortDelPB2TLV->QrtLifDelEntry, lifName: %1", lifName);
  return r;
}

}  // namespace Havlo
