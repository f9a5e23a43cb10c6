// The system-log channel: the agent's lines to the local log daemon over its Unix socket.
//
// One socket is kept between lines. When the daemon is missing or its socket refuses a line,
// connecting is tried again at most once per retry interval (not once per line, which on a node
// without a daemon costs a socket, a failed connect and a close per line); a line that finds a
// kept connection gone gets one reconnect at once, so a restarted daemon loses nothing. Lines
// that reach no daemon are dropped here; the console and file copies do not depend on this.
// The wire form is the daemon's usual "<PRI>Mmm dd hh:mm:ss ident[pid]: line".
//
// Threads and locks: any thread may send; one leaf mutex guards the socket and the retry time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class SystemLogChannel {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    std::string path = "/dev/log";
    std::chrono::milliseconds retryInterval{1000};
    Clock clock;  // empty: the steady clock
  };

  SystemLogChannel();
  explicit SystemLogChannel(Options options);
  ~SystemLogChannel();
  SystemLogChannel(const SystemLogChannel&) = delete;
  SystemLogChannel& operator=(const SystemLogChannel&) = delete;

  // The ident, LOG_PID option and default facility of openlog(3). Before it: the program's short
  // name, no pid, LOG_USER.
  void Open(std::string ident, int option, int facility);
  // Sends one line; false when it reached no daemon (none listening, or the retry not yet due).
  bool Send(int priority, std::string_view line);
  // Connections tried so far (tests).
  uint64_t ConnectAttempts() const;

  // The process's channel, used by the default log sink; never destroyed.
  static SystemLogChannel& Process();

 private:
  bool ConnectLocked(std::chrono::steady_clock::time_point now) XAL_REQUIRES(mutex_);
  bool SendLocked(const std::string& datagram) XAL_REQUIRES(mutex_);
  void CloseLocked() XAL_REQUIRES(mutex_);
  std::string Datagram(int priority, std::string_view line) const XAL_REQUIRES(mutex_);

  Options options_;  // set by the constructor
  mutable xal::Mutex mutex_;
  int fd_ XAL_GUARDED_BY(mutex_) = -1;
  bool stream_ XAL_GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point nextTry_ XAL_GUARDED_BY(mutex_){};
  uint64_t attempts_ XAL_GUARDED_BY(mutex_) = 0;
  std::string ident_ XAL_GUARDED_BY(mutex_);
  bool withPid_ XAL_GUARDED_BY(mutex_) = false;
  int facility_ XAL_GUARDED_BY(mutex_);
};

}  // namespace Havlo
