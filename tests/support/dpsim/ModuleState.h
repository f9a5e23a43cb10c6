// The state text a simulator module writes to its state file ("statefile <path>"), and module
// settings, for tests that watch a module while the agent talks to it.
//
// Contract: header-only; any thread. Text asks the module to write its state now and reads the
// file afresh (the module writes it on a timer otherwise); WaitFor polls the file as the module
// writes it until the text appears or a generous deadline passes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/dpsim/DatapathFixture.h"

namespace Havlo::test {

class ModuleState {
 public:
  // The module of `channel` of sim, writing its state to `file` under the test's root.
  ModuleState(DatapathSim& sim, std::string channel, const std::string& file)
      : sim_(sim), channel_(std::move(channel)), path_(sim.root().Under(file)) {}

  const std::string& Path() const { return path_; }
  // The setting that makes the module write its state here.
  std::string StateFileSetting() const { return "statefile " + path_; }
  std::string Text() const {
    std::string error;  // the channel may be gone for a while (a datapath restart): the file then
    sim_.sim().ConfigureModule(channel_, "state " + path_, &error);
    return FileText();
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (FileText().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The file as the module last wrote it.
  std::string FileText() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A setting line for the module; a refusal fails the test with the module's reason.
  bool Configure(const std::string& line) {
    std::string error;
    const bool ok = sim_.sim().ConfigureModule(channel_, line, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

 private:
  DatapathSim& sim_;
  std::string channel_;
  std::string path_;
};

}  // namespace Havlo::test
