// Test and benchmark access to a service-insertion app: one datapath pass as the loop runs it
// (also the one after the channel came back),
// the loop's pass count and liveness, the kernel channel, and the random source of the slot
// spread.
//
// Contract: RunPass takes the app mutex and then the process-wide mutex, as the loop does, and
// is called with neither held; the peer holds a reference, so the app outlives it.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/GlobalLock.h"
#include "siapp/SIAlarmReporter.h"
#include "siapp/SIAppImpl.h"

namespace Havlo {

class SIAppImplTestPeer {
 public:
  explicit SIAppImplTestPeer(SIAppImpl& app) : app_(app) {}

  // One pass as the loop runs it (after a comeback of the channel, restore: the kernel's
  // entries marked lost first); a completed pass creates the alarm reporter.
  bool RunPass(bool restore = false) XAL_EXCLUDES(app_.appMutex_, processMutex) {
    bool completed;
    {
      xal::LockGuard lock(app_.appMutex_);
      GlobalLock global(*GlobalRecursiveMutex());
      if (restore) app_.RestoreDatapath();
      completed = app_.processSiUpdates();
    }
    if (completed) SIAlarmReporter::GetInstance(&app_);
    return completed;
  }
  uint64_t PassesRun() const { return app_.passes_.load(); }
  bool LoopRunning() const { return app_.loopActive_.load(); }
  DataplanePyxlink* Channel() const { return app_.link_.get(); }
  // Before the app starts.
  void SetRandomSource(SIAppImpl::RandomSource source) { app_.random_ = std::move(source); }

 private:
  SIAppImpl& app_;
};

}  // namespace Havlo
