// The log statement of the intrusion-detection app: records gated by Havlo::IdsLogLevel.
#pragma once

#include "ids/IdsLogLevel.h"
#include "runtime/Logger.h"

#define IDS_LOG(level, ...) HAVLO_LOG_AT(::Havlo::IdsLogLevel, level, __VA_ARGS__)
