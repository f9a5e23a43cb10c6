// The filter repository's import of the kernel's filter list: the query timer, the reads of
// commands 20 and 21 (also failing and lying ones), the reconcile of each component and the
// requests it hands the firewall app.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <condition_variable>
#include <cstring>

#include "platform/hkf/HkfApi.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/AlarmBodies.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwFilterRepoImplTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/dfw/DfwSpanConfigImplTestPeer.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime_loops/HostScripts.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using PelqFirewall::FwCall;
using test::kLspA;
using xal::cairndb::testing::CairnDbTestServer;

// Namespace-scope initialisation runs before main, so the environment is registered before
// RUN_ALL_TESTS sets it up. gtest takes ownership of the pointer and deletes it; the constant must
// not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// The tests put filters on the simulated device and then mostly call QueryPass or
// ReadKernelFilters on the test's own thread, so the results can be checked right after the call.
// Just the last two tests start the loop and the timer, and those have to wait for the loop to
// end.
class DfwKernelImportTest : public test::DfwAppFixture {
 protected:
  // A filter only the kernel knows so far.
  KernelFilterInfo Kernel(const std::string& vif, const std::string& lsp, const std::string& agent = "ostrad-sfw",
                          uint32_t flags = 0, const std::string& name = "") {
    // Without a name the filter is called "nic-" plus its vif, so Kernel("vif1", kLspA) makes
    // "nic-vif1", the text the log checks and RemoveFilter calls rely on. Adding it tells the
    // device alone; the repository learns of it at its next query.
    KernelFilterInfo f = test::KernelFilter(name.empty() ? "nic-" + vif : name, agent, lsp, vif);
    f.flags = flags;
    device_->AddFilter(f);
    return f;
  }
  // Fills a fresh map on each call, so indexing the result with [] changes a temporary copy and
  // not the repository. A vif that is not held then reads as a default record, which is why
  // absence is checked with count().
  DfwFilterMap Held(RuleComponentType type) {
    DfwFilterMap out;
    DfwMainImplTestPeer(*app_).Repo().GetVifs(type, out);
    return out;
  }
  // Builds the app's log line up to its newline, so that a check for "vif1" cannot be met by a
  // line about "vif12". Request("dfw", "update", "vif3") gives "dfw: dfwFilterRepo(dfw) requests a
  // vif update config: vif3\n".
  static std::string Request(const char* component, const char* what, const std::string& vif) {
    return std::string("dfw: dfwFilterRepo(") + component + ") requests a vif " + what + " config: " + vif + "\n";
  }
  DfwFilterRepoImpl& repo() { return DfwMainImplTestPeer(*app_).Repo(); }
};

// What the repository asks of its owner, as texts in order.
class RecordingRepoOwner : public DfwRepoOwner {
 public:
  // The dfw component gets no prefix: an update for vif2 reads "update vif2", and the same request
  // for the si component "update si vif2".
  void RequestVifConfig(const std::string& vif, const DfwFilterRecord&, bool update, RuleComponentType type) override {
    calls.push_back(std::string(update ? "update " : "clear ") + (type == RULE_COMPONENT_SI ? "si " : "") + vif);
  }
  // Reports success and records nothing, so the expected calls of a case say nothing about
  // cleanups.
  bool CleanupFilter(const DfwFilterRecord&) override { return true; }
  void NotifyFilterUpdate() override { calls.push_back("filters removed"); }
  bool SetVifMac(const std::string&, const DfwFilterRecord&) override { return true; }
  void UpdateVifList(const std::string& vif, const DfwFilterRecord&, bool added) override {
    calls.push_back("features " + vif + (added ? " added" : " deleted"));
  }
  // Each owner has its own span configuration, so a case neither sees the exclusions of the
  // fixture's app nor leaves some behind for the next case.
  DfwSpanConfigImpl& Spans() override { return *spans; }
  // The clock stands still, so times stored in the first and second pass are equal and cannot make
  // a filter look changed.
  int64_t Now() const override { return 1000; }

  // Compared as a whole with the expected list, so a changed order, a repeated request or an extra
  // one fails the case.
  std::vector<std::string> calls;
  boost::intrusive_ptr<DfwSpanConfigImpl> spans{new DfwSpanConfigImpl()};
};

// One reconcile after another, case by case: what the second pass asks of the owner, what the
// repository then holds (each held filter's MAC was set to 7 after the first pass; a filter
// stored anew starts again at 0) and whether a third pass over the same kernel stays quiet.
TEST_F(DfwKernelImportTest, TheReconcileOfAPassAfterAnother) {
  // Inside this test the struct hides the fixture's Kernel method; filters reach the device
  // through load() instead.
  struct Kernel {
    std::string vif, name, lsp, agent = "ostrad-sfw";
    // Decides what happens to a filter without a vif id: with 0 it is skipped, with 3 it is kept
    // under a made-up id such as "vif-0".
    uint8_t vifRef = 0;
    std::string vm = "";
  };
  using Held = std::map<std::string, std::pair<std::string, uint64_t>>;  // vif -> filter name, MAC
  struct Case {
    const char* name;
    // Both lists are the kernel's full contents at that pass, not differences. A filter that
    // should stay has to be repeated in after.
    std::vector<Kernel> before, after;
    std::vector<std::string> calls;
    Held held;
    // Null where the case expects no particular line.
    const char* log;
    // False for the kernel with two records for vif1, where the third pass is not run.
    bool settles;
  };
  const std::string lspB = DfwUuidToString(0, 7);
  // The made-up ids show the order of work. With a real vif-0 new in the same pass, the log first
  // gives nic-vif1 the id vif-0, yet the calls clear vif-1: the made-up entry gives way to the
  // real one. When vif-0 is already known, vif-1 is chosen at once. With vif-0 and vif-1 both
  // known, two lost filters get vif-2 and vif-3. A rename or a new switch port counts as removal
  // plus addition, hence "filters removed" before "update vif1" and a MAC of 0.
  const Case cases[] = {
      {"a new filter", {}, {{"vif1", "nic-vif1", kLspA}}, {"update vif1", "features vif1 added"},
       {{"vif1", {"nic-vif1", 0}}}, "dfw: Added 1 new dfw filters, FilterRepo has 1 dfw filters\n", true},
      {"a new si filter: no features", {}, {{"vif2", "nic-vif2", kLspA, "ostrad-si"}}, {"update si vif2"}, {},
       "dfw: Added 1 new si filters, FilterRepo has 1 si filters\n", true},
      {"known, a new VM text not taken", {{"vif1", "nic-vif1", kLspA}}, {{"vif1", "nic-vif1", kLspA, "ostrad-sfw", 0, "vm-7"}},
       {}, {{"vif1", {"nic-vif1", 7}}}, "dfw:   found known vif vif1 with ostrad-sfw filter nic-vif1 - :0:", true},
      {"vanished", {{"vif1", "nic-vif1", kLspA}, {"vif2", "nic-vif2", kLspA}}, {{"vif2", "nic-vif2", kLspA}},
       {"filters removed"}, {{"vif2", {"nic-vif2", 7}}}, "dfw:   erase stale filter nic-vif1 of vif vif1\n", true},
      {"renamed", {{"vif1", "nic-vif1", kLspA}}, {{"vif1", "nic-renamed", kLspA}},
       {"filters removed", "update vif1", "features vif1 added"}, {{"vif1", {"nic-renamed", 0}}},
       "dfw: Vif vif1 changed filter name from nic-vif1 to nic-renamed\n", true},
      {"moved to another switch port", {{"vif1", "nic-vif1", kLspA}}, {{"vif1", "nic-vif1", lspB}},
       {"filters removed", "update vif1", "features vif1 added"}, {{"vif1", {"nic-vif1", 0}}},
       "dfw: Vif vif1 changed filter lsp from", true},
      {"lost its vif id", {{"vif1", "nic-vif1", kLspA}}, {{"", "nic-vif1", kLspA, "ostrad-sfw", 3}},
       {"filters removed", "clear vif-0", "features vif-0 deleted"}, {},
       "dfw: Kernel filter nic-vif1 has lost its vif id vif1\n", true},
      {"no vif id and no vif reference", {}, {{"", "nic-unbound", kLspA}}, {}, {},
       "dfw:   skip non xal filter nic-unbound\n", true},
      {"two records for one vif: the later one", {}, {{"vif1", "nic-a", kLspA}, {"vif1", "nic-b", kLspA}},
       {"update vif1", "features vif1 added"}, {{"vif1", {"nic-b", 0}}}, nullptr, false},
      {"an emptied kernel", {{"vif1", "nic-vif1", kLspA}}, {}, {"filters removed"}, {},
       "dfw: There is no filter in kernel\n", true},
      {"a kernel empty again", {}, {}, {}, {}, "dfw: There is no filter in kernel\n", true},
      // Mended: vif ids that begin with "vif-" are real ones; only the entry's flag says made-up.
      {"a vif named vif-demo-1", {}, {{"vif-demo-1", "nic-demo", kLspA}},
       {"update vif-demo-1", "features vif-demo-1 added"}, {{"vif-demo-1", {"nic-demo", 0}}},
       "dfw: Tracking ostrad-sfw filter nic-demo of vif vif-demo-1\n", true},
      {"a made-up entry beside a real vif-0", {{"vif1", "nic-vif1", kLspA}},
       {{"", "nic-vif1", kLspA, "ostrad-sfw", 3}, {"vif-0", "nic-zero", kLspA}},
       {"filters removed", "update vif-0", "features vif-0 added", "clear vif-1", "features vif-1 deleted"},
       {{"vif-0", {"nic-zero", 0}}}, "dfw: Added kernel filter nic-vif1 with fake vif vif-0\n", true},
      {"a made-up entry beside a known vif-0", {{"vif1", "nic-vif1", kLspA}, {"vif-0", "nic-zero", kLspA}},
       {{"", "nic-vif1", kLspA, "ostrad-sfw", 3}, {"vif-0", "nic-zero", kLspA}},
       {"filters removed", "clear vif-1", "features vif-1 deleted"}, {{"vif-0", {"nic-zero", 7}}},
       "dfw: Added kernel filter nic-vif1 with fake vif vif-1\n", true},
      {"two filters lost beside known vif-0 and vif-1: each made-up key is the next free one",
       {{"vif-0", "nic-zero", kLspA}, {"vif-1", "nic-one", kLspA}, {"vifA", "nic-a", kLspA}, {"vifB", "nic-b", kLspA}},
       {{"", "nic-a", kLspA, "ostrad-sfw", 3},
        {"", "nic-b", kLspA, "ostrad-sfw", 3},
        {"vif-0", "nic-zero", kLspA},
        {"vif-1", "nic-one", kLspA}},
       {"filters removed", "clear vif-2", "features vif-2 deleted", "clear vif-3", "features vif-3 deleted"},
       {{"vif-0", {"nic-zero", 7}}, {"vif-1", {"nic-one", 7}}}, "dfw: Added kernel filter nic-b with fake vif vif-3\n",
       true},
  };
  // Replaces the device's contents instead of adding to them; without the reset the "vanished" and
  // "an emptied kernel" cases would still find their old filters.
  auto load = [this](const std::vector<Kernel>& filters) {
    device_->Reset();
    for (const Kernel& k : filters) {
      KernelFilterInfo f = test::KernelFilter(k.name, k.agent, k.lsp, k.vif);
      f.vifRef = k.vifRef;
      // Copies the text without a terminating NUL. The empty default copies nothing and leaves the
      // field as KernelFilter made it.
      std::memcpy(f.vmUuid, k.vm.data(), k.vm.size());
      device_->AddFilter(f);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the repository, which is given its address, so that it is destroyed after
    // it. A new pair per case keeps one case's filters out of the next.
    RecordingRepoOwner owner;
    boost::intrusive_ptr<DfwFilterRepoImpl> repo(new DfwFilterRepoImpl(&owner));
    load(c.before);
    // Brings the repository to the known state that the case starts from. Its requests and log
    // lines are thrown away below.
    repo->QueryPass();
    DfwFilterMap first;
    repo->GetVifs(RULE_COMPONENT_DFW, first);
    const uint64_t mac = 7;
    // Marks the records now held. A 7 found later proves the second pass kept the record, a 0 that
    // it was erased and stored again under the same vif.
    for (const auto& entry : first) repo->UpdateFilterMac(entry.first, &mac);
    // Has to come after the first pass and before the second, so that the list compared below
    // holds the second pass's requests alone.
    owner.calls.clear();
    logs_.Clear();
    load(c.after);
    repo->QueryPass();
    EXPECT_EQ(owner.calls, c.calls);
    DfwFilterMap after;
    repo->GetVifs(RULE_COMPONENT_DFW, after);
    Held held;
    // Built from the dfw map, so the si filter of the second case does not appear and its expected
    // map is empty.
    for (const auto& [vif, record] : after) held[vif] = {DfwFieldText(record.info.filterName), record.mac};
    EXPECT_EQ(held, c.held);
    if (c.log != nullptr) {
      EXPECT_TRUE(logs_.Contains(c.log)) << c.log;
    }
    if (c.settles) {
      owner.calls.clear();
      // The device is not touched in between. A request here would mean that the reconcile takes
      // its own stored result for a change and would ask again at each interval.
      repo->QueryPass();
      EXPECT_TRUE(owner.calls.empty()) << testing::PrintToString(owner.calls);
    }
  }
}

// A filter on a vif whose id begins with "vif-" is realised and tracked like any other.
TEST_F(DfwKernelImportTest, AKernelFilterOnVifDemoOneIsRealisedAndTracked) {
  const KernelFilterInfo f = Kernel("vif-demo-1", kLspA);
  // The rule is delivered while no filter for vif-demo-1 is held yet; the import below has to
  // bring the two together.
  DeliverRule();
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains(Request("dfw", "update", "vif-demo-1")));
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif-demo-1"), 1u);
  Pass();
  // The port's rules are read after Pass, since the import itself is checked just for its request
  // and for the record it holds.
  EXPECT_EQ(device_->Port(test::PortKey(f)).ruleSets.at("mainrs").rules,
            std::vector<std::string>{"rule 7 l3 in allow cat 0 bucket 0"});
  // The next pass finds it known: nothing is asked again.
  logs_.Clear();
  // The text searched for stops before "update" or "clear", so either kind of request would fail
  // the check.
  repo().QueryPass();
  EXPECT_FALSE(logs_.Contains("requests a vif"));
}

// Walks one filter through both directions: first seen with a vif id it is added to the features,
// and once the kernel shows it without one it is reported as deleted under its made-up id.
TEST_F(DfwKernelImportTest, NewAndViflessDfwFiltersReachTheFeatureConfiguration) {
  Kernel("vif1", kLspA);
  Kernel("vif2", kLspA, "ostrad-si");
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: update vif list with vif: vif1, added\n"));
  EXPECT_FALSE(logs_.Contains("dfw: update vif list with vif: vif2"));  // si filters have no features
  // Asserted because the filter goes back in under the same name and agent; if the old one stayed,
  // the device would hold both.
  ASSERT_TRUE(device_->RemoveFilter("nic-vif1", "ostrad-sfw"));
  KernelFilterInfo lost = test::KernelFilter("nic-vif1", "ostrad-sfw", kLspA, "");
  // With a reference of 0 the filter would be skipped and no made-up id would be reported.
  lost.vifRef = 3;
  device_->AddFilter(lost);
  // The first pass logged "added" for vif1, which would break the last check of this test.
  logs_.Clear();
  repo().QueryPass();
  EXPECT_TRUE(logs_.Contains("dfw: update vif list with vif: vif-0, deleted\n"));
  EXPECT_FALSE(logs_.Contains("added"));
}

// A pass asks twice: command 20 with count and length 0 to learn the number, then command 21 with
// a buffer for that many records. Two filters make 1882 bytes, so a record takes 941.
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
  // The braces make a temporary copy, because the macro binds its arguments to references and a
  // packed field may not be aligned for one.
  EXPECT_NE(uint64_t{read.buffer}, 0u);
}

TEST_F(DfwKernelImportTest, ExcludedAndImportedFilters) {
  test::TempRoot root;
  // The script's line ties VM 17 to the UUID that the excluded filter carries below. That is where
  // the 17 in the revalidations comes from.
  test::WriteScript(root, "/bin/pelq_vm_list.sh", "echo 17:50010203-0405-0607-0809-0a0b0c0d0e0f");
  int pauses = 0;
  // The hook counts the pause instead of waiting.
  DfwSpanConfigImplTestPeer(app_->Spans()).SetPause([&] { ++pauses; });
  // The framework is one instance for the whole process, so exclude tables and revalidations of
  // earlier tests have to go first.
  PacketFilter::Framework::Instance().Reset();
  // Excluded by vif id before the device has such a filter, so the exclusion has to be remembered
  // and applied when the import meets vif3.
  app_->Spans().UpdateExcludedVifs({"vif3"}, RULE_COMPONENT_DFW);
  EXPECT_TRUE(PacketFilter::Framework::Instance().Revalidations().empty());  // no filter of it yet
  KernelFilterInfo excluded = test::KernelFilter("nic-vif3", "ostrad-sfw", kLspA, "vif3");
  // Excluded and imported at once: the exclusion wins, and vif3 is neither held nor asked for.
  excluded.flags = kDfwFilterImported;
  // Must equal the UUID in the script's line, or the filter would not be matched to the running
  // VM.
  std::strcpy(excluded.vmUuid, "50010203-0405-0607-0809-0a0b0c0d0e0f");
  // Comes back as byte 19 of the exclude table checked below.
  excluded.vnicIndex = 4;
  device_->AddFilter(excluded);
  Kernel("vif1", kLspA, "ostrad-sfw", kDfwFilterImported);
  repo().QueryPass();
  EXPECT_EQ(Held(RULE_COMPONENT_DFW).count("vif3"), 0u);
  EXPECT_FALSE(logs_.Contains(Request("dfw", "update", "vif3")));
  EXPECT_TRUE(app_->Spans().IsFilterExcluded("vif3", RULE_COMPONENT_DFW));
  EXPECT_TRUE(logs_.Contains("dfw: Excluding 1 vifs from kernel\n"));
  // The excluded vNIC is in the agent's kernel exclude table, and the running VM was revalidated
  // twice around the pause.
  const auto table = PacketFilter::Framework::Instance().ExcludeTable("ostrad-sfw");
  ASSERT_TRUE(table.has_value());
  // Asserted before the index below, which would read past the end of a shorter table.
  ASSERT_EQ(table->size(), 23u);
  EXPECT_EQ((*table)[19], 4);
  const auto revalidated = PacketFilter::Framework::Instance().Revalidations();
  ASSERT_EQ(revalidated.size(), 2u);
  EXPECT_EQ(revalidated[0].first, 17u);
  EXPECT_EQ(revalidated[1].first, 17u);
  EXPECT_EQ(pauses, 1);
  // The kernel's record carries just the flag; the time is the app's clock at the pass that first
  // saw the filter.
  EXPECT_EQ(Held(RULE_COMPONENT_DFW)["vif1"].importTime, now_.load());

  // From 30 seconds after the import on, every pass asks for the filter again until cleared.
  const std::string refresh = "dfw: Triggering rule fresh for imported filter vif vif1.\n";
  // The limit is inclusive: 29 seconds after the import nothing is logged, at 30 it is. The two
  // passes at 30 log one line each, which makes the count of 2.
  now_ += 29;
  repo().QueryPass();
  EXPECT_FALSE(logs_.Contains(refresh));
  now_ += 1;
  repo().QueryPass();
  repo().QueryPass();
  EXPECT_EQ(logs_.Count(refresh), 2u);
  // The passes do not end the refresh by themselves; this call does, and the count stays at 2
  // afterwards.
  repo().ClearImportedFilter("vif1");
  repo().QueryPass();
  EXPECT_EQ(logs_.Count(refresh), 2u);
}

// Filters the reconcile erases, as stale, renamed or excluded, lose their travant alarms: by
// name, or by switch port when the alarm was raised under another name.
TEST_F(DfwKernelImportTest, ErasedFiltersLoseTheirTravantAlarms) {
  test::TempRoot root;
  // The reporter is a process-wide instance. It is reset before and after, so the alarm counts
  // belong to this test and no alarm is left for the next one.
  DfwAlarmReporterTestPeer::Reset();
  DfwAlarmReporter& reporter = *DfwAlarmReporter::GetInstance();
  // Each vif gets a switch port of its own, so clearing by port hits one alarm and the survivor
  // can be told by its id.
  const std::string lspB = DfwUuidToString(0, 7), lspC = DfwUuidToString(0, 8), lspD = DfwUuidToString(0, 9);
  Kernel("vif1", kLspA);
  Kernel("vif2", lspB, "ostrad-sfw", 0, "nic-two");
  Kernel("vif3", lspC);
  Kernel("vif4", lspD);
  repo().QueryPass();
  auto raise = [&](const std::string& name, const std::string& lsp) {
    // The body lies in a block made for its own size and lives until the call returns.
    const test::ExactBlock body(test::TravantBody(name, lsp));
    reporter.Travant().DfwRaiseTravantAlarm(body.data(), body.size());
  };
  raise("nic-vif1", kLspA);
  raise("nic-moved", lspB);  // raised under a name the repository does not hold
  raise("nic-vif3", lspC);
  raise("nic-vif4", lspD);
  // Four alarms must exist first, otherwise the single one left at the end would not prove that
  // three were cleared.
  ASSERT_EQ(reporter.Source().EventSourceApi().RaisedAlarms().size(), 4u);
  // vif1 vanishes, vif2 is renamed, vif3 is excluded; vif4 stays.
  ASSERT_TRUE(device_->RemoveFilter("nic-vif1", "ostrad-sfw"));
  ASSERT_TRUE(device_->RemoveFilter("nic-two", "ostrad-sfw"));
  // Same vif and switch port under a new name is what the reconcile sees as a rename.
  Kernel("vif2", lspB, "ostrad-sfw", 0, "nic-two-b");
  // Takes the record from the repository while it still holds vif3, so this has to come before the
  // next pass.
  app_->Spans().AddExcludedFilters({{"vif3", Held(RULE_COMPONENT_DFW)["vif3"]}}, RULE_COMPONENT_DFW);
  repo().QueryPass();
  const auto raised = reporter.Source().EventSourceApi().RaisedAlarms();
  ASSERT_EQ(raised.size(), 1u);
  // The key's second part is the alarm's entity, the switch port. The one left is that of vif4.
  EXPECT_EQ(boost::uuids::to_string(raised.begin()->first.second), lspD);
  for (const char* name : {"nic-vif1", "nic-moved", "nic-vif3"}) EXPECT_FALSE(reporter.Travant().TravantEntity(name)) << name;
  EXPECT_TRUE(logs_.Contains("dfw: DfwClearTravantAlarmByLSP: Succeeded to lookup dfw travant failure alarm filter "
                             "nic-moved by LSP " + lspB + ".\n"));
  for (const auto& s : reporter.Source().EventSourceApi().Samples()) {
    // Says that a sample which clears an alarm carries no context.
    EXPECT_TRUE(s.raised || s.context.empty());
  }
  DfwAlarmReporterTestPeer::Reset();
}

TEST_F(DfwKernelImportTest, FailingAndLyingReplies) {
  Kernel("vif1", kLspA);
  Kernel("vif2", kLspA);
  struct Case {
    const char* name;
    // Run after the device is filled and just before the read under test. It arms the next reply,
    // so an earlier call would use the fault up.
    std::function<void()> arrange;
    const char* log;
    const char* tag;
    // Also stands for the result: with 0 the read must return false, otherwise true.
    size_t held;
    bool reads;  // command 21 is sent
  };
  // The messages below show its value, 65536: one more is refused as 65537.
  constexpr uint32_t kMax = DfwFilterRepoImpl::kMaxKernelFilters;
  // A false count replaces the real one, while the number given for the read is added to the 2
  // real filters, so 1000 is reported as 1002. At 941 bytes a record, 4294967295 records would
  // overflow the 32-bit length, while 65536 need 61669376 bytes and fit. A refused count ends the
  // read with an error; a read that claims too much is cut to the buffer and still yields the 2
  // real filters.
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
    // An empty kernel is a successful read and returns true, unlike a failed query.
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
    // After a failed or refused count, command 21 must not be sent at all.
    EXPECT_EQ(std::count_if(queries.begin(), queries.end(), [](const auto& q) { return q.command == 21u; }),
              c.reads ? 1 : 0);
  }
}

TEST_F(DfwKernelImportTest, TheTimerWakesTheQueryEveryIntervalAndStopEndsIt) {
  // An interval of 0 is not used as it stands: the timer then sleeps 10 seconds, while 5 is taken
  // unchanged.
  for (int interval : {0, 5}) {
    boost::intrusive_ptr<DfwMainImpl> app(new DfwMainImpl(configTable_.get(), dispatcher_.get(), client_.get(), nullptr));
    std::mutex mu;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<uint32_t> sleeps;
    // Each sleep is recorded and lasts until the test stops the app.
    DfwFilterRepoImplTestPeer(DfwMainImplTestPeer(*app).Repo()).SetTimerSleep([&](uint32_t seconds) {
      // The timer runs on another thread, so the list is written under the lock. The wait releases
      // the lock while it sleeps.
      std::unique_lock<std::mutex> lock(mu);
      sleeps.push_back(seconds);
      stopped.wait(lock, [&] { return stopping; });
    });
    boost::property_tree::ptree config;
    config.put("default.filter_query_interval", interval);
    logs_.Clear();
    app->Start(config);
    // Shows that the timer woke the query at least once before the stop.
    ASSERT_TRUE(logs_.WaitFor("dfw: Querying kernel filters\n"));
    // Comes before the sleep is released, so the timer finds the app stopped when it wakes and
    // does not record a second sleep.
    app->Stop();
    {
      std::lock_guard<std::mutex> lock(mu);
      // Set under the lock, so the change cannot fall between the timer's test of the flag and its
      // wait, which would lose the notification.
      stopping = true;
    }
    stopped.notify_all();
    // The sleep hook refers to this scope's mutex, flag and list; they must not go away while the
    // loop still runs.
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app).LoopActive(); }));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(sleeps, std::vector<uint32_t>{interval == 0 ? 10u : 5u});
  }
}

// The stop's wake-up of the query loop ends it without a query of its own.
TEST_F(DfwKernelImportTest, TheStopsWakeUpQueriesNothing) {
  std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  // The timer wakes the query once and then sleeps until the test ends it.
  DfwFilterRepoImplTestPeer(repo()).SetTimerSleep([&](uint32_t) {
    std::unique_lock<std::mutex> lock(mu);
    stopped.wait(lock, [&] { return stopping; });
  });
  app_->Start(boost::property_tree::ptree());
  // An empty kernel needs one query a pass: the count is 0 and command 21 does not follow.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return device_->FilterQueries().size() == 1; }));
  // The query is recorded before the pass ends. This line shows that its result was handled too,
  // so the stop meets an idle loop.
  ASSERT_TRUE(logs_.WaitFor("dfw: There is no filter in kernel\n"));
  app_->Stop();
  {
    std::lock_guard<std::mutex> lock(mu);
    stopping = true;
  }
  stopped.notify_all();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
  // Tells the fixture that this test has already stopped the app itself.
  appStopped_ = true;
  // Checked after the loop has ended, so a late query from the stop's wake-up would be counted.
  EXPECT_EQ(device_->FilterQueries().size(), 1u) << "a device call after the stop";
  EXPECT_EQ(logs_.Count("dfw: Querying kernel filters\n"), 1u);
}

}  // namespace
}  // namespace Havlo
