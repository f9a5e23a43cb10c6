// The service-insertion kernel model: what it keeps from each request, and the requests it
// refuses (wrong command, sizes, counts, null addresses) without reading past them. Built twice:
// against the in-process model, and through the devices' sockets (TestDevice.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/pelqsi/SiDeviceWire.h"
#include "platform/pelqsi/SiKernel.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/TestDevice.h"

namespace PelqSi {
namespace {

// Sends hand-laid request blocks through SI_Ioctl and the device calls, then looks at the kernel
// model for the result. A request points to a list and the list points to an entry, all as raw
// 64-bit addresses, so the buffers must stay alive until the call returns. The tests share one
// model, which the fixture resets around each test.
uint64_t Addr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

SiKernel& Kernel() { return Havlo::test::TestModel<SiKernel>(); }

// A request block of exactly 32 bytes on the heap.
struct Request {
  // Zeroed at allocation, because the constructor leaves bytes 4 to 7 unwritten.
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[32]()};
  // Layout of the block: command at 0, input length at 8, output length at 12, input address at 16
  // and output address at 24.
  Request(uint32_t command, uint32_t inLen, uint64_t in, uint32_t outLen = 0, uint64_t out = 0) {
    std::memcpy(bytes.get(), &command, 4);
    std::memcpy(bytes.get() + 8, &inLen, 4);
    std::memcpy(bytes.get() + 12, &outLen, 4);
    std::memcpy(bytes.get() + 16, &in, 8);
    std::memcpy(bytes.get() + 24, &out, 8);
  }
};

// A set list is 16 bytes: count, entry size, then the entry's address at 8. Count and size are
// free parameters so that a test can make them wrong.
std::vector<uint8_t> SetList(uint32_t count, uint32_t size, const void* entry) {
  std::vector<uint8_t> l(16);
  std::memcpy(l.data(), &count, 4);
  std::memcpy(l.data() + 4, &size, 4);
  const uint64_t a = Addr(entry);
  std::memcpy(l.data() + 8, &a, 8);
  return l;
}

// A delete list has no entry size, so it is 12 bytes and the address starts at 4. That is not
// 8-byte aligned, which is why it is copied with memcpy.
std::vector<uint8_t> DelList(uint32_t count, const void* entry) {
  std::vector<uint8_t> l(12);
  std::memcpy(l.data(), &count, 4);
  const uint64_t a = Addr(entry);
  std::memcpy(l.data() + 4, &a, 8);
  return l;
}

class SiKernelTest : public ::testing::Test {
 protected:
  SiKernelTest() { Kernel().Reset(); }
  ~SiKernelTest() override { Kernel().Reset(); }
  Havlo::test::TempRoot root_;
  Havlo::test::ServedDevice served_{root_.Under(kSiDevice), Kernel(), ServeSiIoctl};
  // The list is copied to a heap block of exactly its length, so that reading beyond it leaves the
  // allocation. The entry itself is not copied and must outlive the call.
  int Send(uint32_t command, const std::vector<uint8_t>& list) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[list.size()]);
    std::memcpy(exact.get(), list.data(), list.size());
    Request r(command, static_cast<uint32_t>(list.size()), Addr(exact.get()));
    return SI_Ioctl(command, r.bytes.get());
  }
};

TEST_F(SiKernelTest, KeepsChainsNshAndFailState) {
  std::unique_ptr<uint8_t[]> chain(new uint8_t[294]());
  std::memcpy(chain.get(), "policy-1", 8);
  // The name fills the first 37 bytes, so slot 0 starts at 37.
  chain[37] = 7;        // slot 0 forward SPI
  chain[37 + 4] = 3;    // SI
  chain[37 + 5] = 0xff;  // chain id 1023
  // The chain id is little-endian: 0xff followed by 0x03 is 0x03ff, or 1023.
  chain[37 + 6] = 0x03;
  chain[37 + 13] = 1;
  chain[289] = 2;
  chain[290] = 7;
  ASSERT_EQ(Send(kSiSetMpChain, SetList(1, 294, chain.get())), 0);
  // This entry carries the same name and is otherwise zero. It is kept as failurePolicyEntry
  // beside the entry with paths and does not replace it.
  std::unique_ptr<uint8_t[]> fp(new uint8_t[294]());
  std::memcpy(fp.get(), "policy-1", 8);
  ASSERT_EQ(Send(kSiSetMpChain, SetList(1, 294, fp.get())), 0);
  auto chains = Kernel().Chains();
  ASSERT_TRUE(chains.at("policy-1").withPaths.has_value());
  EXPECT_EQ(chains.at("policy-1").withPaths->slots[0].fwd.chainId, 1023u);
  EXPECT_EQ(chains.at("policy-1").withPaths->slots[0].fwd.si, 3);
  EXPECT_EQ(chains.at("policy-1").withPaths->failurePolicy, 2);
  ASSERT_TRUE(chains.at("policy-1").failurePolicyEntry.has_value());

  std::unique_ptr<uint8_t[]> del(new uint8_t[38]());
  std::memcpy(del.get(), "policy-1", 8);
  ASSERT_EQ(Send(kSiDeleteChain, DelList(1, del.get())), 0);  // flag 0: the entry with paths
  // Chains was copied into a local, so it has to be fetched again to see the deletion.
  chains = Kernel().Chains();
  EXPECT_FALSE(chains.at("policy-1").withPaths.has_value());
  // The flag behind the name selects the other entry. Once both are gone, the name itself leaves
  // the map.
  del[37] = 1;
  ASSERT_EQ(Send(kSiDeleteChain, DelList(1, del.get())), 0);
  EXPECT_TRUE(Kernel().Chains().empty());

  // Bytes 0 to 3 are the little-endian SPI 9, byte 4 is the SI 2, and the MAC follows in bytes 5
  // to 10. SPI and SI together form the key {9, 2}.
  std::unique_ptr<uint8_t[]> nsh(new uint8_t[16]{9, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 1, 1, 0, 0, 1});
  ASSERT_EQ(Send(kSiSetNsh, SetList(1, 16, nsh.get())), 0);
  EXPECT_EQ(Kernel().Nsh().at({9, 2}).mac, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  std::unique_ptr<uint8_t[]> nshDel(new uint8_t[5]{9, 0, 0, 0, 2});
  ASSERT_EQ(Send(kSiDeleteNsh, DelList(1, nshDel.get())), 0);
  EXPECT_TRUE(Kernel().Nsh().empty());
  ASSERT_EQ(Send(kSiDeleteNsh, DelList(1, nshDel.get())), 0);  // already gone: still fine

  // The last byte is a marker that must be 0xff; the same entry form with 0 there is refused in
  // the next test.
  std::unique_ptr<uint8_t[]> fail(new uint8_t[6]{9, 0, 0, 0, 1, 0xff});
  ASSERT_EQ(Send(kSiFailUnfailSpi, SetList(1, 6, fail.get())), 0);
  EXPECT_TRUE(Kernel().FailState().at(9));
}

TEST_F(SiKernelTest, RefusesMalformedRequests) {
  std::unique_ptr<uint8_t[]> nsh(new uint8_t[16]());
  std::unique_ptr<uint8_t[]> fail(new uint8_t[6]{1, 0, 0, 0, 1, 0});
  // The expected errors separate two kinds of refusal: a wrong size, count, marker or command
  // gives EINVAL, while a null entry address in a well-formed list gives EFAULT.
  const struct {
    const char* name;
    uint32_t command;
    std::vector<uint8_t> list;
    int err;
  } cases[] = {
      {"entry size", kSiSetNsh, SetList(1, 15, nsh.get()), EINVAL},
      {"count 2", kSiSetNsh, SetList(2, 16, nsh.get()), EINVAL},
      {"count 0", kSiSetNsh, SetList(0, 16, nsh.get()), EINVAL},
      {"null entry", kSiSetNsh, SetList(1, 16, nullptr), EFAULT},
      {"list length", kSiSetNsh, std::vector<uint8_t>(12), EINVAL},
      {"delete list length", kSiDeleteNsh, std::vector<uint8_t>(16), EINVAL},
      {"delete null entry", kSiDeleteNsh, DelList(1, nullptr), EFAULT},
      {"fail marker", kSiFailUnfailSpi, SetList(1, 6, fail.get()), EINVAL},
      {"unknown command", 11, SetList(1, 16, nsh.get()), EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(Send(c.command, c.list), -1);
    EXPECT_EQ(errno, c.err);
  }
  // Refused requests must not be recorded as calls either.
  EXPECT_TRUE(Kernel().Calls().empty());
  EXPECT_EQ(SI_Ioctl(kSiSetNsh, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // The block names one command and the call another, and the two must agree.
  Request mismatch(kSiSetNsh, 16, 0);
  EXPECT_EQ(SI_Ioctl(kSiDeleteNsh, mismatch.bytes.get()), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(SiKernelTest, IndicationsAndFaults) {
  Kernel().SetSiAlarm(5);
  std::unique_ptr<uint8_t[]> out(new uint8_t[8]);
  // Filled with a non-zero pattern, so that the zero expected in the last byte proves that all
  // eight were written.
  std::memset(out.get(), 0xee, 8);
  Request read(kSiReadAlarm, 0, 0, 8, Addr(out.get()));
  ASSERT_EQ(SI_Ioctl(kSiReadAlarm, read.bytes.get()), 0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[7], 0);
  // One byte less than the eight-byte indication is refused, not filled in part.
  Request shortOut(kSiReadAlarm, 0, 0, 7, Addr(out.get()));
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, shortOut.bytes.get()), -1);
  // The injected fault hits the next read with the given errno and is then used up.
  Kernel().FailNext(kSiReadAlarm, EIO);
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, read.bytes.get()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(SI_Ioctl(kSiReadAlarm, read.bytes.get()), 0);  // once only
}

TEST_F(SiKernelTest, DevicesAnswerByTheirPath) {
  char dir[] = "/tmp/xal-pelqsi-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ::setenv("XAL_ROOT", dir, 1);
  for (const char* d : {kOverlayDevice, kSpfDevice}) {
    const std::string p = RootedDevicePath(d);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // In process, a plain file must exist at the path for the open to succeed. Over the socket
    // none is made here, since the servers below take those paths.
    if (!Havlo::test::kOverDeviceSocket) std::ofstream(p).put('\0');
  }
  // Binds the device kind into the handler. It is captured by value, because the returned lambda
  // outlives this call.
  auto onDevice = [](SiDevice device) {
    return [device](SiKernel& k, const xal::kdev::Request& r) { return ServeSiDevice(k, device, r); };
  };
  Havlo::test::ServedDevice overlayServed(RootedDevicePath(kOverlayDevice), Kernel(), onDevice(SiDevice::kOverlay));
  Havlo::test::ServedDevice spfServed(RootedDevicePath(kSpfDevice), Kernel(), onDevice(SiDevice::kSpf));
  std::unique_ptr<uint8_t[]> entry(new uint8_t[249]());
  std::memcpy(entry.get() + 81, "hs-1", 4);
  entry[149] = 9;
  entry[173] = 0xaa;
  std::unique_ptr<uint8_t[]> req(new uint8_t[24]());
  const uint32_t size = 249;
  const uint64_t a = Addr(entry.get());
  // The argument starts with the entry size, 249, followed at byte 4 by the entry's address.
  std::memcpy(req.get(), &size, 4);
  std::memcpy(req.get() + 4, &a, 8);
  const int overlay = SiDeviceOpen(RootedDevicePath(kOverlayDevice));
  ASSERT_GE(overlay, 0);
  EXPECT_EQ(SiDeviceIoctl(overlay, kMacTableAdd, req.get()), 0);
  EXPECT_EQ(Kernel().MacTable().size(), 1u);
  EXPECT_EQ(Kernel().MacTable().begin()->switchName, "hs-1");
  // The descriptor remembers which device it was opened on, so a command of the other device gives
  // ENOTTY.
  EXPECT_EQ(SiDeviceIoctl(overlay, kSpfReadAlarm, req.get()), -1);  // not this device's
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(SiDeviceIoctl(overlay, kMacTableDelete, req.get()), 0);
  EXPECT_TRUE(Kernel().MacTable().empty());
  EXPECT_EQ(SiDeviceClose(overlay), 0);
  // After the close the old descriptor must no longer reach the device, even though the request
  // itself is still valid.
  EXPECT_EQ(SiDeviceIoctl(overlay, kMacTableAdd, req.get()), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(SiDeviceOpen(std::string(dir) + "/missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  std::filesystem::remove_all(dir);
  ::unsetenv("XAL_ROOT");
}

}  // namespace
}  // namespace PelqSi
