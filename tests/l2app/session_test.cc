// The overlay app's conversation with the module: the mapping session (Open, Configure, Open
// ACK, Full Sync End, stale ids), VNI joins and leaves, instances, out-of-sync reports, the
// receive dispatch, and the records of component 6 (controller session, global replication).
#include <gtest/gtest.h>

#include <optional>

#include "cairndb/decoder/L2Types.h"
#include "l2app/protocol/VxlanBuilders.h"
#include "runtime/GlobalLock.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using namespace vxlan;

const Bytes kConfigure = H(
    "00 02 00 28 00 01 00 06 0f f5 00 03 00 06 03 e8 00 04 00 06 00 64 00 05 00 06 00 14 00 06 00 06 02 d0 00 07 00 06 "
    "02 58");

Bytes Open(uint32_t id) { return Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(id)}); }

class SessionTest : public L2AppFixture {};

TEST_F(SessionTest, ChannelUpOpensASessionAndConfiguresTheModule) {
  LogCapture logs;
  const uint32_t before = Session();
  LinkUp();
  EXPECT_TRUE(logs.Contains("l2: pyxlink up"));
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{Open(before + 1), kConfigure}));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionOpenSent);

  // Down changes nothing; the next up opens a session whose id is one higher.
  app_->OnLinkStatusChange(nullptr, DataplaneLink::kLinkDown);
  EXPECT_TRUE(logs.Contains("l2: pyxlink down"));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionOpenSent);
  sent_.Clear();
  LinkUp();
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{Open(before + 2), kConfigure}));
}

TEST_F(SessionTest, AStaleOpenAckIsDroppedAndTheSessionStaysUnready) {
  LinkUp();
  LogCapture logs;
  const uint32_t id = Session();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, id - 1));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00408", "l2: skip messages with sessionID " + std::to_string(id - 1) +
                                                    ", current sessionID " + std::to_string(id)));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionOpenSent);
  Deliver(kernel::VniChange(5001, 3, 1));
  EXPECT_TRUE(logs.Contains("l2: not ready to receive internal vxlan VNI change message"));
  Deliver(kernel::InstanceChange(3, 1));
  EXPECT_TRUE(logs.Contains("l2: not ready to receive internal vxlan instance change message"));
  EXPECT_TRUE(Peer().VniSwitchIdMap().empty());
  EXPECT_TRUE(Peer().InstanceSet().empty());

  // The ACK of the current session makes the same messages count.
  Deliver(kernel::SessionCtrl(kSessionOpenAck, id));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionAcked);
  EXPECT_TRUE(Peer().InDpFullSync());
  Deliver(kernel::VniChange(5001, 3, 1));
  EXPECT_EQ(Peer().VniSwitchIdMap().count(5001), 1u);
}

TEST_F(SessionTest, ReceiveDispatchOfTypesTheKernelDoesNotSend) {
  LogCapture logs;
  Deliver(H("00 63 00 04"));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: unknown vxlan msg 99"));
  for (uint16_t type : {1, 2, 4}) {
    Deliver(Msg(type, Bytes(2)));
    EXPECT_TRUE(logs.HasTag("errorCode:LCP00407",
                            "l2: internal vxlan message(type:" + std::to_string(type) + ") need handler"));
  }
  // A notification gives no dump and no further line.
  logs.Clear();
  Deliver(H("00 07 00 08 00 02 00 05"));
  EXPECT_EQ(logs.Lines().size(), 1u);
  EXPECT_TRUE(logs.Contains("l2: receive a message from kernel"));
  EXPECT_FALSE(logs.Contains("VXLAN Message"));
}

TEST_F(SessionTest, FullSyncJoinsTheVniOfAConfiguredSwitchAndTellsTheBfdApp) {
  ConfigureSwitch(kLsText, 5001);
  std::vector<std::string> bfd;
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    app_->RegisterBFDCallbacks([&] { bfd.push_back("sync"); },
                               [&](const std::string& ls, bool joined) {
                                 bfd.push_back("join " + UuidBytesToString(ls) + (joined ? " true" : " false"));
                               },
                               [&](const std::string& ls, uint32_t vni, bool add) {
                                 bfd.push_back("ls " + UuidBytesToString(ls) + " " + std::to_string(vni) +
                                               (add ? " add" : " remove"));
                               });
  }
  OpenSession(false);
  LogCapture logs;
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(kernel::VniChange(6001, 4, 1));  // no switch carries it: only the map entry
  ASSERT_EQ(Peer().VniSwitchIdMap().size(), 2u);
  EXPECT_EQ(Peer().VniSwitchIdMap().at(5001).switchId, 3u);
  EXPECT_EQ(Peer().VniSwitchIdMap().at(5001).lsId, IdBytes(kLsText));
  EXPECT_TRUE(Peer().VniSwitchIdMap().at(6001).lsId.empty());
  EXPECT_TRUE(logs.Contains("l2: Set logical switch UUID " + kLsText + " for VNI 5001 when VNI is joined"));
  EXPECT_TRUE(logs.Contains("l2: Add logical switch(VNI: 5001, switchID: 3)"));

  // A second join keeps the switch id.
  Deliver(kernel::VniChange(5001, 9, 1));
  EXPECT_TRUE(logs.Contains("l2: Duplicate VNI Join message: 5001"));
  EXPECT_EQ(Peer().VniSwitchIdMap().at(5001).switchId, 3u);

  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionSynced);
  EXPECT_FALSE(Peer().InDpFullSync());
  EXPECT_EQ(bfd, (std::vector<std::string>{"ls " + kLsText + " 5001 add", "join " + kLsText + " true",
                                           "ls " + kLsText + " 5001 add", "join " + kLsText + " true", "sync"}));

  // Leave: the switch's runtime entries go, the BFD app hears it; a VNI not joined: nothing.
  bfd.clear();
  logs.Clear();
  Deliver(kernel::VniChange(7001, 4, 0));
  EXPECT_FALSE(logs.Contains("Remove logical switch"));
  Deliver(kernel::VniChange(5001, 3, 0));
  EXPECT_TRUE(logs.Contains("l2: Delete runtime states when LS " + kLsText + " is deleted"));
  EXPECT_TRUE(logs.Contains("l2: Remove logical switch(VNI: 5001)"));
  EXPECT_EQ(Peer().VniSwitchIdMap().count(5001), 0u);
  EXPECT_EQ(bfd, (std::vector<std::string>{"join " + kLsText + " false", "ls " + kLsText + " 5001 remove"}));
}

TEST_F(SessionTest, FullSyncEndWithoutAnAckOnlyEndsTheFullSyncFlag) {
  LinkUp();
  sent_.Clear();
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionOpenSent);
  EXPECT_FALSE(Peer().InDpFullSync());
  EXPECT_TRUE(sent_.All().empty());
  EXPECT_FALSE(Peer().L2RuntimeFullSyncPending());
}

TEST_F(SessionTest, AFullSyncReplacesTheInstanceSet) {
  OpenSession(true);
  Deliver(kernel::InstanceChange(1, 1));
  Deliver(kernel::InstanceChange(3, 1));
  LogCapture logs;
  Deliver(kernel::InstanceChange(3, 1));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: hlx7 instance 3 already exit"));
  Deliver(kernel::InstanceChange(8, 0));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: hlx7 instance 8 not exit"));
  ASSERT_EQ(Peer().InstanceSet(), (std::set<uint32_t>{1, 3}));

  // The next session reports 1 and 2.
  app_->SimulateOutOfSync();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, Session()));
  Deliver(kernel::InstanceChange(1, 1));
  Deliver(kernel::InstanceChange(2, 1));
  Deliver(kernel::InstanceChange(2, 1));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: queued hlx7 instance 2 already exit"));
  Deliver(kernel::InstanceChange(5, 0));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: queued hlx7 instance 5 not exit"));
  EXPECT_EQ(Peer().InstanceSet(), (std::set<uint32_t>{1, 3}));
  EXPECT_EQ(Peer().QueuedInstanceSet(), (std::set<uint32_t>{1, 2}));
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, Session()));
  EXPECT_EQ(Peer().InstanceSet(), (std::set<uint32_t>{1, 2}));
  EXPECT_TRUE(Peer().QueuedInstanceSet().empty());
  EXPECT_TRUE(logs.Contains("l2: Remove old instance 3"));
  EXPECT_TRUE(logs.Contains("l2: Insert new instance 2"));
  EXPECT_FALSE(logs.Contains("l2: Insert new instance 1"));
}

TEST_F(SessionTest, OutOfSyncReportsOpenANewSession) {
  OpenSession(true);
  const uint32_t id = Session();
  sent_.Clear();
  Deliver(kernel::OutOfSyncReport(0));
  EXPECT_TRUE(sent_.All().empty());
  Deliver(kernel::OutOfSyncReport(1));
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{Open(id + 1), kConfigure}));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionOpenSent);
  sent_.Clear();
  app_->SimulateOutOfSync();
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{Open(id + 2), kConfigure}));

  LogCapture logs;
  Deliver(Msg(12, Tlv(2, {1})));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: unsupported state report data type 2"));
  Deliver(Msg(12, Tlv(1, {})));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: unsupported state report data length 0"));
  Deliver(Msg(13, Tlv(2, Cat({{2}, Be32(Session())}))));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00409", "l2: unsupported session control data type 2"));
  Deliver(Msg(13, Tlv(1, {2, 0, 0, 0})));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: invalid Session L2 mapping message length 4"));
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionOpenSent);
}

// Each message the kernel may send, cut short or with a length field that lies, is read only
// within the bytes received, in every session state that lets a handler see it.
TEST_F(SessionTest, CutAndLyingKernelMessagesAreDroppedWithinTheirBytes) {
  ConfigureSwitch(kLsText, 5001);
  OpenSession(false);
  const std::vector<Bytes> messages = {
      kernel::VniChange(5001, 3, 1), kernel::InstanceChange(3, 1),      kernel::OutOfSyncReport(1),
      kernel::SessionCtrl(kSessionFullSyncEnd, Session()),             H("00 07 00 08 00 02 00 05"),
  };
  LogCapture logs;
  for (const Bytes& m : messages) {
    for (size_t cut = 0; cut < m.size(); ++cut) {
      // The header still claims the whole message: dropped before any handler.
      Deliver(Bytes(m.begin(), m.begin() + static_cast<long>(cut)));
      // The header tells the truth about the cut message: the handler's own checks drop it.
      Bytes honest(m.begin(), m.begin() + static_cast<long>(cut));
      if (cut >= 4) PutBe16(honest.data() + 2, static_cast<uint16_t>(cut));
      Deliver(honest);
    }
    // A sub-record that claims more than the message holds.
    if (MsgType(m.data()) == kMsgOutOfSyncReport || MsgType(m.data()) == kMsgSessionCtrl) {
      Bytes lying = m;
      PutBe16(lying.data() + 6, static_cast<uint16_t>(m.size()));
      Deliver(lying);
    }
  }
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: invalid VNI Membership Change message length 8"));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: invalid instance change message length 4"));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", "l2: TLV message validation failed at line"));
  EXPECT_TRUE(Peer().VniSwitchIdMap().empty());
  EXPECT_TRUE(Peer().QueuedInstanceSet().empty());
  EXPECT_EQ(Peer().SessionState(), L2AppImpl::kSessionAcked);
}

db::CcpSessionMsg Ccp(uint64_t lo, bool inUse, db::CcpSessionMsg::State state) {
  db::CcpSessionMsg s;
  s.mutable_id()->set_hi(8);
  s.mutable_id()->set_lo(lo);
  s.mutable_controller_address()->set_ipv4(0x0a000009);
  s.set_state(state);
  s.set_in_use(inUse);
  return s;
}

CairnDBUpdateMsg CcpRecord(const db::CcpSessionMsg& s, uint32_t op) {
  return CairnDBUpdateMsg(108, s.id().SerializeAsString(), op, 0,
                          op == OPERATION_UPDATE ? s.SerializeAsString() : std::string());
}

TEST_F(SessionTest, TheControllerSessionReachesEveryJoinedVni) {
  OpenSession(true);
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(kernel::VniChange(5002, 4, 1));
  sent_.Clear();
  const Bytes ctlr1 = Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 0a 00 00 09"), Host32(1), Bytes(16)});
  const Bytes ctlr2 = Cat({H("03 e9 00 24 00 00 00 04 00 00 13 8a 0a 00 00 09"), Host32(1), Bytes(16)});
  struct Step {
    const char* name;
    CairnDBUpdateMsg record;
    std::vector<Bytes> sent;
  } steps[] = {
      {"not in use", CcpRecord(Ccp(1, false, db::CcpSessionMsg::UP), OPERATION_UPDATE), {}},
      {"in use and up", CcpRecord(Ccp(1, true, db::CcpSessionMsg::UP), OPERATION_UPDATE),
       {H("00 04 00 0f 00 00 00 03 00 00 00 13 89 01 01"), ctlr1, H("00 04 00 0f 00 00 00 04 00 00 00 13 8a 01 01"),
        ctlr2}},
      {"delete of another session", CcpRecord(Ccp(2, true, db::CcpSessionMsg::UP), OPERATION_DELETE), {}},
      {"delete", CcpRecord(Ccp(1, true, db::CcpSessionMsg::UP), OPERATION_DELETE),
       {H("00 04 00 0f 00 00 00 03 01 00 00 13 89 01 01"), ctlr1, H("00 04 00 0f 00 00 00 04 01 00 00 13 8a 01 01"),
        ctlr2}},
  };
  for (const auto& s : steps) {
    std::list<CairnDBUpdateMsg> records = {s.record};
    app_->UpdateDesiredState(records, false);
    EXPECT_EQ(sent_.All(), s.sent) << s.name;
    sent_.Clear();
  }
  EXPECT_EQ(Peer().CcpSession().state(), db::CcpSessionMsg::DOWN);
}

CairnDBUpdateMsg GlobalConfig(std::optional<bool> mode, uint32_t op = OPERATION_UPDATE) {
  db::GlobalConfigMsg g;
  if (mode) g.mutable_l2_global_config()->set_replication_mode(*mode);
  return CairnDBUpdateMsg(136, std::string(), op, 0, g.SerializeAsString());
}

TEST_F(SessionTest, GlobalReplicationModeGoesToTheSingleInstance) {
  OpenSession(true);
  Deliver(kernel::InstanceChange(3, 1));
  sent_.Clear();
  LogCapture logs;
  struct Step {
    const char* name;
    CairnDBUpdateMsg record;
    std::vector<Bytes> sent;
  } steps[] = {
      {"no l2 settings", GlobalConfig(std::nullopt), {}},
      {"enable", GlobalConfig(true), {H("00 10 00 09 00 00 00 03 01")}},
      {"same mode", GlobalConfig(true), {}},
      {"delete", GlobalConfig(true, OPERATION_DELETE), {H("00 10 00 09 00 00 00 03 00")}},
      {"other operation", GlobalConfig(true, OPERATION_APPEND), {}},
  };
  for (const auto& s : steps) {
    std::list<CairnDBUpdateMsg> records = {s.record};
    app_->UpdateDesiredState(records, false);
    EXPECT_EQ(sent_.All(), s.sent) << s.name;
    sent_.Clear();
  }
  EXPECT_TRUE(logs.Contains("l2: no l2 global config"));
  EXPECT_TRUE(logs.Contains("l2: set l2 global replication mode to true"));
  EXPECT_TRUE(logs.Contains("l2: remove global config"));

  // With two instances the node has no global routing domain: nothing is sent.
  Deliver(kernel::InstanceChange(4, 1));
  sent_.Clear();
  std::list<CairnDBUpdateMsg> records = {GlobalConfig(true)};
  app_->UpdateDesiredState(records, false);
  EXPECT_TRUE(sent_.All().empty());
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00409",
                          "l2: only one host switch is supported for global routing domain 2 instance found"));
  EXPECT_TRUE(logs.Contains("l2: Instance set: Instance: 3, 4"));
}

TEST_F(SessionTest, EveryUpdateRecordBecomesAMessageOfItsOwn) {
  std::list<unsigned char*> records;
  for (uint8_t i = 1; i <= 3; ++i) {
    unsigned char* r = static_cast<unsigned char*>(std::calloc(6 + i, 1));
    PutBe16(r, kDataVmMac);
    PutBe16(r + 2, static_cast<uint16_t>(6 + i));
    r[4] = i;
    records.push_back(r);
  }
  app_->SendUpdateMsgListToDP(records);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{H("00 05 00 0b 00 04 00 07 01 00 00"),
                                             H("00 05 00 0c 00 04 00 08 02 00 00 00"),
                                             H("00 05 00 0d 00 04 00 09 03 00 00 00 00")}));
}

TEST_F(SessionTest, SwitchIdsOfVnisAndRoutingDomains) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  OpenSession(true);
  Deliver(kernel::VniChange(5001, 3, 1));
  uint32_t sw = 0;
  EXPECT_TRUE(app_->GetSwitchIDByVNI(5001, &sw));
  EXPECT_EQ(sw, 3u);
  EXPECT_FALSE(app_->GetSwitchIDByVNI(5002, &sw));
  EXPECT_FALSE(app_->GetSwitchIDByRoutingDomain(UuidOf(kLsText), &sw));
  L2App::RoutingDomainLSMap map;
  app_->GetRoutingDomainLSMap(map);
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace Havlo::test
