// End to end: firewall rules written to the database reach the firewall app through the
// database client and the dispatcher, and are realised on the filters the repository holds;
// the processed barrier of the firewall and its runtime status come back into the database.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;

using test::DbRule;
using test::DbSection;
using test::kLspA;
using xal::cairndb::testing::Transaction;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

using DfwAppDatabaseRoadTest = test::DfwAppFixture;

TEST_F(DfwAppDatabaseRoadTest, RulesFromTheDatabaseAreRealisedOnTheRepositoryFilters) {
  const DfwFilterRecord f = Filter("vif1", kLspA);
  const DfwFilterRecord other = Filter("vif2", test::kLspA, "ostrad-si");
  app_->Start(boost::property_tree::ptree());
  StartDispatcher();
  db::RuleMsg rule = DbRule(1, 7, 3);
  rule.add_services()->set_protocol(6);
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbSection(3, 10)).Put(rule).Barrier(5)).ok());
  ASSERT_TRUE(WaitForBarrier(5).has_value());
  const auto status = WaitForStatus(0);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->errors_size(), 0);
  const auto rules = [&](const DfwFilterRecord& r) {
    const auto sets = Port(r).ruleSets;
    auto it = sets.find("mainrs");
    return it == sets.end() ? 0u : static_cast<unsigned>(it->second.rules.size());
  };
  EXPECT_EQ(rules(f), 1u);
  EXPECT_EQ(rules(other), 0u);  // a service-insertion filter takes no firewall section's rules
  EXPECT_EQ(Port(other).root.has_value(), true);

  // A second rule and barrier: realised again, the barrier follows.
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbRule(2, 8, 3)).Barrier(6)).ok());
  ASSERT_TRUE(WaitForBarrier(6).has_value());
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return rules(f) == 2; }));
}

TEST_F(DfwAppDatabaseRoadTest, FiltersImportedFromTheKernelAreRealised) {
  device_->AddFilter(test::KernelFilter("nic-vif7", "ostrad-sfw", kLspA, "vif7"));
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbSection(3, 10)).Put(DbRule(1, 7, 3)).Barrier(5)).ok());
  app_->Start(boost::property_tree::ptree());
  StartDispatcher();
  ASSERT_TRUE(WaitForBarrier(5).has_value());
  const PelqFirewall::FwPortKey port{"nic-vif7", "ostrad-sfw"};
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    const auto sets = device_->Port(port).ruleSets;
    auto it = sets.find("mainrs");
    return it != sets.end() && it->second.rules.size() == 1;
  }));
  std::string lsp;
  EXPECT_TRUE(DfwMainImplTestPeer(*app_).Repo().GetFilterOfVif("vif7", RULE_COMPONENT_DFW, &lsp));
  EXPECT_EQ(lsp, kLspA);
}

// A filter whose rules reach the exceeded level raises the alarm at the next poll of the
// monitoring service, in the source's sample file.
TEST_F(DfwAppDatabaseRoadTest, AFilterAtTheRuleLimitRaisesTheExceededAlarm) {
  test::TempRoot root;
  Filter("vif1", kLspA);
  app_->Start(boost::property_tree::ptree());
  StartDispatcher();
  Transaction t;
  t.Put(DbSection(3, 10));
  for (uint64_t i = 1; i <= 3920; ++i) t.Put(DbRule(i, static_cast<uint32_t>(1000 + i), 3));
  ASSERT_TRUE(db_.Commit(t.Barrier(5)).ok());
  ASSERT_TRUE(WaitForBarrier(5).has_value());
  ASSERT_TRUE(CairnDbTestServer::WaitFor(
      [&] { return DfwAlarmReporter::GetInstance()->RuleLimits().GetRuleAlarmCount("vif1") == std::optional<uint32_t>(3920); }));
  EXPECT_EQ(DfwAlarmReporter::GetInstance()->Source().EventSourceApi().Poll(), 0);
  std::ifstream in(xal::monitoring::EventSourceAPI::SampleFilePath("havlo_dfw"));
  std::string line;
  bool raised = false;
  while (std::getline(in, line)) {
    if (line.find("\"event_type\":9") != std::string::npos && line.find("\"raised\":true") != std::string::npos &&
        line.find(kLspA) != std::string::npos)
      raised = true;
  }
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace Havlo
