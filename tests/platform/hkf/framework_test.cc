// The packet-filter framework behind HKF_Ioctl: each agent's include and exclude tables, the
// size query and the read of the exclude table (into a buffer of the size asked, also a short
// one), revalidations, refused requests and injected faults. Built twice: against the in-process
// model, and through the framework's device socket (TestDevice.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/hkf/HkfApi.h"
#include "platform/hkf/HkfDeviceWire.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/TestDevice.h"

namespace PacketFilter {
namespace {

Framework& Tables() { return Havlo::test::TestModel<Framework>(); }

uint64_t Addr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A table request in a heap block of exactly its size.
std::unique_ptr<HkfTableRequest> Table(const char* agent, const void* table, uint32_t size) {
  auto r = std::make_unique<HkfTableRequest>();
  std::memset(r.get(), 0, sizeof *r);
  std::memcpy(r->agent, agent, std::min(std::strlen(agent), sizeof r->agent));
  r->table = Addr(table);
  r->size = size;
  return r;
}

class FrameworkTest : public ::testing::Test {
 protected:
  FrameworkTest() { Tables().Reset(); }
  Havlo::test::TempRoot root_;
  Havlo::test::ServedDevice served_{root_.Under(kHkfDevicePath), Tables(), ServeHkfDevice};
};

TEST_F(FrameworkTest, TablesAreKeptPerAgentAndReadBack) {
  ASSERT_TRUE(served_.Serving());
  const std::vector<uint8_t> include{6, 12, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto set = Table("ostrad-sfw", include.data(), static_cast<uint32_t>(include.size()));
  ASSERT_EQ(HKF_Ioctl(kHkfSetIncludeTable, set.get()), 0);
  EXPECT_EQ(Tables().IncludeTable("ostrad-sfw"), include);
  EXPECT_TRUE(Tables().IncludeTable("ostrad-si").empty());

  // No exclude table yet: its size cannot be asked.
  auto size = Table("ostrad-sfw", nullptr, 0);
  EXPECT_EQ(HKF_Ioctl(kHkfExcludeTableSize, size.get()), -1);
  EXPECT_EQ(errno, ENOENT);
  std::vector<uint8_t> exclude(46);
  for (size_t i = 0; i < exclude.size(); ++i) exclude[i] = static_cast<uint8_t>(i + 1);
  auto replace = Table("ostrad-sfw", exclude.data(), static_cast<uint32_t>(exclude.size()));
  ASSERT_EQ(HKF_Ioctl(kHkfReplaceExcludeTable, replace.get()), 0);
  ASSERT_EQ(HKF_Ioctl(kHkfExcludeTableSize, size.get()), 0);
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(size.get()) + 40, sizeof bytes);
  EXPECT_EQ(bytes, 46u);

  // The read fills the caller's buffer up to its size and says how much it copied.
  for (uint32_t room : {46u, 23u}) {
    SCOPED_TRACE(room);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]());
    auto read = Table("ostrad-sfw", buffer.get(), room);
    ASSERT_EQ(HKF_Ioctl(kHkfReadExcludeTable, read.get()), 0);
    EXPECT_EQ(read->size, room);
    EXPECT_EQ(read->table, Addr(buffer.get())) << "the caller's address stays";
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + room),
              std::vector<uint8_t>(exclude.begin(), exclude.begin() + room));
  }
  // An empty request clears the exclude table.
  auto clear = Table("ostrad-sfw", nullptr, 0);
  ASSERT_EQ(HKF_Ioctl(kHkfReplaceExcludeTable, clear.get()), 0);
  EXPECT_EQ(Tables().ExcludeTable("ostrad-sfw"), std::vector<uint8_t>{});
  EXPECT_EQ(Tables().Calls().size(), 7u);
}

TEST_F(FrameworkTest, RevalidationsRefusalsAndFaults) {
  ASSERT_TRUE(served_.Serving());
  auto revalidate = std::make_unique<HkfRevalidateRequest>();
  revalidate->worldId = 77;
  std::memset(revalidate->vmUuid, 0xab, sizeof revalidate->vmUuid);
  ASSERT_EQ(HKF_Ioctl(kHkfRevalidateVm, revalidate.get()), 0);
  ASSERT_EQ(Tables().Revalidations().size(), 1u);
  EXPECT_EQ(Tables().Revalidations()[0].first, 77u);
  EXPECT_EQ(Tables().Revalidations()[0].second[15], 0xab);

  auto noAgent = Table("", nullptr, 0);
  auto read = Table("ostrad-si", nullptr, 8);
  const struct {
    const char* what;
    uint32_t command;
    void* request;
    int error;
  } refused[] = {
      {"no agent", kHkfSetIncludeTable, noAgent.get(), EINVAL},
      {"an unknown command", 99, read.get(), ENOTTY},
      {"a null request", kHkfSetIncludeTable, nullptr, EFAULT},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_EQ(HKF_Ioctl(c.command, c.request), -1);
    EXPECT_EQ(errno, c.error);
  }
  auto replace = Table("ostrad-si", nullptr, 0);
  ASSERT_EQ(HKF_Ioctl(kHkfReplaceExcludeTable, replace.get()), 0);
  EXPECT_EQ(HKF_Ioctl(kHkfReadExcludeTable, read.get()), -1) << "a read needs a buffer";
  EXPECT_EQ(errno, EFAULT);
  Tables().FailNext(kHkfSetIncludeTable, EBUSY);
  auto set = Table("ostrad-si", nullptr, 0);
  EXPECT_EQ(HKF_Ioctl(kHkfSetIncludeTable, set.get()), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(HKF_Ioctl(kHkfSetIncludeTable, set.get()), 0) << "a fault is for one call";
}

}  // namespace
}  // namespace PacketFilter
