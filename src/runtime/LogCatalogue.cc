/*
 * Loads the two catalogues during static initialisation and answers whether a message id or a tag
 * may appear in a record. Both tests first ask the ready flag, which is true only between the end
 * of loading and the initialiser's destruction, so records written outside that span pass
 * untested. After loading, the same initialiser installs the library log bridge and reports the
 * syslog setting from the environment.
 */
#include "runtime/LogCatalogue.h"

#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"
#include "runtime/Paths.h"

namespace Havlo {

namespace {

// Set after the catalogues below are constructed and loaded. Constant-initialised, so records
// written by earlier static initialisers of other units see false and skip the tests.
constinit std::atomic<bool> g_ready{false};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Keeps empty pieces: "a,,b" gives three strings, and an empty input gives one empty string, never
// an empty vector.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Calls fn for every non-comment line of at most limit characters; a longer line is handed over
// cut to limit characters and ends the reading.
template <class Fn>
void ForEachLine(const std::string& path, size_t limit, Fn fn) {
  std::ifstream in(path);
  // A file that cannot be opened yields no lines, which leaves the catalogue empty and its test
  // off.
  if (!in.is_open()) return;
  std::string buf(limit + 1, '\0');
  while (in.good()) {
    in.getline(buf.data(), static_cast<std::streamsize>(limit + 1));
    std::string line(buf.c_str());
    if (!line.empty() && line[0] == '#') continue;
    fn(line);
  }
}

struct CatalogueInit {
  CatalogueInit() {
    Logger::LoadMessageIds();
    Logger::LoadStructuredData();
    g_ready.store(true, std::memory_order_release);
    InstallLibraryLogBridge();
    ReportSyslogMethod(std::getenv("XAL_SYSLOG_METHOD"));
  }
  // Runs before the catalogues are destroyed, as statics go in reverse order of construction, so
  // records written later at exit no longer touch them.
  ~CatalogueInit() { g_ready.store(false, std::memory_order_release); }
};

}  // namespace

// Defined here, before the initialiser, so they are constructed first.
std::unordered_set<std::string> Logger::messageIds;
std::unordered_map<std::string, std::unordered_set<std::string>> Logger::structuredData;

namespace {
CatalogueInit g_catalogueInit;
}  // namespace

bool LogCataloguesReady() { return g_ready.load(std::memory_order_acquire); }

void Logger::LoadMessageIds() { LoadMessageIds(RootedPath(kMessageIdFile)); }
void Logger::LoadStructuredData() { LoadStructuredData(RootedPath(kStructuredDataFile)); }

void Logger::LoadMessageIds(const std::string& path) {
  messageIds.clear();
  ForEachLine(path, 255, [](const std::string& line) {
    std::string id = Trim(line);
    if (!id.empty()) messageIds.insert(id);
  });
}

void Logger::LoadStructuredData(const std::string& path) {
  structuredData.clear();
  ForEachLine(path, 511, [](const std::string& line) {
    std::vector<std::string> fields = Split(line, ':');
    // So "k:a,b" is stored, while "k" and "k:a:b" are skipped.
    if (fields.size() != 2) return;
    std::unordered_set<std::string> values;
    std::string list = Trim(fields[1]);
    // Split would turn an empty list into one empty string, and the set would then match only an
    // empty value. Skipping it leaves the set empty, which TagAccepted takes as any value.
    if (!list.empty()) {
      for (std::string& v : Split(list, ',')) values.insert(std::move(v));
    }
    structuredData[fields[0]] = std::move(values);
  });
}

bool MessageIdAccepted(const std::string& id) {
  if (!LogCataloguesReady() || Logger::messageIds.empty()) return true;
  return Logger::messageIds.count(id) != 0;
}

bool TagAccepted(const std::string& key, const std::string& value) {
  if (!LogCataloguesReady() || Logger::structuredData.empty()) return true;
  auto it = Logger::structuredData.find(key);
  if (it == Logger::structuredData.end()) return false;
  return it->second.empty() || it->second.count(value) != 0;
}

std::optional<int32_t> ParseSyslogPort(const char* text) {
  if (!text) return std::nullopt;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  // strtoll alone would take leading blanks and stop quietly at trailing text; these checks leave
  // only digits after one optional sign, so " 514" and "514x" are refused.
  if (*p < '0' || *p > '9') return std::nullopt;
  for (const char* q = p; *q; ++q) {
    if (*q < '0' || *q > '9') return std::nullopt;
  }
  // strtoll sets errno on overflow but does not clear it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

void ReportSyslogMethod(const char* value) {
  if (value && std::string(value) != "DEVLOG" && !ParseSyslogPort(value)) {
    WriteRawSyslog(LOG_ERR, std::string("Invalid UDP port provided in XAL_SYSLOG_METHOD environment variable: ") +
                                value + ". Using default syslog UDP port");
  }
  WriteRawSyslog(LOG_INFO, "Use default syslog");
}

}  // namespace Havlo
