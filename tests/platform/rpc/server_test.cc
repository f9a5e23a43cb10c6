// RPC servers on the provider's loop, driven by the blocking client and by raw sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ostrad/xal/rpc.pb.h"
#include "platform/provider/AsioXalProvider.h"
#include "platform/rpc/BlockingClient.h"
#include "platform/rpc/DaemonHealthService.h"
#include "platform/rpc/Frame.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace {

using namespace std::chrono_literals;
using ostrad::xal::rpc::FrameMsg;
using ostrad::xal::rpc::HealthEchoRequestMsg;
using ostrad::xal::rpc::HealthEchoResponseMsg;
using xal::rpc::AppStatus;
using xal::rpc::BlockingClient;

// Answers "Hold" only when the test says so (from the test's thread), streams on "Stream";
// "Watch", a server stream, stays open until the test writes on it or ends it.
class HoldService : public xal::rpc::ServiceBase {
 public:
  const char* service() const override { return "test.Hold"; }
  bool IsServerStream(const std::string& method) const override { return method == "Watch"; }
  void Dispatch(const xal::rpc::ServerContext& context, const std::string& method, const std::string&,
                const xal::rpc::CallHandle& call) override {
    xal::LockGuard lock(mutex);
    lastPeerEndpointId = context.peerEndpointId;
    if (method == "Stream") {
      HealthEchoRequestMsg part;
      part.set_requester("one");
      call->Write(part);
      part.set_requester("two");
      call->Write(part);
      call->Reply(HealthEchoRequestMsg());
      return;
    }
    (method == "Watch" ? watched : held).push_back(call);
  }
  xal::Mutex mutex;
  std::vector<xal::rpc::CallHandle> held XAL_GUARDED_BY(mutex);
  std::vector<xal::rpc::CallHandle> watched XAL_GUARDED_BY(mutex);
  std::string lastPeerEndpointId XAL_GUARDED_BY(mutex);
};

class RpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrad::xal::ProductVersionMsg version;
    version.set_major_version(2);
    version.set_minor_version(3);
    health_ = std::make_unique<xal::DaemonHealthService>(version);
  }
  void TearDown() override { StopLoop(); }

  // Builds the server on the loop's thread before the loop runs, as the daemon does.
  void StartServer(xal::rpc::RpcServiceOptions holdOptions = {}) {
    server_ = provider_.rpc()
                  .NewServerBuilder()
                  .AddListeningEndpoint("tcp://127.0.0.1:0")
                  .AddLocalEndpointId("xal-havlo")
                  .RegisterService(health_.get(), xal::rpc::RpcServiceOptions{1, 0})
                  .RegisterService(&hold_, holdOptions)
                  .BuildStarted();
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(server_->ListeningEndpoints().size(), 1u);
    endpoint_ = server_->ListeningEndpoints()[0];
    ASSERT_NE(endpoint_.port(), 0);
    loop_ = std::thread([this]() { provider_.Run(1); });
  }
  void StopLoop() {
    provider_.Stop();
    if (loop_.joinable()) loop_.join();
    server_.reset();
  }

  xal::rpc::Status Echo(BlockingClient& client, HealthEchoResponseMsg* reply) {
    HealthEchoRequestMsg request;
    request.set_requester("test");
    return client.Call(xal::DaemonHealthService::kServiceName, "Echo", request, reply, 5s);
  }

  xal::AsioXalProvider provider_{{}, {}, "test"};
  std::unique_ptr<xal::DaemonHealthService> health_;
  HoldService hold_;
  std::unique_ptr<xal::rpc::Server> server_;
  xal::net::Endpoint endpoint_;
  std::thread loop_;
};

TEST_F(RpcServerTest, HealthEchoAnswersVersionAndEndpointId) {
  StartServer();
  BlockingClient client(endpoint_, "sha");
  HealthEchoResponseMsg reply;
  ASSERT_TRUE(Echo(client, &reply).ok());
  EXPECT_EQ(reply.version().major_version(), 2u);
  EXPECT_EQ(reply.version().minor_version(), 3u);
  EXPECT_EQ(reply.endpoint_id(), "xal-havlo");
  // The same connection serves the next call.
  reply.Clear();
  ASSERT_TRUE(Echo(client, &reply).ok());
  EXPECT_EQ(reply.version().minor_version(), 3u);
}

// Raw frames for what the blocking client does not send.
class RawClient {
 public:
  explicit RawClient(const xal::net::Endpoint& endpoint) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port());
    ::inet_pton(AF_INET, endpoint.address().c_str(), &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  bool SendRequest(uint64_t id, const std::string& service, const std::string& method, const std::string& payload) {
    FrameMsg f;
    f.set_kind(FrameMsg::REQUEST);
    f.set_call_id(id);
    f.set_service(service);
    f.set_method(method);
    f.set_payload(payload);
    f.set_endpoint_id("raw");
    return Send(xal::rpc::EncodeFrame(f));
  }
  // Reads one frame; false on close or after 5 s.
  bool Read(FrameMsg& out) {
    unsigned char header[4];
    if (!ReadExact(header, 4)) return false;
    uint32_t length = 0;
    if (!xal::rpc::DecodeFrameLength(header, length)) return false;
    std::string body(length, '\0');
    if (!ReadExact(body.data(), length)) return false;
    return out.ParseFromString(body);
  }
  // The call id and status code of the next frame; (0, -2) when none comes.
  std::pair<uint64_t, int32_t> Answer() {
    FrameMsg f;
    if (!Read(f)) return {0, -2};
    return {f.call_id(), f.status_code()};
  }
  // True when the server closed the connection (reads end) within 5 s.
  bool Closed() {
    char c;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool ReadExact(void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return false;
      const ssize_t r = ::recv(fd_, static_cast<char*>(buf) + done, n - done, 0);
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(RpcServerTest, OpenCallLimitRefusesExtraCallsUntilOneEnds) {
  StartServer(xal::rpc::RpcServiceOptions{1, 0});
  RawClient raw(endpoint_);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.SendRequest(1, "test.Hold", "Hold", ""));
  ASSERT_TRUE(raw.SendRequest(2, "test.Hold", "Hold", ""));
  FrameMsg frame;
  ASSERT_TRUE(raw.Read(frame));
  EXPECT_EQ(frame.call_id(), 2u);
  EXPECT_EQ(frame.status_code(), AppStatus::kResourceExhausted);

  // The held call is answered from this thread, not the loop's.
  std::vector<xal::rpc::CallHandle> held;
  {
    xal::LockGuard lock(hold_.mutex);
    held = hold_.held;
    EXPECT_EQ(hold_.lastPeerEndpointId, "raw");
  }
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->status().code, -1);
  EXPECT_TRUE(held[0]->Finish(AppStatus::FAILED_PRECONDITION("not yet")));
  EXPECT_FALSE(held[0]->Reply(HealthEchoRequestMsg()));  // a call ends once
  ASSERT_TRUE(raw.Read(frame));
  EXPECT_EQ(frame.call_id(), 1u);
  EXPECT_EQ(frame.status_code(), AppStatus::kFailedPrecondition);
  EXPECT_EQ(frame.status_text(), "not yet");

  // With the first call ended, a new one is accepted again.
  ASSERT_TRUE(raw.SendRequest(3, "test.Hold", "Hold", ""));
  ASSERT_TRUE(raw.SendRequest(4, "test.Hold", "Hold", ""));
  ASSERT_TRUE(raw.Read(frame));
  EXPECT_EQ(frame.call_id(), 4u);
  EXPECT_EQ(frame.status_code(), AppStatus::kResourceExhausted);
}

// The limit counts the unary calls only: server streams stay open beside them, and a new
// stream is taken while an older one is open.
TEST_F(RpcServerTest, ServerStreamsAreNotCountedAgainstTheOpenCallLimit) {
  StartServer(xal::rpc::RpcServiceOptions{1, 0});
  RawClient raw(endpoint_);
  ASSERT_TRUE(raw.connected());
  using Answer = std::pair<uint64_t, int32_t>;
  for (uint64_t id = 1; id <= 4; ++id) ASSERT_TRUE(raw.SendRequest(id, "test.Hold", id <= 2 ? "Watch" : "Hold", ""));
  EXPECT_EQ(raw.Answer(), Answer(4, AppStatus::kResourceExhausted));
  std::vector<xal::rpc::CallHandle> held, watched;
  {
    xal::LockGuard lock(hold_.mutex);
    held = hold_.held;
    watched = hold_.watched;
  }
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(watched.size(), 2u);
  HealthEchoRequestMsg part;
  part.set_requester("first");
  EXPECT_TRUE(watched[0]->Write(part));
  FrameMsg frame;
  ASSERT_TRUE(raw.Read(frame));
  EXPECT_EQ(frame.kind(), FrameMsg::STREAM_MESSAGE);
  EXPECT_EQ(frame.call_id(), 1u);
  // Ending a stream frees nothing of the limit; ending the unary call does.
  EXPECT_TRUE(watched[1]->Finish(AppStatus::CANCELLED("replaced")));
  EXPECT_EQ(raw.Answer(), Answer(2, AppStatus::kCancelled));
  ASSERT_TRUE(raw.SendRequest(5, "test.Hold", "Hold", ""));
  EXPECT_EQ(raw.Answer(), Answer(5, AppStatus::kResourceExhausted));
  EXPECT_TRUE(held[0]->Reply(HealthEchoRequestMsg()));
  EXPECT_EQ(raw.Answer(), Answer(3, 0));
  // Call 6 now takes the free place, so call 7 is the one refused.
  ASSERT_TRUE(raw.SendRequest(6, "test.Hold", "Hold", ""));
  ASSERT_TRUE(raw.SendRequest(7, "test.Hold", "Hold", ""));
  EXPECT_EQ(raw.Answer(), Answer(7, AppStatus::kResourceExhausted));
  xal::LockGuard lock(hold_.mutex);
  EXPECT_EQ(hold_.held.size(), 2u);
}

// A call whose connection is lost has ended with it: its status says so, and it sends nothing.
TEST_F(RpcServerTest, ACallOfALostConnectionReadsAsEnded) {
  StartServer();
  std::vector<xal::rpc::CallHandle> calls;
  {
    RawClient raw(endpoint_);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.SendRequest(1, "test.Hold", "Watch", ""));
    ASSERT_TRUE(raw.SendRequest(2, "test.Hold", "Hold", ""));
    ASSERT_TRUE(raw.SendRequest(3, "no.Such", "Echo", ""));
    EXPECT_EQ(raw.Answer(), (std::pair<uint64_t, int32_t>(3, AppStatus::kUnimplemented)));  // 1 and 2 are held
    {
      xal::LockGuard lock(hold_.mutex);
      calls = {hold_.watched.at(0), hold_.held.at(0)};
    }
    for (const auto& call : calls) EXPECT_EQ(call->status().code, -1);
  }
  // The server learns of the close on its loop; the wait only guards against a hang.
  for (int i = 0; i < 5000 && calls[1]->status().code == -1; ++i) std::this_thread::sleep_for(1ms);
  for (const auto& call : calls) {
    EXPECT_EQ(call->status().code, AppStatus::kUnavailable);
    EXPECT_EQ(call->status().text, "connection lost");
  }
  HealthEchoRequestMsg part;
  EXPECT_FALSE(calls[0]->Write(part));
  EXPECT_FALSE(calls[1]->Reply(part));
}

TEST_F(RpcServerTest, StreamMessagesPrecedeTheAnswer) {
  StartServer();
  BlockingClient client(endpoint_, "sha");
  std::vector<std::string> stream;
  HealthEchoRequestMsg reply;
  ASSERT_TRUE(client.Call("test.Hold", "Stream", HealthEchoRequestMsg(), &reply, 5s, &stream).ok());
  ASSERT_EQ(stream.size(), 2u);
  HealthEchoRequestMsg part;
  ASSERT_TRUE(part.ParseFromString(stream[1]));
  EXPECT_EQ(part.requester(), "two");
}

TEST_F(RpcServerTest, BadFramesCloseOnlyTheirConnection) {
  StartServer();
  const std::string badFrames[] = {
      std::string("\x00\x00\x00\x00", 4),                   // empty frame
      std::string("\x00\x41\x00\x00", 4),                   // above the limit
      std::string("\x00\x00\x00\x03\xff\xff\xff", 7),       // not a FrameMsg
      std::string("\x00\x00\x00\x02\x08\x01", 6),           // no call id
  };
  for (const auto& bytes : badFrames) {
    RawClient raw(endpoint_);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(bytes));
    EXPECT_TRUE(raw.Closed());
  }
  BlockingClient client(endpoint_, "sha");
  HealthEchoResponseMsg reply;
  EXPECT_TRUE(Echo(client, &reply).ok());
}

TEST_F(RpcServerTest, UnknownNamesAndBadRequestsAreRefusedWithTheirStatus) {
  StartServer();
  RawClient raw(endpoint_);
  ASSERT_TRUE(raw.connected());
  struct Case {
    const char* service;
    const char* method;
    std::string payload;
    int code;
  };
  const Case cases[] = {
      {"no.Such", "Echo", "", AppStatus::kUnimplemented},
      {xal::DaemonHealthService::kServiceName, "Nope", "", AppStatus::kUnimplemented},
      // Field 1 announced as 10 bytes long, none follow.
      {xal::DaemonHealthService::kServiceName, "Echo", std::string("\x0a\x0a", 2), AppStatus::kInvalidArgument},
      {xal::DaemonHealthService::kServiceName, "Echo", "", 0},
  };
  uint64_t id = 100;
  for (const auto& c : cases) {
    ASSERT_TRUE(raw.SendRequest(++id, c.service, c.method, c.payload));
    FrameMsg frame;
    ASSERT_TRUE(raw.Read(frame)) << c.service << " " << c.method;
    EXPECT_EQ(frame.kind(), FrameMsg::RESPONSE);
    EXPECT_EQ(frame.call_id(), id);
    EXPECT_EQ(frame.status_code(), c.code) << c.service << " " << c.method;
  }
}

TEST_F(RpcServerTest, CallDroppedByTheServiceIsCancelled) {
  StartServer();
  RawClient raw(endpoint_);
  ASSERT_TRUE(raw.SendRequest(9, "test.Hold", "Hold", ""));
  xal::rpc::CallHandle call;
  for (int i = 0; i < 10000 && !call; ++i) {
    {
      xal::LockGuard lock(hold_.mutex);
      if (!hold_.held.empty()) {
        call = hold_.held.back();
        hold_.held.clear();
      }
    }
    if (!call) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(call);
  call.reset();
  FrameMsg frame;
  ASSERT_TRUE(raw.Read(frame));
  EXPECT_EQ(frame.call_id(), 9u);
  EXPECT_EQ(frame.status_code(), AppStatus::kCancelled);
}

TEST_F(RpcServerTest, ClientReportsUnreachableAndSilentServers) {
  StartServer();
  {
    BlockingClient client(endpoint_, "sha");
    HealthEchoRequestMsg reply;
    EXPECT_EQ(client.Call("test.Hold", "Hold", HealthEchoRequestMsg(), &reply, 200ms).code,
              AppStatus::kDeadlineExceeded);
    EXPECT_FALSE(client.Connected());
  }
  const auto endpoint = endpoint_;
  StopLoop();  // the server is gone: nothing listens on its port any more
  BlockingClient client(endpoint, "sha");
  HealthEchoResponseMsg reply;
  EXPECT_EQ(Echo(client, &reply).code, AppStatus::kUnavailable);
}

TEST_F(RpcServerTest, BuildFailsWhenTheEndpointIsTakenOrBad) {
  StartServer();
  for (const char* endpoint : {"tcp://127.0.0.1:0x", "tcp://999.0.0.1:1"}) {
    EXPECT_EQ(provider_.rpc()
                  .NewServerBuilder()
                  .AddListeningEndpoint(endpoint)
                  .RegisterService(health_.get(), {})
                  .BuildStarted(),
              nullptr)
        << endpoint;
  }
  EXPECT_EQ(provider_.rpc()
                .NewServerBuilder()
                .AddListeningEndpoint(endpoint_.ToString())
                .RegisterService(health_.get(), {})
                .BuildStarted(),
            nullptr);
  EXPECT_EQ(provider_.rpc().NewServerBuilder().AddListeningEndpoint("tcp://127.0.0.1:0").BuildStarted(), nullptr);
}

}  // namespace
