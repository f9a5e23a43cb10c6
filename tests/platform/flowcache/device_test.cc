// The flow-cache device through its socket: the set-parameter ioctl sets the expiry time and the
// aging interval, and what the cache does not have is refused with the kernel's errno and
// changes nothing; the device's reader refuses every request cut at every length, with a byte
// more, or with a parameter blob that disagrees with its length, each in a heap block of exactly
// its size; a descriptor the stand-in did not open and an absent device fail as on the node.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/flowcache/FlowCacheDevice.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/WireCuts.h"

namespace FlowCache {
namespace {

using xal::kdev::Bytes;
using xal::kdev::Reply;
using xal::kdev::Request;

// The parameter and the argument as the config app lays them out.
struct Param {
  uint64_t valueMs;
  uint32_t id;
  uint32_t reserved;
};
struct Argument {
  uint32_t length;
  Param* param;
};
static_assert(sizeof(Param) == kParamBytes && sizeof(Argument) == kArgumentBytes);

class FlowCacheDeviceTest : public ::testing::Test {
 protected:
  std::string Path() const { return root_.Under(kDevicePath); }

  Havlo::test::TempRoot root_;
  FlowCacheKernel kernel_;
  Havlo::test::RecordingDevice device_{root_.Under(kDevicePath), [this](const Request& r) { return ServeFcDevice(kernel_, r); }};
};

TEST_F(FlowCacheDeviceTest, SetsTheTwoParametersAndRefusesWhatTheCacheDoesNotHave) {
  ASSERT_TRUE(device_.Listening());
  const int fd = FcDeviceOpen(Path());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  struct Case {
    const char* name;
    unsigned long request;
    bool argument, param;
    uint32_t length, id;
    uint64_t value;
    uint32_t reserved;
    int error;  // 0: accepted
  };
  const Case cases[] = {
      {"expiry", kSetParam, true, true, 16, kParamFlowExprTime, 180000, 0, 0},
      {"aging", kSetParam, true, true, 16, kParamFlowAgingInterval, 360000, 0, 0},
      {"expiry again", kSetParam, true, true, 16, kParamFlowExprTime, 30000, 0, 0},
      {"another ioctl", 11, true, true, 16, kParamFlowExprTime, 5000, 0, ENOTTY},
      {"no argument", kSetParam, false, false, 0, 0, 0, 0, EFAULT},
      {"no parameter", kSetParam, true, false, 16, 0, 0, 0, EFAULT},
      {"short length", kSetParam, true, true, 12, kParamFlowExprTime, 5000, 0, EINVAL},
      {"unknown parameter", kSetParam, true, true, 16, 4, 5000, 0, EINVAL},
      {"reserved word set", kSetParam, true, true, 16, kParamFlowExprTime, 5000, 1, EINVAL},
      {"zero value", kSetParam, true, true, 16, kParamFlowAgingInterval, 0, 0, EINVAL},
  };
  std::vector<FcCall> accepted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Param p{c.value, c.id, c.reserved};
    Argument a{c.length, c.param ? &p : nullptr};
    errno = 0;
    const int rc = FcDeviceIoctl(fd, c.request, c.argument ? &a : nullptr);
    if (c.error == 0) {
      EXPECT_EQ(rc, 0) << std::strerror(errno);
      accepted.push_back(FcCall{c.id, c.value});
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(kernel_.Calls(), accepted);
  }
  EXPECT_EQ(kernel_.Param(kParamFlowExprTime), std::optional<uint64_t>(30000));
  EXPECT_EQ(kernel_.Param(kParamFlowAgingInterval), std::optional<uint64_t>(360000));
  EXPECT_EQ(kernel_.Dump(), "flow-cache expiry 30000 ms aging 360000 ms");
  EXPECT_EQ(FcDeviceClose(fd), 0);

  // A descriptor the stand-in did not open (or closed) is no device descriptor.
  Param p{5000, kParamFlowExprTime, 0};
  Argument a{16, &p};
  EXPECT_EQ(FcDeviceIoctl(fd, kSetParam, &a), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(FcDeviceClose(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FlowCacheDeviceTest, RequestsCutOrLyingAreRefusedAndChangeNothing) {
  ASSERT_TRUE(device_.Listening());
  const int fd = FcDeviceOpen(Path());
  ASSERT_GE(fd, 0);
  Param p{180000, kParamFlowExprTime, 0};
  Argument a{16, &p};
  ASSERT_EQ(FcDeviceIoctl(fd, kSetParam, &a), 0);
  ASSERT_EQ(FcDeviceIoctl(fd, kSetParam, nullptr), -1);
  a.param = nullptr;
  ASSERT_EQ(FcDeviceIoctl(fd, kSetParam, &a), -1);
  FcDeviceClose(fd);
  const std::vector<Request> requests = device_.Requests();
  ASSERT_EQ(requests.size(), 3u);

  FlowCacheKernel target;
  auto refused = [&](const Request& r) {
    const Reply reply = ServeFcDevice(target, r);
    return reply.result == -1 && reply.error == EINVAL && target.Calls().empty();
  };
  Havlo::test::ExpectCutsRefused(requests, refused);
  // The argument's length says one byte more or less than the parameter's blob holds.
  for (int delta : {1, -1}) {
    Bytes lying = requests[0].payload;
    uint32_t length;
    std::memcpy(&length, &lying[1], sizeof length);
    length += delta;
    std::memcpy(&lying[1], &length, sizeof length);
    EXPECT_TRUE(refused(Havlo::test::Exactly(requests[0].command, lying))) << delta;
  }
  // No parameter named, yet bytes of one sent.
  Bytes stray = requests[0].payload;
  stray[5] = 0;
  EXPECT_TRUE(refused(Havlo::test::Exactly(requests[0].command, stray)));
  // The whole request, as sent, is taken.
  EXPECT_EQ(ServeFcDevice(target, Havlo::test::Exactly(requests[0].command, requests[0].payload)).result, 0);
  EXPECT_EQ(target.Dump(), "flow-cache expiry 180000 ms");
}

TEST(FlowCacheDeviceAbsent, OpeningFailsAsOnAnAbsentDevice) {
  Havlo::test::TempRoot root;
  EXPECT_EQ(FcDeviceOpen(root.Under(kDevicePath)), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace FlowCache
