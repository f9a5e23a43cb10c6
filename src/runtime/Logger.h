// Structured log records.
//
// Contract: a log statement tests a level variable first and only then builds one
// record: `if (Havlo::Logger::logLevel >= 3) Havlo::Logger(3, "x %1", n).AddTag("errorCode:LCP00001");`
// The record formats its text in the constructor and writes one syslog line (and the
// console copy when enabled, its line and newline in one write) in its destructor. Records are private to the statement;
// any thread may log at any time. The level and console settings are atomics that the
// CLI may change at run time. The catalogues are loaded once before main and read-only after.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/xallog/LogText.h"

namespace Havlo {

using LogLevel = uint32_t;

enum : LogLevel {
  kLogOff = 0,
  kLogFatal = 1,
  kLogError = 2,
  kLogWarn = 3,
  kLogInfo = 4,
  kLogDebug = 5,
  kLogTrace = 6,
};

// Outside texts in records. Every text that comes from outside the agent (the datapath, the
// database, a peer, a file, a command's output) enters a record through AppendLogText, the one
// escaping that the platform libraries' records use too (platform/xallog/LogText.h).
using xal::AppendLogText;
using xal::kLogTextLimit;
using xal::LogCutMark;
using xal::LogText;
using xal::LogTextIn;

// An outside text as a record argument, escaped and bounded only when the record is built:
// HAVLO_LOG(kLogInfo, "delete VIF %1", Outside(vifId)). The text must outlive the statement.
struct OutsideText {
  std::string_view text;
};
inline OutsideText Outside(std::string_view text) { return OutsideText{text}; }
inline OutsideText Outside(const char* text) {
  return OutsideText{text != nullptr ? std::string_view(text) : std::string_view("(null)")};
}

// One positional argument: an 8-byte value and the function that appends its text.
class LogArg {
 public:
  using Formatter = void (*)(std::string& out, uint64_t value);

  LogArg(bool v);
  LogArg(char v);
  LogArg(int v);
  LogArg(unsigned int v);
  LogArg(long v);
  LogArg(unsigned long v);
  LogArg(long long v);
  LogArg(unsigned long long v);
  LogArg(short v) : LogArg(static_cast<int>(v)) {}
  LogArg(unsigned short v) : LogArg(static_cast<unsigned int>(v)) {}
  LogArg(signed char v) : LogArg(static_cast<int>(v)) {}
  LogArg(unsigned char v) : LogArg(static_cast<unsigned int>(v)) {}
  LogArg(const char* v);
  LogArg(char* v) : LogArg(static_cast<const char*>(v)) {}
  LogArg(const std::string& v);  // the string must outlive the record's constructor
  // A string made for the argument (a class that converts to its text by value) would be gone
  // before the record is built: such an argument does not compile; pass the text itself.
  LogArg(std::string&& v) = delete;
  LogArg(const void* v);
  LogArg(double v);
  LogArg(const OutsideText& v);  // escaped and bounded (AppendLogText)

  std::string ToString() const;
  void AppendTo(std::string& out) const { fmt_(out, value_); }

 private:
  uint64_t value_;
  Formatter fmt_;
};

// Appends `format` to out with %1..%9 replaced by args[0..count-1].
void FormatPositional(std::string& out, const char* format, const LogArg* const args[], unsigned count);

// The tenant a thread is working on; every record written meanwhile carries it.
struct TenancyContext {
  const char* org = nullptr;
  const char* proj = nullptr;
  const char* vpc = nullptr;
};

// Per-thread stack of tenancy contexts (depth 0..10; a push at depth 10 is ignored).
class TenancyStack {
 public:
  // False when the stack is full (10 deep): the push is ignored, and its scope must not pop.
  static bool Push(const TenancyContext* ctx);
  static void Pop();
  static const TenancyContext* Current();
  static unsigned Depth();
};

// Pushes a context for the lifetime of the guard; on a full stack it pushes and pops nothing, so
// the caller's contexts stay. A default guard holds nothing until Enter.
class ScopedTenancy {
 public:
  ScopedTenancy() = default;
  explicit ScopedTenancy(const TenancyContext* ctx) : pushed_(TenancyStack::Push(ctx)) {}
  ~ScopedTenancy() { Leave(); }
  ScopedTenancy(const ScopedTenancy&) = delete;
  ScopedTenancy& operator=(const ScopedTenancy&) = delete;

  // Leaves what the guard holds, then pushes ctx.
  void Enter(const TenancyContext* ctx) {
    Leave();
    pushed_ = TenancyStack::Push(ctx);
  }
  void Leave() {
    if (pushed_) TenancyStack::Pop();
    pushed_ = false;
  }

 private:
  bool pushed_ = false;
};

class Logger {
 public:
  static std::atomic<int32_t> logLevel;         // initial 4 (info)
  static std::atomic<bool> outputToConsole;     // initial true
  static std::unordered_set<std::string> messageIds;
  static std::unordered_map<std::string, std::unordered_set<std::string>> structuredData;

  Logger(LogLevel level, const char* text);
  template <class... A>
    requires(sizeof...(A) >= 1 && sizeof...(A) <= 9 && (std::is_constructible_v<LogArg, const A&> && ...))
  Logger(LogLevel level, const char* format, const A&... a) : level_(level) {
    const LogArg args[] = {LogArg(a)...};
    const LogArg* ptrs[sizeof...(A)];
    for (unsigned i = 0; i < sizeof...(A); ++i) ptrs[i] = &args[i];
    FormatPositional(message_, format, ptrs, sizeof...(A));
  }
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  Logger& AddTag(const std::string& tag);
  Logger& SetS2comp(const std::string& s2comp);
  Logger& SetMessageId(const std::string& id);
  Logger& SetEntId(const std::string& entId);

  static std::string ThreadIdText();
  static std::string TenancyText();
  static void LoadMessageIds();
  static void LoadStructuredData();
  // Loads both catalogues from explicit paths (tests; the defaults sit under XAL_ROOT).
  static void LoadMessageIds(const std::string& path);
  static void LoadStructuredData(const std::string& path);

  // Text pieces of a record, exposed for the writer and for tests.
  std::string StructuredDataBlock() const;
  std::string SyslogLine() const;
  std::string ConsoleLine() const;  // time stamp, block, message, no newline
  const std::string& Message() const { return message_; }
  LogLevel Level() const { return level_; }

  // Where written lines go; the default is the system-log channel (SystemLog.h) and stdout.
  // Tests install a sink.
  struct Sink {
    virtual ~Sink() = default;
    virtual void Syslog(int priority, const std::string& line) = 0;
    virtual void Console(const std::string& line) = 0;
  };
  // nullptr restores the default. Returns once no write still uses the replaced sink.
  static void SetSink(Sink* sink);

 private:
  LogLevel level_;
  std::string messageId_;
  std::string entId_;
  std::vector<std::string> tags_;
  std::string message_;
  std::string s2comp_;
};

// Name of a level ("off", "fatal", ... "trace"), or nullptr outside 0..6.
const char* LogLevelName(LogLevel level);

}  // namespace Havlo

// Convenience for the common statement shape; the level test happens before any formatting.
// Usage: HAVLO_LOG(Havlo::kLogError, "bad %1", x).AddTag("errorCode:LCP00001");
#define HAVLO_LOG(level, ...) HAVLO_LOG_AT(::Havlo::Logger::logLevel, level, __VA_ARGS__)

// The same statement gated by a unit's own atomic level (e.g. Havlo::DfwLogLevel).
#define HAVLO_LOG_AT(gate, level, ...)                                            \
  if ((gate).load(std::memory_order_relaxed) < static_cast<int32_t>(level)) {     \
  } else                                                                          \
    ::Havlo::Logger(level, __VA_ARGS__)
