// A gtest environment that runs the agent's work group (and its I/O workers) for a whole test
// binary, for code that posts long-lived loops on it (the database client's writer, the
// dispatcher).
//
//   const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 4));
//
// Contract: one per binary; threading starts before the first test and is shut down and reset
// after the last.
#pragma once

#include <gtest/gtest.h>

#include "platform/metrics/Metrics.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "tests/support/runtime/ThreadingTestPeer.h"

namespace Havlo::test {

class WorkGroupEnvironment : public ::testing::Environment {
 public:
  WorkGroupEnvironment(int ioThreads, int workThreads) : ioThreads_(ioThreads), workThreads_(workThreads) {}
  void SetUp() override {
    SetWorkGroupThreads(ioThreads_, workThreads_);
    InitThreading(registry_);
  }
  void TearDown() override {
    ShutdownThreading();
    ThreadingTestPeer::Reset();
  }

 private:
  int ioThreads_;
  int workThreads_;
  xal::metrics::MetricRegistry registry_;
};

}  // namespace Havlo::test
