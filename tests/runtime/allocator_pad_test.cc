#include <gtest/gtest.h>

#include "runtime/AllocatorPad.h"

namespace Havlo::test {
namespace {

// The staging of one full sync and the dispatch of the previous one overlap: the pad stays
// raised until the last holder gives it back, and a return without a hold changes nothing.
TEST(AllocatorPad, FollowsTheNumberOfHolds) {
  struct Step {
    size_t bytes;
    size_t holds;
  };
  const Step steps[] = {
      {kDefaultTopPad, 0}, {kFullSyncTopPad, 1}, {kFullSyncTopPad, 2}, {kDefaultTopPad, 1},
      {kFullSyncTopPad, 2}, {kDefaultTopPad, 1}, {kDefaultTopPad, 0},  {kDefaultTopPad, 0},
  };
  ASSERT_EQ(MallocTopPadHolds(), 0u);
  size_t i = 0;
  for (const Step& step : steps) {
    HoldMallocTopPad(step.bytes);
    EXPECT_EQ(MallocTopPadHolds(), step.holds) << "step " << i++;
  }
}

// Holds nest: the decommit ends with the last hold, and a return without one changes nothing.
TEST(AllocatorPad, FreedMemoryDecommitFollowsTheNumberOfHolds) {
  struct Step {
    bool hold;
    size_t holds;
  };
  const Step steps[] = {{false, 0}, {true, 1}, {true, 2}, {false, 1}, {false, 0}, {false, 0}, {true, 1}, {false, 0}};
  ASSERT_EQ(FreedMemoryDecommitHolds(), 0u);
  size_t i = 0;
  for (const Step& step : steps) {
    HoldFreedMemoryDecommit(step.hold);
    EXPECT_EQ(FreedMemoryDecommitHolds(), step.holds) << "step " << i++;
  }
}

}  // namespace
}  // namespace Havlo::test
