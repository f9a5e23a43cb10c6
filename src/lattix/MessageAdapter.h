// What a local client's messages turn into: a message adapter takes the payloads its socket link
// receives, holds each request until the container's configuration is complete in the CIF
// cache, answers on the request's connection and closes it; requests that wait too long are
// dropped.
//
// Contract: the link calls OnMessage (one frame's payload, without its header) and
// ClearConnection on its event-loop thread; OnMessage only queues. The adapter answers from its
// own threads through the link's Send and Close. Start once after SetCommandRunner and
// SetFlowChecker; Stop joins the adapter's threads, so it is never called on one of them. The
// clock gives local wall-clock seconds; tests replace it to reach time-outs.
#pragma once

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lattix/CIFTypes.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

using CommandRunner = boost::function<int(const std::string& command, std::string& output)>;
using FlowChecker = boost::function<void(bool& ready)>;
using SecondsClock = std::function<int64_t()>;

// Seconds a request waits for its container's configuration.
constexpr int64_t kRequestTimeoutSeconds = 301;
// Period of the adapters' time-out check.
constexpr int kTimeoutCheckSeconds = 2;

inline int64_t LocalSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

class MessageAdapter {
 public:
  virtual ~MessageAdapter() = default;
  virtual void Start(uint32_t flowCheckInterval) = 0;
  virtual void Stop() = 0;
  // 0 when the request was taken (queued, or a duplicate); -1 when it was refused.
  virtual int OnMessage(const uint64_t& connId, const char* payload, uint64_t length) = 0;
  virtual void ClearConnection(const uint64_t& connId) = 0;
  virtual void SetCommandRunner(const CommandRunner& runner) = 0;
  virtual void SetFlowChecker(const FlowChecker& checker) = 0;
  virtual void ProcessRequests() = 0;
  virtual void ProcessReplies() = 0;
  virtual bool GetCifConfig(const std::string& appId, CIFConfigEntry* out) = 0;
  virtual void CheckTimeouts() = 0;
  virtual void BuildVersionFailReply(std::string* out) = 0;
  virtual bool IsVersionSupported(const std::string& version) = 0;

 protected:
  int64_t Now() const { return clock_ ? clock_() : LocalSeconds(); }

 private:
  friend class MessageAdapterTestPeer;

  SecondsClock clock_;  // LocalSeconds unless a test sets another before Start
};

}  // namespace xal::Lattix

namespace xal {
class AsioXalProvider;
class RepeatedTimer;
}  // namespace xal

namespace xal::Lattix {

class CacheCIFConfigTable;

// A thread that runs rounds of work: one round at start, then one after every wake, until
// stopped. A wake during a round is kept for the next one.
class AdapterWorker {
 public:
  AdapterWorker() = default;
  ~AdapterWorker() { Stop(); }
  AdapterWorker(const AdapterWorker&) = delete;
  AdapterWorker& operator=(const AdapterWorker&) = delete;

  void Start(std::function<void()> round);
  // The loop of the thread's body; returns once stopped.
  void Loop(const std::function<void()>& round);
  void Wake();
  // Clears the running flag, wakes the thread and joins it; never on the thread itself.
  void Stop();
  bool Running() const { return running_.load(); }

 private:
  std::atomic<bool> running_{false};
  xal::Mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ XAL_GUARDED_BY(wakeMutex_) = false;
  std::thread thread_;
};

// A repeated timer on the provider's loop whose Stop waits for a callback in progress, so that
// its owner may go right after Stop. Stop must not hold a lock the callback takes.
class GuardedTimer {
 public:
  GuardedTimer(xal::AsioXalProvider* provider, std::chrono::seconds period, std::function<void()> callback);
  ~GuardedTimer() { Stop(); }
  GuardedTimer(const GuardedTimer&) = delete;
  GuardedTimer& operator=(const GuardedTimer&) = delete;
  void Stop();

 private:
  struct Guard {
    xal::Mutex mutex;
    bool alive XAL_GUARDED_BY(mutex) = true;
  };
  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  std::shared_ptr<xal::RepeatedTimer> timer_;
};

class UDSLink;

// How log records name a local client's connection: "conn id " and the number.
std::string ConnText(uint64_t connId);

// What the local clients' adapters share: the link they answer on, the cache, the provider whose
// loop runs the time-out check, a request and a reply thread each running rounds of the
// adapter's own, and the check every kTimeoutCheckSeconds. Each adapter keeps its queues, its
// locks and what a round does. A derived adapter's destructor calls its Stop, which calls
// StopWorkers before anything else of the adapter goes.
class QueuedMessageAdapter : public MessageAdapter {
 public:
  void ProcessRequests() final;
  void ProcessReplies() final;

 protected:
  QueuedMessageAdapter(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                       xal::AsioXalProvider* provider);
  ~QueuedMessageAdapter() override;

  // One round of the request thread, and of the reply thread; each runs one after every wake.
  virtual void RequestRound() = 0;
  virtual void ReplyRound() = 0;

  // Starts the request thread, the reply thread, then the time-out check (CheckTimeouts).
  void StartWorkers();
  // Stops the time-out check (waiting for one in progress), then the request and the reply
  // thread; the caller holds no lock that they take.
  void StopWorkers();
  // The cache's entry of a container with the gateway of its switch's single Link LSP entry
  // (gateway 0 when the switch has none or several); true when the cache knows the AppID and the
  // entry has an IPv4 address, a MAC and a gateway address. False without a cache.
  bool LookUpComplete(const std::string& appId, CIFConfigEntry* out);

  UDSLink* link_;
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  xal::AsioXalProvider* provider_;
  AdapterWorker requests_;
  AdapterWorker replyWorker_;

 private:
  std::unique_ptr<GuardedTimer> timeoutTimer_;
};

}  // namespace xal::Lattix
