// A serialised LogSwitchPortConfigMsg's extra-config pairs read without building the message.
//
// Contract: pure; any thread. Reads only within the bytes given.
#pragma once

#include <string_view>

#include "configapp/propconv/hostswitch/ExtraConfig.h"

namespace Havlo {

// ParseFromString's answer for bytes, and the message's extra_configs() as it leaves them: the
// (key, value) pairs in order, in place of pairs' contents. The form the database writes (only
// extra_configs, each element's key then its value at most once, lengths in their shortest
// encoding) is read here; any other goes through protobuf.
bool ParsePortExtraConfigs(std::string_view bytes, ExtraConfigPairs& pairs);

}  // namespace Havlo
