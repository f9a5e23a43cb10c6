// Every fixed path of the system is rooted here: the environment variable XAL_ROOT (empty by
// default) prefixes it, so tests, CI and the demo run side by side in temporary trees. The rule
// is the platform's (platform/xallog/RootedPath.h), so the stand-ins root their paths alike.
// Thread safety: pure functions; XAL_ROOT is read on every call.
#pragma once

#include "platform/xallog/RootedPath.h"

namespace Havlo {

using xal::RootedPath;
using xal::XalRoot;

}  // namespace Havlo
