// The demultiplexer end to end: a SmartNIC host's database client on the in-process database
// holding vdbs 1, 2 and 3; the requests handed over at each barrier land in the card vdbs.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <algorithm>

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

constexpr uint64_t kA = 0xa1, kB = 0xb1, kC = 0xc1, kD = 0xd1;  // SmartNICs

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
  void Typed(uint32_t objectType, const db::MonitorUpdateMsg& update, const google::protobuf::Message& object,
             const google::protobuf::Message& op, std::list<CairnDBUpdateMsg>* records) override {
    demux_->DemuxTyped(objectType, update, object, op, records);
  }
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
    table_->Back("hs-2", 2, Key(kA), Key(kB)).Back("hs-3", 3, Key(kC), Key(kD));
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

template <class M>
std::vector<uint64_t> Ids(CairnDbTestServer& db, uint32_t vdb) {
  std::vector<uint64_t> out;
  for (const M& m : db.List<M>(vdb)) out.push_back(m.id().lo());
  return out;
}

// One record line per SmartNIC demux record of vdb 1: "<type> <id> <first SmartNIC>/<partner>...".
std::vector<std::string> Records(CairnDbTestServer& db) {
  std::vector<std::string> out;
  for (const db::SmartnicDemuxMsg& r : db.List<db::SmartnicDemuxMsg>(1)) {
    std::string line = std::to_string(r.key().type());
    line += ' ';
    line += r.key().id();
    for (const db::SmartnicIdMsg& sn : r.smartnics()) {
      line += ' ';
      line += std::to_string(sn.smartnic_id().lo());
      line += '/';
      line += std::to_string(sn.partner_id().lo());
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DemuxDatabase, EveryKindOfObjectLandsInTheCardsOfItsHostSwitches) {
  db::VtepGroupMsg group;
  group.set_label(7);
  *group.mutable_transport_zone_id() = Uuid(60);
  db::FibMsg fib;
  *fib.mutable_id() = Uuid(20);
  *fib.mutable_router_id() = Uuid(5);
  db::LogSwitchFibMsg switchFib;
  *switchFib.mutable_id() = Uuid(1);
  switchFib.add_vtep_group_labels(3);
  db::EntityGroupRelationMsg portGroup, hostGroup;
  *portGroup.mutable_id() = Uuid(10);
  portGroup.set_entity_group_type(1);
  *hostGroup.mutable_id() = Uuid(40);
  hostGroup.set_entity_group_type(5);
  ASSERT_TRUE(db_.Commit(Transaction()
                             .Put(TransportNode(100, {{"hs-2", {50}}, {"hs-3", {60}}}))
                             .Put(Switch(1, 50, 70))
                             .Put(Switch(2, 60, 70))
                             .Put(Port(10, 1, "vif-a"))
                             .Put(Router(5, 70))
                             .Put(RouterPort(8, 5))
                             .Put(fib)
                             .Put(switchFib)
                             .Put(group)
                             .Put(portGroup)
                             .Put(hostGroup)
                             .Barrier(10))
                  .ok());
  StartClient();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    return db_.List<db::EntityGroupRelationMsg>(3).size() == 1 && db_.List<db::EntityGroupRelationMsg>(2).size() == 2;
  }));
  using V = std::vector<uint64_t>;
  EXPECT_EQ(Ids<db::TransportNodeConfigMsg>(db_, 2), V{100});
  EXPECT_EQ(Ids<db::TransportNodeConfigMsg>(db_, 3), V{100});
  EXPECT_EQ(Ids<db::LogSwitchConfigMsg>(db_, 2), V{1});
  EXPECT_EQ(Ids<db::LogSwitchConfigMsg>(db_, 3), V{2});
  EXPECT_EQ(Ids<db::LogSwitchPortConfigMsg>(db_, 2), V{10});
  EXPECT_TRUE(Ids<db::LogSwitchPortConfigMsg>(db_, 3).empty());
  for (uint32_t vdb : {2u, 3u}) {
    EXPECT_EQ(Ids<db::LogRouterConfigMsg>(db_, vdb), V{5}) << vdb;
    EXPECT_EQ(Ids<db::LogRouterPortConfigMsg>(db_, vdb), V{8}) << vdb;
    EXPECT_EQ(Ids<db::FibMsg>(db_, vdb), V{20}) << vdb;
  }
  EXPECT_EQ(Ids<db::LogSwitchFibMsg>(db_, 2), V{1});
  EXPECT_EQ(db_.List<db::VtepGroupMsg>(3).size(), 1u);
  EXPECT_TRUE(db_.List<db::VtepGroupMsg>(2).empty());
  EXPECT_EQ(Ids<db::EntityGroupRelationMsg>(db_, 2), (V{10, 40}));
  EXPECT_EQ(Ids<db::EntityGroupRelationMsg>(db_, 3), V{40});

  const std::string ab = " " + std::to_string(kA) + "/" + std::to_string(kB);
  const std::string cd = " " + std::to_string(kC) + "/" + std::to_string(kD);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Records(db_).size() == 8; }));
  EXPECT_EQ(Records(db_), (std::vector<std::string>{"1 hs-2" + ab, "1 hs-3" + cd, "2 " + KeyText(1) + ab,
                                                    "2 " + KeyText(2) + cd, "3 " + KeyText(10) + ab,
                                                    "4 " + KeyText(5) + ab + cd, "5 " + KeyText(8) + ab + cd,
                                                    "6 vif-a" + ab}));

  // A port moved to the switch of vdb 3 follows, with its record.
  ASSERT_TRUE(db_.Commit(Transaction().Put(Port(10, 2, "vif-a")).Barrier(11)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    return Ids<db::LogSwitchPortConfigMsg>(db_, 3) == V{10} && Ids<db::LogSwitchPortConfigMsg>(db_, 2).empty();
  }));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    const auto r = Records(db_);
    return std::find(r.begin(), r.end(), "3 " + KeyText(10) + cd) != r.end();
  }));
}

}  // namespace
}  // namespace Havlo::test
