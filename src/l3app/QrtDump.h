// The operators' text of a routing channel message, as the debug dump writes it.
//
// Contract: pure; any thread. Reads nothing outside the first min(size, header length) bytes of
// msg and writes at most kQrtDumpBudget characters; texts taken from the message are escaped.
#pragma once

#include <cstddef>
#include <string>

namespace Havlo {

inline constexpr size_t kQrtDumpBudget = 500;

std::string FormatQrtMsg(const unsigned char* msg, size_t size);

}  // namespace Havlo
