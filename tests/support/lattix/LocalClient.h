// A local client of the service's Unix sockets: frames of a 4-byte host-order payload length and
// the payload. Header-only; waits use generous time-outs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace xal::Lattix::test {

class LocalClient {
 public:
  static constexpr int kWaitMs = 10000;

  explicit LocalClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LocalClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool SendRaw(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  bool SendFrame(const std::string& payload) { return SendRaw(Frame(payload)); }
  static std::string Frame(const std::string& payload) {
    const int32_t length = static_cast<int32_t>(payload.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + payload;
  }

  // The next frame's payload; nullopt when the connection ends or nothing comes in time.
  std::optional<std::string> ReadFrame(int waitMs = kWaitMs) {
    std::string header;
    if (!Read(4, header, waitMs)) return std::nullopt;
    int32_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    std::string payload;
    if (length < 0 || !Read(static_cast<size_t>(length), payload, waitMs)) return std::nullopt;
    return payload;
  }
  // True when the peer closes the connection in time (bytes before the close are dropped).
  bool WaitClosed(int waitMs = kWaitMs) {
    char b[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) return false;
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return true;
    }
  }
  // True when nothing arrives and the connection stays open for waitMs.
  bool Quiet(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 0;
  }

 private:
  bool Read(size_t n, std::string& out, int waitMs) {
    out.clear();
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) return false;
      char b[4096];
      const ssize_t got = ::recv(fd_, b, std::min(sizeof b, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(b, static_cast<size_t>(got));
    }
    return true;
  }

  int fd_ = -1;
};

}  // namespace xal::Lattix::test
