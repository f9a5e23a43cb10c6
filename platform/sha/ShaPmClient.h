// The health agent's client: a daemon's process name, heartbeat and metric collections.
//
// No health agent runs on this host, so the client writes what it would send to a status
// file, "<XAL_ROOT>/var/run/ostrad/sha/<process name>.status", rewritten whole (through a
// temporary file and a rename) after every heartbeat and every collection:
//   process <name>          domain <domain>          pid <pid>
//   state running|stopped   heartbeat <count>        heartbeat_interval <s>
//   heartbeat_timeout <s>   updated_ms <unix ms>
//   metric <collection name> <the collected message in protobuf text format, one line>
// (one "key value" pair per line).
//
// Contract: the calls are made from one controlling thread (start-up and shutdown). Heartbeats
// and collections run on the client's own thread between Start and Stop; the collection
// callbacks are called there, one at a time, first as soon as StartMetricCollection runs and
// then every interval. Stop ends that thread and writes the final "state stopped".
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "platform/xallog/ThreadAnnotations.h"

#include "ostrad/xal/sha.pb.h"

namespace xal::sha {

// Level gate of the health client's log records (1 fatal .. 6 trace).
extern std::atomic<int32_t> library_log_level;

class ShaPmClient {
 public:
  using CombinedMessageCollector = boost::function<boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg>(void*)>;

  explicit ShaPmClient(const std::string& domain);
  ~ShaPmClient();
  ShaPmClient(const ShaPmClient&) = delete;
  ShaPmClient& operator=(const ShaPmClient&) = delete;

  void SetProcessName(const std::string& name);
  bool Start();
  void Stop();

  // Registers (or replaces) the collection `name`: `collector(context)` every intervalSec
  // seconds while collection runs. An interval of 0 is taken as 1.
  bool RegisterCombinedMessageMetricCollection(const std::string& name, CombinedMessageCollector collector,
                                               void* context, uint32_t intervalSec);
  void UnregisterMetricCollectionAll();
  bool StartMetricCollection();
  void StopMetricCollection();

  // A heartbeat now and then every intervalSec seconds; the agent would declare the process
  // dead after timeoutSec without one.
  bool StartProcessHeartbeat(uint32_t intervalSec, uint32_t timeoutSec);
  void StopProcessHeartbeat();

  std::string StatusFilePath() const;
  uint64_t Heartbeats() const { return heartbeats_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Collection {
    CombinedMessageCollector collector;
    void* context = nullptr;
    std::chrono::seconds interval{1};
    Clock::time_point due;
    std::string lastText;  // protobuf text of the last answer
  };

  void Loop() XAL_EXCLUDES(mutex_);
  void WriteStatusLocked(const char* state) XAL_REQUIRES(mutex_);

  const std::string domain_;
  std::string processName_ XAL_GUARDED_BY(mutex_);
  mutable xal::Mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;  // started and joined by the controlling thread
  bool running_ XAL_GUARDED_BY(mutex_) = false;
  bool collecting_ XAL_GUARDED_BY(mutex_) = false;
  bool heartbeating_ XAL_GUARDED_BY(mutex_) = false;
  std::chrono::seconds heartbeatInterval_ XAL_GUARDED_BY(mutex_) = std::chrono::seconds(5);
  uint32_t heartbeatTimeout_ XAL_GUARDED_BY(mutex_) = 0;
  Clock::time_point heartbeatDue_ XAL_GUARDED_BY(mutex_);
  std::map<std::string, Collection> collections_ XAL_GUARDED_BY(mutex_);
  std::atomic<uint64_t> heartbeats_{0};
};

}  // namespace xal::sha
