// The link-IP manager over a real cache and root channel: pools, the three facts, the pending
// queue, pool removal and stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "lattix/Channel.h"
#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

using namespace test;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

struct Call {
  std::string vif;
  uint32_t lip;
  bool add;
  bool operator==(const Call&) const = default;
};
void PrintTo(const Call& c, std::ostream* os) { *os << "{" << c.vif << ", " << c.lip << ", " << c.add << "}"; }

class Observer : public ChannelObserver {
 public:
  void OnChannelEvent(const LipEvent& e) override { events.push_back({e.vifId, e.lip, e.lip != 0}); }
  std::vector<Call> events;
};

class IPManagerTest : public ::testing::Test {
 protected:
  IPManagerTest() : cache_(new CacheCIFConfigTable()), root_(new Channel()) {
    root_->Start(cache_, nullptr, 0);
    root_->SetCallback([this](const std::string& vif, unsigned lip, bool add) { calls_.push_back({vif, lip, add}); });
    root_->RegisterObserver(&observer_);
    root_->SetNodeType(kNodeTypeHypervisor);
  }
  ~IPManagerTest() override {
    root_->UnregisterObserver(&observer_);
    root_->Stop();
  }
  IPManager& Manager() { return *RootManager(); }
  // The root's link-IP manager, read under the lock as the service reads it.
  IPManager* RootManager() { return ChannelTestPeer(*root_).Manager(); }
  void Apply(std::list<CIFConfigUpdateMsg> items) { cache_->UpdateCache(items, false); }
  // Straight to the manager, as the cache would hand it over.
  void Deliver(std::list<CIFConfigUpdateMsg> items) {
    LattixLock lock(LattixGlobalLock());
    Manager().ProcessCacheUpdateMsg(items);
  }
  // The channel setting of a parent VIF, as the cache reports it (keyed by the VIF).
  CIFConfigUpdateMsg EnableVif(const std::string& vif, const std::string& value, bool set = true) {
    return Item(vif, UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, set, value);
  }
  // A parent VIF port on lsp whose VIF is vif.
  CIFConfigUpdateMsg Attach(const std::string& lsp, const std::string& vif, bool set = true) {
    return Item(Id(lsp), UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT, set, VifAttachment(kAttachmentParent, vif));
  }
  CIFConfigUpdateMsg Enable(const std::string& lsp, const std::string& value, bool set = true) {
    return Item(Id(lsp), UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, set, value);
  }
  CIFConfigUpdateMsg Pool(const std::string& hs, uint32_t ip, uint32_t mask, bool set = true) {
    return VifState("lattixPyxnic-" + hs, set, hs, kVifStatePyxnic, ip, mask);
  }
  // Port lsp of vif attached, enabled and connected on hs.
  void Complete(const std::string& lsp, const std::string& vif, const std::string& hs) {
    Apply({Attach(lsp, vif), Enable(lsp, "1"), VifState(vif, true, hs)});
  }
  // Pool hs-1 of five addresses (.10 to .14): vif-0 to vif-3 hold four, "first" (port kP1) the last.
  void FillPoolOfFive();
  uint32_t Lip(const std::string& vif) {
    uint32_t lip = 0;
    Manager().QueryLipByVif(vif, &lip);
    return lip;
  }
  LipPool PoolOf(const std::string& hs) {
    LattixLock lock(LattixGlobalLock());
    std::map<std::string, LipPool> pools;
    Manager().GetIpPools(&pools);
    return pools[hs];
  }

  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  boost::intrusive_ptr<Channel> root_;
  Observer observer_;
  std::vector<Call> calls_;
};

const std::string kP1 = "11111111-0000-0000-0000-000000000001";
const std::string kP2 = "11111111-0000-0000-0000-000000000002";

const std::string kSpareLsp = "11111111-0000-0000-0000-00000000000e";

void IPManagerTest::FillPoolOfFive() {
  Apply({Pool("hs-1", Ip(10, 0, 0, 1), 0xFFFFFFF0)});
  for (char i = 0; i < 4; ++i)
    Complete("11111111-0000-0000-0000-00000000000" + std::string(1, static_cast<char>('a' + i)),
             "vif-" + std::to_string(i), "hs-1");
  Complete(kP1, "first", "hs-1");
}

struct RangeCase {
  const char* name;
  uint32_t ip, mask, first, last;
};

class PoolRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PoolRangeTest, FromIpPlusNineToBelowTheBroadcast) {
  uint32_t first = 0, last = 0;
  IPManager::PoolRange(GetParam().ip, GetParam().mask, &first, &last);
  EXPECT_EQ(first, GetParam().first);
  EXPECT_EQ(last, GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(
    Pools, PoolRangeTest,
    ::testing::Values(RangeCase{"Slash16", Ip(169, 254, 1, 1), 0xFFFF0000, Ip(169, 254, 1, 10), Ip(169, 254, 255, 254)},
                      RangeCase{"Slash28", Ip(10, 0, 0, 1), 0xFFFFFFF0, Ip(10, 0, 0, 10), Ip(10, 0, 0, 14)},
                      RangeCase{"Slash29IsEmpty", Ip(10, 0, 0, 1), 0xFFFFFFF8, Ip(10, 0, 0, 10), Ip(10, 0, 0, 6)},
                      RangeCase{"Slash32IsEmpty", Ip(10, 0, 0, 1), 0xFFFFFFFF, Ip(10, 0, 0, 10), Ip(10, 0, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IPManagerTest, PoolOfASlash16Pyxnic) {
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000)});
  const LipPool pool = PoolOf("hs-1");
  EXPECT_EQ(pool.first, Ip(169, 254, 1, 10));
  EXPECT_EQ(pool.last, Ip(169, 254, 255, 254));
  Complete(kP1, "vif-1", "hs-1");
  EXPECT_EQ(Lip("vif-1"), Ip(169, 254, 1, 10));
}

TEST_F(IPManagerTest, TheThirdFactAssignsInAnyOrder) {
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000)});
  std::vector<int> order{0, 1, 2};
  do {
    calls_.clear();
    std::vector<CIFConfigUpdateMsg> facts{Attach(kP1, "vif-1"), EnableVif("vif-1", "1"),
                                          VifState("vif-1", true, "hs-1")};
    for (size_t i = 0; i < order.size(); ++i) {
      Deliver({facts[order[i]]});
      if (i < 2) {
        EXPECT_TRUE(calls_.empty()) << "fact " << i;
      }
    }
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].add);
    const uint32_t lip = calls_[0].lip;
    EXPECT_EQ(Lip("vif-1"), lip);
    // The first fact to go releases the LIP; the others then change nothing.
    std::vector<CIFConfigUpdateMsg> gone{Attach(kP1, "vif-1", false), EnableVif("vif-1", "0"),
                                         VifState("vif-1", false, "hs-1")};
    Deliver({gone[order[0]]});
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1], (Call{"vif-1", 0, false}));
    Deliver({Attach(kP1, "vif-1", false), VifState("vif-1", false, "hs-1")});
    std::list<VifLipEntry> left;
    Manager().GetAllVifLipTable(&left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(calls_.size(), 2u);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(IPManagerTest, ASecondVifWaitsAndGetsTheReleasedAddress) {
  FillPoolOfFive();
  Havlo::test::LogCapture logs;
  Complete(kP2, "second", "hs-1");
  EXPECT_EQ(Lip("second"), 0u);
  EXPECT_TRUE(logs.Contains("IPPool is used up on host switch hs-1"));
  // Repeated updates of the waiting VIF queue it once only.
  Deliver({VifState("second", true, "hs-1"), EnableVif("second", "1"), Attach(kP2, "second")});
  EXPECT_EQ(PoolOf("hs-1").pending, std::list<std::string>{"second"});
  const uint32_t freed = Lip("first");
  calls_.clear();
  observer_.events.clear();
  Apply({VifState("first", false, "hs-1")});
  const std::vector<Call> expected{{"first", 0, false}, {"second", freed, true}};
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(observer_.events, expected);
  EXPECT_EQ(Lip("second"), freed);
  EXPECT_TRUE(PoolOf("hs-1").pending.empty());
  // A third waiting VIF then disconnects: it leaves the queue without any callback.
  Complete(kSpareLsp, "third", "hs-1");
  calls_.clear();
  Apply({VifState("third", false, "hs-1")});
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(PoolOf("hs-1").pending.empty());
}

// The oldest queued VIF no longer waits on this pool: it went, lost a fact, or moved to another
// host switch (one without a pool, where it is complete and still has no address). It leaves the
// queue, and the released address goes to the VIF queued behind it.
enum class Stale { kGone, kIncomplete, kMoved };
struct LeaveCase {
  const char* name;
  Stale stale;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class QueuedVifLeavesTest : public IPManagerTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(QueuedVifLeavesTest, TheReleasedAddressGoesToTheNextThatWaits) {
  FillPoolOfFive();
  Complete(kP2, "second", "hs-1");
  Complete(kSpareLsp, "third", "hs-1");
  ASSERT_EQ(PoolOf("hs-1").pending, (std::list<std::string>{"second", "third"}));
  Deliver({VifState("second", true, "hs-2")});
  if (GetParam().stale != Stale::kMoved) Deliver({VifState("second", false, "hs-2")});
  if (GetParam().stale == Stale::kGone) Deliver({Attach(kP2, "second", false), EnableVif("second", "0")});
  std::list<VifLipEntry> all;
  Manager().GetAllVifLipTable(&all);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const VifLipEntry& e) { return e.vifId == "second"; }),
            GetParam().stale == Stale::kGone ? 0 : 1);

  const uint32_t freed = Lip("first");
  calls_.clear();
  observer_.events.clear();
  Deliver({VifState("first", false, "hs-1")});
  const std::vector<Call> expected{{"first", 0, false}, {"third", freed, true}};
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(observer_.events, expected);
  EXPECT_EQ(Lip("second"), 0u);
  EXPECT_EQ(Lip("third"), freed);
  const LipPool pool = PoolOf("hs-1");
  EXPECT_TRUE(pool.pending.empty());
  EXPECT_EQ(pool.allocated.count(freed), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pending, QueuedVifLeavesTest,
                         ::testing::Values(LeaveCase{"Gone", Stale::kGone}, LeaveCase{"Incomplete", Stale::kIncomplete},
                                           LeaveCase{"Moved", Stale::kMoved}),
                         [](const auto& info) { return std::string(info.param.name); });

// With only stale VIFs queued, each leaves the queue and the address stays free.
TEST_F(IPManagerTest, AddressStaysFreeWhenNoQueuedVifWaits) {
  FillPoolOfFive();
  Complete(kP2, "second", "hs-1");
  Complete(kSpareLsp, "third", "hs-1");
  Deliver({VifState("second", true, "hs-2"), VifState("third", true, "hs-2"), VifState("third", false, "hs-2")});
  ASSERT_EQ(PoolOf("hs-1").pending, (std::list<std::string>{"second", "third"}));
  const uint32_t freed = Lip("first");
  calls_.clear();
  Deliver({VifState("first", false, "hs-1")});
  EXPECT_EQ(calls_, (std::vector<Call>{{"first", 0, false}}));
  const LipPool pool = PoolOf("hs-1");
  EXPECT_TRUE(pool.pending.empty());
  EXPECT_EQ(pool.allocated.count(freed), 0u);
}

TEST_F(IPManagerTest, AnEmptyPoolQueuesWithoutHandingOutAnAddress) {
  Apply({Pool("hs-1", Ip(10, 0, 0, 1), 0xFFFFFFF8)});
  Complete(kP1, "vif-1", "hs-1");
  EXPECT_EQ(Lip("vif-1"), 0u);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(PoolOf("hs-1").pending, std::list<std::string>{"vif-1"});
}

TEST_F(IPManagerTest, ReleasedAddressesAreReusedLast) {
  Apply({Pool("hs-1", Ip(10, 0, 0, 1), 0xFFFFFFF0)});
  Complete(kP1, "a", "hs-1");
  EXPECT_EQ(Lip("a"), Ip(10, 0, 0, 10));
  Apply({VifState("a", false, "hs-1"), VifState("a", true, "hs-1")});
  EXPECT_EQ(Lip("a"), Ip(10, 0, 0, 11));
}

TEST_F(IPManagerTest, RemovingThePoolReleasesAndANewPoolReassigns) {
  Complete(kP1, "vif-1", "hs-1");
  Havlo::test::LogCapture logs;
  EXPECT_EQ(Lip("vif-1"), 0u);  // no pool yet: not queued either
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000)});
  EXPECT_EQ(Lip("vif-1"), Ip(169, 254, 1, 10));
  calls_.clear();
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000, false)});
  EXPECT_EQ(calls_, (std::vector<Call>{{"vif-1", 0, false}}));
  uint32_t lip = 1;
  EXPECT_TRUE(Manager().QueryLipByVif("vif-1", &lip));
  EXPECT_EQ(lip, 0u);
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000)});
  EXPECT_EQ(Lip("vif-1"), Ip(169, 254, 1, 10));
}

// A VIF that waits on a pool being removed gets nothing of it: the removal reports releases only,
// and the waiting VIF is served by the next pool of its host switch.
TEST_F(IPManagerTest, RemovingAFullPoolHandsNothingToTheVifThatWaits) {
  FillPoolOfFive();
  Complete(kP2, "second", "hs-1");
  ASSERT_EQ(PoolOf("hs-1").pending, std::list<std::string>{"second"});
  calls_.clear();
  observer_.events.clear();
  Apply({Pool("hs-1", Ip(10, 0, 0, 1), 0xFFFFFFF0, false)});
  const std::vector<Call> released{{"first", 0, false}, {"vif-0", 0, false}, {"vif-1", 0, false},
                                   {"vif-2", 0, false}, {"vif-3", 0, false}};
  EXPECT_EQ(calls_, released);
  EXPECT_EQ(observer_.events, released);
  std::list<VifLipEntry> all;
  Manager().GetAllVifLipTable(&all);
  EXPECT_EQ(all.size(), 6u);
  for (const VifLipEntry& e : all) EXPECT_EQ(e.lip, 0u) << e.vifId;
  Apply({Pool("hs-1", Ip(10, 0, 0, 1), 0xFFFFFFF0)});
  EXPECT_NE(Lip("second"), 0u);
}

struct IgnoredCase {
  const char* name;
  CIFConfigUpdateMsg item;
};

class IgnoredTest : public IPManagerTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredTest, ChangesNothing) {
  Apply({GetParam().item});
  std::list<VifLipEntry> all;
  Manager().GetAllVifLipTable(&all);
  EXPECT_TRUE(all.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Updates, IgnoredTest,
    ::testing::Values(
        IgnoredCase{"ChildAttachment",
                    Item(Id(kP1), 1, true, VifAttachment(kAttachmentChild, "cif", "vif-1", 4))},
        IgnoredCase{"IndependentAttachment", Item(Id(kP1), 1, true, VifAttachment(kAttachmentIndependent, "bm"))},
        IgnoredCase{"EnableValueNeitherOneNorZero", Item("vif-1", UPDATE_MSG_TYPE_LATTIX_PARENT_VIF, true, "yes")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IPManagerTest, QueriesAndStop) {
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000)});
  Complete(kP1, "vif-1", "hs-1");
  Apply({VifState("vif-2", true, "hs-1")});
  std::list<VifLipEntry> attached, all;
  Manager().GetVifLipTable(&attached);
  Manager().GetAllVifLipTable(&all);
  EXPECT_EQ(attached.size(), 1u);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(Manager().QueryHostSwitchByVif("vif-2"), "hs-1");
  EXPECT_EQ(Manager().QueryHostSwitchByVif("nope"), "");
  {
    LattixLock lock(LattixGlobalLock());
    std::string vif;
    EXPECT_TRUE(Manager().QueryVifByLip(Ip(169, 254, 1, 10), &vif));
    EXPECT_EQ(vif, "vif-1");
    EXPECT_FALSE(Manager().QueryVifByLip(Ip(1, 2, 3, 4), &vif));
  }
  // Going to node type 0 stops the manager: every LIP is reported released, then it is gone.
  calls_.clear();
  observer_.events.clear();
  boost::intrusive_ptr<Channel> manager(RootManager());
  root_->SetNodeType(kNodeTypeInvalid);
  EXPECT_EQ(calls_, (std::vector<Call>{{"vif-1", Ip(169, 254, 1, 10), false}}));
  EXPECT_EQ(observer_.events, (std::vector<Call>{{"vif-1", 0, false}}));
  EXPECT_EQ(RootManager(), nullptr);
  // Nothing but this test holds the stopped manager: the owner cycle is broken.
  EXPECT_EQ(manager->RefCount(), 1);
}

TEST_F(IPManagerTest, AManagerStartedLaterLearnsTheCachedVifStates) {
  root_->SetNodeType(kNodeTypeInvalid);
  Apply({Pool("hs-1", Ip(169, 254, 1, 1), 0xFFFF0000), VifState("vif-1", true, "hs-1")});
  root_->SetNodeType(kNodeTypeHypervisor);
  EXPECT_EQ(PoolOf("hs-1").first, Ip(169, 254, 1, 10));
  EXPECT_EQ(Manager().QueryHostSwitchByVif("vif-1"), "hs-1");
}

}  // namespace
}  // namespace xal::Lattix
