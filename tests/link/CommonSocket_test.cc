#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "link/CommonConnection.h"
#include "link/CommonUdsServer.h"
#include "tests/support/link/CommonSocketTestPeer.h"
#include "tests/support/link/UdsTestClient.h"
#include "tests/support/runtime/LogCapture.h"

namespace {

using Havlo::test::LogCapture;
using Havlo::test::UdsTestClient;
using Havlo::test::WaitUntil;

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A frame of the test protocol: 4-byte big-endian payload length, then the payload.
std::string Frame(const std::string& payload) { return Be32(static_cast<uint32_t>(payload.size())) + payload; }

std::atomic<int> g_destroyed{0};

class LengthPrefixedConnection : public Common::UdsConnection {
 public:
  static constexpr size_t kMaxPayload = 2u << 20;
  using Common::UdsConnection::UdsConnection;
  ~LengthPrefixedConnection() override { ++g_destroyed; }
  size_t HeaderLength() override { return 4; }
  size_t PayloadLength(const char* h, size_t) override {
    const auto* b = reinterpret_cast<const unsigned char*>(h);
    return (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
  }
  size_t MaxPayloadLength() override { return kMaxPayload; }
};

struct Event {
  unsigned long id;
  bool up;
};

class RecordingListener : public Common::UdsConnectionListener {
 public:
  void OnConnectionStatus(const unsigned long& id, bool up) override {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back({id, up});
  }
  void OnMessage(const unsigned long& id, const char* data, size_t len) override {
    std::lock_guard<std::mutex> g(mu_);
    frames_.emplace_back(id, std::string(data, len));
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  std::vector<std::pair<unsigned long, std::string>> Frames() {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
  }
  size_t Count(bool up) {
    size_t n = 0;
    for (const Event& e : Events()) n += e.up == up;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::pair<unsigned long, std::string>> frames_;
};

// A server on its own event-loop thread, with the connections its factory made.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xal-h5-sock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/srv.sock";
    g_destroyed = 0;
    listener_ = boost::make_shared<RecordingListener>();
    server_ = boost::make_shared<Common::UdsServer>(
        io_, Common::UdsServer::Endpoint(path_), 1UL, &mutex_,
        [this](boost::asio::io_context& io, Common::UdsEndPoint* ep, Common::EndpointMutex* mu) {
          auto* c = new LengthPrefixedConnection(io, ep, mu);
          std::lock_guard<std::mutex> g(madeMu_);
          made_.push_back(c);
          return c;
        });
    server_->AddListener(listener_);
  }

  void StartLoop() {
    loop_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    if (server_) {
      server_->Close(true);
      work_.reset();
      if (loop_.joinable()) loop_.join();
      server_.reset();
    }
    std::filesystem::remove_all(dir_);
  }

  // The connection with that id, while it is connected (the server owns it).
  LengthPrefixedConnection* Made(unsigned long id) {
    std::lock_guard<std::mutex> g(madeMu_);
    for (auto* c : made_)
      if (c->Id() == id) return c;
    return nullptr;
  }

  bool WaitUp(size_t n) {
    return WaitUntil([&] { return listener_->Count(true) >= n; });
  }
  bool WaitFrames(size_t n) {
    return WaitUntil([&] { return listener_->Frames().size() >= n; });
  }

  LogCapture logs_;
  Havlo::test::ScopedLogLevel level_{Havlo::kLogDebug};
  std::string dir_, path_;
  Common::EndpointMutex mutex_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::io_context::work> work_ = std::make_unique<boost::asio::io_context::work>(io_);
  std::thread loop_;
  boost::shared_ptr<RecordingListener> listener_;
  boost::shared_ptr<Common::UdsServer> server_;
  std::mutex madeMu_;
  std::vector<LengthPrefixedConnection*> made_;
};

// ---- receive buffer ----

struct BufferStep {
  size_t keep, needed, capacity;
};

TEST(ReceiveBufferTest, GrowsByDoublingAndShrinksBackFromFarLarger) {
  const std::vector<std::vector<BufferStep>> cases = {
      {{0, 0, 1024}},
      {{0, 4, 1024}, {4, 4 + 1020, 1024}},
      {{0, 1025, 2048}},
      {{0, 5000, 8192}},
      {{0, 4, 1024}, {4, 4 + 3000, 4096}, {0, 4, 1024}},
      {{0, 4, 1024}, {4, 4 + (1u << 20), 2u << 20}, {0, 4, 1024}},
      {{0, 4096, 4096}, {0, 2000, 2000}},  // far larger than needed: shrinks to needed
      {{0, 4096, 4096}, {0, 2048, 4096}},  // exactly twice: kept
      {{0, 4096, 4096}, {0, 0, 4096}},     // nothing needed: kept
      {{0, 2048, 2048}, {0, 600, 1024}},   // never below 1024
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Common::ReceiveBuffer buf;
    for (const BufferStep& s : cases[i]) {
      char* at = buf.Ensure(s.keep, s.needed);
      EXPECT_EQ(buf.Capacity(), s.capacity) << "case " << i << " needed " << s.needed;
      EXPECT_EQ(at, buf.Data() + s.keep);
    }
  }
}

TEST(ReceiveBufferTest, KeptBytesSurviveGrowthAndShrink) {
  Common::ReceiveBuffer buf;
  std::memcpy(buf.Ensure(0, 4), "HDR!", 4);
  buf.Ensure(4, 4 + 100000);
  EXPECT_EQ(std::string(buf.Data(), 4), "HDR!");
  buf.Ensure(4, 8);
  EXPECT_EQ(buf.Capacity(), 1024u);
  EXPECT_EQ(std::string(buf.Data(), 4), "HDR!");
}

// ---- frames ----

TEST_F(ServerTest, DeliversWholeFramesOfEverySizeInOrder) {
  server_->Listen();
  StartLoop();
  UdsTestClient client(path_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitUp(1));

  const std::vector<std::string> payloads = {"", "x", std::string(5000, 'b'), std::string(1u << 20, 'm'), "tail"};
  std::string wire;
  for (const auto& p : payloads) wire += Frame(p);
  ASSERT_TRUE(client.Write(wire));
  ASSERT_TRUE(WaitFrames(payloads.size()));
  const auto frames = listener_->Frames();
  ASSERT_EQ(frames.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(frames[i].first, 1u);
    EXPECT_EQ(frames[i].second, Frame(payloads[i])) << "frame " << i;
  }
  // After the 1 MB frame the buffer went back to 1024 bytes for the next header.
  EXPECT_TRUE(logs_.Contains("Shrinking buffer size from 2097152 to 1024"));
  EXPECT_EQ(Common::TcpConnectionTestPeer(*Made(1)).BufferCapacity(), 1024u);
}

TEST_F(ServerTest, IdsCountUpAndAreNeverReused) {
  server_->Listen();
  StartLoop();
  for (unsigned long expected = 1; expected <= 3; ++expected) {
    UdsTestClient client(path_);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitUp(expected));
    EXPECT_EQ(listener_->Events().back().id, expected);
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return listener_->Count(false) == expected; }));
  }
  EXPECT_EQ(Common::UdsServerTestPeer(*server_).ConnectionCount(), 0u);
}

TEST_F(ServerTest, QueuedAndDirectSendsArriveInOrder) {
  server_->Listen();
  StartLoop();
  UdsTestClient client(path_);
  ASSERT_TRUE(WaitUp(1));
  const std::string big(200000, 'd');  // several 65536-byte direct writes
  server_->AsyncSend(1, "first", 5);
  server_->AsyncSend(1, "second", 6);
  EXPECT_EQ(client.Read(11), "firstsecond");
  server_->Send(1, big.data(), big.size());
  EXPECT_EQ(client.Read(big.size()), big);
  // Unknown ids send nothing and throw nothing.
  server_->AsyncSend(9, "x", 1);
  server_->Send(9, "x", 1);
}

TEST_F(ServerTest, OneDownEventEvenWhenReadAndWriteBothFail) {
  server_->Listen();
  StartLoop();
  auto client = std::make_unique<UdsTestClient>(path_);
  ASSERT_TRUE(WaitUp(1));
  // The client never reads: the write stays outstanding when it goes.
  const std::string huge(8u << 20, 'w');
  server_->AsyncSend(1, huge.data(), huge.size());
  client.reset();
  // The pending accept holds one more connection; the closed one must be destroyed.
  ASSERT_TRUE(WaitUntil([] { return g_destroyed.load() == 1; }));
  EXPECT_EQ(listener_->Count(false), 1u);
  EXPECT_EQ(Common::UdsServerTestPeer(*server_).ConnectionCount(), 0u);
  // Sending to the gone connection drops the message silently.
  server_->AsyncSend(1, "late", 4);
}

TEST_F(ServerTest, OversizedHeaderClosesOnlyThatConnection) {
  server_->Listen();
  StartLoop();
  struct Case {
    uint32_t claimed;
    bool accepted;
  };
  const Case cases[] = {{0xFFFFFFFFu, false}, {LengthPrefixedConnection::kMaxPayload + 1, false},
                        {LengthPrefixedConnection::kMaxPayload, true}};
  size_t ups = 0, frames = 0;
  for (const Case& c : cases) {
    UdsTestClient client(path_);
    ASSERT_TRUE(WaitUp(++ups));
    if (c.accepted) {
      ASSERT_TRUE(client.Write(Frame(std::string(c.claimed, 'k'))));
      ASSERT_TRUE(WaitFrames(++frames));
      continue;
    }
    ASSERT_TRUE(client.Write(Be32(c.claimed)));
    EXPECT_TRUE(client.WaitClosed()) << c.claimed;
    ASSERT_TRUE(WaitUntil([&] { return listener_->Count(false) == ups; }));
    EXPECT_TRUE(logs_.Contains("exceeds the limit"));
  }
  EXPECT_EQ(listener_->Frames().size(), 1u);
}

// Whether the connections' mutex was free for another thread while the down event was reported
// (a listener may wait there for a lock whose holder waits for the mutex, e.g. a reply being sent).
class MutexProbeListener : public Common::UdsConnectionListener {
 public:
  explicit MutexProbeListener(Common::EndpointMutex& mutex) : mutex_(mutex) {}
  void OnConnectionStatus(const unsigned long&, bool up) override {
    if (up) return;
    bool free = false;
    std::thread other([&] {
      if (mutex_.try_lock()) {
        free = true;
        mutex_.unlock();
      }
    });
    other.join();
    std::lock_guard<std::mutex> g(mu_);
    downs_.push_back(free);
  }
  void OnMessage(const unsigned long&, const char*, size_t) override {}
  std::vector<bool> Downs() {
    std::lock_guard<std::mutex> g(mu_);
    return downs_;
  }

 private:
  Common::EndpointMutex& mutex_;
  std::mutex mu_;
  std::vector<bool> downs_;
};

TEST_F(ServerTest, DownEventsAreReportedWithoutTheMutexHeld) {
  auto probe = boost::make_shared<MutexProbeListener>(mutex_);
  server_->AddListener(probe);
  server_->Listen();
  StartLoop();
  struct Case {
    const char* name;
    bool oversized;  // else the client goes
  };
  const Case cases[] = {{"oversized header", true}, {"client closes", false}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_unique<UdsTestClient>(path_);
    ASSERT_TRUE(WaitUp(++n));
    if (c.oversized) {
      ASSERT_TRUE(client->Write(Be32(0xFFFFFFFFu)));
      EXPECT_TRUE(client->WaitClosed());
    } else {
      client.reset();
    }
    ASSERT_TRUE(WaitUntil([&] { return probe->Downs().size() == n; }));
    EXPECT_TRUE(probe->Downs().back());
  }
}

TEST_F(ServerTest, StopOfUnknownIdWarnsAndChangesNothing) {
  server_->Listen();
  StartLoop();
  UdsTestClient client(path_);
  ASSERT_TRUE(WaitUp(1));
  server_->Stop(7);
  EXPECT_TRUE(logs_.Contains("UdsServer(" + path_ + "):Stop, cannot find 7"));
  EXPECT_EQ(Common::UdsServerTestPeer(*server_).ConnectionCount(), 1u);
  server_->Stop(1);
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return listener_->Count(false) == 1; }));
}

// A connection stopped from another thread is closed on the event loop, never on the caller's
// thread, where it could race with the loop starting the next read on the socket.
TEST_F(ServerTest, StopFromAnotherThreadClosesOnTheEventLoop) {
  server_->Listen();
  StartLoop();
  UdsTestClient client(path_);
  ASSERT_TRUE(WaitUp(1));
  std::promise<void> release;
  std::promise<void> held;
  boost::asio::post(io_, [&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();  // the loop is busy until released
  server_->Stop(1);
  EXPECT_TRUE(Made(1)->IsOpen());
  release.set_value();
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return listener_->Count(false) == 1; }));
}

TEST_F(ServerTest, ListenReplacesStaleSocketFileAndSetsItsMode) {
  { std::ofstream(path_) << "stale"; }
  server_->SetSocketMode(S_IRUSR | S_IWUSR);
  server_->Listen();
  StartLoop();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  UdsTestClient client(path_);
  EXPECT_TRUE(WaitUp(1));
}

TEST_F(ServerTest, ListenFailureIsThrownWithItsStep) {
  server_ = boost::make_shared<Common::UdsServer>(io_, Common::UdsServer::Endpoint(dir_ + "/missing/srv.sock"), 1UL,
                                                  &mutex_, Common::UdsServer::Factory());
  try {
    server_->Listen();
    FAIL() << "Listen succeeded";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
  }
}

TEST_F(ServerTest, RefusedPeerIsClosedUnseenAndAcceptingGoesOn) {
  std::vector<Common::PeerCredentials> seen;
  std::mutex seenMu;
  server_->SetPeerFilter([&](const Common::PeerCredentials& p) {
    std::lock_guard<std::mutex> g(seenMu);
    seen.push_back(p);
    return seen.size() > 1;  // refuses the first peer only
  });
  server_->Listen();
  StartLoop();
  UdsTestClient refused(path_);
  ASSERT_TRUE(refused.Connected());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(logs_.Contains("refused connection 1 from pid " + std::to_string(::getpid())));

  UdsTestClient admitted(path_);
  ASSERT_TRUE(WaitUp(1));
  ASSERT_TRUE(admitted.Write(Frame("hi")));
  ASSERT_TRUE(WaitFrames(1));
  const auto events = listener_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 2u);
  std::lock_guard<std::mutex> g(seenMu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].pid, ::getpid());
  EXPECT_EQ(seen[0].uid, ::geteuid());
  EXPECT_EQ(seen[0].gid, ::getegid());
}

TEST(PeerFilterTest, RootOrSelfOnly) {
  Common::PeerCredentials p;
  p.uid = 0;
  EXPECT_TRUE(Common::PeerIsRootOrSelf(p));
  p.uid = ::geteuid();
  EXPECT_TRUE(Common::PeerIsRootOrSelf(p));
  p.uid = ::geteuid() + 4242;
  EXPECT_FALSE(Common::PeerIsRootOrSelf(p));
}

TEST_F(ServerTest, AcceptErrorIsLoggedAndAcceptingResumes) {
  server_->Listen();
  StartLoop();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(e.path().filename().c_str()));
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest) + 32;
  if (low.rlim_cur > saved.rlim_cur) GTEST_SKIP() << "descriptor limit too low to lower";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  // One descriptor left: the client takes it, so the server's accept finds none.
  ::close(fillers.back());
  fillers.pop_back();
  auto client = std::make_unique<UdsTestClient>(path_);
  const bool connected = client->Connected();
  const bool errorSeen = logs_.WaitFor("accept error");
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(errorSeen);
  ASSERT_TRUE(WaitUp(1));
  ASSERT_TRUE(client->Write(Frame("ok")));
  EXPECT_TRUE(WaitFrames(1));
  UdsTestClient second(path_);
  EXPECT_TRUE(WaitUp(2));
}

TEST_F(ServerTest, CloseStopsEveryConnectionAndTheAcceptor) {
  server_->Listen();
  StartLoop();
  UdsTestClient a(path_), b(path_);
  ASSERT_TRUE(WaitUp(2));
  server_->Close(true);
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_TRUE(b.WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return listener_->Count(false) == 2; }));
  EXPECT_EQ(Common::UdsServerTestPeer(*server_).ConnectionCount(), 0u);
  UdsTestClient late(path_);
  EXPECT_FALSE(late.Connected());
}

}  // namespace

namespace {

class TcpTestConnection : public Common::TcpConnection {
 public:
  using Common::TcpConnection::TcpConnection;
  size_t HeaderLength() override { return 4; }
  size_t PayloadLength(const char*, size_t) override { return 0; }
};

TEST(TcpConnectionTest, SocketOperationsOfTheBase) {
  boost::asio::io_context io;
  Common::EndpointMutex mu;
  TcpTestConnection conn(io, nullptr, &mu);
  EXPECT_FALSE(conn.IsOpen());
  boost::system::error_code ec;
  conn.Open(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(conn.IsOpen());
  EXPECT_GE(conn.NativeHandle(), 0);
  conn.Bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(conn.ToString().rfind("TcpConnection(0)(remote=,local=127.0.0.1:", 0), 0u) << conn.ToString();
  try {
    conn.RemoteEndpoint();
    FAIL() << "an unconnected socket has a peer";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("remote_endpoint", 0), 0u) << e.what();
  }
  conn.Close();
  EXPECT_FALSE(conn.IsOpen());
}

}  // namespace
