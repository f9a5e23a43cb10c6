// The forwarding-table decoders on the updates a real database server sends for puts, element
// patches and deletes of a table (with old object bodies, as the agent's monitor asks for them).
#include <gtest/gtest.h>

#include <list>

#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/decoder_l2/OverlayRecords.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/MonitorRecorder.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::MonitorRecorder;
using Records = std::list<CairnDBUpdateMsg>;

class ServerUpdatesTest : public ::testing::Test {
 protected:
  ServerUpdatesTest() : recorder_(db_.NetEndpoint(), {27, 28}, true) {
    EXPECT_TRUE(recorder_.WaitForTransactions(1));  // the empty initial state
  }

  // The records of the next transaction's updates, decoded in order.
  Records Next() {
    ++seen_;
    EXPECT_TRUE(recorder_.WaitForTransactions(seen_));
    Records out;
    const auto transactions = recorder_.Transactions();
    if (transactions.size() < seen_) return out;
    for (const auto& update : transactions[seen_ - 1]) {
      if (update.object_type() == 27) {
        db::LogSwitchFibMsg msg;
        db::LogSwitchFibOpMsg op;
        Decoder::DecodeLogSwitchFib(update, msg, op, out);
      } else {
        db::RoutingDomainFibMsg msg;
        db::RoutingDomainFibOpMsg op;
        Decoder::DecodeRoutingDomainFib(update, msg, op, out);
      }
    }
    return out;
  }

  CairnDbTestServer db_;
  MonitorRecorder recorder_;
  size_t seen_ = 1;
};

CairnDBUpdateMsg Rec(uint32_t type, const db::UuidMsg& id, uint32_t operation, uint32_t property,
                     const google::protobuf::Message* value) {
  return CairnDBUpdateMsg(type, id.SerializeAsString(), operation, property,
                          value != nullptr ? value->SerializeAsString() : std::string());
}

TEST_F(ServerUpdatesTest, LogicalSwitchTableLifetime) {
  const db::UuidMsg id = test::TableId(1);
  const auto a = test::Vtep(1, 0x0a000001), b = test::Vtep(2, 0x0a000002), c = test::Vtep(3, 0x0a000003);
  const auto m1 = test::Mac(0x11);
  const auto rec = [&](uint32_t operation, uint32_t property, const google::protobuf::Message* value) {
    return Rec(27, id, operation, property, value);
  };

  db::LogSwitchFibMsg table;
  *table.mutable_id() = id;
  *table.add_vtep_entries() = a;
  *table.add_mac_entries() = m1;
  ASSERT_TRUE(db_.Put(table).ok());
  EXPECT_EQ(Next(), (Records{rec(1, 0, nullptr), rec(1, L2::L2_VTEP, &a), rec(1, L2::L2_VM_MAC, &m1)}));

  db::LogSwitchFibOpMsg append;
  append.mutable_op()->set_op(db::OpMsg::SET);
  test::AddOps(append.mutable_vtep_entries(), {10});
  db::LogSwitchFibMsg withB;
  *withB.mutable_id() = id;
  *withB.add_vtep_entries() = b;
  ASSERT_TRUE(db_.Patch(append, withB).ok());
  EXPECT_EQ(Next(), (Records{rec(1, L2::L2_VTEP, &b)}));

  db::LogSwitchFibOpMsg swap;
  swap.mutable_op()->set_op(db::OpMsg::SET);
  test::AddOps(swap.mutable_vtep_entries(), {11, 10});
  db::LogSwitchFibMsg aThenC;
  *aThenC.mutable_id() = id;
  *aThenC.add_vtep_entries() = a;
  *aThenC.add_vtep_entries() = c;
  ASSERT_TRUE(db_.Patch(swap, aThenC).ok());
  EXPECT_EQ(Next(), (Records{rec(2, L2::L2_VTEP, &a), rec(1, L2::L2_VTEP, &c)}));

  // A whole put without the MAC list clears it.
  db::LogSwitchFibMsg replaced;
  *replaced.mutable_id() = id;
  *replaced.add_vtep_entries() = b;
  *replaced.add_vtep_entries() = c;
  ASSERT_TRUE(db_.Put(replaced).ok());
  EXPECT_EQ(Next(), (Records{rec(2, L2::L2_VM_MAC, &m1)}));

  ASSERT_TRUE(db_.Delete(replaced).ok());
  EXPECT_EQ(Next(), (Records{rec(2, 0, nullptr)}));
}

TEST_F(ServerUpdatesTest, RoutingDomainLabels) {
  const db::UuidMsg id = test::TableId(2);
  db::RoutingDomainFibMsg table;
  *table.mutable_id() = id;
  table.add_vtep_group_labels(7);
  ASSERT_TRUE(db_.Put(table).ok());
  db::VtepLabelMsg seven, eight;
  seven.set_label(7);
  eight.set_label(8);
  EXPECT_EQ(Next(), (Records{Rec(28, id, 1, 0, nullptr), Rec(28, id, 1, L2::L2_VTEP_GROUP_LABEL, &seven)}));

  table.set_vtep_group_labels(0, 8);
  ASSERT_TRUE(db_.Put(table).ok());
  EXPECT_EQ(Next(), (Records{Rec(28, id, 2, L2::L2_VTEP_GROUP_LABEL, &seven),
                             Rec(28, id, 1, L2::L2_VTEP_GROUP_LABEL, &eight)}));
}

// From the database into the L2 cache's desired half: the current tables as the full sync of
// the first transaction, then element patches as deltas, each routed as the client routes them.
TEST(ServerToL2CacheTest, DesiredHalfFollowsTheDatabase) {
  CairnDbTestServer db;
  const db::UuidMsg id = test::TableId(3);
  db::LogSwitchFibMsg table;
  *table.mutable_id() = id;
  *table.add_vtep_entries() = test::Vtep(1, 0x0a000001);
  table.add_vtep_group_labels(42);
  db::VtepGroupMsg group;
  group.set_label(42);
  *group.add_vtep_entries() = test::Vtep(4, 0x0a000004);
  ASSERT_TRUE(db.Commit(xal::cairndb::testing::Transaction().Put(table).Put(group)).ok());

  MonitorRecorder recorder(db.NetEndpoint(), {27, 162}, true);
  boost::intrusive_ptr<StateCacheL2Table> cache(new StateCacheL2Table());
  const auto apply = [&](size_t transaction, bool fullSync) {
    EXPECT_TRUE(recorder.WaitForTransactions(transaction));
    ComponentUpdateMap pending;
    const std::string none;
    const auto transactions = recorder.Transactions();
    if (transactions.size() < transaction) return;
    for (const auto& update : transactions[transaction - 1]) {
      EXPECT_TRUE(RouteUpdate(DecodeCall{update, pending, 3, none, nullptr}));
    }
    cache->UpdateDesiredState(pending[L2CACHE], fullSync);
  };
  const auto values = [&](const std::string& objectId, uint32_t property) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    std::list<std::string> out;
    cache->QueryDesiredProperties(objectId, &property, &out);
    return out;
  };
  apply(1, true);
  const std::string ls = id.SerializeAsString();
  EXPECT_EQ(values(ls, L2::L2_VTEP), std::list<std::string>{test::Vtep(1, 0x0a000001).SerializeAsString()});
  EXPECT_EQ(values(ls, L2::L2_VTEP_GROUP_LABEL), std::list<std::string>{test::LabelValue(42)});
  std::string stored;
  const uint64_t label = 42;
  const uint32_t groupProperty = L2::L2_VTEP_GROUP;
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    ASSERT_TRUE(cache->GetDesiredPropertyByValueKey("42", &groupProperty, &label, &stored));
  }
  EXPECT_EQ(stored, group.SerializeAsString());

  db::LogSwitchFibOpMsg ops;
  ops.mutable_op()->set_op(db::OpMsg::SET);
  test::AddOps(ops.mutable_vtep_entries(), {11, 10});
  db::LogSwitchFibMsg elements;
  *elements.mutable_id() = id;
  *elements.add_vtep_entries() = test::Vtep(1, 0x0a000001);
  *elements.add_vtep_entries() = test::Vtep(2, 0x0a000002);
  ASSERT_TRUE(db.Patch(ops, elements).ok());
  apply(2, false);
  EXPECT_EQ(values(ls, L2::L2_VTEP), std::list<std::string>{test::Vtep(2, 0x0a000002).SerializeAsString()});

  ASSERT_TRUE(db.Delete(table).ok());
  apply(3, false);
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::list<L2StateCacheEntry> left;
  cache->GetDesiredStateEntries(&left);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().objectId, "42");
}

}  // namespace
}  // namespace Havlo
