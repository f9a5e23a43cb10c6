// A device at a path for tests of the stand-ins' side of the device wire: a thread of its own
// accepts openers and answers each whole request frame with what the test's handler returns:
// bytes (a reply frame or any others; none: no answer), after which the connection is kept or
// closed. A frame no request may have closes the connection.
//
// Contract: header-only. The handler runs on the server's thread, one request at a time;
// Requests() may be read from any thread. The destructor stops the thread and removes the
// socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/kdev/DeviceWire.h"

namespace Havlo::test {

class DeviceServer {
 public:
  struct Answer {
    xal::kdev::Bytes bytes;
    bool close = false;
  };
  using Handler = std::function<Answer(const xal::kdev::Request&)>;

  // A handler answering with the reply `serve` makes.
  static Handler Replying(std::function<xal::kdev::Reply(const xal::kdev::Request&)> serve) {
    return [serve = std::move(serve)](const xal::kdev::Request& r) {
      return Answer{xal::kdev::EncodeReply(serve(r)), false};
    };
  }

  DeviceServer(std::string path, Handler handler) : path_(std::move(path)), handler_(std::move(handler)) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path_.c_str(), std::min(path_.size(), sizeof un.sun_path - 1));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || ::listen(listenFd_, 8) != 0) {
      ::close(listenFd_);
      listenFd_ = -1;
      return;
    }
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~DeviceServer() {
    if (thread_.joinable()) {
      [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    ::unlink(path_.c_str());
  }
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  bool Listening() const { return listenFd_ >= 0 && thread_.joinable(); }
  unsigned Requests() const { return requests_.load(); }
  unsigned Openers() const { return openers_.load(); }

 private:
  void Run() {
    std::map<int, xal::kdev::RequestReader> in;
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
      for (const auto& [fd, bytes] : in) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          in[fd];
          ++openers_;
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (!Serve(fds[i].fd, in[fds[i].fd])) {
          ::close(fds[i].fd);
          in.erase(fds[i].fd);
        }
      }
    }
    for (const auto& [fd, bytes] : in) ::close(fd);
  }

  // False when the connection is to end.
  bool Serve(int fd, xal::kdev::RequestReader& in) {
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.Append(buf, static_cast<size_t>(n));
    while (std::optional<xal::kdev::Request> request = in.Next()) {
      ++requests_;
      const Answer answer = handler_(*request);
      for (size_t sent = 0; sent < answer.bytes.size();) {
        const ssize_t w = ::send(fd, answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += static_cast<size_t>(w);
      }
      if (answer.close) return false;
    }
    return !in.bad();
  }

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<unsigned> requests_{0};
  std::atomic<unsigned> openers_{0};
  std::thread thread_;
};

}  // namespace Havlo::test
