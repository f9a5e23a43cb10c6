// The process-wide instance: built once by the first caller, whatever the later callers bring;
// destroyed by Reset and then built again; its holder seen and changed under the one lock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/ProcessInstance.h"

namespace {

using Havlo::ProcessInstance;

// Counts constructions and destructions in static members, which are shared by the tests and
// therefore zeroed in SetUp.
struct Counted {
  explicit Counted(int v) : value(v) { ++built; }
  ~Counted() { ++destroyed; }
  int value;
  static inline std::atomic<int> built{0};
  static inline std::atomic<int> destroyed{0};
};

class ProcessInstanceTest : public ::testing::Test {
 protected:
  // Reset has to come before the counters are zeroed: destroying an instance left from earlier
  // would otherwise count as a destruction of this test.
  void SetUp() override {
    ProcessInstance<Counted>::Reset();
    Counted::built = 0;
    Counted::destroyed = 0;
  }
  void TearDown() override { ProcessInstance<Counted>::Reset(); }
};

// The second maker is never run, so value stays 1 and built stays 1. After Reset the holder is
// empty, and the third maker brings built to 2, not 3.
TEST_F(ProcessInstanceTest, TheFirstMakerWinsUntilReset) {
  Counted* first = ProcessInstance<Counted>::Get([] { return new Counted(1); });
  Counted* again = ProcessInstance<Counted>::Get([] { return new Counted(2); });
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->value, 1);
  EXPECT_EQ(Counted::built, 1);

  ProcessInstance<Counted>::Reset();
  EXPECT_EQ(Counted::destroyed, 1);
  ProcessInstance<Counted>::With([](const std::unique_ptr<Counted>& instance) { EXPECT_EQ(instance, nullptr); });
  EXPECT_EQ(ProcessInstance<Counted>::Get([] { return new Counted(3); })->value, 3);
  EXPECT_EQ(Counted::built, 2);
}

// With hands out the holder itself by reference. Replacing its content destroys the instance with
// value 1, and the next Get finds 7 there and ignores its own maker.
TEST_F(ProcessInstanceTest, WithChangesTheHolderTheNextGetSees) {
  ProcessInstance<Counted>::Get([] { return new Counted(1); });
  ProcessInstance<Counted>::With([](std::unique_ptr<Counted>& instance) { instance.reset(new Counted(7)); });
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_EQ(ProcessInstance<Counted>::Get([] { return new Counted(9); })->value, 7);
}

TEST_F(ProcessInstanceTest, RacingFirstCallersShareOneInstance) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<Counted*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The threads spin until go is set, so that their first calls overlap as much as possible.
    // Each one writes its own element of the presized vector, which is read only after the joins,
    // so seen needs no lock.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = ProcessInstance<Counted>::Get([i] { return new Counted(i); });
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Counted::built, 1);
  for (Counted* p : seen) EXPECT_EQ(p, seen.front());
}

}  // namespace
