/*
 * Makes a listening socket under a staging name and moves it onto its path by rename, which
 * replaces an old entry in one step.
 */
#include "tools/dpsim/UnixListen.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/xallog/UnixAddress.h"

namespace xal::dpsim {

int ListenUnix(const std::string& path, int backlog, bool nonBlocking) {
  const std::string staging = path + ".new";
  sockaddr_un un;
  // The staging address must be filled in last, since bind uses what un holds then.
  if (!UnixAddress(path, &un) || !UnixAddress(staging, &un)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  ::unlink(staging.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || ::listen(fd, backlog) != 0 ||
      std::rename(staging.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(staging.c_str());
    ::close(fd);
    // unlink and close may overwrite errno, which main prints as the reason.
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace xal::dpsim
