// The byte stream a kernel module sends on a channel, through the kernel channel's receive
// loop (DataplanePyxlink) over socket calls that serve the input: the reads come in pieces
// of the size the input's first bytes choose, with interrupted calls between them. Every
// message the owner receives must be a whole message of the stream, in order, none longer
// than the channel's buffer; a length below the header closes the channel.
//
// Input: byte 0 picks the buffer size, byte 1 the size of each read (0: as much as asked),
// byte 2 how often a call is interrupted (0: never); the rest is the stream.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "link/DataplanePyxlink.h"
#include "platform/pyxlink/PyxlinkSocket.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kFd = 4242;

// The kernel end: serves the stream to the channel's calls. Set before the channel starts.
struct Kernel {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  size_t piece = 0;
  unsigned interruptEvery = 0;
  std::atomic<unsigned> calls{0};

  bool Interrupted() { return interruptEvery != 0 && ++calls % interruptEvery == 0; }
} gKernel;

int FakeSocket(int, int, int) { return kFd; }
int FakeConnect(int, const void*, socklen_t) { return 0; }
int FakeSetSockOpt(int, int, int, const void*, socklen_t) { return 0; }
ssize_t FakeSend(int, const void*, size_t len, int) { return static_cast<ssize_t>(len); }
int FakeShutdown(int, int) { return 0; }
int FakeClose(int) { return 0; }

int FakePoll(struct pollfd* fds, nfds_t, int) {
  if (gKernel.Interrupted()) {
    errno = EINTR;
    return -1;
  }
  fds[0].revents = gKernel.at < gKernel.size ? POLLIN : (POLLIN | POLLHUP);
  return 1;
}

ssize_t FakeRecv(int, void* buf, size_t len, int) {
  if (gKernel.Interrupted()) {
    errno = EINTR;
    return -1;
  }
  size_t n = gKernel.size - gKernel.at;
  if (n > len) n = len;
  if (gKernel.piece != 0 && n > gKernel.piece) n = gKernel.piece;
  std::memcpy(buf, gKernel.data + gKernel.at, n);
  gKernel.at += n;
  return static_cast<ssize_t>(n);
}

const xal::pyxlink::Ops kOps{FakeSocket, FakeConnect, FakeSetSockOpt, FakeSend,
                             FakeRecv,   FakePoll,    FakeShutdown,   FakeClose};

// The messages the channel must hand over for this stream.
std::vector<Bytes> Expected(const unsigned char* p, size_t n, unsigned maxIncoming) {
  std::vector<Bytes> out;
  for (size_t at = 0; n - at >= 4;) {
    const size_t length = static_cast<size_t>(p[at + 2] << 8 | p[at + 3]);
    if (length < 4 || length > n - at) break;
    if (length <= maxIncoming) out.emplace_back(p + at, p + at + length);
    at += length;
  }
  return out;
}

class Owner {
 public:
  void Message(const unsigned char* msg, int len) {
    if (len < 4 || static_cast<size_t>(msg[2] << 8 | msg[3]) != static_cast<size_t>(len)) std::abort();
    std::lock_guard<std::mutex> lock(mu_);
    got_.emplace_back(msg, msg + len);
  }
  void Status(Havlo::DataplaneLink::LinkStatus s) {
    std::lock_guard<std::mutex> lock(mu_);
    if (s == Havlo::DataplaneLink::kLinkDown) down_ = true;
    cv_.notify_all();
  }
  bool WaitDown() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return down_; });
  }
  const std::vector<Bytes>& Got() const { return got_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool down_ = false;
  std::vector<Bytes> got_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true});
  // Only Start opens: the reopen timer never fires within an input.
  Havlo::DataplanePyxlink::SetRetryInterval(std::chrono::hours(1));
  xal::pyxlink::SetOps(&kOps);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  if (size < 3) return 0;
  static constexpr unsigned kBufferSizes[] = {10240, 4096, 64, 4, 65535, 3};
  const unsigned bufSize = kBufferSizes[data[0] % (sizeof kBufferSizes / sizeof kBufferSizes[0])];
  const unsigned maxIncoming = bufSize >= 4 ? bufSize : 65535;
  fuzz::HeapBytes stream = fuzz::HeapCopy(data + 3, size - 3);
  gKernel.data = stream.get();
  gKernel.size = size - 3;
  gKernel.at = 0;
  gKernel.piece = data[1];
  gKernel.interruptEvery = data[2] % 8 == 0 ? 0 : data[2] % 8 + 1;
  gKernel.calls = 0;

  Owner owner;
  boost::intrusive_ptr<DataplanePyxlink> channel(new DataplanePyxlink(
      "fuzz_pyxlink", [&owner](const unsigned char* m, int len) { owner.Message(m, len); },
      [&owner](DataplaneLink*, DataplaneLink::LinkStatus s) { owner.Status(s); }, {}, bufSize, 16));
  if (!channel->Start()) std::abort();
  if (!owner.WaitDown()) std::abort();  // the channel never took the whole stream
  channel->Stop();
  // The loops let go of the channel once they have seen the stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (channel->RefCount() != 1) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    std::this_thread::yield();
  }
  if (owner.Got() != Expected(stream.get(), size - 3, maxIncoming)) std::abort();
  return 0;
}
