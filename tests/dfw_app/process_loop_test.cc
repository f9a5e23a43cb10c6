// The firewall app's process loop, pass by pass: what each cause configures in the firewall
// device, what reaches the database (runtime status, processed barrier, generation number) and
// the rule-limit alarm the monitoring service's polls raise for a realised filter.
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;

using PelqFirewall::FwCall;
using test::DbId;
using test::DbRule;
using test::DbSection;
using test::FwRecord;
using test::kLspA;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

class DfwProcessLoopTest : public test::DfwAppFixture {
 protected:
  void Settings(bool globalAddr, uint32_t major = 0, uint32_t minor = 0) {
    xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
    DfwMainImplTestPeer(*app_).MsgCache().globalSettings.globalAddr = globalAddr;
    DfwMainImplTestPeer(*app_).MsgCache().globalSettings.mpVersionMajor = major;
    DfwMainImplTestPeer(*app_).MsgCache().globalSettings.mpVersionMinor = minor;
  }
  uint64_t SharedEvaluations() { return device_->Port(test::kSharedPort).evaluations; }
  // vif1's filter with the shared address sets, a rule, and chunks 1 to 3 in the kernel.
  void ThreeChunksInTheKernel();
};

// A stop while a pass configures its first filter: that filter's work ends, no later filter is
// touched, nothing of the pass is reported, and the stop's own wake-up runs no pass.
TEST_F(DfwProcessLoopTest, AStopCutsThePassShortAndItsWakeUpRunsNone) {
  const DfwFilterRecord one = Filter("vif1", kLspA);
  const DfwFilterRecord two = Filter("vif2", kLspA);
  Settings(false);
  DeliverRule();
  Change(0x1, 77);
  bool stopped = false;
  test::LogCapture probe([&](const std::string& line) {
    if (stopped || line.find("dfw: apply dfw config to filter vif1,") == std::string::npos) return;
    stopped = true;
    app_->Stop();
  });
  Pass();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(Evaluations(one), 1u) << "the filter in progress";
  EXPECT_EQ(Evaluations(two), 0u) << "a filter configured after the stop";
  EXPECT_TRUE(probe.Contains("dfw: process loop stopped before the pass ended\n"));
  EXPECT_FALSE(probe.Contains("dfw: update the processed barrier number to cairndb"));
  EXPECT_FALSE(probe.Contains("dfw: Successfully processed request"));
  EXPECT_FALSE(probe.Contains("dfw: Failed to process request"));
  app_->RequestVifConfig("vif2", two, true, RULE_COMPONENT_DFW);
  Pass();
  EXPECT_EQ(Evaluations(two), 0u);
  EXPECT_EQ(probe.Count("dfw: process loop wakes up to process request\n"), 1u);
}

TEST_F(DfwProcessLoopTest, ABarrierOnlyPassReportsTheBarrierAndNothingElse) {
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Change(0x2, 42);
  Pass();
  ASSERT_TRUE(WaitForBarrier(42).has_value());
  EXPECT_TRUE(logs_.Contains("dfw: update the processed barrier number to cairndb: 42\n"));
  EXPECT_EQ(Evaluations(f), 0u);
  EXPECT_EQ(SharedEvaluations(), 0u);
  EXPECT_TRUE(db_.List<db::RuntimeStatusMsg>().empty());  // written before the barrier, had it been
  EXPECT_TRUE(logs_.Contains("dfw: Successfully processed request\n"));
}

TEST_F(DfwProcessLoopTest, LibraryStatusesOfAFilterAndTheReapplyAfterAFailure) {
  struct Case {
    int32_t status;
    std::optional<uint32_t> runtimeStatus;  // none: success
  };
  const Case cases[] = {{65, 1100}, {19, 1101}, {3, 1102}, {21, std::nullopt}};
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Settings(false);
  DeliverRule();
  uint64_t barrier = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    logs_.Clear();
    device_->FailNext(FwCall::kEvaluate, c.status);
    Change(0x1, ++barrier);
    Pass();
    ASSERT_TRUE(WaitForBarrier(barrier).has_value());
    if (!c.runtimeStatus) {
      EXPECT_FALSE(logs_.Contains("dfw: Failed to process request"));
      EXPECT_TRUE(WaitForStatus(0).has_value());
      continue;
    }
    const auto status = WaitForStatus(*c.runtimeStatus);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->errors_size(), 1);
    EXPECT_EQ(status->errors(0).error_message(), "");
    EXPECT_TRUE(logs_.HasTag("errorCode:LCP01106", std::string("dfw: Failed to apply rule config to filter nic-vif1 of "
                                                               "vif vif1: ") +
                                                       FW_StatusToString(c.status)));
    EXPECT_TRUE(logs_.HasTag("errorCode:LCP01155", "dfw: Failed to process request"));
    EXPECT_FALSE(DfwMainImplTestPeer(*app_).LastStatusOk());
    // A pass that only moves the barrier applies every filter again and reports success.
    const uint64_t before = Evaluations(f);
    Change(0x2, ++barrier);
    Pass();
    ASSERT_TRUE(WaitForBarrier(barrier).has_value());
    EXPECT_EQ(Evaluations(f), before + 1);
    EXPECT_TRUE(WaitForStatus(0).has_value());
    EXPECT_TRUE(DfwMainImplTestPeer(*app_).LastStatusOk());
    db_.Flush(125);
  }
}

// Mended: a filter whose configuration fails is reported and left as it was, and the process
// goes on: a refused shared address-set mode, out of memory included, reports 1102 and applies
// none of the rules; an imported filter stays imported, so the repository asks for it again;
// the next pass applies it and clears the flag.
TEST_F(DfwProcessLoopTest, AFailedFilterIsReportedAndLeftAsItWas) {
  struct Case {
    FwCall call;
    int32_t status;
    uint32_t runtimeStatus;
    const char* line;
  };
  const char* const shared = "dfw: Failed to enable global address set for filter nic-vif1 of vif vif1: ";
  const Case cases[] = {
      {FwCall::kConfigSharedAddrSet, 8, 1102, shared},
      {FwCall::kConfigSharedAddrSet, 3, 1102, shared},
      {FwCall::kEvaluate, 65, 1100, "dfw: Failed to apply rule config to filter nic-vif1 of vif vif1: "},
  };
  Settings(false);
  DeliverRule();
  uint64_t barrier = 300;
  auto importTime = [&] {
    DfwFilterMap filters;
    DfwMainImplTestPeer(*app_).Repo().GetFilters(filters, RULE_COMPONENT_DFW);
    return filters.at("vif1").importTime;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    logs_.Clear();
    const DfwFilterRecord f = Filter("vif1", kLspA, "ostrad-sfw", kDfwFilterImported);
    const uint64_t before = Evaluations(f);
    device_->FailNext(c.call, c.status);
    Change(0x1, ++barrier);
    Pass();
    ASSERT_TRUE(WaitForBarrier(barrier).has_value());
    ASSERT_TRUE(WaitForStatus(c.runtimeStatus).has_value());
    EXPECT_TRUE(logs_.HasTag("errorCode:LCP01106", c.line + std::string(FW_StatusToString(c.status))));
    EXPECT_TRUE(logs_.HasTag("errorCode:LCP01155", "dfw: Failed to process request"));
    EXPECT_FALSE(logs_.Contains("HAVLO_ALLOC_FAIL"));
    EXPECT_EQ(Evaluations(f), before);
    EXPECT_FALSE(Port(f).sharedAddrSets);
    EXPECT_EQ(importTime(), now_.load());
    // The next pass, whatever wakes it, applies the filter and clears its import flag.
    Change(0x2, ++barrier);
    Pass();
    ASSERT_TRUE(WaitForBarrier(barrier).has_value());
    EXPECT_EQ(Evaluations(f), before + 1);
    EXPECT_TRUE(WaitForStatus(0).has_value());
    EXPECT_EQ(importTime(), 0);
    db_.Flush(125);
  }
}

// Mended: a failed last status makes any pass re-apply every filter and report the repaired
// status, also a pass that only a repository request woke (mask 0); such a pass reports no
// barrier, which moves only with the message cache.
TEST_F(DfwProcessLoopTest, TheReapplyAfterAFailureCoversEveryCauseWithoutObjects) {
  struct Case {
    uint32_t mask;  // 0: a request of another filter wakes the pass
    bool barrier;
  };
  const Case cases[] = {{0x2, true}, {0x20, true}, {0x80, true}, {0, false}};
  uint64_t barrier = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    const DfwFilterRecord f = Filter("vif1", kLspA);
    Settings(false);
    DeliverRule();
    device_->FailNext(FwCall::kEvaluate, 65);
    Pass();
    ASSERT_FALSE(DfwMainImplTestPeer(*app_).LastStatusOk());
    ASSERT_TRUE(WaitForStatus(1100).has_value());
    const uint64_t before = Evaluations(f);
    {
      xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
      DfwMainImplTestPeer(*app_).MsgCache().barrierNumber = ++barrier;
    }
    logs_.Clear();
    if (c.mask == 0) {
      app_->RequestVifConfig("vif2", Filter("vif2", kLspA), true, RULE_COMPONENT_DFW);
    } else {
      Change(c.mask);
    }
    Pass();
    EXPECT_EQ(Evaluations(f), before + 1);
    EXPECT_TRUE(DfwMainImplTestPeer(*app_).LastStatusOk());
    EXPECT_TRUE(WaitForStatus(0).has_value());
    EXPECT_EQ(logs_.Contains("dfw: update the processed barrier number to cairndb: " + std::to_string(barrier) + "\n"),
              c.barrier);
    if (c.barrier) {
      EXPECT_TRUE(WaitForBarrier(barrier).has_value());
    }
  }
}

// The IP-reputation chunks the kernel holds, read back from the device by id.
std::set<uint64_t> HeldChunks(const PelqFirewall::FwDevice& device) {
  std::set<uint64_t> ids;
  for (const auto& [slot, chunk] : device.Chunks()) {
    uint64_t lo;
    std::memcpy(&lo, chunk.id.data() + 8, sizeof lo);
    ids.insert(lo);
  }
  return ids;
}

// Mended: the IP-reputation chunks the kernel holds, pass by pass as the loop builds the cache,
// hands the shared filter its list and reports the outcome: the pass that takes a removal
// destroys the kernel's chunks and creates the remaining ones in the same list, so the kernel
// never goes without them; a chunk configured again after its removal, or removed before it
// reached the kernel, is treated as its object is.
TEST_F(DfwProcessLoopTest, IpReputationChunksInTheKernelPassByPass) {
  using test::ChunkRecord;
  auto held = [this] { return HeldChunks(*device_); };
  Filter("vif1", kLspA);
  Settings(true);
  DeliverRule();
  Deliver({ChunkRecord(1), ChunkRecord(2), ChunkRecord(3)});
  Pass();
  ASSERT_EQ(held(), (std::set<uint64_t>{1, 2, 3}));
  Deliver({ChunkRecord(2, OPERATION_DELETE)});
  Pass();
  EXPECT_EQ(held(), (std::set<uint64_t>{1, 3})) << "right after the pass that took the delete";
  for (uint32_t change = 0; change < 3; ++change) {
    SCOPED_TRACE(change);
    Deliver({FwRecord(29, 20 + change, DbRule(20 + change, 20 + change, 3))});
    Pass();
    EXPECT_EQ(held(), (std::set<uint64_t>{1, 3}));
  }
  Deliver({ChunkRecord(4), ChunkRecord(2)});
  Pass();
  EXPECT_EQ(held(), (std::set<uint64_t>{1, 2, 3, 4}));
  Deliver({ChunkRecord(3, OPERATION_DELETE)});
  Pass();
  EXPECT_EQ(held(), (std::set<uint64_t>{1, 2, 4}));
  Deliver({FwRecord(29, 30, DbRule(30, 30, 3))});
  Pass();
  EXPECT_EQ(held(), (std::set<uint64_t>{1, 2, 4}));
  // A chunk whose list did not take effect, removed before the next one did.
  device_->FailNext(FwCall::kEvaluate, 3);
  Deliver({ChunkRecord(5)});
  Pass();
  ASSERT_FALSE(DfwMainImplTestPeer(*app_).LastStatusOk());
  Deliver({ChunkRecord(5, OPERATION_DELETE)});
  Pass();
  EXPECT_EQ(held(), (std::set<uint64_t>{1, 2, 4}));
  Deliver({FwRecord(29, 31, DbRule(31, 31, 3))});
  Pass();
  EXPECT_EQ(held(), (std::set<uint64_t>{1, 2, 4}));
  EXPECT_TRUE(DfwMainImplTestPeer(*app_).LastStatusOk());
}

void DfwProcessLoopTest::ThreeChunksInTheKernel() {
  Filter("vif1", kLspA);
  Settings(true);
  DeliverRule();
  Deliver({test::ChunkRecord(1), test::ChunkRecord(2), test::ChunkRecord(3)});
  Pass();
  ASSERT_EQ(HeldChunks(*device_), (std::set<uint64_t>{1, 2, 3}));
}

// Mended: a firewall module that comes (back) up holds none of the chunks (a restarted kernel)
// or stale ones: the pass after its channel came up gives it exactly the chunks the cache
// holds, a chunk added while it was away among them, with nothing else changed; a pass that
// did not take effect leaves it for the next.
TEST_F(DfwProcessLoopTest, AFirewallModuleThatCameUpGetsEveryChunk) {
  using test::ChunkRecord;
  ASSERT_NO_FATAL_FAILURE(ThreeChunksInTheKernel());
  struct Case {
    const char* what;
    bool failFirst;  // the first list after the channel came up does not take effect
  };
  const Case cases[] = {{"restarted module", false}, {"a first list refused", true}};
  uint64_t added = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_->Reset();  // the kernel lost everything; the filter comes back
    Filter("vif1", kLspA);
    Deliver({ChunkRecord(++added)});  // while the module was away
    Pass();
    app_->FirewallModuleConnected();
    if (c.failFirst) {
      device_->FailNext(FwCall::kEvaluate, 3);
      Pass();
      ASSERT_FALSE(DfwMainImplTestPeer(*app_).LastStatusOk());
      Change(0x2);  // the next pass, whatever wakes it
    }
    Pass();
    std::set<uint64_t> expected{1, 2, 3};
    for (uint64_t a = 11; a <= added; ++a) expected.insert(a);
    EXPECT_EQ(HeldChunks(*device_), expected);
    // Stale chunks of another run go too.
    auto* stale = new PelqFirewall::CPelqFWCmdList();
    const DfwContainerId id = DfwMakeContainerId(0, 99);
    stale->addCmd(new PelqFirewall::CPelqFWCmdCreateIpRepChunk(nullptr, id.data(), nullptr, 3));
    ASSERT_EQ(device_.Evaluate(stale, DfwSharedAddrSetFilterPort()), FW_STATUS_OK);
    app_->FirewallModuleConnected();
    Pass();
    EXPECT_EQ(HeldChunks(*device_), expected);
  }
}

// Mended: a full sync removes the chunks it does not carry again as a delete does: the kernel
// ends with exactly the database's chunks, and a later delete never brings a stale one back.
TEST_F(DfwProcessLoopTest, AFullSyncRemovesTheChunksItNoLongerCarries) {
  using test::ChunkRecord;
  ASSERT_NO_FATAL_FAILURE(ThreeChunksInTheKernel());
  std::list<CairnDBUpdateMsg> full{FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, DbRule(1, 7, 3)), ChunkRecord(1),
                                   ChunkRecord(3)};
  DfwMainImplTestPeer(*app_).MsgCache().UpdateDesiredState(full, true);
  Pass();
  EXPECT_EQ(HeldChunks(*device_), (std::set<uint64_t>{1, 3}));
  Deliver({ChunkRecord(3, OPERATION_DELETE)});
  Pass();
  EXPECT_EQ(HeldChunks(*device_), std::set<uint64_t>{1});
  Deliver({ChunkRecord(4)});
  Pass();
  EXPECT_EQ(HeldChunks(*device_), (std::set<uint64_t>{1, 4}));
}

// Mended: a rule the library cannot express (a source mixing an IP-reputation group with a
// plain one) is no success: the status names it as an entity error beside the rules that were
// realised, stays while the rule does, and goes once the rule can be enforced. It is no failed
// realisation either: the next pass is no re-apply of every filter.
TEST_F(DfwProcessLoopTest, ARuleThatCannotBeEnforcedIsAnEntityErrorOfTheStatus) {
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Settings(true);
  db::ContainerMsg reputation = test::DbContainer(6);
  reputation.set_ip_reputation(true);
  db::ContainerMsg plain = test::DbContainer(4);
  plain.add_ip_addresses()->set_ipv4(0x0a000002);
  plain.mutable_ip_addresses(0)->set_prefix_length(32);
  db::RuleMsg mixed = DbRule(2, 9, 3);
  *mixed.mutable_source()->add_containers() = DbId(6);
  *mixed.mutable_source()->add_containers() = DbId(4);
  Change(0, 60);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(31, 4, plain), FwRecord(31, 6, reputation),
           FwRecord(29, 1, DbRule(1, 7, 3)), FwRecord(29, 2, mixed)});
  Pass();
  ASSERT_TRUE(WaitForBarrier(60).has_value());
  const auto status = WaitForStatus(1000);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->errors_size(), 1);
  EXPECT_EQ(status->errors(0).error_message(), " Bad rule (cannot be enforced): 9");
  EXPECT_EQ(status->errors(0).entity_id().lo(), 2u);
  EXPECT_EQ(Port(f).ruleSets.at("mainrs").rules.size(), 1u) << "rule 7 is realised";
  EXPECT_TRUE(DfwMainImplTestPeer(*app_).LastStatusOk());
  // A pass of another filter's request neither re-applies vif1 nor rewrites the status.
  const uint64_t before = Evaluations(f);
  app_->RequestVifConfig("vif2", Filter("vif2", kLspA), true, RULE_COMPONENT_DFW);
  Pass();
  EXPECT_EQ(Evaluations(f), before);
  // The rule made enforceable: the error goes.
  mixed.mutable_source()->mutable_containers()->RemoveLast();
  Change(0, 61);
  Deliver({FwRecord(29, 2, mixed)});
  Pass();
  ASSERT_TRUE(WaitForBarrier(61).has_value());
  EXPECT_TRUE(WaitForStatus(0).has_value());
  EXPECT_EQ(Port(f).ruleSets.at("mainrs").rules.size(), 2u);
}

// The feature word reaches the object cache in every pass: once the CLI turned IDS on, a pass
// that builds nothing (a new filter's request) gives that filter the IDS rule.
TEST_F(DfwProcessLoopTest, EveryPassGathersWithTheCurrentFeatureWord) {
  const DfwFilterRecord one = Filter("vif1", kLspA);
  Settings(false);
  db::RuleMsg rule = DbRule(1, 7, 3);
  *rule.add_ids_profiles() = DbId(40);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, rule)});
  Pass();
  EXPECT_TRUE(Port(one).ruleSets.at("mainrs").rules.empty()) << "IDS off";
  app_->SetFeature(0x4, true);
  const DfwFilterRecord two = Filter("vif2", kLspA);
  app_->RequestVifConfig("vif2", two, true, RULE_COMPONENT_DFW);
  Pass();
  EXPECT_EQ(Port(two).ruleSets.at("mainrs").rules.size(), 1u) << "IDS on";
}

TEST_F(DfwProcessLoopTest, GenerationNumberIsWrittenAndReadBack) {
  {
    xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
    DfwMainImplTestPeer(*app_).MsgCache().generationNumber = 7;
  }
  Change(0x200);
  Pass();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    const auto stored = db_.List<db::LcpL7Msg>();
    return stored.size() == 1 && stored[0].value() == 7;
  }));
  EXPECT_EQ(app_->GetGenerationNumber(), 7u);

  struct Case {
    std::vector<uint64_t> stored;
    uint64_t expected;
    const char* log;
  };
  const Case cases[] = {
      {{5}, 7, "dfw: Get Lcp_L7 generation number 5\n"},
      {{9}, 9, "dfw: Get Lcp_L7 generation number 9\n"},
      {{9, 11}, 7, "dfw: Lcp_L7 generation number msg empty.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    ASSERT_TRUE(db_.Flush(251).ok());
    uint64_t id = 1;
    for (uint64_t value : c.stored) {
      db::LcpL7Msg m;
      *m.mutable_id() = DbId(id++);
      m.set_value(value);
      ASSERT_TRUE(db_.Put(m).ok());
    }
    {
      xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
      DfwMainImplTestPeer(*app_).MsgCache().generationNumber = 7;
    }
    logs_.Clear();
    Change(0x400);
    Pass();
    ASSERT_TRUE(logs_.WaitFor(c.log));
    // The reply is logged before the number is taken, under the process mutex.
    uint64_t number = 0;
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
      xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
      number = DfwMainImplTestPeer(*app_).MsgCache().generationNumber;
      return number == c.expected;
    })) << number;
  }
}

TEST_F(DfwProcessLoopTest, ExportVersionFollowsTheManagementPlaneVersion) {
  struct Case {
    uint32_t major, minor;
    std::optional<uint32_t> exportVersion;
  };
  const Case cases[] = {{2, 4, std::nullopt}, {2, 5, 1100}, {3, 0, 1100}};
  for (const Case& c : cases) {
    device_->Reset();
    const DfwFilterRecord f = Filter("vif1", kLspA);
    Settings(true, c.major, c.minor);
    Change(0x4);
    Pass();
    EXPECT_EQ(Port(f).exportVersion, c.exportVersion) << c.major << "." << c.minor;
  }
}

TEST_F(DfwProcessLoopTest, RequestsAreMergedAndRealisedWithTheSharedAddressSets) {
  const DfwFilterRecord a = Filter("vif1", kLspA);
  const DfwFilterRecord b = Filter("vif2", kLspA);
  const DfwFilterRecord noLsp = Filter("vif3", "");
  Settings(true, 2, 5);
  // Clear then update leaves the update; update then clear leaves the clear.
  app_->RequestVifConfig("vif1", a, false, RULE_COMPONENT_DFW);
  app_->RequestVifConfig("vif1", a, true, RULE_COMPONENT_DFW);
  app_->RequestVifConfig("vif2", b, true, RULE_COMPONENT_DFW);
  app_->RequestVifConfig("vif2", b, false, RULE_COMPONENT_DFW);
  app_->RequestVifConfig("vif3", noLsp, true, RULE_COMPONENT_DFW);
  EXPECT_TRUE(logs_.Contains("dfw: ignoring a vif to disable from dfwFilterRepo request\n"));
  EXPECT_TRUE(logs_.Contains("dfw: ignoring a vif to enable from dfwFilterRepo request\n"));
  EXPECT_TRUE(logs_.Contains("dfw: dfwFilterRepo(dfw) requests a vif clear config: vif2\n"));
  Pass();
  EXPECT_EQ(Evaluations(a), 1u);
  EXPECT_TRUE(Port(a).sharedAddrSets);
  EXPECT_EQ(Port(a).exportVersion, 1100u);
  EXPECT_EQ(Port(a).fastPathFlag, 1u);
  EXPECT_EQ(Evaluations(b), 1u);  // its cleanup
  EXPECT_TRUE(logs_.Contains("dfw: Cleanup DFW config to filter nic-vif2\n"));
  EXPECT_EQ(Evaluations(noLsp), 0u);
  EXPECT_TRUE(logs_.Contains("dfw: skip dfw filter of no lsp id, vif: vif3, name: nic-vif3\n"));
  EXPECT_TRUE(logs_.Contains("dfw: Applied rule config to enable_table filter count  1\n"));
  // Applied, activated before and cleaned up after, then the unreferenced sets removed.
  EXPECT_EQ(SharedEvaluations(), 2u);
  EXPECT_EQ(device_->Port(test::kSharedPort).activations, 1u);
  EXPECT_EQ(device_->Port(test::kSharedPort).cleanups, 1u);
  EXPECT_EQ(TenancyStack::Depth(), 0u);
  // Neither a status nor a barrier without a cause.
  EXPECT_FALSE(logs_.Contains("dfw: update the processed barrier number"));
  EXPECT_EQ(DfwAlarmReporter::GetInstance()->Source().FilterList().size(), 3u);
  EXPECT_EQ(DfwLspMetricsTestPeer().ActiveVifs(), (std::set<std::string>{"vif1", "vif2", "vif3"}));
}

TEST_F(DfwProcessLoopTest, ImportedFilterWaitsForItsAppliedToOrTheTimeout) {
  struct Case {
    const char* name;
    int timeout;
    int64_t elapsed;
    bool appliedTo;
    bool realised;
  };
  const Case cases[] = {
      {"no time-out set", 0, 0, false, true},
      {"before the time-out", 30, 10, false, false},
      {"time-out reached", 30, 30, false, true},
      {"applied-to matches", 30, 10, true, true},
  };
  Settings(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->Reset();
    boost::property_tree::ptree config;
    config.put("default.filter_import_clear_timeout", c.timeout);
    app_->ApplySettings(config);
    if (c.appliedTo) {
      DeliverRule({6});
    } else {
      DeliverRule();
    }
    const DfwFilterRecord f = Filter("vif1", kLspA, "ostrad-sfw", kDfwFilterImported);
    now_ += c.elapsed;
    Change(0x1);
    Pass();
    EXPECT_EQ(Evaluations(f) != 0, c.realised);
    DfwFilterMap filters;
    DfwMainImplTestPeer(*app_).Repo().GetFilters(filters, RULE_COMPONENT_DFW);
    EXPECT_EQ(filters.at("vif1").importTime == 0, c.realised);
    if (!c.realised) {
      EXPECT_TRUE(logs_.Contains("no timeout (30 sec) yet.\n"));
    }
    // The next filter starts afresh.
    DfwMainImplTestPeer(*app_).Repo().ClearImportedFilter("vif1");
  }
}

// Mended: a status is written in the order it was decided, so two threads reporting at once
// leave the database with the status the app keeps as its last. The first report waits inside
// its write until the second one was written beside it, or for as long as that would take.
TEST_F(DfwProcessLoopTest, StatusesReportedAtOnceAreWrittenInTheOrderDecided) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> written;
  bool parked = false;
  DfwMainImplTestPeer(*app_).SetStatusWriter([&](const std::vector<db::RealizationErrorMsg>& errors) {
    const uint32_t code = errors.empty() ? 0 : errors.front().error_code();
    std::unique_lock<std::mutex> lock(mu);
    if (code == 1100) {
      parked = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return !written.empty(); });
    }
    written.push_back(code);
    cv.notify_all();
  });
  std::thread first([&] { app_->UpdateRuntimeStatus(1100, "", {}); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return parked; }));
  }
  std::thread second([&] { app_->UpdateRuntimeStatus(1102, "", {}); });
  first.join();
  second.join();
  EXPECT_EQ(written, (std::vector<uint32_t>{1100, 1102}));
  EXPECT_EQ(DfwMainImplTestPeer(*app_).LastStatusCode(), 1102u);
}

TEST_F(DfwProcessLoopTest, StatusLoggingAndTheNtpHandshake) {
  app_->UpdateRuntimeStatus(0, "", {});
  EXPECT_FALSE(logs_.Contains("dfw: Update runtime status to cairndb"));  // success after success
  app_->UpdateRuntimeStatus(1001, " NTP Service is not up", {Uuid(1, 2)});
  EXPECT_TRUE(logs_.Contains("dfw: Update runtime status to cairndb (error, meta info): 1001,  NTP Service is not up\n"));
  const auto stored = WaitForStatus(1001);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->errors(0).entity_id().hi(), 1u);
  EXPECT_EQ(stored->errors(0).entity_id().lo(), 2u);
  const std::string wake = "dfw: notifying  main loop for ntp up notification\n";
  app_->SetNtpState(false);
  EXPECT_FALSE(logs_.Contains(wake));
  app_->SetNtpState(true);
  app_->SetNtpState(true);
  EXPECT_EQ(logs_.Count(wake), 1u);
  EXPECT_TRUE(app_->IsNtpReady());
  // The wake-up re-applies because the last status is still 1001.
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Settings(false);
  Pass();
  EXPECT_TRUE(logs_.Contains("dfw: reapply the previously failed config as ntp is up now\n"));
  EXPECT_EQ(Evaluations(f), 1u);
  EXPECT_TRUE(logs_.Contains("dfw: Update runtime status to cairndb (error, meta info): 0, \n"));
}

// The monitoring service's polls of the firewall's alarm source raise the per-vNIC rule-limit
// alarm of a filter the loop realised: the count comes from building the filter's rules, the
// entity is its switch port and the context names its vif.
TEST_F(DfwProcessLoopTest, PollsRaiseTheRuleLimitAlarmOfARealisedFilter) {
  test::TempRoot root;
  // Rule limit per vNIC exceeded (9) at 0 percent: any count exceeds it.
  root.WriteFile("/etc/ostrad/monitoring/havlo_dfw.conf", "poll 0.05\n9 on 0\n");
  struct ReporterGoes {
    ~ReporterGoes() { DfwAlarmReporterTestPeer::Reset(); }  // before its root
  } reporterGoes;
  const DfwFilterRecord f = Filter("vif1", kLspA);
  Settings(false);
  DeliverRule();
  Pass();
  ASSERT_EQ(Evaluations(f), 1u);
  xal::monitoring::EventSourceAPI& source = DfwAlarmReporter::GetInstance()->Source().EventSourceApi();
  std::optional<xal::monitoring::EventSample> raised;
  ASSERT_TRUE(CairnDbTestServer::WaitFor(
      [&] {
        for (const auto& [key, sample] : source.RaisedAlarms()) {
          const auto& [type, entity] = key;
          if (type == DfwAlarmSource::kVnicExceeded && boost::uuids::to_string(entity) == kLspA) raised = sample;
        }
        return raised.has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_NE(raised->context.find("\"entity_id\": \"vif1\""), std::string::npos) << raised->context;
  EXPECT_EQ(DfwAlarmReporter::GetInstance()->RuleLimits().GetDfwVnicRuleCntMap().count("vif1"), 1u);
}

}  // namespace
}  // namespace Havlo
