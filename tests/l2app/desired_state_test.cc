// The desired L2 state to the module: the records of logical-switch FIBs and routing domains,
// VTEP groups and their associations, the MAC rule of one batch, the order of joins, records
// and leaves, and the replay of a switch's FIB when its VNI joins.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "runtime/GlobalLock.h"
#include "tests/decoder_l3/DecoderCases.h"  // ScopedTracer
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

constexpr uint32_t kTepLabel = 2u << 17 | 5;  // kind 2: a TEP-group label

std::string VmMac(uint64_t mac, uint32_t vtep, std::optional<uint32_t> label = std::nullopt) {
  db::LogSwitchMacEntryMsg m;
  m.mutable_mac()->set_mac(mac);
  if (vtep != 0) m.mutable_vtep_ip()->set_ipv4(vtep);
  m.mutable_vtep_mac()->set_mac(0x0200000000eeull);
  if (label) m.set_vtep_label(*label);
  return m.SerializeAsString();
}
std::string VmIp(uint32_t ipv4, uint64_t mac) {
  db::LogSwitchIpEntryMsg m;
  m.mutable_ip()->set_ipv4(ipv4);
  m.mutable_mac()->set_mac(mac);
  return m.SerializeAsString();
}
std::string Group(uint32_t label, uint32_t type, size_t members) {
  db::VtepGroupMsg g;
  g.set_label(label);
  g.set_group_type(type);
  g.set_ha_mode(1);
  g.set_activeness_protocol(1);
  for (size_t i = 0; i < members; ++i) {
    auto* e = g.add_vtep_entries();
    e->mutable_vtep_ip()->set_ipv4(0x0a010000 + static_cast<uint32_t>(i));
    e->mutable_vtep_label()->set_label(100 + static_cast<uint32_t>(i));
    e->set_vtep_flags(0x1ff);
  }
  return g.SerializeAsString();
}

CairnDBUpdateMsg Fib(const std::string& lsText, uint32_t property, uint32_t op, const std::string& value = {}) {
  return CairnDBUpdateMsg(L2::LOG_SWITCH_FIB, IdBytes(lsText), op, property, value);
}
CairnDBUpdateMsg RdFib(const std::string& rdText, uint32_t property, uint32_t op, const std::string& value = {}) {
  return CairnDBUpdateMsg(L2::ROUTING_DOMAIN_FIB, IdBytes(rdText), op, property, value);
}
CairnDBUpdateMsg GroupRecord(uint32_t label, uint32_t op, const std::string& value) {
  return CairnDBUpdateMsg(L2::L2_VTEP_GROUP_OBJECT, std::to_string(label), op, L2::L2_VTEP_GROUP, value);
}

// The data types of the Update messages sent, and their records.
Bytes RecordOf(const Bytes& update) { return Bytes(update.begin() + 4, update.end()); }

class DesiredStateTest : public L2AppFixture {
 protected:
  // A switch with VNI 5001 joined under switch id 3, session in sync; its FIB object exists.
  void SetUp() override {
    L2AppFixture::SetUp();
    ConfigureSwitch(kLsText, 5001);
    OpenSession(true);
    Deliver(kernel::VniChange(5001, 3, 1));
    DesiredL2({Fib(kLsText, 0, OPERATION_UPDATE)});
    sent_.Clear();
  }
  std::vector<Bytes> Send(std::list<CairnDBUpdateMsg> records) {
    sent_.Clear();
    DesiredL2(std::move(records));
    return sent_.All();
  }
};

TEST_F(DesiredStateTest, RecordsOfALogicalSwitchFib) {
  const Bytes vtepHead = H("00 05 00 4b 00 05 00 47 00 00 00 03 00 00 13 89");
  const Bytes vtepRecord = Cat({H("0a 00 00 07 00 00 00 10 00 00 00 00 00 00 00 00 00 00 02 01 00"), Host32(1), Bytes(32)});
  struct Case {
    const char* name;
    CairnDBUpdateMsg record;
    Bytes want;
  } cases[] = {
      {"vtep", Fib(kLsText, L2::L2_VTEP, OPERATION_UPDATE, VtepValue(0x0a000007, 0x10)),
       Cat({vtepHead, H("00 00"), vtepRecord})},
      {"vtep removed", Fib(kLsText, L2::L2_VTEP, OPERATION_DELETE, VtepValue(0x0a000007, 0x10)),
       Cat({vtepHead, H("00 01"), vtepRecord})},
      {"vm ip", Fib(kLsText, L2::L2_VM_IP, OPERATION_UPDATE, VmIp(0x0a000105, 0x020000000005ull)),
       H("00 05 00 1c 00 02 00 18 00 00 00 03 00 00 13 89 00 00 0a 00 01 05 02 00 00 00 00 05")},
      {"vm mac behind a vtep", Fib(kLsText, L2::L2_VM_MAC, OPERATION_UPDATE, VmMac(0x020000000009ull, 0x0a000007)),
       Cat({H("00 05 00 3a 00 04 00 36 00 00 00 03 00 00 13 89 00 00 02 00 00 00 00 09 02 00 00 00 00 ee 0a 00 00 07 "
              "00 00 00 00"),
            Host32(1), Bytes(16)})},
      // A label that is no TEP group stands for the VTEP: the MACs go with it, no address.
      {"vm mac with a vtep label", Fib(kLsText, L2::L2_VM_MAC, OPERATION_UPDATE, VmMac(0x02000000000aull, 0x0a000007, 0x77)),
       Cat({H("00 05 00 3a 00 04 00 36 00 00 00 03 00 00 13 89 00 00 02 00 00 00 00 0a 02 00 00 00 00 ee 00 00 00 00 "
              "00 00 00 77"),
            Host32(0), Bytes(16)})},
  };
  for (const auto& c : cases) {
    const auto sent = Send({c.record});
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0], c.want) << c.name;
  }
  LogCapture logs;
  EXPECT_TRUE(Send({Fib(kLsText, 305, OPERATION_UPDATE, "x")}).empty());
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00007", "Unsupported operation type 305"));
}

TEST_F(DesiredStateTest, AnUnjoinedVniSendsNothingAndItsFibIsReplayedOnJoin) {
  ConfigureSwitches({{kLsText, 5001}, {kLs2Text, 5002}}, false);
  EXPECT_TRUE(Send({Fib(kLs2Text, 0, OPERATION_UPDATE), Fib(kLs2Text, L2::L2_VM_MAC, OPERATION_UPDATE, VmMac(9, 0x0a000007)),
                    Fib(kLs2Text, L2::L2_VM_IP, OPERATION_UPDATE, VmIp(0x0a000105, 9))})
                  .empty());
  sent_.Clear();
  Deliver(kernel::VniChange(5002, 4, 1));
  const auto types = Types(sent_.All());
  // The VNI's join, link and controller messages, then the two FIB records.
  EXPECT_EQ(types, (std::vector<uint16_t>{1003, 1004, 2001, kDataVmMac, kDataVmIpv4}));
}

TEST_F(DesiredStateTest, VtepGroupsAreSentOnTheirFirstAssociation) {
  LogCapture logs;
  EXPECT_TRUE(Send({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 20))}).empty());  // only recorded
  const auto first = Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  ASSERT_EQ(Types(first), (std::vector<uint16_t>{kDataVtepGroup, kDataLsVtepGroup}));
  const Bytes group = RecordOf(first[0]);
  ASSERT_EQ(group.size(), 597u);
  EXPECT_EQ(Bytes(group.begin(), group.begin() + 21),
            H("00 0c 02 55 00 00 00 03 00 00 00 01 00 00 00 42 01 01 01 00 10"));  // 16 of 20 members
  EXPECT_EQ(Bytes(group.begin() + 21, group.begin() + 57),
            Cat({H("00 00 00 64 0a 01 00 00 00 00 00 00 00 00 02 ff"), Host32(1), Bytes(16)}));
  EXPECT_EQ(RecordOf(first[1]), H("00 0e 00 12 00 00 00 03 00 00 13 89 00 00 00 00 00 42"));

  // A second switch associating the same ordinary group: only the association.
  ConfigureSwitches({{kLsText, 5001}, {kLs2Text, 5002}}, false);
  Deliver(kernel::VniChange(5002, 4, 1));
  DesiredL2({Fib(kLs2Text, 0, OPERATION_UPDATE)});
  EXPECT_EQ(Types(Send({Fib(kLs2Text, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))})),
            (std::vector<uint16_t>{kDataLsVtepGroup}));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 2u);

  // An update of a referenced group is re-sent; its last association's delete sends the group's delete.
  EXPECT_EQ(Types(Send({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 2))})), (std::vector<uint16_t>{kDataVtepGroup}));
  EXPECT_EQ(Types(Send({Fib(kLs2Text, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))})),
            (std::vector<uint16_t>{kDataLsVtepGroup}));
  const auto last = Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))});
  ASSERT_EQ(Types(last), (std::vector<uint16_t>{kDataLsVtepGroup, kDataVtepGroup}));
  EXPECT_EQ(RecordOf(last[1]), H("00 0c 00 10 00 00 00 03 00 01 00 00 00 00 00 42"));  // under switch id 3
  EXPECT_TRUE(logs.Contains("l2: VTEP Group (66, type: 1) is Added action is 1"));
}

TEST_F(DesiredStateTest, AGroupIsDefinedBeforeTheAssociationsOfItsBatchAndRemovedAfterThem) {
  // As a database full sync brings them: the table's association before the group.
  const auto sent = Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42)),
                          GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  EXPECT_EQ(Types(sent), (std::vector<uint16_t>{kDataVtepGroup, kDataLsVtepGroup}));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  // Both go in one batch: the association's delete first, then the group's (the last
  // association's delete sends it, and the group's own delete again).
  const auto gone = Send({GroupRecord(0x42, OPERATION_DELETE, std::string()),
                          Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))});
  EXPECT_EQ(Types(gone), (std::vector<uint16_t>{kDataLsVtepGroup, kDataVtepGroup, kDataVtepGroup}));
  EXPECT_EQ(Peer().VtepGroupMap().count("66"), 0u);
}

TEST_F(DesiredStateTest, AGroupArrivingAfterItsAssociationIsSentThen) {
  LogCapture logs;
  EXPECT_EQ(Types(Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))})),
            (std::vector<uint16_t>{kDataLsVtepGroup}));
  EXPECT_TRUE(logs.Contains("l2: VTEP Group config does not exist 66/1"));
  // The group in a later transaction: the association counts, and the group goes out now.
  const auto sent = Send({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kDataVtepGroup}));
  EXPECT_EQ(GetBe32(sent[0].data() + 8), 3u);  // under the switch's switch id
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  EXPECT_EQ(Types(Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))})),
            (std::vector<uint16_t>{kDataLsVtepGroup, kDataVtepGroup}));
  // A group no one uses yet is only recorded.
  EXPECT_TRUE(Send({GroupRecord(0x43, OPERATION_UPDATE, Group(0x43, 1, 1))}).empty());
}

TEST_F(DesiredStateTest, AGroupArrivingAfterSeveralAssociationsCountsThoseOfItsLabel) {
  ConfigureSwitches({{kLsText, 5001, kRdText}, {kLs2Text, 5002}}, false);
  Deliver(kernel::VniChange(5002, 4, 1));
  ASSERT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).switchId, 3u);
  // The domain's association first, then the second switch's before the first's.
  Send({RdFib(kRdText, 0, OPERATION_UPDATE), Fib(kLs2Text, 0, OPERATION_UPDATE),
        RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42)),
        Fib(kLs2Text, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42)),
        Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x43)),
        Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  // The switches in the order they named the group, then the domain: sent once, under the
  // switch id of the switch that named it first.
  const auto sent = Send({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kDataVtepGroup}));
  EXPECT_EQ(GetBe32(sent[0].data() + 8), 4u);
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 3u);
  EXPECT_EQ(Peer().VtepGroupMap().at("66").switchId, 4u);
  const auto other = Send({GroupRecord(0x43, OPERATION_UPDATE, Group(0x43, 1, 1))});
  ASSERT_EQ(Types(other), (std::vector<uint16_t>{kDataVtepGroup}));
  EXPECT_EQ(GetBe32(other[0].data() + 8), 3u);
  EXPECT_EQ(Peer().VtepGroupMap().at("67").refCount, 1u);
}

TEST_F(DesiredStateTest, TepGroupsAreSentOnEveryAssociationAndKeptWhileReferenced) {
  DesiredL2({GroupRecord(kTepLabel, OPERATION_UPDATE, Group(kTepLabel, 3, 40))});
  const auto first = Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(kTepLabel))});
  ASSERT_EQ(Types(first), (std::vector<uint16_t>{kDataVtepGroup, kDataLsVtepGroup}));
  const Bytes group = RecordOf(first[0]);
  ASSERT_EQ(group.size(), 1845u);
  EXPECT_EQ(group[16], 3);
  EXPECT_EQ(group[17], 2);  // a TEP group: ha mode 2, no activeness protocol
  EXPECT_EQ(group[18], 0);
  EXPECT_EQ(group[20], 32);  // 32 of 40 members
  EXPECT_EQ(Bytes(group.begin() + 21, group.begin() + 25), H("0a 01 00 00"));

  ConfigureSwitches({{kLsText, 5001}, {kLs2Text, 5002}}, false);
  Deliver(kernel::VniChange(5002, 4, 1));
  DesiredL2({Fib(kLs2Text, 0, OPERATION_UPDATE)});
  EXPECT_EQ(Types(Send({Fib(kLs2Text, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(kTepLabel))})),
            (std::vector<uint16_t>{kDataVtepGroup, kDataLsVtepGroup}));
  // Deleting a referenced TEP group keeps it and sends nothing.
  ScopedLogLevel trace(kLogTrace);
  LogCapture logs;
  EXPECT_TRUE(Send({GroupRecord(kTepLabel, OPERATION_DELETE, std::string())}).empty());
  EXPECT_EQ(Peer().VtepGroupMap().count(std::to_string(kTepLabel)), 1u);
  EXPECT_TRUE(logs.Contains("in use (" + std::to_string(kTepLabel) + "/2)"));
}

TEST_F(DesiredStateTest, DeletingAReferencedOrdinaryGroupSendsItsDelete) {
  DesiredL2({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  const auto sent = Send({GroupRecord(0x42, OPERATION_DELETE, std::string())});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(RecordOf(sent[0]), H("00 0c 00 10 00 00 00 03 00 01 00 00 00 00 00 42"));
  EXPECT_EQ(Peer().VtepGroupMap().count("66"), 0u);
  // The association's delete without the group: the association goes, with an error.
  LogCapture logs;
  EXPECT_EQ(Types(Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))})),
            (std::vector<uint16_t>{kDataLsVtepGroup}));
  EXPECT_TRUE(logs.Contains("l2: VTEP Group config does not exist 66/2"));
}

TEST_F(DesiredStateTest, AnAssociationDeleteAtCountZeroStillDeletesTheGroup) {
  DesiredL2({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  // A new session: the module will be given every association again, so none is counted yet.
  app_->SimulateOutOfSync();
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 0u);
  Deliver(kernel::SessionCtrl(kSessionOpenAck, Session()));
  const auto sent = Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))});
  EXPECT_EQ(Types(sent), (std::vector<uint16_t>{kDataLsVtepGroup, kDataVtepGroup}));
}

TEST_F(DesiredStateTest, AReSyncCountsEveryAssociationOnceAndSendsItsGroupAgain) {
  DesiredL2({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1)),
             Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  // The module's next session joins the VNI again: the group goes out before its association.
  app_->SimulateOutOfSync();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, Session()));
  sent_.Clear();
  Deliver(kernel::VniChange(5001, 3, 1));
  const auto types = Types(sent_.All());
  EXPECT_EQ(std::vector<uint16_t>(types.end() - 2, types.end()), (std::vector<uint16_t>{kDataVtepGroup, kDataLsVtepGroup}));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  // A duplicate join does not count it twice: one delete removes the group.
  Deliver(kernel::VniChange(5001, 3, 1));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  EXPECT_EQ(Types(Send({Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))})),
            (std::vector<uint16_t>{kDataLsVtepGroup, kDataVtepGroup}));
}

TEST_F(DesiredStateTest, ASwitchLosingItsVniLetsGoOfItsGroups) {
  const std::string ls3 = "33333333-3333-4333-8333-333333333333";
  ConfigureSwitches({{kLsText, 5001}, {kLs2Text, 5002}, {ls3, 5003}}, false);
  Deliver(kernel::VniChange(5002, 4, 1));
  DesiredL2({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1)), Fib(kLs2Text, 0, OPERATION_UPDATE),
             Fib(ls3, 0, OPERATION_UPDATE), Fib(kLsText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42)),
             Fib(kLs2Text, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42)),
             Fib(ls3, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  ASSERT_EQ(Peer().VtepGroupMap().at("66").refCount, 2u);  // VNI 5003 has not joined
  LogCapture logs;
  // The VNI of a switch that shares the group: its association goes.
  sent_.Clear();
  SwitchProperty({kLs2Text, 5002}, Prop::LS_VNI, OPERATION_DELETE);
  auto sent = sent_.All();
  ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kDataLsVtepGroup}));
  EXPECT_EQ(RecordOf(sent[0]), H("00 0e 00 12 00 00 00 04 00 00 13 8a 00 01 00 00 00 42"));
  EXPECT_TRUE(logs.Contains("l2: Disassociate LS(5002)/VG(66)"));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  // The group's last switch: its association, then the group's delete.
  sent_.Clear();
  SwitchProperty({kLsText, 5001}, Prop::LS_VNI, OPERATION_DELETE);
  sent = sent_.All();
  ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kDataLsVtepGroup, kDataVtepGroup}));
  EXPECT_EQ(RecordOf(sent[0]), H("00 0e 00 12 00 00 00 03 00 00 13 89 00 01 00 00 00 42"));
  EXPECT_EQ(RecordOf(sent[1]), H("00 0c 00 10 00 00 00 03 00 01 00 00 00 00 00 42"));
  // A VNI the module has not joined: nothing.
  sent_.Clear();
  SwitchProperty({ls3, 5003}, Prop::LS_VNI, OPERATION_DELETE);
  EXPECT_TRUE(sent_.All().empty());
}

TEST_F(DesiredStateTest, TheTepLabelsOfADetachedDomainLetGoOfTheirGroups) {
  DesiredL2({GroupRecord(kTepLabel, OPERATION_UPDATE, Group(kTepLabel, 1, 1)),
             GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  SwitchProperty({kLsText, 5001, kRdText}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_UPDATE);
  Send({RdFib(kRdText, 0, OPERATION_UPDATE), RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(kTepLabel)),
        RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  ASSERT_EQ(Peer().VtepGroupMap().at(std::to_string(kTepLabel)).refCount, 1u);
  // The domain's last switch leaves: the domain goes before the database deletes its labels.
  SwitchProperty({kLsText, 5001, kRdText}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_DELETE);
  ASSERT_EQ(Peer().RoutingDomainMap().count(IdBytes(kRdText)), 0u);
  LogCapture logs;
  // A TEP-group label lets go of its group (its last user: the group's delete, under the switch
  // id the group entry holds); an ordinary label of a domain that is gone is dropped.
  const auto sent = Send({RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(kTepLabel)),
                          RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42))});
  ASSERT_EQ(Types(sent), (std::vector<uint16_t>{kDataVtepGroup}));
  const uint32_t switchId = Peer().VtepGroupMap().at(std::to_string(kTepLabel)).switchId;
  EXPECT_EQ(RecordOf(sent[0]), Cat({H("00 0c 00 10"), Be32(switchId), H("00 01 00 00"), Be32(kTepLabel)}));
  EXPECT_EQ(Peer().VtepGroupMap().at(std::to_string(kTepLabel)).refCount, 0u);
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 1u);
  EXPECT_TRUE(logs.Contains("l2: RD(" + kRdText + ")/VG(" + std::to_string(kTepLabel) + ") is to be unrefed after RD is deleted"));
  // A TEP-group label whose group is not there (its update, for a domain that is gone, is dropped).
  EXPECT_TRUE(Send({RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(kTepLabel + 1))}).empty());
  LogCapture missing;
  EXPECT_TRUE(Send({RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(kTepLabel + 1))}).empty());
  EXPECT_TRUE(missing.Contains("l2: TEP Group (" + std::to_string(kTepLabel + 1) + ") config does not exist"));
}

TEST_F(DesiredStateTest, ADeleteThenAddOfOneMacWithAnotherTepFlagGoesOutAddFirst) {
  LogCapture logs;
  DesiredL2({Fib(kLsText, L2::L2_VM_MAC, OPERATION_UPDATE, VmMac(9, 0x0a000007))});
  const auto sent = Send({Fib(kLsText, L2::L2_VM_MAC, OPERATION_DELETE, VmMac(9, 0x0a000007)),
                          Fib(kLsText, L2::L2_VM_MAC, OPERATION_UPDATE, VmMac(9, 0, kTepLabel))});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(GetBe16(sent[0].data() + 16), 0);  // the add (removed count 0) first
  EXPECT_EQ(GetBe16(sent[1].data() + 16), 1);
  EXPECT_TRUE(logs.Contains("l2 Tep Group Enable"));
  // The same flag: the order stays.
  const auto same = Send({Fib(kLsText, L2::L2_VM_MAC, OPERATION_DELETE, VmMac(9, 0, kTepLabel)),
                          Fib(kLsText, L2::L2_VM_MAC, OPERATION_UPDATE, VmMac(9, 0x0a000008, kTepLabel))});
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(GetBe16(same[0].data() + 16), 1);
}

TEST_F(DesiredStateTest, RoutingDomainJoinGoesBeforeTheRecordsAndLeaveAfter) {
  ConfigureSwitches({{kLsText, 5001, kRdText}}, false);
  ASSERT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).switchId, 3u);
  DesiredL2({GroupRecord(0x42, OPERATION_UPDATE, Group(0x42, 1, 1))});
  const auto sent = Send({Fib(kLsText, L2::L2_VTEP, OPERATION_UPDATE, VtepValue(0x0a000007, 0x10)),
                          RdFib(kRdText, 0, OPERATION_UPDATE),
                          RdFib(kRdText, L2::L2_VTEP, OPERATION_UPDATE, VtepValue(0x0a000008, 0x11)),
                          RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_UPDATE, LabelValue(0x42))});
  // The switch's routing-domain item goes at once, then the join, then the Update records.
  EXPECT_EQ(Types(sent), (std::vector<uint16_t>{1002, 1014, kDataVtepMbr, kDataRdVtepMbr, kDataVtepGroup,
                                                kDataRdVtepGroup}));
  EXPECT_EQ(sent[1], H("00 0e 00 1a 00 00 00 03 01 " + kRdHex + " 00"));
  EXPECT_EQ(RecordOf(sent[5]), H("00 0f 00 1e 00 00 00 03 " + kRdHex + " 00 00 00 00 00 42"));
  const auto gone = Send({RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, OPERATION_DELETE, LabelValue(0x42)), RdFib(kRdText, 0, OPERATION_DELETE)});
  EXPECT_EQ(Types(gone), (std::vector<uint16_t>{kDataRdVtepGroup, kDataVtepGroup, kDataRdVtepMbr, 1014}));
}

TEST_F(DesiredStateTest, EachRecordsSpanIsTaggedWithItsObject) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ScopedTracer tracer;
  db::SpanContextMsg span;
  span.set_trace_id_high(1);
  span.set_trace_id_low(2);
  span.set_span_id(77);
  CairnDBUpdateMsg r = Fib(kLsText, L2::L2_VM_IP, OPERATION_UPDATE, VmIp(0x0a000105, 5));
  r.spanContext = span.SerializeAsString();
  std::list<CairnDBUpdateMsg> records = {r};
  app_->ProcessL2DesiredStateUpdate(records, false);
  std::vector<std::pair<std::string, std::string>> tags;
  for (const auto& [info, tag] : tracer->ForeignTags())
    if (info.spanId == 77) tags.push_back(tag);
  EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{{"objectID", kLsText}, {"objectType", "27"}}));
  EXPECT_TRUE(tracer->Find("L2App.ProcessL2DesiredStateUpdate").has_value());
}

TEST_F(DesiredStateTest, FullSyncBehavesAsADelta) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const auto sent = [&]() XAL_REQUIRES(processMutex) {
    sent_.Clear();
    std::list<CairnDBUpdateMsg> records = {Fib(kLsText, L2::L2_VM_IP, OPERATION_UPDATE, VmIp(0x0a000105, 5))};
    app_->ProcessL2DesiredStateUpdate(records, true);
    return sent_.All();
  }();
  EXPECT_EQ(Types(sent), (std::vector<uint16_t>{kDataVmIpv4}));
}

}  // namespace
}  // namespace Havlo::test
