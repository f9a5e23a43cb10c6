// The agent's configuration file: the XML read by LoadConfigFile, then what start-up takes
// from it (work-group sizes, log levels, instrument flags, the app list and the config app's
// channel and flow-cache keys), with the typed getters' integer and boolean parsers.
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/ConfigFile.h"
#include "app/startup/Settings.h"
#include "configapp/propconv/hostswitch/FlowCache.h"
#include "runtime/ConfigKeys.h"
#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

std::string gPath;

// What the text getters and parsers promise: the parsed value prints back as the text
// without its sign or leading zeros.
void CheckDecimal(const std::string& text) {
  const auto v = Havlo::ParseDecimalInt(text);
  if (!v) return;
  const std::string digits = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) std::abort();
  if (std::strtoll(text.c_str(), nullptr, 10) != *v) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true, .quietStdout = true});
  gPath = Havlo::fuzz::FuzzRoot() + "/xal-havlo.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  std::ofstream(gPath, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
  boost::property_tree::ptree tree;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckDecimal(text);
  (void)ParseBool(text);
  if (!LoadConfigFile(gPath, tree)) return 0;
  try {
    ApplyWorkGroupSizes(tree);
    ApplyLogSettings(tree);
    ApplyInstrumentFlags(tree);
    CheckDecimal(GetTextKey(tree, "config.log.level"));
    if (auto apps = tree.get_child_optional("config.havlo.apps")) {
      for (const auto& [tag, entry] : *apps) {
        const std::string name = GetTextKey(entry, "name");
        (void)GetBoolKey(entry, "enabled", false);
        const auto& config = entry.get_child("config");  // start-up throws for a missing one
        if (name != "config") continue;
        (void)ReadFlowCacheSettings(config);
        (void)config.get<std::string>("features.ipdisc.pyxlink.path", "swsec_pyxlink");
        (void)config.get<std::string>("pyxlink.path");
      }
    }
  } catch (const boost::property_tree::ptree_error&) {
    // Start-up ends with "xal-havlo stopped by: ..." for these.
  }
  SetLogLevels(Havlo::kLogTrace);
  return 0;
}
