// Running out of memory for a kernel message ends the process with status 1 from whatever
// thread builds it, after its record, without running static destructors under live threads.
#include "link/KernelMsgAlloc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/Logger.h"

namespace Havlo {
namespace {

// Log lines on standard error, where the death test reads them.
struct StderrSink final : Logger::Sink {
  void Syslog(int, const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
  void Console(const std::string&) override {}
};

struct AtExitMark {
  ~AtExitMark() { std::fprintf(stderr, "static destructors ran\n"); }
};

TEST(KernelMsgAllocDeathTest, AllocationFailureOnAWorkerThreadEndsWithStatusOneAndNoDestructors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static StderrSink sink;
        static AtExitMark mark;
        std::atexit([] { std::fprintf(stderr, "exit handlers ran\n"); });
        Logger::SetSink(&sink);
        std::thread worker([] { KernelMsgAllocFailed(); });
        worker.join();
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("HAVLO_ALLOC_FAIL : Havlo error: no memory!\n"),
                       ::testing::Not(::testing::HasSubstr("ran\n"))));
}

TEST(KernelMsgAllocTest, BlocksAreZeroFilledAndNeverEmpty) {
  unsigned char* m = AllocKernelMsg(16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], 0);
  std::free(m);
  unsigned char* none = AllocKernelMsg(0);
  EXPECT_NE(none, nullptr);
  std::free(none);
}

}  // namespace
}  // namespace Havlo
