// Test access to a switch configuration app's state and hooks: its converter, container
// interface configuration and IP discovery, the session and sync state it keeps, the runtime
// lists, the split-update pieces it holds, its travant status timer, the sender that stands in
// for the channel and the wall clock of its travant statuses.
//
// Contract: reads as the app's own code does (caller holds the process-wide mutex where the
// app's handlers would, or the app is idle); the fragment and timer reads take the app's own
// locks. The peer holds a reference, so the app outlives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <utility>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/ConfigAppImpl.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class ConfigAppImplTestPeer {
 public:
  explicit ConfigAppImplTestPeer(ConfigAppImpl& app) : app_(app) {}

  QVSPropConvertor* Convertor() const { return app_._propConvertor.get(); }
  // The container-interface configuration; null without one (ConfigAppContainers).
  CIFConfig* GetContainerInterfaceConfig() const { return app_.cifConfig_.get(); }
  IpDiscovery* GetIpDiscovery() const { return app_._ipDiscovery.get(); }
  uint32_t SessionState() const { return app_._sessionState.load(); }
  bool IsDPLinkUp() const { return app_._dpLinkUp.load(); }
  bool DpFullSyncDone() const { return app_._dpFullSyncDone; }
  bool IpDisFullSyncDone() const { return app_._ipDisFullSyncDone; }
  bool DpResyncDone() const { return app_._dpResyncDone; }
  size_t UpdateFragments() const {
    xal::LockGuard lock(app_.fragmentsMutex_);
    return app_._updateFragments.size();
  }
  const std::list<CairnDBUpdateMsg>& FullSyncUpdateList() const { return app_._fullSyncUpdateList; }
  const std::list<ConfigAppImpl::TravantStatus>& TravantStatusList() const { return app_._travantStatusList; }
  bool TravantTimerArmed() const {
    xal::LockGuard lock(app_.lifecycleMutex_);
    return static_cast<bool>(app_._travantStatusTimer);
  }

  // Messages go to send (which owns them) instead of the channel; for an app without one.
  void SetSender(std::function<void(const unsigned char*)> send) { app_.testSender_ = std::move(send); }
  // The wall clock of every app's travant statuses (empty: the system clock).
  static void SetClock(std::function<std::chrono::system_clock::time_point()> clock) {
    ConfigAppImpl::SetClock(std::move(clock));
  }

 private:
  ConfigAppImpl& app_;
};

}  // namespace Havlo
