// A dispatcher component that records every transaction it is given.
//
// Contract: thread-safe; the dispatcher's thread records, test threads read and wait. A shared
// CallOrder, when given, notes the component names in call order across several components.
// The optional hook runs inside UpdateDesiredState (to throw, block or change the list); the
// optional destroy callback runs in the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "statecache/Component.h"

namespace Havlo::test {

class CallOrder {
 public:
  void Note(const std::string& name);
  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

class RecordingComponent : public xal::RefCounted<RecordingComponent, Component> {
 public:
  struct Call {
    std::list<CairnDBUpdateMsg> updates;
    bool isFullSync;
  };
  using Hook = std::function<void(std::list<CairnDBUpdateMsg>& updates, bool isFullSync)>;

  explicit RecordingComponent(std::string name = {}, CallOrder* order = nullptr);
  ~RecordingComponent() override;

  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;

  void SetHook(Hook hook);
  void OnDestroy(std::function<void()> callback) { onDestroy_ = std::move(callback); }

  std::vector<Call> Calls() const;
  size_t CallCount() const;
  // Waits until at least n calls were recorded; false when the deadline passed first.
  bool WaitForCalls(size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // Records over all calls, in order.
  size_t RecordCount() const;

 private:
  std::string name_;
  CallOrder* order_;
  Hook hook_;
  std::function<void()> onDestroy_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  size_t records_ = 0;
};

}  // namespace Havlo::test
