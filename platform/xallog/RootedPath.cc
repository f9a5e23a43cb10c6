/*
 * Joins root and path by plain concatenation: /tmp/a and /var/run/x give /tmp/a/var/run/x, no
 * separator added.
 */
#include "platform/xallog/RootedPath.h"

#include <cstdlib>

namespace xal {

std::string XalRoot() {
  const char* r = std::getenv("XAL_ROOT");
  return r ? std::string(r) : std::string();
}

std::string RootedPath(const std::string& absolute) { return XalRoot() + absolute; }

}  // namespace xal
