// A packet-filter framework that came back empty (the firewall module's side restarted): the
// span tables write again what it held (the include tables of the enabled agents, the excluded
// filters' vNICs), and the firewall app does so, and tells its comeback listeners, once each
// time its kernel channel comes up again after it went down, not at its first connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "dfw/realize/DfwSpanConfigImpl.h"
#include "platform/hkf/HkfApi.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/dfw/DfwSpanConfigImplTestPeer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using Bytes = std::vector<uint8_t>;
using PacketFilter::Framework;
using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(2, 12));

// The two UUIDs differ only in their fourth byte, so an entry built for the wrong VM fails the
// comparison on that byte.
const char* const kVm = "50010203-0405-0607-0809-0a0b0c0d0e0f";
const char* const kVm2 = "5001020f-0405-0607-0809-0a0b0c0d0e0f";

// One 23-byte exclude entry of the VM's vNIC.
Bytes Entry(const char* vm, uint32_t index) {
  // Three leading bytes, 16 bytes of UUID and 4 bytes of index make up the 23.
  Bytes e = {1, 20, 0};
  Bytes uuid(16);
  EXPECT_EQ(gcxstr2uuid(uuid.data(), vm), 1);
  e.insert(e.end(), uuid.begin(), uuid.end());
  // The index goes low byte first whatever the host's byte order: 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(index >> (8 * i)));
  return e;
}

// The VM's UUID and the vNIC index are what an exclude entry is made from, so Filter("vif1", kVm,
// 4, ...) must lead to Entry(kVm, 4) in the table. The copy stops one byte short of the field,
// which leaves its last byte as KernelFilter set it.
DfwFilterRecord Filter(const std::string& vif, const char* vm, uint32_t index, const char* agent) {
  DfwFilterRecord r;
  r.info = test::KernelFilter("nic-" + vif, agent, "lsp-1", vif);
  std::strncpy(r.info.vmUuid, vm, sizeof r.info.vmUuid - 1);
  r.info.vnicIndex = index;
  return r;
}

// An exclude table is its entries back to back. When a restore meets an entry written meanwhile,
// the expected order is the restored entry first and the other after it.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameworkComeback, TheSpanTablesWriteAgainWhatTheFrameworkHeld) {
  const Bytes dfwInclude{0x06, 0x0C, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes siInclude{0x06, 0x0C, 0, 0x0C, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    bool siDisabled;
    std::set<std::string> dfwExcluded, siExcluded;
    Bytes kernelAfterRestart;  // the dfw exclude table as a concurrent import left it ({}: none)
    Bytes siIncludeAfter;      // {}: not written
    Bytes dfwExcludeAfter, siExcludeAfter;  // both written, as Start left them
  };
  const Case cases[] = {
      {"both enabled, nothing excluded", false, {}, {}, {}, siInclude, {}, {}},
      {"si disabled, a dfw vif excluded", true, {"vif1"}, {}, {}, {}, Entry(kVm, 4), {}},
      {"both agents exclude a vif", false, {"vif1"}, {"vif2"}, {}, siInclude, Entry(kVm, 4), Entry(kVm2, 7)},
      {"an entry an import wrote meanwhile stays", false, {"vif1"}, {}, Entry(kVm2, 9), siInclude,
       Concat(Entry(kVm, 4), Entry(kVm2, 9)), {}},
  };
  test::TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework is one shared instance, so tables and calls of the previous case have to go
    // before the next one starts.
    Framework::Instance().Reset();
    // The span configuration is given vif names only and looks up their filters through this
    // callback. Each agent sees a single filter: vif2 for service insertion, vif1 for the
    // firewall.
    boost::intrusive_ptr<DfwSpanConfigImpl> spans(new DfwSpanConfigImpl([](RuleComponentType type, DfwFilterMap& out) {
      out = type == RULE_COMPONENT_SI ? DfwFilterMap{{"vif2", Filter("vif2", kVm2, 7, "ostrad-si")}}
                                      : DfwFilterMap{{"vif1", Filter("vif1", kVm, 4, "ostrad-sfw")}};
    }));
    // Replaces the pause with nothing, so the cases do not spend time waiting.
    DfwSpanConfigImplTestPeer(*spans).SetPause([] {});
    spans->Start();
    if (c.siDisabled) spans->DisableSi();
    spans->UpdateExcludedVifs(c.dfwExcluded, RULE_COMPONENT_DFW);
    spans->UpdateExcludedVifs(c.siExcluded, RULE_COMPONENT_SI);
    // Confirms that the table was written before the restart. After the reset below, the same
    // contents can only come from RestoreTables.
    ASSERT_EQ(Framework::Instance().IncludeTable("ostrad-sfw"), dfwInclude);

    Framework::Instance().Reset();  // the framework restarted
    // Plays an import that writes between the restart and the restore. RestoreTables has to merge
    // with this entry, not overwrite it.
    if (!c.kernelAfterRestart.empty()) Framework::Instance().SetExcludeTable("ostrad-sfw", c.kernelAfterRestart);
    spans->RestoreTables();
    EXPECT_EQ(Framework::Instance().IncludeTable("ostrad-sfw"), dfwInclude);
    EXPECT_EQ(Framework::Instance().IncludeTable("ostrad-si"), c.siIncludeAfter);
    // Compared as optionals because a table written empty differs from one never written. Even
    // with nothing excluded, both exclude tables must have been written.
    EXPECT_EQ(Framework::Instance().ExcludeTable("ostrad-sfw"), std::optional<Bytes>(c.dfwExcludeAfter));
    EXPECT_EQ(Framework::Instance().ExcludeTable("ostrad-si"), std::optional<Bytes>(c.siExcludeAfter));
    // Each exclude table is written once, after the include tables.
    std::vector<std::string> writes;
    for (const auto& call : Framework::Instance().Calls())
      if (call.command == kHkfSetIncludeTable || call.command == kHkfReplaceExcludeTable)
        writes.push_back(std::to_string(call.command) + " " + call.agent);
    // The number is the command: 6 sets an include table and 1 replaces an exclude table. With
    // service insertion disabled its include table is skipped, but its exclude table is still
    // written. The list holds no writes from Start, because the reset dropped the earlier calls.
    std::vector<std::string> order{"6 ostrad-sfw"};
    if (!c.siDisabled) order.push_back("6 ostrad-si");
    order.insert(order.end(), {"1 ostrad-sfw", "1 ostrad-si"});
    EXPECT_EQ(writes, order);
    // Starts as false, so a query that leaves the argument untouched fails the check.
    bool enabled = false;
    spans->IsDfwEnabled(enabled);
    EXPECT_TRUE(enabled);
  }
}

class FrameworkComebackAppTest : public test::DfwAppFixture {
 protected:
  // The simulator is a member of this class and is destroyed before the base fixture, so the app
  // has to stop here, while its channel still has a peer.
  ~FrameworkComebackAppTest() override { StopApp(); }
  test::DatapathSim dp_;
};

TEST_F(FrameworkComebackAppTest, EachComebackOfTheChannelRestoresTheTablesAndTellsTheListenersOnce) {
  const std::string channel = DfwFilterRepoImpl::kChannelName;
  dp_.Serve(channel, "pelq");
  std::atomic<int> heard{0};
  // Registered before Start, so a wrong notification at the first connection would be counted as
  // well.
  app_->AddComebackListener([&heard] { ++heard; });
  Framework::Instance().Reset();
  app_->Start(boost::property_tree::ptree());
  ASSERT_TRUE(dp_.sim().WaitForConnection(channel, 1, std::chrono::seconds(10)));
  // Taken after the first connection as the reference for both comebacks. It must not be empty, or
  // the comparison in the loop would also hold when nothing was restored.
  const Bytes include = Framework::Instance().IncludeTable("ostrad-sfw");
  ASSERT_FALSE(include.empty());
  const size_t startCalls = Framework::Instance().Calls().size();
  EXPECT_FALSE(logs_.Contains("dfw: firewall module came back"));

  for (int comeback = 1; comeback <= 2; ++comeback) {
    SCOPED_TRACE(comeback);
    // Must come before the disconnect. If the tables were emptied after the channel returned, the
    // reset could wipe out what the app had just restored.
    Framework::Instance().Reset();  // the module restarted: its tables are empty
    ASSERT_TRUE(dp_.sim().Disconnect(channel));
    // The simulator counts connections from the start, the first one included, so comeback 1 waits
    // for the second connection and comeback 2 for the third.
    ASSERT_TRUE(dp_.sim().WaitForConnection(channel, comeback + 1, std::chrono::seconds(10)));
    // The tables are read right after this wait, so the test relies on the app restoring them
    // before it tells its listeners.
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return heard.load() == comeback; }));
    EXPECT_EQ(Framework::Instance().IncludeTable("ostrad-sfw"), include);
    EXPECT_FALSE(Framework::Instance().IncludeTable("ostrad-si").empty());
    // The log is not cleared between rounds, so the count grows with them: 1 after the first
    // comeback, 2 after the second. A higher count would mean that one reconnection was handled
    // twice.
    EXPECT_EQ(logs_.Count("dfw: firewall module came back"), static_cast<size_t>(comeback));
  }
  EXPECT_GT(startCalls, 0u);
}

}  // namespace
}  // namespace Havlo
