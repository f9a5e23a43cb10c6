// A listening Unix stream socket that appears at its path only once it accepts: it is bound
// under a sibling name, listens, and is then renamed onto the path, so a peer that sees the
// path never meets a refused connect.
//
// Contract: plain functions; any thread.
#pragma once

#include <string>

namespace xal::dpsim {

// The listening socket (close-on-exec, and non-blocking if asked) at `path`, replacing what
// was there; -1 with errno set when it cannot be made (a path too long is ENAMETOOLONG).
int ListenUnix(const std::string& path, int backlog, bool nonBlocking);

}  // namespace xal::dpsim
