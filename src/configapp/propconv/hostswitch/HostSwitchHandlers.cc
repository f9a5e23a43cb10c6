/*
 * Turns property updates of logical switch ports into KCP entity updates.
 * MakeHostSwitchHandlerRows pairs each property type with a handler, which typically parses the
 * value as a LogSwitchPortConfigMsg, reduces it to a plain struct, lets a builder make the
 * property list and fills the caller's update through addPortProperties. A handler returns true
 * when it has filled that update; the extra-config handler may also send further updates itself
 * through the send hook. IP discovery profile changes take another way in,
 * HandlePortIpDiscoveryProfiles, which sends its own updates.
 */
#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"

#include <algorithm>
#include <memory>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/hostswitch/ExtraConfigBytes.h"
#include "configapp/propconv/hostswitch/IpDiscoveryProps.h"
#include "configapp/propconv/hostswitch/QosRealtime.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {
constexpr uint32_t kIpDiscoveryProfileType = 9;
constexpr const char* kInvalidContent = "errorCode:LCP00001";

// The serialised form in which the profile hooks take a port ID. It is also the form of
// ProfileUpdate::entityId, which HandlePortIpDiscoveryProfiles can therefore pass on unchanged.
std::string UuidBytes(const Uuid& id) {
  db::UuidMsg m;
  m.set_hi(id.high);
  m.set_lo(id.low);
  return m.SerializeAsString();
}

// The KCP op is a parameter of its own because it need not match the database operation: a DELETE
// of IP discovery goes out as an update, and the realtime builders choose their own op.
void FillPortUpdate(const HostSwitchHandlerDeps& d, const std::string& port, std::list<KCPProperty>& props,
                    uint8_t kcpOp, QVSEntityUpdate& out) {
  d.addPortProperties(port, props, out.entities);
  out.entityType = 1;
  out.op = kcpOp;
}

uint8_t KcpOp(Operation op) { return op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate; }

// A missing hook, an absent property, bytes that do not parse and an unset flag all read as "not
// pyxnic".
bool IsPyxnicPort(const HostSwitchHandlerDeps& d, const std::string& port) {
  std::string v;
  db::LogSwitchPortConfigMsg msg;
  return d.getProperty && d.getProperty(port, Prop::LSP_IS_HVX_PYX, &v) && msg.ParseFromString(v) && msg.is_hvx_pyx();
}

// The pyxnic flag only keeps service-insertion keys off a port: it is read for pairs that hold one.
bool IsPyxnicPortFor(const HostSwitchHandlerDeps& d, const std::string& port, const ExtraConfigPairs& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& kv) { return IsServiceInsertionKey(kv.first); }) &&
         IsPyxnicPort(d, port);
}

// An empty result stands for an unknown switch, whichever step failed. IsServicePlanePort tests
// for it; the extra-config delete passes it on as it is.
std::string SwitchOfPort(const HostSwitchHandlerDeps& d, const std::string& port) {
  std::string v;
  db::LogSwitchPortConfigMsg msg;
  if (!d.getProperty || !d.getProperty(port, Prop::LSP_SWITCH_ID, &v) || !msg.ParseFromString(v) || !msg.has_switch_id())
    return {};
  return Uuid(msg.switch_id()).ToString();
}

// Both hooks are optional, and nothing is sent unless the builder reports that it made an update.
void SendLatency(const HostSwitchHandlerDeps& d, const std::string& port, Operation op) {
  QVSEntityUpdate latency;
  if (d.buildPortLatency && d.buildPortLatency(port, op, latency) && d.send) d.send(latency);
}

// `pairs`: room for the value's pairs, kept from one call to the next.
bool HandleExtraConfigs(const HostSwitchHandlerDeps& d, ExtraConfigPairs& pairs, const Uuid& id, const Operation& op,
                        const PropertyType& type, const std::string& value, QVSEntityUpdate& out) {
  const std::string port = id.ToString();
  HAVLO_LOG(kLogDebug, "Extra config [%1]: op = %2 propType = %3", port, static_cast<uint32_t>(op), type);
  if (op != OPERATION_UPDATE && op != OPERATION_DELETE) {
    HAVLO_LOG(kLogError, "Unsupported operation input").AddTag("errorCode:LCP00512");
    return false;
  }
  // A value that does not parse gives the pairs read before the fault, as protobuf leaves them.
  ParsePortExtraConfigs(value, pairs);
  const bool pyxnic = IsPyxnicPortFor(d, port, pairs);
  std::list<KCPProperty> main;
  if (op == OPERATION_UPDATE) {
    // The latency operation runs opposite to the extra-config one: a true result here sends a
    // latency DELETE, and serviceInsertionRemoved in the other branch sends an UPDATE. The row for
    // this handler needs deps.extraConfigs set, as it is used here without a test.
    if (d.extraConfigs->PortUpdate(id.high, id.low, port, pairs, pyxnic, main)) SendLatency(d, port, OPERATION_DELETE);
  } else {
    auto r = d.extraConfigs->PortDelete(port, SwitchOfPort(d, port), pairs, pyxnic);
    // These properties are updates although the operation is a DELETE. The caller's update has
    // room for one op, which the main list takes as a delete, so each of these goes out at once in
    // an update of its own. A failed send is logged and the rest still go.
    for (auto& [key, props] : r.immediate) {
      QVSEntityUpdate now;
      now.entityType = 1;
      now.op = kcp::kOpUpdate;
      d.addPortProperties(port, props, now.entities);
      if (!d.send || !d.send(now)) {
        HAVLO_LOG(kLogError, "Failed to send extra config update %1 to LSP %2", Outside(key), port);
      }
    }
    main = std::move(r.main);
    if (r.serviceInsertionRemoved) SendLatency(d, port, OPERATION_UPDATE);
  }
  // False means only that there is nothing in out for the caller; immediate updates or a latency
  // update may already have been sent.
  if (main.empty()) {
    HAVLO_LOG(kLogDebug, "Extra Config propList is empty");
    return false;
  }
  d.addPortProperties(port, main, out.entities);
  out.entityType = 1;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

bool HandleIgnoreBindings(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op,
                          const PropertyType& type, const std::string& value, QVSEntityUpdate& out) {
  const std::string port = id.ToString();
  if (op != OPERATION_UPDATE && op != OPERATION_DELETE) {
    HAVLO_LOG(kLogError, "Invalid IpDiscovery ignore bindings update [%1]: op = %2, propType = %3", port,
              static_cast<uint32_t>(op), type);
    return false;
  }
  HAVLO_LOG(kLogDebug, "IpDiscovery ignore bindings update [%1]: op = %2 propType = %3", port,
            op == OPERATION_UPDATE ? "UPDATE" : "DELETE", type);
  db::LogSwitchPortConfigMsg msg;
  msg.ParseFromString(value);
  std::vector<IgnoreBinding> bindings;
  for (const auto& b : msg.ignore_bindings()) {
    IgnoreBinding e;
    if (b.has_vlan()) e.vlan = b.vlan();
    if (b.has_mac() && b.mac().has_mac()) {
      std::array<uint8_t, 6> mac;
      // The MAC is the low 48 bits of an integer, taken most significant byte first: for
      // 0x001122334455 the shift of 40 gives 00, the shift of 32 gives 11, and the shift of 0
      // gives 55.
      for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b.mac().mac() >> (40 - 8 * i));
      e.mac = mac;
    }
    // IPv4 wins over IPv6. A binding with neither keeps both unset and is still added, so the list
    // has one entry for each binding in the message.
    if (b.has_ip() && b.ip().has_ipv4()) {
      e.ipv4 = b.ip().ipv4();
    } else if (b.has_ip() && b.ip().has_ipv6()) {
      e.ipv6 = b.ip().ipv6();
    }
    bindings.push_back(std::move(e));
  }
  std::list<KCPProperty> props = BuildIgnoreBindingsPropertyList(bindings, op == OPERATION_DELETE);
  // The count is worked back from the encoded value, a 4-byte header and 32 bytes for each
  // binding: 100 bytes give (100 - 4) / 32 = 3. This needs a non-empty list whose last value holds
  // at least the header, so a change to the encoding in BuildIgnoreBindingsPropertyList must be
  // followed here.
  HAVLO_LOG(kLogDebug, "IpDiscovery ignore bindings update [%1]: Ignore List Size = %2", port,
            static_cast<unsigned long>((props.back().value.size() - 4) / 32));
  d.addPortProperties(port, props, out.entities);
  out.entityType = 1;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

// ---- IP discovery ----

template <class T>
std::optional<T> Opt(bool has, T v) {
  // Keeps "not set" apart from a field set to its default. The value is read even when the field
  // is absent, which protobuf answers with the default.
  return has ? std::optional<T>(v) : std::nullopt;
}

// The reverse of ToMsg. The two must cover the same fields: SelectFor sends a configuration out
// through one and back through the other, so a field known to only one of them would be lost on
// the way.
IpDiscoveryConfig FromMsg(const db::IpDiscoveryConfigMsg& m) {
  IpDiscoveryConfig c;
  c.b1 = Opt(m.has_arp_snooping(), m.arp_snooping());
  c.b2 = Opt(m.has_dhcp_snooping(), m.dhcp_snooping());
  c.b3 = Opt(m.has_nd_snooping(), m.nd_snooping());
  c.b4 = Opt(m.has_dhcpv6_snooping(), m.dhcpv6_snooping());
  c.x = Opt(m.has_arp_binding_limit(), m.arp_binding_limit());
  c.y = Opt(m.has_nd_binding_limit(), m.nd_binding_limit());
  c.z = Opt(m.has_binding_timeout(), m.binding_timeout());
  c.b5 = Opt(m.has_guest_tools_snooping(), m.guest_tools_snooping());
  c.b6 = Opt(m.has_guest_tools_v6_snooping(), m.guest_tools_v6_snooping());
  c.precedence = Opt(m.has_profile_precedence(), m.profile_precedence());
  return c;
}

// Only fields that hold a value are set, so an absent one is still absent after the round trip.
// The log lines print this message too.
db::IpDiscoveryConfigMsg ToMsg(const IpDiscoveryConfig& c) {
  db::IpDiscoveryConfigMsg m;
  if (c.b1) m.set_arp_snooping(*c.b1);
  if (c.b2) m.set_dhcp_snooping(*c.b2);
  if (c.b3) m.set_nd_snooping(*c.b3);
  if (c.b4) m.set_dhcpv6_snooping(*c.b4);
  if (c.x) m.set_arp_binding_limit(*c.x);
  if (c.y) m.set_nd_binding_limit(*c.y);
  if (c.z) m.set_binding_timeout(*c.z);
  if (c.b5) m.set_guest_tools_snooping(*c.b5);
  if (c.b6) m.set_guest_tools_v6_snooping(*c.b6);
  if (c.precedence) m.set_profile_precedence(*c.precedence);
  return m;
}

// The selection over plain values, for one port.
SelectEffectiveFn SelectFor(const HostSwitchHandlerDeps& d, const std::string& portId) {
  // Without a selection hook the result is an empty function, so the functions that are given it
  // must test it before calling.
  if (!d.selectEffectiveProfile) return {};
  // The port ID is captured by value but the dependencies by reference, so the function must not
  // outlive d. Both uses below hand it straight to a call made while d is alive. The effective
  // configuration is written only when the hook succeeds.
  return [&d, portId](uint32_t source, const IpDiscoveryConfig& given, IpDiscoveryConfig* effective,
                      uint32_t* chosen) {
    db::IpDiscoveryConfigMsg out;
    if (!d.selectEffectiveProfile(portId, source, ToMsg(given), &out, chosen)) return false;
    *effective = FromMsg(out);
    return true;
  };
}

void AddIpDiscoveryProperties(const HostSwitchHandlerDeps& d, const std::string& port, const IpDiscoveryConfig& cfg,
                              QVSEntityUpdate& out) {
  std::list<KCPProperty> props = BuildIpDiscoveryPropertyList(cfg);
  FillPortUpdate(d, port, props, kcp::kOpUpdate, out);
}

bool HandleIpDiscovery(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op, const PropertyType& type,
                       const std::string& value, QVSEntityUpdate& out) {
  const std::string port = id.ToString();
  HAVLO_LOG(kLogDebug, "IP discovery [%1]: op = %2 propType = %3", port, static_cast<uint32_t>(op), type);
  if (op == OPERATION_UPDATE) {
    db::LogSwitchPortConfigMsg msg;
    msg.ParseFromString(value);
    // The selection may replace this through the pointer; the log names 2 as UPM and any other
    // value as L2MP.
    uint32_t source = 1;
    const IpDiscoveryConfig effective =
        EffectiveForPortUpdate(FromMsg(msg.ip_discovery()), SelectFor(d, UuidBytes(id)), &source);
    HAVLO_LOG(kLogInfo, "Ipdiscovery [legacy update]: port %1 eff_profile (%2) %3", port,
              source == 2 ? "UPM" : "L2MP", ToMsg(effective).ShortDebugString());
    AddIpDiscoveryProperties(d, port, effective, out);
    return true;
  }
  // Deleting the port's own configuration puts the profile's in its place, so this branch also
  // sends an update and never a KCP delete. With no hook, no profile or no IP discovery part in
  // it, there is nothing to put there and out stays untouched.
  if (op == OPERATION_DELETE) {
    db::ProfileMsg profile;
    if (!d.portProfile || !d.portProfile(UuidBytes(id), kIpDiscoveryProfileType, &profile) ||
        !profile.has_ip_discovery_config())
      return false;
    AddIpDiscoveryProperties(d, port, FromMsg(profile.ip_discovery_config()), out);
    return true;
  }
  HAVLO_LOG(kLogError, "unsupported operation input").AddTag("errorCode:LCP00512");
  return false;
}

// ---- QoS and realtime ----

bool IsServicePlanePort(const HostSwitchHandlerDeps& d, const std::string& port) {
  // Two lookups lead from the port to its switch and from the switch to its type. A port whose
  // switch or type cannot be found counts as a service plane port; only a type that was found and
  // is not 3 gives false.
  const std::string sw = SwitchOfPort(d, port);
  if (sw.empty()) {
    HAVLO_LOG(kLogWarn, "LSP_SWITCH_ID is not found for port [%1]", port);
    return true;
  }
  std::string v;
  db::LogSwitchConfigMsg ls;
  if (!d.getProperty || !d.getProperty(sw, Prop::LS_TYPE, &v)) {
    HAVLO_LOG(kLogWarn, "No LS type is configured for %1", sw);
    return true;
  }
  ls.ParseFromString(v);
  if (ls.type() == 3) return true;
  HAVLO_LOG(kLogDebug, "QoS Configuration: not a service plane port [%1]", port);
  return false;
}

QosConfig QosFromMsg(const db::LogSwitchPortQosConfigMsg& m) {
  QosConfig c;
  c.cos = Opt(m.has_class_of_service(), m.class_of_service());
  // Either field makes the DSCP part present, but the mode comes from the trusted flag alone. A
  // message with dscp 46 and no flag gives hasDscp true, priority 46 and no mode; with the flag
  // false, the mode is 2.
  c.hasDscp = m.has_dscp() || m.has_dscp_trusted();
  if (m.has_dscp_trusted()) c.dscpMode = m.dscp_trusted() ? 1u : 2u;
  c.dscpPriority = Opt(m.has_dscp(), m.dscp());
  if (m.has_legacy_shaper()) {
    const auto& l = m.legacy_shaper();
    c.legacyAverage = Opt(l.has_average_bandwidth(), l.average_bandwidth());
    c.legacyPeak = Opt(l.has_peak_bandwidth(), l.peak_bandwidth());
    c.legacyBurst = Opt(l.has_burst_size(), l.burst_size());
  }
  for (const auto& s : m.shapers()) {
    QosShaper q;
    q.type = Opt(s.has_shaper_type(), s.shaper_type());
    // Average and burst have no "absent" state here: a missing field arrives as the message's
    // default, while type and peak stay unset.
    q.average = s.average_bandwidth();
    q.peak = Opt(s.has_peak_bandwidth(), s.peak_bandwidth());
    q.burst = s.burst_size();
    c.shapers.push_back(q);
  }
  return c;
}

bool HandleQos(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op, const PropertyType& type,
               const std::string& value, QVSEntityUpdate& out) {
  const std::string port = id.ToString();
  HAVLO_LOG(kLogDebug, "QoS Configuration [%1]: op = %2 propType = %3", port, static_cast<uint32_t>(op), type);
  // An empty value is refused for a DELETE as well, before any lookup is made.
  if (value.empty()) {
    HAVLO_LOG(kLogError, "QoS Config is required for this request").AddTag(kInvalidContent);
    return false;
  }
  db::LogSwitchPortConfigMsg msg;
  msg.ParseFromString(value);
  const bool servicePlane = IsServicePlanePort(d, port);
  auto props = BuildQosProperties(op != OPERATION_UPDATE, QosFromMsg(msg.qos()), servicePlane);
  // The builder can refuse the configuration; out has not been touched at this point.
  if (!props) return false;
  FillPortUpdate(d, port, *props, KcpOp(op), out);
  return true;
}

// The operation check of the realtime handlers; false when the update is not handled.
bool RealtimeOpSupported(Operation op, const char* text) {
  // The text needs a %1, which receives the operation number.
  if (op == OPERATION_UPDATE || op == OPERATION_DELETE) return true;
  HAVLO_LOG(kLogError, text, static_cast<uint32_t>(op));
  return false;
}

bool HandleProfinet(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op, const PropertyType&,
                    const std::string& value, QVSEntityUpdate& out) {
  if (!RealtimeOpSupported(op, "Unsupported operation %1 in realtime profinet update.")) return false;
  db::LogSwitchPortConfigMsg msg;
  msg.ParseFromString(value);
  const std::string port = id.ToString();
  // Stays empty when the message has no profinet part. That differs from a part whose fields are
  // unset, and the builder is given the distinction.
  std::optional<ProfinetConfig> cfg;
  if (msg.has_realtime_profinet()) {
    const auto& p = msg.realtime_profinet();
    cfg.emplace();
    cfg->enabled = Opt(p.has_enabled(), p.enabled());
    cfg->keepVlanPriority = Opt(p.has_keep_vlan_priority(), p.keep_vlan_priority());
    cfg->dcpMulticast.assign(p.dcp_multicast_macs().begin(), p.dcp_multicast_macs().end());
  }
  auto u = BuildProfinetUpdate(port, op == OPERATION_DELETE, cfg);
  if (!u) return false;
  FillPortUpdate(d, port, u->props, u->op, out);
  return true;
}

bool HandleRealtimeLatency(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op, const PropertyType&,
                           const std::string& value, QVSEntityUpdate& out) {
  if (!RealtimeOpSupported(op, "Unsupported operation %1 in realtime latency update.")) return false;
  db::LogSwitchPortConfigMsg msg;
  msg.ParseFromString(value);
  const std::string port = id.ToString();
  std::optional<RealtimeLatencyConfig> cfg;
  if (msg.has_realtime_latency()) {
    const auto& l = msg.realtime_latency();
    // The datapath takes a 16-bit value and a flag byte: wider values are refused, not cut.
    if (op == OPERATION_UPDATE && l.enabled() && (l.interval_ms() > 0xFFFF || l.flags() > 0xFF)) {
      HAVLO_LOG(kLogError, "Invalid realtime latency value %1 or flags %2 for port %3", l.interval_ms(), l.flags(),
                port)
          .AddTag(kInvalidContent);
      return false;
    }
    cfg.emplace();
    cfg->enabled = Opt(l.has_enabled(), l.enabled());
    // For an enabled UPDATE the casts lose nothing, since the check above lets through at most 255
    // for the flags and 65535 for the interval; 65536 would be cut to 0.
    if (l.has_flags()) cfg->flag = static_cast<uint8_t>(l.flags());
    if (l.has_interval_ms()) cfg->value = static_cast<uint16_t>(l.interval_ms());
  }
  RealtimeUpdate u = BuildRealtimeLatencyUpdate(op == OPERATION_DELETE, cfg);
  FillPortUpdate(d, port, u.props, u.op, out);
  return true;
}

bool HandlePrp(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op, const PropertyType&,
               const std::string& value, QVSEntityUpdate& out) {
  if (!RealtimeOpSupported(op, "Unsupported operation %1 in realtime PRP update.")) return false;
  db::LogSwitchPortConfigMsg msg;
  msg.ParseFromString(value);
  // Reading an absent sub-message is allowed and gives its default instance, so the
  // has_realtime_prp test below is what keeps "absent" apart from "not enabled".
  const auto& prp = msg.realtime_prp();
  RealtimeUpdate u = BuildPrpUpdate(op == OPERATION_DELETE,
                                    Opt(msg.has_realtime_prp() && prp.has_enabled(), prp.enabled()));
  FillPortUpdate(d, id.ToString(), u.props, u.op, out);
  return true;
}

// Adapts a handler to the table's signature. The dependencies are copied into the row, so the
// caller's struct may go away after the table is made; the object behind extraConfigs is shared,
// not copied, and has to outlive the rows.
template <class F>
HostSwitchTableHandler Row(const HostSwitchHandlerDeps& deps, F f) {
  return [deps, f](const Uuid& id, const Operation& op, const PropertyType& t, const std::string& v,
                   QVSEntityUpdate& out) { return f(deps, id, op, t, v, out); };
}

}  // namespace

std::vector<std::pair<PropertyType, HostSwitchTableHandler>> MakeHostSwitchHandlerRows(
    const HostSwitchHandlerDeps& deps) {
  return {
      {Prop::LSP_IP_DISCOVERY, Row(deps, HandleIpDiscovery)},
      {Prop::LSP_QOS, Row(deps, HandleQos)},
      {Prop::LSP_EXTRA_CONFIGS,
       [deps](const Uuid& id, const Operation& op, const PropertyType& t, const std::string& v, QVSEntityUpdate& out) {
         // The thread's room for a value's pairs (the handler never runs within itself).
         thread_local ExtraConfigPairs pairs;
         // The thread_local keeps its capacity between calls, which saves allocations, and
         // ParsePortExtraConfigs replaces its contents each time. As every thread has its own,
         // concurrent handlers do not share it.
         return HandleExtraConfigs(deps, pairs, id, op, t, v, out);
       }},
      {Prop::LSP_IGNORE_BINDINGS, Row(deps, HandleIgnoreBindings)},
      {Prop::LSP_REALTIME_PROFINET, Row(deps, HandleProfinet)},
      {Prop::LSP_REALTIME_LATENCY, Row(deps, HandleRealtimeLatency)},
      {Prop::LSP_REALTIME_PRP, Row(deps, HandlePrp)},
  };
}

bool BuildLSExtraConfigForPort(const HostSwitchHandlerDeps& deps, const std::string& portKey,
                               const std::string& switchId, const Operation& op, const db::LogSwitchConfigMsg& ls,
                               std::list<KCPProperty>& out) {
  // The switch's pairs are applied to one port. Any operation other than UPDATE is passed on as
  // false, and the pyxnic flag is read from the port, although the pairs come from the switch's
  // message.
  if (deps.extraConfigs == nullptr) return false;
  ExtraConfigPairs pairs;
  for (const auto& kv : ls.extra_configs()) pairs.emplace_back(kv.key(), kv.value());
  return deps.extraConfigs->SwitchForPort(portKey, switchId, op == OPERATION_UPDATE, pairs,
                                          IsPyxnicPortFor(deps, portKey, pairs), out);
}

// Each item is handled alone and sent from here, without a result for the caller. isFullSync only
// reaches the log; it does not change what is sent.
void HandlePortIpDiscoveryProfiles(const HostSwitchHandlerDeps& deps, const std::list<xal::upm::ProfileUpdate>& items,
                                   bool isFullSync) {
  const xal::wft::WorkflowUtil trace("QVSPropConvertor.UPMLogicalSwitchPortCallback", xal::wft::TraceLevel{2});
  HAVLO_LOG(kLogDebug, "QvsPropC UPM logical switch port callback, isFullSync:%1", isFullSync);
  for (const auto& item : items) {
    db::UuidMsg idMsg;
    // An entity ID that does not parse skips this item only.
    if (!idMsg.ParseFromString(item.entityId)) continue;
    const std::string port = Uuid(idMsg).ToString();
    xal::wft::WorkflowUtil::SetCurSpanTag("LSP-ID", std::string_view(port));
    IpDiscoveryProfileItem reduced;
    if (!item.oldProfiles.empty() && item.oldProfiles.front().has_ip_discovery_config())
      reduced.firstRemoved = FromMsg(item.oldProfiles.front().ip_discovery_config());
    // Only the first profile of each list counts. The emptiness is recorded separately because a
    // list whose first profile has no IP discovery part also leaves firstApplied unset, yet is not
    // empty.
    reduced.appliedEmpty = item.profiles.empty();
    if (!item.profiles.empty() && item.profiles.front().has_ip_discovery_config())
      reduced.firstApplied = FromMsg(item.profiles.front().ip_discovery_config());
    // The port's own stored configuration, left unset when it is missing or does not parse. It is
    // declared inside the loop, so nothing carries over from the item before.
    std::optional<IpDiscoveryConfig> own;
    std::string v;
    db::LogSwitchPortConfigMsg msg;
    if (deps.getProperty && deps.getProperty(port, Prop::LSP_IP_DISCOVERY, &v) && msg.ParseFromString(v) &&
        msg.has_ip_discovery())
      own = FromMsg(msg.ip_discovery());
    // One item may need several sends. Each gets a fresh update and goes out in the order
    // returned.
    for (const IpDiscoverySend& s : SendsForProfileItem(reduced, own, SelectFor(deps, item.entityId))) {
      HAVLO_LOG(kLogInfo, "Ipdiscovery config [upm update]: port %1 eff_profile (%2) %3", port, s.sourceName,
                ToMsg(s.cfg).ShortDebugString());
      QVSEntityUpdate update;
      AddIpDiscoveryProperties(deps, port, s.cfg, update);
      // An update to which addPortProperties added no entity is dropped.
      if (!update.entities.empty() && deps.send) deps.send(update);
    }
  }
}

}  // namespace Havlo
