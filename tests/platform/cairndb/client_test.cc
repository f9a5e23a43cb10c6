// The database client library against the in-process server: connection and reconnection,
// restored monitors, callback order, and the outcomes of requests.
#include "platform/cairndb/CairnDbClient.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <future>
#include <list>
#include <memory>
#include <thread>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/Requests.h"
#include "platform/xallog/Logger.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/HangUpListener.h"
#include "tests/support/cairndb/MonitorRecorder.h"

namespace xal::cairndb::testing {
namespace {

namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
using xal::rpc::AppStatus;

db::VifStateMsg Vif(const std::string& id) {
  db::VifStateMsg v;
  v.set_id(id);
  return v;
}

template <class T>
T Await(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

TEST(ClientTest, MonitorConfiguredBeforeStartGetsTheFullStateRightAfterUp) {
  CairnDbTestServer db;
  db.Commit(Transaction().Put(Vif("a")).Put(Vif("b")));
  MonitorRecorder rec(db.NetEndpoint(), {24});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  EXPECT_EQ(rec.Events(), (std::vector<std::string>{"up", "update 24", "update 24", "barrier"}));
  EXPECT_TRUE(rec.Client().IsConnected());
}

TEST(ClientTest, ReconnectsAfterAServerRestartAndRestoresItsMonitor) {
  CairnDbTestServer db;
  MonitorRecorder rec(db.NetEndpoint(), {24});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  db.Put(Vif("kept"));
  ASSERT_TRUE(rec.WaitForTransactions(2));

  db.Stop();
  ASSERT_TRUE(rec.WaitForChannel(false));
  // Written while the channel is down: queued by the library and sent after the reconnection.
  std::promise<Status> done;
  auto result = done.get_future();
  rec.Client().Modify({PutRequest(Vif("queued"))}, [&](const Status& s) { done.set_value(s); });
  db.Start();
  ASSERT_TRUE(rec.WaitForChannel(true));
  EXPECT_TRUE(Await(result).ok());
  ASSERT_TRUE(rec.WaitForTransactions(4));

  const auto events = rec.Events();
  const std::vector<std::string> tail(events.begin() + 4, events.end());
  // down, up, the restored monitor's full state (from the journal), then the queued write.
  EXPECT_EQ(tail, (std::vector<std::string>{"down", "up", "update 24", "barrier", "update 24", "barrier"}));
  const auto txs = rec.Transactions();
  EXPECT_EQ(txs[2].at(0).object_body(), SerializeDeterministic(Vif("kept")));
  EXPECT_EQ(txs[3].at(0).object_body(), SerializeDeterministic(Vif("queued")));
}

// The client's records of level info and above, kept while an instance lives (the in-process
// server's are left out).
class LibraryRecords {
 public:
  LibraryRecords() {
    {
      xal::LockGuard lock(mu_);
      texts_.clear();
    }
    xal::Logger::SetForwarder(&Keep);
  }
  ~LibraryRecords() { xal::Logger::SetForwarder(nullptr); }
  static std::vector<std::string> Texts() {
    xal::LockGuard lock(mu_);
    return texts_;
  }
  static std::size_t Count(const std::string& text) {
    const auto all = Texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }

 private:
  static void Keep(const xal::Logger& r) {
    if (r.Level() > 4 || r.Text().rfind("CairnDbClient ", 0) != 0) return;
    xal::LockGuard lock(mu_);
    texts_.push_back(std::string(r.Level() <= 2 ? "E " : r.Level() == 3 ? "W " : "I ") + r.Text());
  }
  static inline xal::Mutex mu_;
  static inline std::vector<std::string> texts_ XAL_GUARDED_BY(mu_);
};

TEST(ClientTest, ConnectionStateChangesAreLoggedOnceWithTheEndpointAndTheReason) {
  CairnDbTestServer db;
  db.Stop();
  LibraryRecords records;
  CairnDbClient c("logged", db.NetEndpoint(), MonitorRecorder::FastReconnect());
  c.StartAsync();
  const std::string ep = db.Endpoint();
  const std::string again = "; trying again";
  const std::string refused = "W CairnDbClient logged: cannot connect to " + ep + ": Connection refused" + again;
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LibraryRecords::Count(refused) == 1; }));
  {
    // Five connections reset one after the other make one record.
    HangUpListener resetting(db.Port());
    ASSERT_TRUE(resetting.WaitForConnections(5));
  }
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LibraryRecords::Count(refused) == 2; }));
  db.Start();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return c.IsConnected(); }));
  db.Stop();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LibraryRecords::Count(refused) == 3; }));
  c.Stop();
  auto texts = LibraryRecords::Texts();
  // A reset may come before the connect has completed or after.
  const std::string reset = "W CairnDbClient logged: connection to " + ep + " lost: Connection reset by peer" + again;
  const std::string resetAtConnect =
      "W CairnDbClient logged: cannot connect to " + ep + ": Connection reset by peer" + again;
  if (texts.size() > 1 && texts[1] == resetAtConnect) texts[1] = reset;
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                refused,
                reset,
                refused,
                "I CairnDbClient logged: channel to " + ep + " is up",
                "W CairnDbClient logged: connection to " + ep + " lost: End of file" + again,
                "I CairnDbClient logged: channel to " + ep + " is down",
                refused,
            }));
}

// A server's error text is the peer's: it reaches the log escaped, never as a line of its own.
TEST(ClientTest, TheServersErrorTextIsLoggedEscaped) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  std::thread peer([&] {
    boost::asio::ip::tcp::socket s(io);
    acceptor.accept(s);
    FrameDecoder decoder;
    std::string body;
    while (decoder.Next(body) != FrameDecoder::Result::kFrame) {
      char buf[512];
      boost::system::error_code ec;
      const size_t n = s.read_some(boost::asio::buffer(buf), ec);
      if (ec) return;
      decoder.Append(buf, n);
    }
    wire::Frame hello, reply;
    ASSERT_TRUE(hello.ParseFromString(body));
    reply.set_request_id(hello.request_id());
    reply.mutable_reply()->set_code(wire::FAILED_PRECONDITION);
    reply.mutable_reply()->set_error("no\n<11>forged \"line\"\x1b");
    std::string out;
    AppendFrame(reply, out);
    boost::asio::write(s, boost::asio::buffer(out));
    char drain[64];
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(drain), ec);  // until the client closes
  });
  LibraryRecords records;
  CairnDbClient c("escaped", xal::net::Endpoint("127.0.0.1", port));
  c.StartAsync();
  const std::string line = "E CairnDbClient escaped: hello to tcp://127.0.0.1:" + std::to_string(port) +
                           " failed: FAILED_PRECONDITION (9): no\\n<11>forged \\\"line\\\"\\033; trying again";
  const bool logged = CairnDbTestServer::WaitFor([&] { return LibraryRecords::Count(line) == 1; });
  c.Stop();
  peer.join();
  EXPECT_TRUE(logged) << ::testing::PrintToString(LibraryRecords::Texts());
}

// A database peer on a loopback port for one connection: it keeps every frame the client sends,
// body as received, and answers each modify with the next code of its script (OK once the script
// is used up) and every other request with OK.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<wire::Code> script = {})
      : script_(std::move(script)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        socket_(io_),
        port_(acceptor_.local_endpoint().port()) {
    acceptor_.async_accept(socket_, [this](const boost::system::error_code& ec) {
      if (!ec) Read();
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedPeer() {
    io_.stop();
    thread_.join();
  }

  xal::net::Endpoint Endpoint() const { return xal::net::Endpoint("127.0.0.1", port_); }
  bool WaitForFrames(std::size_t n) {
    xal::UniqueLock lock(mu_);
    return lock.WaitFor(cv_, std::chrono::seconds(10), [&]() XAL_REQUIRES(mu_) { return bodies_.size() >= n; });
  }
  std::vector<std::string> Bodies() const {
    xal::LockGuard lock(mu_);
    return bodies_;
  }
  std::vector<wire::Frame> Frames() const {
    std::vector<wire::Frame> out;
    for (const auto& b : Bodies()) EXPECT_TRUE(out.emplace_back().ParseFromString(b));
    return out;
  }

 private:
  void Read() {
    socket_.async_read_some(boost::asio::buffer(buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec) return;
      decoder_.Feed(buffer_.data(), n, [&](const std::string& body) {
        Answer(body);
        return true;
      });
      Read();
    });
  }
  void Answer(const std::string& body) {
    wire::Frame f, reply;
    ASSERT_TRUE(f.ParseFromString(body));
    {
      xal::LockGuard lock(mu_);
      bodies_.push_back(body);
    }
    cv_.notify_all();
    reply.set_request_id(f.request_id());
    wire::Code code = wire::OK;
    if (f.has_modify() && next_ < script_.size()) code = script_[next_++];
    reply.mutable_reply()->set_code(code);
    if (code != wire::OK) reply.mutable_reply()->set_error("refused request " + std::to_string(f.request_id()));
    std::string out;
    AppendFrame(reply, out);
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(out), ec);
  }

  const std::vector<wire::Code> script_;
  std::size_t next_ = 0;  // the peer's thread only
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket socket_;
  const uint16_t port_;
  std::array<char, 4096> buffer_;
  FrameDecoder decoder_;
  mutable xal::Mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_ XAL_GUARDED_BY(mu_);
  std::thread thread_;
};

// Collects the outcomes of modifies in the order their callbacks ran.
class Outcomes {
 public:
  CairnDbClient::ModifyCallback Next(const std::string& name) {
    return [this, name](const Status& s) {
      xal::LockGuard lock(mu_);
      seen_.push_back(name + " " + s.ToString());
      cv_.notify_all();
    };
  }
  std::vector<std::string> WaitFor(std::size_t n) {
    xal::UniqueLock lock(mu_);
    EXPECT_TRUE(lock.WaitFor(cv_, std::chrono::seconds(10), [&]() XAL_REQUIRES(mu_) { return seen_.size() >= n; }));
    return seen_;
  }

 private:
  xal::Mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_ XAL_GUARDED_BY(mu_);
};

// Requests of every kind, small and large (a put of some 400 kB), in one list.
std::list<db::ModifyRequestMsg> MixedRequests(const std::string& tag) {
  std::list<db::ModifyRequestMsg> out;
  out.push_back(FlushRequest(225, {1, 3}));
  out.push_back(PutRequest(Vif(tag + "-small")));
  db::VifStateMsg large = Vif(tag + "-large");
  for (uint64_t i = 0; i < 40000; ++i) large.add_macs()->set_mac(0x020000000000ull + i);
  out.push_back(PutRequest(large, {3}));
  db::VifStateOpMsg op;
  op.add_discovered_bindings()->mutable_op()->set_op(db::OpMsg::SET);
  out.push_back(PatchRequest(op, Vif(tag + "-patched")));
  out.push_back(DeleteRequest(Vif(tag + "-gone")));
  return out;
}

// The frame a modify of these requests is on the wire, with its request id.
std::string ModifyFrame(const std::list<db::ModifyRequestMsg>& requests, uint64_t requestId) {
  wire::Frame f;
  f.set_request_id(requestId);
  for (const auto& r : requests) *f.mutable_modify()->add_requests() = r;
  return SerializeDeterministic(f);
}

// By reference, by move or made bytes a request at a time, on a live connection or queued
// before it: the server receives the same frame, byte for byte, and what was handed over by
// move is left empty.
TEST(ClientModify, TheServerReceivesTheWholeListInOrderHowEverItWasHandedOver) {
  enum Form { kByReference, kMoved, kAsBody };
  for (const Form form : {kByReference, kMoved, kAsBody}) {
    for (const bool queued : {false, true}) {
      SCOPED_TRACE(std::string(form == kByReference ? "by reference" : form == kMoved ? "moved" : "as body") +
                   (queued ? ", queued" : ", connected"));
      ScriptedPeer peer;
      Outcomes outcomes;
      CairnDbClient c("mixed", peer.Endpoint(), MonitorRecorder::FastReconnect());
      if (!queued) {
        c.StartAsync();
        ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return c.IsConnected(); }));
      }
      std::list<db::ModifyRequestMsg> requests = MixedRequests("v");
      const std::list<db::ModifyRequestMsg> expected = requests;
      if (form == kMoved) {
        c.Modify(std::move(requests), outcomes.Next("mixed"));
        EXPECT_TRUE(requests.empty());
      } else if (form == kAsBody) {
        xal::cairndb::ModifyBody body;
        for (const auto& r : requests) body.Add(r);
        EXPECT_EQ(body.Count(), expected.size());
        c.Modify(std::move(body), outcomes.Next("mixed"));
        EXPECT_TRUE(body.Empty());  // NOLINT(bugprone-use-after-move): a taken body is empty
      } else {
        c.Modify(requests, outcomes.Next("mixed"));
        EXPECT_EQ(requests.size(), expected.size());
      }
      if (queued) c.StartAsync();
      EXPECT_EQ(outcomes.WaitFor(1), (std::vector<std::string>{"mixed OK"}));
      ASSERT_TRUE(peer.WaitForFrames(2));
      const auto frames = peer.Frames();
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_TRUE(frames[0].has_hello());
      EXPECT_EQ(peer.Bodies()[1], ModifyFrame(expected, frames[1].request_id()));
      EXPECT_NE(frames[1].request_id(), frames[0].request_id());
    }
  }
}

// Modifies queued while the channel is down follow the hello and the restored vdbs once it is
// up, in the order they were made, and each callback gets its own request's answer.
TEST(ClientModify, QueuedModifiesGoOutInOrderAfterTheRestoreWithTheirOwnOutcomes) {
  ScriptedPeer peer({wire::OK, wire::INVALID_ARGUMENT, wire::NOT_FOUND});
  Outcomes outcomes;
  CairnDbClient c("queued", peer.Endpoint(), MonitorRecorder::FastReconnect());
  ASSERT_TRUE(c.AddVdb(3));
  const std::list<db::ModifyRequestMsg> kept = MixedRequests("kept");
  c.Modify(MixedRequests("first"), outcomes.Next("first"));
  c.Modify(kept, outcomes.Next("second"));
  c.Modify({PutRequest(Vif("third"))}, outcomes.Next("third"));
  c.StartAsync();
  EXPECT_EQ(outcomes.WaitFor(3),
            (std::vector<std::string>{"first OK", "second INVALID_ARGUMENT (3): refused request 4",
                                      "third NOT_FOUND (5): refused request 5"}));
  ASSERT_TRUE(peer.WaitForFrames(5));
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_TRUE(frames[0].has_hello());
  EXPECT_EQ(frames[1].add_vdb().vdb_id(), 3u);
  const std::vector<std::list<db::ModifyRequestMsg>> modifies{MixedRequests("first"), kept, {PutRequest(Vif("third"))}};
  for (std::size_t i = 0; i < modifies.size(); ++i) {
    EXPECT_EQ(frames[2 + i].request_id(), 3 + i);
    EXPECT_EQ(peer.Bodies()[2 + i], ModifyFrame(modifies[i], 3 + i)) << i;
  }
}

// The queue's limit counts each modify's frame without its request id: two fill it exactly, a
// third is refused at once and never sent.
TEST(ClientModify, MaxPendingBytesRefusesTheModifyThatDoesNotFit) {
  const std::list<db::ModifyRequestMsg> one{PutRequest(Vif("queued"))};
  wire::Frame frame;
  *frame.mutable_modify()->add_requests() = one.front();
  ScriptedPeer peer;
  ClientOptions o = MonitorRecorder::FastReconnect();
  o.maxPendingBytes = 2 * frame.ByteSizeLong();
  Outcomes outcomes;
  CairnDbClient c("limited", peer.Endpoint(), o);
  c.Modify(one, outcomes.Next("a"));
  c.Modify(std::list<db::ModifyRequestMsg>(one), outcomes.Next("b"));
  c.Modify(std::list<db::ModifyRequestMsg>(one), outcomes.Next("refused"));
  const std::string refused = "refused RESOURCE_EXHAUSTED (8): too many modify requests wait for the connection";
  EXPECT_EQ(outcomes.WaitFor(1), (std::vector<std::string>{refused}));
  c.StartAsync();
  EXPECT_EQ(outcomes.WaitFor(3), (std::vector<std::string>{refused, "a OK", "b OK"}));
  c.Stop();
  EXPECT_EQ(peer.Frames().size(), 3u);  // the hello and the two that fitted
}

TEST(ClientTest, CallbacksRunOneAtATimeInServerOrder) {
  CairnDbTestServer db;
  MonitorRecorder rec(db.NetEndpoint(), {24, 225});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  Transaction tx;
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      db::TravantStatusMsg t;
      std::string id = "t";
      id += std::to_string(i);
      t.set_id(id);
      tx.Put(t);
    } else {
      std::string id = "v";
      id += std::to_string(i);
      tx.Put(Vif(id));
    }
  }
  // The writer's own completion callback comes after the updates it caused (the server answers
  // once the transaction has gone out to the monitors).
  std::promise<std::vector<std::string>> seen;
  auto seenAtDone = seen.get_future();
  std::list<db::ModifyRequestMsg> requests(tx.Requests().begin(), tx.Requests().end());
  rec.Client().Modify(requests, [&](const Status& s) {
    EXPECT_TRUE(s.ok());
    seen.set_value(rec.Events());
  });
  ASSERT_TRUE(rec.WaitForTransactions(2));
  const auto updates = rec.Transactions()[1];
  ASSERT_EQ(updates.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    const uint32_t type = i % 3 == 0 ? 225 : 24;
    ASSERT_EQ(updates[i].object_type(), type) << i;
  }
  EXPECT_EQ(Await(seenAtDone).back(), "barrier");
  EXPECT_FALSE(rec.CallbacksOverlapped());
}

TEST(ClientTest, RefusalsWhileConnectedAreReported) {
  CairnDbTestServer db;
  MonitorRecorder rec(db.NetEndpoint(), {24});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  CairnDbClient& c = rec.Client();
  EXPECT_FALSE(c.ConfigureMonitor({WholeTypeStatement(4242, false)}, {}, 7, 1));
  EXPECT_FALSE(c.ConfigureMonitor({WholeTypeStatement(24, false)}, {}, 7, 3));  // vdb 3 was never added
  EXPECT_FALSE(c.ConfigureMonitor({WholeTypeStatement(24, false)}, {}, 7, 0));
  EXPECT_FALSE(c.AddVdb(0));
  EXPECT_TRUE(c.AddVdb(3));
  EXPECT_TRUE(c.ConfigureMonitor({WholeTypeStatement(24, false)}, {}, 8, 3));

  std::promise<Status> done;
  auto result = done.get_future();
  db::ModifyRequestMsg bad;
  bad.add_modify()->mutable_flush_msg()->set_object_type(4242);
  c.Modify({PutRequest(Vif("x")), bad}, [&](const Status& s) { done.set_value(s); });
  const Status s = Await(result);
  EXPECT_EQ(s.code, AppStatus::kInvalidArgument);
  EXPECT_EQ(s.text, "request 1 modify 0: unknown object type 4242");
  EXPECT_TRUE(db.Dump(1).empty());
}

TEST(ClientTest, QueryAndEcho) {
  CairnDbTestServer db;
  db.Commit(Transaction().Put(Vif("a")).Put(Vif("b")));
  ClientOptions o = MonitorRecorder::FastReconnect();
  CairnDbClient c("query", db.NetEndpoint(), o);

  // Not connected yet: Echo is not sent, Query answers UNAVAILABLE.
  EXPECT_FALSE(c.Echo("early", [](const std::string&, const Status&) { ADD_FAILURE() << "no echo expected"; }));
  std::promise<Status> early;
  auto earlyResult = early.get_future();
  c.Query({ObjectRequest(Vif("a"))}, [&](const auto&, const Status& s) { early.set_value(s); }, 1);
  EXPECT_EQ(Await(earlyResult).code, AppStatus::kUnavailable);

  c.StartAsync();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return c.IsConnected(); }));
  std::promise<std::list<db::TypedObjectMsg>> found;
  auto objects = found.get_future();
  c.Query({ObjectRequest(db::VifStateMsg(), false)},
          [&](const std::list<db::TypedObjectMsg>& got, const Status& s) {
            EXPECT_TRUE(s.ok()) << s.ToString();
            found.set_value(got);
          },
          1);
  EXPECT_EQ(Await(objects).size(), 2u);

  std::promise<std::string> reply;
  auto text = reply.get_future();
  EXPECT_TRUE(c.Echo("ping", [&](const std::string& r, const Status& s) {
    EXPECT_TRUE(s.ok());
    reply.set_value(r);
  }));
  EXPECT_EQ(Await(text), "ping");
}

// The owner of the client may go from inside a callback: its last reference dropped by the
// callback, or held by the callback object itself. The destruction then runs on the callback
// thread, which must not touch the client afterwards.
TEST(ClientTest, TheLastReferenceMayGoOnTheCallbackThread) {
  CairnDbTestServer db;
  for (const bool droppedInside : {true, false}) {
    SCOPED_TRACE(droppedInside ? "dropped by the callback" : "held by the callback");
    auto client = std::make_shared<CairnDbClient>("owner", db.NetEndpoint(), MonitorRecorder::FastReconnect());
    client->StartAsync();
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return client->IsConnected(); }));
    std::weak_ptr<CairnDbClient> watch = client;
    std::shared_ptr<CairnDbClient> holder = client;
    std::atomic<bool> answered{false};
    auto keep = droppedInside ? nullptr : client;
    client->Query({ObjectRequest(db::VifStateMsg(), false)},
                  [&holder, &answered, droppedInside, keep = std::move(keep)](const auto&, const Status&) {
                    if (droppedInside) holder.reset();
                    answered = true;
                  },
                  1);
    if (!droppedInside) holder.reset();
    client.reset();
    EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return answered.load() && watch.expired(); }));
    // The callback thread goes on after the destruction: give it the moment it takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(ClientTest, MonitorMayBeExtendedFromInsideAnUpdateCallback) {
  CairnDbTestServer db;
  db.Put(Vif("v"));
  db::TravantStatusMsg t;
  t.set_id("t");
  db.Put(t);
  MonitorRecorder::Options o;
  o.statements.push_back(WholeTypeStatement(24, false));
  o.start = false;
  MonitorRecorder rec(db.NetEndpoint(), o);
  // A second callback pair on another monitor id reconfigures the recorder's monitor the way the
  // agent adds a statement when a certain object arrives.
  CairnDbClient& c = rec.Client();
  rec.Start();
  ASSERT_TRUE(rec.WaitForTransactions(1));
  std::promise<bool> configured;
  auto ok = configured.get_future();
  db::MonitorStatementMsg trigger = WholeTypeStatement(24, false);
  c.RegisterMonitorCallbacks(
      9,
      [&](const db::MonitorUpdateMsg&) {
        configured.set_value(c.ConfigureMonitor({WholeTypeStatement(225, false)}, {}, 7, 1));
      },
      [] {}, 1);
  ASSERT_TRUE(c.ConfigureMonitor({trigger}, {}, 9, 1));
  EXPECT_TRUE(Await(ok));
  ASSERT_TRUE(rec.WaitForTransactions(2));
  const auto added = rec.Transactions()[1];
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].object_type(), 225u);
}

}  // namespace
}  // namespace xal::cairndb::testing
