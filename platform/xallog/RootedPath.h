// Every fixed path of the system is rooted here: the environment variable XAL_ROOT (empty by
// default) prefixes it, so tests, CI and the demo run side by side in temporary trees. The
// platform's libraries and the agent (src/runtime/Paths.h) share this one rule.
// Thread safety: pure functions; XAL_ROOT is read on every call.
#pragma once

#include <string>

namespace xal {

// The value of XAL_ROOT, or "" when it is not set.
std::string XalRoot();

// RootedPath("/var/run/x") -> "$XAL_ROOT/var/run/x".
std::string RootedPath(const std::string& absolute);

}  // namespace xal
