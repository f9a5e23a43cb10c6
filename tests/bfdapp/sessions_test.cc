// Sessions derived from the L2 cache: local VTEPs (runtime half) against remote VTEPs, routing
// domains and VTEP groups (desired half), through the caches' own notifications.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "tests/bfdapp/BfdFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using L2::LOG_SWITCH_FIB;
using L2::LOG_SWITCH_STATE;
using L2::ROUTING_DOMAIN_FIB;
using L2::ROUTING_DOMAIN_VTEP;
using Strings = std::vector<std::string>;

class BfdSessionsTest : public BfdFixture {
 protected:
  void SetUp() override {
    BfdFixture::SetUp();
    KnowVni(kLsText, 5001);
  }
  // Reading also empties the buffer, so the next call shows just what happened since this one.
  Strings Take() {
    Strings s = Sessions();
    sent_.Clear();
    return s;
  }
  // The type goes in through the config cache, so the app must learn it there before the local
  // VTEP arrives.
  void EvpnSwitch(const std::string& lsText) {
    db::LogSwitchConfigMsg ls;
    StringToUuidMsg(lsText, *ls.mutable_id());
    ls.set_type(5);
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdBytes(lsText), OPERATION_UPDATE, Prop::LS_TYPE,
                         ls.SerializeAsString());
    configTable_->UpdateDesiredState(records, false);
  }
};

TEST_F(BfdSessionsTest, ALocalVtepMeetsTheSwitchTheDomainAndTheTunnelGroups) {
  SwitchInDomain(kLsText, kRdText);
  // The remote ends come first and reach the switch in three ways: directly, through its domain
  // and through a group label. Label 0x40001 lies in the tunnel range, so its session is sent
  // under the VNI and not under the label.
  DesiredL2({RemoteVtep(LOG_SWITCH_FIB, kLsText, Ip(10, 1, 1, 1), 20), RemoteVtep(ROUTING_DOMAIN_FIB, kRdText, Ip(10, 3, 3, 3), 22),
             LabelRecord(LOG_SWITCH_FIB, kLsText, 0x40001), GroupRecord(0x40001, {{Ip(10, 4, 4, 4), 30}}, 3, {})});
  EXPECT_TRUE(Take().empty()) << "no local VTEP yet";

  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  EXPECT_EQ(Take(), (Strings{"add 10.0.0.1>10.1.1.1 vni 5001", "add 10.0.0.1>10.4.4.4 vni 5001", "add 10.0.0.1>10.3.3.3 rd"}));
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16, OPERATION_DELETE);
  EXPECT_EQ(Take(), (Strings{"del 10.0.0.1>10.1.1.1 vni 5001", "del 10.0.0.1>10.4.4.4 vni 5001", "del 10.0.0.1>10.3.3.3 rd"}));
  // The deletes must also empty the table. A reference left behind would not show in the records
  // sent.
  EXPECT_EQ(References(), 0u);
}

TEST_F(BfdSessionsTest, ARemoteVtepMeetsTheSwitchsAndItsDomainsLocalVteps) {
  SwitchInDomain(kLsText, kRdText);
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  LocalVtep(ROUTING_DOMAIN_VTEP, kRdText, Ip(10, 0, 0, 5), 17);
  EXPECT_TRUE(Take().empty());
  DesiredL2({RemoteVtep(LOG_SWITCH_FIB, kLsText, Ip(10, 1, 1, 1), 20)});
  // The new remote end of the switch pairs with the switch's own local VTEP and with the domain's,
  // and both sessions carry the switch's VNI.
  EXPECT_EQ(Take(), (Strings{"add 10.0.0.1>10.1.1.1 vni 5001", "add 10.0.0.5>10.1.1.1 vni 5001"}));
  DesiredL2({RemoteVtep(ROUTING_DOMAIN_FIB, kRdText, Ip(10, 3, 3, 3), 22)});
  // A remote end of the domain works the other way round: it pairs with the domain's local VTEP
  // and with that of the member switch, both sent as rd.
  EXPECT_EQ(Take(), (Strings{"add 10.0.0.5>10.3.3.3 rd", "add 10.0.0.1>10.3.3.3 rd"}));

  // The switch moves to another domain: its cross sessions with the first go, its own stay.
  SwitchInDomain(kLsText, kRd2Text);
  EXPECT_EQ(Take(), (Strings{"del 10.0.0.5>10.1.1.1 vni 5001", "del 10.0.0.1>10.3.3.3 rd"}));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // The map entry itself has to go with its last switch, not stay behind with an empty list.
    EXPECT_EQ(bfd_->RdLsListMap().count(IdBytes(kRdText)), 0u) << "the last switch left the domain";
    EXPECT_EQ(bfd_->RdLsListMap().at(IdBytes(kRd2Text)), std::list<std::string>{IdBytes(kLsText)});
  }
  // A configuration update repeating the domain removes and forms its cross sessions again (the
  // config cache passes on no unchanged value: the record is handed over as it would come).
  LocalVtep(ROUTING_DOMAIN_VTEP, kRd2Text, Ip(10, 0, 0, 6), 18);
  // The new local VTEP forms a session with the switch's remote end. That add is dropped here so
  // that the next check sees the repeated update alone.
  Take();
  {
    db::LogSwitchConfigMsg ls;
    StringToUuidMsg(kRd2Text, *ls.mutable_routing_domain_id());
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->UpdateRoutingDomainMap(ls, UuidOf(kLsText), OPERATION_UPDATE);
  }
  // The delete comes before the add. In the reverse order the kernel would end up without the
  // session.
  EXPECT_EQ(Take(), (Strings{"del 10.0.0.6>10.1.1.1 vni 5001", "add 10.0.0.6>10.1.1.1 vni 5001"}));
}

TEST_F(BfdSessionsTest, TheGlobalRoutingDomainFormsNothing) {
  LogCapture log;
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // A remote and a local VTEP under the same domain would normally give an rd session, so the
  // empty result shows that this id is skipped.
  DesiredL2({RemoteVtep(ROUTING_DOMAIN_FIB, nil, Ip(10, 3, 3, 3), 22)});
  LocalVtep(ROUTING_DOMAIN_VTEP, nil, Ip(10, 0, 0, 5), 17);
  SwitchInDomain(kLsText, nil);
  EXPECT_TRUE(Sessions().empty());
  EXPECT_TRUE(log.Contains("Skip global routing domain"));
  EXPECT_TRUE(log.Contains("invalid routingDomainID for LS 11111111-1111-4111-8111-111111111111, skip adding"));
}

TEST_F(BfdSessionsTest, TunnelGroupLabelsAreTheirOwnRange) {
  struct Case {
    uint32_t label;
    bool tn;
  };
  // The two ends of the range and their outer neighbours: 0x40000 and 0x5FFFF belong to it,
  // 0x3FFFF and 0x60000 do not.
  for (const Case& c : {Case{0x3FFFF, false}, Case{0x40000, true}, Case{0x5FFFF, true}, Case{0x60000, false}}) {
    db::VtepLabelMsg label;
    label.set_label(c.label);
    GlobalLock lock(*GlobalRecursiveMutex());
    EXPECT_EQ(bfd_->IsTNVtepGroupMsg(label), c.tn) << c.label;
  }
}

TEST_F(BfdSessionsTest, AGroupChangeMovesOnlyTheEndpointsThatChanged) {
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  // Group and label in one transaction: the label forms the sessions, the group finds them.
  DesiredL2({LabelRecord(LOG_SWITCH_FIB, kLsText, 77), GroupRecord(77, {{Ip(10, 5, 5, 1), 1}, {Ip(10, 5, 5, 2), 2}})});
  EXPECT_EQ(Take(), (Strings{"add 10.0.0.1>10.5.5.1 label 77", "add 10.0.0.1>10.5.5.2 label 77"}));
  // 10.5.5.2 changes its label only; 10.5.5.1 is replaced by 10.5.5.3.
  DesiredL2({GroupRecord(77, {{Ip(10, 5, 5, 2), 9}, {Ip(10, 5, 5, 3), 3}})});
  EXPECT_EQ(Take(), (Strings{"del 10.0.0.1>10.5.5.1 label 77", "add 10.0.0.1>10.5.5.3 label 77"}));
  // A group that loses BFD activeness forms nothing new and reports it.
  {
    LogCapture log;
    DesiredL2({GroupRecord(77, {{Ip(10, 5, 5, 4), 4}}, 1, 1)});
    EXPECT_TRUE(log.HasTag("errorCode:LCP02205", "VGBasedBFDRemoteL2CacheUpdate"));
    EXPECT_TRUE(Take().empty());
  }
  // The group's delete removes every session the table holds for it.
  DesiredL2({GroupDelete(77)});
  Strings gone = Take();
  // Sorting keeps the check free of the order in which the table gives up its sessions.
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (Strings{"del 10.0.0.1>10.5.5.2 label 77", "del 10.0.0.1>10.5.5.3 label 77"}));
  EXPECT_EQ(References(), 0u);
}

TEST_F(BfdSessionsTest, ATunnelLabelAndItsGroupDeletedTogetherRemoveTheSessions) {
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  const auto group = GroupRecord(0x40002, {{Ip(10, 6, 6, 1), 1}}, 3, {});
  DesiredL2({LabelRecord(LOG_SWITCH_FIB, kLsText, 0x40002), group});
  EXPECT_EQ(Take(), Strings{"add 10.0.0.1>10.6.6.1 vni 5001"});
  // Both deletes come in one update, so the sessions must be found although label and group vanish
  // together. One delete record is expected, not one for each cause.
  DesiredL2({LabelRecord(LOG_SWITCH_FIB, kLsText, 0x40002, OPERATION_DELETE), GroupDelete(0x40002)});
  EXPECT_EQ(Take(), Strings{"del 10.0.0.1>10.6.6.1 vni 5001"});
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // The lookup takes the label as decimal text, here "262146" for 0x40002.
  EXPECT_TRUE(bfd_->GetLogicalSwitchesOfVGLabel(std::to_string(0x40002)).empty()) << "the label is unbound";
}

TEST_F(BfdSessionsTest, ATunnelLabelWhoseGroupIsMissingIsBoundForTheGroupToCome) {
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  {
    LogCapture log;
    DesiredL2({LabelRecord(LOG_SWITCH_FIB, kLsText, 0x40003)});
    EXPECT_TRUE(log.HasTag("errorCode:LCP02205", "vtep list of VtepGroupMsg is empty"));
  }
  EXPECT_TRUE(Take().empty());
  // The label is not sent again. The group's arrival alone forms the session, which works because
  // the failed attempt still bound the label to the switch.
  DesiredL2({GroupRecord(0x40003, {{Ip(10, 7, 7, 1), 1}}, 3, {})});
  EXPECT_EQ(Take(), Strings{"add 10.0.0.1>10.7.7.1 vni 5001"});
}

TEST_F(BfdSessionsTest, AnEvpnSwitchsLocalVtepMeetsItsBfdActiveGroups) {
  EvpnSwitch(kLsText);
  DesiredL2({LabelRecord(LOG_SWITCH_FIB, kLsText, 77), GroupRecord(77, {{Ip(10, 5, 5, 1), 1}}),
             LabelRecord(LOG_SWITCH_FIB, kLsText, 78), GroupRecord(78, {{Ip(10, 5, 5, 9), 1}}, 1, {})});
  // Capturing starts after the desired records, so the message about group 78 must come from
  // handling the local VTEP.
  LogCapture log;
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  EXPECT_EQ(Take(), Strings{"add 10.0.0.1>10.5.5.1 label 77"});
  EXPECT_TRUE(log.HasTag("errorCode:LCP02205", "VNIBasedBFDLocalL2CacheUpdate: The activeness_protocol of VTEP GROUP (78)"));
  // The same sessions from the remote side carry the same group label: the group sees them.
  DesiredL2({GroupRecord(77, {{Ip(10, 5, 5, 1), 1}})});
  EXPECT_TRUE(Take().empty());
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16, OPERATION_DELETE);
  EXPECT_EQ(Take(), Strings{"del 10.0.0.1>10.5.5.1 label 77"});
}

TEST_F(BfdSessionsTest, VniJoinsAndLeavesResendTheDomainToSwitchSessions) {
  SwitchInDomain(kLsText, kRdText);
  LocalVtep(ROUTING_DOMAIN_VTEP, kRdText, Ip(10, 0, 0, 5), 17);
  DesiredL2({RemoteVtep(LOG_SWITCH_FIB, kLsText, Ip(10, 1, 1, 1), 20)});
  EXPECT_EQ(Take(), Strings{"add 10.0.0.5>10.1.1.1 vni 5001"});
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    // Leaving the VNI sends a delete to the kernel but does not touch the table, so the later join
    // can send the session again without any new record from the caches.
    bfd_->HandleVNIJoin(IdBytes(kLsText), false);
  }
  EXPECT_EQ(Take(), Strings{"del 10.0.0.5>10.1.1.1 vni 5001"});
  EXPECT_EQ(References(), 1u) << "the table keeps the session";
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->HandleVNIJoin(IdBytes(kLsText), true);
    bfd_->HandleVNIJoin(IdBytes(kLs2Text), true);  // outside any domain: nothing
  }
  EXPECT_EQ(Take(), Strings{"add 10.0.0.5>10.1.1.1 vni 5001"});
}

TEST_F(BfdSessionsTest, AfterStopNeitherCacheNorTheOverlayAppReachesTheApp) {
  bfd_->Stop();
  // Both ends of a session arrive here, which would form one if a cache still called the app. The
  // empty table shows that nothing was even stored.
  LocalVtep(LOG_SWITCH_STATE, kLsText, Ip(10, 0, 0, 1), 16);
  DesiredL2({RemoteVtep(LOG_SWITCH_FIB, kLsText, Ip(10, 1, 1, 1), 20)});
  OpenSession(true);  // the kernel's full sync would call the resend
  EXPECT_TRUE(Sessions().empty());
  EXPECT_EQ(References(), 0u);
  bfd_->Start();  // TearDown stops it again
}

}  // namespace
}  // namespace Havlo::test
