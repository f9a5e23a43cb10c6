#include "tools/dpsim/Module.h"

#include <cstdio>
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

std::map<std::string, Entry>& Factories() {
  static std::map<std::string, Entry> factories;
  return factories;
}

}  // namespace

void WriteStateFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

bool ConfigureFromOptions(Module& module, const std::string& options, std::string* error) {
  std::istringstream in(options);
  std::string setting;
  while (std::getline(in, setting, ',')) {
    if (!setting.empty() && !module.Configure(setting, error)) return false;
  }
  return true;
}

void ModuleRegistry::Register(const std::string& name, Factory factory, const std::string& plays) {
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
