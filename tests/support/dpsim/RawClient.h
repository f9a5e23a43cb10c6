// A plain client of a simulator endpoint, for tests of the simulator itself: connects to the
// channel's endpoint path, writes bytes as given and reads whole frames back.
//
// Contract: one thread at a time; blocking calls with a deadline. Header-only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/pyxlink/PyxlinkSocket.h"
#include "tools/dpsim/Hex.h"

namespace Havlo::test {

class RawClient {
 public:
  explicit RawClient(const std::string& channel) {
    const std::string path = xal::pyxlink::ChannelPath(channel);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path.c_str(), std::min(path.size() + 1, sizeof un.sun_path - 1));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }

  bool Write(const xal::dpsim::Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // The next whole frame (u16 type, u16 length), or nullopt on EOF, error or deadline.
  std::optional<xal::dpsim::Bytes> ReadFrame(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    xal::dpsim::Bytes head(4);
    if (!ReadExactly(head.data(), 4, deadline)) return std::nullopt;
    const size_t len = static_cast<size_t>(head[2] << 8 | head[3]);
    if (len < 4) return std::nullopt;
    head.resize(len);
    if (!ReadExactly(head.data() + 4, len - 4, deadline)) return std::nullopt;
    return head;
  }

  // True when the peer closed the connection before the deadline.
  bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    uint8_t b;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, &b, 1, 0);
      if (n <= 0) return true;
    }
  }

 private:
  bool ReadExactly(uint8_t* out, size_t len, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    size_t got = 0;
    while (got < len) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, out + got, len - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
};

}  // namespace Havlo::test
