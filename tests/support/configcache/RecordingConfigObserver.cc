/*
 * Both notification overrides funnel into Record, which stores the batch under mu_, wakes waiters
 * and then runs that half's hook.
 */
#include "tests/support/configcache/RecordingConfigObserver.h"

namespace Havlo::test {

void RecordingConfigObserver::Record(std::vector<Call>& calls, const Hook& hook, std::list<CairnDBUpdateMsg>& updates,
                                     bool isFullSync) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied before the hook runs, so a hook that edits the list leaves the recorded call as
    // delivered.
    calls.push_back({updates, isFullSync});
  }
  cv_.notify_all();
  // Runs with mu_ released, so a hook can call Desired() or Clear() without deadlocking.
  if (hook) hook(updates, isFullSync);
}

void RecordingConfigObserver::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  Record(desired_, desiredHook_, updates, isFullSync);
}

void RecordingConfigObserver::ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  Record(runtime_, runtimeHook_, updates, isFullSync);
}

std::vector<RecordingConfigObserver::Call> RecordingConfigObserver::Desired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return desired_;
}

std::vector<RecordingConfigObserver::Call> RecordingConfigObserver::Runtime() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runtime_;
}

bool RecordingConfigObserver::WaitForDesired(size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts calls since the last Clear(); if n are already there it returns at once. True does not
  // mean the nth call's hook has finished.
  return cv_.wait_for(lock, deadline, [&] { return desired_.size() >= n; });
}

void RecordingConfigObserver::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Hooks and the read filter stay set.
  desired_.clear();
  runtime_.clear();
}

}  // namespace Havlo::test
