// The datapath pass: failure-policy chain entries, chain deletes, NSH entries with their
// fail/unfail and MAC-table requests, and what leaves the caches.
#include "tests/siapp/SiFixture.h"

namespace Havlo::test {
namespace {

using SiPassTest = SiAppTest;
using PelqSi::kMacTableAdd;
using PelqSi::kMacTableDelete;
using PelqSi::kSiDeleteChain;
using PelqSi::kSiDeleteNsh;
using PelqSi::kSiFailUnfailSpi;
using PelqSi::kSiSetMpChain;
using PelqSi::kSiSetNsh;

// Paths are tied to a chain by this number, while a policy names the chain by its object number:
// Policy(1, 2) reaches Chain(2, kChainId).
constexpr uint32_t kChainId = 5;

TEST_F(SiPassTest, ANewPolicyWithTwoPathsReachesTheKernelInOrder) {
  // One hop each way keeps the request list short: six requests undo the path and six program it,
  // so two paths between the two chain entries make 26 commands.
  PathShape one{1, 1};
  Apply({Put(Policy(1, 2)), Put(Chain(2, kChainId)), Put(Path(10, kChainId, one)), Put(Path(11, kChainId, one))});
  ASSERT_TRUE(Pass());
  // Per path: unfail + MAC delete + NSH delete per half, then fail/unfail + MAC add + NSH set.
  const std::vector<uint32_t> perPath{kSiFailUnfailSpi, kMacTableDelete, kSiDeleteNsh, kSiFailUnfailSpi,
                                      kMacTableDelete, kSiDeleteNsh, kSiFailUnfailSpi, kMacTableAdd,
                                      kSiSetNsh, kSiFailUnfailSpi, kMacTableAdd, kSiSetNsh};
  // The first chain entry is the failure-policy one, sent before any path. The one with slots must
  // come last, after the NSH entries of the paths it refers to.
  std::vector<uint32_t> expected{kSiSetMpChain};
  expected.insert(expected.end(), perPath.begin(), perPath.end());
  expected.insert(expected.end(), perPath.begin(), perPath.end());
  expected.push_back(kSiSetMpChain);
  EXPECT_EQ(Commands(), expected);
  const auto calls = Kernel().Calls();
  // Offset 290 is the low byte of the slot count, behind the policy text and the seven slots.
  EXPECT_EQ(calls.front().entry.at(290), 0);  // the failure-policy entry has no slot
  const auto chains = Kernel().Chains();
  ASSERT_TRUE(chains.at(SiText(1)).failurePolicyEntry.has_value());
  EXPECT_EQ(chains.at(SiText(1)).withPaths->slotCount, 7u);
  EXPECT_EQ(Kernel().Nsh().size(), 4u);
  EXPECT_EQ(Kernel().MacTable().size(), 4u);
  // The MAC carries the path number and the hop: octet 10 is path 10, and the last octet is its
  // first forward hop.
  EXPECT_TRUE(Kernel().MacTable().count({kServiceHostSwitch, kServiceVni, {2, 0, 0, 0, 10, 1}}));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    const SiPolicyEntry& p = app_->SiPolicyCache.at(SiText(1));
    EXPECT_TRUE(p.fp_chain_entry_sent);
    EXPECT_TRUE(p.chain_programmed);
    // A path that stayed marked as updated would have its deletes sent in front of its entries
    // again.
    for (uint64_t n : {10, 11}) EXPECT_FALSE(app_->SiPathCache.at(SiText(n)).is_updated);
  }
}

TEST_F(SiPassTest, AThreeHopHalfCountsTheServiceIndexDown) {
  PathShape s{3, 0};
  s.fwdActive = false;
  Apply({Put(Path(10, kChainId, s))});
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // Apply marks the path as updated. Without this line the expected list would have to start
    // with the undo requests, and the call indexes used below would shift.
    app_->SiPathCache.at(SiText(10)).is_updated = false;  // programmed only: no deletes first
  }
  ASSERT_TRUE(Pass());
  // The fail/unfail request goes out once per half, while each hop takes a MAC add and an NSH set:
  // 1 + 3 * 2 = 7 requests. The reverse half has no hops and adds none.
  EXPECT_EQ(Commands(), (std::vector<uint32_t>{kSiFailUnfailSpi, kMacTableAdd, kSiSetNsh, kMacTableAdd, kSiSetNsh,
                                               kMacTableAdd, kSiSetNsh}));
  const auto calls = Kernel().Calls();
  // Path 10 has forward SPI 110, which is 6e. The inactive forward half makes the flag 01.
  EXPECT_EQ(CompactHex(calls[0].entry.data(), calls[0].entry.size()), "6e00000001ff");  // SPI 110 failed
  const struct {
    size_t call;
    uint8_t si;
    uint8_t lastMacOctet;
  } cases[] = {{2, 3, 1}, {4, 2, 2}, {6, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const auto& e = calls[c.call].entry;
    // The 16 bytes are a four-byte SPI, the service index at 4, the MAC at 5 to 10 and five option
    // bytes, so offset 10 is the last MAC octet.
    ASSERT_EQ(e.size(), 16u);
    EXPECT_EQ(e[4], c.si);
    EXPECT_EQ(e[10], c.lastMacOctet);
    // The MAC-table add before it names the same MAC.
    EXPECT_EQ(calls[c.call - 1].entry.at(173 + 5), c.lastMacOctet);
  }
  EXPECT_TRUE(Kernel().FailState().at(110));
}

TEST_F(SiPassTest, AnEmptyPathSendsNothing) {
  // With both halves at length 0 not even a fail/unfail request goes out, although Apply has just
  // marked the path as updated.
  Apply({Put(Path(10, kChainId, PathShape{0, 0}))});
  ASSERT_TRUE(Pass());
  EXPECT_TRUE(Kernel().Calls().empty());
}

TEST_F(SiPassTest, ADeletedPathIsUndoneAndLeavesTheCache) {
  Apply({Put(Path(10, kChainId, PathShape{2, 1}))});
  ASSERT_TRUE(Pass());
  ASSERT_EQ(Kernel().Nsh().size(), 3u);
  // Clears the recorded calls, so that Commands() below lists the requests of the delete alone.
  Kernel().Reset();
  Apply({Del(Path(10, kChainId))});
  ASSERT_TRUE(Pass());
  // The undo follows the lengths the path was programmed with, {2, 1}: the forward half takes one
  // fail/unfail and two delete pairs, the reverse half one fail/unfail and one pair, eight
  // requests together.
  EXPECT_EQ(Commands(), (std::vector<uint32_t>{kSiFailUnfailSpi, kMacTableDelete, kSiDeleteNsh, kMacTableDelete,
                                               kSiDeleteNsh, kSiFailUnfailSpi, kMacTableDelete, kSiDeleteNsh}));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app_->SiPathCache.empty());
  }
  EXPECT_TRUE(logs_.Contains("SIApp: deleted pathCache entry with UUID " + SiText(10)));
}

TEST_F(SiPassTest, AnUpdateThenDeleteBeforeThePassRemovesThePathForGood) {
  Apply({Put(Path(10, kChainId))});
  ASSERT_TRUE(Pass());
  // The kernel still holds the four entries of the default two-hop halves when the path grows to
  // {3, 2} and is deleted, all before one pass. That pass must leave neither the old entries nor
  // the new ones behind.
  PathShape longer{3, 2};
  Apply({Put(Path(10, kChainId, longer)), Del(Path(10, kChainId))});
  ASSERT_TRUE(Pass());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app_->SiPathCache.empty());
  }
  EXPECT_TRUE(Kernel().Nsh().empty());
  EXPECT_TRUE(Kernel().MacTable().empty());
  // A second pass shows that no update mark outlived the delete; one that did could program the
  // path again.
  ASSERT_TRUE(Pass());  // nothing comes back
  EXPECT_TRUE(Kernel().Nsh().empty());
}

TEST_F(SiPassTest, ADeleteThenAddBeforeThePassProgramsThePathAgain) {
  Apply({Put(Path(10, kChainId))});
  ASSERT_TRUE(Pass());
  Apply({Del(Path(10, kChainId)), Put(Path(10, kChainId))});
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    const SiPathEntry& p = app_->SiPathCache.at(SiText(10));
    // Both marks stand together here, and the pass has to tell this from a plain delete: it must
    // keep the cache entry, program the path and clear both marks, so that no later pass acts on
    // the old delete.
    ASSERT_TRUE(p.is_updated && p.del_entry);
  }
  ASSERT_TRUE(Pass());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // Asserted before the lookup below, because at() throws when the key is gone.
    ASSERT_EQ(app_->SiPathCache.count(SiText(10)), 1u);
    const SiPathEntry& p = app_->SiPathCache.at(SiText(10));
    EXPECT_FALSE(p.is_updated);
    EXPECT_FALSE(p.del_entry);
  }
  EXPECT_EQ(Kernel().Nsh().size(), 4u);
}

TEST_F(SiPassTest, ADeletedPolicyTakesItsChainEntriesAlong) {
  Apply({Put(Policy(1, 2)), Put(Chain(2, kChainId)), Put(Path(10, kChainId))});
  ASSERT_TRUE(Pass());
  // Without this precondition the count of 0 below would also hold for a policy that had never
  // reached the kernel.
  ASSERT_EQ(Kernel().Chains().count(SiText(1)), 1u);
  Apply({Del(Policy(1, 2))});
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Kernel().Chains().count(SiText(1)), 0u);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app_->SiPolicyCache.empty());
    // The path loses its selection, since no policy uses its slots any more, but its own NSH
    // entries do not depend on the policy.
    EXPECT_FALSE(app_->SiPathCache.at(SiText(10)).is_selected);
  }
  EXPECT_EQ(Kernel().Nsh().size(), 4u);  // the path stays until its own delete
}

TEST_F(SiPassTest, ADeletedPolicyWithoutSelectedPathRemovesOnlyItsFailurePolicyEntry) {
  Apply({Put(Policy(1, 2)), Put(Chain(2, kChainId))});
  ASSERT_TRUE(Pass());
  Kernel().Reset();
  Apply({Del(Policy(1, 2))});
  ASSERT_TRUE(Pass());
  const auto calls = Kernel().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, kSiDeleteChain);
  // Byte 37 follows the policy text and tells which of the policy's two entries to delete: 1 is
  // the failure-policy entry, 0 the one with paths. No path was ever selected, so only the first
  // exists.
  EXPECT_EQ(calls[0].entry.at(37), 1);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app_->SiPolicyCache.empty());
  }
}

TEST_F(SiPassTest, APolicyWhoseFailurePolicyEntryWasNeverAcceptedSendsNoDelete) {
  Apply({Put(Policy(1, 2))});
  // The refusal covers one request, the policy's failure-policy entry, so fp_chain_entry_sent is
  // never set. The message checked below comes from this refused set; no delete has been applied
  // yet.
  Kernel().FailNext(kSiSetMpChain, EIO);
  EXPECT_TRUE(Pass());
  EXPECT_TRUE(logs_.Contains("SIApp: handlePolicyDelete returned an error"));
  Apply({Del(Policy(1, 2))});
  ASSERT_TRUE(Pass());
  // The kernel never accepted an entry, so there is nothing to delete there. The policy must still
  // leave the cache, or it would stay marked for deletion for good.
  EXPECT_EQ(Kernel().CallCount(kSiDeleteChain), 0u);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app_->SiPolicyCache.empty());
  }
}

TEST_F(SiPassTest, ARefusedFailurePolicyEntryStopsThePolicyStepForThisPass) {
  // These three are accepted first, so that the next chain entry due, the one the armed refusal
  // hits, is that of policy 6.
  Apply({Put(Policy(1, 2)), Put(Policy(4, 2)), Put(Policy(5, 2))});
  ASSERT_TRUE(Pass());
  Apply({Del(Policy(1, 2)), Put(Policy(6, 2)), Put(Policy(7, 2))});
  Kernel().FailNext(kSiSetMpChain, EIO);  // policy 6's
  EXPECT_TRUE(Pass());
  EXPECT_TRUE(logs_.Contains("SIApp: unable to send fp chainEntry with UUID " + SiText(6)));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app_->SiPolicyCache.count(SiText(1)), 1u);  // no removal in a refused pass
    // Policy 7 comes after the refused one and is not tried in this pass. Its flag stays false,
    // and that makes the next pass send it.
    EXPECT_FALSE(app_->SiPolicyCache.at(SiText(7)).fp_chain_entry_sent);
  }
  // The refusal was used up, so this pass finishes what the last one left: it sends 6 and 7 and
  // then removes policy 1.
  ASSERT_TRUE(Pass());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app_->SiPolicyCache.count(SiText(1)), 0u);
    EXPECT_TRUE(app_->SiPolicyCache.at(SiText(6)).fp_chain_entry_sent);
    EXPECT_TRUE(app_->SiPolicyCache.at(SiText(7)).fp_chain_entry_sent);
  }
}

TEST_F(SiPassTest, ADeletedChainRemovesTheChainEntryOfItsPolicy) {
  Apply({Put(Policy(1, 2)), Put(Chain(2, kChainId)), Put(Path(10, kChainId)), Put(Chain(3, 6))});
  ASSERT_TRUE(Pass());
  Kernel().Reset();
  Apply({Del(Chain(3, 6))});  // named by no policy: no request
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Kernel().CallCount(kSiDeleteChain), 0u);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app_->SiChainCache.count(SiText(3)), 0u);
  }
  Apply({Del(Chain(2, kChainId))});
  ASSERT_TRUE(Pass());
  // The count runs from the reset above, so the unused chain gave 0 and this one gives 1. Only the
  // entry with paths is deleted; the policy stays cached and can be programmed again once its
  // chain returns.
  EXPECT_EQ(Kernel().CallCount(kSiDeleteChain), 1u);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_FALSE(app_->SiPolicyCache.at(SiText(1)).chain_programmed);
    EXPECT_TRUE(app_->SiChainCache.empty());
  }
}

TEST_F(SiPassTest, RefusedRequestsAreLoggedAndThePassGoesOn) {
  Apply({Put(Path(10, kChainId, PathShape{1, 0}))});
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    // An updated path would begin with its undo requests, and their fail/unfail would use up the
    // refusal meant for the programming step.
    app_->SiPathCache.at(SiText(10)).is_updated = false;
  }
  Kernel().FailNext(kSiFailUnfailSpi, EIO);
  Kernel().FailNext(kSiSetNsh, EINVAL);
  ASSERT_TRUE(Pass());
  EXPECT_TRUE(logs_.HasTag("errorCode:SIERR_FAILUNFAIL_SPI_ENTRY", "SIApp: Failed to send UNFAIL_SPI entry: Input/output error"));
  EXPECT_TRUE(logs_.Contains("SIApp: unable to send sendFailUnfail with SPI: 110, failUnfail UNFAIL_SPI"));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01713", "SIApp: Failed to set nsh entry: Invalid argument"));
  // A single hop has service index 1 - 0 = 1. The two errno values show up as their system texts
  // in the records above.
  EXPECT_TRUE(logs_.Contains("SIApp: unable to send nshEntry(fwd) with fwd SPI: 110, SI: 1 and MAC: 02:00:00:00:0a:01"));
  ASSERT_TRUE(Pass());  // programmed again
  // The refused entry was not given up: the next pass sent it again.
  EXPECT_EQ(Kernel().Nsh().size(), 1u);
}

// The failure-policy entries among the accepted kernel calls.
size_t FailurePolicyEntriesSent() {
  size_t n = 0;
  // The size test comes first so that byte 290 exists when it is read. The low byte of the count
  // is enough, as an entry holds at most seven slots.
  for (const auto& c : PelqSi::SiKernel::Instance().Calls())
    n += c.command == kSiSetMpChain && c.entry.size() == 294 && c.entry[290] == 0 ? 1 : 0;
  return n;
}

// A kernel that came back empty (its side restarted) gets every live policy's entries again
// from the pass after the comeback, the chain's slots as they were (no new spread), once; a
// deleted policy is not restored. Without the comeback a pass gives an emptied kernel no
// failure-policy entry, and no chain entry of a chain whose seven slots are each a path's.
TEST_F(SiPassTest, AKernelThatCameBackGetsTheEntriesItHeldAgain) {
  const struct {
    const char* name;
    uint64_t paths;
    size_t chainEntriesOfAPlainPass;  // what a pass without a comeback sends of the chain
  } cases[] = {{"two paths share the slots", 2, 1}, {"seven paths hold a slot each", 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    // The source counts its calls and gives a different start each time, so a new spread would
    // show both in the count and in moved slots.
    int draws = 0;
    Peer().SetRandomSource([&draws] { return draws++; });  // a new spread would start elsewhere
    // Policy 3 has no paths and is deleted below. It holds only a failure-policy entry, which the
    // comeback must not bring back.
    std::vector<Rec> recs{Put(Policy(1, 2)), Put(Chain(2, kChainId)), Put(Policy(3, 4)), Put(Chain(4, kChainId + 1))};
    for (uint64_t n = 10; n < 10 + c.paths; ++n) recs.push_back(Put(Path(n, kChainId)));
    Apply(recs);
    ASSERT_TRUE(Pass());
    Apply({Del(Policy(3, 4))});
    ASSERT_TRUE(Pass());
    const std::string held = Kernel().Dump();
    // Both conditions on the saved state matter, as the later comparison with it proves nothing
    // unless it holds policy 1's slots and lacks policy 3.
    ASSERT_NE(held.find("chain " + SiText(1) + " slots 7"), std::string::npos) << held;
    ASSERT_EQ(held.find(SiText(3)), std::string::npos) << held;
    std::map<uint64_t, std::set<uint32_t>> slots;
    for (uint64_t n = 10; n < 10 + c.paths; ++n) slots[n] = Slots(n);
    const int spreads = draws;

    Kernel().Reset();  // the kernel restarted
    // The argument true marks the pass as the one after a comeback, which the process loop would
    // otherwise decide.
    ASSERT_TRUE(Peer().RunPass(true));
    EXPECT_EQ(Kernel().Dump(), held);
    for (const auto& [n, marked] : slots) EXPECT_EQ(Slots(n), marked) << "path " << n;
    EXPECT_EQ(draws, spreads) << "no new spread of the slots";
    EXPECT_EQ(Kernel().CallCount(kSiSetMpChain), 2u);  // policy 1's failure-policy and chain entries
    // Once: the next pass sends what a pass sends.
    Kernel().Reset();
    ASSERT_TRUE(Pass());
    EXPECT_EQ(FailurePolicyEntriesSent(), 0u);
    EXPECT_EQ(Kernel().CallCount(kSiSetMpChain), c.chainEntriesOfAPlainPass);
  }
  EXPECT_EQ(logs_.Count("SIApp: chainEntry with UUID " + SiText(1) + " again, its slots as they are"), 1u);
}

// Refuses the multipath chain entries that hold slots while told to.
class RefusingChainsApp : public CountingSiApp {
 public:
  using CountingSiApp::CountingSiApp;
  ~RefusingChainsApp() override XAL_EXCLUDES(processMutex) = default;
  bool SetMultipathChainEntries(const SiMpChainEntry* entry) override {
    // Null and entries without slots go to the base class, so failure-policy entries still get
    // through. A refused entry returns before the base class is called and therefore does not
    // count as a kernel call.
    if (refuse && entry != nullptr && entry->slotCount != 0) return false;
    return CountingSiApp::SetMultipathChainEntries(entry);
  }
  bool refuse = false;
};

// Seven paths of a slot each: no pass sends their chain entry again but the one after a comeback.
TEST_F(SiPassTest, AChainEntryRefusedAfterAComebackGoesOutWithTheNextPass) {
  // The local pointer keeps the derived type, which app_ cannot offer, so that the test can switch
  // refuse. There is no dispatcher; the passes are run by hand.
  boost::intrusive_ptr<RefusingChainsApp> app(new RefusingChainsApp(boost::property_tree::ptree(), table_.get(), nullptr, {}));
  app_ = app;
  // Set after app_ is replaced, so that the fixed start reaches the new app and not the fixture's
  // first one.
  Peer().SetRandomSource([] { return 0; });
  std::vector<Rec> recs{Put(Policy(1, 2)), Put(Chain(2, kChainId))};
  for (uint64_t n = 10; n < 17; ++n) recs.push_back(Put(Path(n, kChainId)));
  Apply(recs);
  ASSERT_TRUE(Pass());
  const std::string held = Kernel().Dump();
  Kernel().Reset();
  app->refuse = true;
  ASSERT_TRUE(Peer().RunPass(true));
  EXPECT_EQ(Kernel().Dump().find("chain " + SiText(1) + " slots"), std::string::npos);
  app->refuse = false;
  // An ordinary pass must still send the entry. The need to restore it has to outlive the comeback
  // pass, because with seven paths of one slot each nothing else would send it.
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Kernel().Dump(), held);
  ASSERT_TRUE(Pass());
  // The total covers three passes: the failure-policy entry in the first, the chain entry in the
  // second and nothing in the third.
  EXPECT_EQ(Kernel().CallCount(kSiSetMpChain), 2u) << "the failure-policy entry, then the chain entry, once";
  EXPECT_EQ(FailurePolicyEntriesSent(), 1u);
}

}  // namespace
}  // namespace Havlo::test
