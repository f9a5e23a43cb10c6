// A config-cache observer that records every notification of either half.
//
// Contract: thread-safe; the thread that updates the cache records (under the process-wide
// mutex), test threads read and wait. The optional hooks run inside the callbacks, with the
// records the observer was given (to query or update the cache from there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "statecache/SCConfigTableObserver.h"

namespace Havlo::test {

class RecordingConfigObserver : public SCConfigTableObserver {
 public:
  struct Call {
    std::list<CairnDBUpdateMsg> updates;
    bool isFullSync;
  };
  using Hook = std::function<void(std::list<CairnDBUpdateMsg>& updates, bool isFullSync)>;

  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);

  bool ReadsRecordsOnly() const override { return readsOnly_; }
  // A reading observer is lent the records it shares with later observers; its hooks must not
  // change them.
  void SetReadsOnly(bool readsOnly) { readsOnly_ = readsOnly; }

  // An observer that selects is given only the records reads accepts (null: every record).
  void SetReads(std::function<bool(const CairnDBUpdateMsg&)> reads) { reads_ = std::move(reads); }
  bool SelectsRecords() const override { return static_cast<bool>(reads_); }
  bool Reads(const CairnDBUpdateMsg& record) const override { return !reads_ || reads_(record); }

  void OnDesired(Hook hook) { desiredHook_ = std::move(hook); }
  void OnRuntime(Hook hook) { runtimeHook_ = std::move(hook); }

  std::vector<Call> Desired() const;
  std::vector<Call> Runtime() const;
  // Waits until at least n desired calls were recorded; false when the deadline passed first.
  bool WaitForDesired(size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  void Clear();

 private:
  void Record(std::vector<Call>& calls, const Hook& hook, std::list<CairnDBUpdateMsg>& updates, bool isFullSync);

  bool readsOnly_ = false;
  std::function<bool(const CairnDBUpdateMsg&)> reads_;
  Hook desiredHook_;
  Hook runtimeHook_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> desired_;
  std::vector<Call> runtime_;
};

}  // namespace Havlo::test
