// Logical-switch configuration in the overlay: the per-VNI settings (MAC limit, subnet access
// mode, routing-domain id), the VNI's switch, routing domains coming and going with their
// switches, and the tenancy of the records.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "runtime/GlobalLock.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;


class LogSwitchConfigTest : public L2AppFixture {
 protected:
  // The base fixture has to be set up before a session can be opened. What the opening itself sent
  // is dropped at the end, so the tests see just the messages they cause.
  void SetUp() override {
    L2AppFixture::SetUp();
    OpenSession(true);
    sent_.Clear();
  }
  // Picks the configure messages out of everything sent, so other traffic of the same step does
  // not disturb the comparison.
  std::vector<Bytes> Configures() { return sent_.OfType(kMsgConfigure); }
};

TEST_F(LogSwitchConfigTest, MacLimitsAndSubnetModesOfAJoinedVni) {
  ConfigureSwitch(kLsText, 5001);
  // Settings go straight to the module just for a VNI that has joined, so the join on switch 3
  // comes before the cases.
  Deliver(kernel::VniChange(5001, 3, 1));
  // Switch id 3 and VNI 5001, the eight bytes that stand before the value in each of these items.
  const Bytes head = H("00 00 00 03 00 00 13 89");
  // The limits probe both edges: 2048 and 8192 are sent, 2047 and 8193 are logged and send
  // nothing. A mode out of range is treated differently, since 5 is sent as 0, while a mode that
  // is missing altogether is logged and not sent.
  struct Case {
    const char* name;
    SwitchConfig config;
    uint32_t property;
    std::vector<Bytes> want;
    const char* log;
  } cases[] = {
      {"limit 2048", {kLsText, 5001, "", 2048}, Prop::LS_MAC_MANAGEMENT,
       {Cat({H("00 02 00 14 01 05 00 10"), head, Be32(2048)})}, nullptr},
      {"limit 8192", {kLsText, 5001, "", 8192}, Prop::LS_MAC_MANAGEMENT,
       {Cat({H("00 02 00 14 01 05 00 10"), head, Be32(8192)})}, nullptr},
      {"limit 2047", {kLsText, 5001, "", 2047}, Prop::LS_MAC_MANAGEMENT, {},
       "VNI 5001 doesn't receive a valid mac limit: 2047"},
      {"limit 8193", {kLsText, 5001, "", 8193}, Prop::LS_MAC_MANAGEMENT, {},
       "VNI 5001 doesn't receive a valid mac limit: 8193"},
      {"mode 2", {kLsText, 5001, "", std::nullopt, 2}, Prop::LS_SUBNET_ACCESS_MODE,
       {Cat({H("00 02 00 14 01 06 00 10"), head, Be32(2)})}, nullptr},
      {"mode 5 goes as 0", {kLsText, 5001, "", std::nullopt, 5}, Prop::LS_SUBNET_ACCESS_MODE,
       {Cat({H("00 02 00 14 01 06 00 10"), head, Be32(0)})}, nullptr},
      {"mode unset", {kLsText, 5001}, Prop::LS_SUBNET_ACCESS_MODE, {},
       "VNI 5001 has not received a valid subnet_access_mode"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // Cleared for each case, since the comparison below expects the messages of one property
    // change and no older ones.
    sent_.Clear();
    SwitchProperty(c.config, c.property, OPERATION_UPDATE);
    EXPECT_EQ(Configures(), c.want) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.name;
    }
  }
}

TEST_F(LogSwitchConfigTest, SettingsOfAVniThatHasNotJoinedGoOutWithItsJoin) {
  // Limit and mode are given while the VNI is still unknown to the module, so they must be kept
  // until it joins.
  ConfigureSwitches({{kLsText, 5001, "", 4096, 1}});
  EXPECT_TRUE(Configures().empty());
  sent_.Clear();
  Deliver(kernel::VniChange(5001, 3, 1));
  const auto sent = Configures();
  ASSERT_EQ(sent.size(), 2u);  // the subnet access mode first, then the MAC limit
  // Offset 4 is the item type, right after the message header. The value is at 16: 4 bytes of
  // message header, 4 of item header and 8 of switch id and VNI.
  EXPECT_EQ(GetBe16(sent[0].data() + 4), kCfgSubnetAccessMode);
  EXPECT_EQ(GetBe16(sent[1].data() + 4), kCfgMacLimit);
  EXPECT_EQ(GetBe32(sent[1].data() + 16), 4096u);
}

TEST_F(LogSwitchConfigTest, AVniConfiguredAfterItsJoinLearnsItsSwitch) {
  std::vector<std::string> bfd;
  {
    // The callbacks are registered under the global lock. The scope ends before the deliveries
    // below, which run without it.
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // The callback gets the switch id as raw bytes and turns it into text for the comparison. It
    // fills bfd by reference, so the vector is declared outside the locked scope.
    app_->RegisterBFDCallbacks(nullptr, nullptr, [&](const std::string& ls, uint32_t vni, bool add) {
      bfd.push_back(UuidBytesToString(ls) + " " + std::to_string(vni) + (add ? " add" : " remove"));
    });
  }
  // The reverse of the usual order: the module reports the VNI before any switch is configured for
  // it, and the switch id is filled in later.
  Deliver(kernel::VniChange(5001, 3, 1));
  ConfigureSwitch(kLsText, 5001);
  EXPECT_EQ(Peer().VniSwitchIdMap().at(5001).lsId, IdBytes(kLsText));
  // Exactly one call is expected, and it comes when the switch becomes known rather than at the
  // join.
  EXPECT_EQ(bfd, (std::vector<std::string>{kLsText + " 5001 add"}));
  // Another switch with the same VNI keeps the first one, with an error.
  LogCapture logs;
  ConfigureSwitches({{kLsText, 5001}, {kLs2Text, 5001}}, false);
  EXPECT_EQ(Peer().VniSwitchIdMap().at(5001).lsId, IdBytes(kLsText));
  EXPECT_TRUE(logs.Contains("l2: VNI 5001 current logical switch ID is " + kLsText + ", new ID is " + kLs2Text));
}

TEST_F(LogSwitchConfigTest, ARoutingDomainGetsItsSwitchIdFromTheFirstJoinedVni) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  ASSERT_EQ(Peer().RoutingDomainMap().count(IdBytes(kRdText)), 1u);
  // The domain gets its entry as soon as it is configured, but its switch id is the module's to
  // tell and stays at the placeholder until one of its VNIs joins.
  EXPECT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).switchId, L2AppImpl::kUnknownSwitchId);
  uint32_t sw = 0;
  // An unknown switch id makes the lookup return false, so callers cannot mistake the placeholder
  // for a real id.
  EXPECT_FALSE(app_->GetSwitchIDByRoutingDomain(UuidOf(kRdText), &sw));
  sent_.Clear();
  Deliver(kernel::VniChange(5001, 3, 1));
  // The VNI joined on switch 3, and its domain takes over that id.
  EXPECT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).switchId, 3u);
  EXPECT_TRUE(app_->GetSwitchIDByRoutingDomain(UuidOf(kRdText), &sw));
  EXPECT_EQ(sw, 3u);
  L2App::RoutingDomainLSMap map;
  app_->GetRoutingDomainLSMap(map);
  ASSERT_EQ(map.size(), 1u);
  // The list holds the raw id bytes of the switches, not their text form.
  EXPECT_EQ(map.front().second, std::list<std::string>{IdBytes(kLsText)});
}

TEST_F(LogSwitchConfigTest, SettingTheSameDomainAgainRecreatesIt) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  Deliver(kernel::VniChange(5001, 3, 1));
  sent_.Clear();
  // The same value again (the database wrote it again): the cache's observer gets it as is.
  std::list<CairnDBUpdateMsg> again = {CairnDBUpdateMsg(ObjType::LOG_SWITCH_CONFIG, IdBytes(kLsText), OPERATION_UPDATE,
                                                        Prop::LS_ROUTING_DOMAIN_ID,
                                                        SwitchMsg({kLsText, 5001, kRdText}).SerializeAsString())};
  app_->ProcessConfigDesiredStateUpdate(again, false);
  const auto sent = sent_.All();
  // Leave, the cleared routing-domain item, then the item of the domain again.
  ASSERT_GE(sent.size(), 3u);
  // Message 14: switch 3, operation 00 for leave, the domain id, and 00 for a domain that is not
  // global.
  EXPECT_EQ(sent[0], H("00 0e 00 1a 00 00 00 03 00 " + kRdHex + " 00"));
  // Item 0x0103 with 16 zero bytes takes the domain away from VNI 5001. The same item with the id
  // sets it again.
  EXPECT_EQ(sent[1], Cat({H("00 02 00 20 01 03 00 1c 00 00 00 03 00 00 13 89"), Bytes(16)}));
  EXPECT_EQ(sent.back(), H("00 02 00 20 01 03 00 1c 00 00 00 03 00 00 13 89 " + kRdHex));
  // No VNI joined again, yet the new entry knows switch 3. The id comes from the VNI that is
  // already there.
  EXPECT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).switchId, 3u);
}

TEST_F(LogSwitchConfigTest, ADomainLeavesTheModuleWithItsLastSwitchOnly) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  LogCapture logs;
  // Two switches share one domain, so the domain's entry works as a list of users: it may go when
  // the list becomes empty.
  ConfigureSwitches({{kLsText, 5001, kRdText}, {kLs2Text, 5002, kRdText}});
  EXPECT_TRUE(logs.Contains("l2: Attach LS " + kLs2Text + " to routingDomainID " + kRdText));
  Deliver(kernel::VniChange(5001, 3, 1));
  Deliver(kernel::VniChange(5002, 3, 1));
  // The switches stand in the order in which they were attached.
  EXPECT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).logicalSwitches,
            (std::list<std::string>{IdBytes(kLsText), IdBytes(kLs2Text)}));
  // The first switch leaves: only its VNI's routing-domain item is cleared.
  sent_.Clear();
  SwitchProperty({kLsText, 5001, kRdText}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_DELETE);
  // The whole traffic is compared, which also proves that no leave of the domain was sent while
  // the second switch still uses it.
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{Cat({H("00 02 00 20 01 03 00 1c 00 00 00 03 00 00 13 89"), Bytes(16)})}));
  EXPECT_EQ(Peer().RoutingDomainMap().at(IdBytes(kRdText)).logicalSwitches, std::list<std::string>{IdBytes(kLs2Text)});
  // The last one: the domain's leave, then the item of that VNI cleared.
  sent_.Clear();
  SwitchProperty({kLs2Text, 5002, kRdText}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_DELETE);
  // The leave of the domain must come first, and then the item for VNI 0x138a = 5002 is cleared.
  // Once both are out, the entry itself is gone.
  EXPECT_EQ(sent_.All(), (std::vector<Bytes>{H("00 0e 00 1a 00 00 00 03 00 " + kRdHex + " 00"),
                                             Cat({H("00 02 00 20 01 03 00 1c 00 00 00 03 00 00 13 8a"), Bytes(16)})}));
  EXPECT_EQ(Peer().RoutingDomainMap().count(IdBytes(kRdText)), 0u);
}

TEST_F(LogSwitchConfigTest, ADomainWhoseSwitchIdIsUnknownStaysWhenItsLastSwitchGoes) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // No VNI joins in this test, so the domain's switch id is never learnt.
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  SwitchProperty({kLsText, 5001, kRdText}, Prop::LS_ROUTING_DOMAIN_ID, OPERATION_DELETE);
  // The entry outlives its last switch here, in contrast to a domain with a known switch id, which
  // is erased. The map from switch to domain is emptied all the same.
  EXPECT_EQ(Peer().RoutingDomainMap().count(IdBytes(kRdText)), 1u);
  EXPECT_TRUE(Peer().RoutingDomainMap().at(IdBytes(kRdText)).logicalSwitches.empty());
  EXPECT_TRUE(Peer().LsRoutingDomainMap().empty());
  LogCapture logs;
  // A delete whose message carries no domain id. It is logged and skipped.
  std::list<CairnDBUpdateMsg> zero = {CairnDBUpdateMsg(ObjType::LOG_SWITCH_CONFIG, IdBytes(kLsText), OPERATION_DELETE,
                                                       Prop::LS_ROUTING_DOMAIN_ID,
                                                       SwitchMsg({kLsText, 5001}).SerializeAsString())};
  app_->ProcessConfigDesiredStateUpdate(zero, false);
  EXPECT_TRUE(logs.Contains("l2: invalid routingDomainID for LS " + kLsText + ", skip deleting"));
}

TEST_F(LogSwitchConfigTest, AnEmptyFullSyncStillWritesAndSendsTheDomainLists) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConfigureSwitches({{kLsText, 5001, kRdText}});
  // The join gives the domain its switch id. The list that the full sync sends is the one for this
  // switch.
  Deliver(kernel::VniChange(5001, 3, 1));
  // Both recorders are emptied after the preparation, so the checks see the effect of the full
  // sync alone.
  runtime_.transactions.clear();
  sent_.Clear();
  std::list<CairnDBUpdateMsg> none;
  LogCapture logs;
  // The second argument marks a full sync. Even without records it has to go through the
  // routing-domain part.
  app_->ProcessConfigDesiredStateUpdate(none, true);
  EXPECT_EQ(logs.Count("L2Cache: UpdateL2CacheTable : empty msg"), 1u);  // the empty runtime list, written
  EXPECT_TRUE(runtime_.transactions.empty());                           // and telling nobody anything
  EXPECT_EQ(sent_.OfType(kMsgUpdate).size(), 1u);  // the list of switch id 3
}

TEST_F(LogSwitchConfigTest, RecordsKeepTheTenancyStackAsItWas) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::TenantContextMsg tenant;
  // The record carries a tenant of its own, so working on it touches the tenancy stack.
  tenant.set_org("org-with-a-long-name");
  db::LogSwitchConfigMsg ls = SwitchMsg({kLsText, 5001});
  std::list<CairnDBUpdateMsg> records = {CairnDBUpdateMsg(ObjType::LOG_SWITCH_CONFIG, IdBytes(kLsText), OPERATION_UPDATE,
                                                          Prop::LS_VNI, ls.SerializeAsString(), std::string(),
                                                          tenant.SerializeAsString())};
  std::vector<std::unique_ptr<ScopedTenancy>> full;
  TenancyContext ctx{"x", nullptr, nullptr};
  // Ten scopes are put on the stack first, so the record is handled on top of contexts that belong
  // to someone else.
  for (int i = 0; i < 10; ++i) full.push_back(std::make_unique<ScopedTenancy>(&ctx));
  ASSERT_EQ(TenancyStack::Depth(), 10u);
  app_->ProcessConfigDesiredStateUpdate(records, false);
  // The depth has to come back to 10 exactly: one scope left behind or one taken too many would
  // show here.
  EXPECT_EQ(TenancyStack::Depth(), 10u);
  // Ends the ten scopes while ctx still exists. ctx is declared after the vector, so at the end of
  // the test it would be destroyed before it.
  full.clear();
  EXPECT_EQ(TenancyStack::Depth(), 0u);
  // The same records once more from an empty stack, where an unbalanced step would leave a depth
  // other than 0.
  app_->ProcessConfigDesiredStateUpdate(records, false);
  EXPECT_EQ(TenancyStack::Depth(), 0u);
}

}  // namespace
}  // namespace Havlo::test
