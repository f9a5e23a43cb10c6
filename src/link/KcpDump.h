// Text form of a KCP message for the system log: "KCP Message\n", then one line per TLV,
// entity, property and list entry, cut at 1024 bytes.
//
// Contract: pure functions of the bytes given; any thread. Walks every TLV, entity and
// property by its declared length and never reads past the message, TLV or entity that holds
// it, nor past `size` where a size is given (else the length in bytes 2-3 bounds the walk).
#pragma once

#include <cstddef>
#include <string>

#include "runtime/Logger.h"

namespace Havlo {

inline constexpr size_t kKcpDumpBufferSize = 1024;

// Writes the text into out (always terminated); returns its length.
size_t FormatKCPMsg(const unsigned char* msg, size_t size, char (&out)[kKcpDumpBufferSize]);
std::string FormatKCPMsg(const unsigned char* msg, size_t size);

// Logs the text as one record at `level` when the process log level admits it.
void DumpKCPMsg(LogLevel level, const unsigned char* msg);
void DumpKCPMsg(LogLevel level, const unsigned char* msg, size_t size);

}  // namespace Havlo
