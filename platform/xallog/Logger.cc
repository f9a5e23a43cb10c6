/*
 * Collects a record's fields and text through chained calls, then delivers the finished record
 * from the destructor, through one process-wide function pointer or else syslog.
 */
#include "platform/xallog/Logger.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace xal {

std::atomic<int32_t> Logger::logLevel{4};

namespace {
// Constant initialisation puts the null in place before any dynamic initialiser runs, so a
// forwarder installed by one is not overwritten.
constinit std::atomic<Logger::Forwarder> g_forwarder{nullptr};

void SyslogForwarder(const Logger& r) {
  int severity = r.Level() <= 2 ? LOG_ERR : r.Level() == 3 ? LOG_WARNING : r.Level() == 4 ? LOG_INFO : LOG_DEBUG;
  syslog(severity, "%s", r.Text().c_str());
}
}  // namespace

void Logger::SetForwarder(Forwarder fn) { g_forwarder.store(fn, std::memory_order_release); }

Logger::Logger(LibraryLogLevel level) : level_(level), text_(new std::ostringstream) {}

Logger::~Logger() {
  Forwarder fn = g_forwarder.load(std::memory_order_acquire);
  (fn ? fn : SyslogForwarder)(*this);
  // The forwarder reads Text() from this stream, so it is freed only after the call.
  delete text_;
}

Logger& Logger::s2comp(const char* name) {
  s2comp_ = name;
  return *this;
}

Logger& Logger::entid(const char* id) {
  if (id && *id) entid_ = id;
  return *this;
}

Logger& Logger::msgid(const char* id) {
  if (id && *id) messageId_ = id;
  return *this;
}

Logger& Logger::tag(const char* tag) {
  if (tag && *tag) tags_.emplace_back(tag);
  return *this;
}

Logger& Logger::put(const char* format, ...) {
  if (!format || !*format) return *this;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return *this;
  // n leaves out the terminating zero: 1023 characters fit the buffer, 1024 do not.
  if (static_cast<size_t>(n) < sizeof buf) {
    *text_ << buf;
    return *this;
  }
  // Too long for the buffer: format again into one of the exact size, so nothing is cut.
  std::unique_ptr<char[]> big(new char[static_cast<size_t>(n) + 1]);
  // The first pass used up ap, so it is started anew.
  va_start(ap, format);
  int m = std::vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  if (m >= 1 && m <= n) text_->write(big.get(), m);
  return *this;
}

}  // namespace xal
