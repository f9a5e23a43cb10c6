// The filter repository's import of the kernel's filter list: the query timer, the reads of
// commands 20 and 21 (also failing and lying ones), the reconcile of each component and the
// requests it hands the firewall app.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <condition_variable>
#include <cstring>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/AlarmBodies.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using PelqFirewall::FwCall;
using test::kLspA;
using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

class DfwKernelImportTest : public test::DfwAppFixture {
 protected:
  // A filter only the kernel knows so far.
  KernelFilterInfo Kernel(const std::string& vif, const std::string& lsp, const std::string& agent = "ostrad-sfw",
                          uint32_t flags = 0, const std::string& name = "") {
    KernelFilterInfo f = test::KernelFilter(name.empty() ? "nic-" + vif : name, agent, lsp, vif);
    f.flags = flags;
    device_->AddFilter(f);
    return f;
  }
  DfwFilterMap Held(RuleComponentType type) {
    DfwFilterMap out;
    app_->Repo().GetVifs(type, out);
    return out;
  }
  static std::string Request(const char* component, const char* what, const std::string& vif) {
    return std::string("dfw: dfwFilterRepo(") + component + ") requests a vif " + what + " config: " + vif + "\n";
  }
  DfwFilterRepoImpl& repo() { return app_->Repo(); }
};

TEST_F(DfwKernelImportTest, NewKnownChangedAndVanishedFilters) {
  Kernel("vif1", kLspA);
  Kernel("vif2", "lsp-si", "ostrad-si");
  Kernel("", "", "ostrad-sfw", 0, "nic-unbound");  // no vif id, no vif reference: skipped
  repo().QueryPass();
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).size(), 1u);
  EXPECT_EQ(Held(RULE_COMPONENT_SI).count("vif2"), 1u);
  EXPECT_TRUE(logs_.Contains(Request("dfw", "update", "vif1")));
  EXPECT_TRUE(logs_.Contains(Request("si", "update", "vif2")));
  EXPECT_TRUE(logs_.Contains("dfw: Added 1 new dfw filters, FilterRepo has 1 dfw filters\n"));
  EXPECT_TRUE(logs_.Contains("dfw:   skip non xal filter nic-unbound\n"));

  // Known and unchanged: nothing asked; a new VM text is not taken.
  logs_.Clear();
  KernelFilterInfo moved = test::KernelFilter("nic-vif1", "ostrad-sfw", kLspA, "vif1");
  std::memcpy(moved.vmUuid, "vm-7", 4);
  device_->AddFilter(moved);
  repo().QueryPass();
  EXPECT_FALSE(logs_.Contains("requests a vif"));
  EXPECT_EQ(DfwFieldText(Held(RULE_COMPONENT_DFW)["vif1"].info.vmUuid), "");

  // A new name for the vif: stored anew and asked for again.
  ASSERT_TRUE(device_->RemoveFilter("nic-vif1", "ostrad-sfw"));
  Kernel("vif1", kLspA, "ostrad-sfw", 0, "nic-renamed");
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: Vif vif1 changed filter name from nic-vif1 to nic-renamed\n"));
  EXPECT_TRUE(logs_.Contains(Request("dfw", "update", "vif1")));
  EXPECT_EQ(DfwFieldText(Held(RULE_COMPONENT_DFW)["vif1"].info.filterName), "nic-renamed");

  // The filter loses its vif id: a made-up vif is cleared, the old entry erased as stale.
  logs_.Clear();
  ASSERT_TRUE(device_->RemoveFilter("nic-renamed", "ostrad-sfw"));
  KernelFilterInfo lost = test::KernelFilter("nic-renamed", "ostrad-sfw", kLspA, "");
  lost.vifRef = 3;
  device_->AddFilter(lost);
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: Kernel filter nic-renamed has lost its vif id vif1\n"));
  EXPECT_TRUE(logs_.Contains(Request("dfw", "clear", "vif-0")));
  EXPECT_TRUE(logs_.Contains("dfw:   erase stale filter nic-renamed of vif vif1\n"));
  EXPECT_TRUE(Held(RULE_COMPONENT_DFW).empty());

  // An empty kernel empties both maps.
  device_->Reset();
  repo().QueryPass();
  EXPECT_TRUE(Held(RULE_COMPONENT_SI).empty());
  EXPECT_TRUE(logs_.Contains("dfw: There is no filter in kernel\n"));
}

TEST_F(DfwKernelImportTest, NewAndViflessDfwFiltersReachTheFeatureConfiguration) {
  Kernel("vif1", kLspA);
  Kernel("vif2", kLspA, "ostrad-si");
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: update vif list with vif: vif1, added\n"));
  EXPECT_FALSE(logs_.Contains("dfw: update vif list with vif: vif2"));  // si filters have no features
  ASSERT_TRUE(device_->RemoveFilter("nic-vif1", "ostrad-sfw"));
  KernelFilterInfo lost = test::KernelFilter("nic-vif1", "ostrad-sfw", kLspA, "");
  lost.vifRef = 3;
  device_->AddFilter(lost);
  logs_.Clear();
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: update vif list with vif: vif-0, deleted\n"));
  EXPECT_FALSE(logs_.Contains("added"));
}

TEST_F(DfwKernelImportTest, TheQueriesCarryTheCountAndABufferOfItsRecords) {
  Kernel("vif1", kLspA);
  Kernel("vif2", kLspA);
  repo().QueryPass();
  const auto queries = device_->FilterQueries();
  ASSERT_EQ(queries.size(), 2u);
  const FwFilterQueryPayload count = queries[0].sent, read = queries[1].sent;  // packed: read by copy
  EXPECT_EQ(queries[0].command, 20u);
  EXPECT_EQ(std::vector<uint32_t>({count.count, count.bufferLength}), std::vector<uint32_t>({0, 0}));
  EXPECT_EQ(queries[1].command, 21u);
  EXPECT_EQ(std::vector<uint32_t>({read.count, read.bufferLength}), std::vector<uint32_t>({2, 1882}));
  EXPECT_NE(uint64_t{read.buffer}, 0u);
}

TEST_F(DfwKernelImportTest, ExcludedAndImportedFilters) {
  app_->Spans().UpdateExcludedVifs({"vif3"}, RULE_COMPONENT_DFW);
  Kernel("vif3", kLspA, "ostrad-sfw", kDfwFilterImported);
  Kernel("vif1", kLspA, "ostrad-sfw", kDfwFilterImported);
  repo().QueryPass();
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif3"), 0u);
  EXPECT_FALSE(logs_.Contains(Request("dfw", "update", "vif3")));
  EXPECT_TRUE(app_->Spans().IsFilterExcluded("vif3", RULE_COMPONENT_DFW));
  EXPECT_TRUE(logs_.Contains("dfw: Excluding 1 vifs from kernel\n"));
  EXPECT_EQ(Held(RULE_COMPONENT_DFW)["vif1"].importTime, now_.load());

  // From 30 seconds after the import on, every pass asks for the filter again until cleared.
  const std::string refresh = "dfw: Triggering rule fresh for imported filter vif vif1.\n";
  now_ += 29;
  repo().QueryPass();
  EXPECT_FALSE(logs_.Contains(refresh));
  now_ += 1;
  repo().QueryPass();
  repo().QueryPass();
  EXPECT_EQ(logs_.Count(refresh), 2u);
  repo().ClearImportedFilter("vif1");
  repo().QueryPass();
  EXPECT_EQ(logs_.Count(refresh), 2u);
}

// Filters the reconcile erases, as stale, renamed or excluded, lose their travant alarms: by
// name, or by switch port when the alarm was raised under another name.
TEST_F(DfwKernelImportTest, ErasedFiltersLoseTheirTravantAlarms) {
  test::TempRoot root;
  DfwAlarmReporter::ResetForTesting();
  DfwAlarmReporter& reporter = *DfwAlarmReporter::GetInstance();
  const std::string lspB = DfwUuidToString(0, 7), lspC = DfwUuidToString(0, 8), lspD = DfwUuidToString(0, 9);
  Kernel("vif1", kLspA);
  Kernel("vif2", lspB, "ostrad-sfw", 0, "nic-two");
  Kernel("vif3", lspC);
  Kernel("vif4", lspD);
  repo().QueryPass();
  auto raise = [&](const std::string& name, const std::string& lsp) {
    const test::ExactBlock body(test::TravantBody(name, lsp));
    reporter.DfwRaiseTravantAlarm(body.data(), body.size());
  };
  raise("nic-vif1", kLspA);
  raise("nic-moved", lspB);  // raised under a name the repository does not hold
  raise("nic-vif3", lspC);
  raise("nic-vif4", lspD);
  ASSERT_EQ(reporter.EventSourceApi().RaisedAlarms().size(), 4u);
  // vif1 vanishes, vif2 is renamed, vif3 is excluded; vif4 stays.
  ASSERT_TRUE(device_->RemoveFilter("nic-vif1", "ostrad-sfw"));
  ASSERT_TRUE(device_->RemoveFilter("nic-two", "ostrad-sfw"));
  Kernel("vif2", lspB, "ostrad-sfw", 0, "nic-two-b");
  app_->Spans().AddExcludedFilters({{"vif3", Held(RULE_COMPONENT_DFW)["vif3"]}}, RULE_COMPONENT_DFW);
  repo().QueryPass();
  const auto raised = reporter.EventSourceApi().RaisedAlarms();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(boost::uuids::to_string(raised.begin()->first.second), lspD);
  for (const char* name : {"nic-vif1", "nic-moved", "nic-vif3"}) EXPECT_FALSE(reporter.TravantEntity(name)) << name;
  EXPECT_TRUE(logs_.Contains("dfw: DfwClearTravantAlarmByLSP: Succeeded to lookup dfw travant failure alarm filter "
                             "nic-moved by LSP " + lspB + ".\n"));
  for (const auto& s : reporter.EventSourceApi().Samples()) {
    EXPECT_TRUE(s.raised || s.context.empty());
  }
  DfwAlarmReporter::ResetForTesting();
}

TEST_F(DfwKernelImportTest, FailingAndLyingReplies) {
  Kernel("vif1", kLspA);
  Kernel("vif2", kLspA);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* log;
    const char* tag;
    size_t held;
    bool reads;  // command 21 is sent
  };
  constexpr uint32_t kMax = DfwFilterRepoImpl::kMaxKernelFilters;
  const Case cases[] = {
      {"count fails", [&] { device_->FailNext(FwCall::kIoctl, EIO); }, "dfw: Failed to get filter count: ",
       "errorCode:LCP01128", 0, false},
      {"a count whose buffer does not fit", [&] { device_->LieInNextFilterCount(0xFFFFFFFFu); },
       "dfw: Kernel reports 4294967295 filters, more than one query can read\n", "errorCode:LCP01129", 0, false},
      {"a count one above what a host holds", [&] { device_->LieInNextFilterCount(kMax + 1); },
       "dfw: Kernel reports 65537 filters, more than one query can read\n", "errorCode:LCP01129", 0, false},
      {"read claims more records than the buffer holds", [&] { device_->LieInNextFilterRead(1000); },
       "dfw: Kernel reports 1002 filters read into a buffer of 2\n", nullptr, 2, true},
      // The buffer of five records is a heap block of exactly their size: nothing is read past it.
      {"a count above the filters held, the read claiming more than the buffer",
       [&] {
         device_->LieInNextFilterCount(5);
         device_->LieInNextFilterRead(1000);
       },
       "dfw: Kernel reports 1002 filters read into a buffer of 5\n", nullptr, 2, true},
      {"the most filters a host holds",
       [&] {
         device_->LieInNextFilterCount(kMax);
         device_->LieInNextFilterRead(kMax);
       },
       "dfw: Kernel reports 65538 filters read into a buffer of 65536\n", nullptr, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->Reset();
    DfwFilterMap newDfw, newSi;
    ASSERT_TRUE(repo().ReadKernelFilters(newDfw, newSi));  // an empty kernel: the repository forgets the last case
    device_->Reset();
    Kernel("vif1", kLspA);
    Kernel("vif2", kLspA);
    c.arrange();
    logs_.Clear();
    const bool read = repo().ReadKernelFilters(newDfw, newSi);
    EXPECT_EQ(read, c.held != 0);
    EXPECT_TRUE(logs_.Contains(c.log));
    if (c.tag != nullptr) {
      EXPECT_TRUE(logs_.HasTag(c.tag, c.log));
    }
    EXPECT_EQ(newDfw.size(), c.held);
    const auto queries = device_->FilterQueries();
    EXPECT_EQ(std::count_if(queries.begin(), queries.end(), [](const auto& q) { return q.command == 21u; }),
              c.reads ? 1 : 0);
  }
}

TEST_F(DfwKernelImportTest, TheTimerWakesTheQueryEveryIntervalAndStopEndsIt) {
  for (int interval : {0, 5}) {
    boost::intrusive_ptr<DfwMainImpl> app(new DfwMainImpl(configTable_.get(), dispatcher_.get(), client_.get(), nullptr));
    std::mutex mu;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<uint32_t> sleeps;
    // Each sleep is recorded and lasts until the test stops the app.
    app->Repo().SetTimerSleep([&](uint32_t seconds) {
      std::unique_lock<std::mutex> lock(mu);
      sleeps.push_back(seconds);
      stopped.wait(lock, [&] { return stopping; });
    });
    boost::property_tree::ptree config;
    config.put("default.filter_query_interval", interval);
    logs_.Clear();
    app->Start(config);
    ASSERT_TRUE(logs_.WaitFor("dfw: Querying kernel filters\n"));
    app->Stop();
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    stopped.notify_all();
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !app->LoopActive(); }));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{interval == 0 ? 10u : 5u});
  }
}

}  // namespace
}  // namespace Havlo
