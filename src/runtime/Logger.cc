/*
 * Turns one log statement into one syslog line and, when enabled, a console copy. The constructor
 * only fills in the message and the setters add fields; the destructor then builds the
 * structured-data block, composes both lines and passes them to the current sink. Tenancy is read
 * from the calling thread's own stack at that moment, so the context must still be pushed when the
 * record is destroyed. The level, console flag and sink pointer are shared atomics, and a use
 * count lets a sink be replaced while other threads log.
 */
#include "runtime/Logger.h"

#include <pthread.h>
#include <sched.h>
#include <syslog.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/LogCatalogue.h"
#include "runtime/SystemLog.h"

namespace Havlo {

std::atomic<int32_t> Logger::logLevel{kLogInfo};
std::atomic<bool> Logger::outputToConsole{true};

namespace {

constinit std::atomic<Logger::Sink*> g_sink{nullptr};

// Prints with a bounded buffer and appends what was printed.
template <class T>
void AppendPrintf(std::string& out, const char* fmt, T v) {
  char buf[1024];
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  if (n <= 0) return;
  // snprintf returns the length the full text would have had, so a result of 1024 or more means
  // the buffer holds 1023 characters and a terminator; only those are appended.
  out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void FmtBool(std::string& out, uint64_t v) { out += v ? "true" : "false"; }
void FmtChar(std::string& out, uint64_t v) { out.push_back(static_cast<char>(v)); }
void FmtInt(std::string& out, uint64_t v) { AppendPrintf(out, "%d", static_cast<int>(v)); }
void FmtUInt(std::string& out, uint64_t v) { AppendPrintf(out, "%u", static_cast<unsigned>(v)); }
void FmtLong(std::string& out, uint64_t v) { AppendPrintf(out, "%ld", static_cast<long>(v)); }
void FmtULong(std::string& out, uint64_t v) { AppendPrintf(out, "%lu", static_cast<unsigned long>(v)); }
void FmtLLong(std::string& out, uint64_t v) { AppendPrintf(out, "%lld", static_cast<long long>(v)); }
void FmtULLong(std::string& out, uint64_t v) { AppendPrintf(out, "%llu", static_cast<unsigned long long>(v)); }
void FmtCStr(std::string& out, uint64_t v) {
  const char* s = reinterpret_cast<const char*>(static_cast<uintptr_t>(v));
  out += s ? s : "(null)";
}
void FmtPtr(std::string& out, uint64_t v) {
  AppendPrintf(out, "%p", reinterpret_cast<const void*>(static_cast<uintptr_t>(v)));
}
void FmtDouble(std::string& out, uint64_t v) { AppendPrintf(out, "%f", std::bit_cast<double>(v)); }

uint64_t PtrBits(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Slot 0 stays unused: at depth d the current context is slots[d], so ten contexts need eleven
// slots. Only pointers are kept, so a context must outlive its push.
struct ThreadTenancy {
  uint8_t depth = 0;
  const TenancyContext* slots[11] = {};
};
thread_local ThreadTenancy t_tenancy;

constexpr unsigned kTenancyLimit = 63;  // the tenancy text never exceeds this many characters

void AppendParam(std::string& out, const char* name, const std::string& value) {
  out.push_back(' ');
  out += name;
  out += "=\"";
  AppendLogText(out, value, LogTextIn::kParamValue);
  out.push_back('"');
}

// Appends one tenancy parameter if it fits in the limit. A value that does not fit whole is cut
// between escape sequences so that the closing quote always fits; returns false once full.
bool AppendTenancyParam(std::string& out, const char* name, const char* value) {
  if (!value) return true;
  std::string head = std::string(" ") + name + "=\"";
  // The head and the closing quote must fit together, or nothing is added. For the first
  // parameter, org, the head takes 6 characters, which leaves 63 - 6 - 1 = 56 for the escaped
  // value.
  if (out.size() + head.size() + 1 > kTenancyLimit) return false;
  out += head;
  const bool whole = AppendLogText(out, value, LogTextIn::kParamValue, kTenancyLimit - out.size() - 1, false);
  out.push_back('"');
  return whole;
}

void FmtOutside(std::string& out, uint64_t v) {
  AppendLogText(out, reinterpret_cast<const OutsideText*>(static_cast<uintptr_t>(v))->text);
}

struct LevelInfo {
  int priority;
  const char* name;
};

// Fatal and error share a syslog priority, as do debug and trace, so only the level parameter in
// the block tells them apart.
const LevelInfo* LevelOf(LogLevel level) {
  static constexpr LevelInfo kLevels[] = {
      {0, "off"},
      {LOG_LOCAL6 | LOG_ERR, "fatal"},
      {LOG_LOCAL6 | LOG_ERR, "error"},
      {LOG_LOCAL6 | LOG_WARNING, "warn"},
      {LOG_LOCAL6 | LOG_INFO, "info"},
      {LOG_LOCAL6 | LOG_DEBUG, "debug"},
      {LOG_LOCAL6 | LOG_DEBUG, "trace"},
  };
  // Level 0 is refused although the table has a row for it; that row keeps the index equal to the
  // level.
  if (level < 1 || level > 6) return nullptr;
  return &kLevels[level];
}

std::string ConsoleTimestamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  // The division drops the rest of the millisecond: 7654321 ns prints as .007Z.
  std::snprintf(buf + n, sizeof buf - n, ".%03ldZ", static_cast<long>(ts.tv_nsec / 1000000));
  return buf;
}

struct DefaultSink final : Logger::Sink {
  void Syslog(int priority, const std::string& line) override { SystemLogChannel::Process().Send(priority, line); }
  // The line and its newline in one write, under the stream's lock, so that records of
  // threads logging at once never share or split a line.
  void Console(const std::string& line) override {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    flockfile(stdout);
    std::fflush(stdout);  // what others printed through the stream goes first
    const int fd = fileno(stdout);
    // A short write goes on from where it stopped and an interrupted one is retried; any other
    // failure drops the rest of the line.
    for (size_t done = 0; done < whole.size();) {
      const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    funlockfile(stdout);
  }
};

// Holds the installed sink for one write. SetSink waits until no write still uses the sink it
// replaced, so a test's sink may be destroyed right after it is uninstalled.
constinit std::atomic<int> g_sinkUsers{0};

class SinkUse {
 public:
  SinkUse() {
    // The count must rise before the sink is read. In the other order SetSink could swap the
    // pointer, see a count of zero and return while this thread still holds the old sink.
    g_sinkUsers.fetch_add(1);
    Logger::Sink* s = g_sink.load();
    sink_ = s ? s : Fallback();
  }
  ~SinkUse() { g_sinkUsers.fetch_sub(1); }
  SinkUse(const SinkUse&) = delete;
  SinkUse& operator=(const SinkUse&) = delete;
  Logger::Sink& operator*() const { return *sink_; }

 private:
  static Logger::Sink* Fallback() {
    static Logger::Sink* const fallback = new DefaultSink;  // never destroyed: records may come late
    return fallback;
  }
  Logger::Sink* sink_;
};

// "XAL <pid> <msgid or -> <block> <message>"
std::string ComposeSyslogLine(const std::string& messageId, const std::string& block, const std::string& message) {
  char pid[16];
  std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  std::string line = "XAL ";
  line += pid;
  line.push_back(' ');
  line += (messageId.empty() || messageId == "*") ? std::string("-") : messageId;
  line.push_back(' ');
  line += block;
  line.push_back(' ');
  line += message;
  return line;
}

}  // namespace

LogArg::LogArg(bool v) : value_(v ? 1 : 0), fmt_(FmtBool) {}
LogArg::LogArg(char v) : value_(static_cast<unsigned char>(v)), fmt_(FmtChar) {}
// Sign-extended to 64 bits and cut back by FmtInt, so -1 survives the trip.
LogArg::LogArg(int v) : value_(static_cast<uint64_t>(static_cast<int64_t>(v))), fmt_(FmtInt) {}
LogArg::LogArg(unsigned int v) : value_(v), fmt_(FmtUInt) {}
LogArg::LogArg(long v) : value_(static_cast<uint64_t>(v)), fmt_(FmtLong) {}
LogArg::LogArg(unsigned long v) : value_(v), fmt_(FmtULong) {}
LogArg::LogArg(long long v) : value_(static_cast<uint64_t>(v)), fmt_(FmtLLong) {}
LogArg::LogArg(unsigned long long v) : value_(v), fmt_(FmtULLong) {}
LogArg::LogArg(const char* v) : value_(PtrBits(v)), fmt_(FmtCStr) {}
// Keeps a pointer, not a copy, and the text ends at the first null character inside the string.
LogArg::LogArg(const std::string& v) : value_(PtrBits(v.c_str())), fmt_(FmtCStr) {}
LogArg::LogArg(const void* v) : value_(PtrBits(v)), fmt_(FmtPtr) {}
LogArg::LogArg(double v) : value_(std::bit_cast<uint64_t>(v)), fmt_(FmtDouble) {}
LogArg::LogArg(const OutsideText& v) : value_(PtrBits(&v)), fmt_(FmtOutside) {}

std::string LogArg::ToString() const {
  std::string s;
  AppendTo(s);
  return s;
}

// Scans the format once, so a percent sign inside an argument's text is not expanded. With two
// arguments, "%2" is replaced, "%%" becomes "%", "%d" stays as it is, and "%3" ends the output,
// dropping the rest of the format. Only one digit is read: "%10" is argument 1 followed by "0".
void FormatPositional(std::string& out, const char* format, const LogArg* const args[], unsigned count) {
  if (!format) return;
  const char* p = format;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      out += p;
      return;
    }
    out.append(p, static_cast<size_t>(pct - p));
    char c = pct[1];
    if (c == '\0') return;
    if (c >= '1' && c <= '9') {
      unsigned n = static_cast<unsigned>(c - '0');
      if (n > count) return;
      args[n - 1]->AppendTo(out);
    } else if (c == '%') {
      out.push_back('%');
    } else {
      out.push_back('%');
      out.push_back(c);
    }
    p = pct + 2;
  }
}

bool TenancyStack::Push(const TenancyContext* ctx) {
  ThreadTenancy& t = t_tenancy;
  if (t.depth >= 10) return false;
  ++t.depth;
  t.slots[t.depth] = ctx;
  return true;
}

void TenancyStack::Pop() {
  ThreadTenancy& t = t_tenancy;
  if (t.depth == 0) return;
  t.slots[t.depth] = nullptr;
  --t.depth;
}

const TenancyContext* TenancyStack::Current() {
  const ThreadTenancy& t = t_tenancy;
  return t.depth ? t.slots[t.depth] : nullptr;
}

unsigned TenancyStack::Depth() { return t_tenancy.depth; }

const char* LogLevelName(LogLevel level) {
  if (level == kLogOff) return "off";
  const LevelInfo* info = LevelOf(level);
  return info ? info->name : nullptr;
}

void WriteRawSyslog(int priority, const std::string& text) { (*SinkUse()).Syslog(priority, text); }

// Waits for every write in progress, including those already on the new sink, so a call from
// inside a sink's own method would never return.
void Logger::SetSink(Sink* sink) {
  g_sink.store(sink);
  while (g_sinkUsers.load() != 0) sched_yield();
}

Logger::Logger(LogLevel level, const char* text) : level_(level), message_(text ? text : "") {}

Logger::~Logger() {
  const LevelInfo* info = LevelOf(level_);
  // Level 0 ends up here too. The message itself is not written, only a note on the level.
  if (!info) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Invalid log level %d", static_cast<int>(level_));
    WriteRawSyslog(LOG_ERR, buf);
    return;
  }
  std::string block = StructuredDataBlock();
  std::string line = ComposeSyslogLine(messageId_, block, message_);
  bool console = outputToConsole.load(std::memory_order_relaxed);
  std::string consoleLine = console ? ConsoleTimestamp() + " " + block + " " + message_ : std::string();
  // Taken only after both lines are built, which keeps short the time SetSink may have to wait.
  SinkUse use;
  (*use).Syslog(info->priority, line);
  if (console) (*use).Console(consoleLine);
}

Logger& Logger::AddTag(const std::string& tag) {
  if (!tag.empty()) tags_.push_back(tag);
  return *this;
}

// Unlike in SetEntId and SetMessageId, an empty value clears what was set before.
Logger& Logger::SetS2comp(const std::string& s2comp) {
  s2comp_ = s2comp;
  return *this;
}

Logger& Logger::SetMessageId(const std::string& id) {
  if (id.empty()) return *this;
  // The asterisk marks a refused id: the syslog line then shows "-" and the block gains
  // invalid="true".
  messageId_ = MessageIdAccepted(id) ? id : std::string("*");
  return *this;
}

Logger& Logger::SetEntId(const std::string& entId) {
  if (!entId.empty()) entId_ = entId;
  return *this;
}

std::string Logger::ThreadIdText() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<uint64_t>(pthread_self()) & 0xffffffffu));
  return buf;
}

std::string Logger::TenancyText() {
  const TenancyContext* ctx = TenancyStack::Current();
  if (!ctx) return {};
  std::string out;
  // Parameters go in the order org, proj, vpc, and the first that is cut or does not fit ends the
  // text, so a shorter later one cannot slip in after a gap.
  if (!AppendTenancyParam(out, "org", ctx->org)) return out;
  if (ctx->vpc || ctx->proj) {
    if (!AppendTenancyParam(out, "proj", ctx->proj)) return out;
  }
  if (ctx->vpc) AppendTenancyParam(out, "vpc", ctx->vpc);
  return out;
}

std::string Logger::StructuredDataBlock() const {
  std::string out = "[xal@61937";
  AppendParam(out, "comp", "xal-controller");
  AppendParam(out, "subcomp", "havlo");
  if (!s2comp_.empty()) AppendParam(out, "s2comp", s2comp_);
  if (!entId_.empty()) AppendParam(out, "entId", entId_);
  AppendParam(out, "tid", ThreadIdText());
  const char* name = LogLevelName(level_);
  AppendParam(out, "level", name ? name : "");
  out += TenancyText();
  bool invalid = messageId_ == "*";
  for (const std::string& tag : tags_) {
    // Splits at the first colon only: "a:b:c" gives key "a" and value "b:c". Text without a colon,
    // or with nothing before it, gets the key "tag", which a loaded catalogue must list too.
    size_t colon = tag.find(':');
    std::string key = colon == std::string::npos ? std::string() : tag.substr(0, colon);
    std::string value = colon == std::string::npos ? tag : tag.substr(colon + 1);
    if (key.empty() && value.empty()) continue;
    if (key.empty()) key = "tag";
    if (!TagAccepted(key, value)) {
      // A refused tag is left out, and one invalid parameter at the end stands for all refusals,
      // the message id's included.
      invalid = true;
      continue;
    }
    AppendParam(out, key.c_str(), value);
  }
  if (invalid) AppendParam(out, "invalid", "true");
  out.push_back(']');
  return out;
}

std::string Logger::SyslogLine() const { return ComposeSyslogLine(messageId_, StructuredDataBlock(), message_); }

std::string Logger::ConsoleLine() const { return ConsoleTimestamp() + " " + StructuredDataBlock() + " " + message_; }

}  // namespace Havlo
