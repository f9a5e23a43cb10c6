// The settings start-up reads: work-group sizes, log levels, instrument flags.
#include <gtest/gtest.h>

#include "app/startup/Settings.h"
#include "dfw/DfwLogLevel.h"
#include "ids/IdsLogLevel.h"
#include "lattix/LattixLogLevel.h"
#include "platform/cairndb/LibraryLog.h"
#include "platform/metrics/Metrics.h"
#include "platform/rpc/Endpoint.h"
#include "platform/rpc/LibraryLog.h"
#include "platform/sha/ShaPmClient.h"
#include "platform/upm/UPMService.h"
#include "platform/wft/WorkflowUtil.h"
#include "platform/xallog/Logger.h"
#include "runtime/WorkGroup.h"
#include "tables/InstrumentFlags.h"
#include "tests/support/runtime/LogCapture.h"

namespace {

using boost::property_tree::ptree;
using Havlo::test::LogCapture;

// Every level start-up sets, in the order of the configuration keys.
std::vector<int> Levels() {
  return {Havlo::Logger::logLevel.load(),       xal::metrics::library_log_level.load(),
          xal::net::library_log_level.load(),   xal::rpc::library_log_level.load(),
          xal::cairndb::library_log_level.load(), xal::upm::library_log_level.load(),
          xal::Lattix::library_log_level.load(),
          Havlo::DfwLogLevel.load(),            Havlo::IdsLogLevel.load(),
          xal::wft::library_log_level.load(),   xal::sha::library_log_level.load(),
          xal::Logger::logLevel.load()};
}

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { Havlo::ApplyLogSettings(ptree()); }  // back to the defaults
  LogCapture log_;
};

TEST_F(SettingsTest, AbsentKeysGiveTheDefaults) {
  ptree tree;
  tree.put("config.log.level", 6);
  tree.put("config.log.sha", 1);
  tree.put("config.log.outputToConsole", "false");
  Havlo::ApplyLogSettings(tree);
  Havlo::ApplyLogSettings(ptree());
  EXPECT_EQ(Levels(), std::vector<int>(12, 4));
  EXPECT_TRUE(Havlo::Logger::outputToConsole.load());
  EXPECT_EQ(xal::wft::WorkflowUtil::GetTraceLevel(), 2);
  EXPECT_TRUE(log_.Contains("Workflow tracing set trace_level 2 log_level 4"));
}

TEST_F(SettingsTest, EachKeySetsItsOwnLevel) {
  ptree tree;
  const char* keys[] = {"level", "metrics", "net",  "rpc", "cairndb", "upm", "lattix", "dfw",
                        "ids",   "workflow_tracing.log_level", "sha"};
  int value = 1;
  for (const char* key : keys) tree.put(std::string("config.log.") + key, value++ % 7);
  tree.put("config.log.outputToConsole", "0");
  tree.put("config.log.workflow_tracing.trace_level", 258);
  Havlo::ApplyLogSettings(tree);
  // The platform libraries' logger follows the agent's level.
  EXPECT_EQ(Levels(), (std::vector<int>{1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 1}));
  EXPECT_FALSE(Havlo::Logger::outputToConsole.load());
  // The whole value in the record, its low byte in the tracing library.
  EXPECT_EQ(xal::wft::WorkflowUtil::GetTraceLevel(), 2);
  // At level 1 the info record was not written; at 4 it is.
  EXPECT_FALSE(log_.Contains("Workflow tracing set trace_level"));
  tree.put("config.log.level", 4);
  Havlo::ApplyLogSettings(tree);
  EXPECT_TRUE(log_.Contains("Workflow tracing set trace_level 258 log_level 3"));
}

TEST_F(SettingsTest, UnreadableValuesKeepDefaults) {
  ptree tree;
  tree.put("config.log.level", "debug");
  tree.put("config.log.outputToConsole", "off");
  tree.put("config.log.dfw", "");
  Havlo::ApplyLogSettings(tree);
  EXPECT_EQ(Havlo::Logger::logLevel.load(), 4);
  EXPECT_TRUE(Havlo::Logger::outputToConsole.load());
  EXPECT_EQ(Havlo::DfwLogLevel.load(), 4);
}

TEST_F(SettingsTest, WorkGroupSizesKeepTheCurrentSettingWhenAbsent) {
  int io0 = 0, work0 = 0;
  Havlo::GetWorkGroupThreads(&io0, &work0);
  ptree tree;
  tree.put("config.havlo.workGroup.workThreads", "lots");
  Havlo::ApplyWorkGroupSizes(tree);
  int io = 0, work = 0;
  Havlo::GetWorkGroupThreads(&io, &work);
  EXPECT_EQ(io, io0);
  EXPECT_EQ(work, work0);
  tree.put("config.havlo.workGroup.ioThreads", 3);
  tree.put("config.havlo.workGroup.workThreads", 40);
  Havlo::ApplyWorkGroupSizes(tree);
  Havlo::GetWorkGroupThreads(&io, &work);
  EXPECT_EQ(io, 3);
  EXPECT_EQ(work, 40);
  Havlo::SetWorkGroupThreads(io0, work0);
}

TEST_F(SettingsTest, InstrumentFlagsAreReadAndReported) {
  ptree tree;
  tree.put("config.havlo.debug.instrument.config_cache", "true");
  tree.put("config.havlo.debug.instrument.l3_cache", "1");
  tree.put("config.havlo.debug.instrument.cairndb_client", "maybe");
  Havlo::ApplyInstrumentFlags(tree);
  EXPECT_TRUE(Havlo::InstrumentFlags.configCache);
  EXPECT_FALSE(Havlo::InstrumentFlags.l2Cache);
  EXPECT_TRUE(Havlo::InstrumentFlags.l3Cache);
  EXPECT_FALSE(Havlo::InstrumentFlags.cairndbClient);
  EXPECT_TRUE(log_.Contains("Instrument configCache true l2Cache false l3Cache true cairndbClient false"));
  Havlo::ApplyInstrumentFlags(ptree());
  EXPECT_FALSE(Havlo::InstrumentFlags.configCache);
}

}  // namespace
