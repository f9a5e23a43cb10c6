// The two filters between the L2 cache's halves: desired adds of what the node reports itself
// are dropped, and runtime adds remove their desired twins first.
#include "runtime/GlobalLock.h"
#include "tests/l2cache/L2CacheFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

constexpr uint32_t kVtep = L2::L2_VTEP, kMac = L2::L2_VM_MAC, kIp = L2::L2_VM_IP, kLabel = L2::L2_VTEP_GROUP_LABEL;

class L2FilterTest : public L2CacheTest {
 protected:
  L2FilterTest() {
    Desired({Obj(27, Ls(1), 1), Obj(28, Ls(2), 1)}, true);
    Runtime({Obj(25, Ls(1), 1), Prop(25, Ls(1), 1, kVtep, VtepValue(7, 0x0a000001)),
             Prop(25, Ls(1), 1, kMac, MacValue(0xa)), Prop(25, Ls(1), 1, kIp, IpValue(3))},
            true);
    TakeCalls();
  }
};

TEST_F(L2FilterTest, DesiredAddsThatTheRuntimeHalfCoversAreDropped) {
  LogCapture logs;
  Desired({Prop(27, Ls(1), 1, kVtep, VtepValue(7, 0x0a000009)),  // same label and family: dropped
           Prop(27, Ls(1), 1, kVtep, Vtep6Value(7, "0123456789abcdef")),  // IPv6: kept
           Prop(27, Ls(1), 1, kVtep, VtepValue(8, 0x0a000001)),            // another label: kept
           Prop(27, Ls(1), 1, kMac, MacValue(0xa)),                        // byte-identical: dropped
           Prop(27, Ls(1), 1, kMac, MacValue(0xa, 5)),                     // same MAC, other bytes: kept
           Prop(27, Ls(1), 1, kIp, IpValue(3)),                            // dropped
           Prop(27, Ls(1), 2, kVtep, VtepValue(7, 0x0a000001))});          // deletions pass, remove nothing
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(27, Ls(1), 1, kVtep, Vtep6Value(7, "0123456789abcdef")),
                                                      Prop(27, Ls(1), 1, kVtep, VtepValue(8, 0x0a000001)),
                                                      Prop(27, Ls(1), 1, kMac, MacValue(0xa, 5))})});
  EXPECT_TRUE(logs.Contains("L2Cache: FilterRuntime object 00000000-0000-0015-0000-000000000001 label 7 with "
                            "filtered message vtep_ip {"));
  EXPECT_EQ(logs.Count("L2Cache: FilterRuntime"), 1u);
  // Another object id is never filtered.
  Desired({Prop(28, Ls(2), 1, kVtep, VtepValue(7, 0x0a000001))});
  EXPECT_EQ(TakeCalls().size(), 1u);
}

TEST_F(L2FilterTest, DesiredFullSyncOfTheNodesOwnVtepSweepsTheOldEntry) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // Known before the runtime half learnt it: a desired VTEP of label 9.
  Desired({Obj(27, Ls(3), 1), Prop(27, Ls(3), 1, kVtep, VtepValue(9, 1))});
  Runtime({Obj(25, Ls(3), 1)});
  TakeCalls();
  // The runtime half reports label 9 with another address: the desired twin goes at once.
  Runtime({Prop(25, Ls(3), 1, kVtep, VtepValue(9, 2))});
  EXPECT_EQ(TakeCalls(), (std::vector<ObserverCall>{D({Prop(27, Ls(3), 2, kVtep, VtepValue(9, 1))}),
                                                    R({Prop(25, Ls(3), 1, kVtep, VtepValue(9, 2))})}));
  // A later desired full sync that brings it again does not store it.
  Desired({Obj(27, Ls(1), 1), Obj(28, Ls(2), 1), Obj(27, Ls(3), 1), Prop(27, Ls(3), 1, kVtep, VtepValue(9, 1))}, true);
  EXPECT_TRUE(TakeCalls().empty());
  const uint32_t vtep = kVtep;
  std::list<std::string> values;
  EXPECT_FALSE(cache_->QueryDesiredProperties(Ls(3), &vtep, &values));
}

// Before the first desired full sync the runtime half filters nothing, so the desired half may
// hold the node's own VTEP; the full sync that brings it again leaves it unrefreshed and sweeps it.
TEST_F(L2CacheTest, DesiredFullSyncSweepsARemoteEntryThatTheRuntimeHalfCovers) {
  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, kVtep, VtepValue(5, 1))});
  Runtime({Obj(25, Ls(1), 1), Prop(25, Ls(1), 1, kVtep, VtepValue(5, 9))});
  Runtime({Prop(25, Ls(1), 2, kVtep, VtepValue(5, 7))});  // a removal of nothing: no call at all
  EXPECT_EQ(DesiredRows().size(), 2u);
  TakeCalls();
  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, kVtep, VtepValue(5, 1))}, true);
  EXPECT_EQ(TakeCalls(), std::vector<ObserverCall>{D({Prop(27, Ls(1), 2, kVtep, VtepValue(5, 1))})});
  EXPECT_EQ(DesiredRows(), (std::vector<Row>{{Ls(1), 27, 0, ""}}));
}

TEST_F(L2FilterTest, RuntimeAddsRemoveTheirDesiredTwinsBeforeTheRuntimeObserversHear) {
  LogCapture logs;
  Desired({Prop(27, Ls(1), 1, kMac, MacValue(0xb, 7)), Prop(27, Ls(1), 1, kVtep, Vtep6Value(4, "0123456789abcdef")),
           Prop(28, Ls(2), 1, kLabel, LabelValue(12))});
  TakeCalls();
  Runtime({Prop(25, Ls(1), 1, kMac, MacValue(0xb)),  // found by key: the stored value is removed
           Prop(25, Ls(1), 1, kVtep, Vtep6Value(4, "fedcba9876543210")),
           Prop(25, Ls(1), 1, kIp, IpValue(77)),                                    // no twin: skipped
           Prop(26, Ls(2), 1, kLabel, LabelValue(12)), Prop(25, Ls(1), 2, kMac, MacValue(0xb)), Obj(25, Ls(5), 1)});
  const auto calls = TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], D({Prop(27, Ls(1), 2, kMac, MacValue(0xb, 7)),
                         Prop(27, Ls(1), 2, kVtep, Vtep6Value(4, "0123456789abcdef")),
                         Prop(28, Ls(2), 2, kLabel, LabelValue(12))}));
  EXPECT_EQ(calls[1].who, "r runtime");
  EXPECT_TRUE(logs.Contains("L2Cache: Filter desired VTEP 4 with filtered message vtep_ip {"));
}

TEST_F(L2CacheTest, FilteringWaitsForTheFirstDesiredFullSyncAndKnowsOnlyTwoRuntimeTypes) {
  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, L2::L2_VM_MAC, MacValue(1))});
  Runtime({Obj(25, Ls(1), 1), Prop(25, Ls(1), 1, L2::L2_VM_MAC, MacValue(1))});
  EXPECT_EQ(DesiredRows().size(), 2u);  // no desired full sync yet: nothing filtered
  TakeCalls();

  Desired({Obj(27, Ls(1), 1), Prop(27, Ls(1), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(3))}, true);
  TakeCalls();
  // A record of another object type removes with object type 0 (it still matches by id).
  Runtime({Prop(99, Ls(1), 1, L2::L2_VTEP_GROUP_LABEL, LabelValue(3))});
  const auto calls = TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], D({Prop(0, Ls(1), 2, L2::L2_VTEP_GROUP_LABEL, LabelValue(3))}));
}

}  // namespace
}  // namespace Havlo::test
