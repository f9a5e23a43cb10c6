// What another local user meets at a control socket: a child process that takes the user's ids
// and connects to the socket, and a scope with a chosen umask; a plain connection; the names of
// a "list-commands" reply; and a guard for a stop that must end.
//
// Contract: header-only. ConnectAsUser forks (call it while no other thread of the test holds a
// lock the child could need: the child only makes system calls). MakeReachable opens every
// directory from the root down to a path for traversal by all (tests' roots are mode 0700), so
// that only the socket's own mode can refuse the user.
#pragma once

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/xallog/UnixAddress.h"

namespace Havlo::test {

// The ids of "nobody" on Debian.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

enum class Probe { kConnected, kRefused, kOtherFailure, kCannotSwitchUser };

inline const char* ProbeText(Probe p) {
  switch (p) {
    case Probe::kConnected: return "connected";
    case Probe::kRefused: return "refused (EACCES)";
    case Probe::kOtherFailure: return "failed for another reason";
    case Probe::kCannotSwitchUser: return "could not switch user";
  }
  return "?";
}

// Connects to path as the given user and group, with no supplementary groups.
inline Probe ConnectAsUser(const std::string& path, uid_t uid = kOtherUser, gid_t gid = kOtherGroup) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::_exit(rc == 0 ? 0 : (errno == EACCES ? 1 : 2));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Probe::kOtherFailure;
  switch (WEXITSTATUS(status)) {
    case 0: return Probe::kConnected;
    case 1: return Probe::kRefused;
    case 3: return Probe::kCannotSwitchUser;
    default: return Probe::kOtherFailure;
  }
}

// A stream connection to the socket at path (close-on-exec); -1 when the connect failed.
inline int ConnectStream(const std::string& path) {
  sockaddr_un addr{};
  if (!xal::UnixAddress(path, &addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Every directory above path (from "/") made traversable by all.
inline void MakeReachable(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(dir.c_str(), (st.st_mode & 07777) | 0111);
  }
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The command names of a "list-commands" reply (the lines under its heading).
inline std::set<std::string> CommandNames(const std::string& listing) {
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first != 0 && first != std::string::npos) names.insert(line.substr(first, line.find(' ', first) - first));
  }
  return names;
}

// Runs what on a thread of its own and returns once it has ended. A run that outlasts the guard
// cannot be got back: the process then ends with a failure instead of hanging.
inline void EndsWithin(std::function<void()> what, std::chrono::seconds guard, const char* name) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  std::thread([what = std::move(what), ended] {
    what();
    ended->set_value();
  }).detach();
  if (done.wait_for(guard) == std::future_status::ready) return;
  std::fprintf(stderr, "%s did not end within %lld s\n", name, static_cast<long long>(guard.count()));
  std::_Exit(1);
}

}  // namespace Havlo::test
