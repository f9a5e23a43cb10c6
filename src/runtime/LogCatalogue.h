// Log catalogues: the message ids and structured-data parameters a log line may carry.
//
// Contract: both catalogues (Logger::messageIds, Logger::structuredData) are loaded once by the
// logging unit's static initialiser, before main, and are read-only afterwards, so any thread
// may test against them without a lock. An empty catalogue disables its test. Records written
// by other units' static initialisers before the catalogues exist are not tested at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Havlo {

// Default catalogue files (rooted under XAL_ROOT by the loader).
inline constexpr const char* kMessageIdFile = "/opt/ostrad/xal-common/logging/message-ids.txt";
inline constexpr const char* kStructuredDataFile = "/opt/ostrad/xal-common/logging/structured-data.txt";

// True once the logging unit's initialiser has built the catalogues.
bool LogCataloguesReady();

// Message-id test: false when the loaded catalogue lacks id (true when none is loaded).
bool MessageIdAccepted(const std::string& id);

// Tag test for a tag already split into key and value.
bool TagAccepted(const std::string& key, const std::string& value);

// Parses a signed 32-bit decimal ("+514", "-1"); nullopt for anything else, empty included.
std::optional<int32_t> ParseSyslogPort(const char* text);

// Writes the start-up messages for a XAL_SYSLOG_METHOD value (nullptr when unset).
void ReportSyslogMethod(const char* value);

// Writes one raw syslog message (no structured data) through the installed sink or the system-log channel.
void WriteRawSyslog(int priority, const std::string& text);

}  // namespace Havlo
