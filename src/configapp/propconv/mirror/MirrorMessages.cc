/*
 * Flattens protobuf mirroring messages into the plain structs the blob code works on. Small
 * helpers each settle one choice, such as a newer field over an older one or a singular value
 * ahead of a list, and the two exported functions combine their results. FromMessage multiplies
 * sources by destinations, so one message entry can yield several output entries or none. Nothing
 * here keeps state, and an unreadable address costs just the item that carries it, not the whole
 * message.
 */
#include "configapp/propconv/mirror/MirrorMessages.h"

#include <algorithm>
#include <cstring>

#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo::mirror {
namespace db = ostrad::xal::cairndb;
namespace {

std::string Text(const db::UuidMsg& u) { return Uuid(u).ToString(); }

// A missing direction becomes 3; a direction that is present passes through unchanged, even 0.
uint32_t DirectionOf(bool has, uint32_t value) { return has ? value : 3; }

// IPv4 when given, else 16 IPv6 bytes; anything else is refused.
template <class M>
std::optional<IpAddress> Ip(const M& m) {
  // IPv4 wins when both forms are present.
  if (m.has_ipv4()) return IpAddress::V4(m.ipv4());
  if (m.ipv6().size() == 16) {
    std::array<uint8_t, 16> b{};
    std::memcpy(b.data(), m.ipv6().data(), 16);
    return IpAddress::V6(b);
  }
  // A message with no address at all also ends here and is logged with 0 bytes.
  HAVLO_LOG(kLogError, "Mirror address is neither IPv4 nor a 16-byte IPv6 address (%1 bytes)", m.ipv6().size())
      .AddTag("errorCode:LCP00001");
  return std::nullopt;
}

// Takes the low 48 bits, highest byte first: 0x112233445566 gives 11, 22, 33, 44, 55, 66 through
// shifts of 40 down to 0. The cast drops whatever lies above each byte.
Mac MacOf(const db::MacAddressMsg& m) {
  Mac out{};
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(m.mac() >> (40 - 8 * i));
  return out;
}

// The singular value (when present) followed by the list.
template <class T, class List>
std::vector<T> Joined(bool hasOne, const T& one, const List& list) {
  // Repeats are kept: a singular A with the list A, B gives A, A, B.
  std::vector<T> out;
  if (hasOne) out.push_back(one);
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::vector<std::string> Ports(bool hasOne, const db::UuidMsg& one,
                               const google::protobuf::RepeatedPtrField<db::UuidMsg>& list) {
  std::vector<std::string> out;
  for (const auto& u : Joined(hasOne, one, list)) out.push_back(Text(u));
  return out;
}

std::vector<FilterAddressSpec> Addresses(const google::protobuf::RepeatedPtrField<db::IpPrefixMsg>& list) {
  std::vector<FilterAddressSpec> out;
  for (const auto& p : list) {
    auto ip = Ip(p);
    // The bad address is already logged by Ip; the rest of the list still counts.
    if (!ip) continue;
    FilterAddressSpec a;
    a.ip = *ip;
    // The clamp comes before the narrowing: 300 becomes 128, where a bare cast to 8 bits would
    // give 44. Without a length the struct's default stays.
    if (p.has_prefix_length()) a.prefixLength = static_cast<uint8_t>(std::min<uint32_t>(p.prefix_length(), 128));
    out.push_back(a);
  }
  return out;
}

std::vector<FilterAddressSpec> FilterIps(bool hasList, const db::PortMirrorIpListMsg& list, bool hasOne,
                                         const db::IpPrefixMsg& one) {
  // A list that is present wins even when it holds no address; the single prefix is then ignored.
  if (hasList) return Addresses(list.ip_address());
  // Wrapping the single prefix in a list of one sends it through the same parsing and skipping as
  // the list form.
  google::protobuf::RepeatedPtrField<db::IpPrefixMsg> single;
  if (hasOne) *single.Add() = one;
  return Addresses(single);
}

PortRange RangeOf(const db::PortMirrorPortRangeMsg& r) {
  PortRange out;
  out.start = static_cast<uint16_t>(r.start());
  // Without an end the field keeps its default, so a range and a single port stay distinguishable.
  if (r.has_end()) out.end = static_cast<uint16_t>(r.end());
  return out;
}

MirrorFilterSpec FilterOf(const db::PortMirrorFilterMsg& f) {
  MirrorFilterSpec s;
  s.srcIps = FilterIps(f.has_src_ips(), f.src_ips(), f.has_src_prefix(), f.src_prefix());
  s.dstIps = FilterIps(f.has_dst_ips(), f.dst_ips(), f.has_dst_prefix(), f.dst_prefix());
  if (f.has_src_ports()) s.srcPorts = RangeOf(f.src_ports());
  // The range wins over the older single port, which becomes a start with no end.
  if (f.has_dst_ports()) {
    s.dstPorts = RangeOf(f.dst_ports());
  } else if (f.has_dst_port()) {
    s.dstPorts = PortRange{static_cast<uint16_t>(f.dst_port()), std::nullopt};
  }
  if (f.has_ip_protocol()) {
    s.ipProtocol = static_cast<uint16_t>(f.ip_protocol());
  } else if (f.has_protocol()) {
    s.ipProtocol = static_cast<uint16_t>(f.protocol());
  }
  // With neither field set, action() returns its protobuf default, so the filter still gets a
  // value.
  s.filterAction = static_cast<uint8_t>(f.has_filter_action() ? f.filter_action() : f.action());
  return s;
}

}  // namespace

// Each session kind fills its own list in out, and a message may carry several kinds. Two sources
// with three destinations give six entries that share direction, snap length and flags; a kind
// that needs both ends yields nothing when either side is empty.
PortMirrorSession FromMessage(const db::PortMirrorSessionMsg& msg) {
  PortMirrorSession out;
  for (const auto& l : msg.logical_port_sessions()) {
    // Parsed once per message entry, then copied into each source and destination pair.
    std::vector<Mac> macs;
    for (const auto& m : l.destination_macs()) macs.push_back(MacOf(m));
    for (const auto& src : Ports(l.has_source_port_id(), l.source_port_id(), l.src_port_ids()))
      for (const auto& dst : Ports(l.has_destination_port_id(), l.destination_port_id(), l.dst_port_ids()))
        out.logicalPort.push_back(
            {src, DirectionOf(l.has_direction(), l.direction()), l.snap_length(), dst, l.logical_lspan(), macs});
  }
  for (const auto& u : msg.uplink_port_sessions()) {
    for (const auto& src : Joined(u.has_source_pnic(), u.source_pnic(), u.src_uplinks()))
      for (const auto& dst : Ports(u.has_destination_port_id(), u.destination_port_id(), u.dst_port_ids()))
        out.uplinkPort.push_back(
            {src, DirectionOf(u.has_direction(), u.direction()), u.snap_length(), dst, u.encapsulated()});
  }
  for (const auto& r : msg.rspan_src_sessions()) {
    // There is one destination NIC per entry, so the entries multiply by source alone.
    const std::string pnic = r.has_destination_pnic() ? r.destination_pnic() : r.dst_uplink();
    const uint32_t vlan = r.has_encapsulation_vlan() ? r.encapsulation_vlan() : r.encap_vlan();
    for (const auto& src : Ports(r.has_source_port_id(), r.source_port_id(), r.src_port_ids()))
      out.rspanSrc.push_back({src, DirectionOf(r.has_direction(), r.direction()), r.snap_length(), pnic,
                              static_cast<uint16_t>(vlan), r.preserve_original_vlan()});
  }
  for (const auto& r : msg.rspan_dst_sessions()) {
    const uint32_t vlan = r.has_source_vlan() ? r.source_vlan() : r.encap_vlan();
    for (const auto& dst : Ports(r.has_destination_port_id(), r.destination_port_id(), r.dst_port_ids()))
      out.rspanDst.push_back(
          {dst, DirectionOf(r.has_direction(), r.direction()), static_cast<uint16_t>(vlan), r.snap_length()});
  }
  for (const auto& l : msg.l3span_sessions()) {
    std::vector<std::optional<std::string>> sources;
    for (const auto& src : Ports(l.has_source_port_id(), l.source_port_id(), l.src_port_ids())) sources.push_back(src);
    // A session may name just a switch, or no source at all. The empty placeholder makes the loop
    // below run once; without it such a session would give no entries.
    if (sources.empty()) sources.push_back(std::nullopt);
    std::vector<IpAddress> destinations;
    // Unreadable destinations drop out here; if none is left, the session gives no entries.
    for (const auto& d : Joined(l.has_destination(), l.destination(), l.dst_ips()))
      if (auto ip = Ip(d)) destinations.push_back(*ip);
    for (const auto& src : sources) {
      for (const auto& dst : destinations) {
        L3SpanEntry e;
        e.type = l.has_type() ? l.type() : l.encap_type();
        e.direction = DirectionOf(l.has_direction(), l.direction());
        e.sourcePortId = src;
        if (l.has_source_switch_id()) e.sourceSwitchId = Text(l.source_switch_id());
        e.destination = dst;
        // When both keys are present, key is used; when both are absent, the entry keeps its
        // default.
        if (l.has_key()) {
          e.key = l.key();
        } else if (l.has_gre_key()) {
          e.key = l.gre_key();
        }
        e.snapLength = l.snap_length();
        if (l.has_erspan_id()) e.erspanId = static_cast<uint16_t>(l.erspan_id());
        if (l.has_mirror_stack()) e.mirrorStack = static_cast<uint8_t>(l.mirror_stack());
        out.l3span.push_back(e);
      }
    }
  }
  // Filters belong to the message as a whole, not to one session entry.
  for (const auto& f : msg.filters()) out.filters.push_back(FilterOf(f));
  return out;
}

std::vector<MirrorTarget> MirrorTargetsFromMessage(const db::LogSwitchPortConfigMsg& msg) {
  std::vector<MirrorTarget> out;
  for (const auto& t : msg.mirror_targets()) {
    MirrorTarget m;
    m.targetType = t.target_type();
    m.direction = t.direction();
    // A target without a destination is kept with the field's default, while one whose destination
    // can't be read is dropped. Other absent optional fields keep the struct's defaults too.
    if (t.has_destination()) {
      auto ip = Ip(t.destination());
      if (!ip) continue;
      m.destination = *ip;
    }
    if (t.has_key()) m.key = t.key();
    if (t.has_snap_length()) m.snapLength = t.snap_length();
    if (t.has_erspan_id()) m.erspanId = static_cast<uint16_t>(t.erspan_id());
    out.push_back(m);
  }
  return out;
}

}  // namespace Havlo::mirror
