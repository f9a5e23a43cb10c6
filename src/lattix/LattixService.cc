/*
 * Builds the container interface service from its settings, connects its parts and takes them down
 * again. Init loads the settings into the global LattixSettings first, because the parts it then
 * creates are configured from there. Updates go into the cache, which has the configuration
 * service registered as an observer.
 */
#include "lattix/LattixService.h"

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "lattix/LattixSettings.h"
#include "lattix/UdsChannel.h"
#include "platform/provider/AsioXalProvider.h"

#include <optional>

namespace xal::Lattix {

void StartupHook() {}

LattixService::LattixService(bool /*unused*/) {}

// The resets drop only this object's references. The command server still holds the RPC server and
// both services, so these live at least until cliServer_ is reset.
LattixService::~LattixService() {
  Stop();
  channel_.reset();
  cache_.reset();
  connectionMgmtService_.reset();
  protocolVersion_.reset();
  cifConfigService_.reset();
  rpcServer_.reset();
  cliServer_.reset();
}

int LattixService::Init(xal::AsioXalProvider* provider) {
  LattixGlobalLock();  // created here, before any thread of the service exists
  LattixSettingsRecord settings;
  // On failure nothing has been built and the global settings are unchanged; Stop and the
  // destructor cope with the null members.
  if (LoadLattixSettings(LattixConfigPath(), &settings) != LoadResult::kOk) return -1;
  LattixSettings = settings;

  cache_ = new CacheCIFConfigTable();
  channel_ = new Channel();
  LX_LOG(kLxInfo, "Start Channel");
  channel_->SetProvider(provider);
  channel_->Start(cache_, nullptr, LattixSettings.flowCheckInterval);
  LX_LOG(kLxInfo, "Start RPC server");
  protocolVersion_ = new ProtocolVersion(LattixSettings.versionMajor, LattixSettings.versionMinor);
  connectionMgmtService_ = new ConnectionMgmtService(channel_, protocolVersion_);
  cifConfigService_ = new CifConfigService(channel_, cache_, connectionMgmtService_);
  // One observer is registered for each of these types; an update type missing from the list would
  // not reach it by this route.
  for (uint16_t type : {UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, UPDATE_MSG_TYPE_LSP_ADDR_BINDING,
                        UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, UPDATE_MSG_TYPE_LRP_SUBNET, UPDATE_MSG_TYPE_LSP_SWITCH_ID})
    cache_->RegisterObserver(type, cifConfigService_.get());
  // Without a provider there is no builder, and RegisterServices gets a null pointer. The builder
  // is local and ends with Init.
  std::optional<xal::rpc::ServerBuilder> builder;
  if (provider != nullptr) builder.emplace(provider->rpc().NewServerBuilder());
  rpcServer_ = new RpcServer(channel_, provider, static_cast<uint16_t>(LattixSettings.serverPort),
                             LattixSettings.initialConnectPolicy, LattixSettings.reconnectPolicy,
                             LattixSettings.connectionOptions);
  rpcServer_->RegisterServices(cifConfigService_, connectionMgmtService_, builder ? &*builder : nullptr);
  // A hypervisor node serves the pod agent on its local socket.
  channel_->SetLocalChannelFactory([provider](Channel& root) -> Channel::Ref {
    // The factory keeps the raw provider pointer, so the provider must live as long as the factory
    // can be called.
    return new UdsChannel(root.Cache(), provider, kClientTypeTarvel, kNodeTypeHypervisor);
  });
  LX_LOG(kLxInfo, "Start running CLI server");
  cliServer_ = new LattixCliServer(cache_, channel_, rpcServer_, cifConfigService_, connectionMgmtService_);
  cliServer_->Start();
  return 0;
}

void LattixService::UpdateCache(std::list<CIFConfigUpdateMsg>& updates, bool isFullSync) {
  cache_->UpdateCache(updates, isFullSync);
}

void LattixService::SetNodeType(uint32_t type) { channel_->SetNodeType(type); }

void LattixService::GetGlobalConfig(uint32_t* cip, uint32_t* vip, uint32_t* vlan, uint32_t* serverPort,
                                    uint32_t* txBytesRate) {
  *cip = LattixSettings.cip;
  *vip = LattixSettings.vip;
  *vlan = LattixSettings.vlan;
  *serverPort = LattixSettings.serverPort;
  *txBytesRate = LattixSettings.txBytesRate;
}

void LattixService::SetChannelCallback(const LipCallback& callback) {
  if (channel_) channel_->SetCallback(callback);
}

// Each member is tested because Init may have failed or never run. The command server ends before
// the channel stops, so no command handler runs while the channel is going down.
void LattixService::Stop() {
  if (rpcServer_) rpcServer_->Stop();
  if (connectionMgmtService_) connectionMgmtService_->Stop();
  if (cifConfigService_) cifConfigService_->Stop();
  if (cliServer_) cliServer_->Stop();
  if (channel_) channel_->Stop();
}

}  // namespace xal::Lattix
