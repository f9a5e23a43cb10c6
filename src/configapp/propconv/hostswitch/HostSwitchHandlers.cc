#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"

#include "configapp/propconv/hostswitch/IpDiscoveryProps.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr PropertyType kLspSwitchId = 50;
constexpr PropertyType kLspExtraConfigs = 60;
constexpr PropertyType kLspIgnoreBindings = 61;
constexpr PropertyType kLspIsHvxPyx = 62;

bool IsPyxnicPort(const HostSwitchHandlerDeps& d, const std::string& port) {
  std::string v;
  db::LogSwitchPortConfigMsg msg;
  return d.getProperty && d.getProperty(port, kLspIsHvxPyx, &v) && msg.ParseFromString(v) && msg.is_hvx_pyx();
}

std::string SwitchOfPort(const HostSwitchHandlerDeps& d, const std::string& port) {
  std::string v;
  db::LogSwitchPortConfigMsg msg;
  if (!d.getProperty || !d.getProperty(port, kLspSwitchId, &v) || !msg.ParseFromString(v) || !msg.has_switch_id())
    return {};
  return Uuid(msg.switch_id()).ToString();
}

void SendLatency(const HostSwitchHandlerDeps& d, const std::string& port, Operation op) {
  QVSEntityUpdate latency;
  if (d.buildPortLatency && d.buildPortLatency(port, op, latency) && d.send) d.send(latency);
}

bool HandleExtraConfigs(const HostSwitchHandlerDeps& d, const Uuid& id, const Operation& op, const PropertyType& type,
                        const std::string& value, QVSEntityUpdate& out) {
  const std::string port = id.ToString();
  HAVLO_LOG(kLogDebug, "Extra config [%1]: op = %2 propType = %3", port, static_cast<uint32_t>(op), type);
  if (op != OPERATION_UPDATE && op != OPERATION_DELETE) {
    HAVLO_LOG(kLogError, "Unsupported operation input").AddTag("errorCode:LCP00512");
    return false;
  }
  db::LogSwitchPortConfigMsg msg;
  msg.ParseFromString(value);
  ExtraConfigPairs pairs;
  for (const auto& kv : msg.extra_configs()) pairs.emplace_back(kv.key(), kv.value());
  const bool pyxnic = IsPyxnicPort(d, port);
  std::list<KCPProperty> main;
  if (op == OPERATION_UPDATE) {
    if (d.extraConfigs->PortUpdate(port, pairs, pyxnic, main)) SendLatency(d, port, OPERATION_DELETE);
  } else {
    auto r = d.extraConfigs->PortDelete(port, SwitchOfPort(d, port), pairs, pyxnic);
    for (auto& [key, props] : r.immediate) {
      QVSEntityUpdate now;
      now.entityType = 1;
      now.op = kcp::kOpUpdate;
      d.addPortProperties(port, props, now.entities);
      if (!d.send || !d.send(now)) {
        HAVLO_LOG(kLogError, "Failed to send extra config update %1 to LSP %2", key, port);
      }
    }
    main = std::move(r.main);
    if (r.serviceInsertionRemoved) SendLatency(d, port, OPERATION_UPDATE);
  }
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
      for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b.mac().mac() >> (40 - 8 * i));
      e.mac = mac;
    }
    if (b.has_ip() && b.ip().has_ipv4()) {
      e.ipv4 = b.ip().ipv4();
    } else if (b.has_ip() && b.ip().has_ipv6()) {
      e.ipv6 = b.ip().ipv6();
    }
    bindings.push_back(std::move(e));
  }
  std::list<KCPProperty> props = BuildIgnoreBindingsPropertyList(bindings, op == OPERATION_DELETE);
  HAVLO_LOG(kLogDebug, "IpDiscovery ignore bindings update [%1]: Ignore List Size = %2", port,
            static_cast<unsigned long>((props.back().value.size() - 4) / 32));
  d.addPortProperties(port, props, out.entities);
  out.entityType = 1;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

}  // namespace

std::vector<std::pair<PropertyType, HostSwitchTableHandler>> MakeHostSwitchHandlerRows(
    const HostSwitchHandlerDeps& deps) {
  return {
      {kLspExtraConfigs, [deps](const Uuid& id, const Operation& op, const PropertyType& t, const std::string& v,
                                QVSEntityUpdate& out) { return HandleExtraConfigs(deps, id, op, t, v, out); }},
      {kLspIgnoreBindings, [deps](const Uuid& id, const Operation& op, const PropertyType& t, const std::string& v,
                                  QVSEntityUpdate& out) { return HandleIgnoreBindings(deps, id, op, t, v, out); }},
  };
}

}  // namespace Havlo
