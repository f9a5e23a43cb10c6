// A device socket at a path that stalls its callers, as a hung device does: one that listens and
// never accepts, its backlog filled by openers of its own so that it takes no further opener
// until Accept; or one that accepts every opener and reads what it sends but never answers.
//
// Contract: header-only. Received() may be read from any thread; the destructor stops the
// accepting thread, closes every connection and removes the socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Havlo::test {

class StalledDevice {
 public:
  enum class Stall { kTakesNoOpener, kNeverAnswers };

  StalledDevice(std::string path, Stall stall) : path_(std::move(path)) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    ::unlink(path_.c_str());
    const sockaddr_un un = Address();
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int backlog = stall == Stall::kTakesNoOpener ? 0 : 64;
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&un), sizeof un) != 0 || ::listen(listenFd_, backlog) != 0)
      return;
    if (stall == Stall::kNeverAnswers) {
      if (::pipe(stop_) == 0) thread_ = std::thread([this] { Read(); });
      ready_ = thread_.joinable();
      return;
    }
    for (int i = 0; i < 64 && !ready_; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&un), sizeof un) == 0) {
        own_.push_back(fd);
        continue;
      }
      ready_ = errno == EAGAIN;  // the backlog is full
      ::close(fd);
    }
  }
  ~StalledDevice() {
    if (thread_.joinable()) {
      [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
    for (int fd : own_) ::close(fd);
    for (int fd : accepted_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    ::unlink(path_.c_str());
  }
  StalledDevice(const StalledDevice&) = delete;
  StalledDevice& operator=(const StalledDevice&) = delete;

  // Listening, with its backlog full or its reader running.
  bool Ready() const { return ready_; }
  // The bytes openers have sent (a device that never answers).
  size_t Received() const { return received_.load(); }
  // Takes every opener that waits (a device that takes no opener), so that the next gets in.
  void Accept() {
    for (int fd; (fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
      accepted_.push_back(fd);
  }

 private:
  sockaddr_un Address() const {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path_.c_str(), std::min(path_.size(), sizeof un.sun_path - 1));
    return un;
  }
  void Read() {
    std::vector<int> open;
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
      for (int fd : open) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) open.push_back(fd);
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n > 0) {
          received_ += static_cast<size_t>(n);
          continue;
        }
        ::close(fds[i].fd);
        open.erase(std::find(open.begin(), open.end(), fds[i].fd));
      }
    }
    for (int fd : open) ::close(fd);
  }

  std::string path_;
  int listenFd_ = -1;
  int stop_[2] = {-1, -1};
  bool ready_ = false;
  std::vector<int> own_, accepted_;
  std::atomic<size_t> received_{0};
  std::thread thread_;
};

}  // namespace Havlo::test
