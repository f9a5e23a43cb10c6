/*
 * Formats log lines and writes them to the daemon's Unix socket, connecting on demand. Send holds
 * mutex_ from start to end and drives the private steps: connect when there is no descriptor,
 * format, write, and close after a failure. They share fd_, where -1 means no connection.
 * SendLocked leaves the cause of a failure in errno, so Send must read it before making another
 * call.
 */
#include "runtime/SystemLog.h"
#include "platform/xallog/UnixAddress.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Havlo {

SystemLogChannel::SystemLogChannel() : SystemLogChannel(Options{}) {}

SystemLogChannel::SystemLogChannel(Options options)
    : options_(std::move(options)), ident_(program_invocation_short_name), facility_(LOG_USER) {
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
}

SystemLogChannel::~SystemLogChannel() { CloseLocked(); }

SystemLogChannel& SystemLogChannel::Process() {
  static SystemLogChannel* const channel = new SystemLogChannel;  // records may come at exit
  return *channel;
}

void SystemLogChannel::Open(std::string ident, int option, int facility) {
  xal::LockGuard lock(mutex_);
  ident_ = std::move(ident);
  withPid_ = (option & LOG_PID) != 0;
  // Drops any severity bits, so that the default adds a facility and nothing else to a priority.
  facility_ = facility & LOG_FACMASK;
}

uint64_t SystemLogChannel::ConnectAttempts() const {
  xal::LockGuard lock(mutex_);
  return attempts_;
}

bool SystemLogChannel::Send(int priority, std::string_view line) {
  xal::LockGuard lock(mutex_);
  const auto now = options_.clock();
  const bool had = fd_ >= 0;
  // The retry time holds back only lines that find no connection: with the default 1000 ms, a
  // connect that failed at 5.0 s makes lines before 6.0 s return false without touching a socket.
  if (!had && (now < nextTry_ || !ConnectLocked(now))) return false;
  const std::string datagram = Datagram(priority, line);
  if (SendLocked(datagram)) return true;
  if (errno == EMSGSIZE) return false;  // this line only; the connection stays
  CloseLocked();
  // A kept connection that went away: the daemon may have restarted, reconnect once now.
  if (!had || !ConnectLocked(now)) return false;
  if (SendLocked(datagram)) return true;
  if (errno != EMSGSIZE) CloseLocked();
  return false;
}

bool SystemLogChannel::ConnectLocked(std::chrono::steady_clock::time_point now) {
  ++attempts_;
  // Set before the attempt, so each way of failing below starts the wait.
  nextTry_ = now + options_.retryInterval;
  sockaddr_un addr;
  if (!xal::UnixAddress(options_.path, &addr)) return false;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      stream_ = type == SOCK_STREAM;
      return true;
    }
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    // EPROTOTYPE means the socket at this path has another type, so the stream round follows;
    // other errors end the attempt.
    if (err != EPROTOTYPE) return false;
  }
  return false;
}

bool SystemLogChannel::SendLocked(const std::string& datagram) {
  // A stream daemon reads NUL-terminated lines; a datagram is one line.
  const size_t size = datagram.size() + (stream_ ? 1 : 0);
  for (;;) {
    // On a stream, size takes in the NUL that c_str() ends with. MSG_NOSIGNAL turns a vanished
    // reader into an error instead of a SIGPIPE.
    ssize_t n = ::send(fd_, datagram.c_str(), size, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) errno = EPIPE;  // a stream cut short: treat as gone
    return false;
  }
}

void SystemLogChannel::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string SystemLogChannel::Datagram(int priority, std::string_view line) const {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A priority without facility bits gets the default: LOG_ERR (3) with LOG_USER (8) becomes 11
  // and is written as <11>.
  if ((priority & LOG_FACMASK) == 0) priority |= facility_;
  const time_t t = ::time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  char head[64];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", priority, kMonths[local.tm_mon % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(head);
  out += ident_;
  if (withPid_) {
    out += '[';
    out += std::to_string(::getpid());
    out += ']';
  }
  out += ": ";
  out.append(line);
  return out;
}

}  // namespace Havlo
