// Every fixed path of the system is rooted here: the environment variable XAL_ROOT (empty by
// default) prefixes it, so tests, CI and the demo run side by side in temporary trees.
// Thread safety: pure functions; XAL_ROOT is read on every call.
#pragma once

#include <cstdlib>
#include <string>

namespace Havlo {

inline std::string XalRoot() {
  const char* r = std::getenv("XAL_ROOT");
  return r ? std::string(r) : std::string();
}

// RootedPath("/var/run/x") -> "$XAL_ROOT/var/run/x".
inline std::string RootedPath(const std::string& absolute) { return XalRoot() + absolute; }

}  // namespace Havlo
