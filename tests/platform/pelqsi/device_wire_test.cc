// The service-insertion devices' readers: every request SI_Ioctl and the device ioctls send
// (recorded as they crossed the sockets), cut at every length, with a byte more, or with an
// entry or list whose bytes disagree with the lengths and addresses the request gives, is
// refused in a heap block of exactly its size and leaves the kernel as it was; an indication
// reply that does not fit the caller's output is not taken; with no device socket the calls
// fail as on an absent device.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pelqsi/SiDeviceWire.h"
#include "platform/pelqsi/SiKernel.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/WireCuts.h"

namespace PelqSi {
namespace {

using xal::kdev::Bytes;
using xal::kdev::Reply;
using xal::kdev::Request;

uint64_t Addr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A request block: command, input list, output.
std::vector<uint8_t> Block(uint32_t command, const std::vector<uint8_t>* list, uint32_t outLen = 0,
                           const void* out = nullptr) {
  std::vector<uint8_t> b(32);
  Put<uint32_t>(&b[0], command);
  Put<uint32_t>(&b[8], list ? static_cast<uint32_t>(list->size()) : 0);
  Put<uint32_t>(&b[12], outLen);
  Put<uint64_t>(&b[16], list ? Addr(list->data()) : 0);
  Put<uint64_t>(&b[24], Addr(out));
  return b;
}

std::vector<uint8_t> SetList(uint32_t size, const void* entry) {
  std::vector<uint8_t> l(16);
  Put<uint32_t>(&l[0], 1);
  Put<uint32_t>(&l[4], size);
  Put<uint64_t>(&l[8], Addr(entry));
  return l;
}

std::vector<uint8_t> DelList(const void* entry) {
  std::vector<uint8_t> l(12);
  Put<uint32_t>(&l[0], 1);
  Put<uint64_t>(&l[4], Addr(entry));
  return l;
}

class SiDeviceWireTest : public ::testing::Test {
 protected:
  Reply Serve(size_t device, const Request& r) {
    return device == 0 ? ServeSiIoctl(live_, r) : ServeSiDevice(live_, device == 1 ? SiDevice::kOverlay : SiDevice::kSpf, r);
  }
  Havlo::test::TempRoot root_;
  SiKernel live_;
  Havlo::test::RecordingDevice si_{root_.Under(kSiDevice), [this](const Request& r) { return Serve(0, r); }};
  Havlo::test::RecordingDevice overlay_{root_.Under(kOverlayDevice), [this](const Request& r) { return Serve(1, r); }};
  Havlo::test::RecordingDevice spf_{root_.Under(kSpfDevice), [this](const Request& r) { return Serve(2, r); }};
};

TEST_F(SiDeviceWireTest, RequestsCutOrLyingAreRefusedAndChangeNothing) {
  ASSERT_TRUE(si_.Listening() && overlay_.Listening() && spf_.Listening());
  std::vector<uint8_t> nsh(16, 1), nshDel(5, 1), chainDel(38, 0), fail{9, 0, 0, 0, 1, 0xff};
  std::vector<uint8_t> lists[] = {SetList(16, nsh.data()), DelList(nshDel.data()), DelList(chainDel.data()),
                                  SetList(6, fail.data())};
  const uint32_t commands[] = {kSiSetNsh, kSiDeleteNsh, kSiDeleteChain, kSiFailUnfailSpi};
  for (size_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> block = Block(commands[i], &lists[i]);
    ASSERT_EQ(SI_Ioctl(commands[i], block.data()), 0) << commands[i];
  }
  live_.SetSiAlarm(3);
  uint8_t out[8] = {};
  std::vector<uint8_t> read = Block(kSiReadAlarm, nullptr, 8, out);
  ASSERT_EQ(SI_Ioctl(kSiReadAlarm, read.data()), 0);
  EXPECT_EQ(out[0], 3);
  std::vector<uint8_t> entry(249);
  entry[149] = 5;
  std::vector<uint8_t> arg(24);
  Put<uint32_t>(&arg[0], 249);
  Put<uint64_t>(&arg[4], Addr(entry.data()));
  const int fd = SiDeviceOpen(root_.Under(kOverlayDevice));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(SiDeviceIoctl(fd, kMacTableAdd, arg.data()), 0);
  ASSERT_EQ(SiDeviceClose(fd), 0);
  std::vector<uint8_t> spfArg(24);
  Put<uint32_t>(&spfArg[4], 8);
  Put<uint64_t>(&spfArg[16], Addr(out));
  const int spf = SiDeviceOpen(root_.Under(kSpfDevice));
  ASSERT_EQ(SiDeviceIoctl(spf, kSpfReadAlarm, spfArg.data()), 0);
  ASSERT_EQ(SiDeviceClose(spf), 0);
  EXPECT_EQ(live_.Calls().size(), 5u);

  SiKernel target;
  auto state = [&] { return target.Dump() + std::to_string(target.Calls().size()); };
  const std::string before = state();
  auto refusedBy = [&](size_t device) {
    return [&, device](const Request& r) {
      const Reply reply = device == 0 ? ServeSiIoctl(target, r)
                                      : ServeSiDevice(target, device == 1 ? SiDevice::kOverlay : SiDevice::kSpf, r);
      return reply.result == -1 && reply.error == EINVAL;
    };
  };
  Havlo::test::ExpectCutsRefused(si_.Requests(), refusedBy(0));
  Havlo::test::ExpectCutsRefused(overlay_.Requests(), refusedBy(1));
  Havlo::test::ExpectCutsRefused(spf_.Requests(), refusedBy(2));
  // An entry whose bytes are not the size its list gives, and a MAC-table entry likewise.
  {
    Request r = si_.Requests()[0];
    ASSERT_EQ(r.command, kSiSetNsh);
    Put<uint32_t>(&r.payload[1 + 32 + 4 + 4], 15);  // the list's entry size, one short of the bytes sent
    EXPECT_TRUE(refusedBy(0)(Havlo::test::Exactly(r.command, r.payload)));
    Request m = overlay_.Requests()[0];
    Put<uint32_t>(&m.payload[1], 250);
    EXPECT_TRUE(refusedBy(1)(Havlo::test::Exactly(m.command, m.payload)));
  }
  EXPECT_EQ(state(), before);
}

TEST(SiDeviceReplies, AnIndicationThatDoesNotFitTheCallersOutputIsNotTaken) {
  // A device that answers every read with a whole indication, whatever room the caller gave.
  Havlo::test::TempRoot root;
  Havlo::test::DeviceServer device(root.Under(kSiDevice), Havlo::test::DeviceServer::Replying([](const Request&) {
    Reply r;
    xal::kdev::WireWriter(r.payload).Blob(Bytes(8, 7));
    return r;
  }));
  uint8_t out[8];
  std::memset(out, 0xee, sizeof out);
  std::vector<uint8_t> shortOut = Block(kSiReadAlarm, nullptr, 7, out);
  errno = 0;
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, shortOut.data()), -1);
  EXPECT_EQ(errno, EPROTO);
  EXPECT_EQ(out[0], 0xee);
  std::vector<uint8_t> noOut = Block(kSiReadAlarm, nullptr, 8, nullptr);
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, noOut.data()), -1);
  EXPECT_EQ(errno, EPROTO);
  std::vector<uint8_t> whole = Block(kSiReadAlarm, nullptr, 8, out);
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, whole.data()), 0);
  EXPECT_EQ(out[7], 7);
}

TEST(SiDeviceAbsent, CallsFailAsOnAbsentDevices) {
  Havlo::test::TempRoot root;
  std::vector<uint8_t> block(32);
  Put<uint32_t>(&block[0], kSiReadAlarm);
  errno = 0;
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, block.data()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SiDeviceOpen(root.Under(kOverlayDevice)), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SiDeviceIoctl(12345, kMacTableAdd, block.data()), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace PelqSi
