/*
 * Turns records and plain texts from the platform libraries into agent records, and sets both
 * sides' levels together.
 */
#include "runtime/LoggerBridge.h"

#include "platform/xallog/Logger.h"
#include "runtime/Logger.h"

namespace Havlo {

boost::function<void(int level, const char* text)> LibraryLogSink = LibraryLogCallback;

void LibraryLogCallback(int level, const char* text) {
  LogLevel mapped;
  switch (level) {
    case 1: mapped = kLogTrace; break;
    case 2: mapped = kLogError; break;
    case 3: mapped = kLogWarn; break;
    case 4: mapped = kLogInfo; break;
    default: mapped = kLogDebug; break;
  }
  // Passed as an argument, not as the format, so percent signs in the text stay as they are.
  HAVLO_LOG(mapped, "%1", text ? text : "");
}

// Does not test logLevel itself. The record is written when out is destroyed at the end of the
// function, after the tags are added.
void ForwardLibraryRecord(const xal::Logger& record) {
  std::string text = record.Text();
  Logger out(record.Level(), text.c_str());
  if (record.S2comp()) out.SetS2comp(record.S2comp());
  out.SetMessageId(record.MessageId());
  out.SetEntId(record.EntId());
  for (const std::string& tag : record.Tags()) out.AddTag(tag);
}

void SetLogLevels(int32_t level) {
  Logger::logLevel.store(level, std::memory_order_relaxed);
  xal::Logger::SetLogLevel(level);
}

void InstallLibraryLogBridge() { xal::Logger::SetForwarder(ForwardLibraryRecord); }

}  // namespace Havlo
