// The agent's command line and configuration file.
//
// Contract: `main` parses the command line and loads the file once, on the main thread,
// before any other thread exists; ConfigTree is read-only afterwards. Its keys are read with
// the typed readers of runtime/ConfigKeys.h.
#pragma once

#include <boost/property_tree/ptree.hpp>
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

}  // namespace Havlo
