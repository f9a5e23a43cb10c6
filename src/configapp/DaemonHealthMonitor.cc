/*
 * Runs a periodic check that pings the database and turns silence into a disconnection report.
 * Start arms a one-shot timer, and OnTimer judges the time since the last sign of life, sends a
 * ping if none is outstanding and arms the timer again. CairndbEchoCB feeds the next check through
 * _lastReplyTime and _echoState, both under _mutex. Stop clears the timer and the callback, which
 * ends the cycle.
 */
#include "configapp/DaemonHealthMonitor.h"

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/Logger.h"
#include "runtime/Threading.h"

namespace Havlo {

namespace {
xal::Mutex overrideMutex;  // leaf
// A function-local static is built on first use, so it does not depend on the initialisation order
// of other files.
std::function<void(DaemonHealthMonitor::Deps&)>& DepsOverride() XAL_REQUIRES(overrideMutex) {
  static std::function<void(DaemonHealthMonitor::Deps&)> override;
  return override;
}
}  // namespace

void DaemonHealthMonitor::SetDepsOverride(std::function<void(Deps&)> override) {
  xal::LockGuard lock(overrideMutex);
  DepsOverride() = std::move(override);
}

DaemonHealthMonitor::DaemonHealthMonitor(Deps deps) : deps_(std::move(deps)) {
  {
    xal::LockGuard lock(overrideMutex);
    // Runs with overrideMutex held, and before the default loop is chosen, so an override can
    // supply its own loop.
    if (DepsOverride()) DepsOverride()(deps_);
  }
  if (!deps_.loop) deps_.loop = MainIoContext();
}

DaemonHealthMonitor::~DaemonHealthMonitor() = default;

SteadyClock::time_point DaemonHealthMonitor::Now() const { return deps_.now ? deps_.now() : SteadyClock::now(); }

void DaemonHealthMonitor::Start() {
  if (deps_.report) deps_.report(1, 2);
  xal::LockGuard lock(_mutex);
  _timer.reset(new Timer(*deps_.loop, &DaemonHealthMonitor::OnTimer, this));
  // The reply callback keeps the monitor alive while an echo is outstanding; Stop drops it.
  boost::intrusive_ptr<DaemonHealthMonitor> self(this);
  _echoCallback = [self](const std::string& reply, const xal::rpc::Status& status) {
    self->CairndbEchoCB(reply, status);
  };
  // Starts the timeout from now. Left at the clock's epoch, the first check could see a huge
  // silence and treat it as a timeout.
  _lastReplyTime = Now();
  _timer->Start(deps_.firstCheck);
}

void DaemonHealthMonitor::Stop() {
  xal::LockGuard lock(_mutex);
  if (_timer) {
    _timer->Cancel();
    _timer.reset();
  }
  // The reply callback holds a reference to this monitor: drop it so the monitor can go.
  _echoCallback = nullptr;
}

bool DaemonHealthMonitor::Echo(const std::string& request, const EchoCallback& callback) {
  // False when there is no echo function, when the callback is empty (as after Stop), or when the
  // client refuses the request.
  return deps_.echo && callback && deps_.echo(request, callback);
}

void DaemonHealthMonitor::SendEcho(bool* refused) {
  if (!Echo("ping", _echoCallback)) {
    HAVLO_LOG(kLogWarn, "DaemonHealthMonitor: ping cairndb failed");
    if (refused) *refused = true;
    return;
  }
  HAVLO_LOG(kLogDebug, "DaemonHealthMonitor: ping cairndb sent");
  // The caller holds _mutex, so a reply on another thread waits in CairndbEchoCB until this 1 is
  // written, then turns it into 2.
  _echoState = 1;
}

void DaemonHealthMonitor::Disconnect() {
  // Only the change from 1 to 0 is reported, so repeated timeouts give one report.
  if (_state.load() != 1) return;
  _state.store(0);
  if (deps_.report) deps_.report(0, 1);
  HAVLO_LOG(kLogWarn, "DaemonHealthMonitor: cairndb disconnected");
}

void DaemonHealthMonitor::OnTimer() {
  xal::LockGuard lock(_mutex);
  // Stop may have run while this check was waiting for the mutex.
  if (!_timer) return;
  const SteadyClock::time_point now = Now();
  if (deps_.lastBarrierTime) {
    const int64_t barrier = static_cast<int64_t>(deps_.lastBarrierTime());
    const int64_t last = std::chrono::duration_cast<std::chrono::seconds>(_lastReplyTime.time_since_epoch()).count();
    // Moves the time forward only. With a last reply at 100.4 s and a barrier at 130, last is 100
    // and the time becomes 130.4 s. A barrier of 0 or an older one gives no positive difference
    // and changes nothing.
    if (barrier - last > 0) _lastReplyTime += std::chrono::seconds(barrier - last);
  }
  if (now - _lastReplyTime > deps_.timeout) {
    HAVLO_LOG(kLogWarn, "DaemonHealthMonitor: cairndb echo timeout (%1 sec)",
              static_cast<long long>(deps_.timeout.count()));
    // A ping still outstanding is not repeated. The refusal flag is not needed because Disconnect
    // follows either way.
    if (_echoState != 1) SendEcho(nullptr);
    Disconnect();
  } else {
    bool refused = false;
    if (_echoState != 1) SendEcho(&refused);
    if (refused) {
      Disconnect();
    } else if (_state.load() == 0) {
      // An accepted ping within the timeout is enough; no reply is awaited. With the default
      // intervals, the first check 1 s after Start already reports the connection up.
      _state.store(1);
      HAVLO_LOG(kLogInfo, "DaemonHealthMonitor: cairndb connected");
      if (deps_.report) deps_.report(1, 1);
    }
  }
  if (_timer) {
    // Armed only at the end, so the interval runs from the end of one check to the next.
    _timer->Start(deps_.checkInterval);
    HAVLO_LOG(kLogDebug, "DaemonHealthMonitor: reschedule");
  }
}

void DaemonHealthMonitor::CairndbEchoCB(const std::string& /*reply*/, const xal::rpc::Status& status) {
  xal::LockGuard lock(_mutex);
  // Set for a failed reply too, so the next check can ping again. Only an ok status renews
  // _lastReplyTime, so failures let the timeout run on.
  _echoState = 2;
  if (status.ok()) {
    _lastReplyTime = Now();
  } else {
    HAVLO_LOG(kLogWarn, "DaemonHealthMonitor::CairndbEchoCB: status %1", status.ToString());
  }
}

}  // namespace Havlo
