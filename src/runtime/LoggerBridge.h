// The bridges through which platform libraries reach the agent's log writer.
//
// Contract: the logging unit's static initialiser installs ForwardLibraryRecord as the
// xal::Logger forwarder, so every platform library record becomes one Havlo::Logger record
// (same level, s2comp, message id, entity id and tags). LibraryLogSink, the socket library's
// log sink, is set to LibraryLogCallback before main and never changed. All of it runs on the
// logging thread and takes no lock.
#pragma once

#include <boost/function.hpp>
#include <cstdint>

namespace xal {
class Logger;
}

namespace Havlo {

// Writes text as one record: 1 -> trace, 2 error, 3 warn, 4 info, anything else debug; gated by
// Havlo::Logger::logLevel. The text is copied literally.
void LibraryLogCallback(int level, const char* text);

extern boost::function<void(int level, const char* text)> LibraryLogSink;

// Converts one finished platform library record into an agent log record and writes it.
void ForwardLibraryRecord(const xal::Logger& record);

// Sets the agent's level and the platform libraries' level together (start-up, CLI set-level).
void SetLogLevels(int32_t level);

// Installs ForwardLibraryRecord as the platform libraries' forwarder (idempotent).
void InstallLibraryLogBridge();

}  // namespace Havlo
