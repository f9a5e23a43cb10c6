#include "platform/kdev/DeviceClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/xallog/RootedPath.h"

namespace xal::kdev {
namespace {

std::atomic<bool> inProcess{false};
std::atomic<long long> replyTimeoutMs{10000};

// Sends all of data before the deadline; false with *error.
bool SendAll(int fd, const Bytes& data, std::chrono::steady_clock::time_point deadline, int* error) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        *error = ETIMEDOUT;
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

int OpenDevice(const std::string& path) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  if (path.size() >= sizeof un.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&un), sizeof un) != 0) {
    const int err = errno == ENOENT ? ENOENT : ENODEV;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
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
  if (payload.size() > kMaxPayload) {
    *error = E2BIG;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + ReplyTimeout();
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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      *error = ready == 0 ? ETIMEDOUT : errno;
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
  xal::LockGuard lock(mu_);
  if (path == path_) return;
  CloseLocked();
  path_ = path;
}

std::string SharedDevice::Path() const {
  xal::LockGuard lock(mu_);
  return path_;
}

bool SharedDevice::Open(int* error) {
  xal::LockGuard lock(mu_);
  return fd_ >= 0 || OpenLocked(error);
}

bool SharedDevice::OpenLocked(int* error) {
  fd_ = OpenDevice(path_);
  if (fd_ < 0) *error = errno;
  return fd_ >= 0;
}

void SharedDevice::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SharedDevice::Call(uint32_t command, const Bytes& payload, Reply* reply, int* error) {
  xal::LockGuard lock(mu_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reopened = fd_ < 0;
    if (reopened && !OpenLocked(error)) return false;
    if (CallDevice(fd_, command, payload, reply, error)) return true;
    CloseLocked();
    // A kept connection the device closed meanwhile (it restarted) is opened once more.
    if (reopened || (*error != EPIPE && *error != ECONNRESET)) return false;
  }
  return false;
}

}  // namespace xal::kdev
