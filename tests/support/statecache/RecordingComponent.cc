/*
 * Each transaction passes through an order note, a copy into the call log and a wake-up of the
 * waiters before the hook sees the list. The log has its own copy, so changes the hook makes to
 * the list do not show in Calls(), and a hook that throws still leaves its call recorded. One
 * mutex guards the hook, the log and the record total.
 */
#include "tests/support/statecache/RecordingComponent.h"

namespace Havlo::test {

void CallOrder::Note(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  names_.push_back(name);
}

std::vector<std::string> CallOrder::Names() const {
  std::lock_guard<std::mutex> lock(mu_);
  return names_;
}

RecordingComponent::RecordingComponent(std::string name, CallOrder* order) : name_(std::move(name)), order_(order) {}

RecordingComponent::~RecordingComponent() {
  if (onDestroy_) onDestroy_();
}

void RecordingComponent::SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

void RecordingComponent::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  if (order_ != nullptr) order_->Note(name_);
  // The hook is copied under the lock and run after it is released, so it may block, or call
  // Calls() or SetHook(), without deadlock.
  Hook hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = hook_;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(Call{updates, isFullSync});
    records_ += updates.size();
  }
  cv_.notify_all();
  if (hook) hook(updates, isFullSync);
}

std::vector<RecordingComponent::Call> RecordingComponent::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

size_t RecordingComponent::CallCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

size_t RecordingComponent::RecordCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

bool RecordingComponent::WaitForCalls(size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, deadline, [&] { return calls_.size() >= n; });
}

}  // namespace Havlo::test
