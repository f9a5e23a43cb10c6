// The road from the caches' runtime halves through the write-back and the database client to
// a real database server: what the server stores after each change.
#include <gtest/gtest.h>

#include <boost/thread/locks.hpp>

#include "runtime/GlobalLock.h"
#include "tests/writeback/WriteBackFixture.h"

namespace Havlo::test {
namespace {

// The pointer exists so that the registration runs as a static initializer, before the tests
// start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 4));

using xal::cairndb::testing::Text;
using Records = std::list<CairnDBUpdateMsg>;

// The stored objects of a type on a vdb as one line each.
template <class M>
std::vector<std::string> Stored(CairnDbTestServer& db, uint32_t vdb = 1) {
  // Objects keep the order in which List returns them, and the expectations with two rows depend
  // on that order.
  std::vector<std::string> out;
  for (const M& m : db.List<M>(vdb)) out.push_back(Show<M>(m.SerializeAsString()));
  return out;
}

// Waits until the stored objects of M read `expected`; true when they did in time.
template <class M>
bool StoredBecomes(CairnDbTestServer& db, const std::vector<std::string>& expected) {
  // The result comes from a fresh read after the wait and not from the wait itself, so a timeout
  // shows up as a mismatch here.
  CairnDbTestServer::WaitFor([&] { return Stored<M>(db) == expected; });
  return Stored<M>(db) == expected;
}

class ServerRoadTest : public ::testing::Test {
 protected:
  // A fatal assertion cannot be used in a constructor, so a failed setup step is recorded and the
  // test body still runs.
  ServerRoadTest() {
    EXPECT_TRUE(wb_.Db().AddVdb(2).ok());
    EXPECT_TRUE(wb_.Observer().RegisterRuntimeCaches());
  }

  WriteBack wb_{kPersonaOther};
};

TEST_F(ServerRoadTest, VifStateAndMigrationStatusReachTheDatabase) {
  // What an earlier run left on this node's vdb goes with the first full sync; vdb 2 is not ours.
  ASSERT_TRUE(wb_.Db().Put(Text<db::VifStateMsg>("id: 'stale' macs { mac: 1 }")).ok());
  ASSERT_TRUE(wb_.Db().Put(Text<db::TravantStatusMsg>("id: 'stale' status: 2")).ok());
  ASSERT_TRUE(wb_.Db().Put(Text<db::VifStateMsg>("id: 'other-vdb'"), 2).ok());

  // Each message carries the id and just one other field. The stored row expected below holds both
  // fields, so the separate records have to end up merged in one object.
  const std::string mac = Text<db::VifStateMsg>("id: 'vif-1' macs { mac: 7 }").SerializeAsString();
  const std::string hwMac = Text<db::VifStateMsg>("id: 'vif-1' fixed_hw_mac { mac: 9 }").SerializeAsString();
  Records sync{CairnDBUpdateMsg(24, "vif-1", 1, 0, ""), CairnDBUpdateMsg(24, "vif-1", 1, 251, mac),
               CairnDBUpdateMsg(24, "vif-1", 1, 252, hwMac), CairnDBUpdateMsg(225, "vif-1", 1, 0, "")};
  // The 'stale' rows are in no record of this call and must be gone afterwards. The later calls
  // pass false and carry just what changes.
  wb_.Config().UpdateRuntimeState(sync, true);
  EXPECT_TRUE(StoredBecomes<db::VifStateMsg>(wb_.Db(), {"id: \"vif-1\" macs { mac: 7 } fixed_hw_mac { mac: 9 }"}));
  EXPECT_TRUE(StoredBecomes<db::TravantStatusMsg>(wb_.Db(), {"id: \"vif-1\""}));
  // Read without waiting: the rows of vdb 1 have settled by now, and this one merely has to be
  // there still.
  EXPECT_EQ(Stored<db::VifStateMsg>(wb_.Db(), 2), std::vector<std::string>{"id: \"other-vdb\""});

  // Same key as before with an empty body: fixed_hw_mac must go while macs stays.
  Records clearHwMac{CairnDBUpdateMsg(24, "vif-1", 2, 252, "")};
  wb_.Config().UpdateRuntimeState(clearHwMac, false);
  EXPECT_TRUE(StoredBecomes<db::VifStateMsg>(wb_.Db(), {"id: \"vif-1\" macs { mac: 7 }"}));

  Records disconnect{CairnDBUpdateMsg(24, "vif-1", 2, 0, ""), CairnDBUpdateMsg(225, "vif-1", 2, 0, "")};
  wb_.Config().UpdateRuntimeState(disconnect, false);
  EXPECT_TRUE(StoredBecomes<db::VifStateMsg>(wb_.Db(), {}));
  EXPECT_TRUE(StoredBecomes<db::TravantStatusMsg>(wb_.Db(), {}));
}

TEST_F(ServerRoadTest, LogicalSwitchStateAndRoutingDomainVtepsReachTheDatabase) {
  // This switch is absent from the sync, so the single-row expectation below also checks that it
  // was removed.
  ASSERT_TRUE(wb_.Db().Put(Text<db::LogSwitchStateMsg>("id { hi: 1 lo: 99 } mac_entries { mac { mac: 1 } }")).ok());
  // The keys show up in the stored text as decimal halves: 0x15 as hi: 21 and 0x26 as hi: 38. The
  // all-zero id is used as a key like the others and must get a row of its own.
  const std::string ls = UuidBytes(0x15, 1), rd = UuidBytes(0x26, 2), zero = UuidBytes(0, 0);
  const auto vtep = [](uint32_t label) {
    return Text<db::LogSwitchVtepEntryMsg>("vtep_ip { ipv4: 167772161 } vtep_label { label: " + std::to_string(label) +
                                           " }")
        .SerializeAsString();
  };
  const std::string mac = Text<db::LogSwitchMacEntryMsg>("mac { mac: 10 }").SerializeAsString();
  Records sync{CairnDBUpdateMsg(25, ls, 1, 0, ""),   CairnDBUpdateMsg(25, ls, 1, 302, vtep(7)),
               CairnDBUpdateMsg(25, ls, 1, 301, mac), CairnDBUpdateMsg(26, zero, 1, 0, ""),
               CairnDBUpdateMsg(26, zero, 1, 302, vtep(5)), CairnDBUpdateMsg(26, rd, 1, 0, ""),
               CairnDBUpdateMsg(26, rd, 1, 302, vtep(9))};
  wb_.L2().UpdateRuntimeState(sync, true);
  const std::string lsText = "id { hi: 21 lo: 1 }";
  const std::string v7 = "vtep_entries { vtep_ip { ipv4: 167772161 } vtep_label { label: 7 } }";
  EXPECT_TRUE(StoredBecomes<db::LogSwitchStateMsg>(wb_.Db(), {lsText + " " + v7 + " mac_entries { mac { mac: 10 } }"}));
  EXPECT_TRUE(StoredBecomes<db::RoutingDomainVtepMsg>(
      wb_.Db(), {"id { hi: 0 lo: 0 } vtep_entries { vtep_ip { ipv4: 167772161 } vtep_label { label: 5 } }",
                 "id { hi: 38 lo: 2 } vtep_entries { vtep_ip { ipv4: 167772161 } vtep_label { label: 9 } }"}));

  // One batch takes out the entry with label 7 and brings in label 8. The row must keep its MAC
  // entry and end with just the new label.
  Records swap{CairnDBUpdateMsg(25, ls, 2, 302, vtep(7)), CairnDBUpdateMsg(25, ls, 1, 302, vtep(8))};
  wb_.L2().UpdateRuntimeState(swap, false);
  EXPECT_TRUE(StoredBecomes<db::LogSwitchStateMsg>(
      wb_.Db(), {lsText + " vtep_entries { vtep_ip { ipv4: 167772161 } vtep_label { label: 8 } } mac_entries { mac { "
                          "mac: 10 } }"}));

  {
    // The table is removed with the global mutex held. The inner scope releases it before the wait
    // below, which would otherwise hold up whoever needs the mutex.
    GlobalLock lock(*GlobalRecursiveMutex());
    wb_.L2().RemoveLocalL2ForwardingTable(ls);
  }
  EXPECT_TRUE(StoredBecomes<db::LogSwitchStateMsg>(wb_.Db(), {}));
  // The switch row is known to be gone at this point, so this shows that its removal left both
  // routing domain rows in place.
  EXPECT_EQ(Stored<db::RoutingDomainVtepMsg>(wb_.Db()).size(), 2u);
}

}  // namespace
}  // namespace Havlo::test
