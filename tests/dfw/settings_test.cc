// Settings in a firewall transaction: global config, cluster host config, security feature
// toggle, barrier and transport node; their mask bits and counters, the faults mended in them
// (changes combined over the batch, nothing kept from a failed batch) and the end of the
// process on exhausted memory.
#include <gtest/gtest.h>

#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/MsgCacheFixture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbId;
using test::FwRecord;

CairnDBUpdateMsg Global(std::optional<std::pair<uint32_t, uint32_t>> version, std::optional<bool> fastPath,
                        std::optional<bool> macset) {
  db::GlobalConfigMsg config;
  *config.mutable_id() = DbId(136);
  if (version) {
    config.mutable_mp_version()->set_major(version->first);
    config.mutable_mp_version()->set_minor(version->second);
  }
  if (fastPath) config.mutable_firewall_settings()->set_fast_path(*fastPath);
  if (macset) config.mutable_firewall_settings()->set_macset_optimization(*macset);
  return FwRecord(136, 136, config);
}

CairnDBUpdateMsg HostConfig(std::optional<uint32_t> idfw, std::optional<uint32_t> ids,
                            uint32_t operation = OPERATION_UPDATE) {
  db::QmClusterHostConfigMsg config;
  *config.mutable_id() = DbId(128);
  if (idfw) config.set_idfw_mode(*idfw);
  if (ids) config.set_ids_mode(*ids);
  return FwRecord(128, 128, config, operation);
}

CairnDBUpdateMsg Toggle(std::optional<uint32_t> limit, std::initializer_list<std::pair<uint32_t, bool>> features,
                        uint32_t operation = OPERATION_UPDATE) {
  db::SecurityFeatureToggleMsg toggle;
  *toggle.mutable_id() = DbId(195);
  if (limit) toggle.mutable_troubleshoot_config()->set_packet_log_rate_limit(*limit);
  for (const auto& [type, enabled] : features) {
    auto* f = toggle.add_features();
    f->set_feature_type(type);
    f->set_enabled(enabled);
  }
  return FwRecord(195, 195, toggle, operation);
}

CairnDBUpdateMsg Barrier(std::optional<uint64_t> number, uint32_t propertyType = 0) {
  db::BarrierMsg barrier;
  if (number) barrier.set_barrier_number(*number);
  CairnDBUpdateMsg r = FwRecord(110, 110, barrier);
  r.propertyType = propertyType;
  return r;
}

using SettingsTest = test::MsgCacheFixture;

TEST_F(SettingsTest, GlobalConfigMaskBitsAndCounters) {
  cache_->globalSettings.macsetOptimization = true;
  cache_->globalSettings.mpVersionMajor = 4;
  cache_->globalSettings.mpVersionMinor = 1;
  Deliver({Global(std::nullopt, false, std::nullopt)});
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x010u | 0x080u | 0x004u);  // no version part: 0.0
  EXPECT_EQ(cache_->globalSettings, DfwGlobalSettings({true, false, false, 0, 0}));
  EXPECT_EQ(cache_->fastpathUpdateCounter, 1u);
  EXPECT_EQ(cache_->macsetOptimizationUpdateCounter, 1u);
  EXPECT_EQ(owner_->notifications.load(), 1);
  EXPECT_EQ(cache_->dfwUpdateCounter, 0u);  // settings alone do not run the object step

  Deliver({Global(std::make_pair(3u, 2u), true, std::nullopt), Global(std::make_pair(3u, 3u), std::nullopt, true)});
  EXPECT_TRUE(logs_.Contains("dfw: received two global config updates in one cairndb transaction\n"));
  EXPECT_EQ(cache_->globalSettings, DfwGlobalSettings({true, true, true, 3, 3}));
  Deliver({Global(std::make_pair(3u, 3u), true, true)});
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x004u | 0x010u | 0x080u);  // only the first of the two batches changed
  // A delete of the global config, or one that does not parse, is skipped.
  CairnDBUpdateMsg cleared = Global(std::nullopt, false, false);
  cleared.operation = OPERATION_DELETE;
  Deliver({cleared, CairnDBUpdateMsg(136, "", 1, 0, "\xff")});
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0u);
}

TEST_F(SettingsTest, FeatureTogglesAndPacketLogLimit) {
  struct Step {
    std::list<CairnDBUpdateMsg> records;
    uint32_t flags;  // feature word afterwards
    uint32_t mask;
  } steps[] = {
      {{HostConfig(2, std::nullopt)}, 0x3, 0x020},
      {{HostConfig(2, std::nullopt)}, 0x3, 0x000},
      {{HostConfig(std::nullopt, 2)}, 0x7, 0x040},
      {{Toggle(std::nullopt, {{4, true}}, OPERATION_DELETE)}, 0x3, 0x040},  // a delete clears the bit it names
      {{Toggle(std::nullopt, {{5, false}, {5, true}, {4, true}})}, 0x7, 0x040},  // the last feature of a type counts
      {{HostConfig(1, 1)}, 0x1, 0x060},
      {{Toggle(250, {})}, 0x1, 0x100},
      {{Toggle(250, {})}, 0x1, 0x000},
  };
  for (Step& s : steps) {
    Deliver(s.records);
    EXPECT_EQ(cache_->featureFlags, s.flags);
    EXPECT_EQ(cache_->TakeUpdateFlags() & ~0x001u, s.mask);
  }
  EXPECT_EQ(cache_->idfwUpdateCounter, 2u);
  EXPECT_EQ(cache_->idsUpdateCounter, 4u);
  EXPECT_EQ(cache_->packetLogRateLimit, 250u);
  EXPECT_EQ(cache_->packetLogRateLimitUpdateCounter, 1u);
}

// Mended: a later record of a batch no longer hides an earlier record's change from the mask.
TEST_F(SettingsTest, ChangesAreCombinedOverTheBatch) {
  struct Case {
    std::list<CairnDBUpdateMsg> records;
    uint32_t flags;
    uint32_t mask;
  } cases[] = {
      {{HostConfig(2, std::nullopt), Toggle(std::nullopt, {{5, true}})}, 0x3, 0x020},
      {{Toggle(300, {}), Toggle(0, {})}, 0x1, 0x000},     // back to the stored limit: no change
      {{Toggle(300, {}), Toggle(300, {})}, 0x1, 0x100},
      {{HostConfig(2, std::nullopt), HostConfig(1, std::nullopt)}, 0x1, 0x000},  // set and cleared again
  };
  for (Case& c : cases) {
    boost::intrusive_ptr<DfwMsgCache> cache(new DfwMsgCache(&mutex_, owner_.get()));
    cache->UpdateDesiredState(c.records, false);
    EXPECT_EQ(cache->featureFlags, c.flags);
    EXPECT_EQ(cache->TakeUpdateFlags() & ~0x001u, c.mask);
  }
}

// Mended: a batch that fails to collect leaves the feature bits, the packet-log limit, the
// category tables and the transport node's id as they were.
TEST_F(SettingsTest, AFailedBatchChangesNothing) {
  DfwLspMetricsTestPeer().Clear();
  db::ConfigSpanMsg span = test::DbSpan(1, {"vif-1"});
  auto* c = span.add_categories();
  c->set_name("Emergency");
  c->set_category_id(4);
  db::TransportNodeConfigMsg node;
  Deliver({HostConfig(2, 2), Toggle(250, {}), FwRecord(32, 901, span),
           CairnDBUpdateMsg(5, DbId(77).SerializeAsString(), 1, 0, node.SerializeAsString()), Barrier(std::nullopt)});
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01153", "dfw: bad cairndb barrier\n"));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01105", "dfw: Failed to update DfwMsgCache, prepare failure\n"));
  EXPECT_EQ(cache_->featureFlags, 0x1u);
  EXPECT_EQ(cache_->packetLogRateLimit, 0u);
  EXPECT_TRUE(cache_->categories.empty());
  EXPECT_EQ(DfwLspMetricsTestPeer().GetTnUuid(), "");
  EXPECT_EQ(cache_->changeMask, 0u);
  EXPECT_TRUE(owner_->spans.Calls().empty());
  // The same batch with a good barrier applies all of it.
  Deliver({HostConfig(2, 2), Toggle(250, {}), FwRecord(32, 901, span),
           CairnDBUpdateMsg(5, DbId(77).SerializeAsString(), 1, 0, node.SerializeAsString()), Barrier(9)});
  EXPECT_EQ(cache_->featureFlags, 0x7u);
  EXPECT_EQ(cache_->packetLogRateLimit, 250u);
  EXPECT_EQ(cache_->categories.size(), 1u);
  EXPECT_EQ(DfwLspMetricsTestPeer().GetTnUuid(), DfwUuidToString(0, 77));
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x001u | 0x002u | 0x020u | 0x040u | 0x100u);
}

TEST_F(SettingsTest, Barriers) {
  Deliver({Barrier(7)});
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x002u);
  EXPECT_EQ(cache_->barrierNumber, 7u);
  Deliver({Barrier(7)});
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0u);
  EXPECT_EQ(owner_->notifications.load(), 1);
  Deliver({Barrier(8, 3)});
  EXPECT_TRUE(logs_.Contains("dfw: unexpected barrier update type: 1\n"));
  EXPECT_EQ(cache_->barrierNumber, 7u);
  CairnDBUpdateMsg deleted = Barrier(9);
  deleted.operation = OPERATION_DELETE;
  Deliver({deleted});
  EXPECT_TRUE(logs_.Contains("dfw: unexpected barrier update type: 2\n"));
  EXPECT_EQ(cache_->barrierUpdateCounter, 1u);
}

TEST_F(SettingsTest, ExhaustedMemoryEndsTheProcessAfterReportingStatusOne) {
  class Exhausted : public test::FakeDfwOwner {
   public:
    void UpdateRuntimeStatus(uint32_t code, const std::string&, const std::list<Uuid>& ids) override {
      std::fprintf(stderr, "runtime status %u with %zu ids\n", code, ids.size());
    }
    DfwSpanConfig& GetSpanConfig() override { throw std::bad_alloc(); }
  };
  EXPECT_EXIT(
      {
        boost::intrusive_ptr<Exhausted> owner(new Exhausted());
        boost::intrusive_ptr<DfwMsgCache> cache(new DfwMsgCache(&mutex_, owner.get()));
        std::list<CairnDBUpdateMsg> records;
        cache->UpdateDesiredState(records, true);
      },
      ::testing::ExitedWithCode(1), "runtime status 1 with 0 ids");
}

}  // namespace
}  // namespace Havlo
