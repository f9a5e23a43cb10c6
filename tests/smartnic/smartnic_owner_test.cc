// The SmartNIC fan-out owner: backings open and close the card vdbs' monitors, a barrier runs
// the fan-out's work in its order, reports and lists reach the owned objects.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/make_shared.hpp>

#include "smartnic/SmartNic.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// One string serves both directions: the fake library logs it after "+" when a card vdb's monitor
// is configured and after "-" when it is taken down.
const std::string kCardTypes = "24,225,25,26,112,125,142";

// The order is part of the check: the vdb is added, then the callback registered, then the types
// subscribed.
Lines Open(uint32_t vdb) {
  const std::string v = std::to_string(vdb);
  return {"AddVdb " + v, "Register 101 " + v, "Configure +" + kCardTypes + " -. 101 " + v};
}
// The mirror of Open: the types are dropped while the vdb still exists, and the vdb is removed
// last.
Lines Close(uint32_t vdb) {
  const std::string v = std::to_string(vdb);
  return {"Configure +. -" + kCardTypes + " 101 " + v, "RemoveVdb " + v};
}
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Op 7 announces a backing and op 8 deletes it. Without a current value the field stays unset,
// which isn't the same as naming card 0.
db::MonitorUpdateMsg BackingUpdate(const std::string& hs, uint32_t vdb, uint32_t op = 7,
                                   std::optional<uint64_t> current = {}) {
  db::HostSwitchSmartnicBackingMsg b;
  b.set_host_switch_id(hs);
  b.set_vdb_id(vdb);
  b.mutable_active_smartnic_id()->set_lo(0xa1);
  b.mutable_standby_smartnic_id()->set_lo(0xb1);
  if (current) b.mutable_current_active_smartnic_id()->set_lo(*current);
  db::HostSwitchSmartnicBackingOpMsg o;
  o.mutable_op()->set_op(static_cast<db::OpMsg::Type>(op));
  return UpdateOf(b, o.SerializeAsString());
}

class TestSmartNic : public SmartNic {
 public:
  using SmartNic::SmartNic;
};

// The owner holds the writer through a unique_ptr and deletes it; the raw pointer is kept for
// reading the lines and is valid as long as the owner. Library and writer must stay declared
// before the owner, whose initialiser uses them.
struct OwnerFixture {
  boost::shared_ptr<FakeDbLibrary> library = boost::make_shared<FakeDbLibrary>();
  RecordingWriter* writer = new RecordingWriter;
  TestSmartNic owner{library, 101, std::unique_ptr<IFanoutWriter>(writer)};

  // The barrier of vdb 1 after these backing updates.
  void Barrier(const std::vector<db::MonitorUpdateMsg>& backings, bool fullSync = false) {
    // Backing updates are handed in first and take effect with the barrier that follows, as they
    // would within one transaction.
    for (const auto& b : backings) owner.SmartnicBackingMonitorUpdateCB(b);
    owner.MonitorBarrierCB(fullSync);
  }
  // Empties the log as it reads it, so each check covers the calls since the last one.
  Lines Calls() { return std::exchange(library->calls, {}); }
};

TEST(SmartNicOwner, ABackingOpensItsVdbAndAMoveClosesTheOldOneFirst) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  f.Barrier({BackingUpdate("hs-a", 5)});
  EXPECT_EQ(f.Calls(), Open(5));
  f.Barrier({BackingUpdate("hs-a", 6)});
  // The old vdb must be closed before the new one opens, though the backing update carries just
  // the new one.
  EXPECT_EQ(f.Calls(), Join({Close(5), Open(6)}));
  // The same vdb again: nothing opens or closes.
  LogCapture logs;
  f.Barrier({BackingUpdate("hs-a", 6)});
  EXPECT_TRUE(f.Calls().empty());
  EXPECT_TRUE(logs.Contains("SmartNic: Dual dpu network is enabled. failover : false"));
  // Vdb 0: the old vdb closes and nothing opens.
  f.Barrier({BackingUpdate("hs-a", 0)});
  EXPECT_EQ(f.Calls(), Close(6));
}

TEST(SmartNicOwner, AFullSyncWithoutBackingsClosesEveryVdbByHostSwitch) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  f.Barrier({BackingUpdate("hs-b", 3), BackingUpdate("hs-a", 9)}, true);
  f.Calls();
  LogCapture logs;
  f.Barrier({}, true);
  // The order follows the host switch ids, not the vdbs: hs-a with 9 comes before hs-b with 3.
  EXPECT_EQ(f.Calls(), Join({Close(9), Close(3)}));
  EXPECT_TRUE(logs.Contains("SmartNic: Fullsync vdb id 9 for host switch id hs-a"));
  std::list<HostSwitchMappingRow> rows;
  f.owner.GetHostSwitchMappingTable(rows);
  EXPECT_TRUE(rows.empty());
}

TEST(SmartNicOwner, AVdbOfAnotherHostSwitchIsLeftAlone) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  f.Barrier({BackingUpdate("hs-a", 5)});
  f.Calls();
  LogCapture logs;
  // Vdb 5 already belongs to hs-a. The claim is refused with a log line, and the open monitor
  // isn't touched.
  f.Barrier({BackingUpdate("hs-b", 5)});
  EXPECT_TRUE(f.Calls().empty());
  EXPECT_TRUE(logs.Contains("smartnicTable: Vdb id 5 of host switch hs-b already backs another host switch"));
  // hs-c moves onto hs-a's vdb: its own vdb closes, vdb 5 stays open.
  f.Barrier({BackingUpdate("hs-c", 7)});
  f.Calls();
  f.Barrier({BackingUpdate("hs-c", 5)});
  // The move is refused as well, but hs-c loses its old place, so vdb 7 closes. A Close(5) here
  // would cut off hs-a.
  EXPECT_EQ(f.Calls(), Close(7));
}

TEST(SmartNicOwner, BackingsWithoutACardVdbOpenNothing) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  LogCapture logs;
  // 65537 has 1 in its low 16 bits. Neither the host's own vdb nor a number beyond 16 bits may be
  // opened as a card.
  f.Barrier({BackingUpdate("hs-host", 1), BackingUpdate("hs-wide", 65536 + 1)});
  EXPECT_TRUE(f.Calls().empty());
  EXPECT_TRUE(logs.Contains("SmartNic: Vdb id 1 is no card vdb, not monitored."));
  // Deleting the backing must not close vdb 1 or flush its reports, since those are the host's
  // own.
  f.Barrier({BackingUpdate("hs-host", 1, 8)});
  EXPECT_TRUE(f.Calls().empty());
  // Nothing was flushed from vdb 1.
  for (const std::string& line : f.writer->Take()) EXPECT_EQ(line.find("Flush"), std::string::npos) << line;
}

TEST(SmartNicOwner, ClearsAndBadUpdates) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  f.Barrier({BackingUpdate("hs-a", 5)});
  f.Calls();
  LogCapture logs;
  db::MonitorUpdateMsg wrongType = BackingUpdate("hs-x", 8);
  wrongType.set_object_type(24);
  db::MonitorUpdateMsg noBody = BackingUpdate("hs-y", 9);
  noBody.clear_object_body();
  db::MonitorUpdateMsg lying = BackingUpdate("hs-w", 6);
  lying.set_object_body(std::string("\x0a\x40hs", 4));  // a host switch id claiming 64 bytes
  // Five updates in one barrier: three malformed ones, a delete of an unknown host switch and one
  // valid delete. The bad ones are logged and skipped, and the last still closes vdb 5.
  f.Barrier({wrongType, noBody, lying, BackingUpdate("hs-z", 0, 8), BackingUpdate("hs-a", 5, 8)});
  EXPECT_EQ(f.Calls(), Close(5));
  EXPECT_TRUE(logs.Contains("SmartNic: Received wrong object message type 24 from CairnDB"));
  EXPECT_TRUE(logs.Contains("SmartNic: Received empty object message from CairnDB"));
  EXPECT_TRUE(logs.Contains("SmartNic: Received unreadable backing message from CairnDB"));
  EXPECT_TRUE(logs.Contains("SmartNic: Receive delete for host switch id hs-z"));
  EXPECT_TRUE(logs.Contains("smartnicTable: Failed to find host switch id hs-z in deleting, do nothing"));
  EXPECT_TRUE(logs.Contains("SmartNic: Deleting vdb id 5 for host switch id hs-a"));
}

TEST(SmartNicOwner, AFailoverRewritesTheHostSwitchsRecords) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  f.Barrier({BackingUpdate("hs-a", 5)});
  Handle(*f.owner.GetDemux(), TransportNode(100, {{"hs-a", {50}}}), 7);
  Handle(*f.owner.GetDemux(), Switch(1, 50), 7);
  // Gets the records written with the cards in their first order, so that the lines taken further
  // down stem from the failover alone.
  f.owner.MonitorBarrierCB(false);
  f.writer->Take();
  f.Barrier({BackingUpdate("hs-a", 5, 7, 0xb1)});
  // The backing still names 0xa1 as active, but the current active card, 0xb1, now leads. Both
  // records that depend on hs-a are written again.
  EXPECT_EQ(f.writer->Take(), (Lines{Put218(1, "hs-a", {{0xb1, 0xa1}}), Put218(2, KeyText(1), {{0xb1, 0xa1}})}));
}

TEST(SmartNicOwner, TheHostsHeldFullSyncIsWrittenWhenItsLastCardVdbCloses) {
  OwnerFixture f;
  f.owner.ChannelStatusChangeCB(true);
  // The card of vdb 5 never delivers a barrier.
  f.Barrier({BackingUpdate("hs-a", 5)}, true);
  db::VifStateMsg vif;
  vif.set_id("vif-host");
  Mux::Requests own{xal::cairndb::PutRequest(vif, {1})};
  f.owner.WriteLocalConfig(true, own);
  f.Calls();
  f.writer->Take();
  // With the last card gone there is nothing left to wait for, and the close itself has to release
  // the held config.
  f.Barrier({BackingUpdate("hs-a", 5, 8)});
  EXPECT_EQ(f.Calls(), Close(5));
  const Lines written = f.writer->Take();
  // Searches instead of comparing the whole list, because other lines may be written along with
  // the host's record.
  EXPECT_NE(std::find(written.begin(), written.end(), PutOf(vif, {1})), written.end());
}

TEST(SmartNicOwner, ReportsAndListsReachTheOwnedObjects) {
  OwnerFixture f;
  f.owner.HandleLocalRuntimeErrorMsg(1, {});
  // No channel and no backing are needed: the host's error list goes straight through to the
  // writer.
  EXPECT_EQ(f.writer->Take(), (Lines{"status 1"}));
  std::list<RtfTableRow> rtf;
  f.owner.GetRtfTable(rtf);
  std::list<DemuxNodeInfo> nodes;
  f.owner.GetAllDemuxNodes(nodes);
  EXPECT_TRUE(nodes.empty());
  EXPECT_NE(f.owner.GetDemux(), nullptr);
  EXPECT_NE(f.owner.GetRtf(), nullptr);
}

}  // namespace
}  // namespace Havlo::test
