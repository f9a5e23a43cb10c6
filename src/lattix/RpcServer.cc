#include "lattix/RpcServer.h"

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "lattix/LattixSettings.h"

namespace xal::Lattix {

RpcServer::RpcServer(const boost::intrusive_ptr<Channel>& channel, xal::AsioXalProvider* provider,
                     uint16_t serverPort, const xal::RetryPolicy& initialRetryPolicy,
                     const xal::RetryPolicy& reconnectRetryPolicy,
                     const xal::net::ConnectionOptions& connectionOptions)
    : channel_(channel),
      provider_(provider),
      serverPort_(serverPort),
      initialRetryPolicy_(initialRetryPolicy),
      reconnectRetryPolicy_(reconnectRetryPolicy),
      connectionOptions_(connectionOptions) {}

RpcServer::~RpcServer() {
  Stop();
  LattixLock lock(LattixGlobalLock());
  keepers_.clear();
}

void RpcServer::RegisterServices(const boost::intrusive_ptr<CifConfigService>& cifConfigService,
                                 const boost::intrusive_ptr<ConnectionMgmtService>& connectionMgmt,
                                 xal::rpc::ServerBuilder* builder) {
  boost::intrusive_ptr<Channel> channel;
  {
    LattixLock lock(LattixGlobalLock());
    cifConfigService_ = cifConfigService;
    connectionMgmt_ = connectionMgmt;
    channel = channel_;
  }
  if (builder != nullptr) {
    // One open unary call per guest connection and service; the subscription stream is not
    // counted (Echo and Session run beside it, a second Subscribe replaces it).
    builder->RegisterService(cifConfigService.get(), xal::rpc::RpcServiceOptions{1, 0});
    builder->RegisterService(connectionMgmt.get(), xal::rpc::RpcServiceOptions{1, 0});
    server_ = builder->BuildStarted();
  }
  LX_LOG(kLxDebug, "RPC server registers to updates from IP manager andcache");
  if (channel) channel->RegisterObserver(this);
}

void RpcServer::Stop() {
  boost::intrusive_ptr<Channel> channel;
  {
    LattixLock lock(LattixGlobalLock());
    cifConfigService_.reset();
    connectionMgmt_.reset();
    channel.swap(channel_);
  }
  if (channel) channel->UnregisterObserver(this);
  server_.reset();
}

std::string RpcServer::GuestUri(uint32_t lip, uint16_t port) {
  return kTcpScheme + Ipv4Text(lip) + ":" + std::to_string(static_cast<int>(port));
}

std::string RpcServer::EndpointOfKeeperText(const std::string& text) {
  const size_t slash = text.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t bracket = text.rfind(']');
  if (bracket == std::string::npos) return text.substr(start);
  if (bracket < start) return "Fail to get IP and port!";
  return text.substr(start, bracket - start);
}

void RpcServer::OnChannelEvent(const LipEvent& event) {
  LattixLock lock(LattixGlobalLock());
  if (!connectionMgmt_) return;
  if (event.lip != 0) {
    const std::string uri = GuestUri(event.lip, serverPort_);
    LX_LOG(kLxInfo, "Server connecting to client:%s [vifID:%s]", uri.c_str(), Text(event.vifId).c_str());
    std::shared_ptr<xal::RepeatedTimer> timer;
    if (provider_ != nullptr) {
      CreateConnectionKeeper(event.vifId, uri)->Connect();
      boost::intrusive_ptr<RpcServer> self(this);
      const std::string vif = event.vifId;
      timer = provider_->timers().ScheduleRepeated(
          std::chrono::nanoseconds(static_cast<int64_t>(LattixSettings.connTimerFrequency) * 1000000),
          [self, vif]() { self->CheckCallHandles(vif); });
    }
    LX_LOG(kLxInfo, "Create mgmt state trackers for endpoiont:%s", Text(event.vifId).c_str());
    connectionMgmt_->AddMgmtState(event.vifId, std::move(timer));
    return;
  }
  LX_LOG(kLxInfo, "Server ends connection to disconnected client VIF:%s", Text(event.vifId).c_str());
  keepers_.erase(event.vifId);
  connectionMgmt_->RemoveMgmtState(event.vifId);
  connectionMgmt_->RemoveRuntimeVersion(event.vifId);
  if (cifConfigService_) cifConfigService_->DeleteCallHandle(event.vifId);
}

std::shared_ptr<xal::rpc::ConnectionKeeper> RpcServer::CreateConnectionKeeper(const std::string& vifId,
                                                                             const std::string& uri) {
  const xal::rpc::ReconnectPolicy reconnect{1, reconnectRetryPolicy_};
  LX_LOG(kLxInfo, "New connection [InitialConnection: %s] [Reconnection: %s][connOptions: %s]",
         initialRetryPolicy_.ToString().c_str(), reconnectRetryPolicy_.ToString().c_str(),
         connectionOptions_.to_string().c_str());
  xal::net::Endpoint endpoint;
  xal::net::Endpoint::Parse(uri, endpoint);
  auto keeper = provider_->rpc()
                    .NewConnectionKeeperBuilder(endpoint)
                    .setRetryPolicy(initialRetryPolicy_)
                    .setReconnectPolicy(reconnect)
                    .setNetConnectionOptions(connectionOptions_)
                    .build();
  keepers_.emplace(vifId, keeper);
  return keeper;
}

void RpcServer::CheckCallHandles(const std::string& vifId) {
  LattixLock lock(LattixGlobalLock());
  if (keepers_.count(vifId) == 0 || !connectionMgmt_) return;
  MgmtState state;
  connectionMgmt_->GetMgmtState(vifId, &state);
  if (state.versionChecked) {
    const auto status = cifConfigService_ ? cifConfigService_->GetCallHandleStatus(vifId) : std::nullopt;
    if (!status || status->code == -1) return;
    if (state.logCount % 10 == 0) {
      LX_LOG(kLxError, "VIF %s call handle not valid anymore, status is set to:%d", Text(vifId).c_str(), status->code)
          .tag("errorCode:LX00201");
    }
    connectionMgmt_->IncrementLogCount(vifId);
    return;
  }
  if (state.logCount % 10 == 0) {
    LX_LOG(kLxWarn, "Version check hasn't been done for client %s LOG COUNT %u, connection is wrong",
           Text(vifId).c_str(), state.logCount);
  }
  connectionMgmt_->IncrementLogCount(vifId);
}

bool RpcServer::GetConnectionEndpoint(const std::string& vifId, std::string& out) {
  LattixLock lock(LattixGlobalLock());
  auto it = keepers_.find(vifId);
  if (it == keepers_.end()) return false;
  out = EndpointOfKeeperText(it->second->ToString());
  return true;
}

void RpcServer::GetAllConnectionEndpoints(std::map<std::string, std::string>& out) {
  LattixLock lock(LattixGlobalLock());
  const bool hypervisor = channel_ && channel_->GetNodeType() == kNodeTypeHypervisor;
  for (const auto& [vif, keeper] : keepers_) {
    if (hypervisor)
      out.emplace(vif, EndpointOfKeeperText(keeper->ToString()));
    else
      out.emplace(std::string(), kLocalClientEndpoint);
  }
}

void RpcServer::GetAllValidatedVersions(std::map<std::string, std::string>& out) {
  boost::intrusive_ptr<ConnectionMgmtService> mgmt;
  {
    LattixLock lock(LattixGlobalLock());
    mgmt = connectionMgmt_;
  }
  if (mgmt) mgmt->GetValidatedVersions(out);
}

}  // namespace xal::Lattix
