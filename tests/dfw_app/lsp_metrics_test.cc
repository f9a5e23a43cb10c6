// The firewall rule metrics: reads before a transport node is known, vifs that are not active,
// the texts filled at a read, the summary's 120-second age on an injected clock, and the rule
// sum's wrap.
#include <gtest/gtest.h>

#include <cstring>

#include "dfw/DfwLspMetrics.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// The metrics object is a singleton shared by all tests of the process, so its state is cleared on
// both sides of each test.
class DfwLspMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DfwLspMetricsTestPeer().Clear();
    DfwLspMetricsTestPeer().SetClock([this] { return now_; });
  }
  void TearDown() override {
    // The injected clock captures this fixture and must be taken out before the fixture is
    // destroyed.
    DfwLspMetricsTestPeer().SetClock(nullptr);
    DfwLspMetricsTestPeer().Clear();
  }
  static DfwLspMetrics& M() { return *DfwLspMetrics::GetInstance(); }
  // Only the rule count and the update time vary, so a whole record can be compared by building it
  // again with the same arguments.
  static DfwLspMetricsData Counts(uint32_t rules, time_t at = 50) {
    DfwLspMetricsData d;
    d.rule_cnt = rules;
    d.url_rule_cnt = 1;
    d.is_all_dfw = true;
    d.update_time = at;
    return d;
  }
  // Hands over a complete table of active vifs. The "nic-", "lsp-" and "vm-" texts are derived
  // from the vif's name, so an expected entry can be written down from the name alone.
  static void Active(const std::vector<std::string>& vifs) {
    DfwFilterMap table;
    for (const std::string& vif : vifs) {
      DfwFilterRecord r;
      r.info = KernelFilter("nic-" + vif, "ostrad-sfw", "lsp-" + vif, vif);
      const std::string vm = "vm-" + vif;
      // Copies the bytes without a terminator, so "vm-" plus the vif's name has to fit into
      // vmUuid.
      std::memcpy(r.info.vmUuid, vm.data(), vm.size());
      table[vif] = r;
    }
    M().DfwSyncVifTable(table);
  }

  LogCapture logs_;
  time_t now_ = 10000;
};

TEST_F(DfwLspMetricsTest, NothingIsReadBeforeTheTransportNodeIsKnown) {
  M().DfwSetLspMetrics("vif1", Counts(3));
  // Counts and an active vif are both in place, which leaves the missing node id as the only
  // reason for the refusals below. A refused read must not touch the caller's data.
  Active({"vif1"});
  std::map<std::string, DfwLspMetricsEntry> out{{"keep", {}}};
  EXPECT_FALSE(M().GetDfwLspMetrics(out));
  EXPECT_EQ(out.size(), 1u);
  DfwTnMetrics tn;
  tn.rule_cnt = 77;
  EXPECT_FALSE(M().GetDfwTnMetrics(tn));
  EXPECT_EQ(tn.rule_cnt, 77u);
  EXPECT_TRUE(logs_.Contains("dfw: GetDfwLspMetrics: TN uuid is not valid. Skipped.\n"));
  M().SetTnUuid("tn-1");
  EXPECT_TRUE(logs_.Contains("dfw: SetTnUuid: Setting TN uuid tn-1\n"));
  // Setting the same id again is silent, hence the single record counted below.
  M().SetTnUuid("tn-1");
  EXPECT_EQ(logs_.Count("Setting TN uuid"), 1u);
}

TEST_F(DfwLspMetricsTest, AReadFillsTheActiveVifsAndDropsTheOthers) {
  M().SetTnUuid("tn-1");
  M().DfwSetLspMetrics("vif1", Counts(3));
  M().DfwSetLspMetrics("vif2", Counts(4));
  M().DfwSetLspMetrics("vif3", Counts(5));
  Active({"vif1", "vif3"});
  std::map<std::string, DfwLspMetricsEntry> out;
  ASSERT_TRUE(M().GetDfwLspMetrics(out));
  EXPECT_EQ(out, (std::map<std::string, DfwLspMetricsEntry>{{"vif1", {"tn-1", "lsp-vif1", "vm-vif1", Counts(3)}},
                                                            {"vif3", {"tn-1", "lsp-vif3", "vm-vif3", Counts(5)}}}));
  // The read removes vif2 from the store itself, not just from the result. The sum below is
  // therefore 3 + 5 = 8, without vif2's 4.
  EXPECT_FALSE(DfwLspMetricsTestPeer().GetLspMetrics("vif2").has_value());
  DfwTnMetrics tn;
  ASSERT_TRUE(M().GetDfwTnMetrics(tn));
  EXPECT_EQ(tn, (DfwTnMetrics{"tn-1", 8, 2, now_}));
  // A new vif's texts stay empty until a read finds it active.
  M().DfwSetLspMetrics("vif4", Counts(1));
  Active({"vif1", "vif3", "vif4"});
  ASSERT_TRUE(M().GetDfwLspMetrics(out));
  EXPECT_EQ(out.at("vif4").lsp_uuid, "lsp-vif4");
}

TEST_F(DfwLspMetricsTest, TheSummaryIsRecountedOnlyWhenOlderThan120Seconds) {
  M().SetTnUuid("tn-1");
  Active({"vif1"});
  M().DfwSetLspMetrics("vif1", Counts(3));
  DfwTnMetrics tn;
  ASSERT_TRUE(M().GetDfwTnMetrics(tn));  // the first read always counts
  EXPECT_EQ(tn, (DfwTnMetrics{"tn-1", 3, 1, 10000}));
  struct Step {
    time_t at;
    uint32_t rules;
    DfwTnMetrics expected;
  };
  // The age is counted from the last recount. At 10121 it is 121 s, so the 9 is taken up and the
  // age starts again; at 10200 it is only 79 s, so the stored 2 stays unseen.
  const Step steps[] = {
      {10060, 9, {"tn-1", 3, 1, 10000}},
      {10120, 9, {"tn-1", 3, 1, 10000}},  // 120 s is not more than 120 s
      {10121, 9, {"tn-1", 9, 1, 10121}},
      {10200, 2, {"tn-1", 9, 1, 10121}},
  };
  for (const Step& s : steps) {
    now_ = s.at;
    M().DfwSetLspMetrics("vif1", Counts(s.rules));
    ASSERT_TRUE(M().GetDfwTnMetrics(tn));
    EXPECT_EQ(tn, s.expected) << s.at;
  }
  // Every read of the per-vif metrics refreshes the summary.
  std::map<std::string, DfwLspMetricsEntry> out;
  // The clock still stands at 10200, where age alone would not cause a recount, so the 2 seen
  // below comes from this read.
  ASSERT_TRUE(M().GetDfwLspMetrics(out));
  ASSERT_TRUE(M().GetDfwTnMetrics(tn));
  EXPECT_EQ(tn, (DfwTnMetrics{"tn-1", 2, 1, 10200}));
}

TEST_F(DfwLspMetricsTest, TheRuleSumWraps) {
  M().SetTnUuid("tn-1");
  Active({"vif1", "vif2"});
  M().DfwSetLspMetrics("vif1", Counts(0xFFFFFFFFu));
  M().DfwSetLspMetrics("vif2", Counts(2));
  DfwTnMetrics tn;
  ASSERT_TRUE(M().GetDfwTnMetrics(tn));
  // 0xFFFFFFFF + 2 is 2^32 + 1, which leaves 1 in 32 bits; the number of vifs with rules is not
  // affected.
  EXPECT_EQ(tn.rule_cnt, 1u);
  EXPECT_EQ(tn.lsp_w_rule_cnt, 2u);
}

}  // namespace
}  // namespace Havlo::test
