// The firewall app's start and stop with its settings, the filter repository's maps and
// lookups, and the library log-level queries.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;

using test::kLspA;

// Runs during static initialisation, so the environment is registered before the first test
// starts. gtest takes ownership of the object, and the constant exists only to make the call
// happen.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

using DfwLifecycleTest = test::DfwAppFixture;

// Each row starts and stops an app of its own, so a default seen in one row cannot be a value left
// over from the row before.
TEST_F(DfwLifecycleTest, StartSettings) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    uint32_t interval;
    bool optimization;
    bool ntpReady;
    int32_t importTimeout;
  };
  // Only positive numbers replace the defaults of 10 for the interval and 0 for the import
  // timeout. The interval is read back unsigned, so a -3 taken as it stands would show up as a
  // huge value rather than 10.
  const Case cases[] = {
      {"no keys", {}, 10, false, false, 0},
      {"all keys",
       {{"default.filter_query_interval", "30"},
        {"default.config_optimization", "true"},
        {"default.skip_ntp_check", "true"},
        {"default.filter_import_clear_timeout", "12"}},
       30, true, true, 12},
      {"negative values keep the defaults",
       {{"default.filter_query_interval", "-3"}, {"default.filter_import_clear_timeout", "-5"}}, 10, false, false, 0},
      {"zero values keep the defaults",
       {{"default.filter_query_interval", "0"}, {"default.filter_import_clear_timeout", "0"}}, 10, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::intrusive_ptr<DfwMainImpl> app(
        new DfwMainImpl(configTable_.get(), dispatcher_.get(), client_.get(), nullptr));
    // The dots in the keys are path separators for the property tree:
    // "default.filter_query_interval" becomes a child of the node "default".
    boost::property_tree::ptree config;
    for (const auto& [key, value] : c.keys) config.put(key, value);
    app->Start(config);
    ASSERT_TRUE(DfwMainImplTestPeer(*app).Started());
    EXPECT_EQ(DfwMainImplTestPeer(*app).Repo().QueryInterval(), c.interval);
    EXPECT_EQ(DfwMainImplTestPeer(*app).ConfigOptimization(), c.optimization);
    EXPECT_EQ(app->IsNtpReady(), c.ntpReady);
    EXPECT_EQ(DfwMainImplTestPeer(*app).FilterImportClearTimeout(), c.importTimeout);
    app->Stop();
    // Stop does not promise that the loop has ended when it returns, so the test polls for that
    // before this row's reference to the app goes out of scope.
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app).LoopActive(); }));
  }
  // Checked once after all rows, so one start among the four is enough to satisfy it.
  EXPECT_TRUE(logs_.Contains("dfw: DfwFilterRepo started\n"));
}

TEST_F(DfwLifecycleTest, AnAppWithoutDispatcherOrConfigTableStaysInert) {
  struct Case {
    bool dispatcher, table;
    const char* log;
  };
  // The two flags in the record say what is missing, not what is present: the row without a
  // dispatcher (false, true) expects "true, false".
  for (const Case& c : {Case{false, true, "dfw: Failed to start DFW app: true, false\n"},
                        Case{true, false, "dfw: Failed to start DFW app: false, true\n"}}) {
    boost::intrusive_ptr<DfwMainImpl> app(new DfwMainImpl(c.table ? configTable_.get() : nullptr,
                                                          c.dispatcher ? dispatcher_.get() : nullptr, client_.get(),
                                                          nullptr));
    app->Start(boost::property_tree::ptree());
    EXPECT_TRUE(logs_.HasTag("errorCode:LCP00002", c.log));
    EXPECT_FALSE(DfwMainImplTestPeer(*app).Started());
    // Start marks every loop it posts before posting it: none was.
    EXPECT_FALSE(DfwMainImplTestPeer(*app).LoopActive());
    app->Stop();  // does nothing
  }
}

// The owned objects are made in the order message cache, firewall cache, span tables, feature
// configuration, filter repository, NTP monitor: the features before the repository.
TEST_F(DfwLifecycleTest, TheFeatureConfigurationIsMadeBeforeTheFilterRepository) {
  // Drops the records written so far, so that only the construction of the app below is counted.
  // That app is never started.
  logs_.Clear();
  boost::intrusive_ptr<DfwMainImpl> app(new DfwMainImpl(configTable_.get(), dispatcher_.get(), client_.get(), nullptr));
  std::vector<std::string> made;
  // Collects the two texts in the order of their records. Comparing the whole vector then checks
  // the order and also that each object was made exactly once.
  for (const std::string& line : logs_.Lines())
    for (const char* text : {"Created DfwFilterConfig instance", "Created DfwFilterRepo instance"})
      if (line.find(text) != std::string::npos) made.push_back(text);
  EXPECT_EQ(made, (std::vector<std::string>{"Created DfwFilterConfig instance", "Created DfwFilterRepo instance"}));
}

// The NTP monitor starts once the message cache and the repository are registered, and stops
// only after they are unregistered and the loop was woken for its last pass.
TEST_F(DfwLifecycleTest, TheNtpMonitorRunsInsideTheRegistrations) {
  // Whether the NTP monitor ran at each registration and unregistration record (written on
  // this thread; other threads' records only pass by).
  std::mutex mu;
  std::vector<bool> atRegister, atUnregister;
  // The callback samples the monitor while the record is being written, which catches its state at
  // that very step; reading it after Start or Stop would show only the end result.
  const test::LogCapture probe([&](const std::string& line) {
    // The text includes the "MsgDispatcher: " prefix, so an "unregistered" record cannot match
    // here as well, and at most one of the two flags is true.
    const bool registered = line.find("MsgDispatcher: registered component DFW") != std::string::npos;
    const bool unregistered = line.find("MsgDispatcher: unregistered component") != std::string::npos;
    if (!registered && !unregistered) return;
    std::lock_guard<std::mutex> lock(mu);
    (registered ? atRegister : atUnregister).push_back(DfwMainImplTestPeer(*app_).Ntp().Running());
  });
  app_->Start(boost::property_tree::ptree());
  EXPECT_TRUE(DfwMainImplTestPeer(*app_).Ntp().Running());
  app_->Stop();
  EXPECT_FALSE(DfwMainImplTestPeer(*app_).Ntp().Running());
  // The loop may still be ending and writing records, so the vectors are read under the same lock
  // the probe takes.
  std::lock_guard<std::mutex> lock(mu);
  // One element, so this also fails if a second registration record turns up.
  EXPECT_EQ(atRegister, std::vector<bool>{false});
  EXPECT_EQ(atUnregister, std::vector<bool>{true});
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
}

TEST_F(DfwLifecycleTest, StopEndsTheLoop) {
  app_->Start(boost::property_tree::ptree());
  const DfwFilterRecord f = Filter("vif1", kLspA);
  app_->RequestVifConfig("vif1", f, true, RULE_COMPONENT_DFW);
  // Another pass of the loop (a wake-up of its own) may evaluate the filter again before Stop.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Evaluations(f) >= 1; }, std::chrono::seconds(30)));
  app_->Stop();
  // The loop has to be gone before the count is taken below, or its last pass could still raise
  // it.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
  // A request after the end wakes nothing, and no device call follows a stop: even a pass run
  // here configures nothing.
  const uint64_t before = Evaluations(f);
  app_->RequestVifConfig("vif1", f, true, RULE_COMPONENT_DFW);
  // Runs the pass on this thread, since no loop is left to pick the request up.
  app_->ProcessOnePass();
  EXPECT_EQ(Evaluations(f), before);
}

TEST_F(DfwLifecycleTest, RepositoryMapsAndLookups) {
  DfwFilterRepoImpl& repo = DfwMainImplTestPeer(*app_).Repo();
  Filter("vif1", kLspA);
  Filter("vif2", "lsp-si", "ostrad-si");
  DfwFilterRecord other;
  other.info = test::KernelFilter("nic-x", "other-agent", kLspA, "vif9");
  // Refused for its agent name; the unbound filter below is refused for its empty vif name.
  // Neither may appear in the lookups that follow.
  EXPECT_FALSE(repo.PutFilter(other, 0));
  DfwFilterRecord unbound;
  unbound.info = test::KernelFilter("nic-y", "ostrad-sfw", kLspA, "");
  EXPECT_FALSE(repo.PutFilter(unbound, 0));

  DfwFilterMap vifs;
  repo.GetVifs(RULE_COMPONENT_ALL, vifs);
  // Two filters are stored, yet RULE_COMPONENT_ALL gives one: vif2 has only an si filter, which
  // must be asked for by its own component.
  EXPECT_EQ(vifs.size(), 1u);
  EXPECT_EQ(vifs.count("vif1"), 1u);
  repo.GetVifs(RULE_COMPONENT_SI, vifs);
  EXPECT_EQ(vifs.count("vif2"), 1u);

  DfwFilterMap filters;
  // GetFilters merges into the caller's map. The preset MAC 77 shows that a known vif is
  // overwritten with the stored record, and "kept" that an unknown key survives.
  filters["vif1"].mac = 77;
  filters["kept"] = DfwFilterRecord();
  repo.GetFilters(filters, RULE_COMPONENT_ALL);
  EXPECT_EQ(filters.size(), 2u);
  repo.GetFilters(filters, RULE_COMPONENT_DFW);
  EXPECT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters["vif1"].mac, 0u);  // replaced
  EXPECT_EQ(filters.count("kept"), 1u);

  std::string lsp = "unchanged";
  // vif2 has no dfw filter, so the lookup fails and must leave the output string as it was.
  EXPECT_FALSE(repo.GetFilterOfVif("vif2", RULE_COMPONENT_DFW, &lsp));
  EXPECT_EQ(lsp, "unchanged");
  EXPECT_TRUE(repo.GetFilterOfVif("vif2", RULE_COMPONENT_SI, &lsp));
  EXPECT_EQ(lsp, "lsp-si");
  EXPECT_TRUE(logs_.Contains("dfw: find vif vif2 with si filter nic-vif2, lsp: lsp-si\n"));

  const uint64_t mac = 0x0a0b0c0d0e0f;
  // Only dfw filters take the MAC: the same call leaves vif2's si filter at 0 and sets vif1's.
  repo.UpdateFilterMac("vif2", &mac);
  repo.UpdateFilterMac("vif1", &mac);
  repo.GetVifs(RULE_COMPONENT_SI, vifs);
  EXPECT_EQ(vifs["vif2"].mac, 0u);
  repo.GetVifs(RULE_COMPONENT_DFW, vifs);
  EXPECT_EQ(vifs["vif1"].mac, mac);

  std::set<std::string> all;
  // Unlike the lookups by component, this one gathers the vifs of dfw and si filters together.
  repo.GetFilterVifs(all);
  EXPECT_EQ(all, (std::set<std::string>{"vif1", "vif2"}));
  EXPECT_EQ(DfwFilterRepoImpl::FindVifOfFilter("nic-vif1", vifs), "vif1");
  // The name is 8 + 120 = 128 characters long and begins with a stored filter's name. A matching
  // beginning is not enough, and an empty string means not found.
  EXPECT_EQ(DfwFilterRepoImpl::FindVifOfFilter("nic-vif1" + std::string(120, 'x'), vifs), "");
}

TEST_F(DfwLifecycleTest, ImportedFiltersAreListedUntilCleared) {
  DfwFilterRepoImpl& repo = DfwMainImplTestPeer(*app_).Repo();
  Filter("vif1", kLspA, "ostrad-sfw", kDfwFilterImported);
  Filter("vif2", "lsp-si", "ostrad-si", kDfwFilterImported);  // only dfw filters are imported
  DfwFilterMap dfw, si;
  repo.GetVifs(RULE_COMPONENT_DFW, dfw);
  repo.GetVifs(RULE_COMPONENT_SI, si);
  // The import time is taken from the fixture's clock; 0 marks a filter that is not waiting as
  // imported.
  EXPECT_EQ(dfw["vif1"].importTime, now_.load());
  EXPECT_EQ(si["vif2"].importTime, 0);
  // vif2 never entered the import list, so clearing it must leave no record.
  repo.ClearImportedFilter("vif2");
  EXPECT_FALSE(logs_.Contains("dfw: Cleared filter vif vif2"));
  repo.ClearImportedFilter("vif1");
  EXPECT_TRUE(logs_.Contains("dfw: Cleared filter vif vif1 from import list.\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Cleared imported filter vif vif1.\n"));
  repo.GetVifs(RULE_COMPONENT_DFW, dfw);
  EXPECT_EQ(dfw["vif1"].importTime, 0);
}

TEST_F(DfwLifecycleTest, LinkStatusOfAnotherLinkOrValueIsIgnored) {
  DataplaneLink* own = DfwMainImplTestPeer(*app_).Repo().Link();
  struct Case {
    // The handler compares the link's address with the repository's own link, so a null pointer
    // serves as a foreign one.
    DataplaneLink* link;
    int status;
    const char* log;  // null: ignored
  } cases[] = {
      {nullptr, DataplaneLink::kLinkUp, nullptr},
      {own, 7, nullptr},
      {own, DataplaneLink::kLinkUp, "dfw: OnLinkStatusChange: Received xal_pelq_pyxlink up notification\n"},
      {own, DataplaneLink::kLinkDown, "dfw: OnLinkStatusChange: Received xal_pelq_pyxlink down notification\n"},
  };
  for (const Case& c : cases) {
    logs_.Clear();
    DfwMainImplTestPeer(*app_).Repo().OnLinkStatusChange(c.link, static_cast<DataplaneLink::LinkStatus>(c.status));
    if (c.log == nullptr) {
      // Both the up and the down record contain this word, so its absence rules out either.
      EXPECT_FALSE(logs_.Contains("notification")) << c.status;
    } else {
      EXPECT_TRUE(logs_.Contains(c.log)) << c.status;
    }
  }
}

TEST_F(DfwLifecycleTest, LibraryLogLevels) {
  // The argument is the number of components that answer, so 0 to 3 come back. The 4 in each
  // expected pair is a log level and only happens to equal that count.
  device_->SetLibComponentsAnswered(4);
  std::map<uint8_t, uint8_t> levels;
  app_->GetLibLogLevels(levels);
  EXPECT_EQ(levels, (std::map<uint8_t, uint8_t>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
  uint32_t level = 99;
  // Component 5 lies beyond the four that answer, so the caller's 99 must survive.
  app_->GetLibLogLevel(5, &level);
  EXPECT_EQ(level, 99u);
  EXPECT_TRUE(logs_.Contains("dfw: Unable to get pelqfwlib component (5) log level.\n"));
}

TEST_F(DfwLifecycleTest, GlobalFlagsText) {
  // globalAddr and macsetOptimization are not set here, so the expected text also pins their
  // defaults, 1 and 0.
  DfwGlobalSettings flags;
  flags.mpVersionMajor = 3;
  flags.mpVersionMinor = 1;
  flags.fastPath = false;
  EXPECT_EQ(DfwMainImpl::GlobalFlagsToString(flags), "MP version: 3.1, globalAddr: 1, fastPath: 0, macsetOptimization: 0");
}

}  // namespace
}  // namespace Havlo
