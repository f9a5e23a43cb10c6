// Test access to a kernel channel's send queue and reopen timer: how many messages wait, whether
// the send loop sleeps for want of messages, and the reopen timer's work run directly (to play a
// callback that was already under way when Stop began).
//
// Contract: any thread, as the channel's own code; the caller keeps the channel alive.
#pragma once

#include <cstddef>

#include "link/DataplanePyxlink.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class DataplanePyxlinkTestPeer {
 public:
  explicit DataplanePyxlinkTestPeer(DataplanePyxlink& channel) : channel_(channel) {}

  // Messages waiting to be sent (not counting the one being sent).
  size_t QueuedMessages() const {
    xal::LockGuard<xal::Mutex> lock(channel_.sendMutex_);
    return channel_.sendWaiting_;
  }
  // Whether the send loop sleeps with nothing queued.
  bool SendLoopIdle() const {
    xal::LockGuard<xal::Mutex> lock(channel_.sendMutex_);
    return channel_.sendLoopWaiting_ && channel_.sendQueue_.empty();
  }
  void RunReopenTimer() { channel_.OnReopenTimer(); }

 private:
  DataplanePyxlink& channel_;
};

}  // namespace Havlo
