// The database client library against the in-process server: connection and reconnection,
// restored monitors, callback order, and the outcomes of requests.
#include "platform/cairndb/CairnDbClient.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/Requests.h"
#include "platform/xallog/Logger.h"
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
      std::lock_guard<std::mutex> lock(mu_);
      texts_.clear();
    }
    xal::Logger::SetForwarder(&Keep);
  }
  ~LibraryRecords() { xal::Logger::SetForwarder(nullptr); }
  static std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  static std::size_t Count(const std::string& text) {
    const auto all = Texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }

 private:
  static void Keep(const xal::Logger& r) {
    if (r.Level() > 4 || r.Text().rfind("CairnDbClient ", 0) != 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    texts_.push_back(std::string(r.Level() <= 2 ? "E " : r.Level() == 3 ? "W " : "I ") + r.Text());
  }
  static inline std::mutex mu_;
  static inline std::vector<std::string> texts_;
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
