// Which reactor a new loop gets, and that the probe leaves no descriptor behind.

#include "runtime/ReactorSelection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/EventLoop.h"
#include "tests/support/runtime_loops/LoopFixture.h"

namespace Havlo {
namespace {

using test::OpenDescriptorCount;

class ReactorSelectionTest : public ::testing::Test {
 protected:
  // A fault that was set stays in force until cleared, and would otherwise reach the loops of
  // later tests.
  void TearDown() override { ClearReactorProbeFault(); }

  // Descriptors that Boost.Asio's epoll reactor keeps open for a loop.
  static int EpollReactorDescriptors() {
    // The number is measured instead of written down, so the tests do not depend on how many
    // descriptors the reactor uses. The difference is taken while ctx and timer still exist.
    int before = OpenDescriptorCount();
    boost::asio::io_context ctx;
    boost::asio::steady_timer timer(ctx);  // builds the reactor
    return OpenDescriptorCount() - before;
  }
};

TEST_F(ReactorSelectionTest, EpollIsChosenWhenItServesEveryProbeDescriptor) {
  // Measured before the baseline, so the temporary context is already gone when before is counted.
  int reactorOwn = EpollReactorDescriptors();
  int before = OpenDescriptorCount();
  auto loop = EventLoop::Create();
  EXPECT_EQ(loop->Reactor(), ReactorKind::kEpoll);
  // The six probe descriptors are closed again; only the reactor's own remain.
  EXPECT_EQ(OpenDescriptorCount() - before, reactorOwn);
  loop.reset();
  EXPECT_EQ(OpenDescriptorCount(), before);
}

struct FaultCase {
  const char* name;
  ReactorProbeFault fault;
};

// Slots 0 to 5 follow the descriptors, not the creation calls: the pipe and the socket pair take
// two slots each, so slot 2 is the pipe's read end and slot 5 the second socket of the pair.
ReactorProbeFault RegisterFails(int slot) {
  ReactorProbeFault f;
  f.failRegisterSlot = slot;
  return f;
}

// Makes the creation of one kind of descriptor fail, so a pipe or a pair is lost as a whole,
// whereas RegisterFails picks out a single end.
ReactorProbeFault CreateFails(ProbeDescriptor d) {
  ReactorProbeFault f;
  f.failCreate = static_cast<int>(d);
  return f;
}

// ENOSYS is the error a kernel gives for a system call it does not implement.
ReactorProbeFault EpollUnavailable() {
  ReactorProbeFault f;
  f.epollUnavailable = true;
  f.error = ENOSYS;
  return f;
}

// The fixture base brings the TearDown that clears the fault; WithParamInterface adds the
// parameter without a second Test base.
class ReactorFallbackTest : public ReactorSelectionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReactorFallbackTest, PollIsChosenAndNoProbeDescriptorLeaks) {
  // The fault must be set before Create, because the reactor is chosen while the loop is being
  // built.
  SetReactorProbeFault(GetParam().fault);
  int before = OpenDescriptorCount();
  auto loop = EventLoop::Create();
  EXPECT_EQ(loop->Reactor(), ReactorKind::kPoll);
  // The poll reactor keeps one wake-up descriptor; the epoll reactor and every probe
  // descriptor are gone.
  EXPECT_EQ(OpenDescriptorCount() - before, 1);

  // The fallback loop serves timers like any other.
  {
    SteadyTimer timer(*loop);
    bool fired = false;
    timer.ExpiresAfter(std::chrono::milliseconds(1));
    timer.AsyncWait([&](const boost::system::error_code& ec) { fired = !ec; });
    // The single wait is the loop's only work, so Run returns once it has completed. The flag
    // stays false if the wait ends with an error.
    loop->Run();
    EXPECT_TRUE(fired);
  }

  loop.reset();
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// One case without epoll, four for the creation calls and six for the registrations, so a failure
// at each step of the probe is covered, including those where earlier descriptors are already open
// and have to be closed.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReactorFallbackTest,
    ::testing::Values(FaultCase{"EpollUnavailable", EpollUnavailable()},
                      FaultCase{"TcpSocketNotCreated", CreateFails(ProbeDescriptor::kTcpSocket)},
                      FaultCase{"UnixSocketNotCreated", CreateFails(ProbeDescriptor::kUnixStreamSocket)},
                      FaultCase{"PipeNotCreated", CreateFails(ProbeDescriptor::kPipe)},
                      FaultCase{"SocketPairNotCreated", CreateFails(ProbeDescriptor::kUnixSocketPair)},
                      FaultCase{"TcpSocketRefused", RegisterFails(0)},
                      FaultCase{"UnixSocketRefused", RegisterFails(1)},
                      FaultCase{"PipeReadEndRefused", RegisterFails(2)},
                      FaultCase{"PipeWriteEndRefused", RegisterFails(3)},
                      FaultCase{"SocketPairFirstRefused", RegisterFails(4)},
                      FaultCase{"SocketPairSecondRefused", RegisterFails(5)}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The fault is active only between the two Create calls, so the second loop falls back to poll
// while the first keeps epoll. Two creations raise the probe count by exactly 2, and a failed
// probe counts like a successful one.
TEST_F(ReactorSelectionTest, EachLoopProbesOnceAndChoosesOnItsOwn) {
  uint64_t probes = ReactorProbeCount();
  auto first = EventLoop::Create();
  SetReactorProbeFault(RegisterFails(2));
  auto second = EventLoop::Create();
  ClearReactorProbeFault();
  EXPECT_EQ(ReactorProbeCount(), probes + 2);
  EXPECT_EQ(first->Reactor(), ReactorKind::kEpoll);
  EXPECT_EQ(second->Reactor(), ReactorKind::kPoll);

  // Using a loop never probes again and never changes its choice.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // Both loops watch the same read end, which exercises both reactors. The inner block ends the
    // watches before the descriptors are closed.
    SteadyTimer t1(*first), t2(*second);
    FdWatch w1(*first, fds[0]), w2(*second, fds[0]);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(ReactorProbeCount(), probes + 2);
  EXPECT_EQ(second->Reactor(), ReactorKind::kPoll);
}

}  // namespace
}  // namespace Havlo
