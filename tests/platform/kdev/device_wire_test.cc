// The device wire: its frames and payload readers (also lying and cut ones, in blocks of exactly
// their size), opening a device as an absent one fails, and a call's reply, lost connection,
// malformed reply and time-out; the shared connection opened anew after the device restarted;
// a device that takes no opener or never answers holds a call no longer than its bound, and the
// stop of the device calls ends every wait in progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/kdev/DeviceClient.h"
#include "platform/kdev/DeviceWire.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/DeviceServer.h"
#include "tests/support/kdev/StalledDevice.h"

namespace Havlo::test {
namespace {

using namespace xal::kdev;

// Bytes in a heap block of exactly their size, for the readers.
class Exact {
 public:
  explicit Exact(const Bytes& b) : size_(b.size()), data_(new uint8_t[b.size() ? b.size() : 1]) {
    std::copy(b.begin(), b.end(), data_.get());
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

Bytes U32s(std::initializer_list<uint32_t> words) {
  Bytes b;
  WireWriter w(b);
  for (uint32_t v : words) w.U32(v);
  return b;
}

TEST(DeviceWire, FramesAreReadOnlyWhenWholeAndTrue) {
  const Bytes request = EncodeRequest(21, {1, 2, 3});
  EXPECT_EQ(request, Bytes({15, 0, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
  const Bytes reply = EncodeReply(Reply{-1, ENOENT, {9}});
  struct Case {
    const char* what;
    Bytes bytes;
    FrameState state;
    bool request, reply;
  } cases[] = {
      {"a request", request, FrameState::kWhole, true, false},
      {"a reply", reply, FrameState::kWhole, false, true},
      {"the length alone", Bytes(request.begin(), request.begin() + 4), FrameState::kIncomplete, false, false},
      {"three bytes", Bytes(request.begin(), request.begin() + 3), FrameState::kIncomplete, false, false},
      {"cut short", Bytes(request.begin(), request.end() - 1), FrameState::kIncomplete, false, false},
      {"a length under the header", U32s({11, 0, 0}), FrameState::kBad, false, false},
      {"a length over the limit", U32s({static_cast<uint32_t>(kMaxFrame + 1), 0, 0}), FrameState::kBad, false,
       false},
      {"a request with its reserved word set", U32s({12, 21, 1}), FrameState::kWhole, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Exact e(c.bytes);
    size_t length = 0;
    EXPECT_EQ(FrameAt(e.data(), e.size(), &length), c.state);
    if (c.state != FrameState::kWhole) continue;
    EXPECT_EQ(length, c.bytes.size());
    EXPECT_EQ(ParseRequest(e.data(), e.size()).has_value(), c.request);
    EXPECT_EQ(ParseReply(e.data(), e.size()).has_value(), c.reply || c.request);
  }
  const auto parsed = ParseReply(reply.data(), reply.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->result, -1);
  EXPECT_EQ(parsed->error, ENOENT);
  EXPECT_EQ(parsed->payload, Bytes{9});
  // A frame whose length field says more or less than the bytes given is not one.
  Bytes lying = request;
  lying[0] = 16;
  EXPECT_FALSE(ParseRequest(Exact(lying).data(), lying.size()));
  lying[0] = 14;
  EXPECT_FALSE(ParseRequest(Exact(lying).data(), lying.size()));
}

TEST(DeviceWire, AnOpenersStreamIsReadAsItsBytesArrive) {
  const Bytes a = EncodeRequest(1, {7}), b = EncodeRequest(2, {}), c = EncodeRequest(3, Bytes(70000, 5));
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), c.begin(), c.end());
  RequestReader reader;
  std::vector<uint32_t> commands;
  for (uint8_t byte : stream) {  // one byte at a time
    reader.Append(&byte, 1);
    while (auto r = reader.Next()) commands.push_back(r->command);
  }
  EXPECT_EQ(commands, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(reader.bad());
  // A frame no request may have ends the stream: nothing after it is read.
  const Bytes bad = U32s({12, 1, 1});
  reader.Append(bad.data(), bad.size());
  reader.Append(a.data(), a.size());
  EXPECT_FALSE(reader.Next());
  EXPECT_TRUE(reader.bad());
  EXPECT_FALSE(reader.Next());
}

TEST(DeviceWire, PayloadReaderStaysWithinItsBytes) {
  Bytes good;
  WireWriter w(good);
  w.Text("ab");
  w.U32(2);
  w.U64(7);
  w.U64(8);
  {
    const Exact e(good);
    WireReader r(e.data(), e.size());
    EXPECT_EQ(r.Text(10), "ab");
    EXPECT_EQ(r.Count(8), 2u);
    EXPECT_EQ(r.U64(), 7u);
    EXPECT_EQ(r.U64(), 8u);
    EXPECT_TRUE(r.Done());
  }
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(WireReader&)> read;
  } cases[] = {
      {"a text longer than its bytes", U32s({5}), [](WireReader& r) { r.Text(100); }},
      {"a text longer than allowed", Bytes{3, 0, 0, 0, 'a', 'b', 'c'}, [](WireReader& r) { r.Text(2); }},
      {"a count more items than the bytes hold", U32s({3, 0, 0}), [](WireReader& r) { r.Count(8); }},
      {"a word cut short", Bytes{1, 2, 3}, [](WireReader& r) { r.U32(); }},
      {"a blob cut short", Bytes{4, 0, 0, 0, 1}, [](WireReader& r) { r.Blob(100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Exact e(c.bytes);
    WireReader r(e.data(), e.size());
    c.read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.U32(), 0u);  // once failed, for good
    EXPECT_FALSE(r.Done());
  }
  WireReader left(good);
  left.Text(10);
  EXPECT_TRUE(left.ok());
  EXPECT_FALSE(left.Done()) << "bytes left over";
}

class DeviceCall : public ::testing::Test {
 protected:
  void TearDown() override { SetReplyTimeout(std::chrono::seconds(10)); }
  std::string Path() const { return root_.Under("/dev/test-device"); }
  TempRoot root_;
};

TEST_F(DeviceCall, OpeningWhereNoDeviceIsFailsAsAnAbsentDevice) {
  EXPECT_EQ(OpenDevice(Path()), -1);
  EXPECT_EQ(errno, ENOENT);
  root_.WriteFile("/dev/test-device", "not a socket");
  EXPECT_EQ(OpenDevice(Path()), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(OpenDevice(std::string(200, 'p')), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(DeviceCall, RepliesLostConnectionsAndMalformedReplies) {
  // The request's first payload byte picks what the device does.
  DeviceServer server(Path(), [](const Request& r) -> DeviceServer::Answer {
    switch (r.payload.empty() ? 0 : r.payload[0]) {
      case 0: return {EncodeReply(Reply{static_cast<int32_t>(r.command), 0, r.payload})};
      case 1: return {{}, true};                      // closes
      case 2: return {Bytes{20, 0, 0, 0, 0}, true};   // a reply cut short, then closes
      case 3: {
        Bytes two = EncodeReply(Reply{});
        two.push_back(0);  // a byte behind the reply
        return {two};
      }
      case 4: return {U32s({8, 0})};                  // a length under the header
      default: return {};                             // never answers
    }
  });
  ASSERT_TRUE(server.Listening());
  struct Case {
    uint8_t what;
    int error;
  } cases[] = {{1, ECONNRESET}, {3, EPROTO}, {4, EPROTO}, {2, EPROTO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.what));
    const int fd = OpenDevice(Path());
    ASSERT_GE(fd, 0);
    Reply reply;
    int error = 0;
    EXPECT_FALSE(CallDevice(fd, 7, {c.what}, &reply, &error));
    EXPECT_EQ(error, c.error);
    ::close(fd);
  }
  const int fd = OpenDevice(Path());
  Reply reply;
  int error = 0;
  ASSERT_TRUE(CallDevice(fd, 43, {0, 5}, &reply, &error)) << error;
  EXPECT_EQ(reply.result, 43);
  EXPECT_EQ(reply.payload, Bytes({0, 5}));
  SetReplyTimeout(std::chrono::milliseconds(50));
  EXPECT_FALSE(CallDevice(fd, 1, {9}, &reply, &error));
  EXPECT_EQ(error, ETIMEDOUT);
  ::close(fd);
}

TEST_F(DeviceCall, TheSharedConnectionIsOpenedAnewAfterTheDeviceRestarted) {
  const auto echo = DeviceServer::Replying([](const Request& r) { return Reply{static_cast<int32_t>(r.command), 0, {}}; });
  SharedDevice device(Path());
  Reply reply;
  int error = 0;
  EXPECT_FALSE(device.Call(1, {}, &reply, &error));
  EXPECT_EQ(error, ENOENT);
  auto server = std::make_unique<DeviceServer>(Path(), echo);
  ASSERT_TRUE(device.Call(2, {}, &reply, &error)) << error;
  ASSERT_TRUE(device.Call(3, {}, &reply, &error)) << error;
  EXPECT_EQ(server->Openers(), 1u) << "one connection kept";
  server.reset();
  server = std::make_unique<DeviceServer>(Path(), echo);
  ASSERT_TRUE(device.Call(4, {}, &reply, &error)) << error;
  EXPECT_EQ(reply.result, 4);
  EXPECT_EQ(server->Requests(), 1u);
}

TEST_F(DeviceCall, DeviceSocketsCloseOnlyWhatTheyOpened) {
  DeviceSockets sockets;
  EXPECT_EQ(sockets.Open(Path()), -1);
  EXPECT_EQ(errno, ENOENT);
  DeviceServer server(Path(), DeviceServer::Replying([](const Request&) { return Reply{}; }));
  ASSERT_TRUE(server.Listening());
  const int kept = sockets.Open(Path());
  ASSERT_GE(kept, 0);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(sockets.Has(kept));
  EXPECT_FALSE(sockets.Has(other));
  EXPECT_EQ(sockets.Close(other), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_NE(::fcntl(other, F_GETFD), -1) << "a descriptor it did not open stays open";
  EXPECT_EQ(sockets.Close(kept), 0);
  EXPECT_FALSE(sockets.Has(kept));
  EXPECT_EQ(sockets.Close(kept), -1);
  EXPECT_EQ(errno, EBADF);
  ::close(other);
}

// What a call on another thread gave: its result and error.
struct Outcome {
  bool ok = false;
  int error = 0;
};

// Whether the future is ready within a generous deadline (a call that never ends fails the test
// instead of holding it).
template <class T>
bool EndsInTime(std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Whether cond comes true within a generous deadline.
template <class F>
bool Eventually(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class DeviceBound : public DeviceCall {
 protected:
  void TearDown() override {
    ResumeDeviceCalls();
    DeviceCall::TearDown();
  }
  // A call of the shared device on a thread of its own.
  std::future<Outcome> CallLater(SharedDevice& device) {
    return std::async(std::launch::async, [&device] {
      Outcome o;
      Reply reply;
      o.ok = device.Call(1, {}, &reply, &o.error);
      return o;
    });
  }
};

using Stall = StalledDevice::Stall;

TEST_F(DeviceBound, ADeviceThatTakesNoOpenerHoldsTheOpenToItsBound) {
  StalledDevice device(Path(), Stall::kTakesNoOpener);
  ASSERT_TRUE(device.Ready());
  SetReplyTimeout(std::chrono::milliseconds(300));
  auto open = std::async(std::launch::async, [this] {
    const int fd = OpenDevice(Path());
    return Outcome{fd >= 0, fd >= 0 ? 0 : errno};
  });
  ASSERT_TRUE(EndsInTime(open)) << "the open waited past its bound";
  const Outcome o = open.get();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, ETIMEDOUT);

  // One the device takes while the opener tries again gets in.
  SetReplyTimeout(std::chrono::seconds(20));
  auto later = std::async(std::launch::async, [this] { return OpenDevice(Path()); });
  EXPECT_NE(later.wait_for(std::chrono::milliseconds(100)), std::future_status::ready) << "opened a full backlog";
  device.Accept();
  ASSERT_TRUE(EndsInTime(later));
  const int fd = later.get();
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd >= 0) ::close(fd);
}

TEST_F(DeviceBound, TheStopEndsEveryWaitOfACallInProgress) {
  SetReplyTimeout(std::chrono::seconds(60));  // far beyond the test's deadlines: only the stop ends them
  for (Stall stall : {Stall::kTakesNoOpener, Stall::kNeverAnswers}) {
    SCOPED_TRACE(stall == Stall::kTakesNoOpener ? "takes no opener" : "never answers");
    ResumeDeviceCalls();
    StalledDevice device(Path(), stall);
    ASSERT_TRUE(device.Ready());
    SharedDevice shared(Path());
    auto first = CallLater(shared);
    // The one behind it waits for its turn.
    auto second = CallLater(shared);
    EXPECT_NE(first.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
    StopDeviceCalls();
    ASSERT_TRUE(EndsInTime(first)) << "the stop did not end the call";
    ASSERT_TRUE(EndsInTime(second)) << "the stop did not end the wait for the turn";
    for (Outcome o : {first.get(), second.get()}) {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.error, ECANCELED);
    }
  }
}

TEST_F(DeviceBound, NoCallStartsAfterTheStopUntilResumed) {
  DeviceServer server(Path(), DeviceServer::Replying([](const Request& r) { return Reply{static_cast<int32_t>(r.command), 0, {}}; }));
  ASSERT_TRUE(server.Listening());
  StopDeviceCalls();
  EXPECT_TRUE(DeviceCallsStopped());
  EXPECT_EQ(OpenDevice(Path()), -1);
  EXPECT_EQ(errno, ECANCELED);
  SharedDevice shared(Path());
  Reply reply;
  int error = 0;
  EXPECT_FALSE(shared.Call(2, {}, &reply, &error));
  EXPECT_EQ(error, ECANCELED);
  EXPECT_EQ(server.Openers(), 0u);
  ResumeDeviceCalls();
  EXPECT_FALSE(DeviceCallsStopped());
  ASSERT_TRUE(shared.Call(3, {}, &reply, &error)) << error;
  EXPECT_EQ(reply.result, 3);
}

TEST_F(DeviceBound, ACallWaitingForItsTurnEndsAtItsOwnBound) {
  StalledDevice device(Path(), Stall::kNeverAnswers);
  ASSERT_TRUE(device.Ready());
  SetReplyTimeout(std::chrono::seconds(60));
  SharedDevice shared(Path());
  auto holder = CallLater(shared);
  ASSERT_TRUE(Eventually([&] { return device.Received() != 0; })) << "the first call's request";
  // A later call's bound is its own, not the one in progress plus its own; the path is changed
  // without waiting for the call either.
  SetReplyTimeout(std::chrono::milliseconds(200));
  auto behind = CallLater(shared);
  ASSERT_TRUE(EndsInTime(behind)) << "waited for the call in progress";
  EXPECT_EQ(behind.get().error, ETIMEDOUT);
  auto moved = std::async(std::launch::async, [&] { shared.SetPath(Path() + ".other"); });
  EXPECT_TRUE(EndsInTime(moved)) << "SetPath waited for the call in progress";
  StopDeviceCalls();
  ASSERT_TRUE(EndsInTime(holder));
  EXPECT_EQ(holder.get().error, ECANCELED);
}

}  // namespace
}  // namespace Havlo::test
