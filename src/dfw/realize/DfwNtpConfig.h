// Havlo::DfwNtpConfig: the NTP readiness monitor. Once a minute it runs the host script
// "/bin/check_ntp_cfg.sh" (under XAL_ROOT, cut off 30 s after its start) and reports whether
// NTP is configured and working to its owner, which gates the time-based firewall sections on
// the answer.
//
// Contract: Start and Stop on the owner's thread; the loop occupies one work-group worker from
// Start until it sees Stop, which ends its minute wait at once (a check in progress finishes).
// The owner (not counted) outlives the loop. No lock is held while the script runs or the owner
// is called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/RefCount.h"

namespace Havlo {

class DfwNtpOwner {
 public:
  virtual void SetNtpState(bool up) = 0;

 protected:
  ~DfwNtpOwner() = default;
};

class DfwNtpConfig : public xal::RefCounted<DfwNtpConfig, xal::IRefCountable> {
 public:
  static constexpr const char* kScript = "/bin/check_ntp_cfg.sh";
  static constexpr std::size_t kMaxOutput = 4;  // bytes of script output read

  explicit DfwNtpConfig(DfwNtpOwner* owner);

  void Start();
  // Ends the loop: it reports no further check once its current one is over.
  void Stop();
  void NtpQueryLoop();
  // Runs the script: true when its first character is a digit other than 0.
  bool CheckNtpConfig();
  // What a run of the script says: true when it ran with at most 4 bytes of output whose first
  // character is a digit other than 0; the failures are logged.
  static bool ReadAnswer(bool ran, const std::string& out);
  // Blocks for the minutes, or until Stop.
  void WaitMinutes(uint32_t minutes);
  bool LoopActive() const { return _loopActive.load(); }
  // Between Start and Stop.
  bool Running() const { return _running.load(); }

 private:
  friend class DfwNtpConfigTestPeer;
  std::atomic<bool> _running{false};
  std::atomic<bool> _loopActive{false};
  DfwNtpOwner* const _dfwMain;
  xal::Mutex _waitMutex;  // leaf: the minute wait
  std::condition_variable _waitCond;
  // The bound of the script's whole run and the length of a minute (tests shorten both).
  std::chrono::milliseconds _scriptTimeout{30000};
  std::chrono::milliseconds _minute{60000};
};

}  // namespace Havlo
