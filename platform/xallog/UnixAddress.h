// The address of a Unix-domain socket at a path: the one fill of sockaddr_un, with its length
// check, for the stand-ins, the peer programs and the agent.
// Thread safety: a pure function.
#pragma once

#include <sys/un.h>

#include <string>

namespace xal {

// Fills *out with the AF_UNIX address of path, zero-terminated within sun_path. False, with
// errno ENAMETOOLONG and *out holding only the family, when path and its terminating zero do not
// fit sun_path (107 bytes of path at most).
bool UnixAddress(const std::string& path, sockaddr_un* out);

}  // namespace xal
