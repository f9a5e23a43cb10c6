// The agent's command line and configuration file.
//
// Contract: `main` parses the command line and loads the file once, on the main thread,
// before any other thread exists; ConfigTree is read-only afterwards. The typed getters read
// one key of any tree: an integer key that is absent or not a decimal integer (optional sign,
// digits, within 32 bits) gives the default, and so does a boolean key whose text is not
// "true", "false", "1" or "0".
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace Havlo {

inline const std::string kProcessName = "xal-havlo";
inline const std::string kConfigDir = "/etc/ostrad/xal/";
inline const std::string kDefaultConfigFile = kConfigDir + kProcessName + ".xml";

// The process-wide configuration tree ('.' separates path elements).
extern boost::property_tree::ptree ConfigTree;

// Parses the options of argv ("sc:"): each -c replaces configFile, the last one wins. Any
// other option (also -s) writes "Usage: %s [-c configFile]\n" to standard error and returns
// false. Arguments that are not options are ignored.
bool ParseCommandLine(int argc, char** argv, std::string& configFile);

// Reads the XML file (white space around values trimmed, comments dropped) into tree. On
// failure logs "Failed loading config file: %1" (LCP00003), prints the start-failure banner
// naming the file on standard output and returns false; tree is then left empty.
bool LoadConfigFile(const std::string& path, boost::property_tree::ptree& tree);

std::optional<int32_t> ParseDecimalInt(const std::string& text);
std::optional<bool> ParseBool(const std::string& text);

int32_t GetIntKey(const boost::property_tree::ptree& tree, const std::string& path, int32_t fallback);
bool GetBoolKey(const boost::property_tree::ptree& tree, const std::string& path, bool fallback);
std::string GetTextKey(const boost::property_tree::ptree& tree, const std::string& path,
                       const std::string& fallback = std::string());

}  // namespace Havlo
