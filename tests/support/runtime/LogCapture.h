// Captures log records for tests.
//
// Contract: a LogCapture installs itself as the Logger sink for its lifetime and restores the
// previous sink when destroyed; nest them only in stack order. Lines written by any thread are
// collected under a mutex, so tests may search them while other threads still log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Logger.h"

namespace Havlo::test {

struct CapturedLine {
  int priority;        // syslog priority (facility | severity)
  std::string line;    // the syslog line, or the console line
};

class LogCapture : public Logger::Sink {
 public:
  using Hook = std::function<void(const std::string& line)>;
  // hook, when given, sees each syslog line first, on the thread that logs it; it is in place
  // before the capture is installed, so no thread meets a capture still being built.
  explicit LogCapture(Hook hook = {});
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Syslog(int priority, const std::string& line) override;
  void Console(const std::string& line) override;

  std::vector<CapturedLine> SyslogLines() const;
  std::vector<std::string> ConsoleLines() const;
  // The syslog lines only, without priorities.
  std::vector<std::string> Lines() const;

  // True when some syslog line contains text.
  bool Contains(const std::string& text) const;
  size_t Count(const std::string& text) const;
  // True when some syslog line carries the tag "key:value" as the parameter key="value"
  // (and contains text, when given).
  bool HasTag(const std::string& tag, const std::string& text = {}) const;
  // Waits until Contains(text) or the deadline passes.
  bool WaitFor(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  void Clear();

  // "key:value" -> " key=\"value\"" as it appears in a structured-data block.
  static std::string TagParam(const std::string& tag);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<CapturedLine> syslog_;
  std::vector<std::string> console_;
  LogCapture* prev_ = nullptr;
  const Hook hook_;
};

// The structured-data block a record written on the calling thread carries: `beforeTid` holds
// the s2comp/entId parameters, `afterLevel` the tenancy, tag and invalid parameters, each with
// its leading space, e.g. ExpectedBlock("error", " errorCode=\"LCP00003\"").
std::string ExpectedBlock(const std::string& level, const std::string& afterLevel = {},
                          const std::string& beforeTid = {});
// The whole syslog line of such a record.
std::string ExpectedLine(const std::string& block, const std::string& text, const std::string& messageId = "-");

// Sets Logger::logLevel (and restores it) for a scope.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(int32_t level) : saved_(Logger::logLevel.exchange(level)) {}
  ~ScopedLogLevel() { Logger::logLevel.store(saved_); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  int32_t saved_;
};

}  // namespace Havlo::test
