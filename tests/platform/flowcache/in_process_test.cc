// The flow-cache calls in process, once a test made the model: the device file must exist, and
// the calls reach the process-wide model, with the same refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/flowcache/FlowCacheDevice.h"
#include "tests/support/app/TempRoot.h"

namespace FlowCache {
namespace {

TEST(FlowCacheInProcess, TheCallsReachTheProcessWideModel) {
  FlowCacheKernel& kernel = FlowCacheKernel::Instance();
  kernel.Reset();
  Havlo::test::TempRoot root;
  EXPECT_EQ(FcDeviceOpen(root.Under(kDevicePath)), -1) << "no device file";
  EXPECT_EQ(errno, ENOENT);
  const std::string path = root.WriteFile(kDevicePath, "");
  const int fd = FcDeviceOpen(path);
  ASSERT_GE(fd, 0);
  struct {
    uint64_t valueMs;
    uint32_t id;
    uint32_t reserved;
  } param{360000, kParamFlowAgingInterval, 0};
  struct {
    uint32_t length;
    void* param;
  } argument{16, &param};
  EXPECT_EQ(FcDeviceIoctl(fd, kSetParam, &argument), 0);
  kernel.FailNext(EIO);
  EXPECT_EQ(FcDeviceIoctl(fd, kSetParam, &argument), -1);
  EXPECT_EQ(errno, EIO);
  argument.length = 8;
  EXPECT_EQ(FcDeviceIoctl(fd, kSetParam, &argument), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(FcDeviceClose(fd), 0);
  EXPECT_EQ(FcDeviceIoctl(fd, kSetParam, &argument), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(kernel.Calls(), (std::vector<FcCall>{{kParamFlowAgingInterval, 360000}}));
  EXPECT_EQ(kernel.Dump(), "flow-cache aging 360000 ms");
}

}  // namespace
}  // namespace FlowCache
