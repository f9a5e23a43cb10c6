/*
 * Collects the lines Logger hands to its sink, syslog and console apart, behind one mutex. Live
 * captures form a chain: each remembers the one it replaced and reinstalls it on destruction.
 * Readers copy or scan the lists under the lock, and the text searches look at syslog lines only.
 */
#include "tests/support/runtime/LogCapture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace Havlo::test {

namespace {
std::atomic<LogCapture*> g_current{nullptr};
}

LogCapture::LogCapture(Hook hook) : hook_(std::move(hook)) {
  // With A outside B, B keeps A here. Destroying A first would make B's destructor reinstall a
  // dead sink.
  prev_ = g_current.exchange(this);
  Logger::SetSink(this);
}

LogCapture::~LogCapture() {
  g_current.store(prev_);
  Logger::SetSink(prev_);
}

void LogCapture::Syslog(int priority, const std::string& line) {
  // Runs before mu_ is taken, so a hook may call Count or Contains without deadlock; the current
  // line is not yet among those they see.
  if (hook_) hook_(line);
  {
    std::lock_guard<std::mutex> g(mu_);
    syslog_.push_back({priority, line});
  }
  cv_.notify_all();
}

void LogCapture::Console(const std::string& line) {
  std::lock_guard<std::mutex> g(mu_);
  console_.push_back(line);
}

std::vector<CapturedLine> LogCapture::SyslogLines() const {
  std::lock_guard<std::mutex> g(mu_);
  return syslog_;
}

std::vector<std::string> LogCapture::ConsoleLines() const {
  std::lock_guard<std::mutex> g(mu_);
  return console_;
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  for (const CapturedLine& l : syslog_) out.push_back(l.line);
  return out;
}

size_t LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<size_t>(std::count_if(syslog_.begin(), syslog_.end(), [&](const CapturedLine& l) {
    return l.line.find(text) != std::string::npos;
  }));
}

// Takes no lock itself, because Count does and std::mutex is not recursive.
bool LogCapture::Contains(const std::string& text) const { return Count(text) != 0; }

std::string LogCapture::TagParam(const std::string& tag) {
  size_t colon = tag.find(':');
  // Only the first colon separates: "port:a:b" gives port="a:b", while "x" and ":x" both give
  // tag="x".
  std::string key = colon == std::string::npos ? std::string("tag") : tag.substr(0, colon);
  std::string value = colon == std::string::npos ? tag : tag.substr(colon + 1);
  if (key.empty()) key = "tag";
  // The leading space keeps the key "id" from matching inside a longer key such as "myid", and the
  // closing quote keeps the value "1" from matching "12".
  return " " + key + "=\"" + value + "\"";
}

bool LogCapture::HasTag(const std::string& tag, const std::string& text) const {
  std::string param = TagParam(tag);
  std::lock_guard<std::mutex> g(mu_);
  return std::any_of(syslog_.begin(), syslog_.end(), [&](const CapturedLine& l) {
    return l.line.find(param) != std::string::npos && (text.empty() || l.line.find(text) != std::string::npos);
  });
}

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> g(mu_);
  // The condition is tested before sleeping, so a line captured earlier succeeds at once. It scans
  // the list directly since Contains would lock mu_ again.
  return cv_.wait_for(g, deadline, [&] {
    return std::any_of(syslog_.begin(), syslog_.end(),
                       [&](const CapturedLine& l) { return l.line.find(text) != std::string::npos; });
  });
}

std::string ExpectedBlock(const std::string& level, const std::string& afterLevel, const std::string& beforeTid) {
  return "[xal@61937 comp=\"xal-controller\" subcomp=\"havlo\"" + beforeTid + " tid=\"" + Logger::ThreadIdText() +
         "\" level=\"" + level + "\"" + afterLevel + "]";
}

std::string ExpectedLine(const std::string& block, const std::string& text, const std::string& messageId) {
  return "XAL " + std::to_string(getpid()) + " " + messageId + " " + block + " " + text;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  syslog_.clear();
  console_.clear();
}

}  // namespace Havlo::test
