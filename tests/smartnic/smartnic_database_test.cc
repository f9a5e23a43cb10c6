// The SmartNIC fan-out end to end: a SmartNIC host's database client with its fan-out, on the
// in-process database holding the host's vdb 1 and the card vdbs 5 and 7 of two host switches.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include "cairndb/CairndbClient.h"
#include "smartnic/SmartNic.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

// Registered during static initialisation, because an environment has to be added before the tests
// are run. GoogleTest owns the object and deletes it, so this pointer is never freed here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

db::HostSwitchSmartnicBackingMsg Backing(const std::string& hs, uint32_t vdb, uint64_t active, uint64_t standby) {
  db::HostSwitchSmartnicBackingMsg b;
  b.set_host_switch_id(hs);
  b.set_vdb_id(vdb);
  b.mutable_active_smartnic_id()->set_lo(active);
  b.mutable_standby_smartnic_id()->set_lo(standby);
  return b;
}

// The record doesn't say who reports; the tests decide that by the vdb they put it into.
db::ProcessedBarrierMsg Processed(uint32_t vertical, uint64_t number) {
  db::ProcessedBarrierMsg p;
  p.set_vertical_id(vertical);
  p.set_barrier_number(number);
  return p;
}

// Brings up database, backings and client in that order and returns from SetUp only when both
// cards are past their full sync, so the tests start from delta updates.
class SmartNicDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.AddVdb(firstCardVdb_).ok());
    ASSERT_TRUE(db_.AddVdb(7).ok());
    // Committed before the client starts, so both backings are there when it first reads the
    // database.
    ASSERT_TRUE(db_.Commit(Transaction()
                               .Put(Backing("hs-5", firstCardVdb_, 0xa1, 0xb1))
                               .Put(Backing("hs-7", 7, 0xc1, 0xd1)))
                    .ok());
    CairndbClientSettings s;
    s.persona = kPersonaSmartnicHost;
    s.port = db_.Port();
    s.smartNicFactory = MakeSmartNicFactory();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    client_->Start();
    // Both card vdbs passed their first (full-sync) barrier.
    ASSERT_TRUE(logs_.WaitFor("Mux: SmartNic barrier callback fullsync, fullsync version 1, config message size 0"));
    // The line above is satisfied by one card; a count of 2 is needed before both are ready.
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Count("Mux: SmartNic barrier callback fullsync") == 2; }));
  }
  // Also after a SetUp that failed before the client existed.
  void TearDown() override {
    if (client_) client_->StopWriter();
    client_.reset();
  }
  // Reads the host's vdb 1, where the fan-out puts its completed barriers. A later barrier of the
  // same vertical replaces the record: after 42 and 2^32 + 5 the list holds just the latter.
  std::vector<uint64_t> Barriers(uint32_t vertical) {
    std::vector<uint64_t> out;
    for (const auto& p : db_.List<db::ProcessedBarrierMsg>(1)) {
      if (p.vertical_id() == vertical) out.push_back(p.barrier_number());
    }
    return out;
  }

  // A member and not a constant so that a derived fixture can make the first step of SetUp fail.
  uint32_t firstCardVdb_ = 5;
  // Declared first, so the capture is running before the server and client exist and is destroyed
  // after them.
  LogCapture logs_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<CairndbClient> client_;
};

TEST_F(SmartNicDatabase, ABarrierIsProcessedOnceTheHostAndBothCardsReportedIt) {
  ASSERT_TRUE(db_.Commit(Transaction().Barrier(42)).ok());
  // The 2 counts the cards, without the host. The wait is needed because a report for a barrier
  // not yet announced to the tracker is dropped.
  ASSERT_TRUE(logs_.WaitFor("RTF: Updating cairndb barrier: 42 to 2 vdbs"));

  ASSERT_TRUE(db_.Put(Processed(1, 42), 7).ok());
  ASSERT_TRUE(logs_.WaitFor("RTF: BarrierNum 42 verticalId 1 vdbId 7 processed"));
  client_->UpdateProcessedBarrier(1, 42);
  ASSERT_TRUE(logs_.WaitFor("RTF: BarrierNum 42 verticalId 1 vdbId 1 processed"));
  // Two of the three have reported, and the log lines waited for show that both reports were
  // handled, so an empty list here isn't just a matter of timing.
  EXPECT_TRUE(Barriers(1).empty());
  ASSERT_TRUE(db_.Put(Processed(1, 42), 5).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barriers(1) == std::vector<uint64_t>{42}; }));
  EXPECT_EQ(logs_.Count("RTF: All vdbs for barrierNum 42 verticalId 1 are processed"), 1u);

  // Barriers 5 and 2^32 + 5 are two barriers.
  const uint64_t high = (1ull << 32) + 5;
  ASSERT_TRUE(db_.Commit(Transaction().Barrier(5)).ok());
  ASSERT_TRUE(db_.Commit(Transaction().Barrier(high)).ok());
  ASSERT_TRUE(logs_.WaitFor("RTF: Updating cairndb barrier: " + std::to_string(high) + " to 2 vdbs"));
  client_->UpdateProcessedBarrier(1, high);
  ASSERT_TRUE(db_.Put(Processed(1, high), 5).ok());
  ASSERT_TRUE(db_.Put(Processed(1, high), 7).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Barriers(1) == std::vector<uint64_t>{high}; }));
  // Barrier 5 got no report. Numbers cut to 32 bits would have credited it with those of
  // 4294967301.
  EXPECT_EQ(logs_.Count("RTF: All vdbs for barrierNum 5 verticalId 1 are processed"), 0u);
}

TEST_F(SmartNicDatabase, ACardsVifStateReachesTheHostsVdbAtTheCardsBarrier) {
  // The host's own full sync (nothing of its own) makes the config stream written.
  std::list<db::ModifyRequestMsg> own, more;
  client_->WriteRuntimeMessages(true, kRuntimeKindConfig, own, more);
  db::VifStateMsg vif;
  vif.set_id("vif-5a");
  vif.add_macs()->set_mac(0x5a);
  ASSERT_TRUE(db_.Put(vif, 5).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    const auto states = db_.List<db::VifStateMsg>(1);
    return states.size() == 1 && states[0].id() == "vif-5a";
  }));
  // The delete in the card's vdb must also remove the host's copy.
  ASSERT_TRUE(db_.Delete(vif, 5).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return db_.List<db::VifStateMsg>(1).empty(); }));

  std::list<MuxInfo> rows;
  client_->GetMuxConfigInfoList(rows);
  EXPECT_TRUE(rows.empty());
  std::list<HostSwitchMappingRow> mapping;
  client_->GetHostSwitchMappingTable(mapping);
  ASSERT_EQ(mapping.size(), 2u);
  EXPECT_EQ(mapping.front().hostSwitch, "hs-5");
}

TEST_F(SmartNicDatabase, ABackingThatGoesClosesItsVdb) {
  // The card ids are 0 here but 0xc1 and 0xd1 in the stored record; the delete still finds it.
  ASSERT_TRUE(db_.Delete(Backing("hs-7", 7, 0, 0)).ok());
  ASSERT_TRUE(logs_.WaitFor("SmartNic: Unregister SmartNic monitor callback with vdb 7"));
  db::VifStateMsg vif;
  vif.set_id("vif-7a");
  ASSERT_TRUE(db_.Put(vif, 7).ok());
  // Barrier 50 is a marker: once it is announced to 1 vdb, the fan-out has dealt with the removal
  // and expects only card 5.
  ASSERT_TRUE(db_.Commit(Transaction().Barrier(50)).ok());
  ASSERT_TRUE(logs_.WaitFor("RTF: Updating cairndb barrier: 50 to 1 vdbs"));
  // SetUp's full-sync lines read "callback fullsync" and so don't match this text.
  EXPECT_EQ(logs_.Count("Mux: SmartNic barrier callback, vdbId 7"), 0u);
}

// A SetUp that fails before the client exists ends in its own failure, not in a crash of TearDown.
class SmartNicDatabaseRefused : public SmartNicDatabase {
 public:
  SmartNicDatabaseRefused() { firstCardVdb_ = 0; }  // the database refuses vdb 0
  // SetUp and TearDown are protected in the fixture, so the probe, which is run by hand, needs a
  // public way in.
  void SetUpThenTearDown() {
    SetUp();
    TearDown();
  }
  // Pure virtual in testing::Test; without a body the probe couldn't be created directly.
  void TestBody() override {}
};

TEST(SmartNicDatabaseFixture, AFailedSetUpIsAFailureOfItsOwn) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    SmartNicDatabaseRefused probe;
    // A failed ASSERT returns from SetUp alone, so TearDown still runs, with client_ null. The
    // reporter above collects the failure instead of failing this test.
    probe.SetUpThenTearDown();
  }
  bool fatal = false;
  for (int i = 0; i < failures.size(); ++i) fatal = fatal || failures.GetTestPartResult(i).fatally_failed();
  EXPECT_TRUE(fatal);
}

}  // namespace
}  // namespace Havlo::test
