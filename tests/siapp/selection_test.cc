// Path selection: the slot spread over the best paths, the multipath chain entry it sends and
// the CLI's path queries.
#include <map>

#include "tests/siapp/SiFixture.h"

namespace Havlo::test {
namespace {

constexpr uint32_t kChainId = 5;
// Equal to kChainId by chance only: this is a selection policy value, under which paths keep their
// cache order.
constexpr uint32_t kAny = 5;

// Seed only applies the records, so a test can change caches or arm refusals before its first
// pass. Called with 0 paths it leaves the policy and chain in place for paths the test builds
// itself.
class SiSelectionTest : public SiAppTest {
 protected:
  // Policy 1 over chain 2 (chain id 5) and `paths` equal paths 10, 11, ...
  void Seed(uint32_t paths, uint32_t selectionPolicy = 1) {
    std::vector<Rec> recs{Put(Policy(1, 2)), Put(Chain(2, kChainId, selectionPolicy))};
    for (uint32_t i = 0; i < paths; ++i) recs.push_back(Put(Path(10 + i, kChainId)));
    Apply(recs);
  }
};

TEST_F(SiSelectionTest, SlotSpreadFromTheRandomStart) {
  struct Case {
    uint32_t paths;
    int start;
    std::vector<std::set<uint32_t>> slots;  // of paths 10, 11, ... (all equal, kept in cache order)
  };
  // Each path gets 7 / paths slots in a row, beginning at the random start, and a leftover goes to
  // the starting path. With three paths and start 1, path 11 takes 0 and 1, path 12 takes 2 and 3,
  // path 10 takes 4 and 5, and slot 6 goes back to path 11. With ten paths and start 5, paths 15
  // to 19 take slots 0 to 4, 14 and 13 take 5 and 6, and three stay empty.
  const Case cases[] = {
      {1, 0, {{0, 1, 2, 3, 4, 5, 6}}},
      {2, 0, {{0, 1, 2, 6}, {3, 4, 5}}},
      {3, 1, {{4, 5}, {0, 1, 6}, {2, 3}}},
      {10, 5, {{}, {}, {}, {6}, {5}, {0}, {1}, {2}, {3}, {4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    // Each case needs empty caches and an empty kernel, because a path that already holds slots
    // would keep them instead of being spread anew.
    ClearAll();
    randomStart_ = c.start;
    Seed(c.paths, kAny);
    ASSERT_TRUE(Pass());
    for (uint32_t i = 0; i < c.paths; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Slots(10 + i), c.slots[i]);
      {
        const GlobalLockGuard lock(*GlobalRecursiveMutex());
        // The flag and the slots must agree: a path is selected exactly when it holds at least one
        // slot, so the three idle paths of the last case are not.
        EXPECT_EQ(app_->SiPathCache.at(SiText(10 + i)).is_selected, !c.slots[i].empty());
      }
    }
    {
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      EXPECT_TRUE(app_->SiPolicyCache.at(SiText(1)).chain_programmed);
    }
    const auto chains = Kernel().Chains();
    ASSERT_EQ(chains.count(SiText(1)), 1u);
    ASSERT_TRUE(chains.at(SiText(1)).withPaths.has_value());
    const auto& entry = *chains.at(SiText(1)).withPaths;
    EXPECT_EQ(entry.slotCount, 7u);
    for (uint32_t i = 0; i < c.paths; ++i)
      for (uint32_t s : c.slots[i]) {
        // Path n has forward SPI 100 + n and reverse SPI 200 + n, so the SPI in a slot names the
        // path that holds it.
        EXPECT_EQ(entry.slots[s].fwd.spi, 110 + i) << "slot " << s;
        EXPECT_EQ(entry.slots[s].rev.spi, 210 + i) << "slot " << s;
        // An entry points at the first hop, whose index is the path length, here the default two
        // hops.
        EXPECT_EQ(entry.slots[s].fwd.si, 2);
        EXPECT_EQ(entry.slots[s].fwd.chainId, kChainId);
      }
  }
}

TEST_F(SiSelectionTest, ANewBestPathTakesSlotsFromTheMostLoaded) {
  Seed(2);
  ASSERT_TRUE(Pass());
  ASSERT_EQ(Slots(10).size() + Slots(11).size(), 7u);
  // Path 9 sorts first in the cache; it is usable and as good as the others.
  Apply({Put(Path(9, kChainId))});
  ASSERT_TRUE(Pass());
  // Two paths hold 4 and 3 slots. Path 9 takes one from the larger, giving 3, 3 and 1, then one
  // more, giving 3, 2 and 2. Which path keeps three depends on the start, so only the set of
  // counts is compared.
  std::multiset<size_t> counts{Slots(9).size(), Slots(10).size(), Slots(11).size()};
  EXPECT_EQ(counts, (std::multiset<size_t>{2, 2, 3}));
  std::set<uint32_t> all;
  // Moving slots must neither lose nor double one: each insert has to succeed, and seven distinct
  // slots must remain.
  for (uint64_t n : {9, 10, 11})
    for (uint32_t s : Slots(n)) EXPECT_TRUE(all.insert(s).second) << "slot " << s << " held twice";
  EXPECT_EQ(all.size(), 7u);
  EXPECT_EQ(Kernel().Chains().at(SiText(1)).withPaths->slotCount, 7u);
}

TEST_F(SiSelectionTest, AnyKeepsCacheOrderAndTheBestRunEndsAtTheFirstDifference) {
  Seed(0, 5);
  db::SiServicePathMsg b = Path(11, kChainId);
  // One local hop makes path 11 differ from its neighbours. Path 10 leads in cache order and the
  // run of equals ends at 11, so path 12 gets nothing although it equals path 10.
  b.mutable_forward_path()->mutable_hops(0)->mutable_instance_endpoint()->set_vif_id("vif-local");
  Apply({Put(Path(10, kChainId)), Put(b), Put(Path(12, kChainId))});
  ASSERT_TRUE(Pass());
  EXPECT_TRUE(logs_.Contains("SIApp: path selection policy: ANY"));
  EXPECT_EQ(Slots(10), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(Slots(11).empty());
  EXPECT_TRUE(Slots(12).empty());
}

TEST_F(SiSelectionTest, LocalFirstPrefersThePathWithMoreLocalHops) {
  Seed(0, 1);
  db::SiServicePathMsg local = Path(12, kChainId);
  // The local hop puts path 12 ahead of path 10 despite its later place in the cache. The two then
  // differ, so the best run is path 12 alone, with all seven slots.
  local.mutable_forward_path()->mutable_hops(1)->mutable_instance_endpoint()->set_vif_id("vif-local");
  Apply({Put(Path(10, kChainId)), Put(local)});
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Slots(12).size(), 7u);
  EXPECT_TRUE(Slots(10).empty());
}

TEST_F(SiSelectionTest, AChainWithoutUsablePathsIsRemovedFromTheDatapath) {
  Seed(2);
  ASSERT_TRUE(Pass());
  ASSERT_TRUE(Kernel().Chains().at(SiText(1)).withPaths.has_value());
  // One path fails by an inactive forward half, the other by a reverse half in maintenance. Either
  // is enough to make the whole path unusable.
  PathShape down;
  down.fwdActive = false;
  PathShape maintenance;
  maintenance.revMaintenance = true;
  Apply({Put(Path(10, kChainId, down)), Put(Path(11, kChainId, maintenance))});
  ASSERT_TRUE(Pass());
  // Only the entry with paths goes. The failure-policy entry must stay, as it is what the kernel
  // has for the policy while no path is usable.
  EXPECT_FALSE(Kernel().Chains().at(SiText(1)).withPaths.has_value());
  EXPECT_TRUE(Kernel().Chains().at(SiText(1)).failurePolicyEntry.has_value());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app_->SiChainCache.at(SiText(2)).num_active_paths, 0u);
    EXPECT_FALSE(app_->SiPolicyCache.at(SiText(1)).chain_programmed);
    for (uint64_t n : {10, 11}) {
      EXPECT_FALSE(app_->SiPathCache.at(SiText(n)).is_selected);
      EXPECT_EQ(app_->SiPathCache.at(SiText(n)).num_slot_picked, 0u);
  }
  }
  const auto calls = Kernel().Calls();
  ASSERT_FALSE(calls.empty());
  // The last chain delete removes the entry with paths (flag 0).
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->command == PelqSi::kSiDeleteChain) {
      // Flag 0 at byte 37 names the entry with paths; a 1 here would have removed the
      // failure-policy entry instead.
      EXPECT_EQ(it->entry.at(37), 0);
      break;
    }
}

TEST_F(SiSelectionTest, ARefusedChainEntryIsSentAgainNextPass) {
  Seed(1);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // Otherwise the failure-policy entry would be the first chain request of the pass and would
    // take the refusal armed below.
    app_->SiPolicyCache.at(SiText(1)).fp_chain_entry_sent = true;  // only the chain entry is sent
  }
  Kernel().FailNext(PelqSi::kSiSetMpChain, EIO);
  ASSERT_TRUE(Pass());
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01711"));
  EXPECT_TRUE(logs_.Contains("SIApp: unable to send chainEntry with UUID " + SiText(1)));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // The flag stays false after a refusal, and the next pass relies on that to send the entry
    // again.
    EXPECT_FALSE(app_->SiPolicyCache.at(SiText(1)).chain_programmed);
  }
  ASSERT_TRUE(Pass());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app_->SiPolicyCache.at(SiText(1)).chain_programmed);
  }
  EXPECT_EQ(Kernel().Chains().at(SiText(1)).withPaths->slotCount, 7u);
}

// Chains whose paths interleave in the cache: each policy's slots hold only its own chain's
// paths, and a deleted policy deselects the first selected path of its own chain.
TEST_F(SiSelectionTest, InterleavedChainsKeepTheirOwnPaths) {
  Apply({Put(Policy(1, 2)), Put(Chain(2, kChainId, kAny)), Put(Policy(3, 4)), Put(Chain(4, 6, kAny)),
         Put(Path(10, kChainId)), Put(Path(11, 6)), Put(Path(12, kChainId)), Put(Path(13, 6)), Put(Path(14, 7))});
  ASSERT_TRUE(Pass());
  // Expected forward SPIs per policy: policy 1 owns paths 10 and 12, policy 3 owns 11 and 13. Path
  // 14 has a chain id that no chain record carries.
  const std::map<uint64_t, std::set<uint32_t>> spis{{1, {110, 112}}, {3, {111, 113}}};
  const auto chains = Kernel().Chains();
  for (const auto& [policy, own] : spis) {
    SCOPED_TRACE(policy);
    const auto& entry = chains.at(SiText(policy)).withPaths;
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(entry->slotCount, 7u);
    std::set<uint32_t> seen;
    // The slots are gathered into a set because the random start decides which path holds which
    // slot, but not which paths take part.
    for (uint32_t s = 0; s < kSiSlots; ++s) seen.insert(entry->slots[s].fwd.spi);
    EXPECT_EQ(seen, own);
  }
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app_->SiChainCache.at(SiText(2)).num_active_paths, 2u);
    EXPECT_EQ(app_->SiChainCache.at(SiText(4)).num_active_paths, 2u);
    EXPECT_FALSE(app_->SiPathCache.at(SiText(14)).is_selected);  // its chain has no policy
  }
  Apply({Del(Policy(3, 4))});
  ASSERT_TRUE(Pass());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_FALSE(app_->SiPathCache.at(SiText(11)).is_selected);
    for (uint64_t n : {10, 12, 13}) EXPECT_TRUE(app_->SiPathCache.at(SiText(n)).is_selected) << n;
  }
}

TEST_F(SiSelectionTest, Queries) {
  Seed(2);
  PathShape down;
  down.fwdActive = false;
  PathShape maintenance;
  maintenance.fwdMaintenance = true;
  // Path 13 is in maintenance and also down in both directions. The cases below show that
  // maintenance decides where it is listed: filter 2 returns it and filter 1 does not.
  maintenance.fwdActive = false;
  maintenance.revActive = false;
  db::SiServicePathMsg local = Path(14, kChainId);
  local.mutable_forward_path()->mutable_hops(0)->mutable_instance_endpoint()->set_vif_id("vif-local");
  Apply({Put(Path(12, kChainId, down)), Put(Path(13, kChainId, maintenance)), Put(local), Put(Path(20, 6))});
  ASSERT_TRUE(Pass());
  auto ids = [](const std::vector<SiPathEntry>& v) {
    std::vector<uint32_t> out;
    for (const auto& p : v) out.push_back(p.path_id);
    return out;
  };
  // Filter 0 returns every path of the chain, 1 leaves out those in maintenance, 2 returns only
  // those, and 9 returns just the usable ones. Path 20 belongs to chain 6 and must appear in none.
  const struct {
    uint32_t filter;
    std::vector<uint32_t> ids;
  } cases[] = {
      {0, {14, 11, 10, 12, 13}},  // usable ones in selection order (14 has a local hop), then the rest
      {1, {14, 11, 10, 12}},
      {2, {13}},
      {9, {14, 11, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<SiPathEntry> out;
    ASSERT_TRUE(app_->GetOrderedServicePaths(&out, kChainId, c.filter));
    EXPECT_EQ(ids(out), c.ids);
  }
  // One element is put in beforehand, so that a failed query that cleared or filled the vector
  // would show.
  std::vector<SiPathEntry> out{SiPathEntry{}};
  EXPECT_FALSE(app_->GetOrderedServicePaths(&out, 77, 0));
  EXPECT_EQ(out.size(), 1u);  // untouched
  out.clear();
  ASSERT_TRUE(app_->GetSelectedServicePaths(&out, kChainId));
  // Path 14 is alone in the best run thanks to its local hop, so it holds all the slots and is the
  // only one selected.
  EXPECT_EQ(ids(out), (std::vector<uint32_t>{14}));
  out.clear();
  EXPECT_FALSE(app_->GetSelectedServicePaths(&out, 6));  // chain 6 has a path but no policy
}

}  // namespace
}  // namespace Havlo::test
