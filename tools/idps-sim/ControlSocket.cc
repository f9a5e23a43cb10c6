#include "tools/idps-sim/ControlSocket.h"
#include "platform/xallog/UnixAddress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xal::idpssim {

ControlSocket::ControlSocket(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {}

ControlSocket::~ControlSocket() { Stop(); }

bool ControlSocket::Start() {
  sockaddr_un addr;
  if (!xal::UnixAddress(path_, &addr) || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  ::unlink(path_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_, 8) != 0) {
    Stop();
    return false;
  }
  thread_ = std::thread(&ControlSocket::Loop, this);
  return true;
}

void ControlSocket::Stop() {
  if (wake_[1] != -1 && ::write(wake_[1], "s", 1) < 0) {
    // The pipe holds a byte already.
  }
  if (thread_.joinable()) thread_.join();
  if (listener_ != -1) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  listener_ = -1;
  for (int& fd : wake_) {
    if (fd != -1) ::close(fd);
    fd = -1;
  }
}

bool ControlSocket::WaitReadable(int fd) const {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && p[1].revents == 0;
  }
}

void ControlSocket::Loop() {
  while (WaitReadable(listener_)) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeClient(fd);
    ::close(fd);
  }
}

void ControlSocket::ServeClient(int fd) {
  std::string pending;
  char buf[4096];
  while (WaitReadable(fd)) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string answer = handler_(line) + "\n";
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
    }
    if (pending.size() > kMaxControlLine) {
      const char kTooLong[] = "error: line too long\n";
      (void)::send(fd, kTooLong, sizeof(kTooLong) - 1, MSG_NOSIGNAL);
      return;
    }
  }
}

}  // namespace xal::idpssim
