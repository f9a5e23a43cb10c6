// The platform libraries' logging interface.
//
// Contract: a library tests its level (xal::Logger::logLevel and its own) before it builds a
// record; the record writes whatever it is given. Records are private to the statement that
// builds them and may be made on any thread. On destruction the record is handed to the
// installed forwarder (the agent installs one before main that writes it as an agent log line);
// with none installed it goes to syslog(3) as plain text. logLevel is an atomic that the agent's
// control socket may change at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace xal {

using LibraryLogLevel = uint32_t;  // 1 fatal, 2 error, 3 warn, 4 info, 5 debug, 6 trace

class Logger {
 public:
  static std::atomic<int32_t> logLevel;  // initial 4
  static void SetLogLevel(int level) { logLevel.store(level, std::memory_order_relaxed); }

  explicit Logger(LibraryLogLevel level);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  Logger& s2comp(const char* name);  // kept by pointer: pass a string that outlives the record
  Logger& entid(const char* id);
  Logger& tag(const char* tag);
  Logger& put() { return *this; }
  Logger& put(const char* format, ...) __attribute__((format(printf, 2, 3)));
  Logger& msgid(const char* id);

  LibraryLogLevel Level() const { return level_; }
  const std::string& MessageId() const { return messageId_; }
  const std::string& EntId() const { return entid_; }
  const std::vector<std::string>& Tags() const { return tags_; }
  const char* S2comp() const { return s2comp_; }
  std::string Text() const { return text_->str(); }

  // Receives every finished record; installed once, before main.
  using Forwarder = void (*)(const Logger& record);
  static void SetForwarder(Forwarder fn);

 private:
  LibraryLogLevel level_;
  std::string messageId_;
  std::string entid_;
  std::vector<std::string> tags_;
  std::ostringstream* text_;
  const char* s2comp_ = nullptr;
};

}  // namespace xal
