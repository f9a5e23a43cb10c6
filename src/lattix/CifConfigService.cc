// The CIF configuration service: its two calls, the pushes to the guests and the message
// forms of protocol versions 1.0 and 1.1.
#include "lattix/CifConfigService.h"

#include <cstdio>

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "platform/wft/WorkflowUtil.h"

namespace xal::Lattix {

namespace lcp = ostrad::xal::lcp;

// Code -1 is reported as HEALTHY; other codes give the part of the status text before its first
// colon, so "A: b" becomes "A". Without a colon, find returns npos and substr keeps the whole
// text.
void StatusToText(const xal::rpc::Status& status, std::string& out) {
  if (status.code == -1) {
    out = "HEALTHY";
    return;
  }
  const std::string text = status.ToString();
  out = text.substr(0, text.find(':'));
}

namespace {

// Both prefixes are six characters long, and SendCIFConfigUpdate relies on that to cut them off.
// An address without IPv4 is treated as IPv6.
std::string AddressText(const ostrad::xal::cairndb::IpPrefixMsg& ip) {
  return ip.has_ipv4() ? "IPv4: " + Ipv4Text(ip.ipv4()) : "IPv6: " + Ipv6BytesToString(ip.ipv6());
}

}  // namespace

// Used for log lines only. A gateway that has neither address is still printed as IPv6 here, while
// BuildCifConfigResponse leaves it out of the message.
std::string ConfigText(const CifConfigInfo& c) {
  std::string text = AddressText(c.ip) + ", MAC: " + MacToString(c.mac.mac());
  text += c.gateway.has_ipv4() ? ", Gateway IPv4: " + Ipv4Text(c.gateway.ipv4())
                               : ", Gateway IPv6: " + Ipv6BytesToString(c.gateway.ipv6());
  return text;
}

CifConfigService::CifConfigService(const boost::intrusive_ptr<Channel>& channel,
                                   const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                                   const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmt)
    : channel_(channel), cache_(cache), connectionMgmt_(connectionMgmt) {}

CifConfigService::~CifConfigService() = default;

void CifConfigService::Stop() {
  LattixLock lock(LattixGlobalLock());
  // Unregistering needs the cache, so it comes before the reset. On a second Stop the pointer is
  // already null and the step is skipped.
  if (cache_) cache_->UnregisterObserver(this);
  cache_.reset();
  channel_.reset();
  connectionMgmt_.reset();
}

// Also false after Stop, which drops the channel.
bool CifConfigService::OnHypervisor() const { return channel_ && channel_->GetNodeType() == kNodeTypeHypervisor; }

bool CifConfigService::GetClientEndpoint(const xal::rpc::ServerContext& context, std::string& out) {
  return ClientEndpointOf(channel_.get(), context, out);
}

// The key handed out is the caller's endpoint itself. No session is stored: Subscribe works the
// endpoint out again from its own context and compares, so a key is accepted only from a call that
// resolves to the same endpoint.
void CifConfigService::Session(const xal::rpc::ServerContext& context, const lcp::SessionRequestMsg& /*request*/,
                               const xal::rpc::CallHandle& call) {
  LattixLock lock(LattixGlobalLock());
  std::string endpoint;
  if (!GetClientEndpoint(context, endpoint)) {
    LX_LOG(kLxError, "Failed to get endpoint for client session request").tag("errorCode:LX00010");
    call->Finish(xal::rpc::AppStatus::NOT_FOUND("Invalid client request"));
    return;
  }
  LX_LOG(kLxDebug, "New session request received [endpoint:%s]", Text(endpoint).c_str());
  lcp::SessionResponseMsg reply;
  reply.set_client_key(endpoint);
  call->Reply(reply);
}

void CifConfigService::Subscribe(const xal::rpc::ServerContext& context, const lcp::SubscribeRequestMsg& request,
                                 const xal::rpc::CallHandle& call) {
  LattixLock lock(LattixGlobalLock());
  std::string endpoint;
  if (!GetClientEndpoint(context, endpoint)) {
    LX_LOG(kLxError, "Failed to get endpoint for client subscription request").tag("errorCode:LX00010");
    call->Finish(xal::rpc::AppStatus::NOT_FOUND("Invalid client request"));
    return;
  }
  if (request.client_key() != endpoint) {
    LX_LOG(kLxError, "Invalid client key in the subscription request %s", Text(request.client_key()).c_str())
        .tag("errorCode:LX00207");
    call->Finish(xal::rpc::AppStatus::FAILED_PRECONDITION("Invalid client key in the subscription request"));
    return;
  }
  LX_LOG(kLxDebug, "Subscription request received from:%s", Text(endpoint).c_str());
  // There is one handle per endpoint, so a repeated subscription replaces the earlier one. The
  // handle is stored before the configs are sent, and under the same lock, so an endpoint with no
  // CIFs yet is still subscribed and can be reached by later updates.
  DeleteCallHandle(request.client_key());
  callHandles_[request.client_key()] = call;
  auto list = endpointCifs_.find(endpoint);
  if (list == endpointCifs_.end()) return;
  for (const std::string& lsp : list->second) {
    const CifConfigState& state = cifStates_[lsp];
    // A CIF goes out only when both its VIF and its address parts are known; an incomplete one is
    // passed over and the loop goes on with the rest.
    if (!state.vifSet || !state.addrSet) continue;
    lcp::CifConfigResponseMsg response;
    BuildCifConfigResponse(state.config, &response, true);
    LX_LOG(kLxDebug, "Sending CIF configs to guest %s %s, %s", Text(endpoint).c_str(),
           response.ShortDebugString().c_str(), ConfigText(state.config).c_str());
    // The call is not finished after these writes: it stays open in callHandles_, where
    // SendCIFConfigUpdate finds it for further messages.
    call->Write(response);
  }
}

// An empty result means that no handle is stored for the endpoint, which differs from a handle
// whose call has a bad status. Takes no lock itself, so the caller must hold LattixGlobalLock, as
// GetCallHandleStatusText does.
std::optional<xal::rpc::Status> CifConfigService::GetCallHandleStatus(const std::string& endpoint) {
  auto it = callHandles_.find(endpoint);
  if (it == callHandles_.end()) {
    LX_LOG(kLxDebug, "Call handle not found for VIF [%s]", Text(endpoint).c_str());
    return std::nullopt;
  }
  return it->second->status();
}

// On false, out is left as it was.
bool CifConfigService::GetCallHandleStatusText(const std::string& endpoint, std::string& out) {
  LattixLock lock(LattixGlobalLock());
  auto status = GetCallHandleStatus(endpoint);
  if (!status) return false;
  StatusToText(*status, out);
  return true;
}

// Drops the stored reference without finishing the call. An unknown endpoint is ignored, which
// lets Subscribe call this every time.
void CifConfigService::DeleteCallHandle(const std::string& endpoint) {
  auto it = callHandles_.find(endpoint);
  if (it == callHandles_.end()) return;
  LX_LOG(kLxDebug, "Delete the call handle for the VIF [%s]", Text(endpoint).c_str());
  callHandles_.erase(it);
}

// Fills the message for both set and delete. The protocol version matters only for a set: SET_V1_1
// if the endpoint's runtime version is 1.1, otherwise SET, which is also the choice when
// connectionMgmt_ is null. A delete carries the same address, MAC, VLAN and gateway fields, but no
// nsg.
void CifConfigService::BuildCifConfigResponse(const CifConfigInfo& cfg, lcp::CifConfigResponseMsg* out, bool isSet) {
  out->set_client_key(cfg.endpoint);
  if (!isSet) {
    out->set_operation(lcp::CifConfigResponseMsg::DELETE);
  } else if (connectionMgmt_ && connectionMgmt_->GetRuntimeVersion(cfg.endpoint) == VERSION_1_1) {
    LX_LOG(kLxDebug, "Process cif config response with version 1.1");
    out->set_operation(lcp::CifConfigResponseMsg::SET_V1_1);
  } else {
    LX_LOG(kLxDebug, "Process cif config response with version 1.0");
    out->set_operation(lcp::CifConfigResponseMsg::SET);
  }
  lcp::CifConfigMsg* c = out->mutable_config();
  c->set_app_id(cfg.appId);
  if (cfg.ip.has_ipv4())
    c->mutable_ip()->set_ipv4(cfg.ip.ipv4());
  else
    c->mutable_ip()->set_ipv6(cfg.ip.ipv6());
  c->mutable_ip()->set_prefix_length(cfg.ip.prefix_length());
  c->set_mac(cfg.mac.mac());
  c->set_vlan(cfg.vlan);
  // Calling mutable_gateway() would make the field present, so it is called only when the config
  // has a gateway address; otherwise the guest sees no gateway at all.
  if (cfg.gateway.has_ipv4()) {
    c->mutable_gateway()->set_ipv4(cfg.gateway.ipv4());
    c->mutable_gateway()->set_prefix_length(cfg.gateway.prefix_length());
  } else if (cfg.gateway.has_ipv6()) {
    c->mutable_gateway()->set_ipv6(cfg.gateway.ipv6());
    c->mutable_gateway()->set_prefix_length(cfg.gateway.prefix_length());
  }
  c->set_cif_id(cfg.cifId);
  // The nsg field has three outcomes: false, true, or left unset when nsgStatus is neither value,
  // so the guest can tell "off" from "not stated".
  if (isSet && cfg.nsgStatus == NSG_FALSE) c->set_nsg(false);
  if (isSet && cfg.nsgStatus == NSG_TRUE) c->set_nsg(true);
}

// Sends each config to the guest named by its own endpoint, so one list may serve several guests.
// It reads callHandles_ without locking, so the caller must hold LattixGlobalLock.
void CifConfigService::SendCIFConfigUpdate(const std::list<CifConfigInfo>& configs, bool isSet) {
  for (const CifConfigInfo& cfg : configs) {
    const xal::wft::WorkflowUtil span("Lattix::CifConfigService::SendCIFConfigUpdate", xal::wft::TraceLevel{2});
    auto it = callHandles_.find(cfg.endpoint);
    if (it == callHandles_.end()) {
      LX_LOG(kLxDebug, "Guest[%s] hasn't subscribed to receive configurations yet", Text(cfg.endpoint).c_str());
      // A guest without a handle does not hold up the others; when it subscribes, Subscribe sends
      // it the complete configs held in cifStates_.
      continue;
    }
    lcp::CifConfigResponseMsg response;
    BuildCifConfigResponse(cfg, &response, isSet);
    const std::string text = ConfigText(cfg);
    // The tag name already gives the address family, so substr(6) removes the prefix: "IPv4: x" is
    // tagged as "x".
    xal::wft::WorkflowUtil::SetCurSpanTag(cfg.ip.has_ipv4() ? "IPv4" : "IPv6", AddressText(cfg.ip).substr(6));
    xal::wft::WorkflowUtil::SetCurSpanTag("MAC", MacToString(cfg.mac.mac()));
    // The tag tells only set from delete; a version 1.1 message, sent as SET_V1_1, is tagged SET
    // as well.
    xal::wft::WorkflowUtil::SetCurSpanTag("operation", std::string(isSet ? "SET" : "DELETE"));
    LX_LOG(kLxInfo, "Sending CIF configs to guest %s %s, %s", Text(cfg.endpoint).c_str(),
           response.ShortDebugString().c_str(), text.c_str());
    it->second->Write(response);
  }
}

}  // namespace xal::Lattix
