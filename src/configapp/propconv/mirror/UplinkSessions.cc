#include "configapp/propconv/mirror/UplinkSessions.h"

#include "configapp/propconv/switchsec/SwitchSecurity.h"
#include <algorithm>
#include <cstring>

#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo::mirror {
namespace {

constexpr uint16_t kQswLinkState = 1;
constexpr uint16_t kQswUplinkSpan = 2;
constexpr uint16_t kQswMirrorDispatch = 4;

bool Map(const MirrorContext& ctx, const std::string& host, std::string& mapped) {
  if (ctx.mapPnic && ctx.mapPnic(host, mapped)) return true;
  HAVLO_LOG(kLogInfo, "Can't find mapped pnic for host pnic %1", host);
  return false;
}

}  // namespace

std::string UplinkMirrorSessions::HandleUpdate(const std::string& sessionId, uint32_t op, const PortMirrorSession& msg,
                                               const UplinkTable& uplinks, const MirrorContext& ctx) {
  HAVLO_LOG(kLogInfo, "Got uplink mirror session update: %1", sessionId);
  for (const auto& e : msg.uplinkPort) {
    std::string mapped;
    if (!Map(ctx, e.sourcePnic, mapped)) continue;
    auto up = uplinks.find(mapped);
    if (up == uplinks.end()) continue;
    const std::string& sw = up->second.switchId;
    if (op == 2) {
      auto it = sessions_.find(sw);
      if (it == sessions_.end()) {
        HAVLO_LOG(kLogWarn, "Did not find uplink corresponding vswitch, SessionID: %1", sessionId);
        return {};
      }
      if (it->second.erase(sessionId) == 0) {
        HAVLO_LOG(kLogWarn, "Did not find uplink session %1", sessionId);
        return {};
      }
      if (it->second.empty()) sessions_.erase(it);
    } else {
      Add(sessionId, msg, up->second, false, ctx);
    }
    return sw;
  }
  HAVLO_LOG(kLogWarn, "Did not find source pnic corresponding vswitch, SessionID: %1", sessionId);
  return {};
}

bool UplinkMirrorSessions::Add(const std::string& sessionId, const PortMirrorSession& msg, const UplinkRecord& uplink,
                               bool change, const MirrorContext& ctx) {
  UplinkMirrorSessionRecord rec;
  bool any = false;
  for (const auto& e : msg.uplinkPort) {
    std::string mapped;
    if (!Map(ctx, e.sourcePnic, mapped)) continue;
    any = true;
    rec.sources.insert(mapped);
    rec.destinations.insert(e.destinationPortId);
    rec.direction = e.direction;
    rec.snapLength = e.snapLength;
    rec.encapsulated = e.encapsulated;
  }
  if (!any) return false;
  BuildFilterRecords(msg.filters, 0, rec.filters, rec.filterAddresses);
  sessions_[uplink.switchId][sessionId] = std::move(rec);
  HAVLO_LOG(kLogInfo, "Add uplink session %1 (uplink %2, change %3)", sessionId, uplink.clientName, change);
  return true;
}

bool UplinkMirrorSessions::UpdateForUplink(const UplinkRecord& uplink, uint32_t op,
                                           const std::vector<std::pair<std::string, PortMirrorSession>>& sessions,
                                           const UplinkTable& uplinks, const MirrorContext& ctx) {
  for (const auto& [id, msg] : sessions) {
    for (const auto& e : msg.uplinkPort) {
      std::string mapped;
      if (!ctx.mapPnic || !ctx.mapPnic(e.sourcePnic, mapped) || mapped != uplink.clientName) continue;
      HAVLO_LOG(kLogInfo, "Find uplink session %1 for %2", id, uplink.clientName);
      auto sw = sessions_.find(uplink.switchId);
      if (sw == sessions_.end()) {
        if (op == 1) Add(id, msg, uplink, true, ctx);
        return true;
      }
      if (op == 1) {
        if (sw->second.count(id) == 0) Add(id, msg, uplink, true, ctx);
      } else if (op == 2 && sw->second.count(id) != 0) {
        bool otherUplinkRemains = false;
        for (const auto& other : msg.uplinkPort) {
          std::string m;
          if (ctx.mapPnic(other.sourcePnic, m) && m != uplink.clientName && uplinks.count(m) != 0) {
            otherUplinkRemains = true;
          }
        }
        if (!otherUplinkRemains) {
          sw->second.erase(id);
          if (sw->second.empty()) sessions_.erase(sw);
          HAVLO_LOG(kLogInfo, "Delete uplink session %1", id);
        }
      }
      return true;
    }
  }
  HAVLO_LOG(kLogInfo, "There is no uplink session for %1", uplink.clientName);
  return false;
}

std::string UplinkMirrorSessions::BuildUplinkSpanBlob(const std::string& hostSwitchId,
                                                      const UplinkTable& uplinks) const {
  auto sw = sessions_.find(hostSwitchId);
  if (sw == sessions_.end()) return {};
  MirrorBlob blob;
  for (const auto& [id, rec] : sw->second) {
    std::set<std::string> aliases;
    for (const auto& nic : rec.sources) {
      auto up = uplinks.find(nic);
      if (up != uplinks.end()) aliases.insert(up->second.alias);
    }
    if (aliases.empty()) continue;
    MirrorSession s;
    s.shortName = id;
    s.name = "LocalUplinkSpan-" + id;
    s.kind = kSessionLocalSpan;
    s.snapLength = rec.snapLength;
    s.field144 = rec.encapsulated ? 5 : 1;
    for (const auto& d : rec.destinations) s.destinations.push_back(MirrorEntity::Port(d));
    for (const auto& a : aliases) AddSourceByDirection(s, rec.direction, MirrorEntity::Port(a));
    blob.AppendSession(s);
    blob.AppendRawFilters(rec.filters, rec.filterAddresses);
  }
  return blob.Empty() ? std::string() : blob.Serialize();
}

void UplinkMirrorSessions::BuildUplinkSpanProperty(const std::string& hostSwitchId, const UplinkTable& uplinks,
                                                   std::list<QSWPropertyItem>& items) const {
  items.push_back(MakeUplinkSpanItem(hostSwitchId, BuildUplinkSpanBlob(hostSwitchId, uplinks)));
}

void UplinkMirrorSessions::AppendUplinkSpanProperties(const UplinkTable& uplinks,
                                                      std::list<QSWPropertyItem>& items) const {
  for (const auto& [sw, unused] : sessions_) BuildUplinkSpanProperty(sw, uplinks, items);
}

QSWPropertyItem MakeUplinkSpanItem(const std::string& hostSwitchId, const std::string& blob) {
  return switchsec::MakeQswItem(hostSwitchId, kQswUplinkSpan, blob);
}

QSWPropertyItem MakeMirrorDispatchItem(const std::string& hostSwitchId, bool on) {
  HAVLO_LOG(kLogInfo, "LLSPAN: switchid:%1, mirrorDispatch:%2", hostSwitchId, on);
  return switchsec::MakeQswItem(hostSwitchId, kQswMirrorDispatch, std::string(1, on ? '\1' : '\0'));
}

QSWPropertyItem MakeLinkStateItem(bool up) {
  return switchsec::MakeQswItem({}, kQswLinkState, switchsec::TextValue(up ? "up" : "down"));
}

// ---- The database message by role ----

namespace {

std::string Text(const ostrad::xal::cairndb::UuidMsg& u) { return Uuid(u).ToString(); }

IpAddress Ip(const ostrad::xal::cairndb::IpAddressMsg& m) {
  if (m.has_ipv4() || m.ipv6().size() != 16) return IpAddress::V4(m.ipv4());
  std::array<uint8_t, 16> b{};
  std::memcpy(b.data(), m.ipv6().data(), 16);
  return IpAddress::V6(b);
}

std::vector<FilterAddressSpec> Prefix(const ostrad::xal::cairndb::IpPrefixMsg& p, bool present) {
  if (!present) return {};
  FilterAddressSpec a;
  if (p.has_ipv4() || p.ipv6().size() != 16) {
    a.ip = IpAddress::V4(p.ipv4());
  } else {
    std::array<uint8_t, 16> b{};
    std::memcpy(b.data(), p.ipv6().data(), 16);
    a.ip = IpAddress::V6(b);
  }
  if (p.has_prefix_length()) a.prefixLength = static_cast<uint8_t>(std::min<uint32_t>(p.prefix_length(), 128));
  return {a};
}

}  // namespace

PortMirrorSession FromMessage(const ostrad::xal::cairndb::PortMirrorSessionMsg& msg) {
  PortMirrorSession out;
  for (const auto& l : msg.logical_port_sessions()) {
    for (const auto& src : l.src_port_ids()) {
      for (const auto& dst : l.dst_port_ids()) {
        out.logicalPort.push_back({Text(src), l.has_direction() ? l.direction() : 3, l.snap_length(), Text(dst), false, {}});
      }
    }
  }
  for (const auto& u : msg.uplink_port_sessions()) {
    for (const auto& src : u.src_uplinks()) {
      for (const auto& dst : u.dst_port_ids()) {
        out.uplinkPort.push_back({src, u.has_direction() ? u.direction() : 3, 0, Text(dst), false});
      }
    }
  }
  for (const auto& r : msg.rspan_src_sessions()) {
    for (const auto& src : r.src_port_ids()) {
      out.rspanSrc.push_back({Text(src), r.has_direction() ? r.direction() : 3, 0, r.dst_uplink(),
                              static_cast<uint16_t>(r.encap_vlan()), false});
    }
  }
  for (const auto& r : msg.rspan_dst_sessions()) {
    for (const auto& dst : r.dst_port_ids()) {
      out.rspanDst.push_back({Text(dst), 3, static_cast<uint16_t>(r.encap_vlan()), 0});
    }
  }
  for (const auto& l : msg.l3span_sessions()) {
    std::vector<std::optional<std::string>> sources;
    for (const auto& src : l.src_port_ids()) sources.push_back(Text(src));
    if (sources.empty()) sources.push_back(std::nullopt);
    for (const auto& src : sources) {
      for (const auto& dst : l.dst_ips()) {
        L3SpanEntry e;
        e.type = l.encap_type();
        e.direction = l.has_direction() ? l.direction() : 3;
        e.sourcePortId = src;
        e.destination = Ip(dst);
        if (l.has_gre_key()) e.key = l.gre_key();
        e.snapLength = l.snap_length();
        out.l3span.push_back(e);
      }
    }
  }
  for (const auto& f : msg.filters()) {
    MirrorFilterSpec s;
    s.srcIps = Prefix(f.src_prefix(), f.has_src_prefix());
    s.dstIps = Prefix(f.dst_prefix(), f.has_dst_prefix());
    if (f.has_protocol()) s.ipProtocol = static_cast<uint16_t>(f.protocol());
    if (f.has_dst_port()) s.dstPorts = PortRange{static_cast<uint16_t>(f.dst_port()), std::nullopt};
    s.filterAction = static_cast<uint8_t>(f.action());
    out.filters.push_back(s);
  }
  return out;
}

}  // namespace Havlo::mirror
