// The CLI's views of the object cache: address sets and profiles of a vif's rules, and the
// containers of its switch port or of the whole cache.
#include <gtest/gtest.h>

#include "dfw/DfwCache.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/MsgCacheFixture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbId;
using test::DbRule;
using test::DbSection;
using test::FwRecord;

// The default limit of 100 lies above the number of items the fixture yields, so a walk runs to
// its end unless a test lowers it.
struct Seen {
  std::vector<std::string> names;
  std::vector<std::size_t> sizes;
  std::size_t stopAfter = 100;
};

// The item is recorded before the limit is tested: with stopAfter 2 the second item is still kept,
// and the false returned for it ends the walk.
bool Visit(const DfwCliItem& item, void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->names.push_back(item.name);
  seen->sizes.push_back(item.addresses.size() + item.attributes.size());
  return seen->names.size() < seen->stopAfter;
}

class DfwCliViewsTest : public test::MsgCacheFixture {
 protected:
  DfwCliViewsTest() {
    db::ContainerMsg web = test::DbContainer(4);
    web.add_ip_addresses()->set_ipv4(0x0a000001);
    web.add_mac_addresses()->set_mac(0x020000000001ull);
    db::ContainerMsg app = test::DbContainer(0x100);  // byte order of ids: after 4 in the cache
    app.add_ip_addresses()->set_ipv4(0x0a000002);
    db::ContextProfileMsg profile;
    *profile.mutable_id() = DbId(40);
    profile.add_attributes()->set_key("APP_ID");
    profile.mutable_attributes(0)->add_values()->set_text("HTTP");
    // Relation 6 also lists 99, for which no container is delivered; the walk over the switch port
    // has to log that id and go on with the others.
    std::list<CairnDBUpdateMsg> records{FwRecord(30, 3, DbSection(3, 10)), FwRecord(31, 4, web),
                                        FwRecord(31, 0x100, app), FwRecord(129, 40, profile),
                                        FwRecord(130, 6, test::DbRelation(6, {4, 0x100, 99}))};
    // Rule r gets r + 1 source addresses, so rsrc1, rsrc2 and rsrc3 hold 2, 3 and 4 and can be
    // told apart by size. Only rule 1 refers to profile 40.
    for (uint32_t r = 1; r <= 3; ++r) {
      db::RuleMsg rule = DbRule(r, r, 3);
      for (uint32_t a = 0; a < r + 1; ++a) rule.mutable_source()->add_ip_addresses()->set_ipv4(0x0a000010 + a);
      if (r == 1) *rule.add_context_profiles() = DbId(40);
      records.push_back(FwRecord(29, r, rule));
    }
    Deliver(records);
    xal::LockGuard lock(mutex_);
    // This cannot be an ASSERT: the fatal form returns from the function, which gtest does not
    // support in a constructor.
    EXPECT_TRUE(objects_->BuildFromMessageCache(*cache_));
  }
  // The base class is constructed first, so owner_ is there to be passed, and this pointer is
  // released before the base goes.
  boost::intrusive_ptr<DfwCache> objects_{new DfwCache(owner_.get())};
};

TEST_F(DfwCliViewsTest, WithoutAFilterOnlyTheWholeCacheIsShown) {
  Seen seen;
  EXPECT_FALSE(objects_->GetAddrSets("vif-1", {&Visit, &seen}));
  EXPECT_FALSE(objects_->GetProfiles("vif-1", {&Visit, &seen}));
  EXPECT_FALSE(objects_->GetContainers("vif-1", {&Visit, &seen}, false));
  EXPECT_TRUE(seen.names.empty());
  EXPECT_FALSE(logs_.Contains("errorCode"));
  // With true as the last argument the missing filter does not matter. Container 0x100 comes
  // before 4 because the lowest byte is compared first, 0x00 against 0x04, and profile 40 is
  // listed along with the containers.
  EXPECT_TRUE(objects_->GetContainers("vif-1", {&Visit, &seen}, true));
  // The cache's order: ids compared as their 16 bytes, not as texts.
  EXPECT_EQ(seen.names, (std::vector<std::string>{DfwUuidToString(0, 0x100), DfwUuidToString(0, 4),
                                                  DfwUuidToString(0, 40)}));
}

TEST_F(DfwCliViewsTest, AddressSetsAndProfilesOfTheRules) {
  owner_->filters.Set("vif-1", RULE_COMPONENT_DFW, DfwUuidToString(0, 6));
  Seen seen;
  EXPECT_TRUE(objects_->GetAddrSets("vif-1", {&Visit, &seen}));
  EXPECT_EQ(seen.names, (std::vector<std::string>{"rsrc1", "rsrc2", "rsrc3"}));
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{2, 3, 4}));
  Seen profiles;
  EXPECT_TRUE(objects_->GetProfiles("vif-1", {&Visit, &profiles}));
  EXPECT_EQ(profiles.names, std::vector<std::string>{DfwUuidToString(0, 40)});
  Seen stop;
  // A visitor that stops early makes the call return false and log an error code, although the two
  // items were delivered.
  stop.stopAfter = 2;
  EXPECT_FALSE(objects_->GetAddrSets("vif-1", {&Visit, &stop}));
  EXPECT_EQ(stop.names.size(), 2u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01157", "dfw: failed to get addr sets"));
}

TEST_F(DfwCliViewsTest, ContainersOfTheSwitchPort) {
  owner_->filters.Set("vif-1", RULE_COMPONENT_DFW, DfwUuidToString(0, 6));
  Seen seen;
  EXPECT_TRUE(objects_->GetContainers("vif-1", {&Visit, &seen}, false));
  EXPECT_EQ(seen.names, (std::vector<std::string>{DfwUuidToString(0, 0x100), DfwUuidToString(0, 4)}));
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{1, 2}));  // container 4: its IP address and its MAC
  EXPECT_TRUE(logs_.Contains("dfw: Failed to find container with id: " + DfwUuidToString(0, 99)));
  // With the MAC-set optimisation and no layer-2 rule using it, a container shows no MACs.
  owner_->macsetOptimization = true;
  {
    xal::LockGuard lock(mutex_);
    ASSERT_TRUE(objects_->BuildFromMessageCache(*cache_));
  }
  Seen optimised;
  EXPECT_TRUE(objects_->GetContainers("vif-1", {&Visit, &optimised}, false));
  EXPECT_EQ(optimised.sizes, (std::vector<std::size_t>{1, 1}));
  Seen stop;
  stop.stopAfter = 1;
  EXPECT_FALSE(objects_->GetContainers("vif-1", {&Visit, &stop}, true));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01101", "dfw: failed to get containers"));
}

}  // namespace
}  // namespace Havlo
