// Runtime state on its way to the database: routing by persona, the full-sync-with-datapath
// gate and the card's rebuild of the runtime caches, in the order the database applies it.
#include <gtest/gtest.h>

#include <memory>

#include "platform/cairndb/Requests.h"
#include "runtime/GlobalLock.h"
#include "tests/cairndb_runtime/ClientHarness.h"
#include "tests/support/cairndb/MonitorRecorder.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::MonitorRecorder;
using Lines = std::vector<std::string>;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

db::ModifyRequestMsg Barrier(uint32_t vertical, uint32_t vdb = 1) {
  db::ProcessedBarrierMsg m;
  m.set_vertical_id(vertical);
  m.set_barrier_number(vertical * 10);
  return xal::cairndb::PutRequest(m, {vdb});
}

uint32_t VerticalOf(const db::MonitorUpdateMsg& u) {
  db::ProcessedBarrierMsg m;
  m.ParseFromString(u.object_body());
  return m.vertical_id();
}

// The fan-out of a SmartNIC host, recording what the host's runtime writes hand it.
class RecordingFanout : public SmartNicFanout {
 public:
  void ChannelStatusChangeCB(bool) override {}
  void SmartnicBackingMonitorUpdateCB(const db::MonitorUpdateMsg&) override {}
  void MonitorBarrierCB(bool) override {}
  void WriteLocalConfig(bool fullSync, std::list<db::ModifyRequestMsg>& msgs) override {
    Add("config " + std::to_string(fullSync) + " " + std::to_string(msgs.size()));
  }
  void WriteLocalL2(bool fullSync, std::list<db::ModifyRequestMsg>& msgs, std::list<db::ModifyRequestMsg>& more) override {
    Add("l2 " + std::to_string(fullSync) + " " + std::to_string(msgs.size()) + "+" + std::to_string(more.size()));
  }
  Lines Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(e));
  }
  std::mutex mu_;
  Lines events_;
};

// Writes a marker through the queue and waits until the database has it: every write queued
// before it has been applied by then.
void Settle(ClientHarness& h, uint32_t vdb = 1) {
  h.Client().WriteMessageList({Barrier(999, vdb)});
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    for (const auto& b : h.Db().List<db::ProcessedBarrierMsg>(vdb))
      if (b.vertical_id() == 999) return true;
    return false;
  }));
}

TEST(WriteRuntimeMessages, OtherHostWritesBothListsAsOneWriteInOrder) {
  ClientHarness h(kPersonaOther);
  MonitorRecorder watcher(h.Db().NetEndpoint(), {112}, false);
  ASSERT_TRUE(watcher.WaitForTransactions(1));
  for (uint32_t kind : {1u, 2u, 7u}) {
    std::list<db::ModifyRequestMsg> msgs{Barrier(kind * 100 + 1), Barrier(kind * 100 + 2)};
    std::list<db::ModifyRequestMsg> more{Barrier(kind * 100 + 3)};
    h.Client().WriteRuntimeMessages(true, kind, msgs, more);
  }
  ASSERT_TRUE(watcher.WaitForTransactions(4));
  const auto txs = watcher.Transactions();
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t kind = i == 2 ? 7 : i + 1;
    ASSERT_EQ(txs[i + 1].size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(VerticalOf(txs[i + 1][k]), kind * 100 + k + 1);
  }
}

TEST(WriteRuntimeMessages, CardWritesOnlyWhileActiveOnAVdb) {
  ClientHarness h(kPersonaSmartnic);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Client().IsChannelUp(); }));
  auto write = [&](uint32_t vertical) {
    std::list<db::ModifyRequestMsg> msgs{Barrier(vertical, 5)};
    std::list<db::ModifyRequestMsg> more;
    h.Client().WriteRuntimeMessages(false, kRuntimeKindConfig, msgs, more);
  };
  write(1);  // no vdb yet
  ASSERT_TRUE(h.Client().AssignMainVdb("hs-1", 5));
  write(2);  // a vdb, but standby
  Settle(h, 5);
  EXPECT_EQ(h.Db().List<db::ProcessedBarrierMsg>(5).size(), 1u);

  h.Client().FlushRuntimeMsgQueue(5);  // becomes active
  EXPECT_TRUE(h.Client().IsSmartnicActive());
  write(3);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::ProcessedBarrierMsg>(5).size() == 2; }));
  EXPECT_EQ(h.Db().List<db::ProcessedBarrierMsg>(5)[0].vertical_id(), 3u);
}

TEST(WriteRuntimeMessages, SmartnicHostHandsKindsOneAndTwoToTheFanoutAndWritesNothing) {
  RecordingFanout* fanout = nullptr;
  ClientHarness::Options o;
  o.persona = kPersonaSmartnicHost;
  o.factory = [&](const boost::shared_ptr<xal::cairndb::CairnDbClient>&, uint32_t, CairndbClient&) {
    auto f = boost::shared_ptr<RecordingFanout>(new RecordingFanout);
    fanout = f.get();
    return f;
  };
  ClientHarness h(o);
  ASSERT_NE(fanout, nullptr);
  for (uint32_t kind : {1u, 2u, 3u}) {
    std::list<db::ModifyRequestMsg> msgs{Barrier(kind), Barrier(kind + 10)};
    std::list<db::ModifyRequestMsg> more{Barrier(kind + 20)};
    h.Client().WriteRuntimeMessages(kind == 2, kind, msgs, more);
  }
  Settle(h);
  EXPECT_EQ(fanout->Events(), (Lines{"config 0 2", "l2 1 2+1"}));
  EXPECT_EQ(h.Db().List<db::ProcessedBarrierMsg>().size(), 1u);  // the marker only
}

TEST(FullsyncWithDpDone, OpensEachGateOnceAndRecordsEveryDoneCall) {
  test::LogCapture log;
  ClientHarness h(ClientHarness::Options{kPersonaSmartnic, {}, false, false});
  h.Cache().config = {RuntimeEntry{"vif-a", 24, 0, ""}};
  h.Cache().l2 = {RuntimeEntry{UuidOf(kPeerSn).SerializeAsString(), 25, 0, ""}};
  std::list<db::ModifyRequestMsg> out{Barrier(1)};

  h.Client().FullsyncWithDpDone(false, kRuntimeKindConfig);
  h.Client().FullsyncWithDpDone(true, 3);
  {
    GlobalLockGuard cacheLock(*GlobalRecursiveMutex());  // as the card's rebuild holds it
    h.Client().PrepareConfigRuntimeMessages(5, out);
    h.Client().PrepareL2RuntimeMessages(5, out);
  }
  EXPECT_EQ(out.size(), 1u);  // both gates closed: unchanged
  EXPECT_EQ(log.Count("CairndbClient: Need to wait for config to fullsync with DP."), 1u);
  EXPECT_EQ(log.Count("CairndbClient: Need to wait for L2 to fullsync with DP."), 1u);
  EXPECT_EQ(log.Count("Fullsync between"), 0u);

  h.Client().FullsyncWithDpDone(true, kRuntimeKindConfig);
  h.Client().FullsyncWithDpDone(true, kRuntimeKindConfig);
  EXPECT_EQ(log.Count("CairndbClient: Fullsync between config and DP is done."), 2u);
  {
    GlobalLockGuard cacheLock(*GlobalRecursiveMutex());
    h.Client().PrepareConfigRuntimeMessages(5, out);
    h.Client().PrepareL2RuntimeMessages(5, out);
  }
  EXPECT_EQ(out.size(), 4u);  // two Flushes and the Put of the config half; L2 still waits
  EXPECT_EQ(log.Count("CairndbClient: Need to wait for L2 to fullsync with DP."), 2u);

  h.Client().FullsyncWithDpDone(true, kRuntimeKindL2);
  EXPECT_EQ(log.Count("CairndbClient: Fullsync between L2 and DP is done."), 1u);
  h.Client().FullsyncWithDpDone(false, kRuntimeKindL2);  // never closes again
  out.clear();
  {
    GlobalLockGuard cacheLock(*GlobalRecursiveMutex());
    h.Client().PrepareL2RuntimeMessages(5, out);
  }
  EXPECT_EQ(out.size(), 3u);
}

// Cache entries: (object id, type, property, value).
RuntimeEntry Entry(const std::string& id, uint32_t type, uint32_t property = 0, const std::string& value = "") {
  return RuntimeEntry{id, type, property, value};
}

std::string Bytes(const google::protobuf::Message& m) { return m.SerializeAsString(); }

class Rebuild : public ::testing::Test {
 protected:
  Rebuild() : h_(ClientHarness::Options{kPersonaSmartnic, {}, false, false}) {
    h_.Client().FullsyncWithDpDone(true, kRuntimeKindConfig);
    h_.Client().FullsyncWithDpDone(true, kRuntimeKindL2);
  }
  Lines Run(uint32_t vdb = 5) {
    std::list<db::ModifyRequestMsg> out;
    GlobalLockGuard cacheLock(*GlobalRecursiveMutex());  // as the card's rebuild holds it
    h_.Client().PrepareConfigRuntimeMessages(vdb, out);
    h_.Client().PrepareL2RuntimeMessages(vdb, out);
    return DescribeAll(out);
  }
  ClientHarness h_;
};

TEST_F(Rebuild, ConfigObjectsArePutFrontAndTheirPropertiesPatchedAfterTheFlushes) {
  db::VifStateMsg mac;
  mac.set_id("A");
  mac.add_macs()->set_mac(0x0a0b0c0d0e0f);
  h_.Cache().config = {Entry("A", 24), Entry("A", 24, 251, Bytes(mac)), Entry("B", 24)};
  std::list<db::ModifyRequestMsg> out;
  {
    GlobalLockGuard cacheLock(*GlobalRecursiveMutex());
    h_.Client().PrepareConfigRuntimeMessages(5, out);
  }
  EXPECT_EQ(DescribeAll(out), (Lines{
                                  "Flush 225 [5]",
                                  "Flush 24 [5]",
                                  "Put 24 [5] id: \"B\"",
                                  "Put 24 [5] id: \"A\"",
                                  "Patch 24 [5] op { macs { op { op: SET } } } object { id: \"A\" macs { mac: 11042563100175 } }",
                              }));
}

TEST_F(Rebuild, EmptyCachesStillYieldTheirFlushes) {
  EXPECT_EQ(Run(7), (Lines{"Flush 26 [7]", "Flush 25 [7]", "Flush 225 [7]", "Flush 24 [7]"}));
}

TEST_F(Rebuild, BothHalvesOnOneListInTheOrderTheDatabaseApplies) {
  db::VifStateMsg binding;
  binding.set_id("A");
  binding.add_discovered_bindings()->mutable_ip()->set_ipv4(0x0a000001);
  binding.set_vif_kind(3);
  db::VifStateMsg plainBinding;
  plainBinding.set_id("C");
  plainBinding.add_discovered_bindings()->mutable_ip()->set_ipv4(0x0a000002);
  db::VifStateMsg fixed;
  fixed.set_id("A");
  fixed.mutable_fixed_hw_mac()->set_mac(5);
  db::LogSwitchVtepEntryMsg vtep;
  vtep.mutable_vtep_ip()->set_ipv4(0xc0a80001);
  db::LogSwitchIpEntryMsg ip;
  ip.mutable_ip()->set_ipv4(0x0a000009);
  db::LogSwitchMacEntryMsg mac;
  mac.mutable_mac()->set_mac(9);
  const std::string ls1 = Bytes(UuidOf("00000000-0000-0000-0000-000000000011"));
  const std::string ls2 = Bytes(UuidOf("00000000-0000-0000-0000-000000000012"));
  const std::string rd = Bytes(UuidOf("00000000-0000-0000-0000-000000000021"));

  h_.Cache().config = {Entry("A", 24),
                       Entry("A", 24, 250, Bytes(binding)),
                       Entry("T", 225),
                       Entry("C", 24),
                       Entry("C", 24, 250, Bytes(plainBinding)),
                       Entry("T", 225, 7, "x"),  // TRAVANT_STATUS properties are not written
                       Entry("A", 24, 252, Bytes(fixed)),
                       Entry("A", 24, 99, "y"),  // an unknown property: an empty operation
                       Entry("Z", 40)};          // another type: skipped
  h_.Cache().l2 = {Entry(ls1, 25),
                   Entry(ls1, 25, 302, Bytes(vtep)),
                   Entry(rd, 26),
                   Entry(ls2, 25),
                   Entry(ls1, 25, 300, Bytes(ip)),
                   Entry(rd, 26, 302, Bytes(vtep)),
                   Entry(ls2, 25, 301, Bytes(mac)),
                   Entry(ls2, 25, 77, "z")};
  const std::string ls1Text = "id { hi: 0 lo: 17 }";
  const std::string ls2Text = "id { hi: 0 lo: 18 }";
  const std::string rdText = "id { hi: 0 lo: 33 }";
  EXPECT_EQ(Run(), (Lines{
                       "Flush 26 [5]",
                       "Flush 25 [5]",
                       "Put 25 [5] " + ls2Text,
                       "Put 26 [5] " + rdText,
                       "Put 25 [5] " + ls1Text,
                       "Flush 225 [5]",
                       "Flush 24 [5]",
                       "Put 24 [5] id: \"C\"",
                       "Put 24 [5] id: \"A\"",
                       "Patch 24 [5] op { discovered_bindings { op { op: SET } } vif_kind { op: SET } } object { id: "
                       "\"A\" discovered_bindings { ip { ipv4: 167772161 } } vif_kind: 3 }",
                       "Put 225 [5] id: \"T\"",
                       "Patch 24 [5] op { discovered_bindings { op { op: SET } } } object { id: \"C\" "
                       "discovered_bindings { ip { ipv4: 167772162 } } }",
                       "Patch 24 [5] op { fixed_hw_mac { op { op: SET } } } object { id: \"A\" fixed_hw_mac { mac: 5 } }",
                       "Patch 24 [5] op {  } object { <unparsable> }",
                       "Patch 25 [5] op { vtep_entries { op { op: APPEND } } } object { " + ls1Text +
                           " vtep_entries { vtep_ip { ipv4: 3232235521 } } }",
                       "Patch 25 [5] op { ip_entries { op { op: APPEND } } } object { " + ls1Text +
                           " ip_entries { ip { ipv4: 167772169 } } }",
                       "Patch 26 [5] op { vtep_entries { op { op: APPEND } } } object { " + rdText +
                           " vtep_entries { vtep_ip { ipv4: 3232235521 } } }",
                       "Patch 25 [5] op { mac_entries { op { op: APPEND } } } object { " + ls2Text +
                           " mac_entries { mac { mac: 9 } } }",
                       "Patch 25 [5] op {  } object { " + ls2Text + " }",
                   }));
}

TEST_F(Rebuild, UnexpectedL2TypeIsLoggedAndLeftOut) {
  test::LogCapture log;
  const std::string ls = Bytes(UuidOf("00000000-0000-0000-0000-000000000011"));
  h_.Cache().l2 = {Entry(ls, 27), Entry(ls, 25)};
  EXPECT_EQ(Run(), (Lines{"Flush 26 [5]", "Flush 25 [5]", "Put 25 [5] id { hi: 0 lo: 17 }", "Flush 225 [5]",
                          "Flush 24 [5]"}));
  EXPECT_EQ(log.Count("CairndbClient: Flushing l2 runtime cache with error message type 27"), 1u);
  EXPECT_TRUE(log.Contains("CairndbClient: put front LOG_SWITCH_STATE Put object (id "
                           "00000000-0000-0000-0000-000000000011)"));
}

// A cache table as the rebuild reads it: its own entry type, listed by GetRuntimeStateEntries.
struct TableEntry {
  std::string objectId;
  uint32_t objectType = 0;
  uint32_t propertyType = 0;
  std::string propertyValue;
  uint64_t valueKey = 0;  // fields of its own are left behind
};
struct Table {
  std::list<TableEntry> runtime;
  bool GetRuntimeStateEntries(std::list<TableEntry>* out) const {
    out->insert(out->end(), runtime.begin(), runtime.end());
    return true;
  }
};

TEST(RuntimeEntriesOf, CopiesATablesRuntimeEntriesInOrderAndKeepsTheTable) {
  auto table = std::make_shared<Table>();
  table->runtime = {{"ls-1", 25, 0, "", 9}, {"ls-1", 25, 302, "v", 9}};
  const RuntimeEntrySource source = RuntimeEntriesOf<TableEntry>(table);
  const std::weak_ptr<Table> watch = table;
  table.reset();
  std::list<RuntimeEntry> out{Entry("x", 24)};
  source(out);
  EXPECT_EQ(out, (std::list<RuntimeEntry>{Entry("x", 24), Entry("ls-1", 25), Entry("ls-1", 25, 302, "v")}));
  EXPECT_FALSE(watch.expired());
}

}  // namespace
}  // namespace Havlo::test
