/*
 * Builds a Unix-domain socket address in a zeroed structure, so the path, copied without its
 * terminator, still ends in zero.
 */
#include "platform/xallog/UnixAddress.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace xal {

bool UnixAddress(const std::string& path, sockaddr_un* out) {
  *out = {};
  out->sun_family = AF_UNIX;
  if (path.size() >= sizeof out->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out->sun_path, path.data(), path.size());
  return true;
}

}  // namespace xal
