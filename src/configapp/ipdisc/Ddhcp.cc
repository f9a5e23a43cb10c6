// Distributed DHCP: what IP discovery sends the datapath's DHCP server per switch port.
#include <arpa/inet.h>

#include "configapp/ipdisc/IpDiscovery.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/AddressText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

DhcpRouteList RoutesFromMsg(const db::DdhcpRouteListMsg& msg) {
  DhcpRouteList out;
  for (const auto& r : msg.routes()) {
    DhcpRoute route;
    if (r.has_subnet()) route.subnet = r.subnet();
    if (r.has_next_hop()) route.nextHop = r.next_hop();
    out.push_back(std::move(route));
  }
  return out;
}

}  // namespace

DdhcpOptions DdhcpOptionsFromMsg(const db::DdhcpOptionsMsg& msg) {
  DdhcpOptions out;
  for (const auto& g : msg.generic_options()) {
    DhcpGenericOption option;
    if (g.has_code()) option.code = g.code();
    option.values.assign(g.values().begin(), g.values().end());
    out.generic.push_back(std::move(option));
  }
  if (msg.has_option121()) out.routes121 = RoutesFromMsg(msg.option121());
  if (msg.has_option249()) out.routes249 = RoutesFromMsg(msg.option249());
  return out;
}

DdhcpServerConfig DdhcpConfigFromMsg(const db::LogSwitchDdhcpConfigMsg& msg) {
  DdhcpServerConfig c;
  if (msg.has_server_address() && msg.server_address().has_ipv4()) {
    c.serverIp = msg.server_address().ipv4();
    c.prefixLen = msg.server_address().prefix_length();
  }
  if (msg.has_server_mac() && msg.server_mac().has_mac()) c.serverMac = msg.server_mac().mac();
  if (msg.has_enabled()) c.enabled = msg.enabled();
  if (msg.has_options()) c.options = DdhcpOptionsFromMsg(msg.options());
  for (const auto& b : msg.static_bindings()) {
    DdhcpStaticBindingConfig binding;
    if (b.has_mac() && b.mac().has_mac()) binding.mac = b.mac().mac();
    if (b.has_ip() && b.ip().has_ipv4()) binding.ip = b.ip().ipv4();
    if (b.has_options()) binding.options = DdhcpOptionsFromMsg(b.options());
    c.staticBindings.push_back(std::move(binding));
  }
  return c;
}

void IpDiscovery::SendDdhcpConfig(const std::string& portId, const std::string& switchId,
                                  const DdhcpServerConfig& config) {
  if (!dpLinkUp_) {
    HAVLO_LOG(kLogInfo, "DDHCP: Swsec pyxlink not ready to send DDHCP config msg.");
    return;
  }
  if (!config.serverIp || !config.serverMac || !config.enabled) {
    HAVLO_LOG(kLogError, "DDHCP: DDHCP server config (enable/server_ip/server_mac) is missing.");
    return;
  }
  const auto mask = PrefixToNetmask(config.prefixLen);
  if (!mask) {
    HAVLO_LOG(kLogError, "DDHCP: server address prefix length %1 is out of range for qvport [%2]", config.prefixLen,
              Outside(portId))
        .AddTag("errorCode:LCP00001");
    return;
  }
  const MsgBytes msg = BuildDdhcpConfigMsg(portId, switchId, *config.enabled, *config.serverIp, *mask, *config.serverMac);
  HAVLO_LOG(kLogInfo,
            "DDHCP: swsec config msg for DP: enabled [%1], server-ip [%2], server-ip-h [%3], server-mask[%4], "
            "server-mac[%5] for qvport [%6]",
            *config.enabled, htonl(*config.serverIp), Ipv4Text(*config.serverIp), htonl(*mask),
            MacText(*config.serverMac), Outside(portId));
  SendToDP(msg);
}

void IpDiscovery::SendDdhcpBinding(const std::string& portId, const std::string& switchId,
                                   const DhcpOptionMap& options, uint32_t clientIp, uint64_t mac) {
  if (!dpLinkUp_) {
    HAVLO_LOG(kLogInfo, "Swsec pyxlink not ready to send down DDHCP binding msg.");
    return;
  }
  const MsgBytes msg = BuildDdhcpBindingMsg(portId, switchId, options, clientIp, mac);
  HAVLO_LOG(kLogInfo,
            "DDHCP: swsec binding UPDATE msg to DP for qvport: [%1] clientIp [%2], clientMac [%3] num options [%4]",
            Outside(portId), Ipv4Text(clientIp), MacText(mac), options.size());
  SendToDP(msg);
}

void IpDiscovery::SendDdhcpDelete(const std::string& portId, const std::string& switchId) {
  if (!dpLinkUp_) {
    HAVLO_LOG(kLogInfo, "DDHCP: Swsec pyxlink not ready to send DDHCP DELETE msg.");
    return;
  }
  const MsgBytes msg = BuildDdhcpDeleteMsg(portId, switchId);
  HAVLO_LOG(kLogInfo, "DDHCP: swsec DELETE msg for DP data : %1", Outside(portId));
  SendToDP(msg);
}

void IpDiscovery::ProcessLSDDHCPConfig(const std::string& lsId, const std::optional<DdhcpServerConfig>& given,
                                       uint32_t operation) {
  HAVLO_LOG(kLogInfo, "DDHCP: ProcessLSDDHCPConfig called for lsid: [%1] op [%2]", lsId, operation);
  const DdhcpServerConfig config = given.value_or(DdhcpServerConfig{});
  const auto ports = host_->PortsOfLs(lsId);
  if (operation == OPERATION_DELETE) {
    lsOptionsMap_.erase(lsId);
    lsStaticBindingsMap_.erase(lsId);
    if (ports.empty()) {
      HAVLO_LOG(kLogInfo, "DDHCP: No LSPs found for LS %1", lsId);
    }
    for (const auto& p : ports) {
      if (p.portId.empty() || p.hostSwitchId.empty()) {
        HAVLO_LOG(kLogInfo, "DDHCP: either portID/hostSwitchIDis not populated in LogSwitchPortInfo.");
        continue;
      }
      SendDdhcpDelete(p.portId, p.hostSwitchId);
    }
    return;
  }
  HAVLO_LOG(kLogDebug, "DDHCP: Received LS add/update with DDHCP config, ls[%1]", lsId);
  if (ports.empty()) {
    HAVLO_LOG(kLogInfo, "DDHCP: could not find any LSPs for LS %1", lsId);
  }
  for (const auto& p : ports) {
    if (p.portId.empty() || p.lspId.empty() || p.hostSwitchId.empty()) {
      HAVLO_LOG(kLogInfo, "DDHCP: either portID/lspID/hostSwitchIDis not populated in LogSwitchPortInfo.");
      continue;
    }
    HAVLO_LOG(kLogDebug, "DDHCP: Building DDHCP config msg for lsp[%1], qvport[%2], ls[%3]", p.lspId, Outside(p.portId),
              lsId);
    SendDdhcpConfig(p.portId, p.hostSwitchId, config);
  }
  if (!config.options) {
    lsOptionsMap_.erase(lsId);
    HAVLO_LOG(kLogInfo, "DDHCP: no options present for LS %1", lsId);
  } else {
    DhcpOptionMap options;
    dhcpOptions_->ParseOptions(*config.options, &options);
    SetLsOptions(lsId, options);
  }
  SetLsStaticBindings(lsId, BuildStaticBindings(config));
  for (const auto& p : ports) {
    if (p.portId.empty() || p.lspId.empty() || p.vifId.empty() || p.hostSwitchId.empty()) {
      HAVLO_LOG(kLogInfo, "DDHCP: either portID/lspID/vifID/hostSwitchIDis not populated in LogSwitchPortInfo.");
      continue;
    }
    uint64_t mac = 0;
    if (!GetVifMac(p.vifId, &mac)) continue;
    uint32_t clientIp = 0;
    DhcpOptionMap options;
    if (!GetDdhcpBindingInfo(p.lspId, mac, &options, &clientIp)) continue;
    HAVLO_LOG(kLogDebug, "Building DDHCP config msg for lsp[%1], qvport[%2], ls[%3]", p.lspId, Outside(p.portId), lsId);
    SendDdhcpBinding(p.portId, p.hostSwitchId, options, clientIp, mac);
  }
}

void IpDiscovery::ProcessLspDdhcpConfig(const std::string& lspId, std::optional<uint32_t> givenClientIp,
                                        uint32_t operation) {
  HAVLO_LOG(kLogInfo, "DDHCP: ProcessLspDdhcpConfig called for lspid: [%1] op [%2]", lspId, operation);
  const auto p = host_->PortByLsp(lspId);
  if (!p) {
    HAVLO_LOG(kLogError, "DDHCP: LogSwitchPortInfo not found corresponding to LSP ID[%1].", lspId);
    return;
  }
  if (p->portId.empty() || p->vifId.empty() || p->lswitchId.empty() || p->hostSwitchId.empty()) {
    HAVLO_LOG(kLogInfo, "DDHCP: either portID/vifID/lswitchID/hostSwitchIDis not populated in LogSwitchPortInfo.");
    return;
  }
  if (operation == OPERATION_DELETE) {
    SendDdhcpDelete(p->portId, p->hostSwitchId);
    return;
  }
  DdhcpServerConfig config;
  if (!GetLsDdhcpConfig(p->lswitchId, &config)) {
    SendDdhcpDelete(p->portId, p->hostSwitchId);
    HAVLO_LOG(kLogError, "LS DDHCP config not present for lsp[%1], ls[%2]", lspId, Outside(p->lswitchId));
    return;
  }
  HAVLO_LOG(kLogDebug, "Building DDHCP config msg for lsp[%1], ls[%2]", lspId, Outside(p->lswitchId));
  SendDdhcpConfig(p->portId, p->hostSwitchId, config);
  uint64_t mac = 0;
  if (!GetVifMac(p->vifId, &mac)) return;
  DhcpOptionMap options;
  uint32_t clientIp = givenClientIp.value_or(0);
  if (GetDdhcpBindingInfo(lspId, mac, &options, &clientIp))
    SendDdhcpBinding(p->portId, p->hostSwitchId, options, clientIp, mac);
  else
    SendDdhcpDelete(p->portId, p->hostSwitchId);
}

void IpDiscovery::ResendDdhcp() {
  std::vector<std::string> switches;
  for (const auto& [ls, bindings] : lsStaticBindingsMap_) switches.push_back(ls);
  for (const std::string& ls : switches) {
    DdhcpServerConfig config;
    if (!GetLsDdhcpConfig(ls, &config)) continue;
    HAVLO_LOG(kLogInfo, "DDHCP: channel up, the DDHCP config of LS [%1] goes to its ports again", ls);
    ProcessLSDDHCPConfig(ls, config, OPERATION_UPDATE);
  }
}

bool IpDiscovery::GetDdhcpBindingInfo(const std::string& lspId, uint64_t mac, DhcpOptionMap* options,
                                      uint32_t* clientIp) {
  const auto p = host_->PortByLsp(lspId);
  if (!p || p->lswitchId.empty()) {
    HAVLO_LOG(kLogInfo, "DDHCP: LS Id corresponding to LSP ID [%1] not found.", lspId);
    return false;
  }
  const std::string& ls = p->lswitchId;
  if (auto it = lsOptionsMap_.find(ls); it != lsOptionsMap_.end()) {
    HAVLO_LOG(kLogDebug, "DDHCP: LS Id [%1] options found and read.", ls);
    *options = it->second;
  }
  auto bindings = lsStaticBindingsMap_.find(ls);
  if (bindings == lsStaticBindingsMap_.end()) {
    HAVLO_LOG(kLogDebug, "DDHCP: No static bindings present for the LS [%1].", ls);
  } else if (auto b = bindings->second.find(mac); b == bindings->second.end()) {
    HAVLO_LOG(kLogDebug, "DDHCP: No static bindings present for the VIF MAC [%1].", mac);
  } else {
    *clientIp = b->second.ip;
    for (const auto& [code, value] : b->second.options) (*options)[code] = value;
  }
  if (*clientIp == 0 && !GetDdhcpClientIp(lspId, clientIp)) {
    HAVLO_LOG(kLogInfo, "DDHCP: No dynamic client IP set for LSP [%1].", lspId);
    return false;
  }
  return true;
}

bool IpDiscovery::GetDdhcpClientIp(const std::string& lspId, uint32_t* ip) {
  const auto value = host_->DesiredProperty(ObjType::LOG_SWITCH_PORT_CONFIG, lspId, Prop::LSP_DDHCP_CLIENT_IP_ADDR);
  if (!value) return false;
  db::LogSwitchPortConfigMsg msg;
  if (!msg.ParseFromString(*value) || !msg.has_ddhcp_client_ip_addr() || !msg.ddhcp_client_ip_addr().has_ipv4()) {
    HAVLO_LOG(kLogError, "DDHCP: No dynamic client IP found in config cache for LSP [%1].", lspId);
    return false;
  }
  *ip = msg.ddhcp_client_ip_addr().ipv4();
  return true;
}

bool IpDiscovery::GetLsDdhcpConfig(const std::string& lsId, DdhcpServerConfig* out) {
  const auto value = host_->DesiredProperty(ObjType::LOG_SWITCH_CONFIG, lsId, Prop::LS_DDHCP_CONFIG);
  if (!value) return false;
  db::LogSwitchConfigMsg msg;
  if (!msg.ParseFromString(*value) || !msg.has_ddhcp_config()) return false;
  HAVLO_LOG(kLogInfo, "DDHCP: Got LS config from statecache [%1].", lsId);
  *out = DdhcpConfigFromMsg(msg.ddhcp_config());
  return true;
}

bool IpDiscovery::PortHasDdhcp(const std::string& lspId) {
  const auto p = host_->PortByLsp(lspId);
  DdhcpServerConfig config;
  return p && !p->lswitchId.empty() && GetLsDdhcpConfig(p->lswitchId, &config);
}

DdhcpStaticBindingMap IpDiscovery::BuildStaticBindings(const DdhcpServerConfig& config) const {
  DdhcpStaticBindingMap out;
  for (const auto& b : config.staticBindings) {
    // Bindings are found by the client's MAC: one without a MAC can never apply (and two of
    // them would collide).
    if (!b.mac) {
      HAVLO_LOG(kLogError, "DDHCP: static binding without a MAC address skipped").AddTag("errorCode:LCP00001");
      continue;
    }
    DdhcpStaticBinding binding;
    binding.ip = b.ip.value_or(0);
    if (b.options && dhcpOptions_) dhcpOptions_->ParseOptions(*b.options, &binding.options);
    out.emplace(*b.mac, std::move(binding));
  }
  return out;
}

}  // namespace Havlo
