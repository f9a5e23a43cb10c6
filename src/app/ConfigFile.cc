/*
 * Turns the command line into a configuration path and that file into a property tree, reporting
 * bad options or a failed read through a false return rather than an exception.
 */
#include "app/ConfigFile.h"

#include <unistd.h>

#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <iostream>
#include <locale>

#include "runtime/Logger.h"

namespace Havlo {

boost::property_tree::ptree ConfigTree;

bool ParseCommandLine(int argc, char** argv, std::string& configFile) {
  // getopt keeps its position in globals; start from the first argument on every call.
  optind = 1;
  // Silences getopt's own message, since the usage line below covers both unknown options and a -c
  // without its argument.
  opterr = 0;
  int opt;
  while ((opt = ::getopt(argc, argv, "sc:")) != -1) {
    if (opt == 'c') {
      configFile = optarg;
      continue;
    }
    std::fprintf(stderr, "Usage: %s [-c configFile]\n", argc > 0 && argv[0] ? argv[0] : kProcessName.c_str());
    return false;
  }
  return true;
}

bool LoadConfigFile(const std::string& path, boost::property_tree::ptree& tree) {
  namespace xml = boost::property_tree::xml_parser;
  try {
    // Parsing into a local tree and then swapping keeps a half-read file from ever showing in the
    // caller's tree.
    boost::property_tree::ptree loaded;
    xml::read_xml(path, loaded, xml::trim_whitespace | xml::no_comments, std::locale());
    tree.swap(loaded);
    return true;
  } catch (const std::exception&) {
    tree.clear();
    HAVLO_LOG(kLogError, "Failed loading config file: %1", Outside(path)).AddTag("errorCode:LCP00003");
    std::cout << "-----------------------------------\n* Error *: Havlo start failed.\n  Configuration file "
              << path << " is invalid!\n-----------------------------------\n"
              << std::flush;
    return false;
  }
}

}  // namespace Havlo
