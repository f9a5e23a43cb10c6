/*
 * Answers questions about the node from a small key-value file that is parsed once and kept in
 * memory. The getters go through WithSettings, which loads the file on first use and reads the
 * shared copy under the mutex. Init replaces that copy with a fresh load. SNOps keeps its own copy
 * of the NIC map, so a later Init does not change an existing object.
 */
#include "platform/smartnic/SNUtil.h"

#include <fstream>
#include <sstream>

#include "platform/xallog/Logger.h"
#include "platform/xallog/RootedPath.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace {

constexpr const char* kSettingsFile = "/etc/ostrad/smartnic/settings";
constexpr std::streamoff kMaxSettingsBytes = 64 * 1024;
constexpr int kPersonaOther = 3;

struct Settings {
  int persona = kPersonaOther;
  std::map<std::string, std::string> values;  // every key but persona and pnic.*
  std::map<std::string, std::string> pnics;
};

xal::Mutex mutex;
bool loaded XAL_GUARDED_BY(mutex) = false;
Settings current XAL_GUARDED_BY(mutex);

// The text goes in as an argument, not as the format, because it can hold '%' characters from the
// file.
void Warn(const std::string& text) {
  if (xal::Logger::logLevel.load(std::memory_order_relaxed) >= 3)
    xal::Logger(3).s2comp("xal-smartnic").put("%s", text.c_str());
}

std::string Trim(const std::string& s) {
  // Including '\r' lets files with CRLF line ends parse like the others.
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseDecimal(const std::string& text, int& out) {
  // Nine digits at most, so the largest value, 999999999, fits an int and the sum below cannot
  // overflow. Signs are refused, and out changes only on success.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

Settings Load(const std::string& path) {
  Settings s;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return s;  // no file: a plain host
  // The file is opened at its end, so tellg gives its size; exactly 65536 bytes is still accepted.
  if (in.tellg() > kMaxSettingsBytes) {
    Warn("SmartNIC settings " + path + " larger than 64 KiB, ignored");
    return s;
  }
  in.seekg(0);
  std::string line;
  unsigned lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Cuts at the first '#' wherever it stands, so a value cannot contain one.
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // Only the first '=' splits: "a = b = c" gives key "a" and value "b = c". A repeated key keeps
    // its last value.
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      Warn("SmartNIC settings line " + std::to_string(lineNo) + " has no '=', skipped");
      continue;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "persona") {
      if (!ParseDecimal(value, s.persona)) {
        Warn("SmartNIC settings: persona '" + value + "' is not a number");
        s.persona = 0;
      }
    } else if (key.rfind("pnic.", 0) == 0 && key.size() > 5) {
      // Skips the five characters of "pnic.", so "pnic.eth0" is stored under "eth0".
      s.pnics[key.substr(5)] = value;
    } else {
      s.values[key] = value;
    }
  }
  return s;
}

// Runs fn on the loaded settings, loading them on first use.
template <class Fn>
auto WithSettings(Fn fn) {
  // Held during the first load too, so threads arriving together load the file once.
  xal::LockGuard lock(mutex);
  if (!loaded) {
    current = Load(SNUtil::SettingsPath());
    loaded = true;
  }
  // The plain auto return type makes this a copy, finished before the lock is released. fn must
  // not call a getter, which would take the mutex again.
  return fn(current);
}

std::string Value(const std::string& key) {
  return WithSettings([&](const Settings& s) {
    auto it = s.values.find(key);
    return it == s.values.end() ? std::string() : it->second;
  });
}

}  // namespace

std::string SNUtil::SettingsPath() { return xal::RootedPath(kSettingsFile); }

void SNUtil::Init() {
  // Parsed before taking the lock, so getters wait only for the move, not for file reading.
  Settings s = Load(SettingsPath());
  xal::LockGuard lock(mutex);
  current = std::move(s);
  loaded = true;
}

int SNUtil::GetNodePersona() {
  return WithSettings([](const Settings& s) { return s.persona; });
}

std::string SNUtil::GetSNHostMgmtIPOnSN() { return Value("host_mgmt_ip"); }
std::string SNUtil::GetSNMgmtIPOnSN() { return Value("mgmt_ip"); }
std::string SNUtil::GetSNUUIDFromIP(const std::string& ip) { return Value("sn_uuid." + ip); }
std::string SNUtil::GetSNHostUUID() { return Value("host_uuid"); }

std::string SNUtil::GetSNUUIDOnSN() {
  std::string id = Value("sn_uuid");
  // Without "sn_uuid" the card's own address selects the id, through the key "sn_uuid." followed
  // by the value of "mgmt_ip".
  return id.empty() ? GetSNUUIDFromIP(GetSNMgmtIPOnSN()) : id;
}

std::map<std::string, std::string> SNUtil::PnicMap() {
  return WithSettings([](const Settings& s) { return s.pnics; });
}

namespace xal::smartnic::ops {

SNOps::SNOps() : pnics_(SNUtil::PnicMap()) {}

bool SNOps::GetSNPnicByHostPnic(const std::string& hostPnic, std::string& snPnic) const {
  auto it = pnics_.find(hostPnic);
  // On a miss snPnic keeps what the caller had in it.
  if (it == pnics_.end()) return false;
  snPnic = it->second;
  return true;
}

}  // namespace xal::smartnic::ops
