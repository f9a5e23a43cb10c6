// The command line and the configuration file.
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "app/ConfigFile.h"
#include "runtime/ConfigKeys.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/LogCapture.h"

namespace {

using Havlo::test::LogCapture;
using Havlo::test::TempRoot;

// Runs ParseCommandLine on args (argv[0] is "xal-havlo"); returns the result and stderr.
std::pair<bool, std::string> Parse(std::vector<std::string> args, std::string& file) {
  args.insert(args.begin(), "xal-havlo");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  const bool ok = Havlo::ParseCommandLine(static_cast<int>(args.size()), argv.data(), file);
  return {ok, ::testing::internal::GetCapturedStderr()};
}

TEST(CommandLine, OnlyDashCIsAccepted) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    const char* file;
  };
  const Case cases[] = {
      {{}, true, "default"},
      {{"-c", "/a.xml"}, true, "/a.xml"},
      {{"-c", "/a.xml", "-c", "/b.xml"}, true, "/b.xml"},
      {{"-c/a.xml"}, true, "/a.xml"},
      {{"extra", "-c", "/a.xml", "more"}, true, "/a.xml"},
      {{"-s"}, false, "default"},
      {{"-c", "/a.xml", "-s"}, false, "/a.xml"},
      {{"-x"}, false, "default"},
      {{"-c"}, false, "default"},
      {{"--config=/a.xml"}, false, "default"},
  };
  for (const auto& c : cases) {
    std::string file = "default";
    const auto [ok, err] = Parse(c.args, file);
    EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.args);
    EXPECT_EQ(file, c.file) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err, c.ok ? "" : "Usage: xal-havlo [-c configFile]\n") << ::testing::PrintToString(c.args);
  }
}

TEST(ConfigFile, DefaultPathIsTheProcessNameInTheConfigDirectory) {
  EXPECT_EQ(Havlo::kDefaultConfigFile, "/etc/ostrad/xal/xal-havlo.xml");
}

TEST(ConfigFile, UnreadableOrMalformedFileLogsAndPrintsTheBanner) {
  TempRoot root;
  const std::string malformed = root.WriteFile("/bad.xml", "<config><havlo></config>");
  const std::string missing = root.Under("/missing.xml");
  for (const std::string& path : {missing, malformed}) {
    LogCapture log;
    boost::property_tree::ptree tree;
    tree.put("stale", "1");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Havlo::LoadConfigFile(path, tree));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "-----------------------------------\n* Error *: Havlo start failed.\n  Configuration file " +
                       path + " is invalid!\n-----------------------------------\n");
    EXPECT_TRUE(log.HasTag("errorCode:LCP00003", "Failed loading config file: " + path));
    EXPECT_TRUE(tree.empty());
  }
}

TEST(ConfigFile, CommentsAndIndentationReadTheSame) {
  TempRoot root;
  const std::string plain = root.WriteFile("/plain.xml", "<config><log><level>5</level></log></config>");
  const std::string dressed = root.WriteFile("/dressed.xml",
                                             "<?xml version=\"1.0\"?>\n<!-- agent -->\n<config>\n"
                                             "  <log>\n    <!-- more -->\n    <level>\n      5\n    </level>\n"
                                             "  </log>\n</config>\n");
  boost::property_tree::ptree a, b;
  ASSERT_TRUE(Havlo::LoadConfigFile(plain, a));
  ASSERT_TRUE(Havlo::LoadConfigFile(dressed, b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(Havlo::GetIntKey(b, "config.log.level", 4), 5);
}

}  // namespace
