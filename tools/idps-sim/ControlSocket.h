// The simulator program's control socket: a Unix stream socket on which each line a client
// sends is one command; the handler's answer goes back as one line.
//
// Contract: Start and Stop on one thread; one thread of its own serves one client at a time and
// calls the handler; Stop ends it, a client in the middle of a line included.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace xal::idpssim {

class ControlSocket {
 public:
  using Handler = std::function<std::string(const std::string& line)>;

  ControlSocket(std::string path, Handler handler);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  bool Start();
  void Stop();

 private:
  void Loop();
  // Serves one client until its end of stream or Stop.
  void ServeClient(int fd);
  // Waits until fd is readable; false once Stop was called.
  bool WaitReadable(int fd) const;

  std::string path_;
  Handler handler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// A command line is at most this long; a longer one is answered with an error and dropped.
inline constexpr size_t kMaxControlLine = 64 * 1024;

}  // namespace xal::idpssim
