// The demultiplexer end to end: a SmartNIC host's database client on the in-process database
// holding vdbs 1, 2 and 3; the requests handed over at each barrier land in the card vdbs.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/DecoderHandOff.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

// A fan-out that is only the demultiplexer over a fixed backing table.
class DemuxFanout : public SmartNicFanout, public DecoderHandOff {
 public:
  DemuxFanout(CairndbClient& client, const boost::shared_ptr<FakeSNTable>& table)
      : client_(client), demux_(new Demux(table, rtf)) {}

  void ChannelStatusChangeCB(bool up) override { demux_->ChannelStatusChangeCB(up); }
  void SmartnicBackingMonitorUpdateCB(const db::MonitorUpdateMsg&) override {}
  void MonitorBarrierCB(bool isFullSync) override { demux_->HandleBarrier(isFullSync, &client_); }
  void WriteLocalConfig(bool, std::list<db::ModifyRequestMsg>&) override {}
  void WriteLocalL2(bool, std::list<db::ModifyRequestMsg>&, std::list<db::ModifyRequestMsg>&) override {}

  void Backing(const db::MonitorUpdateMsg&) override {}
  void Typed(uint32_t, const db::MonitorUpdateMsg&, const google::protobuf::Message&, const google::protobuf::Message&,
             std::list<CairnDBUpdateMsg>*) override {}
  void Generic(uint32_t objectType, uint32_t dbOperation, const std::string& objectId,
               const db::MonitorUpdateMsg& update) override {
    demux_->DemuxGeneric(objectType, dbOperation, objectId, update);
  }

  boost::intrusive_ptr<FakeRtf> rtf{new FakeRtf};

 private:
  CairndbClient& client_;
  boost::intrusive_ptr<Demux> demux_;
};

db::GlobalConfigMsg Global(uint64_t n) {
  db::GlobalConfigMsg g;
  g.mutable_id()->set_lo(n);
  return g;
}

std::vector<uint64_t> GlobalIds(CairnDbTestServer& db, uint32_t vdb) {
  std::vector<uint64_t> out;
  for (const auto& g : db.List<db::GlobalConfigMsg>(vdb)) out.push_back(g.id().lo());
  return out;
}

class DemuxDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.AddVdb(2).ok());
    ASSERT_TRUE(db_.AddVdb(3).ok());
    table_->Back("hs-2", 2).Back("hs-3", 3);
  }
  void TearDown() override {
    if (client_) client_->StopWriter();
    client_.reset();
  }
  void StartClient() {
    CairndbClientSettings s;
    s.persona = kPersonaSmartnicHost;
    s.port = db_.Port();
    s.smartNicFactory = [this](const boost::shared_ptr<xal::cairndb::CairnDbClient>&, uint32_t,
                               CairndbClient& client) {
      auto f = boost::make_shared<DemuxFanout>(client, table_);
      fanout_ = f.get();
      return boost::shared_ptr<SmartNicFanout>(f);
    };
    client_.reset(new CairndbClient(queue_, s, nullptr));
    client_->Start();
  }
  bool WaitForGlobals(const std::vector<uint64_t>& ids) {
    return CairnDbTestServer::WaitFor([&] { return GlobalIds(db_, 2) == ids && GlobalIds(db_, 3) == ids; });
  }

  CairnDbTestServer db_;
  boost::shared_ptr<FakeSNTable> table_ = boost::make_shared<FakeSNTable>();
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<CairndbClient> client_;
  DemuxFanout* fanout_ = nullptr;
};

TEST_F(DemuxDatabase, FirstFullSyncReplacesWhatTheCardsHeldAndLaterBarriersFollowTheHost) {
  // The cards hold objects of an earlier life; vdb 1 holds the host's configuration.
  ASSERT_TRUE(db_.Put(Global(9), 2).ok());
  ASSERT_TRUE(db_.Put(Global(9), 3).ok());
  ASSERT_TRUE(db_.Commit(Transaction().Put(Global(4)).Put(Global(6)).Barrier(10)).ok());
  StartClient();
  ASSERT_TRUE(WaitForGlobals({4, 6}));
  EXPECT_EQ(db_.List<db::BarrierMsg>(2).size(), 1u);

  ASSERT_TRUE(db_.Commit(Transaction().Put(Global(5)).Delete(Global(4)).Barrier(11)).ok());
  ASSERT_TRUE(WaitForGlobals({5, 6}));
  const auto barriers = db_.List<db::BarrierMsg>(3);
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].barrier_number(), 11u);
  // vdb 1 keeps the host's own objects only.
  EXPECT_EQ(GlobalIds(db_, 1), (std::vector<uint64_t>{5, 6}));
}

TEST_F(DemuxDatabase, ObjectsGoneWhileTheAgentWasAwayLeaveTheCards) {
  ASSERT_TRUE(db_.Commit(Transaction().Put(Global(4)).Put(Global(6)).Barrier(10)).ok());
  StartClient();
  ASSERT_TRUE(WaitForGlobals({4, 6}));
  db_.Stop();
  // While the agent is away, global 4 goes: no CLEAR will ever reach it.
  db_.Start();
  ASSERT_TRUE(db_.Delete(Global(4)).ok());
  ASSERT_TRUE(WaitForGlobals({6}));
}

}  // namespace
}  // namespace Havlo::test
