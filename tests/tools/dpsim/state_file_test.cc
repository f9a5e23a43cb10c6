// The modules' state files: kept current on a timer rather than rewritten on every change,
// they still come to hold the last state, and the simulator's end writes what is pending.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ModuleState.h"

namespace Havlo::test {
namespace {

// A module with a state file, a setting that changes its state and the state text's line of it.
struct StateCase {
  const char* module;
  std::string (*change)(int i);
  std::string (*held)(int i);
};

const StateCase kCases[] = {
    {"qvs", [](int i) { return "vif vif-" + std::to_string(i) + " " + std::to_string(1000 + i) + " hs-1"; },
     [](int i) { return "vif vif-" + std::to_string(i) + " port " + std::to_string(1000 + i) + " "; }},
    {"hlx7", [](int i) { return "vni " + std::to_string(5000 + i) + " 7"; },
     [](int i) { return "vni " + std::to_string(5000 + i) + " switch 7"; }},
};

constexpr int kChanges = 200;

TEST(StateFileTest, ComesToHoldTheLastOfManyChanges) {
  for (const StateCase& c : kCases) {
    SCOPED_TRACE(c.module);
    DatapathSim sim;
    ModuleState state(sim, "ch", "/state.txt");
    sim.Serve("ch", c.module, state.StateFileSetting());
    for (int i = 0; i < kChanges; ++i) ASSERT_TRUE(state.Configure(c.change(i)));
    ASSERT_TRUE(state.WaitFor(c.held(kChanges - 1))) << state.FileText();
    // The write that holds the last change holds every earlier one.
    const std::string text = state.FileText();
    for (int i = 0; i < kChanges; ++i) ASSERT_NE(text.find(c.held(i)), std::string::npos) << i;
  }
}

TEST(StateFileTest, PendingChangesAreWrittenWhenTheChannelGoesAndWhenTheSimulatorStops) {
  for (const StateCase& c : kCases) {
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(c.module) + (stop ? ", simulator stops" : ", channel removed"));
      DatapathSim sim;
      ModuleState state(sim, "ch", "/state.txt");
      const std::string now = sim.root().Under("/now.txt");
      // An hour between writes: nothing after the first write comes to the file before the end.
      sim.Serve("ch", c.module, "statefile-interval 3600000," + state.StateFileSetting());
      for (int i = 0; i < kChanges; ++i) ASSERT_TRUE(state.Configure(c.change(i)));
      ASSERT_TRUE(state.Configure("state " + now));
      const std::string expected = TempRoot::ReadFile(now);
      ASSERT_NE(expected.find(c.held(kChanges - 1)), std::string::npos) << expected;
      EXPECT_EQ(state.FileText().find(c.held(kChanges - 1)), std::string::npos) << state.FileText();

      if (stop)
        sim.sim().Stop();
      else
        sim.sim().RemoveChannel("ch");
      EXPECT_EQ(state.FileText(), expected);
    }
  }
}

TEST(StateFileTest, RefusesABadInterval) {
  for (const StateCase& c : kCases) {
    for (const char* bad : {"statefile-interval", "statefile-interval x", "statefile-interval -1",
                            "statefile-interval 10ms"}) {
      SCOPED_TRACE(std::string(c.module) + ": " + bad);
      DatapathSim sim;
      sim.Serve("ch", c.module);
      std::string error;
      EXPECT_FALSE(sim.sim().ConfigureModule("ch", bad, &error));
      EXPECT_NE(error.find("statefile-interval takes milliseconds"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace Havlo::test
