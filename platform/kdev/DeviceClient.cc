#include "platform/kdev/DeviceClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/xallog/RootedPath.h"
#include "platform/xallog/UnixAddress.h"

namespace xal::kdev {
namespace {

std::atomic<bool> inProcess{false};
std::atomic<long long> replyTimeoutMs{10000};

// The pause between two connects while a device takes no opener (its backlog is full).
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

// The stop of the process's device calls: a flag for calls about to start and an eventfd,
// readable while stopped, that every wait of a call polls beside its socket.
class CallStop {
 public:
  static CallStop& Process() {
    static auto* stop = new CallStop();  // never destroyed: calls may run while the process exits
    return *stop;
  }
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // The eventfd, made at the first wait; -1 with errno when none can be made.
  int Fd() XAL_EXCLUDES(mu_) {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    xal::LockGuard lock(mu_);
    if (fd_.load() < 0) {
      const int made = ::eventfd(Stopped() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (made < 0) return -1;
      fd_.store(made, std::memory_order_release);
    }
    return fd_.load();
  }
  void Stop() XAL_EXCLUDES(mu_) {
    xal::LockGuard lock(mu_);
    if (stopped_.exchange(true)) return;
    const uint64_t one = 1;
    if (fd_.load() >= 0 && ::write(fd_.load(), &one, sizeof one) < 0) {
      // Refused only when the counter is full, and so readable already.
    }
  }
  void Resume() XAL_EXCLUDES(mu_) {
    xal::LockGuard lock(mu_);
    if (!stopped_.exchange(false)) return;
    uint64_t count = 0;
    if (fd_.load() >= 0 && ::read(fd_.load(), &count, sizeof count) < 0) {
      // Nothing to read: it was never written.
    }
  }

 private:
  xal::Mutex mu_;  // leaf: orders the flag's changes with the eventfd's
  std::atomic<bool> stopped_{false};
  std::atomic<int> fd_{-1};
};

// Made as the library loads, so that the calls can still wait and be stopped once the process
// has no descriptor left to make one (a wait that meets none fails).
[[maybe_unused]] const int kStopFdAtLoad = CallStop::Process().Fd();

enum class Wait { kReady, kTimedOut, kStopped, kFailed };

int ErrorOf(Wait w) {
  switch (w) {
    case Wait::kTimedOut: return ETIMEDOUT;
    case Wait::kStopped: return ECANCELED;
    default: return errno;
  }
}

// Waits until fd has one of events (fd -1: for `most` only, a pause), the deadline passes or
// the device calls are stopped.
Wait WaitFor(int fd, short events, Deadline deadline,
             std::chrono::milliseconds most = std::chrono::milliseconds::max()) {
  CallStop& stop = CallStop::Process();
  const int stopFd = stop.Fd();
  if (stopFd < 0) return Wait::kFailed;
  for (;;) {
    if (stop.Stopped()) return Wait::kStopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::kTimedOut;
    const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), most);
    pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
    const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::kFailed;
    if (p[0].revents != 0) return Wait::kStopped;
    if (p[1].revents != 0) return Wait::kReady;  // ready, or an error or hang-up the next call reports
    if (fd < 0) return std::chrono::steady_clock::now() >= deadline ? Wait::kTimedOut : Wait::kReady;
  }
}

// Sends all of data before the deadline; false with *error.
bool SendAll(int fd, const Bytes& data, Deadline deadline, int* error) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Wait w = WaitFor(fd, POLLOUT, deadline);
      if (w != Wait::kReady) {
        *error = ErrorOf(w);
        return false;
      }
      continue;
    }
    *error = n < 0 ? (errno == ECONNRESET ? ECONNRESET : EPIPE) : EPIPE;
    return false;
  }
  return true;
}

}  // namespace

bool InProcessModels() { return inProcess.load(std::memory_order_acquire); }
void UseInProcessModels() { inProcess.store(true, std::memory_order_release); }

std::string RootedDevicePath(const char* path) { return xal::RootedPath(path); }

std::chrono::milliseconds ReplyTimeout() { return std::chrono::milliseconds(replyTimeoutMs.load()); }
void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeoutMs.store(timeout.count()); }
Deadline CallDeadline() { return std::chrono::steady_clock::now() + ReplyTimeout(); }

void StopDeviceCalls() { CallStop::Process().Stop(); }
void ResumeDeviceCalls() { CallStop::Process().Resume(); }
bool DeviceCallsStopped() { return CallStop::Process().Stopped(); }

int OpenDevice(const std::string& path) { return OpenDevice(path, CallDeadline()); }

int OpenDevice(const std::string& path, Deadline deadline) {
  if (DeviceCallsStopped()) {
    errno = ECANCELED;
    return -1;
  }
  sockaddr_un un;
  if (!xal::UnixAddress(path, &un)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  for (;;) {
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&un), sizeof un) == 0) {
      // Connected, the descriptor blocks as an opened device's does (a call waits on it only in
      // a poll by its deadline).
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
      err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      // The device's backlog is full: it takes the opener once it accepts, so try again.
      const Wait w = WaitFor(-1, 0, deadline, kConnectRetry);
      if (w == Wait::kReady) continue;
      err = ErrorOf(w);
    } else {
      err = err == ENOENT ? ENOENT : ENODEV;
    }
    ::close(fd);
    errno = err;
    return -1;
  }
}

int DeviceSockets::Open(const std::string& path) {
  const int fd = OpenDevice(path);
  if (fd < 0) return -1;
  xal::LockGuard lock(mu_);
  fds_.insert(fd);
  return fd;
}

bool DeviceSockets::Has(int fd) const {
  xal::LockGuard lock(mu_);
  return fds_.count(fd) != 0;
}

int DeviceSockets::Close(int fd) {
  {
    xal::LockGuard lock(mu_);
    if (fds_.erase(fd) == 0) {
      errno = EBADF;
      return -1;
    }
  }
  return ::close(fd);
}

bool CallDevice(int fd, uint32_t command, const Bytes& payload, Reply* reply, int* error) {
  return CallDevice(fd, command, payload, reply, error, CallDeadline());
}

bool CallDevice(int fd, uint32_t command, const Bytes& payload, Reply* reply, int* error, Deadline deadline) {
  if (payload.size() > kMaxPayload) {
    *error = E2BIG;
    return false;
  }
  if (DeviceCallsStopped()) {
    *error = ECANCELED;
    return false;
  }
  if (!SendAll(fd, EncodeRequest(command, payload), deadline, error)) return false;
  Bytes in;
  uint8_t buf[65536];
  for (;;) {
    size_t length = 0;
    switch (FrameAt(in.data(), in.size(), &length)) {
      case FrameState::kBad:
        *error = EPROTO;
        return false;
      case FrameState::kWhole: {
        if (in.size() != length) {  // one request, one reply: nothing may follow it
          *error = EPROTO;
          return false;
        }
        std::optional<Reply> r = ParseReply(in.data(), in.size());
        if (!r) {
          *error = EPROTO;
          return false;
        }
        *reply = std::move(*r);
        return true;
      }
      case FrameState::kIncomplete:
        break;
    }
    const Wait w = WaitFor(fd, POLLIN, deadline);
    if (w != Wait::kReady) {
      *error = ErrorOf(w);
      return false;
    }
    // A whole frame is read up to its length only, so bytes beyond it show as a protocol fault.
    const size_t want = length != 0 && length > in.size() ? length - in.size() : sizeof buf;
    const ssize_t n = ::recv(fd, buf, std::min(want + 1, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      *error = in.empty() ? ECONNRESET : EPROTO;
      return false;
    }
    in.insert(in.end(), buf, buf + n);
  }
}

SharedDevice::~SharedDevice() {
  xal::LockGuard lock(mu_);
  CloseLocked();
}

void SharedDevice::SetPath(const std::string& path) {
  xal::LockGuard lock(pathMu_);
  path_ = path;
}

std::string SharedDevice::Path() const {
  xal::LockGuard lock(pathMu_);
  return path_;
}

namespace {

// Takes the device's turn by the deadline; false with *error (ETIMEDOUT, or ECANCELED once the
// calls are stopped: the call in progress ends at the stop and hands the turn on).
template <class M>
bool TakeTurn(M& mu, Deadline deadline, int* error) XAL_TRY_ACQUIRE(true, mu) {
  if (!mu.TryLockUntil(deadline)) {
    *error = DeviceCallsStopped() ? ECANCELED : ETIMEDOUT;
    return false;
  }
  if (!DeviceCallsStopped()) return true;
  mu.unlock();
  *error = ECANCELED;
  return false;
}

}  // namespace

bool SharedDevice::Open(int* error) {
  const Deadline deadline = CallDeadline();
  if (!TakeTurn(mu_, deadline, error)) return false;
  xal::LockGuard lock(mu_, std::adopt_lock);
  return OpenLocked(deadline, error);
}

bool SharedDevice::OpenLocked(Deadline deadline, int* error) {
  const std::string path = Path();
  if (fd_ >= 0 && openedPath_ == path) return true;
  CloseLocked();
  fd_ = OpenDevice(path, deadline);
  if (fd_ < 0) {
    *error = errno;
    return false;
  }
  openedPath_ = path;
  return true;
}

void SharedDevice::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SharedDevice::Call(uint32_t command, const Bytes& payload, Reply* reply, int* error) {
  const Deadline deadline = CallDeadline();
  if (!TakeTurn(mu_, deadline, error)) return false;
  xal::LockGuard lock(mu_, std::adopt_lock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reopened = fd_ < 0 || openedPath_ != Path();
    if (!OpenLocked(deadline, error)) return false;
    if (CallDevice(fd_, command, payload, reply, error, deadline)) return true;
    CloseLocked();
    // A kept connection the device closed meanwhile (it restarted) is opened once more.
    if (reopened || (*error != EPIPE && *error != ECONNRESET)) return false;
  }
  return false;
}

}  // namespace xal::kdev
