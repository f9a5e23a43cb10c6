// The framework device's reader: every request HKF_Ioctl sends (recorded as it crossed the
// socket), cut at every length, with a byte more, or with a table size that lies, is refused in
// a heap block of exactly its size and leaves the tables as they were; a read asking for far
// more than the table reads the table; with no device socket HKF_Ioctl fails as on an absent
// device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/hkf/HkfApi.h"
#include "platform/hkf/HkfDeviceWire.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/WireCuts.h"

namespace PacketFilter {
namespace {

using xal::kdev::Bytes;
using xal::kdev::Reply;
using xal::kdev::Request;

HkfTableRequest Table(const char* agent, const void* table, uint32_t size) {
  HkfTableRequest r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.agent, agent, std::min(std::strlen(agent), sizeof r.agent));
  r.table = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(table));
  r.size = size;
  return r;
}

std::string StateOf(const Framework& f) {
  std::string s = std::to_string(f.Calls().size()) + "/" + std::to_string(f.Revalidations().size());
  for (const char* agent : {"ostrad-sfw", "ostrad-si"}) {
    const auto include = f.IncludeTable(agent);
    s += '|';
    s.append(include.begin(), include.end());
    if (auto exclude = f.ExcludeTable(agent)) {
      s += '|';
      s.append(exclude->begin(), exclude->end());
    }
  }
  return s;
}

TEST(HkfDeviceWire, RequestsCutOrLyingAreRefusedAndChangeNothing) {
  Havlo::test::TempRoot root;
  Framework live;
  Havlo::test::RecordingDevice device(root.Under(kHkfDevicePath),
                                      [&](const Request& r) { return ServeHkfDevice(live, r); });
  ASSERT_TRUE(device.Listening());
  const std::vector<uint8_t> include(15, 6), exclude(23, 1);
  HkfTableRequest set = Table("ostrad-sfw", include.data(), 15);
  ASSERT_EQ(HKF_Ioctl(kHkfSetIncludeTable, &set), 0);
  HkfTableRequest replace = Table("ostrad-sfw", exclude.data(), 23);
  ASSERT_EQ(HKF_Ioctl(kHkfReplaceExcludeTable, &replace), 0);
  HkfTableRequest size = Table("ostrad-sfw", nullptr, 0);
  ASSERT_EQ(HKF_Ioctl(kHkfExcludeTableSize, &size), 0);
  std::vector<uint8_t> buffer(23);
  HkfTableRequest read = Table("ostrad-sfw", buffer.data(), 23);
  ASSERT_EQ(HKF_Ioctl(kHkfReadExcludeTable, &read), 0);
  EXPECT_EQ(buffer, exclude);
  HkfRevalidateRequest revalidate{5, {1}};
  ASSERT_EQ(HKF_Ioctl(kHkfRevalidateVm, &revalidate), 0);
  const std::vector<Request> requests = device.Requests();
  ASSERT_EQ(requests.size(), 5u);

  Framework target;
  const std::string before = StateOf(target);
  auto refused = [&](const Request& r) {
    const Reply reply = ServeHkfDevice(target, r);
    return reply.result == -1 && reply.error == EINVAL;
  };
  // Commands 3 and 4 take their request block alone: a byte more is refused all the same.
  Havlo::test::ExpectCutsRefused(requests, refused);
  // A table whose size says more or less than the bytes sent.
  for (int delta : {1, -1}) {
    Bytes lying = requests[0].payload;
    HkfTableRequest r;
    std::memcpy(&r, lying.data(), sizeof r);
    r.size += delta;
    std::memcpy(lying.data(), &r, sizeof r);
    EXPECT_TRUE(refused(Havlo::test::Exactly(kHkfSetIncludeTable, lying))) << delta;
  }
  EXPECT_EQ(StateOf(target), before);
  // A read asking for 4 GB gets the table the framework holds.
  target.SetExcludeTable("ostrad-sfw", exclude);
  HkfTableRequest huge = Table("ostrad-sfw", buffer.data(), 0xffffffffu);
  const Bytes hugeBytes(reinterpret_cast<const uint8_t*>(&huge), reinterpret_cast<const uint8_t*>(&huge) + sizeof huge);
  const Reply all = ServeHkfDevice(target, Havlo::test::Exactly(kHkfReadExcludeTable, hugeBytes));
  EXPECT_EQ(all.result, 0);
  ASSERT_EQ(all.payload.size(), sizeof(HkfTableRequest) + exclude.size());
  EXPECT_EQ(Bytes(all.payload.begin() + sizeof(HkfTableRequest), all.payload.end()), exclude);
}

TEST(HkfDeviceWire, NoDeviceSocketFailsAsAnAbsentDevice) {
  Havlo::test::TempRoot root;
  HkfTableRequest size = Table("ostrad-sfw", nullptr, 0);
  errno = 0;
  EXPECT_EQ(HKF_Ioctl(kHkfExcludeTableSize, &size), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace PacketFilter
