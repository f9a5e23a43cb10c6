// Text form of an overlay message for the system log: "VXLAN Message\n", then the lines of the
// message and of each of its sub-records and entries, cut at 512 bytes.
//
// Contract: pure functions of the bytes given; any thread. The walk is bounded by the smaller
// of `size` and the message's own length (without a size, by its own length): a sub-record or
// entry that does not fit, or is shorter than its fixed fields, ends the text there. Texts
// taken from the message are escaped as every outside text in a log record.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/Logger.h"

namespace Havlo::vxlan {

inline constexpr size_t kDumpBufferSize = 512;

std::string FormatVxlanMsg(const unsigned char* msg, size_t size);

// Logs the text as one record at `level` when the process log level admits it.
void DumpVxlanMsg(LogLevel level, const unsigned char* msg);
void DumpVxlanMsg(LogLevel level, const unsigned char* msg, size_t size);

}  // namespace Havlo::vxlan
