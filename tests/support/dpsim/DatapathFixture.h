// Fixtures for tests of code that talks to the kernel over its channels: the agent's threads
// (work group and shared loops), a fresh XAL_ROOT, and the datapath simulator serving the
// channels at their endpoints there, with a short channel reopen period.
//
// Contract: one DatapathSim (and one ThreadingForTest) per test at a time; XAL_ROOT, the
// threading and the reopen period are process-wide. Every channel started in the test must
// be stopped before ThreadingForTest ends (its loops hold work-group threads). Header-only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "link/DataplanePyxlink.h"
#include "platform/metrics/Metrics.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/ThreadingTestPeer.h"
#include "tools/dpsim/Simulator.h"

namespace Havlo::test {

// InitThreading for the life of the object, ShutdownThreading and a reset afterwards.
class ThreadingForTest {
 public:
  explicit ThreadingForTest(int ioThreads = 2, int workThreads = 8) {
    GetWorkGroupThreads(&savedIo_, &savedWork_);
    SetWorkGroupThreads(ioThreads, workThreads);
    InitThreading(registry_);
  }
  ~ThreadingForTest() {
    ShutdownThreading();
    ThreadingTestPeer::Reset();
    SetWorkGroupThreads(savedIo_, savedWork_);
  }
  ThreadingForTest(const ThreadingForTest&) = delete;
  ThreadingForTest& operator=(const ThreadingForTest&) = delete;

 private:
  xal::metrics::MetricRegistry registry_;
  int savedIo_ = 0;
  int savedWork_ = 0;
};

// A fresh XAL_ROOT with the simulator running in it (serving no channel yet).
class DatapathSim {
 public:
  explicit DatapathSim(std::chrono::microseconds reopenPeriod = std::chrono::milliseconds(50))
      : savedPeriod_(DataplanePyxlink::RetryInterval()) {
    DataplanePyxlink::SetRetryInterval(reopenPeriod);
    std::string error;
    EXPECT_TRUE(sim_.Start(&error)) << error;
  }
  ~DatapathSim() {
    sim_.Stop();
    DataplanePyxlink::SetRetryInterval(savedPeriod_);
  }
  DatapathSim(const DatapathSim&) = delete;
  DatapathSim& operator=(const DatapathSim&) = delete;

  xal::dpsim::Simulator& sim() { return sim_; }
  const TempRoot& root() const { return root_; }

  // Serves a channel; a test failure when it cannot.
  void Serve(const std::string& name, const std::string& module = "raw", const std::string& options = "") {
    std::string error;
    EXPECT_TRUE(sim_.AddChannel({name, module, options}, &error)) << error;
  }

 private:
  TempRoot root_;
  std::chrono::microseconds savedPeriod_;
  xal::dpsim::Simulator sim_;
};

}  // namespace Havlo::test
