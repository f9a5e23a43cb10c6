/*
 * Encodes route changes as items for the module: a route added, a route removed, or the next hops
 * of a route changed. Each builder takes the address family from the prefix, works out the full
 * length, allocates one zero-filled block and writes head, destination and next-hop entries at
 * fixed offsets. The family sets both the offsets and the entry size, so all entries of a record
 * are equally long. A prefix without an address gives null, and so does a record with next hops
 * that would exceed the item limit.
 */
#include "l3app/RouteRecords.h"

#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/PBMsgToString.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;
using namespace route;

namespace {

// Layout of a next-hop entry: type at byte 0, egress name at 1 to 64, address length at 65 and the
// address from 66 on.
constexpr size_t kNameAt = 1;
constexpr size_t kNameSize = 64;
constexpr size_t kAddrLenAt = 65;
constexpr size_t kAddrAt = 66;

// The family of a prefix: IPv4 first; 0 for neither.
uint8_t Family(const db::IpPrefixMsg& prefix) {
  if (prefix.has_ipv4()) return kFamilyIpv4;
  if (prefix.has_ipv6()) return kFamilyIpv6;
  return 0;
}

// The destination (4 or 16 bytes) of the prefix in its family.
void PutDestination(unsigned char* at, const db::IpPrefixMsg& prefix, uint8_t family, const char* invalidFormat) {
  // The callers have already turned away family 0, so anything other than IPv4 is IPv6 here. An
  // address of the wrong length is logged, but the record is still built with what could be
  // copied.
  if (family == kFamilyIpv4) {
    PutBe32(at, prefix.ipv4());
  } else if (!CopyIpv6(at, prefix.ipv6())) {
    HAVLO_LOG(kLogInfo, invalidFormat, kNot16Bytes);
  }
}

// A record of itemType and length whose bytes 8 to 15 carry one route of prefix: the removal of
// a route and the next-hop update share this head.
unsigned char* OneRouteHead(uint16_t itemType, size_t length, uint32_t qrtId, uint8_t family,
                            const db::IpPrefixMsg& prefix) {
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, itemType);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutBe32(r + 4, qrtId);
  // In a ROUTE UPDATE item, bytes 8 and 9 hold the number of removed entries and bytes 10 and 11
  // the added ones, which stay 0 here.
  PutBe16(r + 8, 1);
  // Counts what follows the first 12 bytes: a 20-byte IPv4 removal stores 8 and a 32-byte IPv6
  // removal 20.
  r[12] = static_cast<uint8_t>(length - 12);
  r[13] = family;
  r[14] = 1;
  r[15] = static_cast<uint8_t>(prefix.prefix_length());
  return r;
}

bool HasAddress(const db::FibNextHopMsg& nh) { return nh.has_ip() && (nh.ip().has_ipv4() || nh.ip().has_ipv6()); }

uint8_t NextHopType(const db::FibNextHopMsg& nh) {
  // Blackhole wins over an address. A hop with neither, for example one with just an egress
  // interface, gets kNextHopNone.
  if (nh.has_blackhole() && nh.blackhole()) return kNextHopBlackhole;
  return HasAddress(nh) ? kNextHopIp : kNextHopNone;
}

// One next-hop entry in the route's family; the egress name only when withEgress.
void PutNextHop(unsigned char* e, const db::FibNextHopMsg& nh, uint8_t family, uint8_t type, bool withEgress,
                const char* ipv4Format, const char* ipv6Format, const char* invalidFormat, const char* egressFormat) {
  e[0] = type;
  if (withEgress && nh.has_egress_interface()) {
    const std::string egress = l3::IdText(nh.egress_interface());
    // PutText cuts the id's text to 63 bytes so that the name keeps its NUL.
    PutText(e + kNameAt, kNameSize, egress);
    HAVLO_LOG(kLogInfo, egressFormat, egress);
  }
  if (family == kFamilyIpv4) {
    e[kAddrLenAt] = 4;
    // An unset ip reads as an empty message, so no separate check is needed. A hop without an
    // address of the route's family keeps zero address bytes, while the length byte still says 4
    // or 16.
    if (nh.ip().has_ipv4()) {
      const uint32_t ip = nh.ip().ipv4();
      PutBe32(e + kAddrAt, ip);
      HAVLO_LOG(kLogInfo, ipv4Format, l3::Octet(ip, 0), l3::Octet(ip, 1), l3::Octet(ip, 2), l3::Octet(ip, 3));
    }
  } else {
    e[kAddrLenAt] = 16;
    if (nh.ip().has_ipv6()) {
      if (!CopyIpv6(e + kAddrAt, nh.ip().ipv6())) {
        HAVLO_LOG(kLogInfo, invalidFormat, kNot16Bytes);
      }
      HAVLO_LOG(kLogInfo, ipv6Format, Ipv6Text(nh.ip().ipv6()));
    }
  }
}

}  // namespace

// A FIB without a scope is treated like scopes 0 and 2. An unknown scope gets the same flag, with
// a warning, so a route is never held back because of its scope.
uint32_t QRTGetRouteScopeFlag(const db::FibMsg& fib) {
  if (!fib.has_route_scope() || !fib.route_scope().has_scope()) return kScopeFlagLow;
  const uint32_t scope = fib.route_scope().scope();
  switch (scope) {
    case 0:
    case 2:
      return kScopeFlagLow;
    case 1:
      return kScopeFlagHigh;
    case 3:
      return kScopeFlagBoth;
    default:
      HAVLO_LOG(kLogWarn, "QRTGetRouteScopeFlag: FIB %1 unknown routeScope %2, setting to %3", l3::IdText(fib.id()),
                scope, kScopeFlagLow);
      return kScopeFlagLow;
  }
}

unsigned char* QRTRouteAddPB2TLV(uint32_t qrtId, const db::FibMsg& fib, bool hasDTGWLR) {
  const db::IpPrefixMsg& prefix = fib.prefix();
  const uint8_t family = Family(prefix);
  const size_t n = static_cast<size_t>(fib.next_hops_size());
  if (family == kFamilyIpv4) {
    const uint32_t ip = prefix.ipv4();
    HAVLO_LOG(kLogInfo,
              " QRTRouteAddPB2TLV, Enter: qrtId: %1, destination: %2.%3.%4.%5/%6, num_next_hops: %7, hasDTGWLR: %8",
              qrtId, l3::Octet(ip, 0), l3::Octet(ip, 1), l3::Octet(ip, 2), l3::Octet(ip, 3), prefix.prefix_length(), n,
              hasDTGWLR);
  } else if (family == kFamilyIpv6) {
    HAVLO_LOG(kLogInfo, " QRTRouteAddPB2TLV, Enter: qrtId: %1, destination: %2/%3, num_next_hops: %4", qrtId,
              Ipv6Text(prefix.ipv6()), prefix.prefix_length(), n);
  } else {
    HAVLO_LOG(kLogWarn, " QRTRouteAddPB2TLV, Received Route Update without any prefix, returning");
    return nullptr;
  }
  const bool v4 = family == kFamilyIpv4;
  const size_t entry = v4 ? kNextHopEntryIpv4 : kNextHopEntryIpv6;
  // The head ends with the 4-byte next-hop list header: 23 + 4 + 4 = 31 for IPv4 and 23 + 16 + 4 =
  // 43 for IPv6.
  const size_t head = v4 ? 31 : 43;
  const size_t length = head + entry * n;
  // Must come before the allocation and the cast to u16 below. The limit is 65535 - 4 = 65531,
  // because the surrounding UPDATE adds its own header.
  if (length > kMaxItemLength) {
    RefuseRecord("QRTRouteAddPB2TLV", "FIB " + l3::IdText(fib.id()), "length", length, kMaxItemLength);
    return nullptr;
  }
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, kItemRouteUpdate);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutBe32(r + 4, qrtId);
  // The added count; the removed count at byte 8 stays 0, the reverse of OneRouteHead.
  PutBe16(r + 10, 1);
  r[12] = static_cast<uint8_t>(length - 12);
  r[13] = 1;
  r[14] = family;
  r[15] = 1;
  r[18] = static_cast<uint8_t>(prefix.prefix_length());
  uint32_t flag = 0;
  // Bytes 19 to 22 are there in either case and stay 0 without hasDTGWLR, so the destination
  // starts at 23 for both.
  if (hasDTGWLR) {
    flag = QRTGetRouteScopeFlag(fib);
    PutBe32(r + 19, flag);
    HAVLO_LOG(kLogInfo, " QRTRouteAddPB2TLV, routeScopeFlag: %1", flag);
  }
  PutDestination(r + 23, prefix, family, " QRTRouteAddPB2TLV, prefix6  invalid reason : %1");
  const size_t list = v4 ? 27 : 39;
  r[list] = 3;
  // The list's length includes its own 4 header bytes: with n = 0 it is 4.
  r[list + 1] = static_cast<uint8_t>(4 + entry * n);
  r[list + 3] = static_cast<uint8_t>(n);
  unsigned char* e = r + head;
  for (const db::FibNextHopMsg& nh : fib.next_hops()) {
    // With the scope flag for both, every hop gets the transit gateway type, even a blackhole one;
    // its egress name and address are still written.
    const uint8_t type = hasDTGWLR && flag == kScopeFlagBoth ? kNextHopTransitGateway : NextHopType(nh);
    PutNextHop(e, nh, family, type, true, "  next_hop_ip: %1.%2.%3.%4", "  next_hop_ipv6: %1",
               " QRTRouteAddPB2TLV, next_hop_ipv6  invalid reason : %1", "  Egress Interface: %1");
    // Moves on by the full entry size even if the hop had no address, which keeps the entries
    // aligned with the count.
    e += entry;
  }
  return r;
}

unsigned char* QRTRouteDelPB2TLV(uint32_t qrtId, const db::IpPrefixMsg& prefix) {
  const uint8_t family = Family(prefix);
  if (family == kFamilyIpv4) {
    const uint32_t ip = prefix.ipv4();
    HAVLO_LOG(kLogInfo, " QRTRouteDelPB2TLV, del_route: %1.%2.%3.%4", l3::Octet(ip, 0), l3::Octet(ip, 1),
              l3::Octet(ip, 2), l3::Octet(ip, 3));
  } else if (family == kFamilyIpv6) {
    HAVLO_LOG(kLogInfo, " QRTRouteDelPB2TLV, del_routev6: %1", Ipv6Text(prefix.ipv6()));
  } else {
    HAVLO_LOG(kLogWarn, " QRTRouteDelPB2TLV, Received Route Update for unknown address family, returning");
    return nullptr;
  }
  // The destination follows the 16-byte head directly: 16 + 4 = 20 or 16 + 16 = 32.
  unsigned char* r = OneRouteHead(kItemRouteUpdate, family == kFamilyIpv4 ? 20 : 32, qrtId, family, prefix);
  PutDestination(r + 16, prefix, family, " QRTRouteDelPB2TLV, del_routev6 failed  reason : %1");
  return r;
}

// Carries added and removed hops in one record, added ones first. Nothing marks an entry as one or
// the other, so the order must match the counts in bytes 16 and 17.
unsigned char* QRTRouteNHUpdatePB2TLV(uint32_t qrtId, const db::IpPrefixMsg& prefix, const db::FibMsg& added,
                                      const db::FibMsg& removed) {
  const uint8_t family = Family(prefix);
  const size_t a = static_cast<size_t>(added.next_hops_size());
  const size_t d = static_cast<size_t>(removed.next_hops_size());
  if (family == kFamilyIpv4) {
    const uint32_t ip = prefix.ipv4();
    HAVLO_LOG(kLogInfo, " QRTRouteNHUpdatePB2TLV, Enter: qrtId: %1, dest: %2.%3.%4.%5/%6 numAdd: %7, numDel: %8",
              qrtId, l3::Octet(ip, 0), l3::Octet(ip, 1), l3::Octet(ip, 2), l3::Octet(ip, 3), prefix.prefix_length(), a,
              d);
  } else if (family == kFamilyIpv6) {
    HAVLO_LOG(kLogInfo, " QRTRouteNHUpdatePB2TLV, Enter: qrtId: %1, destv6: %2/%3 numAdd: %4, numDel: %5", qrtId,
              Ipv6Text(prefix.ipv6()), prefix.prefix_length(), a, d);
  } else {
    HAVLO_LOG(kLogWarn, " QRTRouteNHUpdatePB2TLV, Received Route Update for unknown address family, returning");
    return nullptr;
  }
  const bool v4 = family == kFamilyIpv4;
  const size_t entry = v4 ? kNextHopEntryIpv4 : kNextHopEntryIpv6;
  // The destination starts at 20, after the two counts and two zero bytes: 20 + 4 = 24 or 20 + 16
  // = 36.
  const size_t head = v4 ? 24 : 36;
  const size_t length = head + entry * (a + d);
  if (length > kMaxItemLength) {
    // Either FIB may lack an id, so the log takes the added one's if set and the removed one's
    // otherwise.
    RefuseRecord("QRTRouteNHUpdatePB2TLV", "FIB " + l3::IdText(added.has_id() ? added.id() : removed.id()), "length",
                 length, kMaxItemLength);
    return nullptr;
  }
  unsigned char* r = OneRouteHead(kItemRouteNextHopUpdate, length, qrtId, family, prefix);
  r[16] = static_cast<uint8_t>(a);
  r[17] = static_cast<uint8_t>(d);
  PutDestination(r + 20, prefix, family, " QRTRouteNHUpdatePB2TLV, ipv6  route invalid reason : %1");
  unsigned char* e = r + head;
  for (const db::FibNextHopMsg& nh : added.next_hops()) {
    PutNextHop(e, nh, family, NextHopType(nh), true, "  add_next_hop_ip: %1.%2.%3.%4", "  add_next_hop_ipv6: %1",
               " QRTRouteNHUpdatePB2TLV, ipv6  nh add invalid reason : %1", "Egress Interface: %1");
    e += entry;
  }
  // e carries on behind the last added entry: with a = 2, the first removed hop lies at head + 2 *
  // entry.
  for (const db::FibNextHopMsg& nh : removed.next_hops()) {
    // Removed hops go without an egress name, so the name field stays zero and the empty egress
    // format is not used.
    PutNextHop(e, nh, family, NextHopType(nh), false, "  del_next_hop_ip: %1.%2.%3.%4", "  del_next_hop_ipv6: %1",
               " QRTRouteNHUpdatePB2TLV, ipv6  nh del invalid reason : %1", "");
    e += entry;
  }
  return r;
}

}  // namespace Havlo
