/*
 * Tests that wakes handed to SendCork::Defer are held back while a cork is open on the calling
 * thread and run when the outermost one closes.
 */
#include "runtime/SendCork.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Havlo {
namespace {

TEST(SendCorkTest, OutsideACorkNothingIsKept) {
  EXPECT_FALSE(SendCork::Corked());
  bool made = false;
  // Defer returns false without calling the factory, which leaves the wake to the caller.
  EXPECT_FALSE(SendCork::Defer(&made, [&] {
    made = true;
    return [] {};
  }));
  EXPECT_FALSE(made);
}

TEST(SendCorkTest, TheOutermostCloseRunsEachKeysFirstWakeOnceInOrder) {
  std::string woken;
  int a = 0, b = 0;
  int made = 0;
  // Two stages: made counts calls of the outer function, woken records runs of the wake it
  // returns.
  auto wake = [&](char c) {
    return [&woken, &made, c] {
      ++made;
      return [&woken, c] { woken += c; };
    };
  };
  {
    const SendCork outer;
    {
      const SendCork inner;
      EXPECT_TRUE(SendCork::Corked());
      EXPECT_TRUE(SendCork::Defer(&b, wake('b')));
      EXPECT_TRUE(SendCork::Defer(&a, wake('a')));
      EXPECT_TRUE(SendCork::Defer(&b, wake('x')));  // b is kept already
    }
    EXPECT_TRUE(SendCork::Corked());
    EXPECT_EQ(woken, "");
    EXPECT_TRUE(SendCork::Defer(&a, wake('y')));
  }
  EXPECT_FALSE(SendCork::Corked());
  // b was deferred first, so it leads. The factories for x and y were never called, which is why
  // made is 2 and not 4.
  EXPECT_EQ(woken, "ba");
  EXPECT_EQ(made, 2);

  // The next cork starts empty.
  {
    const SendCork again;
    EXPECT_TRUE(SendCork::Defer(&a, wake('a')));
  }
  EXPECT_EQ(woken, "baa");
}

TEST(SendCorkTest, ACorkHoldsOnlyItsOwnThread) {
  const SendCork cork;
  // Starts as true, so a thread that did not run would fail the test.
  bool otherCorked = true;
  std::thread([&] { otherCorked = SendCork::Corked(); }).join();
  EXPECT_FALSE(otherCorked);
  EXPECT_TRUE(SendCork::Corked());
}

}  // namespace
}  // namespace Havlo
