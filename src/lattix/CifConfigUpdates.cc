// The update side of the CIF configuration service: the cache's notifications become CIF
// states and the records pushed to the guests.
#include <optional>

#include "lattix/CifConfigService.h"
#include "lattix/LattixLog.h"
#include "lattix/SpanContext.h"
#include "platform/wft/WorkflowUtil.h"

namespace xal::Lattix {

namespace db = ostrad::xal::cairndb;

namespace {

std::string Uuid(const std::string& id) { return GetUUIDFormatString(id); }

// Compares by serialized bytes, as protobuf's lite messages have no comparison of their own.
// Presence counts besides value: an ipv4 that is set to 0 differs from one that is not set.
bool Differs(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) {
  return a.SerializeAsString() != b.SerializeAsString();
}

// The gateway of a subnet (first IPv4, else first IPv6, with the prefix length); none without
// an address.
std::optional<db::IpPrefixMsg> GatewayOf(const db::IpSubnetAddressMsg& subnet) {
  db::IpPrefixMsg gw;
  // With two IPv4 addresses, one IPv6 address and length 24, the first IPv4 address with /24
  // results and the others are dropped.
  if (subnet.ipv4_size() > 0)
    gw.set_ipv4(subnet.ipv4(0));
  else if (subnet.ipv6_size() > 0)
    gw.set_ipv6(subnet.ipv6(0));
  else
    return std::nullopt;
  gw.set_prefix_length(subnet.prefix_length());
  return gw;
}

// The gateway an entry holds (IPv4, else IPv6, with its prefix length); none when empty.
std::optional<db::IpPrefixMsg> GatewayOf(const db::IpPrefixMsg& held) {
  // Built field by field instead of copied, so that an entry holding both address families yields
  // the same bytes as the gateway taken from a subnet. The byte comparison in Differs depends on
  // that.
  db::IpPrefixMsg gw;
  if (held.has_ipv4())
    gw.set_ipv4(held.ipv4());
  else if (held.has_ipv6())
    gw.set_ipv6(held.ipv6());
  else
    return std::nullopt;
  gw.set_prefix_length(held.prefix_length());
  return gw;
}

std::string GatewayText(const db::IpPrefixMsg& gw) {
  return "IPv4[" + Ipv4Text(gw.ipv4()) + "], IPv6[" + Ipv6BytesToString(gw.ipv6()) + "](" + gw.ShortDebugString() +
         ")";
}

}  // namespace

// Sends each update to the port or router port side by its type. Both sides change cifStates_ and
// push their own records before the next update is looked at, so a later update in the list builds
// on the state the earlier ones left.
void CifConfigService::ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) {
  const xal::wft::WorkflowUtil span("Lattix::CifConfigService::ProcessCacheUpdateMsg", xal::wft::TraceLevel{2});
  for (const CIFConfigUpdateMsg& item : updates) {
    for (const auto& [type, info] : item.updates) {
      if (type == UPDATE_MSG_TYPE_LRP_SUBNET) {
        ProcessLRPUpdate(info, type, item.entityId);
      } else if (type == UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT || type == UPDATE_MSG_TYPE_LSP_ADDR_BINDING ||
                 type == UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT || type == UPDATE_MSG_TYPE_LSP_SWITCH_ID) {
        ProcessLSPUpdate(info, type, item.entityId, item.spanContext);
      } else {
        LX_LOG(kLxDebug, "Ignoring update %d from cache", static_cast<int>(type));
      }
    }
  }
}

void CifConfigService::ProcessLSPUpdate(const CIFUpdateInfo& info, uint16_t type, const std::string& lspId,
                                        const std::string& spanContext) {
  // Declared outside the if so that the span lasts until the method returns and covers the
  // handling in the switch below. Without a span context none is opened.
  std::optional<xal::wft::WorkflowUtil> span;
  if (!spanContext.empty()) {
    db::SpanContextMsg ctx;
    ctx.ParseFromString(spanContext);
    LX_LOG(kLxDebug,
           "Process LSP update with workflow tracing info: high trace id %lu, low trace id %lu, span id %lu, parent "
           "id %lu",
           static_cast<unsigned long>(ctx.trace_id_high()), static_cast<unsigned long>(ctx.trace_id_low()),
           static_cast<unsigned long>(ctx.span_id()), static_cast<unsigned long>(ctx.parent_span_id()));
    span.emplace(TraceInfoOf(spanContext), "Lattix::CifConfigService::ProcessLSPUpdate");
    xal::wft::WorkflowUtil::SetCurSpanTag("LSP-ID", Uuid(lspId));
    xal::wft::WorkflowUtil::SetCurSpanTag("updateType", UpdateMsgTypeToString(type));
  }
  switch (type) {
    case UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT:
      ProcessAttachment(info, lspId);
      break;
    case UPDATE_MSG_TYPE_LSP_ADDR_BINDING:
      ProcessAddressBinding(info, lspId);
      break;
    case UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT: {
      // A new link changes nothing here: gateways arrive through the subnet and switch id updates.
      // A removed link takes its router port's gateway from the CIFs.
      if (info.isSet) break;
      db::LogSwitchPortLinkAttachmentMsg link;
      link.ParseFromString(info.value);
      std::list<CifConfigInfo> out;
      // The serialized link id is the key that gwLrpId is compared with, so it must stay in this
      // raw form; the UUID text is for logs.
      DeleteGateways(link.link_id().SerializeAsString(), out);
      // Sent as set although something was removed: the CIF itself remains, and its record now
      // goes out with an empty gateway.
      SendCIFConfigUpdate(out, true);
      break;
    }
    // ProcessCacheUpdateMsg lets four types through and three have their case above, so the switch
    // id arrives here. A further type admitted there needs its own case, or its value would be
    // parsed as a switch id.
    default:
      ProcessSwitchId(info, lspId);
      break;
  }
}

void CifConfigService::RemoveFromEndpoint(const std::string& endpoint, const std::string& lspId) {
  auto list = endpointCifs_.find(endpoint);
  if (list == endpointCifs_.end()) return;
  // remove() drops each occurrence, so one call is enough even if repeated attachments appended
  // the id more than once. The list goes with its last id, which keeps endpoints without CIFs out
  // of the map.
  list->second.remove(lspId);
  if (list->second.empty()) endpointCifs_.erase(list);
}

// Creates, changes or deletes a CIF's state. The other updates work on a state that this method
// has made, so the attachment has to come before the address binding.
void CifConfigService::ProcessAttachment(const CIFUpdateInfo& info, const std::string& lspId) {
  db::LogSwitchPortVifAttachmentMsg att;
  att.ParseFromString(info.value);
  const uint32_t kind = att.vif_type();
  if (kind != kAttachmentIndependent && kind != kAttachmentChild) return;
  const std::string uuid = Uuid(lspId);
  std::string endpoint = kLocalClientEndpoint;
  // On a hypervisor the parent VIF id tells which guest gets the record; elsewhere the one local
  // endpoint serves for each CIF, and neither a parent nor a vlan is demanded.
  if (OnHypervisor()) {
    endpoint = att.parent_vif_id();
    if (endpoint.empty()) {
      // An independent attachment without a parent is skipped quietly; for a child it is an error,
      // because its records would have no receiver. The same split applies to the vlan below.
      if (kind == kAttachmentChild) {
        LX_LOG(kLxError, "RPC server recvd invalid host VIF ID for CIF LSPID[%s]", uuid.c_str())
            .tag("errorCode:LX00202");
      }
      return;
    }
  }
  auto state = cifStates_.find(lspId);
  if (!info.isSet) {
    LX_LOG(kLxDebug, "Delete CIF[%s] attach configs", uuid.c_str());
    if (state == cifStates_.end()) {
      LX_LOG(kLxDebug, "CIF %s not found in update list, ignoring update", uuid.c_str());
      return;
    }
    // A copy, because the record's endpoint is still needed after the erase has destroyed the
    // state.
    const CifConfigInfo last = state->second.config;
    SendCIFConfigUpdate({last}, false);
    cifStates_.erase(state);
    RemoveFromEndpoint(last.endpoint, lspId);
    return;
  }
  if (!att.has_app_id() || att.app_id().empty()) {
    LX_LOG(kLxError, "RPC server recvd invalid appID config for CIF LSPID[%s]", uuid.c_str()).tag("errorCode:LX00202");
    return;
  }
  if (OnHypervisor() && (!att.has_vlan() || att.vlan() == 0)) {
    if (kind == kAttachmentChild) {
      LX_LOG(kLxError, "RPC server recvd invalid vlan config for CIF LSPID[%s]", uuid.c_str())
          .tag("errorCode:LX00202");
    }
    return;
  }
  const uint16_t vlan = static_cast<uint16_t>(att.vlan());
  std::list<CifConfigInfo> out;
  if (state != cifStates_.end()) {
    CifConfigInfo& c = state->second.config;
    // The four attachment fields are compared one by one, so a repeated notification causes no
    // second push. A field added to the attachment part must join this test, or a change in it
    // alone would be ignored.
    if (c.appId == att.app_id() && c.vlan == vlan && c.endpoint == endpoint && c.cifId == att.vif_id()) {
      LX_LOG(kLxDebug, "No configs updated: Ignoring update for CIF LSPID[%s] update msg: %s", uuid.c_str(),
             Text(att.ShortDebugString()).c_str());
      return;
    }
    LX_LOG(kLxDebug, "Update CIF[%s] attach configs to %s", uuid.c_str(), Text(att.ShortDebugString()).c_str());
    // A CIF that moves to another guest leaves the old one: it is told so and forgets it.
    if (!c.endpoint.empty() && c.endpoint != endpoint) {
      // Has to run before c.endpoint is overwritten, since the removal must carry the old guest's
      // endpoint. Without an address the old guest gets no removal message, but the id still
      // leaves its list.
      if (state->second.addrSet) SendCIFConfigUpdate({c}, false);
      RemoveFromEndpoint(c.endpoint, lspId);
    }
    c.appId = att.app_id();
    c.vlan = vlan;
    c.endpoint = endpoint;
    c.cifId = att.vif_id();
    // The whole state is passed on, so an address and gateway learned earlier go out together with
    // the new attachment.
    if (state->second.addrSet) AppendConfigIfComplete(state->second, out);
  } else {
    LX_LOG(kLxDebug, "Add configs for a new CIF %s %s", uuid.c_str(), Text(att.ShortDebugString()).c_str());
    // A fresh state has no address yet, so out stays empty and nothing is pushed for it here. The
    // address binding completes the record.
    CifConfigState fresh;
    fresh.vifSet = true;
    fresh.config.appId = att.app_id();
    fresh.config.vlan = vlan;
    fresh.config.endpoint = endpoint;
    fresh.config.cifId = att.vif_id();
    cifStates_.emplace(lspId, std::move(fresh));
  }
  endpointCifs_[endpoint].push_back(lspId);
  SendCIFConfigUpdate(out, true);
}

void CifConfigService::ProcessAddressBinding(const CIFUpdateInfo& info, const std::string& lspId) {
  const std::string uuid = Uuid(lspId);
  auto it = cifStates_.find(lspId);
  // Bindings also arrive for ports that are no CIF, or whose attachment was refused. They are
  // dropped, not kept for later.
  if (it == cifStates_.end()) {
    LX_LOG(kLxDebug, "RPC server rcvd address binding update for non-existing CIF:%s", uuid.c_str());
    return;
  }
  CifConfigState& state = it->second;
  db::LogSwitchPortAddressBindingMsg b;
  b.ParseFromString(info.value);
  std::list<CifConfigInfo> out;
  if (!info.isSet) {
    const auto& ip = state.config.ip;
    LX_LOG(kLxDebug, "Address binding deleted forCIF LSPID[%s] \n old addr binding: IPv4[%s], IPv6[%s](%s) %s(%s)",
           uuid.c_str(), Ipv4Text(ip.ipv4()).c_str(), Ipv6BytesToString(ip.ipv6()).c_str(),
           ip.ShortDebugString().c_str(), MacToString(state.config.mac.mac()).c_str(),
           state.config.mac.ShortDebugString().c_str());
    // The attachment and the gateway stay, so a later binding completes the state again at once.
    // Clearing the addresses also makes that binding count as a change, even if it brings the same
    // values.
    state.addrSet = false;
    state.config.mac.Clear();
    state.config.ip.Clear();
    // Appended directly, because AppendConfigIfComplete would refuse a state whose addrSet is
    // false and the guest would not learn that the address is gone.
    out.push_back(state.config);
    SendCIFConfigUpdate(out, true);
    return;
  }
  if (!b.has_mac() || !b.has_ip()) {
    LX_LOG(kLxError, "RPC server rcvd invalid configurations for CIF LSPID[%s] update msg: %s", uuid.c_str(),
           Text(b.ShortDebugString()).c_str())
        .tag("errorCode:LX00202");
    return;
  }
  // The prefix length comes from the binding itself and not from its ip message. Both sides of the
  // comparison below are built this way, so equal bindings give equal bytes.
  db::IpPrefixMsg ip;
  if (b.ip().has_ipv4()) ip.set_ipv4(b.ip().ipv4());
  if (b.ip().has_ipv6()) ip.set_ipv6(b.ip().ipv6());
  if (b.has_prefix_length()) ip.set_prefix_length(b.prefix_length());
  // A changed nsgStatus alone is enough to push the record again.
  if (!Differs(b.mac(), state.config.mac) && !Differs(ip, state.config.ip) &&
      info.nsgStatus == state.config.nsgStatus) {
    LX_LOG(6, "No configs updated: Ignoring update for CIF LSPID[%s] update msg: %s", uuid.c_str(),
           Text(b.ShortDebugString()).c_str());
    return;
  }
  LX_LOG(kLxDebug, "Changing address bindings forCIF LSPID[%s] to addr binding: %s", uuid.c_str(),
         Text(b.ShortDebugString()).c_str());
  state.addrSet = true;
  state.config.mac = b.mac();
  state.config.ip = ip;
  state.config.nsgStatus = info.nsgStatus;
  // A gateway is looked up when the switch is known and no gateway is held yet. Otherwise the
  // record goes out as it stands, with or without a gateway.
  if (state.lsId.empty() || state.gwSet) {
    AppendConfigIfComplete(state, out);
  } else {
    UpdateGatewayIp(lspId, true, out);
    // UpdateGatewayIp appends the record itself when it finds a gateway. An empty list means that
    // it found none, and the record is sent without one. This way the binding yields one record,
    // not two.
    if (out.empty()) AppendConfigIfComplete(cifStates_[lspId], out);
  }
  SendCIFConfigUpdate(out, true);
}

void CifConfigService::ProcessSwitchId(const CIFUpdateInfo& info, const std::string& lspId) {
  auto it = cifStates_.find(lspId);
  if (!info.isSet) {
    // The gateway already held is kept; without a switch id the CIF just no longer matches a
    // router port's update.
    if (it != cifStates_.end()) it->second.lsId.clear();
    return;
  }
  db::UuidMsg ls;
  ls.ParseFromString(info.value);
  const std::string lsId = ls.SerializeAsString();
  if (lsId.empty()) {
    LX_LOG(kLxError, "Empty LS ID in update rcvd fromcache for LSP[%s]", Uuid(lspId).c_str());
    return;
  }
  if (it != cifStates_.end()) {
    it->second.lsId = lsId;
    LX_LOG(kLxDebug, "Update LS ID for CIF LSP %s to %s", Uuid(lspId).c_str(), Uuid(lsId).c_str());
  } else {
    LX_LOG(kLxDebug, "Update LS ID for LSP %s to %s", Uuid(lspId).c_str(), Uuid(lsId).c_str());
  }
  std::list<CifConfigInfo> out;
  // Runs also for a port without a CIF state: it may be the switch's link port, in which case the
  // gateway goes to the CIFs on that switch.
  UpdateGatewayIp(lspId, true, out);
  SendCIFConfigUpdate(out, true);
}

// Takes the gateway from the CIFs that got it from this router port and appends their records. The
// caller sends them, so one push covers them all.
void CifConfigService::DeleteGateways(const std::string& lrpId, std::list<CifConfigInfo>& out) {
  for (auto& [lsp, state] : cifStates_) {
    // A CIF without a gateway has none to lose, also when the router port id is empty.
    if (!state.gwSet || state.gwLrpId != lrpId) continue;
    LX_LOG(kLxDebug, "Delete gateway IP for CIF: %s ", Uuid(lsp).c_str());
    state.config.gateway.Clear();
    state.gwLrpId.clear();
    state.gwSet = false;
    out.push_back(state.config);
  }
}

void CifConfigService::ProcessLRPUpdate(const CIFUpdateInfo& info, uint16_t type, const std::string& lrpId) {
  if (type != UPDATE_MSG_TYPE_LRP_SUBNET) return;
  db::IpSubnetAddressMsg subnet;
  subnet.ParseFromString(info.value);
  const auto gw = GatewayOf(subnet);
  // Tested before set and delete part ways, so a deletion whose subnet holds no address also ends
  // here.
  if (!gw) {
    LX_LOG(kLxDebug, "LRP update received %s with no gateway IP", Uuid(lrpId).c_str());
    return;
  }
  LX_LOG(kLxDebug, "LRP update received %s with gwIP %s", Uuid(lrpId).c_str(), GatewayText(*gw).c_str());
  std::list<CifConfigInfo> out;
  if (!info.isSet) {
    DeleteGateways(lrpId, out);
    // The full sync's sweep names the router-linked port instead of its router port: the
    // gateways go that the port's router port gave.
    CIFConfigEntry link;
    if (out.empty() && cache_ && cache_->QueryByLspId(lrpId, &link) && link.type == kEntryLinkLsp)
      DeleteGateways(link.lrpId, out);
  } else {
    UpdateGatewayIp(lrpId, false, out);
  }
  SendCIFConfigUpdate(out, true);
}

// Finds the gateway for an id and appends a record for each complete CIF that it changes. A CIF's
// port id fetches the gateway of its switch for that CIF alone; a link port or router port id
// spreads its gateway to the CIFs with the same switch id.
void CifConfigService::UpdateGatewayIp(const std::string& id, bool byLsp, std::list<CifConfigInfo>& out) {
  if (!cache_) return;
  CIFConfigEntry entry;
  if (!byLsp) {
    if (!cache_->QueryByLrpId(id, &entry)) return;
  } else {
    cache_->QueryByLspId(id, &entry);
  }
  // Without this test an empty switch id would match the CIFs whose lsId is not known yet, and
  // they would get a foreign gateway.
  if (entry.lsId.empty()) return;
  if (byLsp && (entry.type == kEntryChildCif || entry.type == kEntryIndependentVif)) {
    auto it = cifStates_.find(id);
    if (it == cifStates_.end()) {
      LX_LOG(kLxDebug, "Not found CIF %s in update list, ignoring update", Uuid(id).c_str());
      return;
    }
    CIFConfigEntry link;
    cache_->GetLinkLSPEntryByLS(entry.lsId, &link);
    const auto gw = GatewayOf(link.gateway);
    if (!gw) return;
    LX_LOG(kLxDebug, "Found a valid gwIP for LRP[%s] connected to LS[%s]: %s", Uuid(link.lrpId).c_str(),
           Uuid(entry.lsId).c_str(), gw->ShortDebugString().c_str());
    // An unchanged gateway leaves out empty, so the caller sees that nothing was appended.
    if (!Differs(*gw, it->second.config.gateway)) return;
    it->second.config.gateway = *gw;
    it->second.gwSet = true;
    // Remembers which router port gave the gateway; DeleteGateways finds the CIF again through
    // this id.
    it->second.gwLrpId = link.lrpId;
    LX_LOG(kLxDebug, "Update gwIP for CIF: %s to %s", Uuid(id).c_str(), GatewayText(*gw).c_str());
    AppendConfigIfComplete(it->second, out);
    return;
  }
  if (byLsp && entry.type != kEntryLinkLsp) return;
  const auto gw = GatewayOf(entry.gateway);
  if (!gw) return;
  LX_LOG(kLxDebug, "Found a valid gwIP for LRP[%s] connected to LS[%s]: %s", Uuid(entry.lrpId).c_str(),
         Uuid(entry.lsId).c_str(), GatewayText(*gw).c_str());
  for (auto& [lsp, state] : cifStates_) {
    // The state is updated even if the CIF has no address yet. The gateway then waits there and
    // goes out with the address binding.
    if (state.lsId != entry.lsId || !Differs(*gw, state.config.gateway)) continue;
    LX_LOG(kLxDebug, "Update gwIP for CIF (appID:%s) connected to LS :%s", Text(state.config.appId).c_str(),
           Uuid(entry.lsId).c_str());
    state.config.gateway = *gw;
    state.gwSet = true;
    state.gwLrpId = entry.lrpId;
    LX_LOG(kLxDebug, "Update gwIP for CIF: %s  to %s", Uuid(lsp).c_str(), GatewayText(*gw).c_str());
    AppendConfigIfComplete(state, out);
  }
}

void CifConfigService::AppendConfigIfComplete(const CifConfigState& state, std::list<CifConfigInfo>& out) {
  LX_LOG(kLxDebug, "The update state of config is vif[%d] addr[%d] gw[%d]", state.vifSet ? 1 : 0,
         state.addrSet ? 1 : 0, state.gwSet ? 1 : 0);
  // The gateway is not required: with vif 1, addr 1 and gw 0 the record is appended with an empty
  // gateway, and it is appended again once a gateway arrives.
  if (state.vifSet && state.addrSet) out.push_back(state.config);
}

}  // namespace xal::Lattix
