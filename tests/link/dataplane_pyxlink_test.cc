// Kernel channel against the datapath simulator: opening and reopening, both directions of
// traffic, what is dropped when the channel goes down, and bad lengths from the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "link/DataplanePyxlink.h"
#include "link/KCPMsgConvertor.h"
#include "link/KcpMessage.h"
#include "platform/pyxlink/PyxlinkSocket.h"
#include "runtime/SendCork.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/link/DataplanePyxlinkTestPeer.h"
#include "tests/support/runtime/LogCapture.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::H;
using xal::dpsim::Direction;
using xal::dpsim::Record;

constexpr auto kDeadline = 10s;

unsigned char* Heap(const Bytes& b) {
  auto* p = static_cast<unsigned char*>(std::malloc(b.size()));
  std::memcpy(p, b.data(), b.size());
  return p;
}

Bytes Numbered(uint16_t type, uint32_t n) {
  Bytes b = H("00 00 00 08 00 00 00 00");
  b[1] = static_cast<uint8_t>(type);
  kcp::PutBe32(b.data() + 4, n);
  return b;
}

// The owner side of a channel: what the callbacks saw.
class Owner {
 public:
  // Called inside the status callback (with the channel mutex held), as owners do.
  std::function<void(DataplaneLink*, DataplaneLink::LinkStatus)> onStatus;

  void Status(DataplaneLink* link, DataplaneLink::LinkStatus s) {
    if (onStatus) onStatus(link, s);
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(s);
    cv_.notify_all();
  }
  void Message(const unsigned char* msg, int len) {
    std::lock_guard<std::mutex> lock(mu_);
    msgs_.emplace_back(msg, msg + len);
    cv_.notify_all();
  }
  bool WaitStatuses(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return statuses_.size() >= n; });
  }
  bool WaitMessages(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return msgs_.size() >= n; });
  }
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return {statuses_.begin(), statuses_.end()};
  }
  std::vector<Bytes> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return msgs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DataplaneLink::LinkStatus> statuses_;
  std::vector<Bytes> msgs_;
};

class PyxlinkTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "cfg_test_pyxlink";

  boost::intrusive_ptr<DataplanePyxlink> MakeChannel(unsigned bufSize = 10240, unsigned queue = 64,
                                                     size_t queueBytes = DataplanePyxlink::kDefaultSendQueueBytes) {
    return MakeChannelWith([this](const unsigned char* m, int len) { owner.Message(m, len); }, bufSize, queue,
                           queueBytes);
  }
  // The same, with its messages handed to onMessage instead of the owner.
  boost::intrusive_ptr<DataplanePyxlink> MakeChannelWith(
      std::function<void(const unsigned char*, int)> onMessage, unsigned bufSize = 10240, unsigned queue = 64,
      size_t queueBytes = DataplanePyxlink::kDefaultSendQueueBytes) {
    return boost::intrusive_ptr<DataplanePyxlink>(new DataplanePyxlink(
        kName, std::move(onMessage), [this](DataplaneLink* l, DataplaneLink::LinkStatus s) { owner.Status(l, s); },
        {}, bufSize, queue, queueBytes));
  }

  // Starts the channel and waits until both ends hold the connection.
  void StartUp(DataplanePyxlink& ch, unsigned connections = 1) {
    ch.Start();
    ASSERT_TRUE(owner.WaitStatuses(1));
    ASSERT_TRUE(env.sim().WaitForConnection(kName, connections, kDeadline));
  }

  // A started channel whose send loop sleeps.
  void StartUpIdle(DataplanePyxlink& ch) {
    StartUp(ch);
    ASSERT_TRUE(WaitSendLoopIdle(ch));
  }

  std::vector<Record> FromAgent() { return env.sim().Records(kName, Direction::kFromAgent); }
  bool WaitFromAgent(size_t n) {
    return env.sim().WaitFor(
        [&](const std::vector<Record>& rs) {
          size_t c = 0;
          for (const auto& r : rs) c += r.channel == kName && r.direction == Direction::kFromAgent;
          return c >= n;
        },
        kDeadline);
  }
  // Waits until the send loop sleeps with nothing queued.
  static bool WaitSendLoopIdle(DataplanePyxlink& ch) {
    for (auto end = std::chrono::steady_clock::now() + kDeadline; std::chrono::steady_clock::now() < end;) {
      if (DataplanePyxlinkTestPeer(ch).SendLoopIdle()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The work group's long-lived items, once no more than n (a loop that has let go of the
  // channel is counted until its worker has taken the lock again).
  static int LongLivedSettled(int n) {
    for (auto end = std::chrono::steady_clock::now() + kDeadline;
         WorkGroup::Instance()->LongLivedCount() > n && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(5ms);
    return WorkGroup::Instance()->LongLivedCount();
  }
  // Waits until only the owner holds the channel: its timer is dropped and its loops ended.
  bool WaitReleased(const boost::intrusive_ptr<DataplanePyxlink>& ch) {
    for (auto end = std::chrono::steady_clock::now() + kDeadline; std::chrono::steady_clock::now() < end;) {
      if (ch->RefCount() == 1) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  test::LogCapture logs;
  Owner owner;
  test::DatapathSim env;
  test::ThreadingForTest threads;
};

TEST_F(PyxlinkTest, RetriesEveryPeriodUntilTheEndpointAppearsAndReopensAfterADisconnect) {
  auto ch = MakeChannel();
  EXPECT_TRUE(ch->Start());
  ASSERT_TRUE(logs.WaitFor("Could not connect to AF_PYXLINK socket"));
  for (auto end = std::chrono::steady_clock::now() + kDeadline;
       logs.Count("Could not connect to AF_PYXLINK socket") < 3 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(logs.Count("Could not connect to AF_PYXLINK socket"), 3u);
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00122",
                          "Could not connect to AF_PYXLINK socket (\"cfg_test_pyxlink\"), error: No such file or directory"));
  EXPECT_TRUE(owner.Statuses().empty());

  env.Serve(kName);
  ASSERT_TRUE(owner.WaitStatuses(1));
  ASSERT_TRUE(env.sim().WaitForConnection(kName, 1, kDeadline));
  EXPECT_TRUE(logs.Contains("cfg_test_pyxlink send buffer set to 10240 bytes"));

  ASSERT_TRUE(env.sim().Disconnect(kName));
  ASSERT_TRUE(owner.WaitStatuses(3));
  EXPECT_EQ(owner.Statuses(), (std::vector<int>{DataplaneLink::kLinkUp, DataplaneLink::kLinkDown, DataplaneLink::kLinkUp}));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00125", "pyxlink cfg_test_pyxlink: recv error"));
  EXPECT_TRUE(env.sim().WaitForConnection(kName, 2, kDeadline));

  ch->Stop();
  EXPECT_EQ(owner.Statuses().back(), DataplaneLink::kLinkDown);
  EXPECT_TRUE(WaitReleased(ch));
}

TEST_F(PyxlinkTest, MessagesTravelWholeAndInOrderBothWays) {
  env.Serve(kName);
  auto ch = MakeChannel();
  StartUp(*ch);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_TRUE(ch->Send(Heap(Numbered(2, i)), 8));
  Bytes big(10240, 0xab);
  big[0] = 0;
  big[1] = 2;
  kcp::PutBe16(big.data() + 2, 10240);
  EXPECT_TRUE(ch->Send(Heap(big), 0));  // the length travels in the message itself
  ASSERT_TRUE(WaitFromAgent(51));
  const auto recs = FromAgent();
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(recs[i].bytes, Numbered(2, i));
  EXPECT_EQ(recs[50].bytes, big);

  const std::vector<Bytes> in = {H("00 03 00 04"), xal::dpsim::kcp::SessionControl(2, 7),
                                 xal::dpsim::kcp::DpStatusNotification(1)};
  for (const auto& m : in) ASSERT_TRUE(env.sim().Inject(kName, m));
  ASSERT_TRUE(owner.WaitMessages(in.size()));
  EXPECT_EQ(owner.Messages(), in);  // a header-only message arrives with its 4 bytes
  ch->Stop();
}

TEST_F(PyxlinkTest, KcpModuleAnswersTheSessionHandshakeAndTheStatusQuery) {
  env.Serve(kName, "kcp");
  auto ch = MakeChannel();
  owner.onStatus = [](DataplaneLink* link, DataplaneLink::LinkStatus s) {
    if (s == DataplaneLink::kLinkUp) link->Send(Heap(xal::dpsim::kcp::SessionControl(1, 41, 10240)), 15);
  };
  ch->Start();
  ASSERT_TRUE(owner.WaitMessages(2));
  ch->Send(Heap(H("00 04 00 08 00 01 00 04")), 8);
  ASSERT_TRUE(owner.WaitMessages(3));
  EXPECT_EQ(owner.Messages(), (std::vector<Bytes>{H("00 05 00 0f 00 01 00 0b 02 00 00 00 29 00 00"),
                                                  H("00 05 00 0f 00 01 00 0b 03 00 00 00 29 00 00"),
                                                  H("00 03 00 09 00 01 00 05 02")}));
  ch->Stop();
}

TEST_F(PyxlinkTest, ACorkHoldsTheSleepingSendLoopUntilItsOutermostCloseAndKeepsTheOrder) {
  env.Serve(kName);
  auto ch = MakeChannel();
  ASSERT_NO_FATAL_FAILURE(StartUpIdle(*ch));
  {
    const SendCork outer;
    {
      const SendCork inner;
      for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(ch->Send(Heap(Numbered(2, i)), 8));
    }
    for (uint32_t i = 3; i < 5; ++i) EXPECT_TRUE(ch->Send(Heap(Numbered(2, i)), 8));
    EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 5u);  // nobody woke the loop
  }
  ASSERT_TRUE(WaitFromAgent(5));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(recs[i].bytes, Numbered(2, i));
  ch->Stop();
}

TEST_F(PyxlinkTest, ALongCorkedBurstOrAnUncorkedMessageWakesTheLoopBeforeTheClose) {
  env.Serve(kName);
  auto ch = MakeChannel(10240, 256);
  StartUp(*ch);
  const uint32_t batch = DataplanePyxlink::kCorkedWakeBatch;
  {
    const SendCork cork;
    // A full batch keeps the sender working while the burst goes on.
    ASSERT_TRUE(WaitSendLoopIdle(*ch));
    for (uint32_t i = 0; i < batch; ++i) EXPECT_TRUE(ch->Send(Heap(Numbered(2, i)), 8));
    EXPECT_TRUE(WaitFromAgent(batch));
    // A message from a thread without a cork is not held behind this thread's.
    ASSERT_TRUE(WaitSendLoopIdle(*ch));
    EXPECT_TRUE(ch->Send(Heap(Numbered(2, batch)), 8));
    std::thread([&] { EXPECT_TRUE(ch->Send(Heap(Numbered(3, batch + 1)), 8)); }).join();
    EXPECT_TRUE(WaitFromAgent(batch + 2));
  }
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), batch + 2);
  for (uint32_t i = 0; i <= batch; ++i) EXPECT_EQ(recs[i].bytes, Numbered(2, i));
  EXPECT_EQ(recs[batch + 1].bytes, Numbered(3, batch + 1));
  ch->Stop();
}

TEST_F(PyxlinkTest, AChannelStoppedAndReleasedInsideACorkIsWokenSafelyAtTheClose) {
  env.Serve(kName);
  auto ch = MakeChannel();
  ASSERT_NO_FATAL_FAILURE(StartUpIdle(*ch));
  {
    const SendCork cork;
    EXPECT_TRUE(ch->Send(Heap(Numbered(2, 1)), 8));
    ch->Stop();
    ch.reset();  // the cork's wake still holds it
  }
  EXPECT_TRUE(FromAgent().empty());
}

// The receive loop holds its first message's callback while the test writes what follows; each
// later message is answered from its callback.
class ReceiveBurstTest : public PyxlinkTest {
 protected:
  boost::intrusive_ptr<DataplanePyxlink> MakeAnsweringChannel() {
    return MakeChannelWith([this](const unsigned char* m, int len) {
      const uint32_t n = kcp::GetBe32(m + 4);
      if (n == 0) {
        std::unique_lock<std::mutex> lock(mu_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        corked_.push_back(SendCork::Corked());
        queuedBefore_.push_back(DataplanePyxlinkTestPeer(*channel_).QueuedMessages());
      }
      channel_->Send(Heap(Numbered(2, n)), 8);
      owner.Message(m, len);
    });
  }
  // Message 0 reaches its callback, which waits for Release.
  bool HoldFirst() {
    if (!env.sim().Inject(kName, Numbered(3, 0))) return false;
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kDeadline, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  ~ReceiveBurstTest() override {
    Release();
    if (channel_) channel_->Stop();
  }

  boost::intrusive_ptr<DataplanePyxlink> channel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  std::vector<bool> corked_;
  std::vector<size_t> queuedBefore_;
};

TEST_F(ReceiveBurstTest, MessagesReadTogetherAreAnsweredUnderOneCorkAndInOrder) {
  env.Serve(kName);
  channel_ = MakeAnsweringChannel();
  ASSERT_NO_FATAL_FAILURE(StartUpIdle(*channel_));
  ASSERT_TRUE(HoldFirst());
  // Written while the loop is held: its next read takes the three together.
  ASSERT_TRUE(env.sim().InjectAll(kName, {Numbered(3, 1), Numbered(3, 2), Numbered(3, 3)}));
  Release();
  ASSERT_TRUE(owner.WaitMessages(3));
  ASSERT_TRUE(WaitFromAgent(3));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(recs[i].bytes, Numbered(2, i + 1));
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(corked_, (std::vector<bool>{true, true, true}));
  // The sleeping send loop was not woken by the first two answers.
  EXPECT_EQ(queuedBefore_, (std::vector<size_t>{0, 1, 2}));
}

TEST_F(ReceiveBurstTest, AMessageStillPartlyInTheStreamEndsTheBurstSoTheAnswersGoOut) {
  env.Serve(kName);
  channel_ = MakeAnsweringChannel();
  ASSERT_NO_FATAL_FAILURE(StartUpIdle(*channel_));
  ASSERT_TRUE(HoldFirst());
  Bytes firstPart = Numbered(3, 1);
  const Bytes second = Numbered(3, 2);
  firstPart.insert(firstPart.end(), second.begin(), second.begin() + 5);
  ASSERT_TRUE(env.sim().Inject(kName, firstPart));
  Release();
  // Message 1's answer leaves while the loop waits for the rest of message 2 (which comes in
  // any case, so that a failure ends the test).
  EXPECT_TRUE(WaitFromAgent(1));
  ASSERT_TRUE(env.sim().Inject(kName, Bytes(second.begin() + 5, second.end())));
  ASSERT_TRUE(WaitFromAgent(2));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].bytes, Numbered(2, 1));
  EXPECT_EQ(recs[1].bytes, Numbered(2, 2));
  EXPECT_EQ(owner.Messages(), (std::vector<Bytes>{Numbered(3, 1), second}));
}

// Blocks the send loop inside its next send until released.
struct SendGate {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool armed = false;
  static inline bool inside = false;
  static inline int failNext = 0;  // errno of a failure to inject into the next send
  static inline int calls = 0;

  static ssize_t Send(int fd, const void* buf, size_t len, int flags) {
    {
      std::unique_lock<std::mutex> lock(mu);
      ++calls;
      if (failNext) {
        errno = failNext;
        failNext = 0;
        return -1;
      }
      if (armed) {
        inside = true;
        cv.notify_all();
        cv.wait(lock, [] { return !armed; });
      }
    }
    return xal::pyxlink::RealOps().send(fd, buf, len, flags);
  }
  static void Arm() {
    std::lock_guard<std::mutex> lock(mu);
    armed = true;
    inside = false;
  }
  static bool WaitInside() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kDeadline, [] { return inside; });
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mu);
    armed = false;
    cv.notify_all();
  }
};

// Holds the send loop inside the send of message 0 (type 2) and queues 1..behind behind it;
// false when the loop did not get there or a Send refused.
bool HoldFirstAndQueue(DataplanePyxlink& ch, uint32_t behind) {
  SendGate::Arm();
  ch.Send(Heap(Numbered(2, 0)), 8);
  if (!SendGate::WaitInside()) return false;
  bool queued = true;
  for (uint32_t i = 1; i <= behind; ++i) queued = ch.Send(Heap(Numbered(2, i)), 8) && queued;
  return queued;
}

class PyxlinkFaultTest : public PyxlinkTest {
 protected:
  PyxlinkFaultTest() {
    ops_.send = SendGate::Send;
    xal::pyxlink::SetOps(&ops_);
  }
  ~PyxlinkFaultTest() override {
    SendGate::Release();
    xal::pyxlink::SetOps(nullptr);
  }
  xal::pyxlink::Ops ops_;
};

TEST_F(PyxlinkFaultTest, ANewSessionStartsWithItsHandshakeNotWithTheOldSessionsMessages) {
  env.Serve(kName);
  auto ch = MakeChannel();
  std::atomic<uint32_t> session{0};
  owner.onStatus = [&](DataplaneLink* link, DataplaneLink::LinkStatus s) {
    if (s == DataplaneLink::kLinkUp) link->Send(Heap(xal::dpsim::kcp::SessionControl(1, ++session, 10240)), 15);
  };
  ch->Start();
  ASSERT_TRUE(WaitFromAgent(1));

  // The send loop is held inside the send of message 0; 1..3 wait behind it.
  ASSERT_TRUE(HoldFirstAndQueue(*ch, 3));
  env.sim().RemoveChannel(kName);  // the kernel goes away ...
  ASSERT_TRUE(owner.WaitStatuses(2));
  EXPECT_FALSE(ch->Send(Heap(Numbered(2, 99)), 8));  // ... messages meanwhile are dropped
  EXPECT_TRUE(logs.Contains("PyxLink: cfg_test_pyxlink: channel is down, message type 2 length 8 dropped"));
  env.Serve(kName);  // ... and comes back
  ASSERT_TRUE(owner.WaitStatuses(3));
  SendGate::Release();
  ch->Send(Heap(Numbered(2, 100)), 8);
  ASSERT_TRUE(WaitFromAgent(3));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].bytes, xal::dpsim::kcp::SessionControl(1, 2, 10240));
  EXPECT_EQ(recs[2].bytes, Numbered(2, 100));
  EXPECT_TRUE(logs.WaitFor("PyxLink: cfg_test_pyxlink: message type 2 length 8 queued before the channel closed, dropped"));
  ch->Stop();
}

// Mended: an interrupted close is not retried (Linux has released the descriptor, which another
// thread may already have been given): one close per connection, and the record once.
TEST_F(PyxlinkTest, AnInterruptedCloseIsNotRetried) {
  static std::atomic<int> closes{0};
  closes = 0;
  xal::pyxlink::Ops ops;
  ops.close = [](int fd) {
    if (closes.fetch_add(1) != 0) {  // a second close of the number: refused, and never passed on
      errno = EBADF;
      return -1;
    }
    xal::pyxlink::RealOps().close(fd);  // released, as an interrupted close leaves it
    errno = EINTR;
    return -1;
  };
  xal::pyxlink::SetOps(&ops);
  env.Serve(kName);
  auto ch = MakeChannel();
  StartUp(*ch);
  ch->Stop();
  ASSERT_TRUE(WaitReleased(ch));
  xal::pyxlink::SetOps(nullptr);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(logs.Count("Could not close netlink connection"), 1u);
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00126"));
}

TEST_F(PyxlinkFaultTest, ASendErrorDropsThatMessageAndTheChannelReopens) {
  env.Serve(kName);
  auto ch = MakeChannel();
  ch->Start();
  ASSERT_TRUE(owner.WaitStatuses(1));
  {
    std::lock_guard<std::mutex> lock(SendGate::mu);
    SendGate::failNext = EIO;
  }
  ch->Send(Heap(Numbered(2, 1)), 8);
  ASSERT_TRUE(owner.WaitStatuses(3));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00127", "PyxLink: cfg_test_pyxlink: link down"));
  ch->Send(Heap(Numbered(2, 2)), 8);
  ASSERT_TRUE(WaitFromAgent(1));
  EXPECT_EQ(FromAgent()[0].bytes, Numbered(2, 2));
  ch->Stop();
}

// Bounded in messages and in bytes: four 8-byte messages fill either bound.
class PyxlinkBoundTest : public PyxlinkTest, public ::testing::WithParamInterface<std::pair<unsigned, size_t>> {};

INSTANTIATE_TEST_SUITE_P(MessagesOrBytes, PyxlinkBoundTest,
                         ::testing::Values(std::pair<unsigned, size_t>{4, DataplanePyxlink::kDefaultSendQueueBytes},
                                           std::pair<unsigned, size_t>{64, 32}));

TEST_P(PyxlinkBoundTest, SendQueueIsBoundedAndLogsWhatItDrops) {
  env.Serve(kName);
  xal::pyxlink::Ops ops;
  ops.send = SendGate::Send;
  xal::pyxlink::SetOps(&ops);
  auto ch = MakeChannel(10240, GetParam().first, GetParam().second);
  ch->Start();
  ASSERT_TRUE(owner.WaitStatuses(1));
  ASSERT_TRUE(HoldFirstAndQueue(*ch, 4));
  EXPECT_FALSE(ch->Send(Heap(Numbered(5, 5)), 8));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00008", "PyxLink: failed to put a message into queue"));
  EXPECT_TRUE(logs.Contains("send queue full (4 messages), message type 5 length 8 dropped"));
  {
    std::lock_guard<std::mutex> lock(SendGate::mu);
    SendGate::calls = 0;
  }
  EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 4u);  // the one being sent is no longer queued
  SendGate::Release();
  ASSERT_TRUE(WaitFromAgent(5));
  for (uint32_t i = 0; i <= 4; ++i) EXPECT_EQ(FromAgent()[i].bytes, Numbered(2, i));
  {
    // The four that waited went out together, still one send (one datagram) each.
    std::lock_guard<std::mutex> lock(SendGate::mu);
    EXPECT_EQ(SendGate::calls, 4);
  }
  EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 0u);
  ch->Stop();
  xal::pyxlink::SetOps(nullptr);
}

TEST_F(PyxlinkFaultTest, ASendErrorInsideABatchDropsTheRestOfThatConnectionsMessages) {
  env.Serve(kName);
  auto ch = MakeChannel();
  ch->Start();
  ASSERT_TRUE(owner.WaitStatuses(1));
  // 1..4 wait behind message 0 and are taken together; the send of 1 fails.
  ASSERT_TRUE(HoldFirstAndQueue(*ch, 4));
  {
    std::lock_guard<std::mutex> lock(SendGate::mu);
    SendGate::failNext = EIO;
    SendGate::armed = false;
  }
  SendGate::cv.notify_all();
  ASSERT_TRUE(owner.WaitStatuses(3));
  EXPECT_TRUE(logs.WaitFor("PyxLink: cfg_test_pyxlink: message type 2 length 8 queued before the channel closed, dropped"));
  for (auto end = std::chrono::steady_clock::now() + kDeadline;
       logs.Count("queued before the channel closed, dropped") < 3 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(logs.Count("queued before the channel closed, dropped"), 3u);  // 2, 3 and 4
  ch->Send(Heap(Numbered(2, 5)), 8);
  ASSERT_TRUE(WaitFromAgent(2));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].bytes, Numbered(2, 0));
  EXPECT_EQ(recs[1].bytes, Numbered(2, 5));
  EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 0u);
  ch->Stop();
}

// The real gathering write, held in its first call, cut to at most maxBytes a call, or failing
// at call failAt (counted from 1).
struct WriteGate {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool armed = false;
  static inline bool inside = false;
  static inline size_t maxBytes = 0;  // 0: no cut
  static inline int failAt = 0;
  static inline int calls = 0;

  static ssize_t SendMessages(int fd, const struct iovec* msgs, int count, int flags) {
    {
      std::unique_lock<std::mutex> lock(mu);
      if (++calls == failAt) {
        errno = EIO;
        return -1;
      }
      if (armed) {
        inside = true;
        cv.notify_all();
        cv.wait(lock, [] { return !armed; });
      }
    }
    std::vector<iovec> cut(msgs, msgs + count);
    size_t left = maxBytes;
    int n = 0;
    while (n < count && (maxBytes == 0 || left > 0)) {
      if (maxBytes != 0) {
        cut[static_cast<size_t>(n)].iov_len = std::min(cut[static_cast<size_t>(n)].iov_len, left);
        left -= cut[static_cast<size_t>(n)].iov_len;
      }
      ++n;
    }
    return xal::pyxlink::RealOps().sendMessages(fd, cut.data(), n, flags);
  }
};

class PyxlinkGatherTest : public PyxlinkTest {
 protected:
  PyxlinkGatherTest() {
    std::lock_guard<std::mutex> lock(WriteGate::mu);
    WriteGate::armed = true;
    WriteGate::inside = false;
    WriteGate::maxBytes = 0;
    WriteGate::failAt = 0;
    WriteGate::calls = 0;
    ops_.sendMessages = WriteGate::SendMessages;
    xal::pyxlink::SetOps(&ops_);
  }
  ~PyxlinkGatherTest() override {
    Release();
    xal::pyxlink::SetOps(nullptr);
  }
  // Message 0 held in the first write, 1..behind queued behind it.
  bool HoldFirstAndQueue(DataplanePyxlink& ch, uint32_t behind) {
    ch.Send(Heap(Numbered(2, 0)), 8);
    {
      std::unique_lock<std::mutex> lock(WriteGate::mu);
      if (!WriteGate::cv.wait_for(lock, kDeadline, [] { return WriteGate::inside; })) return false;
    }
    bool queued = true;
    for (uint32_t i = 1; i <= behind; ++i) queued = ch.Send(Heap(Numbered(2, i)), 8) && queued;
    return queued;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(WriteGate::mu);
    WriteGate::armed = false;
    WriteGate::cv.notify_all();
  }
  static int Calls() {
    std::lock_guard<std::mutex> lock(WriteGate::mu);
    return WriteGate::calls;
  }
  xal::pyxlink::Ops ops_;
};

class PyxlinkGatherCutTest : public PyxlinkGatherTest, public ::testing::WithParamInterface<size_t> {};

INSTANTIATE_TEST_SUITE_P(WritesCutAt, PyxlinkGatherCutTest, ::testing::Values(0, 5, 13),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// The messages waiting behind a write go out in one call, each whole and in order however the
// kernel cuts the writes.
TEST_P(PyxlinkGatherCutTest, WaitingMessagesGoOutTogetherWholeAndInOrder) {
  env.Serve(kName);
  auto ch = MakeChannel();
  StartUp(*ch);
  {
    std::lock_guard<std::mutex> lock(WriteGate::mu);
    WriteGate::maxBytes = GetParam();
  }
  ASSERT_TRUE(HoldFirstAndQueue(*ch, 40));
  Release();
  ASSERT_TRUE(WaitFromAgent(41));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 41u);
  for (uint32_t i = 0; i <= 40; ++i) EXPECT_EQ(recs[i].bytes, Numbered(2, i));
  if (GetParam() == 0) {
    EXPECT_EQ(Calls(), 2);  // the held one, then the 40 together
  } else {
    EXPECT_GE(Calls(), static_cast<int>(41 * 8 / GetParam()));
  }
  EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 0u);
  ch->Stop();
}

// A write that fails within a run loses the message it was writing, as a failed send does; the
// run's later messages were queued for the connection that closed.
TEST_F(PyxlinkGatherTest, AWriteErrorLosesTheMessageItCutAndDropsTheRestOfTheRun) {
  env.Serve(kName);
  auto ch = MakeChannel();
  StartUp(*ch);
  {
    // Message 1 whole and 2 bytes of 2 in the second call; the third fails.
    std::lock_guard<std::mutex> lock(WriteGate::mu);
    WriteGate::maxBytes = 10;
    WriteGate::failAt = 3;
  }
  ASSERT_TRUE(HoldFirstAndQueue(*ch, 6));
  Release();
  ASSERT_TRUE(owner.WaitStatuses(3));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00127", "PyxLink: cfg_test_pyxlink: link down"));
  for (auto end = std::chrono::steady_clock::now() + kDeadline;
       logs.Count("queued before the channel closed, dropped") < 4 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(logs.Count("queued before the channel closed, dropped"), 4u);  // 3 to 6
  ASSERT_TRUE(env.sim().WaitForConnection(kName, 2, kDeadline));
  ch->Send(Heap(Numbered(2, 7)), 8);
  ASSERT_TRUE(WaitFromAgent(3));
  const auto recs = FromAgent();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].bytes, Numbered(2, 0));
  EXPECT_EQ(recs[1].bytes, Numbered(2, 1));
  EXPECT_EQ(recs[2].bytes, Numbered(2, 7));
  EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 0u);
  ch->Stop();
}

TEST_F(PyxlinkTest, ALengthBelowTheHeaderClosesAndReopensTheChannel) {
  env.Serve(kName);
  auto ch = MakeChannel();
  StartUp(*ch);
  ASSERT_TRUE(env.sim().Inject(kName, H("00 03 00 02 ff ff ff ff")));
  ASSERT_TRUE(owner.WaitStatuses(3));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00125", "pyxlink cfg_test_pyxlink: message type 3 with length 2 below its header"));
  ASSERT_TRUE(env.sim().WaitForConnection(kName, 2, kDeadline));
  ASSERT_TRUE(env.sim().Inject(kName, H("00 03 00 05 01")));
  ASSERT_TRUE(owner.WaitMessages(1));
  EXPECT_EQ(owner.Messages(), std::vector<Bytes>{H("00 03 00 05 01")});
  ch->Stop();
}

TEST_F(PyxlinkTest, AMessageLongerThanTheBufferIsSkippedAndTheStreamGoesOn) {
  env.Serve(kName);
  auto ch = MakeChannel(4096);
  StartUp(*ch);
  Bytes big(5000, 0x11);
  big[0] = 0;
  big[1] = 2;
  kcp::PutBe16(big.data() + 2, 5000);
  Bytes fits(4096, 0x22);
  fits[0] = 0;
  fits[1] = 2;
  kcp::PutBe16(fits.data() + 2, 4096);
  ASSERT_TRUE(env.sim().Inject(kName, big));
  ASSERT_TRUE(env.sim().Inject(kName, fits));
  ASSERT_TRUE(owner.WaitMessages(1));
  EXPECT_EQ(owner.Messages(), std::vector<Bytes>{fits});
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00125", "pyxlink cfg_test_pyxlink: message type 2 of 5000 bytes exceeds 4096, dropped"));
  EXPECT_EQ(owner.Statuses(), std::vector<int>{DataplaneLink::kLinkUp});
  ch->Stop();
}

// A message whose rest never comes: the receive direction waits for it no longer than the
// bound, logs it, drops it and reopens the channel, whose next session is read whole again.
struct CutShortCase {
  const char* name;
  Bytes bytes;
  const char* log;
};

class PyxlinkCutShortTest : public PyxlinkTest, public ::testing::WithParamInterface<CutShortCase> {
 protected:
  PyxlinkCutShortTest() : saved_(DataplanePyxlink::MessageRestTimeout()) {
    DataplanePyxlink::SetMessageRestTimeout(50ms);
  }
  ~PyxlinkCutShortTest() override { DataplanePyxlink::SetMessageRestTimeout(saved_); }

 private:
  std::chrono::microseconds saved_;
};

INSTANTIATE_TEST_SUITE_P(
    Stalls, PyxlinkCutShortTest,
    ::testing::Values(
        CutShortCase{"a body shorter than its header promises", H("00 02 00 64 01 02 03 04 05 06"),
                     "pyxlink cfg_test_pyxlink: message type 2 of 100 bytes: 10 came, the rest not within 50 ms; "
                     "dropped, reopening"},
        CutShortCase{"a header cut short", H("00 02"),
                     "pyxlink cfg_test_pyxlink: 2 of a message header's 4 bytes came, the rest not within 50 ms; "
                     "reopening"},
        CutShortCase{"a message longer than the buffer, cut short", [] {
                       Bytes b(4100, 0x33);
                       b[0] = 0;
                       b[1] = 2;
                       kcp::PutBe16(b.data() + 2, 5000);
                       return b;
                     }(),
                     "pyxlink cfg_test_pyxlink: message type 2 of 5000 bytes: 4100 came, the rest not within 50 ms; "
                     "dropped, reopening"}),
    [](const ::testing::TestParamInfo<CutShortCase>& info) { return std::to_string(info.index); });

TEST_P(PyxlinkCutShortTest, IsDroppedAndTheChannelReopens) {
  SCOPED_TRACE(GetParam().name);
  env.Serve(kName);
  auto ch = MakeChannel(4096);
  const struct StopAtEnd {
    DataplanePyxlink& ch;
    ~StopAtEnd() { ch.Stop(); }
  } stop{*ch};  // a receive loop still waiting is woken too
  StartUp(*ch);
  ASSERT_TRUE(env.sim().Inject(kName, GetParam().bytes));
  ASSERT_TRUE(owner.WaitStatuses(3));
  const auto statuses = owner.Statuses();
  EXPECT_EQ((std::vector<int>(statuses.begin(), statuses.begin() + 3)),
            (std::vector<int>{DataplaneLink::kLinkUp, DataplaneLink::kLinkDown, DataplaneLink::kLinkUp}));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00125", GetParam().log));
  ASSERT_TRUE(env.sim().WaitForConnection(kName, 2, kDeadline));
  ASSERT_TRUE(env.sim().Inject(kName, Numbered(3, 9)));
  ASSERT_TRUE(owner.WaitMessages(1));
  EXPECT_EQ(owner.Messages(), std::vector<Bytes>{Numbered(3, 9)}) << "nothing of the cut message";
  ch->Send(Heap(Numbered(2, 4)), 8);
  ASSERT_TRUE(WaitFromAgent(1));
  EXPECT_EQ(FromAgent().back().bytes, Numbered(2, 4));
}

// Hands the receive loop at most so many bytes a read, the limits taken in turn; while held,
// the loop's reads wait, so that everything injected meanwhile lies in the stream at once.
struct RecvGate {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool held = false;
  static inline std::vector<size_t> limits;
  static inline size_t next = 0;

  static ssize_t Recv(int fd, void* buf, size_t len, int flags) {
    size_t limit = 0;
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [] { return !held; });
      limit = limits[next++ % limits.size()];
    }
    return xal::pyxlink::RealOps().recv(fd, buf, std::min(len, limit), flags);
  }
  static void Hold(std::vector<size_t> bytes) {
    std::lock_guard<std::mutex> lock(mu);
    held = true;
    limits = std::move(bytes);
    next = 0;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mu);
    held = false;
    cv.notify_all();
  }
};

// However the stream's bytes come in (a byte a read, pieces cutting headers and bodies, many
// messages a read), each message reaches the owner whole and in order, a skipped one between,
// and nothing of one read is taken twice: a message sent after the burst comes next.
TEST(PyxlinkReadTest, MessagesComeWholeHoweverTheStreamIsCut) {
  constexpr const char* kName = "cfg_test_pyxlink";
  const std::vector<Bytes> in = {H("00 03 00 04"), Numbered(2, 1), xal::dpsim::kcp::SessionControl(2, 7),
                                 [] {
                                   Bytes b(3000, 0x5a);
                                   b[1] = 2;
                                   kcp::PutBe16(b.data() + 2, 3000);
                                   return b;
                                 }(),
                                 Numbered(2, 2), xal::dpsim::kcp::DpStatusNotification(1)};
  Bytes tooLong(5000, 0x11);
  tooLong[1] = 2;
  kcp::PutBe16(tooLong.data() + 2, 5000);
  const std::vector<std::vector<size_t>> cuts = {{1}, {3, 1}, {7, 2, 5}, {4096, 100}, {size_t{1} << 20}};
  for (const auto& limits : cuts) {
    SCOPED_TRACE(testing::PrintToString(limits));
    test::LogCapture logs;
    Owner owner;
    test::DatapathSim env;
    test::ThreadingForTest threads;
    xal::pyxlink::Ops ops;
    ops.recv = RecvGate::Recv;
    xal::pyxlink::SetOps(&ops);
    env.Serve(kName);
    boost::intrusive_ptr<DataplanePyxlink> ch(new DataplanePyxlink(
        kName, [&](const unsigned char* m, int len) { owner.Message(m, len); },
        [&](DataplaneLink* l, DataplaneLink::LinkStatus st) { owner.Status(l, st); }, {}, 4096, 64,
        DataplanePyxlink::kDefaultSendQueueBytes));
    RecvGate::Hold(limits);
    ch->Start();
    ASSERT_TRUE(owner.WaitStatuses(1));
    ASSERT_TRUE(env.sim().WaitForConnection(kName, 1, kDeadline));
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_TRUE(env.sim().Inject(kName, in[i]));
      if (i == 2) {
        ASSERT_TRUE(env.sim().Inject(kName, tooLong));
      }
    }
    RecvGate::Release();
    ASSERT_TRUE(owner.WaitMessages(in.size()));
    const Bytes after = Numbered(2, 3);
    ASSERT_TRUE(env.sim().Inject(kName, after));
    ASSERT_TRUE(owner.WaitMessages(in.size() + 1));
    std::vector<Bytes> want = in;
    want.push_back(after);
    EXPECT_EQ(owner.Messages(), want);
    EXPECT_EQ(owner.Statuses(), std::vector<int>{DataplaneLink::kLinkUp});
    ch->Stop();
    xal::pyxlink::SetOps(nullptr);
  }
}

TEST_F(PyxlinkTest, StopEndsEverythingAndScheduleReopenBringsTheChannelBack) {
  auto never = MakeChannel();
  never->Start();
  never->Stop();  // never up: nothing to report
  EXPECT_TRUE(owner.Statuses().empty());
  EXPECT_TRUE(WaitReleased(never));

  env.Serve(kName);
  auto ch = MakeChannel();
  ch->Start();
  ASSERT_TRUE(owner.WaitStatuses(1));
  ch->Stop();
  EXPECT_EQ(owner.Statuses(), (std::vector<int>{DataplaneLink::kLinkUp, DataplaneLink::kLinkDown}));
  EXPECT_TRUE(WaitReleased(ch));
  EXPECT_EQ(LongLivedSettled(3), 3);  // the I/O workers alone

  test::ScopedLogLevel level(kLogDebug);
  ch->ScheduleReopen();
  EXPECT_TRUE(logs.Contains("dataplane pyxlink reopen scheduled"));
  ASSERT_TRUE(owner.WaitStatuses(3));
  ch->Send(Heap(Numbered(2, 7)), 8);
  ASSERT_TRUE(WaitFromAgent(1));
  ch->Stop();
  EXPECT_TRUE(WaitReleased(ch));
}

// A reopen timer callback that was already running when Stop began (past the timer's
// cancellation) would open a connection that no loop reads: after Stop it opens nothing.
TEST_F(PyxlinkTest, AReopenCallbackUnderWayWhenStopBeganOpensNothing) {
  env.Serve(kName);
  auto ch = MakeChannel();
  ASSERT_NO_FATAL_FAILURE(StartUp(*ch));
  ch->Stop();
  DataplanePyxlinkTestPeer(*ch).RunReopenTimer();
  EXPECT_FALSE(ch->Connected());
  EXPECT_EQ(owner.Statuses(), (std::vector<int>{DataplaneLink::kLinkUp, DataplaneLink::kLinkDown}));
  EXPECT_TRUE(WaitReleased(ch));
  // ScheduleReopen brings it back, as before.
  ch->ScheduleReopen();
  ASSERT_TRUE(owner.WaitStatuses(3));
  EXPECT_TRUE(ch->Connected());
  ch->Stop();
  EXPECT_TRUE(WaitReleased(ch));
}

// The owner may be released as soon as Stop returns: a message callback in progress finishes
// first, and none starts afterwards.
TEST_F(PyxlinkTest, StopWaitsForTheMessageCallbackInProgressAndNoneFollows) {
  env.Serve(kName);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<int> calls{0};
  auto ch = boost::intrusive_ptr<DataplanePyxlink>(new DataplanePyxlink(
      kName,
      [&](const unsigned char*, int) {
        std::unique_lock<std::mutex> lock(mu);
        ++calls;
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      },
      [this](DataplaneLink* l, DataplaneLink::LinkStatus st) { owner.Status(l, st); }, {}, 10240, 64));
  StartUp(*ch);
  ASSERT_TRUE(env.sim().Inject(kName, H("00 03 00 04")));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return entered; }));
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    ch->Stop();
    stopped = true;
  });
  // Stop is held until the callback returns; the pause only gives a faulty Stop time to return
  // early (a correct one never does, so this cannot fail spuriously).
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stopped.load());
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(WaitReleased(ch));
}

TEST_F(PyxlinkTest, MessagesStillQueuedWhenTheChannelGoesAreFreed) {
  env.Serve(kName);
  xal::pyxlink::Ops ops;
  ops.send = SendGate::Send;
  xal::pyxlink::SetOps(&ops);
  auto ch = MakeChannel();
  ch->Start();
  ASSERT_TRUE(owner.WaitStatuses(1));
  ASSERT_TRUE(HoldFirstAndQueue(*ch, 3));
  ch->Stop();
  EXPECT_EQ(DataplanePyxlinkTestPeer(*ch).QueuedMessages(), 3u);  // the three behind the one being sent
  ch.reset();  // the send loop still holds the channel
  SendGate::Release();  // the loop ends and the last reference frees the queue (LSan checks)
  EXPECT_EQ(LongLivedSettled(3), 3);
  xal::pyxlink::SetOps(nullptr);
}

TEST_F(PyxlinkTest, AProbeThatFailsClosesTheChannelWhichThenReopens) {
  env.Serve(kName);
  std::atomic<int> probes{0};
  std::atomic<bool> fail{false};
  boost::intrusive_ptr<DataplanePyxlink> ch(new DataplanePyxlink(
      kName, {}, [this](DataplaneLink* l, DataplaneLink::LinkStatus s) { owner.Status(l, s); },
      [&](int fd) {
        ++probes;
        return fd >= 0 && !fail.exchange(false);
      },
      4096));
  ch->Start();
  ASSERT_TRUE(owner.WaitStatuses(1));
  fail = true;
  ASSERT_TRUE(owner.WaitStatuses(3));  // down at the failed probe, up at the same tick's open
  EXPECT_EQ(owner.Statuses(), (std::vector<int>{DataplaneLink::kLinkUp, DataplaneLink::kLinkDown, DataplaneLink::kLinkUp}));
  EXPECT_GE(probes.load(), 1);
  ch->Stop();
}

// The encoder's messages through a channel: what the kernel receives.
TEST_F(PyxlinkTest, EncodedUpdatesReachTheKernelSplitAsBuilt) {
  env.Serve(kName, "kcp");
  auto ch = MakeChannel();
  StartUp(*ch);
  struct ChannelSink : IKCPMsgSink {
    DataplanePyxlink* ch;
    void SendMsg(const unsigned char* msg) override { ch->Send(msg, kcp::MsgLength(msg)); }
  } sink;
  sink.ch = ch.get();
  KCPMsgConvertor enc(&sink);
  QVSEntityUpdate u;
  u.entities["port-1"].props.push_back({81, std::string(25000, 'm')});
  ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
  ASSERT_TRUE(WaitFromAgent(3));
  std::vector<size_t> sizes;
  for (const auto& r : FromAgent()) sizes.push_back(r.bytes.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{10240, 10240, 4712}));
  ch->Stop();
}

TEST(PyxlinkAddressTest, NameIsCutTo107BytesAndZeroTerminated) {
  const std::string name(120, 'n');
  const auto a = xal::pyxlink::MakeAddress(name);
  EXPECT_EQ(a.family, 27);
  EXPECT_EQ(std::string(a.name, 107), name.substr(0, 107));
  EXPECT_EQ(a.name[107], '\0');
  const auto s = xal::pyxlink::MakeAddress("cfg");
  EXPECT_EQ(std::string(s.name), "cfg");
  for (size_t i = 3; i < sizeof s.name; ++i) ASSERT_EQ(s.name[i], '\0');
}

// The channel connects under the first 107 bytes of a long name.
TEST_F(PyxlinkTest, ALongChannelNameConnectsUnderItsFirst107Bytes) {
  static std::string seen;
  xal::pyxlink::Ops ops;
  ops.connect = [](int fd, const void* addr, socklen_t len) {
    const auto* a = static_cast<const xal::pyxlink::PyxlinkAddress*>(addr);
    seen = len == 110 && a->family == 27 ? std::string(a->name, strnlen(a->name, sizeof a->name)) : "?";
    return xal::pyxlink::RealOps().connect(fd, addr, len);
  };
  xal::pyxlink::SetOps(&ops);
  boost::intrusive_ptr<DataplanePyxlink> ch(new DataplanePyxlink(std::string(108, 'L') + "xyz", {}, {}, {}, 4096));
  ch->Start();
  ch->Stop();
  xal::pyxlink::SetOps(nullptr);
  EXPECT_EQ(seen, std::string(107, 'L'));
}

}  // namespace
}  // namespace Havlo
