// Havlo::DaemonHealthMonitor: watches the connection to the configuration database. Every check
// (the first 1 s after Start, then every 5 s) sends one echo "ping" through the database client
// unless one is outstanding; an echo reply or a barrier counts as a sign of life. More than 60 s
// without one is a disconnection; the state changes are reported to the property converter as
// health source 1, and Start reports source 2 up once.
//
// Contract: intrusively counted (the config app holds it). Start and Stop on the main thread;
// checks run on the given event loop, echo replies on the database client's reply thread; the
// monitor's own recursive mutex serialises the three and is taken before the process-wide mutex
// (the report takes that one), never inside it: no caller of Start, Stop or the reply callback
// holds the process-wide mutex. GetState is lock-free. Stop waits for a check under way; after
// it no check runs and no report is made (a reply still in flight keeps the monitor alive and
// only marks the echo answered).
// The collaborators are plain functions, so the clock and the intervals can be set by tests.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/rpc/Status.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "runtime/OneShotTimer.h"
#include "runtime/RefCount.h"

namespace Havlo {

class DaemonHealthMonitor : public xal::RefCounted<DaemonHealthMonitor, xal::IRefCountable> {
 public:
  using EchoCallback = std::function<void(const std::string& reply, const xal::rpc::Status& status)>;
  using Timer = AsyncTimer<DaemonHealthMonitor>;

  struct Deps {
    // The database client's echo; true when the request went out.
    std::function<bool(const std::string& request, const EchoCallback& done)> echo;
    // Steady-clock seconds of the last barrier (0: none yet).
    std::function<uint64_t()> lastBarrierTime;
    // The converter's UpdateDaemonHealthState(value, source).
    std::function<void(uint32_t value, uint32_t source)> report;
    EventLoop* loop = nullptr;                          // empty: the first shared loop
    std::function<SteadyClock::time_point()> now;       // empty: the steady clock
    std::chrono::milliseconds firstCheck{1000};
    std::chrono::milliseconds checkInterval{5000};
    std::chrono::seconds timeout{60};
  };

  explicit DaemonHealthMonitor(Deps deps);
  ~DaemonHealthMonitor() override;
  DaemonHealthMonitor(const DaemonHealthMonitor&) = delete;
  DaemonHealthMonitor& operator=(const DaemonHealthMonitor&) = delete;

  void Start() XAL_EXCLUDES(processMutex);
  void Stop() XAL_EXCLUDES(processMutex);
  // 0 disconnected, 1 connected.
  uint32_t GetState() const { return _state.load(); }
  bool Echo(const std::string& request, const EchoCallback& callback);
  void CairndbEchoCB(const std::string& reply, const xal::rpc::Status& status) XAL_EXCLUDES(processMutex);
  void OnTimer() XAL_EXCLUDES(processMutex);

 private:
  friend class DaemonHealthMonitorTestPeer;

  // Applied to the Deps of every monitor constructed from then on (empty: none).
  static void SetDepsOverride(std::function<void(Deps&)> override);
  SteadyClock::time_point Now() const;
  void SendEcho(bool* refused) XAL_REQUIRES(_mutex);
  void Disconnect() XAL_REQUIRES(_mutex);

  // Set before the threads start (the constructor), read only after.
  Deps deps_;
  std::atomic<uint32_t> _state{0};
  xal::BasicMutex<boost::recursive_mutex> _mutex XAL_ACQUIRED_BEFORE(processMutex);
  boost::shared_ptr<Timer> _timer XAL_GUARDED_BY(_mutex);
  SteadyClock::time_point _lastReplyTime XAL_GUARDED_BY(_mutex){};
  EchoCallback _echoCallback XAL_GUARDED_BY(_mutex);
  uint32_t _echoState XAL_GUARDED_BY(_mutex) = 0;  // 0 none sent, 1 outstanding, 2 answered
};

}  // namespace Havlo
