// Test access to the firewall app's parts and state: the message cache and its data mutex, the
// filter repository, the NTP monitor, the per-port features, the last runtime status, the
// settings read at start, the pass times, whether it started and whether any of its loops still
// runs; and the hooks that stand in for the database client's status write and for the clock.
//
// Contract: header-only; the peer holds a reference, so the app outlives it. The message
// cache's tables are read and written under ProcessMutex(); the hooks are set before Start.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "dfw/realize/DfwMainImpl.h"

namespace Havlo {

class DfwMainImplTestPeer {
 public:
  explicit DfwMainImplTestPeer(DfwMainImpl& app) : app_(app) {}

  DfwMsgCache& MsgCache() { return *app_._msgCache.get(); }
  DfwDataMutex& ProcessMutex() XAL_RETURN_CAPABILITY(app_._processMutex) { return app_._processMutex; }
  DfwFilterRepoImpl& Repo() { return *app_._filterRepo; }
  DfwNtpConfig& Ntp() { return *app_._ntpConfig; }
  DfwFilterConfig& FilterConfig() { return *app_._filterConfig; }
  bool LastStatusOk() const { return app_.LastStatusOk(); }
  uint32_t LastStatusCode() const { return app_.LastStatusCode(); }
  bool ConfigOptimization() const { return app_._configOptimization; }
  int32_t FilterImportClearTimeout() const { return app_._filterImportClearTimeout; }
  uint32_t LastProcessTimeMs() const { return app_._lastProcessTimeMs.load(); }
  uint32_t MaxProcessTimeMs() const { return app_._maxProcessTimeMs.load(); }
  bool Started() const { return app_._started; }
  // The process loop or a loop of the repository runs on its worker.
  bool LoopActive() const {
    return app_._loopActive.load() || app_._filterRepo->LoopsActive() != 0 || app_._ntpConfig->LoopActive() ||
           app_._filterConfig->LoopActive();
  }
  // Where the runtime status goes in place of the database client.
  void SetStatusWriter(DfwMainImpl::StatusWriter writer) { app_._statusWriter = std::move(writer); }
  // Seconds since the epoch, for the import time-out.
  void SetClock(std::function<int64_t()> now) { app_._now = std::move(now); }

 private:
  DfwMainImpl& app_;
};

}  // namespace Havlo
