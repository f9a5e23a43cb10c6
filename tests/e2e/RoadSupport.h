// What the end-to-end road tests share: waiting on a condition, the simulator's control socket.
//
// Contract: header-only; any test thread.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/process/ChildProcess.h"

namespace Havlo::test {

using namespace std::chrono_literals;

template <class F>
bool Eventually(F f, std::chrono::milliseconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// One command line to the simulator's control socket; its answer.
inline std::string SimCommand(const std::string& socketPath, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strncpy(un.sun_path, socketPath.c_str(), sizeof un.sun_path - 1);
  std::string answer;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0) {
    const std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    }
  }
  if (fd >= 0) ::close(fd);
  return answer;
}

// Ends the programs in the order given: SIGTERM, then up to 20 s for each.
inline void TerminateAll(std::initializer_list<ChildProcess*> programs) {
  for (ChildProcess* c : programs) {
    if (c == nullptr) continue;
    c->Signal(SIGTERM);
    c->Wait(20s);
  }
}

inline std::string Bin(const std::string& name) { return BinDir() + "/" + name; }
// A file of the demo's desired state (examples/desired/).
inline std::string Desired(const std::string& file) {
  const char* src = std::getenv("XAL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/examples/desired/" + file;
}

}  // namespace Havlo::test
