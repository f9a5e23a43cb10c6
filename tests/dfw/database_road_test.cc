// The road of firewall objects and settings from a real database server through the database
// client, the decoders and the dispatcher into the firewall message cache (component 4).
#include <gtest/gtest.h>

#include "dfw/DfwContainerCache.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/DatabaseRoad.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbContainer;
using test::DbId;
using test::DbRule;
using test::DbSection;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

// These tests commit records to a test database server and wait for the client's updates to arrive
// in the firewall message cache, then check the cached values, the mask of changed kinds and the
// calls made to the owner. Updates arrive asynchronously, so each step commits first, polls with
// WaitForCache until the expected counts hold, and only then compares fields under mutex_. The
// second test goes one step further and builds container and relation indexes from the cached
// messages.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));
using DfwDatabaseRoadTest = test::DfwDatabaseRoad;

TEST_F(DfwDatabaseRoadTest, ObjectsAndSettingsReachTheCache) {
  // Committed before Start, so these three records already exist when the client first syncs.
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbSection(3, 10)).Put(DbRule(1, 7, 3)).Put(DbContainer(4, 5))).ok());
  Start();
  // Rules and sections come on a monitor of their own: a transaction may reach the cache as one
  // delivery per monitor.
  ASSERT_TRUE(WaitForCache(
      [](DfwMsgCache& c) { return c.rules.size() == 1 && c.sections.size() == 1 && c.containers.size() == 1; }));
  // The mask is compared through an AND, so further bits may be set: 0x481 is 0x400, 0x080 and
  // 0x001 together. TakeMask also clears what it returns, which the exact comparisons further down
  // depend on.
  EXPECT_EQ(TakeMask() & 0x481u, 0x481u);  // the first transaction is a full sync
  const std::string rule = DfwUuidToString(0, 1);
  {
    // The cache is filled while the test runs, so direct reads of it hold the mutex. WaitForCache
    // is called outside this block.
    xal::LockGuard lock(mutex_);
    EXPECT_EQ(cache_->rules[rule]->rule().id(), 7u);
    EXPECT_EQ(cache_->rules[rule]->rule().type(), 1);    // renumbered: layer 3
    EXPECT_EQ(cache_->rules[rule]->rule().action(), 0);  // allow
    EXPECT_EQ(cache_->containers.size(), 1u);
    // The 5 matches the second argument of DbContainer(4, 5). It is the base for the generation 6
    // expected after the next transaction.
    EXPECT_EQ(cache_->generationNumber, 5u);
  }
  // The owner hears of the update after the cache holds it.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return owner_->notifications.load() >= 1; }));

  // One transaction with a profile, a rule naming it, a relation, both spans and settings.
  db::ContextProfileMsg profile;
  *profile.mutable_id() = DbId(40);
  auto* attribute = profile.add_attributes();
  attribute->set_key("APP_ID");
  attribute->add_values()->set_text("web");
  db::RuleMsg withProfile = DbRule(2, 8, 3);
  *withProfile.add_context_profiles() = DbId(40);
  db::ConfigSpanMsg dfwSpan = test::DbSpan(1, {"vif-1"});
  // Two adjacent ranges, 0 to 9 and 10 to 19. The cache must keep them in this order, as the front
  // bucket is later expected to be src1.
  for (const auto& [name, start, end] : {std::tuple("src1", 0u, 9u), std::tuple("dest1", 10u, 19u)}) {
    auto* bucket = dfwSpan.add_category_buckets();
    bucket->set_name(name);
    bucket->set_start(start);
    bucket->set_end(end);
  }
  db::QmClusterHostConfigMsg host;
  *host.mutable_id() = DbId(128);
  host.set_idfw_mode(2);
  db::SecurityFeatureToggleMsg toggle;
  *toggle.mutable_id() = DbId(195);
  toggle.mutable_troubleshoot_config()->set_packet_log_rate_limit(100);
  db::GlobalConfigMsg global;
  *global.mutable_id() = DbId(136);
  global.mutable_mp_version()->set_major(4);
  global.mutable_mp_version()->set_minor(2);
  // This record leaves its trace outside the cache: its id, 77, is read back through the metrics
  // peer.
  db::TransportNodeConfigMsg node;
  *node.mutable_id() = DbId(77);
  node.set_type(1);
  ASSERT_TRUE(db_.Commit(Transaction()
                             .Put(profile)
                             .Put(withProfile)
                             .Put(test::DbRelation(6, {4, 40}))
                             .Put(dfwSpan)
                             .Put(test::DbSpan(3, {"vif-2"}))
                             .Put(host)
                             .Put(toggle)
                             .Put(global)
                             .Put(node)
                             .Barrier(5))
                  .ok());
  // The transaction can arrive in several deliveries, so the predicate names a result from each
  // kind of record it waits for instead of trusting the barrier alone. Containers reach 2 because
  // the profile with id 40 is stored beside container 4.
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) {
    return c.barrierNumber == 5 && c.rules.size() == 2 && c.buckets.size() == 2 && c.containers.size() == 2 &&
           c.lspGroupRelations.size() == 1 && c.packetLogRateLimit == 100;
  }));
  const uint32_t mask = TakeMask();
  // An exact match this time: the bits add up to 0x327. The 0x080 and 0x400 of the first sync must
  // not come back, since no section was committed and this is no full sync.
  EXPECT_EQ(mask, 0x001u | 0x002u | 0x004u | 0x020u | 0x100u | 0x200u) << std::hex << mask;
  {
    xal::LockGuard lock(mutex_);
    EXPECT_EQ(cache_->rules.size(), 2u);
    EXPECT_EQ(cache_->containers.size(), 2u);
    // The profile stamped by the layer-3 rule that names it, with the next generation.
    EXPECT_EQ(cache_->containers[DfwUuidToString(0, 40)]->container().last_modified_time(), 6u);
    EXPECT_EQ(cache_->generationNumber, 6u);
    // The count is asserted before the entry is read, because a map's operator[] would insert an
    // empty value for a missing key and the arrow would then follow a null pointer.
    ASSERT_EQ(cache_->lspGroupRelations.count(DfwUuidToString(0, 6)), 1u);
    EXPECT_EQ(cache_->lspGroupRelations[DfwUuidToString(0, 6)]->members_size(), 2);
    ASSERT_EQ(cache_->buckets.size(), 2u);
    EXPECT_EQ(cache_->buckets.front().name, "src1");
    EXPECT_EQ(cache_->featureFlags, 0x3u);
    EXPECT_EQ(cache_->packetLogRateLimit, 100u);
    EXPECT_EQ(cache_->globalSettings.mpVersionMajor, 4u);
    // The three counters stand at 1, so one transaction moves each of them once, however many
    // deliveries it took.
    EXPECT_EQ(cache_->idfwUpdateCounter, 1u);
    EXPECT_EQ(cache_->barrierUpdateCounter, 1u);
    EXPECT_EQ(cache_->packetLogRateLimitUpdateCounter, 1u);
  }
  EXPECT_EQ(DfwLspMetricsTestPeer().GetTnUuid(), DfwUuidToString(0, 77));
  const auto spans = owner_->spans.Calls();
  // Guards the size() - 2 below, which would wrap around with fewer than two calls. Only the last
  // two calls are compared, so earlier ones from the first sync do no harm.
  ASSERT_GE(spans.size(), 2u);
  EXPECT_EQ(spans[spans.size() - 2], "exclude dfw {vif-1}");
  EXPECT_EQ(spans.back(), "exclude si {vif-2}");

  // A delete reaches the cache with the old body.
  ASSERT_TRUE(db_.Delete(DbRule(1, 7, 3)).ok());
  // Rules drop from 2 to 1, leaving the one that names the profile. The mask is then 0x001 alone,
  // so a deleted rule marks no other kind as changed.
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) { return c.rules.size() == 1; }));
  EXPECT_EQ(TakeMask(), 0x001u);
}

// Here the client starts with nothing committed, and the records follow in one transaction.
TEST_F(DfwDatabaseRoadTest, ContainersProfilesAndMembershipBuildTheContainerIndexes) {
  db::ContainerMsg web = DbContainer(4, 3);
  web.add_ip_addresses()->set_ipv4(0x0a000001);
  web.mutable_ip_addresses(0)->set_prefix_length(24);
  web.add_mac_addresses()->set_mac(0xaabbccddeeffull);
  db::ContainerMsg blocked = DbContainer(5, 4);
  blocked.set_ip_reputation(true);
  blocked.add_exclude_addresses()->set_ipv4(0x0a000002);
  db::ContextProfileMsg office;
  *office.mutable_id() = DbId(40);
  for (const auto& [key, value] : {std::pair("WEEKDAY", "MONDAY"), std::pair("DAILY_INTERVAL", "09:00,17:00"),
                                   std::pair("TIME_ZONE", "UTC")}) {
    auto* a = office.add_attributes();
    a->set_key(key);
    a->add_values()->set_text(value);
  }
  Start();
  ASSERT_TRUE(db_.Commit(Transaction()
                             .Put(web)
                             .Put(blocked)
                             .Put(office)
                             .Put(test::DbRelation(6, {4, 40}))
                             .Put(test::DbRelation(7, {5}))
                             .Put(test::DbRelation(8, {4}, 2)))
                  .ok());
  // Three relations are committed but only two are awaited: the one with id 8 never enters the
  // cache, and waiting for it would time out.
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) { return c.containers.size() == 3 && c.lspGroupRelations.size() == 2; }));
  DfwContainerCache containers;
  DfwLspContainerMap lsps;
  {
    xal::LockGuard lock(mutex_);
    // Both indexes are filled under the mutex because they read the cached messages. The lookups
    // after this block go to the two local objects.
    for (const auto& [key, msg] : cache_->containers) ASSERT_TRUE(containers.AddContainer(*msg));
    lsps.Build(cache_->lspGroupRelations);
  }
  DfwContainer* record = nullptr;
  ASSERT_TRUE(containers.Lookup(0, 4, &record));
  std::vector<PelqFirewall::CPelqFWAddress*> addresses;
  record->ListAddresses(addresses);
  ASSERT_EQ(addresses.size(), 2u);
  // Collected into a set so that the order in which the addresses are listed does not matter.
  std::set<std::string> texts{addresses[0]->toString(), addresses[1]->toString()};
  EXPECT_EQ(texts, (std::set<std::string>{"10.0.0.0/24", "aa:bb:cc:dd:ee:ff"}));
  ASSERT_TRUE(containers.Lookup(0, 40, &record));
  EXPECT_EQ(record->AttributeCount(), 2u);  // weekday and interval; the zone only steers them
  std::set<DfwContainerId> excludes, reputation;
  EXPECT_TRUE(containers.ClassifyExcludeContainers({DfwMakeContainerId(0, 5)}, excludes, reputation));
  EXPECT_EQ(excludes.size(), 1u);
  std::set<DfwContainerId> ofPort;
  // Relation 6 yields a plain container and a profile alike, as both are held as containers.
  EXPECT_TRUE(lsps.GetContainerIds(DfwUuidToString(0, 6), ofPort));
  EXPECT_EQ(ofPort, (std::set<DfwContainerId>{DfwMakeContainerId(0, 4), DfwMakeContainerId(0, 40)}));
  EXPECT_FALSE(lsps.GetContainerIds(DfwUuidToString(0, 8), ofPort));  // a router-port relation is not kept
}

}  // namespace
}  // namespace Havlo
