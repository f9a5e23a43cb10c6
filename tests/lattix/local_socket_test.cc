// The pod agent's local socket end to end (socket link and pod-agent adapter over a real Unix
// socket under a temporary XAL_ROOT), the link's frame handling with a recording adapter, and
// the adapter's request parsing in exact-size heap blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/TarvelMessage.h"
#include "lattix/UdsChannel.h"
#include "lattix/UdsLink.h"
#include "ostrad/xal/lcp/container.pb.h"
#include "runtime/Paths.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/LocalClient.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

using namespace test;
namespace pb = ostrad::xal::lcp::container;

// An empty version leaves the version field out of the message altogether, so Request("", app) is
// a client that names no version, not one that sends an empty text.
std::string Request(const std::string& version, const std::string& app) {
  pb::CifConfigRequestMsg m;
  if (!version.empty()) m.mutable_version()->set_version(version);
  m.set_app_id(app);
  return m.SerializeAsString();
}

// A missing payload is recorded as a failure and gives back a message with default fields, so the
// caller's own checks can run without reading an empty optional.
pb::CifConfigResponseMsg Answer(const std::optional<std::string>& payload) {
  pb::CifConfigResponseMsg m;
  EXPECT_TRUE(payload.has_value());
  if (payload) {
    EXPECT_TRUE(m.ParseFromString(*payload));
  }
  return m;
}

// Adapter time is now_, which moves only when a test adds to it, so a wait of 301 seconds takes no
// real time. Requests still arrive asynchronously over the socket, so a test waits for Pending()
// before it moves the clock or relies on a slot being taken.
class TarvelTest : public ::testing::Test {
 protected:
  // The clock and the bound go in before Start, so that the first request already meets them. The
  // clock's function captures this fixture, so the channel has to be stopped in TearDown, before
  // the members are destroyed.
  void SetUp() override {
    cache_ = new CacheCIFConfigTable();
    channel_ = new UdsChannel(cache_, nullptr, kClientTypeTarvel, kNodeTypeHypervisor);
    // The cast is unchecked and relies on this client type's adapter being a TarvelMessage. The
    // pointer is borrowed from the channel, not owned.
    adapter_ = static_cast<TarvelMessage*>(channel_->Adapter());
    MessageAdapterTestPeer(*adapter_).SetClock([this] { return now_.load(); });
    if (bound_ != 0) TarvelMessageTestPeer(*adapter_).SetPendingBound(bound_);
    channel_->Start(cache_, nullptr, 0);
  }
  void TearDown() override { channel_->Stop(); }
  size_t Pending() { return TarvelMessageTestPeer(*adapter_).PendingCount(); }
  std::string Path() const { return Havlo::RootedPath(UdsChannel::kTarvelSocketPath); }
  // With false the items add to what the cache holds, so a test can build a container up over
  // several calls.
  void Apply(std::list<CIFConfigUpdateMsg> items) { cache_->UpdateCache(items, false); }

  // Polls every 5 ms, at most 2000 times, which gives a condition about 10 seconds. The result
  // comes from one more call of done() after the loop, so done() must bear being called
  // repeatedly.
  template <class Done>
  static bool Until(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  size_t bound_ = 0;  // the adapter's default when 0
  Havlo::test::TempRoot root_;
  ScopedDebugLogs debug_;
  // Seconds. Atomic because the test changes it while the adapter may read it on another thread.
  std::atomic<int64_t> now_{1000};
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  boost::intrusive_ptr<UdsChannel> channel_;
  TarvelMessage* adapter_ = nullptr;
  ContainerOnSwitch c_;
};

TEST_F(TarvelTest, AnUnsupportedVersionGets412WithTheSupportedListAndTheConnectionCloses) {
  for (const char* version : {"2.0.0", ""}) {
    LocalClient client(Path());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendFrame(Request(version, c_.app)));
    const pb::CifConfigResponseMsg m = Answer(client.ReadFrame());
    EXPECT_EQ(m.result_code(), 412) << version;
    ASSERT_EQ(m.versions_size(), 1);
    EXPECT_EQ(m.versions(0).version(), "1.0.0");
    EXPECT_FALSE(m.has_config());
    EXPECT_TRUE(client.WaitClosed());
  }
  // A refused version never leaves a waiting entry behind.
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(TarvelTest, ACompleteContainerGetsItsConfigurationWhenTheLastPieceArrives) {
  Apply(c_.Attachment());
  Apply(c_.Address());
  LocalClient client(Path());
  ASSERT_TRUE(client.SendFrame(Request("1.0.0", c_.app)));
  // Without the switch's gateway it waits; the gateway completes it.
  for (int i = 0; i < 1000 && Pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The request must be seen waiting before the gateway is applied. Otherwise it could find a
  // complete container on arrival, and the wake-up through CheckTimeouts would go untested.
  ASSERT_EQ(Pending(), 1u);
  Apply(c_.Gateway());
  adapter_->CheckTimeouts();  // the 2-second check finds it complete and wakes the request thread
  const pb::CifConfigResponseMsg m = Answer(client.ReadFrame());
  EXPECT_EQ(m.result_code(), 200);
  ASSERT_EQ(m.versions_size(), 1);
  EXPECT_EQ(m.versions(0).version(), "1.0.0");
  EXPECT_EQ(m.config().ip().ipv4(), c_.ip);
  EXPECT_EQ(m.config().ip().prefix_length(), c_.prefix);
  EXPECT_EQ(m.config().gateway().ipv4(), c_.gateway);
  EXPECT_EQ(m.config().gateway().prefix_length(), c_.prefix);
  EXPECT_EQ(m.config().mac(), c_.mac);
  EXPECT_EQ(m.config().cif_id(), c_.cif);
  EXPECT_EQ(m.config().logical_switch_id(), c_.ls);
  // The identifier travels as text: 32 hexadecimal digits and 4 hyphens make 36 characters.
  EXPECT_EQ(m.config().logical_switch_id().size(), 36u);
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TarvelTest, AnUnknownContainerGets201After301Seconds) {
  LocalClient client(Path());
  ASSERT_TRUE(client.SendFrame(Request("1.0.0", "ns.unknown")));
  // The arrival has to be recorded at 1000 before the clock moves. A request taken after the step
  // would count from 1300 and would not expire at 1301.
  for (int i = 0; i < 1000 && Pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The limit is exclusive: at 1300 the request is 300 seconds old and still waits, at 1301 it is
  // answered.
  now_ += 300;
  adapter_->CheckTimeouts();
  EXPECT_EQ(Pending(), 1u);
  now_ += 1;
  adapter_->CheckTimeouts();
  const pb::CifConfigResponseMsg m = Answer(client.ReadFrame());
  EXPECT_EQ(m.result_code(), 201);
  EXPECT_EQ(m.versions_size(), 0);
  EXPECT_FALSE(m.has_config());
  EXPECT_TRUE(client.WaitClosed());
}

TEST_F(TarvelTest, TwoRequestsOnOneConnectionGetOneAnswerAnotherConnectionIsClosed) {
  Havlo::test::LogCapture logs;
  LocalClient first(Path());
  ASSERT_TRUE(first.SendFrame(Request("1.0.0", c_.app)));
  ASSERT_TRUE(first.SendFrame(Request("1.0.0", c_.app)));
  // Waiting for this line proves that both frames of the first connection were handled, so the
  // second connection's request is certain to meet an entry that already waits. On the same
  // connection a duplicate is only dropped.
  ASSERT_TRUE(logs.WaitFor("Duplicate message for container ns.pod-1"));
  LocalClient second(Path());
  ASSERT_TRUE(second.SendFrame(Request("1.0.0", c_.app)));
  EXPECT_TRUE(second.WaitClosed());  // closed without answer; the first request still waits
  EXPECT_EQ(Pending(), 1u);
  Apply(c_.All());
  adapter_->CheckTimeouts();
  EXPECT_EQ(Answer(first.ReadFrame()).result_code(), 200);
  EXPECT_FALSE(first.ReadFrame().has_value());  // one answer, then the close
}

TEST_F(TarvelTest, AFrameWithoutPayloadIsDroppedAndTheConnectionStaysOpen) {
  Havlo::test::LogCapture logs;
  Apply(c_.All());
  LocalClient client(Path());
  // An empty payload puts just the 4-byte length header on the wire. The request behind it is
  // still read from the right position, which its answer shows.
  ASSERT_TRUE(client.SendFrame(""));
  ASSERT_TRUE(client.SendFrame(Request("1.0.0", c_.app)));
  EXPECT_EQ(Answer(client.ReadFrame()).result_code(), 200);
  EXPECT_TRUE(logs.HasTag("errorCode:LX00302", "Message len 4 is smaller than header len 4"));
}

TEST_F(TarvelTest, AConnectionThatGoesDownDropsItsRequests) {
  {
    LocalClient client(Path());
    ASSERT_TRUE(client.SendFrame(Request("1.0.0", c_.app)));
    // The request must be waiting before the client goes out of scope; otherwise the later check
    // for 0 could pass without anything having been dropped.
    for (int i = 0; i < 1000 && Pending() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 1000 && Pending() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Pending(), 0u);
}

class TarvelBoundTest : public TarvelTest {
 protected:
  // The bound is set first because the base SetUp reads it before it starts the channel.
  void SetUp() override {
    bound_ = 2;
    TarvelTest::SetUp();
  }
};

TEST_F(TarvelBoundTest, PastTheBoundARequestGets201AtOnceAndTheOthersWait) {
  Havlo::test::LogCapture logs;
  LocalClient a(Path());
  // Held by pointer so that this one connection can be closed in the middle of the test.
  auto b = std::make_unique<LocalClient>(Path());
  ASSERT_TRUE(a.SendFrame(Request("1.0.0", "ns.a")));
  ASSERT_TRUE(b->SendFrame(Request("1.0.0", "ns.b")));
  // The two requests come over separate connections in no fixed order, and both must hold their
  // slots before ns.c arrives, or ns.c could take one itself.
  ASSERT_TRUE(Until([&] { return Pending() == 2; }));
  {
    LocalClient c(Path());
    ASSERT_TRUE(c.SendFrame(Request("1.0.0", "ns.c")));
    const pb::CifConfigResponseMsg m = Answer(c.ReadFrame());
    EXPECT_EQ(m.result_code(), 201);
    EXPECT_FALSE(m.has_config());
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_TRUE(logs.Contains("2 requests wait already, refuse container ns.c"));
  // A duplicate is still told apart first: closed without answer.
  LocalClient again(Path());
  ASSERT_TRUE(again.SendFrame(Request("1.0.0", "ns.a")));
  EXPECT_TRUE(again.WaitClosed());
  EXPECT_EQ(Pending(), 2u);
  // Room again once a request has gone with its connection.
  b.reset();
  ASSERT_TRUE(Until([&] { return Pending() == 1; }));
  LocalClient d(Path());
  ASSERT_TRUE(d.SendFrame(Request("1.0.0", "ns.d")));
  ASSERT_TRUE(Until([&] { return Pending() == 2; }));
  EXPECT_TRUE(d.Quiet(50));
}

// A pod agent that floods: its request past the bound gets the 201 answer and its connection is
// closed, which takes every request it still had waiting with it, so that another pod agent is
// served at once rather than after the time-out.
TEST_F(TarvelBoundTest, AFloodingConnectionThatIsClosedFreesItsSlotsAtOnce) {
  LocalClient flood(Path());
  // Frames of one connection are handled in order: ns.a and ns.b fill the two slots and ns.c is
  // the one refused.
  for (const char* app : {"ns.a", "ns.b", "ns.c"}) ASSERT_TRUE(flood.SendFrame(Request("1.0.0", app)));
  EXPECT_EQ(Answer(flood.ReadFrame()).result_code(), 201);
  EXPECT_TRUE(flood.WaitClosed());
  // The clock has not moved and CheckTimeouts was not called, so the slots came free through the
  // close and not through expiry.
  ASSERT_TRUE(Until([&] { return Pending() == 0; }));
  LocalClient other(Path());
  ASSERT_TRUE(other.SendFrame(Request("1.0.0", c_.app)));
  ASSERT_TRUE(Until([&] { return Pending() == 1; }));
  Apply(c_.All());
  adapter_->CheckTimeouts();
  EXPECT_EQ(Answer(other.ReadFrame()).result_code(), 200);
}

// The early request arrives at 1000 and the late one at 1100. At 1301 they are 301 and 201 seconds
// old, so only the early one ends; at 1401 the late one reaches 301.
TEST_F(TarvelTest, EachRequestTimesOutByItsOwnArrival) {
  LocalClient early(Path());
  ASSERT_TRUE(early.SendFrame(Request("1.0.0", "ns.early")));
  ASSERT_TRUE(Until([&] { return Pending() == 1; }));
  now_ += 100;
  LocalClient late(Path());
  ASSERT_TRUE(late.SendFrame(Request("1.0.0", "ns.late")));
  ASSERT_TRUE(Until([&] { return Pending() == 2; }));
  now_ += 201;  // 301 s after the first
  adapter_->CheckTimeouts();
  EXPECT_EQ(Answer(early.ReadFrame()).result_code(), 201);
  EXPECT_EQ(Pending(), 1u);
  EXPECT_TRUE(late.Quiet(50));
  now_ += 100;
  adapter_->CheckTimeouts();
  EXPECT_EQ(Answer(late.ReadFrame()).result_code(), 201);
  EXPECT_EQ(Pending(), 0u);
}

struct BadHeaderCase {
  // Becomes the suffix of the generated test name, so it must be unique and keep to letters,
  // digits and underscores.
  const char* name;
  int32_t length;
};

// TarvelTest is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class BadHeaderTest : public TarvelTest, public ::testing::WithParamInterface<BadHeaderCase> {};

// A lying length closes only its own connection; the other client is still served.
TEST_P(BadHeaderTest, ClosesOnlyThatConnection) {
  Apply(c_.All());
  LocalClient good(Path());
  ASSERT_TRUE(good.Connected());
  LocalClient bad(Path());
  const int32_t length = GetParam().length;
  // Only the four header bytes are sent, with no payload after them, so the connection must be
  // closed on the strength of the length alone.
  ASSERT_TRUE(bad.SendRaw(std::string(reinterpret_cast<const char*>(&length), sizeof length)));
  EXPECT_TRUE(bad.WaitClosed());
  ASSERT_TRUE(good.SendFrame(Request("1.0.0", c_.app)));
  EXPECT_EQ(Answer(good.ReadFrame()).result_code(), 200);
}

// The cases are an ordinary negative, the one negative whose sign cannot be flipped within 32
// bits, and the first length past the limit constant.
INSTANTIATE_TEST_SUITE_P(Lengths, BadHeaderTest,
                         ::testing::Values(BadHeaderCase{"Negative", -1}, BadHeaderCase{"Minimum", INT32_MIN},
                                           BadHeaderCase{"AboveTheBound",
                                                         int32_t(UdsServerConnection::kMaxPayloadLength + 1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Truncated and lying requests handed to the adapter in heap blocks of exactly their size.
TEST_F(TarvelTest, RequestsAreReadWithinTheirBytes) {
  const std::string full = Request("1.0.0", c_.app);
  std::string lying = full;
  // Byte 1 holds the length of the version submessage. It is 7 in a correct request (two bytes of
  // tag and length, five of "1.0.0"); 0x7f claims 127 bytes, more than the whole request has.
  lying[1] = 0x7f;
  // The explicit size of 3 is needed because a plain literal would end at the zero byte.
  std::string zeros = Request("1.0.0", std::string("a\0b", 3));
  struct Case {
    std::string bytes;
    int result;
  };
  // The version's length runs past the end; its fields are still decoded up to the end.
  std::vector<Case> cases{{lying, 0}, {zeros, 0}};
  // Cut before the version is whole: refused; after it: taken with what was decoded.
  const size_t versionEnd = 9;
  // Takes each proper prefix, from nothing up to one byte short. The version ends after 9 bytes: 2
  // for the outer tag and length, 2 for the inner ones, 5 for the text. A cut at 8 therefore gives
  // -1, and a cut at 9 gives 0 even though no AppID follows.
  for (size_t n = 0; n < full.size(); ++n) cases.push_back({full.substr(0, n), n < versionEnd ? -1 : 0});
  uint64_t connId = 100;
  for (const Case& c : cases) {
    // A std::string keeps a terminating zero behind its data, which could hide a read one byte too
    // far. A block of the exact size lets a memory checker report it; a size of 0 is valid for
    // new[].
    std::unique_ptr<char[]> block(new char[c.bytes.size()]);
    std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
    // Each case gets its own made-up connection id, since the adapter is called directly and no
    // socket stands behind it.
    ++connId;
    EXPECT_EQ(adapter_->OnMessage(connId, block.get(), c.bytes.size()), c.result) << c.bytes.size();
  }
  // The AppID with a zero byte was read in full: the same AppID again is its duplicate.
  Havlo::test::LogCapture logs;
  std::unique_ptr<char[]> again(new char[zeros.size()]);
  std::memcpy(again.get(), zeros.data(), zeros.size());
  // This is the last case's id, not the one the AppID first came with, so the duplicate is
  // recognised by the AppID. Had the name been cut at the zero byte, the log would show only "a".
  EXPECT_EQ(adapter_->OnMessage(connId, again.get(), zeros.size()), 0);
  EXPECT_TRUE(logs.Contains("Duplicate message for container a\\000b"));
}

// The link's own frame handling, with an adapter that records what it is given.
class RecordingAdapter : public MessageAdapter {
 public:
  void Start(uint32_t) override {}
  void Stop() override {}
  // The payload is copied because the caller may free its block as soon as the call returns. It is
  // stored with its length, so zero bytes survive.
  int OnMessage(const uint64_t& connId, const char* payload, uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back({connId, std::string(payload, length)});
    return 0;
  }
  void ClearConnection(const uint64_t& connId) override {
    std::lock_guard<std::mutex> lock(mutex);
    cleared.push_back(connId);
  }
  void SetCommandRunner(const CommandRunner&) override {}
  void SetFlowChecker(const FlowChecker&) override {}
  void ProcessRequests() override {}
  void ProcessReplies() override {}
  bool GetCifConfig(const std::string&, CIFConfigEntry*) override { return false; }
  void CheckTimeouts() override {}
  void BuildVersionFailReply(std::string*) override {}
  bool IsVersionSupported(const std::string&) override { return true; }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  size_t Cleared() {
    std::lock_guard<std::mutex> lock(mutex);
    return cleared.size();
  }

  // Guards both vectors, which the link fills while the test polls. Tests index them directly only
  // after Count() or Cleared() has reached the number they expect.
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::string>> messages;
  std::vector<uint64_t> cleared;
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_ = UDSLink::Create("/var/run/ostrad/test/link.sock");
    // The adapter is set before Start so that the first frame already has a receiver. The link
    // keeps a plain pointer to it, and adapter_ is declared before link_ so that it is destroyed
    // after it.
    link_->SetAdapter(&adapter_);
    link_->Start();
  }
  void TearDown() override { link_->Stop(); }
  template <class Done>
  static bool Until(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  Havlo::test::TempRoot root_;
  ScopedDebugLogs debug_;
  RecordingAdapter adapter_;
  boost::shared_ptr<UDSLink> link_;
};

TEST_F(LinkTest, AConnectionIsKnownFromItsFirstFrameAndRepliesCarryTheLengthInHostOrder) {
  Havlo::test::LogCapture logs;
  LocalClient a(link_->Path());
  LocalClient b(link_->Path());
  ASSERT_TRUE(a.Connected() && b.Connected());
  // Both connections must be up first, or the list of known ones would be empty merely because
  // nothing had been accepted yet.
  ASSERT_TRUE(Until([&] { return logs.Count("connection status change to up") == 2; }));
  EXPECT_TRUE(UdsLinkTestPeer(*link_).KnownConnections().empty());
  link_->Send(1, "x", 1);  // no frame yet from either
  EXPECT_TRUE(logs.HasTag("errorCode:LX00301", "Connection 1 already down!"));
  ASSERT_TRUE(a.SendFrame("hello"));
  ASSERT_TRUE(b.SendFrame(std::string("a\0b", 3)));
  ASSERT_TRUE(Until([&] { return adapter_.Count() == 2; }));
  // Frames of two clients may arrive in either order, so the ids are matched to clients by
  // payload. Two entries also prove that the ids differ.
  std::map<uint64_t, std::string> byConn;
  for (const auto& [id, payload] : adapter_.messages) byConn[id] = payload;
  ASSERT_EQ(byConn.size(), 2u);
  // Each answer reaches only the connection it names.
  for (const auto& [id, payload] : byConn) {
    const std::string answer = "re:" + payload;
    link_->Send(id, answer.data(), answer.size());
  }
  const auto fromA = a.ReadFrame();
  const auto fromB = b.ReadFrame();
  ASSERT_TRUE(fromA && fromB);
  EXPECT_EQ(*fromA, "re:hello");
  // Three bytes of "re:" and three of payload; the zero byte must not shorten the answer.
  EXPECT_EQ(*fromB, std::string("re:a\0b", 6));
}

TEST_F(LinkTest, DownIsReportedOnceForKnownConnectionsAlsoAfterClose) {
  auto a = std::make_unique<LocalClient>(link_->Path());
  auto b = std::make_unique<LocalClient>(link_->Path());
  ASSERT_TRUE(a->SendFrame("1"));
  // Waiting between the two sends fixes the order, so messages[0] belongs to a and messages[1] to
  // b.
  ASSERT_TRUE(Until([&] { return adapter_.Count() == 1; }));
  ASSERT_TRUE(b->SendFrame("2"));
  ASSERT_TRUE(Until([&] { return adapter_.Count() == 2; }));
  const uint64_t idA = adapter_.messages[0].first;
  const uint64_t idB = adapter_.messages[1].first;
  // Closed by the link: unknown at once, and its down event clears it at the adapter.
  link_->Close(idA);
  EXPECT_TRUE(a->WaitClosed());
  ASSERT_TRUE(Until([&] { return adapter_.Cleared() == 1; }));
  EXPECT_EQ(adapter_.cleared[0], idA);
  std::make_unique<LocalClient>(link_->Path()).reset();  // never sends a frame: never reported
  b.reset();
  ASSERT_TRUE(Until([&] { return adapter_.Cleared() == 2; }));
  EXPECT_EQ(adapter_.cleared[1], idB);
  // Both connections are gone by now. Using their ids again only logs, and must not report either
  // of them down a second time.
  Havlo::test::LogCapture logs;
  link_->Send(idB, "x", 1);
  link_->Close(idA);
  EXPECT_TRUE(logs.HasTag("errorCode:LX00301", "Receive message from host agent, Connection"));
  EXPECT_TRUE(logs.HasTag("errorCode:LX00301", "Try close connection, Connection"));
  EXPECT_EQ(adapter_.Cleared(), 2u);
}

// Frames handed to the link in heap blocks of exactly their size: header only, header and a
// short payload.
TEST_F(LinkTest, FramesAreReadWithinTheirBytes) {
  Havlo::test::LogCapture logs;
  // Sizes 0, 1 and 3 are shorter than the header and 4 is a header without payload, which makes
  // the four log lines below. Sizes 5 and 9 deliver payloads of 1 and 5 bytes.
  for (size_t size : {0u, 1u, 3u, 4u, 5u, 9u}) {
    std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
    const int32_t length = static_cast<int32_t>(size > 4 ? size - 4 : 0);
    if (size >= 4) std::memcpy(block.get(), &length, 4);
    for (size_t i = 4; i < size; ++i) block[i] = 'p';
    link_->OnMessage(7, block.get(), size);
  }
  EXPECT_EQ(logs.Count("is smaller than header len 4"), 4u);
  ASSERT_EQ(adapter_.Count(), 2u);
  EXPECT_EQ(adapter_.messages[0].second, "p");
  EXPECT_EQ(adapter_.messages[1].second, "ppppp");
  char header[4];
  for (int32_t length : {-1, 0, 5, INT32_MIN}) {
    std::memcpy(header, &length, 4);
    // A negative length maps to the largest size_t, so a comparison with an upper limit refuses it
    // without a separate sign check.
    const size_t expect = length < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(length);
    boost::asio::io_context io;
    Common::EndpointMutex mutex;
    // The connection is never started; it exists only to decode headers.
    UdsServerConnection c(io, nullptr, &mutex);
    EXPECT_EQ(c.PayloadLength(header, 4), expect) << length;
  }
}

}  // namespace
}  // namespace xal::Lattix
