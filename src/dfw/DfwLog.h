// The firewall's log statement: a Havlo::Logger record gated by the firewall log level
// (Havlo::DfwLogLevel), not by the process level. Texts begin with "dfw: " and end with their
// newline.
#pragma once

#include "dfw/DfwLogLevel.h"
#include "runtime/Logger.h"

#define DFW_LOG(level, ...) HAVLO_LOG_AT(::Havlo::DfwLogLevel, level, __VA_ARGS__)
