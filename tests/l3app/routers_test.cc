// Logical routers as instances of the routing module: the 409-byte QRT INSTANCE LIST, the add,
// change and delete rules, DAD profile changes, and the relation maps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/GlobalLock.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

const std::string kLrA = "11111111-1111-4111-8111-111111111111";
const std::string kLrB = "22222222-2222-4222-8222-222222222222";
const std::string kDad = "dadddddd-1111-4111-8111-111111111111";
const std::string kDad2 = "dadddddd-2222-4222-8222-222222222222";

l3db::DadProfileConfigMsg DadProfile(const std::string& id, uint32_t mode, uint32_t wait, uint32_t retries) {
  l3db::DadProfileConfigMsg p;
  *p.mutable_id() = Id(id);
  p.set_mode(mode);
  p.set_wait_time(wait);
  p.set_max_retries(retries);
  return p;
}

class RoutersTest : public L3AppFixture {
 protected:
  void SetUp() override { Prime(); }
  void Put(const l3db::LogRouterConfigMsg& r) {
    Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, Uuid(r.id()).ToString(), r)});
  }
  void PutDad(const l3db::DadProfileConfigMsg& p) {
    Apply({ObjectRecord(L3::DAD_PROFILE_CONFIG, Uuid(p.id()).ToString(), p)});
  }
  std::vector<Bytes> InstanceLists() const {
    std::vector<Bytes> out;
    for (const auto& m : sent_)
      if (qrt::GetBe16(m.data()) == qrt::kMsgInstanceList) out.push_back(m);
    return out;
  }
};

TEST_F(RoutersTest, ANewRouterSendsItsWholeInstanceAtOnce) {
  PutDad(DadProfile(kDad, 1, 3, 5));
  auto r = Router(kLrA, 4097);
  r.set_tag(5);
  *r.mutable_dad_profile_id() = Id(kDad);
  r.set_policy_path("/infra/tier-1s/t1-a");
  r.set_tgw_id("tgw-7");
  Put(r);
  ASSERT_EQ(InstanceLists().size(), 1u);
  const Bytes expected = Cat({H("00 08 01 99 00 01 01 91 00 00 10 01"), Field(kLrA, 64), H("01 00 00 00 03 00 00 00 05"),
                              Field("/infra/tier-1s/t1-a", 256), H("02 00 00 00"), Field("tgw-7", 64)});
  EXPECT_EQ(Hex(InstanceLists()[0]), Hex(expected));
  EXPECT_TRUE(log_.Contains("QRTInsAddPB2TLV->QrtInstanceEntry role: 2, policyPath: /infra/tier-1s/t1-a tgwId: tgw-7"));
  EXPECT_TRUE(log_.Contains("QRTInsAddPB2TLV->QrtInstanceEntry dadMode: 1, waitTime: 3, maxRetries: 5"));
}

TEST_F(RoutersTest, TheInstanceGoesOutAheadOfWhatWaitsInTheBatch) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  QrtMsgBatch batch;
  auto* item = static_cast<unsigned char*>(std::calloc(8, 1));
  qrt::PutBe16(item, qrt::kItemRouteUpdate);
  qrt::PutBe16(item + 2, 8);
  app_->AppendToBatch(item, batch);
  std::list<l3db::LogRouterConfigMsg> routers{Router(kLrA, 5)};
  app_->HandleLogRouterUpdates(routers, true, batch);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(qrt::GetBe16(sent_[0].data()), qrt::kMsgInstanceList);
  // The router's other records wait behind the one that was there: its ARP limit (144 bytes).
  EXPECT_EQ(batch.totalLength, 8 + 144);
}

TEST_F(RoutersTest, TheSameConfigurationTwiceSendsOneInstance) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  auto r = Router(kLrA, 4097);
  r.set_tag(5);
  Put(r);
  std::list<l3db::LogRouterConfigMsg> again{r};
  QrtMsgBatch batch;
  app_->HandleLogRouterUpdates(again, true, batch);
  EXPECT_EQ(InstanceLists().size(), 1u);
  EXPECT_TRUE(log_.Contains("l3: LR " + kLrA + " (qrt 4097) update field, send to kernel false"));
}

TEST_F(RoutersTest, ADeleteCarriesTheIdAndTheNameOnly) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  auto r = Router(kLrA, 4097);
  r.set_tag(5);
  r.set_policy_path("/p");
  Put(r);
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, r, OPERATION_DELETE)});
  ASSERT_EQ(InstanceLists().size(), 1u);
  EXPECT_EQ(Hex(InstanceLists()[0]), Hex(Cat({H("00 08 01 99 00 02 01 91 00 00 10 01"), Field(kLrA, 64), Field("", 333)})));
  EXPECT_TRUE(Peer().LrInfoMap().empty());

  // A router the app never announced is deleted all the same, with an error.
  Clear();
  std::list<l3db::LogRouterConfigMsg> unknown{Router(kLrB, 8)};
  QrtMsgBatch batch;
  app_->HandleLogRouterUpdates(unknown, false, batch);
  EXPECT_EQ(InstanceLists().size(), 1u);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "l3: LR " + kLrB + " (qrt 8) delete not found in LR to LRP map"));
}

TEST_F(RoutersTest, ChangesOfTheInstanceFields) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Case {
    const char* name;
    std::function<void(l3db::LogRouterConfigMsg&)> change;
    bool sends;
    uint32_t role;
    const char* log;
  } cases[] = {
      {"tag 4 to 5", [](auto& r) { r.set_tag(5); }, true, 2, "tag changed from 4 to 5"},
      {"tag 6", [](auto& r) { r.set_tag(6); }, true, 3, nullptr},
      {"tag 7", [](auto& r) { r.set_tag(7); }, true, 0, "QRTGetInstanceRole: LR 11111111-1111-4111-8111-111111111111 (qrt 1) unknown tag 7, setting role 0"},
      {"tag absent", [](auto& r) { r.clear_tag(); }, false, 0, nullptr},
      {"tgw id", [](auto& r) { r.set_tgw_id("tgw-2"); }, true, 1, "tgw_id changed from 'tgw-1' to 'tgw-2'"},
      {"overlay zone", [](auto& r) { *r.mutable_overlay_transport_zone_id() = Id(kDad2); }, true, 1,
       "overlay_transport_zone_id changed from '00000000-0000-0000-0000-000000000000' to"},
      {"qrt id alone", [](auto& r) { r.set_qrt_id(2); }, false, 0, nullptr},
      {"DAD profile", [](auto& r) { *r.mutable_dad_profile_id() = Id(kDad); }, true, 1, nullptr},
  };
  for (const auto& c : cases) {
    Clear();
    auto base = Router(kLrA, 1);
    base.set_tag(4);
    base.set_tgw_id("tgw-1");
    *base.mutable_overlay_transport_zone_id() = l3db::UuidMsg();
    std::list<l3db::LogRouterConfigMsg> routers{base};
    QrtMsgBatch batch;
    app_->HandleLogRouterUpdates(routers, false, batch);
    app_->HandleLogRouterUpdates(routers, true, batch);
    Clear();
    auto changed = base;
    c.change(changed);
    routers = {changed};
    app_->HandleLogRouterUpdates(routers, true, batch);
    ASSERT_EQ(InstanceLists().size(), c.sends ? 1u : 0u) << c.name;
    if (c.sends) { EXPECT_EQ(qrt::GetLe32(InstanceLists()[0].data() + 341), c.role) << c.name; }
    if (c.log) { EXPECT_TRUE(log_.Contains(c.log)) << c.name; }
  }
}

TEST_F(RoutersTest, ANewPolicyPathDropsTheWholeChange) {
  auto r = Router(kLrA, 1);
  r.set_policy_path("/a");
  r.set_tgw_id("tgw-1");
  Put(r);
  Clear();
  auto changed = r;
  changed.set_policy_path("/b");
  changed.set_tgw_id("tgw-2");
  Put(changed);
  EXPECT_TRUE(InstanceLists().empty());
  EXPECT_TRUE(log_.Contains("l3: LR " + kLrA + " (qrt 1) policy_path changed from '/a' to '/b', ignoring LogRouterConfigMsg"));
  EXPECT_FALSE(log_.Contains("tgw_id changed"));
  EXPECT_EQ(Peer().LrInfoMap().at(IdBytes(kLrA)).tgwId, "tgw-1");
}

TEST_F(RoutersTest, ADadProfileUpdateReachesEveryRouterThatUsesIt) {
  PutDad(DadProfile(kDad, 1, 3, 5));
  auto a = Router(kLrA, 1);
  *a.mutable_dad_profile_id() = Id(kDad);
  Put(a);
  auto b = Router(kLrB, 2);
  Put(b);
  *b.mutable_dad_profile_id() = Id(kDad);
  Put(b);
  Clear();
  PutDad(DadProfile(kDad, 2, 9, 9));
  const auto lists = InstanceLists();
  ASSERT_EQ(lists.size(), 2u);
  for (const auto& m : lists) EXPECT_EQ(Hex(Bytes(m.begin() + 76, m.begin() + 85)), "02 00 00 00 09 00 00 00 09");
}

TEST_F(RoutersTest, AProfileTheCacheLacksSendsZerosAndIsFiledUnderTheEmptyId) {
  auto r = Router(kLrA, 1);
  *r.mutable_dad_profile_id() = Id(kDad);
  Put(r);
  const auto lists = InstanceLists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(Hex(Bytes(lists[0].begin() + 76, lists[0].begin() + 85)), "00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Peer().LrDadProfileMap().at(IdBytes(kLrA)), "");
  Clear();
  PutDad(DadProfile(kDad, 1, 3, 5));
  EXPECT_TRUE(InstanceLists().empty());
}

TEST_F(RoutersTest, ARouterMovingToAnotherProfileStaysUnderTheOldOneToo) {
  PutDad(DadProfile(kDad, 1, 1, 1));
  PutDad(DadProfile(kDad2, 2, 2, 2));
  auto r = Router(kLrA, 1);
  *r.mutable_dad_profile_id() = Id(kDad);
  Put(r);
  *r.mutable_dad_profile_id() = Id(kDad2);
  Put(r);
  EXPECT_EQ(Peer().DadProfileLrMap().at(IdBytes(kDad)).count(IdBytes(kLrA)), 1u);
  EXPECT_EQ(Peer().LrDadProfileMap().at(IdBytes(kLrA)), IdBytes(kDad2));
  Clear();
  PutDad(DadProfile(kDad, 3, 3, 3));
  EXPECT_EQ(InstanceLists().size(), 1u);
  // A delete leaves only the current profile's set.
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLrA, r, OPERATION_DELETE)});
  EXPECT_EQ(Peer().LrDadProfileMap().count(IdBytes(kLrA)), 0u);
  EXPECT_EQ(Peer().DadProfileLrMap().count(IdBytes(kDad2)), 0u);
}

TEST_F(RoutersTest, NdraRelationOfPorts) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const auto p1 = Id("eeeeeeee-0000-4000-8000-000000000001");
  const auto ndraA = Id("ffffffff-0000-4000-8000-00000000000a");
  const auto ndraB = Id("ffffffff-0000-4000-8000-00000000000b");
  struct Step {
    const l3db::UuidMsg* profile;  // null: remove
    bool result;
    size_t aSize, bSize;
  } steps[] = {
      {&ndraA, true, 1, 0},
      {&ndraA, false, 1, 0},
      {&ndraB, true, 0, 1},
      {nullptr, false, 0, 0},
      {&ndraB, true, 0, 1},
  };
  for (const auto& s : steps) {
    if (s.profile) {
      EXPECT_EQ(app_->SetLrpNdraProfile(*s.profile, p1), s.result);
    } else {
      app_->RemoveLrpNdraProfile(p1);
    }
    const auto& fwd = Peer().NdraProfileLrpMap();
    EXPECT_EQ(fwd.count(IdBytes("ffffffff-0000-4000-8000-00000000000a")) ? fwd.at(IdBytes("ffffffff-0000-4000-8000-00000000000a")).size() : 0u, s.aSize);
    EXPECT_EQ(fwd.count(IdBytes("ffffffff-0000-4000-8000-00000000000b")) ? fwd.at(IdBytes("ffffffff-0000-4000-8000-00000000000b")).size() : 0u, s.bSize);
  }
}

TEST_F(RoutersTest, PortSetsAreBuiltFromTheCache) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Put(Router(kLrA, 1));
  l3db::LogRouterPortConfigMsg port;
  *port.mutable_id() = Id("eeeeeeee-0000-4000-8000-000000000001");
  *port.mutable_log_router_id() = Id(kLrA);
  l3db::LogRouterPortConfigMsg orphan;
  *orphan.mutable_id() = Id("eeeeeeee-0000-4000-8000-000000000002");
  *orphan.mutable_log_router_id() = Id(kLrB);
  Apply({ObjectRecord(L3::LOG_ROUTER_PORT_CONFIG, "eeeeeeee-0000-4000-8000-000000000001", port),
         ObjectRecord(L3::LOG_ROUTER_PORT_CONFIG, "eeeeeeee-0000-4000-8000-000000000002", orphan)});
  app_->BuildLrpSets();
  EXPECT_EQ(Peer().LrInfoMap().at(IdBytes(kLrA)).lrpSet, std::set<std::string>{IdBytes("eeeeeeee-0000-4000-8000-000000000001")});
  EXPECT_TRUE(log_.Contains("l3: LR " + kLrB + " not found in build LRP set"));
  app_->RemoveLrpFromLrInfo(port);
  EXPECT_TRUE(Peer().LrInfoMap().at(IdBytes(kLrA)).lrpSet.empty());
}

TEST_F(RoutersTest, PortTests) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Case {
    const char* name;
    bool admin, forced;
    bool hasLinkType;
    uint32_t linkType;
    bool up, dtgw;
  } cases[] = {
      {"up", true, false, true, 2, true, false},
      {"forced down", true, true, true, 2, false, false},
      {"down", false, false, true, 16, false, true},
      {"no link type", true, false, false, 0, true, false},
  };
  for (const auto& c : cases) {
    l3db::LogRouterPortConfigMsg p;
    p.set_admin_state_up(c.admin);
    p.set_forced_down(c.forced);
    if (c.hasLinkType) p.mutable_attachment()->set_link_type(c.linkType);
    EXPECT_EQ(L3AppImpl::IsLrpAdminUp(p), c.up) << c.name;
    EXPECT_EQ(L3AppImpl::IsDtgwLrp(p), c.dtgw) << c.name;
  }
  const auto lrp = Id("eeeeeeee-0000-4000-8000-000000000001");
  EXPECT_FALSE(app_->IsLrpAdminStatusFlipped(lrp, true));
  EXPECT_FALSE(app_->IsLrpLinkChanged(lrp, 2, 0, l3db::UuidMsg()));
  auto& info = Peer().LrpInfoMap()[IdBytes("eeeeeeee-0000-4000-8000-000000000001")];
  info.adminUp = false;
  info.linkType = 2;
  EXPECT_TRUE(app_->IsLrpAdminStatusFlipped(lrp, true));
  EXPECT_FALSE(app_->IsLrpLinkChanged(lrp, 2, 0, l3db::UuidMsg()));
  EXPECT_TRUE(app_->IsLrpLinkChanged(lrp, 2, 3, l3db::UuidMsg()));
  EXPECT_TRUE(app_->IsLrpLinkChanged(lrp, 2, 0, Id(kLrA)));
  EXPECT_TRUE(app_->EraseLrpInfo(lrp));
  EXPECT_FALSE(app_->EraseLrpInfo(lrp));
}

}  // namespace
}  // namespace Havlo::test
