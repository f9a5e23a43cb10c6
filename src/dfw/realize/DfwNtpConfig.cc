/*
 * Polls the host's NTP state on a long-lived worker and hands each answer to the owner. Every
 * round runs the script, reduces its output to a yes or no, reports that and then sleeps on a
 * condition variable. Stop and the sleep share one mutex, while the running flag is atomic so that
 * the loop can test it without locking.
 */
#include "dfw/realize/DfwNtpConfig.h"

#include <boost/make_shared.hpp>
#include <cerrno>

#include "dfw/DfwLog.h"
#include "platform/hkf/HkfApi.h"
#include "runtime/HostCommand.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"

namespace Havlo {

DfwNtpConfig::DfwNtpConfig(DfwNtpOwner* owner) : _dfwMain(owner) {}

void DfwNtpConfig::Start() {
  _running.store(true);
  _loopActive.store(true);  // until the loop ends
  WorkGroup::Instance()->EnqueueLongLived(boost::make_shared<WorkItemImpl<DfwNtpConfig>>(
      &DfwNtpConfig::NtpQueryLoop, boost::intrusive_ptr<DfwNtpConfig>(this)));
}

void DfwNtpConfig::Stop() {
  // Clearing the flag under the wait's mutex keeps the notification from falling between the
  // waiter's test and its sleep.
  xal::LockGuard lock(_waitMutex);
  _running.store(false);
  _waitCond.notify_all();
}

void DfwNtpConfig::NtpQueryLoop() {
  while (_running.load()) {
    const bool up = CheckNtpConfig();
    // The script may have taken up to its full time-out, so a Stop in the meantime must suppress
    // this report.
    if (!_running.load()) break;
    _dfwMain->SetNtpState(up);
    WaitMinutes(1);
  }
  DFW_LOG(kLogDebug, "dfw: Exiting from Ntp query loop\n");
  _loopActive.store(false);
}

bool DfwNtpConfig::CheckNtpConfig() {
  std::string out;
  std::string err;
  CommandTimeouts timeouts;
  timeouts.output = _scriptTimeout;
  timeouts.total = _scriptTimeout;  // the whole run, also of a script that trickles its output
  const bool ran = RunCommandArgv({RootedPath(kScript)}, &out, &err, timeouts);
  return ReadAnswer(ran, out);
}

bool DfwNtpConfig::ReadAnswer(bool ran, const std::string& out) {
  // Longer output counts as a failed run, even if it begins with a digit.
  if (!ran || out.size() > kMaxOutput) {
    DFW_LOG(kLogDebug, "dfw: failed to run the ntp config command\n");
    return false;
  }
  // One character decides: "1\n" and "12\n" both mean up, "0\n" means down.
  const std::string first = out.substr(0, 1);
  uint32_t value = 0;
  if (Str2Uint(first.c_str(), 10, &value) != 1) {
    const int error = errno;
    DFW_LOG(kLogError, "dfw: Invalid ntp config command output %1 err:%2\n", Outside(first), error)
        .AddTag("errorCode:LCP01163");
    return false;
  }
  if (value != 0) return true;
  DFW_LOG(kLogWarn, "dfw: ntp is not cofigured/working\n");
  return false;
}

void DfwNtpConfig::WaitMinutes(uint32_t minutes) {
  const auto deadline = std::chrono::steady_clock::now() + _minute * minutes;
  xal::UniqueLock lock(_waitMutex);
  lock.WaitUntil(_waitCond, deadline, [this] { return !_running.load(); });
}

}  // namespace Havlo
