// The app table: which entries start which apps, the preconditions and their records, the
// default live trace, and the stop and release orders.
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>
#include <sstream>

#include "app/startup/AppTable.h"
#include "tests/support/app/FakeApps.h"
#include "tests/support/runtime/LogCapture.h"

namespace {

using Havlo::AppTable;
using Havlo::ptree;
using Havlo::test::AppJournal;
using Havlo::test::LogCapture;
using Strings = std::vector<std::string>;

// <apps> ... </apps> as the configuration file would hold it.
ptree AppList(const std::string& xml) {
  std::istringstream in("<apps>" + xml + "</apps>");
  ptree tree;
  boost::property_tree::read_xml(in, tree, boost::property_tree::xml_parser::trim_whitespace);
  return tree.get_child("apps");
}

std::string Entry(const std::string& name, const std::string& enabled = "true", const std::string& config = "") {
  std::string xml = "<app><name>" + name + "</name>";
  if (!enabled.empty()) xml += "<enabled>" + enabled + "</enabled>";
  return xml + "<config>" + config + "</config></app>";
}

class AppTableTest : public ::testing::Test {
 protected:
  AppJournal journal_;
  LogCapture log_;
  AppTable table_{Havlo::test::FakeAppFactories(journal_), Havlo::AppShared{}};
};

TEST_F(AppTableTest, EveryKindStartsInListOrderAndStopsAndGoesInTheFixedOrders) {
  table_.StartApps(AppList(Entry("si") + Entry("config") + Entry("vxlan") + Entry("qrtb") + Entry("dfw") +
                           Entry("pathsonde") + Entry("bfd") + Entry("livetrace") + Entry("ids")));
  EXPECT_EQ(journal_.With("start "), (Strings{"si", "config", "vxlan", "qrtb", "dfw", "lb", "pathsonde", "bfd",
                                              "livetrace"}));
  // Each app is created right before its start.
  const Strings all = journal_.Entries();
  EXPECT_EQ(all[0], "create si");
  EXPECT_EQ(all[1], "start si");
  for (const char* record : {"Service insertion application starts", "Config application starts",
                             "L2 application starts", "L3 application starts", "DFW application starts",
                             "LB application starts", "Pathsonde application starts", "BFD application starts",
                             "Livetrace application starts"})
    EXPECT_EQ(log_.Count(record), 1u) << record;
  EXPECT_TRUE(table_.refs().lbApp);

  table_.StopApps();
  EXPECT_EQ(journal_.With("stop "), (Strings{"config", "vxlan", "qrtb", "dfw", "livetrace", "pathsonde", "bfd", "si"}));
  table_.ReleaseApps();
  EXPECT_EQ(journal_.With("release "),
            (Strings{"livetrace", "ids", "lb", "si", "bfd", "pathsonde", "dfw", "qrtb", "vxlan", "config"}));
}

// The load balancer keeps its configuration in the firewall device: the firewall app's
// comebacks reach it, until the firewall app stops.
TEST_F(AppTableTest, TheLoadBalancerHearsTheFirewallModulesComebacks) {
  table_.StartApps(AppList(Entry("dfw")));
  auto* dfw = static_cast<Havlo::test::FakeDfwMain*>(table_.refs().dfwMain.get());
  ASSERT_EQ(dfw->comebackListeners.size(), 1u);
  dfw->CameBack();
  EXPECT_EQ(journal_.With("device back "), Strings{"lb"});
  table_.StopApps();
  EXPECT_TRUE(dfw->comebackListeners.empty());
  table_.ReleaseApps();
  EXPECT_EQ(journal_.With("release "), (Strings{"lb", "dfw"}));
}

TEST_F(AppTableTest, PathsondeNeedsAnEarlierConfigApp) {
  table_.StartApps(AppList(Entry("pathsonde") + Entry("config")));
  EXPECT_TRUE(log_.Contains("Cannot start pathsondeApp as the configApp is NULL"));
  EXPECT_FALSE(table_.refs().pathsondeApp);
  EXPECT_TRUE(table_.refs().configApp);
  // No pathsonde app, so the default live-trace start finds none either.
  EXPECT_EQ(log_.Count("pathsondeApp is not initialized"), 1u);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP02104", "pathsondeApp is not initialized"));
  EXPECT_FALSE(table_.refs().livetraceApp);
}

TEST_F(AppTableTest, LiveTraceDefaultsToAnEmptyTreeWhenNoEntryStartsIt) {
  struct Case {
    const char* name;
    std::string list;
    size_t notInitialized;  // "pathsondeApp is not initialized" records
  };
  const std::string withPathsonde = Entry("config") + Entry("pathsonde");
  const Case cases[] = {
      {"no livetrace entry", withPathsonde, 0},
      {"livetrace disabled", withPathsonde + Entry("livetrace", "false", "<marker>entry</marker>"), 0},
      {"livetrace before pathsonde", Entry("config") + Entry("livetrace", "true", "<marker>entry</marker>") +
                                         Entry("pathsonde"),
       1},
  };
  for (const auto& c : cases) {
    AppJournal journal;
    LogCapture log;
    AppTable table(Havlo::test::FakeAppFactories(journal), Havlo::AppShared{});
    table.StartApps(AppList(c.list));
    EXPECT_TRUE(table.refs().livetraceApp) << c.name;
    // Created once, with the empty tree (no marker), after the loop.
    EXPECT_EQ(journal.With("create livetrace"), Strings{""}) << c.name;
    EXPECT_EQ(journal.Entries().back(), "start livetrace") << c.name;
    EXPECT_EQ(log.Count("pathsondeApp is not initialized"), c.notInitialized) << c.name;
  }
}

TEST_F(AppTableTest, LiveTraceEntryAfterPathsondeGetsItsOwnConfig) {
  table_.StartApps(AppList(Entry("config") + Entry("pathsonde") + Entry("livetrace", "true", "<marker>own</marker>")));
  EXPECT_EQ(journal_.With("create livetrace"), Strings{" own"});
}

TEST_F(AppTableTest, EntriesThatStartNothing) {
  struct Case {
    const char* name;
    std::string list;
  };
  const Case cases[] = {
      {"bfd before vxlan", Entry("bfd") + Entry("vxlan")},
      {"config without enabled", Entry("config", "")},
      {"enabled not a boolean", Entry("config", "yes")},
      {"enabled 0", Entry("config", "0")},
      {"unknown name", Entry("Config") + Entry("routing")},
      {"no name", "<app><enabled>true</enabled><config/></app>"},
  };
  for (const auto& c : cases) {
    AppJournal journal;
    LogCapture log;
    AppTable table(Havlo::test::FakeAppFactories(journal), Havlo::AppShared{});
    table.StartApps(AppList(c.list));
    EXPECT_TRUE(journal.With("create bfd").empty()) << c.name;
    EXPECT_FALSE(table.refs().bfdApp) << c.name;
    if (std::string(c.name) != "bfd before vxlan") {
      EXPECT_FALSE(table.refs().configApp) << c.name;
    }
    EXPECT_FALSE(log.Contains("BFD application starts")) << c.name;
    EXPECT_FALSE(log.Contains("not part of this build")) << c.name;
  }
  // "1" enables like "true".
  table_.StartApps(AppList(Entry("config", "1")));
  EXPECT_TRUE(table_.refs().configApp);
}

TEST_F(AppTableTest, EmptyListStartsNothingNotEvenLiveTrace) {
  table_.StartApps(ptree());
  EXPECT_TRUE(journal_.Entries().empty());
  EXPECT_FALSE(log_.Contains("pathsondeApp is not initialized"));
}

TEST_F(AppTableTest, EveryEntryNeedsItsConfigEvenWhenDisabled) {
  EXPECT_THROW(table_.StartApps(AppList(Entry("vxlan") + "<app><name>qrtb</name><enabled>false</enabled></app>")),
               boost::property_tree::ptree_bad_path);
  // Apps started before stay as they are.
  EXPECT_EQ(journal_.With("start "), Strings{"vxlan"});
  EXPECT_TRUE(journal_.With("stop ").empty());
}

TEST_F(AppTableTest, FailingCreateOrStartEndsTheLoop) {
  EXPECT_THROW(table_.StartApps(AppList(Entry("vxlan", "true", "<fail>create</fail>") + Entry("config"))),
               std::runtime_error);
  EXPECT_TRUE(journal_.With("create config").empty());

  AppJournal journal;
  AppTable table(Havlo::test::FakeAppFactories(journal), Havlo::AppShared{});
  EXPECT_THROW(table.StartApps(AppList(Entry("qrtb", "true", "<fail>start</fail>"))), std::runtime_error);
  EXPECT_FALSE(log_.Contains("L3 application starts"));
  // main held its reference before the start, so shutdown code would still see the app.
  EXPECT_TRUE(table.refs().l3App);
}

TEST_F(AppTableTest, KindsNotBuiltAreSkippedWithAWarning) {
  Havlo::AppFactories factories = Havlo::test::FakeAppFactories(journal_);
  factories.qrtb = nullptr;
  factories.livetrace = nullptr;
  factories.ids = nullptr;
  AppTable table(factories, Havlo::AppShared{});
  table.StartApps(AppList(Entry("qrtb") + Entry("vxlan") + Entry("ids")));
  EXPECT_EQ(journal_.With("start "), Strings{"vxlan"});
  EXPECT_TRUE(log_.Contains("App qrtb is enabled but not part of this build; skipped"));
  EXPECT_TRUE(log_.Contains("App ids is enabled but not part of this build; skipped"));
  // Without a live-trace kind there is no default start and no record about it.
  EXPECT_FALSE(log_.Contains("pathsondeApp is not initialized"));
}

TEST_F(AppTableTest, ASecondEntryOfAKindIsIgnored) {
  table_.StartApps(AppList(Entry("vxlan", "true", "<marker>first</marker>") +
                           Entry("vxlan", "true", "<marker>second</marker>")));
  EXPECT_EQ(journal_.With("create vxlan"), Strings{" first"});
  EXPECT_TRUE(log_.Contains("App vxlan is already started; the later entry is ignored"));
}

}  // namespace
