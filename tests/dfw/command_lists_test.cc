// The command lists of the firewall library: a kernel filter's full configuration and its
// cleanup, the shared address-set filter's configuration with the IP-reputation chunks and its
// cleanup, the per-vif refresh, and the kernel queries they rest on.
#include <gtest/gtest.h>

#include "dfw/DfwCache.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/dfw/MsgCacheFixture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using PelqFirewall::FwAddrSetState;
using PelqFirewall::FwCall;
using Texts = std::vector<std::string>;
using test::DbId;
using test::DbRule;
using test::DbSection;
using test::FwRecord;
using test::KernelFilter;

const std::string kLsp = DfwUuidToString(0, 6);

class DfwCommandListsTest : public test::MsgCacheFixture {
 protected:
  DfwCommandListsTest() {
    DfwLspMetricsTestPeer().Clear();
  }
  bool Build() {
    xal::LockGuard lock(mutex_);
    objects_->featureFlags = cache_->featureFlags;
    return objects_->BuildFromMessageCache(*cache_);
  }
  // A filter the kernel knows.
  DfwKernelFilterRecord Filter(const std::string& agent, const std::string& lsp, const char* name = "nic-1") {
    DfwKernelFilterRecord f = KernelFilter(name, agent, lsp);
    device_->AddFilter(f);
    return f;
  }
  static Texts Describe(PelqFirewall::CPelqFWCmdList* list) {
    if (list == nullptr) return {"null"};
    Texts out = list->describeAll();
    FW_FreeConfigFile(list);
    return out;
  }
  Texts Config(const DfwKernelFilterRecord& f, const std::string& vif = "vif-1", bool shared = false) {
    bool applied = false;
    return Describe(objects_->GetFilterConfig(vif, f, &applied, shared, nullptr));
  }

  test::FreshDevice device_;
  boost::intrusive_ptr<DfwCache> objects_{new DfwCache(owner_.get())};
};

TEST_F(DfwCommandListsTest, AFilterWithoutSwitchPort) {
  EXPECT_EQ(Config(Filter("ostrad-sfw", "")),
            (Texts{"create ruleset mainrs (0 rules)", "create ruleset mainrs_L2 (0 rules)", "set root mainrs mainrs_L2"}));
  EXPECT_TRUE(logs_.Contains("dfw: Collected 0 l3 rules and 0 l2 rules for vif vif-1\n"));
  EXPECT_EQ(owner_->RuleAlarmCount("vif-1"), 0u);
  const auto metrics = DfwLspMetricsTestPeer().GetLspMetrics("vif-1");
  ASSERT_TRUE(metrics.has_value());
  DfwLspMetricsData zero = *metrics;
  EXPECT_NE(zero.update_time, 0);
  zero.update_time = 0;
  EXPECT_EQ(zero, DfwLspMetricsData{});
  // No vif on a dfw filter, or an agent of neither component: nothing to configure.
  EXPECT_EQ(Config(Filter("ostrad-sfw", kLsp), ""), Texts{"null"});
  EXPECT_TRUE(logs_.Contains("dfw: vifId is NULL.\n"));
  EXPECT_EQ(Config(Filter("other-agent", kLsp)), Texts{"null"});
  EXPECT_TRUE(logs_.Contains("dfw: Invalid RuleComponentType\n"));
}

// Mended: a dfw filter whose port has no rules left gets what a service-insertion filter gets,
// so its old rules stop applying.
TEST_F(DfwCommandListsTest, AFilterWithoutRulesLosesWhatTheKernelHolds) {
  for (const char* agent : {"ostrad-si", "ostrad-sfw"}) {
    owner_->ClearRuleAlarmCounts();
    const DfwKernelFilterRecord f = Filter(agent, kLsp);
    device_->SeedRuleSet(test::PortKey(f), "mainrs");
    device_->SeedRuleSet(test::PortKey(f), "old");
    device_->SeedAddrSet(test::PortKey(f), "a1", FwAddrSetState{});
    ASSERT_TRUE(Build());
    EXPECT_EQ(Config(f), (Texts{"destroy ruleset old", "create ruleset mainrs (0 rules)",
                                "create ruleset mainrs_L2 (0 rules)", "set root mainrs mainrs_L2", "destroy addrset a1"}))
        << agent;
    EXPECT_EQ(owner_->RuleAlarmCount("vif-1").has_value(),
              std::string(agent) == "ostrad-sfw");
  }
}

TEST_F(DfwCommandListsTest, RuleCountsReachTheAlarmAndTheMetrics) {
  db::RuleMsg twoServices = DbRule(1, 7, 3);
  twoServices.add_services()->set_protocol(6);
  twoServices.add_services()->set_protocol(17);  // not combinable: two rules of id 7
  *twoServices.add_context_profiles() = DbId(40);
  db::ContextProfileMsg profile;
  *profile.mutable_id() = DbId(40);
  profile.add_attributes()->set_key("APP_ID");
  profile.mutable_attributes(0)->add_values()->set_text("HTTP");
  db::RuleMsg layer2 = DbRule(2, 8, 4);
  layer2.set_type(db::RULE_TYPE_LAYER2);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(30, 4, DbSection(4, 20)), FwRecord(129, 40, profile),
           FwRecord(29, 1, twoServices), FwRecord(29, 2, layer2)});
  ASSERT_TRUE(Build());
  owner_->generationNumber = 13;
  const Texts list = Config(Filter("ostrad-sfw", kLsp));
  EXPECT_EQ(list, (Texts{"create container " + DfwUuidToString(0, 40) + " type 2 (1 elements) lastmod 13",
                         "create ruleset mainrs (2 rules)", "create ruleset mainrs_L2 (1 rules)",
                         "set root mainrs mainrs_L2"}));
  EXPECT_TRUE(logs_.Contains("dfw: Collected 2 l3 rules and 1 l2 rules for vif vif-1\n"));
  EXPECT_EQ(owner_->RuleAlarmCount("vif-1"), 3u);
  const DfwLspMetricsData metrics = *DfwLspMetricsTestPeer().GetLspMetrics("vif-1");
  EXPECT_EQ(metrics.rule_cnt, 2u);
  EXPECT_EQ(metrics.appid_rule_cnt, 1u);
  EXPECT_TRUE(metrics.is_all_dfw);
  // A service-insertion filter of the port reports nothing.
  owner_->ClearRuleAlarmCounts();
  Config(Filter("ostrad-si", kLsp, "nic-2"), "vif-2");
  EXPECT_FALSE(owner_->RuleAlarmCount("vif-2").has_value());
}

// A port that receives few of many rules counts each rule id once, as one that receives all:
// here 300 rules are applied to a port each, with two library rules apiece, and a rule of the
// same id as the port's own comes from a section that every port receives.
TEST_F(DfwCommandListsTest, RuleCountsOfAPortThatReceivesFewOfManyRules) {
  std::list<CairnDBUpdateMsg> records{FwRecord(30, 3, DbSection(3, 10)), FwRecord(30, 4, DbSection(4, 20))};
  for (uint32_t r = 1; r <= 300; ++r) {
    db::RuleMsg rule = DbRule(r, r, 3);
    rule.add_services()->set_protocol(6);
    rule.add_services()->set_protocol(17);
    *rule.mutable_applied_to()->add_lsps() = DbId(1000 + r);
    records.push_back(FwRecord(29, r, rule));
  }
  records.push_back(FwRecord(29, 400, DbRule(400, 5, 4)));
  Deliver(records);
  ASSERT_TRUE(Build());
  const DfwKernelFilterRecord f = Filter("ostrad-sfw", DfwUuidToString(0, 1005));
  for (LogLevel level : {kLogDebug, kLogTrace}) {
    test::ScopedDfwLogLevel scope(static_cast<int32_t>(level));
    EXPECT_EQ(Config(f), (Texts{"create ruleset mainrs (3 rules)", "create ruleset mainrs_L2 (0 rules)",
                                "set root mainrs mainrs_L2"}))
        << level;
    EXPECT_EQ(owner_->RuleAlarmCount("vif-1"), 3u) << level;
    const DfwLspMetricsData metrics = *DfwLspMetricsTestPeer().GetLspMetrics("vif-1");
    EXPECT_EQ(metrics.rule_cnt, 1u) << level;
    EXPECT_FALSE(metrics.is_all_dfw) << level;
  }
}

TEST_F(DfwCommandListsTest, AddressSetsOfTheFilterOrOfTheSharedFilter) {
  db::RuleMsg rule = DbRule(1, 7, 3);
  for (uint32_t a : {0x0a000001u, 0x0a000002u}) rule.mutable_source()->add_ip_addresses()->set_ipv4(a);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, rule)});
  ASSERT_TRUE(Build());
  const DfwKernelFilterRecord f = Filter("ostrad-sfw", kLsp);
  device_->SeedRuleSet(test::PortKey(f), "mainrs");
  device_->SeedAddrSet(test::PortKey(f), "rsrc7", FwAddrSetState{});
  device_->SeedAddrSet(test::PortKey(f), "gone", FwAddrSetState{});
  EXPECT_EQ(Config(f), (Texts{"create addrset rsrc7 type 0 (2 addresses)", "create ruleset mainrs (1 rules)",
                              "create ruleset mainrs_L2 (0 rules)", "set root mainrs mainrs_L2", "destroy addrset gone"}));
  EXPECT_EQ(Config(f, "vif-1", true), (Texts{"create ruleset mainrs (1 rules)", "create ruleset mainrs_L2 (0 rules)",
                                             "set root mainrs mainrs_L2", "destroy addrset gone",
                                             "destroy addrset rsrc7"}));
  // The list takes effect on the filter.
  bool applied = false;
  ASSERT_EQ(device_.Evaluate(objects_->GetFilterConfig("vif-1", f, &applied, false, nullptr),
                             PelqFirewall::PortOf(test::PortKey(f))),
            FW_STATUS_OK);
  const auto state = device_->Port(test::PortKey(f));
  EXPECT_EQ(state.ruleSets.at("mainrs").rules.size(), 1u);
  EXPECT_EQ(state.addrSets.count("gone"), 0u);
  EXPECT_EQ(state.addrSets.at("rsrc7").elements.size(), 2u);
  // Cleanup: every rule set, the root detached, every address set.
  EXPECT_EQ(Describe(objects_->GetFilterCleanupConfig(f)),
            (Texts{"destroy ruleset mainrs", "destroy ruleset mainrs_L2", "set root", "destroy addrset rsrc7"}));
  EXPECT_EQ(Describe(objects_->GetFilterCleanupConfig(Filter("ostrad-sfw", kLsp, "nic-9"))), Texts{"set root"});
}

TEST_F(DfwCommandListsTest, SharedFilterWithIpReputationChunks) {
  db::RuleMsg rule = DbRule(1, 7, 3);
  for (uint32_t a : {0x0a000001u, 0x0a000002u}) rule.mutable_source()->add_ip_addresses()->set_ipv4(a);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, rule), test::ChunkRecord(50), test::ChunkRecord(51)});
  ASSERT_TRUE(Build());
  device_->SeedAddrSet(test::kSharedPort, "unused", FwAddrSetState{});
  const qvs_port_ shared = DfwSharedAddrSetFilterPort();
  auto* list = objects_->GetGlobalContainerConfig();
  EXPECT_EQ(list->describeAll(), (Texts{"create addrset rsrc7 type 0 (2 addresses)", "destroy addrset unused",
                                        "create chunk " + DfwUuidToString(0, 50) + " bucket 3 count 1",
                                        "create chunk " + DfwUuidToString(0, 51) + " bucket 3 count 1"}));
  // Mended: a list that did not take effect leaves the chunks pending, so the next one sends
  // them again.
  FW_FreeConfigFile(list);
  objects_->GlobalContainerConfigEvaluated(false);
  list = objects_->GetGlobalContainerConfig();
  EXPECT_EQ(list->size(), 4u);
  ASSERT_EQ(device_.Evaluate(list, shared), FW_STATUS_OK);
  objects_->GlobalContainerConfigEvaluated(true);
  EXPECT_EQ(Describe(objects_->GetGlobalContainerConfig()), (Texts{"create addrset rsrc7 type 0 (2 addresses)"}));
  EXPECT_EQ(device_->Chunks().size(), 2u);

  // Mended: a removed chunk: every slot of the kernel's chunks is destroyed and the live ones
  // are created again in the same list, which the kernel takes whole.
  Deliver({test::ChunkRecord(51, OPERATION_DELETE)});
  ASSERT_TRUE(Build());
  list = objects_->GetGlobalContainerConfig();
  Texts described = list->describeAll();
  ASSERT_EQ(described.size(), 258u);
  EXPECT_EQ(described[1], "destroy chunk 0");
  EXPECT_EQ(described[256], "destroy chunk 255");
  EXPECT_EQ(described[257], "create chunk " + DfwUuidToString(0, 50) + " bucket 3 count 1");
  ASSERT_EQ(device_.Evaluate(list, shared), FW_STATUS_OK);
  objects_->GlobalContainerConfigEvaluated(true);
  EXPECT_EQ(device_->Chunks().size(), 1u);
  EXPECT_FALSE(objects_->ipRepChunksRemoved);
  EXPECT_EQ(Describe(objects_->GetGlobalContainerConfig()), (Texts{"create addrset rsrc7 type 0 (2 addresses)"}));
  // Kernel chunks not known (a firewall module that came up): the same, for every live chunk.
  objects_->ResendIpRepChunks();
  described = Describe(objects_->GetGlobalContainerConfig());
  ASSERT_EQ(described.size(), 258u);
  EXPECT_EQ(described[257], "create chunk " + DfwUuidToString(0, 50) + " bucket 3 count 1");
  objects_->GlobalContainerConfigEvaluated(false);
  EXPECT_TRUE(objects_->ipRepChunksRemoved) << "a list that did not take effect goes again";

  // Cleanup with and without the reference check.
  FwAddrSetState referenced;
  referenced.seededAnchorRefs = 2;
  device_->SeedAddrSet(test::kSharedPort, "used", referenced);
  EXPECT_EQ(Describe(objects_->GetGlobalContainerCleanup(true)), Texts{"destroy addrset rsrc7"});
  EXPECT_EQ(Describe(objects_->GetGlobalContainerCleanup(false)), (Texts{"destroy addrset rsrc7", "destroy addrset used"}));
}

TEST_F(DfwCommandListsTest, PerVifRefreshOfChangedAddressSets) {
  db::RuleMsg rule = DbRule(1, 7, 3);
  for (uint32_t a : {0x0a000001u, 0x0a000002u}) rule.mutable_source()->add_ip_addresses()->set_ipv4(a);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, rule)});
  ASSERT_TRUE(Build());
  const DfwKernelFilterRecord f = Filter("ostrad-sfw", kLsp);
  device_->SeedAddrSet(test::PortKey(f), "rsrc7", FwAddrSetState{});
  device_->SeedAddrSet(test::PortKey(f), "stale", FwAddrSetState{});
  EXPECT_EQ(Describe(objects_->GetVifAddrSetConfig("vif-1", f, {"rsrc7"}, nullptr)),
            Texts{"create addrset rsrc7 type 0 (2 addresses)"});
  EXPECT_EQ(Describe(objects_->GetVifAddrSetConfig("vif-1", f, {"elsewhere"}, nullptr)), Texts{"null"});
  EXPECT_EQ(Describe(objects_->GetVifAddrSetConfig("", f, {"rsrc7"}, nullptr)), Texts{"null"});
  // A changed set the kernel holds that no rule uses any more: the whole configuration.
  const Texts full = Describe(objects_->GetVifAddrSetConfig("vif-1", f, {"stale"}, nullptr));
  EXPECT_TRUE(logs_.Contains("dfw: Re-evaluate the vif vif-1 (container is missing)"));
  EXPECT_EQ(full.back(), "destroy addrset stale");
}

TEST_F(DfwCommandListsTest, KernelQueries) {
  const DfwKernelFilterRecord f = Filter("ostrad-sfw", kLsp);
  std::set<std::string> names;
  EXPECT_TRUE(objects_->GetKernelAddrSets(f, names, false));  // nothing held: no list call
  EXPECT_TRUE(names.empty());
  for (const char* n : {"a1", "a2"}) device_->SeedAddrSet(test::PortKey(f), n, FwAddrSetState{});
  device_->SeedRuleSet(test::PortKey(f), "mainrs");
  struct Fault {
    FwCall call;
    bool ruleSets;
    const char* code;
  } faults[] = {{FwCall::kAddrSetCount, false, "errorCode:LCP01107"}, {FwCall::kAddrSetList, false, "errorCode:LCP01108"},
                {FwCall::kRuleSetCount, true, "errorCode:LCP01161"}, {FwCall::kRuleSetList, true, "errorCode:LCP01162"}};
  for (const Fault& c : faults) {
    logs_.Clear();
    names.clear();
    device_->FailNext(c.call, FW_STATUS_PORT_BUSY);
    EXPECT_FALSE(c.ruleSets ? objects_->GetKernelRuleSets(f, names) : objects_->GetKernelAddrSets(f, names, false));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(logs_.HasTag(c.code, "filter busy")) << c.code;
  }
  // A library that reports more entries than it was given room for, with names filling their
  // fields: the entries read stay within the buffer and each name within its entry.
  device_->LieInNextList(100, true);
  names.clear();
  EXPECT_TRUE(objects_->GetKernelAddrSets(f, names, false));
  EXPECT_EQ(names, std::set<std::string>{std::string(38, 'x')});  // the name field, up to the type's zero byte
  device_->LieInNextList(0, false, true);
  names.clear();
  EXPECT_TRUE(objects_->GetKernelAddrSets(f, names, false));
  EXPECT_EQ(names, std::set<std::string>{"a1"});  // reported twice, held once

  FwAddrSetState referenced;
  referenced.seededAnchorRefs = 2;
  device_->SeedAddrSet(test::kSharedPort, "s1", FwAddrSetState{});
  device_->SeedAddrSet(test::kSharedPort, "s2", referenced);
  device_->SeedAddrSet(test::kSharedPort, "s3", FwAddrSetState{});
  names.clear();
  logs_.Clear();
  EXPECT_TRUE(objects_->GetUnreferencedSharedAddrSets(names));
  EXPECT_EQ(names, (std::set<std::string>{"s1", "s3"}));
  EXPECT_EQ(logs_.Count("dfw: Find anchor ref 0 kernel addrset:"), 2u);
}

TEST_F(DfwCommandListsTest, ChangedContainersWidenToTheirComposites) {
  db::RuleMsg a = DbRule(1, 7, 3), b = DbRule(2, 8, 3);
  *a.mutable_source()->add_containers() = DbId(4);
  *a.mutable_source()->add_containers() = DbId(5);
  *b.mutable_destination()->add_containers() = DbId(4);
  *b.mutable_destination()->add_containers() = DbId(9);
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(31, 4, test::DbContainer(4)), FwRecord(29, 1, a),
           FwRecord(29, 2, b)});
  ASSERT_TRUE(Build());
  std::set<std::string> changed{DfwUuidToString(0, 4)};
  EXPECT_TRUE(objects_->UpdateChangedContainers(changed));
  EXPECT_EQ(changed, (std::set<std::string>{DfwUuidToString(0, 4), "rdst8", "rsrc7"}));
  EXPECT_TRUE(logs_.Contains("dfw: Updated changed container: 3"));
}

}  // namespace
}  // namespace Havlo
