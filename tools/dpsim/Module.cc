/*
 * Holds what the modules share: a registry that makes them by name, the parsing of their options
 * and emit lines, and the writing of state files. A state file merges changes: the first one sets
 * a due time, later ones join it, and the text is produced when the write happens, so it shows the
 * latest state. The owner has to poll for the due time, as nothing here runs by itself.
 */
#include "tools/dpsim/Module.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace xal::dpsim {
namespace {

struct Entry {
  ModuleRegistry::Factory factory;
  std::string plays;
};

// Built on first use, so registration works even during static initialization.
std::map<std::string, Entry>& Factories() {
  static std::map<std::string, Entry> factories;
  return factories;
}

}  // namespace

std::optional<EmitSetting> ParseEmitSetting(std::istream& in, const std::string& line, const std::string& module,
                                            const std::string& noun, std::string* error) {
  EmitSetting emit;
  if (!(in >> emit.type) || emit.type > 0xffff) {
    *error = module + ": emit takes a type and a hex body: " + line;
    return std::nullopt;
  }
  std::string hex;
  std::getline(in >> std::ws, hex);
  auto body = ParseHex(hex);
  // The 4 header bytes count towards the 16-bit length, so a body has at most 65531 bytes.
  if (!body || body->size() + 4 > 0xffff) {
    *error = module + ": bad " + noun + " body: " + line;
    return std::nullopt;
  }
  emit.body = std::move(*body);
  return emit;
}

bool WriteStateFile(const std::string& path, const std::string& text) {
  struct stat st {};
  // lstat does not follow links, so a link is refused even when it points to a regular file. A
  // path that does not exist passes and is created.
  if (path.empty() || (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) return false;
  // Beside the target, so that the rename stays within one file system.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) {
      out.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::optional<bool> StateFile::Configure(const std::string& key, const std::string& value, std::string* error) {
  if (key == "statefile" && !value.empty()) {
    path_ = value;
    Changed();
    return true;
  }
  if (key == "state" && !value.empty()) {
    if (value == path_) {
      // Goes through Write so that a pending change counts as written and the quiet time starts
      // anew.
      Write();
    } else if (!WriteStateFile(value, text_())) {
      *error = "state: cannot write " + value + " (a regular file or a new one)";
      return false;
    }
    return true;
  }
  if (key == "statefile-interval") {
    char* end = nullptr;
    const long ms = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || ms < 0 || ms > 3600L * 1000 * 24) {
      *error = "statefile-interval takes milliseconds: " + value;
      return false;
    }
    // Takes effect from the next write on; a quiet time already running is not changed.
    interval_ = std::chrono::milliseconds(ms);
    return true;
  }
  return std::nullopt;
}

void StateFile::Changed() {
  if (path_.empty() || pending_) return;
  pending_ = true;
  // Due at once when the quiet time has passed, otherwise at its end.
  due_ = std::max(Clock::now(), quietUntil_);
}

void StateFile::WriteIfDue() {
  if (pending_ && Clock::now() >= due_) Write();
}

void StateFile::Flush() {
  if (pending_) Write();
}

void StateFile::Write() {
  const Clock::time_point start = Clock::now();
  WriteStateFile(path_, text_());
  const Clock::time_point end = Clock::now();
  pending_ = false;
  // A write of 2 ms gives 18 ms, so the default interval of 50 ms holds; a write of 20 ms gives a
  // pause of 180 ms.
  quietUntil_ = end + std::max<Clock::duration>(interval_, 9 * (end - start));
}

bool ConfigureFromOptions(Module& module, const std::string& options, std::string* error) {
  std::istringstream in(options);
  std::string setting;
  while (std::getline(in, setting, ',')) {
    // Empty items are skipped, so "a,,b" applies two settings. Those applied before a refusal stay
    // applied.
    if (!setting.empty() && !module.Configure(setting, error)) return false;
  }
  return true;
}

void ModuleRegistry::Register(const std::string& name, Factory factory, const std::string& plays) {
  // Registering a name again replaces its earlier entry.
  Factories()[name] = Entry{std::move(factory), plays};
}

std::unique_ptr<Module> ModuleRegistry::Create(const std::string& name, const std::string& options,
                                               std::string* error) {
  auto it = Factories().find(name);
  if (it == Factories().end()) {
    *error = "unknown module: " + name;
    return nullptr;
  }
  return it->second.factory(options, error);
}

std::string ModuleRegistry::Plays(const std::string& name) {
  auto it = Factories().find(name);
  return it == Factories().end() ? std::string() : it->second.plays;
}

std::vector<std::string> ModuleRegistry::Names() {
  std::vector<std::string> names;
  for (const auto& [name, f] : Factories()) names.push_back(name);
  return names;
}

}  // namespace xal::dpsim
