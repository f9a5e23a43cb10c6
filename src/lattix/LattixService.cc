#include "lattix/LattixService.h"

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "lattix/LattixSettings.h"

namespace xal::Lattix {

void StartupHook() {}

LattixService::LattixService(bool /*unused*/) {}

LattixService::~LattixService() {
  Stop();
  channel_.reset();
  cache_.reset();
  protocolVersion_.reset();
}

int LattixService::Init(xal::AsioXalProvider* provider) {
  LattixGlobalLock();  // created here, before any thread of the service exists
  LattixSettingsRecord settings;
  if (LoadLattixSettings(LattixConfigPath(), &settings) != LoadResult::kOk) return -1;
  LattixSettings = settings;

  cache_ = new CacheCIFConfigTable();
  channel_ = new Channel();
  LX_LOG(kLxInfo, "Start Channel");
  channel_->SetProvider(provider);
  channel_->Start(cache_, nullptr, LattixSettings.flowCheckInterval);
  LX_LOG(kLxInfo, "Start RPC server");
  protocolVersion_ = new ProtocolVersion(LattixSettings.versionMajor, LattixSettings.versionMinor);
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

void LattixService::Stop() {
  if (channel_) channel_->Stop();
}

}  // namespace xal::Lattix
