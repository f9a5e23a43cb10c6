// The device model's load-balancer configuration: messages applied as the datapath would, and
// truncated or lying messages refused whole, read only within their length. Built twice: against
// the in-process model, and through the device's socket (TestDevice.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/FwLbAbi.h"
#include "platform/pelqfw/FwDeviceWire.h"
#include "platform/pelqfw/PelqDevice.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/TestDevice.h"

namespace PelqFirewall {
namespace {

// Builds load-balancer messages byte by byte, sends them through FW_Ioctl and reads the outcome
// from the device model's state. Service makes its entry with Entry, Message puts a header before
// the joined entries, and Send passes the result on as one request. One test checks what accepted
// messages change; the other spoils copies of a good message and checks that the held
// configuration survives. The tests share one model, so the fixture resets it before and after
// each of them.
std::vector<uint8_t> Message(const std::vector<std::vector<uint8_t>>& entries, uint8_t fullSync = 0) {
  std::vector<uint8_t> out(sizeof(FwLbMsgHeader));
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  FwLbMsgHeader h{static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(out.size()),
                  static_cast<uint32_t>(out.size()), fullSync, {}};
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// len must be at least the size of the header copied in. The count is written only when the entry
// reaches byte 28, so a 24-byte service delete carries none. id becomes the first uuid byte and
// the others stay zero.
std::vector<uint8_t> Entry(uint8_t type, uint32_t len, uint8_t id, uint32_t count = 0) {
  std::vector<uint8_t> e(len);
  FwLbEntryHeader h{type, {}, len, {}};
  h.uuid[0] = id;
  std::memcpy(e.data(), &h, sizeof h);
  if (len >= 28) std::memcpy(e.data() + 24, &count, 4);  // lbs_cnt of a pool delete
  return e;
}

// The entry's length follows from the lsp count: none gives 144 bytes, one gives 160.
std::vector<uint8_t> Service(uint8_t id, uint32_t lsps) {
  std::vector<uint8_t> e = Entry(kFwLbServiceUpdate, 144 + 16 * lsps, id);
  std::memcpy(e.data() + offsetof(FwLbServiceUpdateEntry, lspCount), &lsps, 4);
  return e;
}

// Sends the bytes from a heap block of exactly their size.
int Send(const std::vector<uint8_t>& bytes) {
  // With no spare bytes behind the message, a read past its length leaves the allocation, where a
  // memory checker can see it.
  auto block = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  FwIoctlRequestHeader request{kFwIoctlLbConfig, 0, static_cast<uint32_t>(bytes.size()),
                               reinterpret_cast<uintptr_t>(block.get())};
  return FW_Ioctl(kFwIoctlLbConfig, &request);
}

class LbConfigTest : public ::testing::Test {
 protected:
  LbConfigTest() { Device().Reset(); }
  ~LbConfigTest() override { Device().Reset(); }
  static FwDevice& Device() { return Havlo::test::TestModel<FwDevice>(); }
  static FwLbState State() { return Device().LbConfig(); }
  Havlo::test::TempRoot root_;
  // Declared after root_, whose path it uses, and so destroyed before it.
  Havlo::test::ServedDevice served_{root_.Under(kFwDevicePath), Device(), ServeFwDevice};
};

TEST_F(LbConfigTest, UpdatesDeletesAndFullSync) {
  // Deleting pool 9, which was never added, is accepted and leaves the two services alone.
  ASSERT_EQ(Send(Message({Service(1, 0), Service(2, 0), Entry(kFwLbPoolDelete, 32, 9)})), 0);
  EXPECT_EQ(State().services.size(), 2u);
  ASSERT_EQ(Send(Message({Entry(kFwLbServiceDelete, 24, 1)})), 0);
  EXPECT_EQ(State().services.size(), 1u);
  ASSERT_EQ(Send(Message({}, 1)), 0);  // a bare full sync clears
  EXPECT_TRUE(State().services.empty());
  EXPECT_EQ(State().fullSyncs, 1u);
}

TEST_F(LbConfigTest, TruncatedAndLyingMessagesAreRefusedWhole) {
  // Service 7 is held beforehand while the spoiled messages carry service 1, so a partly applied
  // message would show in the services.
  ASSERT_EQ(Send(Message({Service(7, 0)})), 0);
  const std::vector<uint8_t> good = Message({Service(1, 1), Entry(kFwLbVsDelete, 40, 3)});
  auto withHeader = [&](auto edit) {
    std::vector<uint8_t> m = good;
    FwLbMsgHeader h;
    std::memcpy(&h, m.data(), sizeof h);
    edit(h);
    std::memcpy(m.data(), &h, sizeof h);
    return m;
  };
  // A full sync refused late (its entries fit, the count lies) must not clear what is held.
  std::vector<uint8_t> fullSyncCountLies = Message({Service(1, 1), Entry(kFwLbVsDelete, 40, 3)}, 1);
  // The low byte of the little-endian count goes from 2 to 3 while the message still holds two
  // entries.
  fullSyncCountLies[0] = 3;  // entry_count
  // at is where an entry starts in the message: 16 for the first, right behind the header, and 16
  // + 160 for the second.
  auto withEntry = [&](size_t at, uint32_t field, uint32_t value) {
    std::vector<uint8_t> m = good;
    std::memcpy(m.data() + at + field, &value, 4);
    return m;
  };
  // The good message is 16 + 160 + 40 = 216 bytes. An lsp count of 0x10000000 times 16 is 2^32,
  // which wraps to 0 in 32 bits, so a 32-bit size check would arrive at 144 bytes and let the
  // entry pass. A data_len of 32 leaves 16 bytes after the message header, too few for an entry
  // header.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
      {"buffer cut before its buf_len", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"data_len past buf_len", withHeader([](FwLbMsgHeader& h) { h.dataLen = h.bufLen + 8; })},
      {"data_len inside the first entry header", withHeader([](FwLbMsgHeader& h) { h.dataLen = 32; })},
      {"entry_count lies", withHeader([](FwLbMsgHeader& h) { h.entryCount = 3; })},
      {"a full sync whose entry_count lies", fullSyncCountLies},
      {"second entry of a bad type after a good one", withEntry(16 + 160, 0, 9)},
      {"entry_len past data_len", withEntry(16, 4, 1000)},
      {"entry_len zero", withEntry(16, 4, 0)},
      {"entry_len not a multiple of 8", withEntry(16, 4, 164)},
      {"lsp count past its entry", withEntry(16, offsetof(FwLbServiceUpdateEntry, lspCount), 0x10000000)},
      {"unknown entry type", withEntry(16, 0, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the EINVAL of the case before cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(Send(c.bytes), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(State().lastRefusal.empty());
    // Asserted, because the next line dereferences the first service.
    ASSERT_EQ(State().services.size(), 1u);
    // The key's text shows uuid byte 0 as its fourth pair of digits, so service 7 reads 07 at
    // positions 6 and 7.
    EXPECT_EQ(State().services.begin()->first.substr(6, 2), "07");
  }
}

}  // namespace
}  // namespace PelqFirewall
