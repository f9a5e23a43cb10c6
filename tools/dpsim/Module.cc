#include "tools/dpsim/Module.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace xal::dpsim {
namespace {

std::map<std::string, ModuleRegistry::Factory>& Factories() {
  static std::map<std::string, ModuleRegistry::Factory> factories;
  return factories;
}

}  // namespace

bool ConfigureFromOptions(Module& module, const std::string& options, std::string* error) {
  std::istringstream in(options);
  std::string setting;
  while (std::getline(in, setting, ',')) {
    if (!setting.empty() && !module.Configure(setting, error)) return false;
  }
  return true;
}

void WriteStateFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

void ModuleRegistry::Register(const std::string& name, Factory factory) { Factories()[name] = std::move(factory); }

std::unique_ptr<Module> ModuleRegistry::Create(const std::string& name, const std::string& options,
                                               std::string* error) {
  auto it = Factories().find(name);
  if (it == Factories().end()) {
    *error = "unknown module: " + name;
    return nullptr;
  }
  return it->second(options, error);
}

std::vector<std::string> ModuleRegistry::Names() {
  std::vector<std::string> names;
  for (const auto& [name, f] : Factories()) names.push_back(name);
  return names;
}

}  // namespace xal::dpsim
