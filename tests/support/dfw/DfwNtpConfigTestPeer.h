// Test access to the NTP monitor's times: the bound of the script's whole run and the length
// of a minute.
//
// Contract: header-only; the peer holds a reference, so the monitor outlives it. The times are
// set while the monitor's loop does not run a check or wait.
#pragma once

#include <chrono>

#include "dfw/realize/DfwNtpConfig.h"

namespace Havlo {

class DfwNtpConfigTestPeer {
 public:
  explicit DfwNtpConfigTestPeer(DfwNtpConfig& ntp) : ntp_(ntp) {}

  void SetScriptTimeout(std::chrono::milliseconds timeout) { ntp_._scriptTimeout = timeout; }
  void SetMinute(std::chrono::milliseconds minute) { ntp_._minute = minute; }

 private:
  DfwNtpConfig& ntp_;
};

}  // namespace Havlo
