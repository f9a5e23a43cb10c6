// The routing-domain state sent again in bulk: after the module's full sync, for the global
// domain on its single instance, and for one domain when its switch id becomes known; with the
// group associations counted once per re-sync and sent as associations on every path.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "runtime/GlobalLock.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

const std::string kGlobal = "00000000-0000-0000-0000-000000000000";

std::string Group(uint32_t label) {
  db::VtepGroupMsg g;
  g.set_label(label);
  g.set_group_type(1);
  return g.SerializeAsString();
}
CairnDBUpdateMsg RdFib(const std::string& rd, uint32_t property, const std::string& value = {}) {
  return CairnDBUpdateMsg(L2::ROUTING_DOMAIN_FIB, IdBytes(rd), OPERATION_UPDATE, property, value);
}


class RoutingSyncTest : public L2AppFixture {
 protected:
  void SetUp() override {
    L2AppFixture::SetUp();
    DesiredL2({CairnDBUpdateMsg(L2::L2_VTEP_GROUP_OBJECT, "66", OPERATION_UPDATE, L2::L2_VTEP_GROUP, Group(0x42)),
               RdFib(kRdText, 0), RdFib(kRdText, L2::L2_VTEP, VtepValue(0x0a000008, 1)), RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, LabelValue(0x42)),
               RdFib(kGlobal, 0), RdFib(kGlobal, L2::L2_VTEP, VtepValue(0x0a000009, 1)),
               RdFib(kGlobal, L2::L2_VTEP_GROUP_LABEL, LabelValue(0x42))});
  }
  // A session whose full sync reports instance 3 and VNI 5001 of a switch in the domain.
  void Session() {
    LinkUp();
    Deliver(kernel::SessionCtrl(kSessionOpenAck, L2AppFixture::Session()));
    Deliver(kernel::InstanceChange(3, 1));
    sent_.Clear();
    Deliver(kernel::VniChange(5001, 3, 1));
    Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, L2AppFixture::Session()));
  }
};

TEST_F(RoutingSyncTest, ASessionSendsEveryDomainJoinsFirst) {
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  Session();
  // The VNI's join gives the domain its switch id: the domain is synced (join, VTEP, the group
  // on its first association, the association). The full sync's end sends every ordinary
  // domain again, then the global replication mode and the global domain's VTEP (global flag)
  // and association on the single instance.
  const auto sent = sent_.All();
  const std::vector<uint16_t> want = {1014, kDataRdVtepMbr, kDataVtepGroup, kDataRdVtepGroup, 1014, kDataRdVtepMbr,
                                      kDataRdVtepGroup, 1016, kDataRdVtepMbr, kDataRdVtepGroup};
  EXPECT_EQ(Types(sent), want);
  ASSERT_EQ(sent.size(), want.size());
  EXPECT_EQ(sent[8][4 + 24], 1);
  EXPECT_EQ(sent[9], Cat({H("00 05 00 22 00 0f 00 1e 00 00 00 03"), Bytes(16), H("00 00 00 00 00 42")}));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 2u);

  // The next session rebuilds the counts instead of adding to them: the domain keeps its switch
  // id, so the full sync's end alone sends it, the group again on its first association, and
  // each association counts once.
  app_->SimulateOutOfSync();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, L2AppFixture::Session()));
  Deliver(kernel::InstanceChange(3, 1));
  sent_.Clear();
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, L2AppFixture::Session()));
  EXPECT_EQ(Types(sent_.All()), (std::vector<uint16_t>{1014, kDataRdVtepMbr, kDataVtepGroup, kDataRdVtepGroup, 1016,
                                                       kDataRdVtepMbr, kDataRdVtepGroup}));
  EXPECT_EQ(Peer().VtepGroupMap().at("66").refCount, 2u);
}

TEST_F(RoutingSyncTest, ADomainWithoutASwitchIdAndTwoInstancesContributeNothing) {
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  LinkUp();
  Deliver(kernel::SessionCtrl(kSessionOpenAck, L2AppFixture::Session()));
  Deliver(kernel::InstanceChange(3, 1));
  Deliver(kernel::InstanceChange(4, 1));
  sent_.Clear();
  LogCapture logs;
  Deliver(kernel::SessionCtrl(kSessionFullSyncEnd, L2AppFixture::Session()));
  EXPECT_TRUE(sent_.All().empty());
  EXPECT_TRUE(logs.Contains("l2: could not find switchID for RoutingDomain"));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00409"));
}

TEST_F(RoutingSyncTest, ADomainGettingItsSwitchIdIsSyncedWithItsAssociation) {
  OpenSession(true);
  Deliver(kernel::VniChange(5001, 3, 1));
  ConfigureSwitches({{kLsText, 5001}});
  sent_.Clear();
  SwitchProperty({kLsText, 5001, kRdText}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_UPDATE);
  const auto types = Types(sent_.All());
  EXPECT_EQ(types, (std::vector<uint16_t>{1014, kDataRdVtepMbr, kDataVtepGroup, kDataRdVtepGroup, 1002}));
}

TEST_F(RoutingSyncTest, ALabelWithoutItsGroupIsLoggedAndStillSentAsAnAssociation) {
  DesiredL2({RdFib(kRdText, L2::L2_VTEP_GROUP_LABEL, LabelValue(0x43))});
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  LogCapture logs;
  Session();
  // The domain's own sync at the VNI's join, then the full sync's end.
  EXPECT_EQ(logs.Count("l2: VTEP Group (67) config does not exist"), 2u);
  EXPECT_EQ(Types(sent_.All()),
            (std::vector<uint16_t>{1014, kDataRdVtepMbr, kDataVtepGroup, kDataRdVtepGroup, kDataRdVtepGroup, 1014,
                                   kDataRdVtepMbr, kDataRdVtepGroup, kDataRdVtepGroup, 1016, kDataRdVtepMbr,
                                   kDataRdVtepGroup}));
}

TEST_F(RoutingSyncTest, AnEmptyTableSendsNothing) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConfigureSwitches({{kLsText, 5001}});
  DesiredL2({CairnDBUpdateMsg(L2::ROUTING_DOMAIN_FIB, IdBytes(kRdText), OPERATION_DELETE, 0, std::string()),
             CairnDBUpdateMsg(L2::ROUTING_DOMAIN_FIB, IdBytes(kGlobal), OPERATION_DELETE, 0, std::string())});
  LogCapture logs;
  Session();
  EXPECT_TRUE(sent_.OfType(kMsgUpdate).empty());
  EXPECT_TRUE(logs.Contains("l2: L2 remote routing state cache is empty"));
  EXPECT_TRUE(logs.Contains("l2: L2 remote global routing state cache is empty"));
  LogCapture more;
  app_->SyncRoutingDomainToDP(IdBytes(kGlobal));
  EXPECT_TRUE(more.HasTag("errorCode:LCP00901", "l2: invalid sync global routing domain " + kGlobal));
}

}  // namespace
}  // namespace Havlo::test
