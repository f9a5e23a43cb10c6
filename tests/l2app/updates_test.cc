// What the module reports in Update messages, into the L2 runtime state: the session gate, one
// transaction per message, the walk's failures, the queues of unknown switches and of the
// module's full sync, and the fan-out of local routing-domain VTEPs; and the routing-domain
// lists the module gets per switch id.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "runtime/GlobalLock.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

const std::string kRd1 = "d1d1d1d1-0000-4000-8000-000000000001";
const std::string kRd2 = "d2d2d2d2-0000-4000-8000-000000000002";

Bytes VtepEntry(uint8_t n, uint32_t label = 0x10) {
  return Cat({H("0a 00 00"), {n}, Be32(label), Bytes(10), {2, 1, 0}, Host32(1), Bytes(32)});
}
Bytes VtepRecord(uint32_t vni, uint16_t removed, const std::vector<Bytes>& entries) {
  Bytes body = Cat({Be32(3), Be32(vni), Be16(removed)});
  for (const Bytes& e : entries) body = Cat({body, e});
  return Tlv(kDataVtepMbr, body);
}
Bytes VmMacRecord(uint32_t vni, uint8_t mac) {
  return Tlv(kDataVmMac, Cat({Be32(3), Be32(vni), Be16(0), H("02 00 00 00 00"), {mac}, Bytes(14), Host32(0), Bytes(16)}));
}
Bytes RdVtepRecord(uint32_t switchId, bool global, uint16_t removed, const std::vector<Bytes>& entries) {
  Bytes body = Cat({Bytes(16), Be32(switchId), {static_cast<uint8_t>(global)}, Be16(removed)});
  for (const Bytes& e : entries) body = Cat({body, e});
  return Tlv(kDataRdVtepMbr, body);
}
Bytes Update(std::initializer_list<Bytes> records) { return Msg(kMsgUpdate, Cat(records)); }

uint32_t VtepAddress(const CairnDBUpdateMsg& r) {
  db::LogSwitchVtepEntryMsg e;
  (void)e.ParseFromString(r.propertyValue);
  return e.vtep_ip().ipv4();
}

// (object type, object id, property, operation, VTEP address or 0) of each record.
using Row = std::tuple<uint32_t, std::string, uint32_t, uint32_t, uint32_t>;
std::vector<Row> Rows(const std::list<CairnDBUpdateMsg>& records) {
  std::vector<Row> out;
  for (const auto& r : records)
    out.emplace_back(r.objectType, r.objectId, r.propertyType, r.operation,
                     r.propertyType == L2::L2_VTEP ? VtepAddress(r) : 0);
  return out;
}

class UpdatesTest : public L2AppFixture {
 protected:
  // Two configured switches with joined VNIs 5001 and 5002 (switch id 3), session in sync.
  void JoinTwoSwitches() {
    ConfigureSwitches({{kLsText, 5001}, {kLs2Text, 5002}});
    OpenSession(true);
    Deliver(kernel::VniChange(5001, 3, 1));
    Deliver(kernel::VniChange(5002, 3, 1));
    runtime_.transactions.clear();
  }
};

TEST_F(UpdatesTest, NothingIsWrittenBeforeTheModuleAcknowledgesTheSession) {
  ConfigureSwitch(kLsText, 5001);
  LinkUp();
  LogCapture logs;
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(1)})}));
  EXPECT_TRUE(logs.Contains("l2: not ready to receive internal vxlan update message"));
  EXPECT_TRUE(Runtime().empty());
}

TEST_F(UpdatesTest, OneMessageIsOneRuntimeTransaction) {
  JoinTwoSwitches();
  LogCapture logs;
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(1)}), Tlv(kDataVif, Bytes(161)), VmMacRecord(5002, 7)}));
  ASSERT_EQ(runtime_.transactions.size(), 1u);
  EXPECT_EQ(logs.Count("l2: unsupported update data type 8"), 1u);
  const auto rows = Rows(runtime_.transactions[0].records);
  EXPECT_EQ(rows, (std::vector<Row>{{25, IdBytes(kLsText), 0, 1, 0},
                                    {25, IdBytes(kLsText), 302, 1, 0x0a000001},
                                    {25, IdBytes(kLs2Text), 0, 1, 0},
                                    {25, IdBytes(kLs2Text), 301, 1, 0}}));

  // The switch now has its object entry: the next report brings the entry alone.
  Deliver(Update({VtepRecord(5001, 1, {VtepEntry(1)})}));
  ASSERT_EQ(runtime_.transactions.size(), 2u);
  EXPECT_EQ(Rows(runtime_.transactions[1].records), (std::vector<Row>{{25, IdBytes(kLsText), 302, 2, 0x0a000001}}));
}

TEST_F(UpdatesTest, WalkFailures) {
  JoinTwoSwitches();
  struct Case {
    const char* name;
    Bytes msg;
    size_t written;  // records of the one transaction, 0: none
    const char* log;
  } cases[] = {
      {"a second record of length 2 ends the walk after writing the first",
       Update({VtepRecord(5001, 0, {VtepEntry(1)}), H("00 05 00 02")}), 2,
       "l2: TLV message validation failed at line 1833"},
      {"a second record running past the message", Update({VtepRecord(5001, 0, {VtepEntry(2)}), H("00 05 00 40 00")}),
       1, "l2: TLV message validation failed at line 1833"},
      {"a VTEP record of 9 payload bytes abandons the whole message",
       Update({VtepRecord(5001, 0, {VtepEntry(3)}), Tlv(kDataVtepMbr, Bytes(9))}), 0,
       "l2: invalid VXLAN_DATATYPE_VTEP_MBR message length 9"},
      {"a VM MAC record of 9 payload bytes", Update({Tlv(kDataVmMac, Bytes(9))}), 0,
       "l2: invalid VXLAN_DATATYPE_VMMAC message length 9"},
      {"a routing-domain record of 22 payload bytes", Update({Tlv(kDataRdVtepMbr, Bytes(22))}), 0,
       "l2: invalid VXLAN_DATATYPE_ROUTING_DOMAIN_VTEP_MBR message length 22"},
      {"an update without a record", H("00 05 00 04"), 0, "l2: TLV message validation failed at line 1833"},
      {"a VNI the module has not joined", Update({VtepRecord(7001, 0, {VtepEntry(4)})}), 0,
       "7001: ignore VTEP membership update due to no VNI join 7001"},
  };
  for (const auto& c : cases) {
    runtime_.transactions.clear();
    LogCapture logs;
    Deliver(c.msg);
    EXPECT_TRUE(logs.Contains(c.log)) << c.name;
    if (c.written == 0) {
      EXPECT_TRUE(runtime_.transactions.empty()) << c.name;
    } else {
      ASSERT_EQ(runtime_.transactions.size(), 1u) << c.name;
      EXPECT_EQ(runtime_.transactions[0].records.size(), c.written) << c.name;
    }
  }
  EXPECT_TRUE(Peer().QueuedVniMsgMap().empty());
}

TEST_F(UpdatesTest, ReportsOfAnUnknownSwitchWaitInTheQueueOfTheirVni) {
  OpenSession(true);
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(1)})}));
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(2)})}));
  EXPECT_TRUE(Runtime().empty());
  ASSERT_EQ(Peer().QueuedVniMsgMap().count(5001), 1u);
  EXPECT_EQ(Rows(Peer().QueuedVniMsgMap().at(5001)), (std::vector<Row>{{25, "", 0, 1, 0},
                                                                      {25, "", 302, 1, 0x0a000001},
                                                                      {25, "", 302, 1, 0x0a000002}}));
  // The switch's configuration names the records and writes them.
  ConfigureSwitch(kLsText, 5001);
  EXPECT_TRUE(Peer().QueuedVniMsgMap().empty());
  EXPECT_EQ(Runtime().size(), 3u);
}

TEST_F(UpdatesTest, TheModulesFullSyncIsWrittenAsOneFullSync) {
  ConfigureSwitch(kLsText, 5001);
  OpenSession(false);
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(1)})}));
  Deliver(Update({RdVtepRecord(3, true, 0, {VtepEntry(9)})}));
  EXPECT_TRUE(Runtime().empty());
  EXPECT_EQ(Peer().QueuedVniMsgMap().at(5001).front().objectId, IdBytes(kLsText));
  EXPECT_EQ(Peer().QueuedGlobalRdVtepUpdates().size(), 2u);
  runtime_.transactions.clear();
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  EXPECT_EQ(Runtime().size(), 4u);  // the switch, its VTEP, the global domain, its VTEP
  ASSERT_FALSE(runtime_.transactions.empty());
  EXPECT_TRUE(Peer().QueuedVniMsgMap().empty());
  EXPECT_TRUE(Peer().QueuedGlobalRdVtepUpdates().empty());
}

// Wherever the configuration lands against the module's first session, the runtime half's
// observers (the database write-back) see that session's full sync as a full sync: a write
// before it must not use up the cache's one full-sync report with an empty change list.
enum class ConfigArrives { kBeforeTheChannel, kAfterTheOpen, kDuringTheFullSync, kAfterTheFullSync };

class FirstFullSyncTest : public L2AppFixture, public ::testing::WithParamInterface<ConfigArrives> {
 protected:
  void ConfigureIf(ConfigArrives when) {
    if (GetParam() == when) ConfigureSwitch(kLsText, 5001);
  }
};

TEST_P(FirstFullSyncTest, TheModulesFirstFullSyncIsReportedAsOne) {
  ConfigureIf(ConfigArrives::kBeforeTheChannel);
  LinkUp();
  ConfigureIf(ConfigArrives::kAfterTheOpen);
  Deliver(kernel::SessionCtrl(kSessionOpenAck, Session()));
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(1)})}));
  ConfigureIf(ConfigArrives::kDuringTheFullSync);
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  ConfigureIf(ConfigArrives::kAfterTheFullSync);
  ASSERT_FALSE(runtime_.transactions.empty());
  EXPECT_TRUE(runtime_.transactions.front().fullSync);
  size_t fullSyncs = 0;
  for (const auto& t : runtime_.transactions) fullSyncs += t.fullSync;
  EXPECT_EQ(fullSyncs, 1u);
  EXPECT_EQ(Runtime().size(), 2u);  // the switch and its VTEP
}

INSTANTIATE_TEST_SUITE_P(Updates, FirstFullSyncTest,
                         ::testing::Values(ConfigArrives::kBeforeTheChannel, ConfigArrives::kAfterTheOpen,
                                           ConfigArrives::kDuringTheFullSync, ConfigArrives::kAfterTheFullSync));

TEST_F(UpdatesTest, GlobalDomainReportsWaitWhileTheRuntimeFullSyncIsPending) {
  // The module's full sync ends before the config cache is filled: the next write must be a
  // full sync, so the global domain's report is held.
  LinkUp();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, Session()));
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(Update({VtepRecord(5001, 0, {VtepEntry(1)})}));
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  ASSERT_TRUE(Peer().L2RuntimeFullSyncPending());
  LogCapture logs;
  Deliver(Update({RdVtepRecord(3, true, 0, {VtepEntry(9)})}));
  EXPECT_TRUE(logs.Contains("l2: L2 runtime statecache full sync not done, queue global routing domain update"));
  EXPECT_EQ(Peer().QueuedGlobalRdVtepUpdates().size(), 2u);
  EXPECT_TRUE(Runtime().empty());
  // The configuration arrives: the held records are written as the runtime full sync.
  ConfigureSwitch(kLsText, 5001);
  EXPECT_FALSE(Peer().L2RuntimeFullSyncPending());
  EXPECT_EQ(Runtime().size(), 4u);
}

class RoutingDomainVtepTest : public L2AppFixture {
 protected:
  // Two domains under switch id 7 (their switches' VNIs joined there); session in sync.
  void SetUp() override {
    L2AppFixture::SetUp();
    ConfigureSwitches({{kLsText, 5001, kRd1}, {kLs2Text, 5002, kRd2}});
    OpenSession(true);
    Deliver(kernel::VniChange(5001, 7, 1));
    Deliver(kernel::VniChange(5002, 7, 1));
    runtime_.transactions.clear();
  }
  std::vector<Row> Report(uint16_t removed, std::vector<Bytes> entries) {
    runtime_.transactions.clear();
    Deliver(Update({RdVtepRecord(7, false, removed, entries)}));
    return runtime_.transactions.empty() ? std::vector<Row>{} : Rows(runtime_.transactions[0].records);
  }
};

TEST_F(RoutingDomainVtepTest, ALocalVtepReachesEveryDomainOfItsSwitchAndReplacesTheOldOne) {
  ASSERT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRd1)).switchId, 7u);
  const std::string d1 = IdBytes(kRd1), d2 = IdBytes(kRd2);
  EXPECT_EQ(Report(0, {VtepEntry(1)}),
            (std::vector<Row>{{26, d1, 0, 1, 0}, {26, d1, 302, 1, 0x0a000001}, {26, d2, 0, 1, 0}, {26, d2, 302, 1, 0x0a000001}}));
  // A different VTEP: the old one is removed from each domain first.
  const auto replaced = Report(0, {VtepEntry(2)});
  EXPECT_EQ(replaced, (std::vector<Row>{{26, d1, 302, 2, 0x0a000001},
                                        {26, d1, 302, 1, 0x0a000002},
                                        {26, d2, 302, 2, 0x0a000001},
                                        {26, d2, 302, 1, 0x0a000002}}));
  // The same VTEP again: nothing changes in the runtime half, nothing is removed.
  EXPECT_TRUE(Report(0, {VtepEntry(2)}).empty());
  // Removal: one delete per domain, and nothing is remembered afterwards.
  EXPECT_EQ(Report(1, {VtepEntry(2)}), (std::vector<Row>{{26, d1, 302, 2, 0x0a000002}, {26, d2, 302, 2, 0x0a000002}}));
  EXPECT_TRUE(Peer().LocalRDVTEP().empty());
  EXPECT_TRUE(Report(1, {VtepEntry(2)}).empty());
}

TEST_F(UpdatesTest, WithoutRoutingDomainsALocalVtepIsOnlyRemembered) {
  OpenSession(true);
  LogCapture logs;
  Deliver(Update({RdVtepRecord(7, false, 0, {VtepEntry(1)})}));
  EXPECT_TRUE(Runtime().empty());
  EXPECT_EQ(Peer().LocalRDVTEP().count(7), 1u);
  EXPECT_TRUE(logs.Contains("l2: record added local routing domain VTEP"));
  // A domain gets switch id 7 when its switch's VNI joins: the remembered VTEP is written.
  ConfigureSwitches({{kLsText, 5001, kRd1}});
  Deliver(kernel::VniChange(5001, 7, 1));
  EXPECT_EQ(Runtime().size(), 2u);
  runtime_.transactions.clear();
  // A different VTEP now replaces the remembered one in the domain.
  Deliver(Update({RdVtepRecord(7, false, 0, {VtepEntry(2)})}));
  ASSERT_EQ(runtime_.transactions.size(), 1u);
  EXPECT_EQ(Rows(runtime_.transactions[0].records),
            (std::vector<Row>{{26, IdBytes(kRd1), 302, 2, 0x0a000001}, {26, IdBytes(kRd1), 302, 1, 0x0a000002}}));
}

TEST_F(UpdatesTest, ADomainGettingItsSwitchIdDuringTheFullSyncKeepsItsLocalVtep) {
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  OpenSession(true);
  Deliver(Update({RdVtepRecord(7, false, 0, {VtepEntry(1)})}));  // remembered: no domain has switch id 7
  // The next session: the VNI joins under switch id 7 while the module's full sync runs.
  app_->SimulateOutOfSync();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, Session()));
  Deliver(kernel::VniChange(5001, 7, 1));
  EXPECT_EQ(Peer().QueuedRdVtepUpdates().size(), 2u);
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  size_t domainEntries = 0;
  for (const auto& e : Runtime()) domainEntries += e.objectType == L2::ROUTING_DOMAIN_VTEP;
  EXPECT_EQ(domainEntries, 2u);  // the domain and its VTEP survive the full sync's write
}

// Each record of an Update, cut short or lying about its length, is read within the bytes
// received once the module has acknowledged the session: a record that runs past the message
// fails its header check, one too short for its fields abandons the message, an entry cut
// short is dropped, and a removed count beyond the record's entries reads all of them as
// removed.
TEST_F(UpdatesTest, CutAndLyingUpdatesStayInsideTheirBytes) {
  JoinTwoSwitches();
  const std::string kHeader = "l2: TLV message validation failed at line 1833";
  struct Case {
    const char* name;
    Bytes msg;
    size_t from;        // where the entries start in the record
    size_t entry;       // bytes of one entry
    size_t minPayload;  // payload bytes the record's fields need
    std::string shortLog;
    std::string walker;
  } cases[] = {
      {"VTEP membership", Update({VtepRecord(5001, 1, {VtepEntry(1), VtepEntry(2)})}), 14, 57, 10,
       "l2: invalid VXLAN_DATATYPE_VTEP_MBR message length ", "VTEPUpdateTLV2PB"},
      {"VTEP membership, all added", Update({VtepRecord(5002, 0, {VtepEntry(1), VtepEntry(2), VtepEntry(3)})}), 14,
       57, 10, "l2: invalid VXLAN_DATATYPE_VTEP_MBR message length ", "VTEPUpdateTLV2PB"},
      {"VM MAC", Update({VmMacRecord(5001, 1)}), 14, 40, 10, "l2: invalid VXLAN_DATATYPE_VMMAC message length ",
       "VMMACUpdateTLV2PB"},
      {"routing-domain VTEP", Update({RdVtepRecord(3, false, 1, {VtepEntry(1)})}), 27, 57, 23,
       "l2: invalid VXLAN_DATATYPE_ROUTING_DOMAIN_VTEP_MBR message length ", "RoutingVTEPUpdateTLV2PB"},
      {"global routing-domain VTEP", Update({RdVtepRecord(3, true, 0, {VtepEntry(1)})}), 27, 57, 23,
       "l2: invalid VXLAN_DATATYPE_ROUTING_DOMAIN_VTEP_MBR message length ", "RoutingVTEPUpdateTLV2PB"},
  };
  // The VTEP entries of a transaction: the last byte of each address names its entry.
  const auto entriesOf = [](const std::list<CairnDBUpdateMsg>& records) {
    std::vector<uint32_t> out;
    for (const auto& r : records)
      if (r.propertyType == L2::L2_VTEP) out.push_back(VtepAddress(r) & 0xff);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t removed = GetBe16(c.msg.data() + 4 + c.from - 2);
    for (size_t cut = 4; cut < c.msg.size(); ++cut) {
      SCOPED_TRACE(cut);
      Bytes honest(c.msg.begin(), c.msg.begin() + static_cast<long>(cut));
      PutBe16(honest.data() + 2, static_cast<uint16_t>(cut));
      {
        // The record now runs past the message: a header failure, nothing read or written.
        runtime_.transactions.clear();
        LogCapture logs;
        Deliver(honest);
        EXPECT_EQ(logs.Count(kHeader), 1u);
        EXPECT_TRUE(runtime_.transactions.empty());
      }
      if (cut < 8) continue;
      // The record fits, its fields and counts do not.
      Bytes lying = honest;
      const size_t recordLen = cut - 4;
      PutBe16(lying.data() + 6, static_cast<uint16_t>(recordLen));
      runtime_.transactions.clear();
      LogCapture logs;
      Deliver(lying);
      EXPECT_EQ(logs.Count(kHeader), 0u);
      const size_t payload = recordLen - 4;
      if (payload < c.minPayload) {
        EXPECT_EQ(logs.Count(c.shortLog + std::to_string(payload)), 1u);
        EXPECT_TRUE(runtime_.transactions.empty());
        continue;
      }
      const size_t whole = recordLen > c.from ? (recordLen - c.from) / c.entry : 0;
      EXPECT_EQ(logs.Count(c.walker + ": removed entry count " + std::to_string(removed) + " is more than the " +
                           std::to_string(whole) + " entries of the record"),
                removed > whole ? 1u : 0u);
      ASSERT_LE(runtime_.transactions.size(), 1u);
      if (runtime_.transactions.empty()) continue;
      const std::vector<uint32_t> read = entriesOf(runtime_.transactions[0].records);
      EXPECT_LE(read.size(), whole);
      for (uint32_t e : read) EXPECT_LE(e, whole);  // only entries wholly inside the record
    }
  }
  // What the cut messages left: the switch entries and, of the added entries, only the ones
  // that were whole at some cut (the last entry of each message never is).
  std::vector<std::pair<std::string, uint32_t>> held;
  for (const L2StateCacheEntry& e : Runtime()) {
    db::LogSwitchVtepEntryMsg v;
    (void)v.ParseFromString(e.propertyValue);
    held.emplace_back(e.objectId, e.propertyType == L2::L2_VTEP ? v.vtep_ip().ipv4() & 0xff : 0);
  }
  std::sort(held.begin(), held.end());
  std::vector<std::pair<std::string, uint32_t>> want = {{IdBytes(kLsText), 0}, {IdBytes(kLs2Text), 0},
                                                        {IdBytes(kLs2Text), 1}, {IdBytes(kLs2Text), 2}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(held, want);

  // Removed counts that lie: every entry of the record reads as removed, so the two entries the
  // cuts had added are the removals reported.
  std::vector<std::pair<std::string, uint32_t>> removals;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes counts = c.msg;
    PutBe16(counts.data() + 4 + c.from - 2, 0xffff);
    const size_t entries = (counts.size() - 4 - c.from) / c.entry;
    runtime_.transactions.clear();
    LogCapture logs;
    Deliver(counts);
    EXPECT_EQ(logs.Count(c.walker + ": removed entry count 65535 is more than the " + std::to_string(entries) +
                         " entries of the record"),
              1u);
    for (const auto& t : runtime_.transactions) {
      for (const auto& r : t.records) {
        EXPECT_EQ(r.operation, OPERATION_DELETE);
        removals.emplace_back(r.objectId, r.propertyType == L2::L2_VTEP ? VtepAddress(r) & 0xff : 0);
      }
    }
  }
  EXPECT_EQ(removals, (std::vector<std::pair<std::string, uint32_t>>{{IdBytes(kLs2Text), 1}, {IdBytes(kLs2Text), 2}}));
}

// ---- Routing-domain lists ----

TEST_F(UpdatesTest, RoutingDomainListsPerSwitchId) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::string d3 = "d3d3d3d3-0000-4000-8000-000000000003";
  ConfigureSwitches({{kLsText, 5001, kRd1}, {kLs2Text, 5002, kRd2}, {"33333333-3333-4333-8333-333333333333", 5003, d3}});
  OpenSession(true);
  Deliver(kernel::VniChange(5001, 1, 1));
  Deliver(kernel::VniChange(5002, 1, 1));
  Deliver(kernel::VniChange(5003, 2, 1));
  sent_.Clear();
  app_->SendRoutingDomainLists();
  const auto lists = sent_.OfType(kMsgUpdate);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], Cat({H("00 05 00 2d 00 0a 00 29 00 00 00 01 00"), H("d1 d1 d1 d1 00 00 40 00 80 00 00 00 00 00 00 01"),
                           H("d2 d2 d2 d2 00 00 40 00 80 00 00 00 00 00 00 02")}));
  EXPECT_EQ(lists[1], Cat({H("00 05 00 1d 00 0a 00 19 00 00 00 02 00"), H("d3 d3 d3 d3 00 00 40 00 80 00 00 00 00 00 00 03")}));

  // The domain of switch id 2 goes: switch id 2 still gets a list, an empty one.
  SwitchProperty({"33333333-3333-4333-8333-333333333333", 5003, d3}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_DELETE);
  sent_.Clear();
  app_->SendRoutingDomainLists();
  const auto after = sent_.OfType(kMsgUpdate);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], H("00 05 00 0d 00 0a 00 09 00 00 00 02 00"));
}

TEST_F(UpdatesTest, ManyDomainsOnOneSwitchIdAreSplitIntoListsThatFit) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::vector<SwitchConfig> switches;
  for (uint32_t i = 0; i < 5000; ++i) {
    char ls[40], rd[40];
    std::snprintf(ls, sizeof ls, "11111111-0000-4000-8000-%012u", i);
    std::snprintf(rd, sizeof rd, "dddddddd-0000-4000-8000-%012u", i);
    switches.push_back({ls, 10000 + i, rd});
  }
  {
    ScopedLogLevel quiet(kLogError);
    ConfigureSwitches(switches);
    OpenSession(true);
    for (uint32_t i = 0; i < 5000; ++i) Deliver(kernel::VniChange(10000 + i, 4, 1));
    sent_.Clear();
    app_->SendRoutingDomainLists();
  }
  const auto lists = sent_.OfType(kMsgUpdate);
  ASSERT_EQ(lists.size(), 2u);
  size_t ids = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    const Bytes& m = lists[i];
    ASSERT_EQ(m.size(), MsgLength(m.data()));
    EXPECT_EQ(GetBe16(m.data() + 6), m.size() - 4);
    EXPECT_EQ(GetBe32(m.data() + 8), 4u);
    EXPECT_EQ(m[12], i + 1 < lists.size() ? 1 : 0);  // 1: the list goes on in the next one
    ids += (m.size() - 13) / 16;
  }
  EXPECT_EQ(ids, 5000u);
  EXPECT_EQ(lists[0].size(), 13u + 16u * 4095u);
}

}  // namespace
}  // namespace Havlo::test
