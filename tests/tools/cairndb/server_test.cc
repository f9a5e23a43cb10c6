// The database server over its protocol: monitors, transactions and barriers, initial state,
// selects, the journal across restarts, and bad input.
#include "tools/cairndb/server/Server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <algorithm>
#include <fstream>
#include <thread>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/Requests.h"
#include "platform/xallog/Logger.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/MonitorRecorder.h"
#include "tests/support/cairndb/TextMessages.h"

namespace xal::cairndb::testing {
namespace {

namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
using tcp = boost::asio::ip::tcp;

// Only the id, the key of the object, is set, so two calls with the same id name the same object.
db::VifStateMsg Vif(const std::string& id) {
  db::VifStateMsg v;
  v.set_id(id);
  return v;
}

TEST(ServerTest, NewMonitorFirstReceivesTheCurrentObjectsAsOneTransaction) {
  CairnDbTestServer db;
  db.Commit(Transaction().Put(Vif("b")).Put(Vif("a")).Put(Text<db::TravantStatusMsg>(R"(id: "t")")).Barrier(3));
  // The numbers are object types: 24 is VIF_STATE and 110 the barrier object, so the
  // TRAVANT_STATUS of the same transaction is left out.
  MonitorRecorder rec(db.NetEndpoint(), {24, 110});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  const auto tx = rec.Transactions()[0];
  ASSERT_EQ(tx.size(), 3u);  // VIF_STATE a, b by key, then the barrier object; no TRAVANT_STATUS
  EXPECT_EQ(Show<db::VifStateMsg>(tx[0].object_body()), R"(id: "a")");
  EXPECT_EQ(Show<db::VifStateMsg>(tx[1].object_body()), R"(id: "b")");
  EXPECT_EQ(tx[2].object_type(), 110u);
  // The initial state looks like newly written objects, with SET for the object and for each field
  // it has.
  EXPECT_EQ(Show<db::VifStateOpMsg>(tx[0].op_body()), "op { op: SET } id { op: SET }");
  EXPECT_FALSE(tx[0].has_old_object_body());
  EXPECT_EQ(rec.Events().front(), "up");
}

TEST(ServerTest, EmptyDatabaseStillClosesTheInitialTransaction) {
  CairnDbTestServer db;
  MonitorRecorder rec(db.NetEndpoint(), {1});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  // An empty transaction still arrives, so a client can tell an empty database from a state that
  // is still on its way.
  EXPECT_TRUE(rec.Transactions()[0].empty());
}

TEST(ServerTest, EachTransactionReachesEachMatchingMonitorClosedByOneBarrier) {
  CairnDbTestServer db;
  // The vdb must exist before a monitor can watch it: the server refuses an unknown one.
  db.AddVdb(2);
  MonitorRecorder vifs(db.NetEndpoint(), {24});
  MonitorRecorder both(db.NetEndpoint(), {24, 225});
  MonitorRecorder other(db.NetEndpoint(), {1});
  MonitorRecorder vdb2(db.NetEndpoint(), {24}, true, 2);
  // Every monitor first takes its initial transaction. Index 1 is then the first one committed
  // after this point.
  for (auto* r : {&vifs, &both, &other, &vdb2}) ASSERT_TRUE(r->WaitForTransactions(1));

  db.Commit(Transaction().Put(Vif("x")).Put(Text<db::TravantStatusMsg>(R"(id: "x" status: 1)")).Put(Vif("y")));
  ASSERT_TRUE(vifs.WaitForTransactions(2));
  ASSERT_TRUE(both.WaitForTransactions(2));
  EXPECT_EQ(vifs.Transactions()[1].size(), 2u);
  // Updates keep the order of the writes within the transaction, also across types: VIF_STATE,
  // TRAVANT_STATUS, VIF_STATE.
  const auto tx = both.Transactions()[1];
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_EQ(tx[0].object_type(), 24u);
  EXPECT_EQ(tx[1].object_type(), 225u);
  EXPECT_EQ(Show<db::VifStateMsg>(tx[2].object_body()), R"(id: "y")");

  // A later transaction of vdb 2 reaches only its monitor; the others got nothing in between.
  db.Put(Vif("z"), 2);
  ASSERT_TRUE(vdb2.WaitForTransactions(2));
  // Waiting for this write replaces waiting for nothing to happen: as it is the next thing vifs
  // receives, the write to vdb 2 did not reach it.
  db.Put(Vif("last"));
  ASSERT_TRUE(vifs.WaitForTransactions(3));
  EXPECT_EQ(Show<db::VifStateMsg>(vifs.Transactions()[2][0].object_body()), R"(id: "last")");
  EXPECT_EQ(vdb2.Transactions()[1].size(), 1u);
  // Just the initial transaction: one that holds nothing for a monitor is not sent to it, not even
  // as an empty one.
  EXPECT_EQ(other.Transactions().size(), 1u);
  EXPECT_TRUE(other.Open().empty());
}

TEST(ServerTest, OldBodyOnlyForStatementsThatAskForIt) {
  CairnDbTestServer db;
  db.Put(Text<db::TravantStatusMsg>(R"(id: "t" status: 1)"));
  MonitorRecorder withOld(db.NetEndpoint(), {225}, true);
  MonitorRecorder without(db.NetEndpoint(), {225}, false);
  ASSERT_TRUE(withOld.WaitForTransactions(1));
  ASSERT_TRUE(without.WaitForTransactions(1));
  // A delete needs only the key, so the status in the old body below must come from the store.
  db.Delete(Text<db::TravantStatusMsg>(R"(id: "t")"));
  ASSERT_TRUE(withOld.WaitForTransactions(2));
  ASSERT_TRUE(without.WaitForTransactions(2));
  const auto a = withOld.Transactions()[1].at(0);
  const auto b = without.Transactions()[1].at(0);
  EXPECT_EQ(Show<db::TravantStatusOpMsg>(a.op_body()), "op { op: CLEAR } id { op: CLEAR } status { op: CLEAR }");
  // The object of a delete carries its key alone; what else it held is found only in the old
  // object.
  EXPECT_EQ(Show<db::TravantStatusMsg>(a.object_body()), R"(id: "t")");
  EXPECT_EQ(Show<db::TravantStatusMsg>(a.old_object_body()), R"(id: "t" status: 1)");
  EXPECT_FALSE(b.has_old_object_body());
  // Whether the old object is sent makes no difference to the operations.
  EXPECT_EQ(a.op_body(), b.op_body());
}

TEST(ServerTest, SelectStatementDeliversOnlyTheSelectedFields) {
  CairnDbTestServer db;
  MonitorRecorder::Options o;
  db::MonitorStatementMsg s;
  s.mutable_statement()->set_object_type(82);
  s.set_with_old_object(true);
  // The selection is an operation message of the watched type, sent as bytes, with SELECT on the
  // wanted fields. Here router_port_id is not among them.
  s.mutable_statement()->mutable_select()->set_op_body(
      SerializeDeterministic(Text<db::ArpTableConfigOpMsg>("id { op { op: SELECT } } entries { op { op: SELECT } }")));
  o.statements.push_back(s);
  MonitorRecorder rec(db.NetEndpoint(), o);
  ASSERT_TRUE(rec.WaitForTransactions(1));

  const auto table = Text<db::ArpTableConfigMsg>("id { lo: 1 } router_port_id { lo: 9 } entries { mac { mac: 5 } }");
  db.Put(table);
  // A change of an unselected field alone reaches nobody.
  db.Put(Text<db::ArpTableConfigMsg>("id { lo: 1 } router_port_id { lo: 8 } entries { mac { mac: 5 } }"));
  db.Put(Text<db::ArpTableConfigMsg>("id { lo: 1 } router_port_id { lo: 8 } entries { mac { mac: 6 } }"));
  // Three transactions for three puts and an initial state: the second put brought none, or it
  // would be at index 2 below.
  ASSERT_TRUE(rec.WaitForTransactions(3));
  const auto txs = rec.Transactions();
  EXPECT_EQ(Show<db::ArpTableConfigMsg>(txs[1][0].object_body()), "id { lo: 1 } entries { mac { mac: 5 } }");
  EXPECT_EQ(Show<db::ArpTableConfigOpMsg>(txs[1][0].op_body()),
            "op { op: SET } id { op { op: SET } } entries { op { op: SET } }");
  EXPECT_EQ(Show<db::ArpTableConfigMsg>(txs[2][0].object_body()), "id { lo: 1 } entries { mac { mac: 6 } }");
  // The old object is cut down to the selected fields as well.
  EXPECT_EQ(Show<db::ArpTableConfigMsg>(txs[2][0].old_object_body()), "id { lo: 1 } entries { mac { mac: 5 } }");
}

TEST(ServerTest, JournalKeepsEverythingAcrossRestarts) {
  CairnDbTestServer db;
  db.AddVdb(4);
  db.Commit(Transaction().Put(Vif("a")).Put(Vif("b")).Put(Vif("c"), 4));
  db.Delete(Vif("b"));
  db.Patch(Text<db::LogSwitchStateOpMsg>("vtep_entries { op { op: APPEND } }"),
           Text<db::LogSwitchStateMsg>("id { lo: 1 } vtep_entries { vtep_label { label: 3 } }"));
  // Taken after a put, a delete and a patch, so replaying the journal has to reproduce the effect
  // of all three.
  const auto before1 = db.Dump(1);
  const auto before4 = db.Dump(4);
  const uint64_t tx = db.Server().LastTransactionId();

  for (int round = 0; round < 2; ++round) {  // the second start reads the compacted journal
    db.Restart();
    auto after1 = db.Dump(1);
    auto after4 = db.Dump(4);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(after1.size(), before1.size());
    for (std::size_t i = 0; i < after1.size(); ++i) EXPECT_EQ(after1[i].SerializeAsString(), before1[i].SerializeAsString());
    ASSERT_EQ(after4.size(), 1u);
    EXPECT_EQ(after4[0].SerializeAsString(), before4[0].SerializeAsString());
    EXPECT_EQ(db.Server().LastTransactionId(), tx);
  }
  // Vdb 4 still exists; new transactions continue the numbering.
  uint64_t next = 0;
  ASSERT_TRUE(db.Commit(Transaction().Put(Vif("d"), 4), &next).ok());
  EXPECT_EQ(next, tx + 1);
}

TEST(ServerTest, JournalWithATornLastRecordLosesOnlyThatRecord) {
  CairnDbTestServer db;
  db.Put(Vif("a"));
  db.Put(Vif("b"));
  // The server is stopped first, so the bytes below land behind its last record and nothing is
  // written after them.
  db.Stop();
  {
    std::ofstream out(db.JournalPath(), std::ios::binary | std::ios::app);
    out << std::string("\x00\x00\x01\x00\x12\x34", 6);  // a record header cut short
  }
  db.Start();
  EXPECT_EQ(db.Dump(1).size(), 2u);
  db.Put(Vif("c"));
  db.Restart();
  // The object c was written after the torn record was found. Its survival shows that the rest of
  // that record does not stand in the way of later ones.
  EXPECT_EQ(db.Dump(1).size(), 3u);
}

TEST(ServerTest, DamagedJournalStopsTheStart) {
  CairnDbTestServer db;
  db.Put(Vif("a"));
  const std::string path = db.JournalPath();
  db.Stop();
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // The file is opened for reading and writing without truncation, so one byte is replaced in
    // place and the record keeps its full length. Unlike a torn end, this must not be passed over
    // as an unfinished write.
    f.seekp(-2, std::ios::end);  // inside the last record's body
    f.put('\x7f');
  }
  // A server object is made directly, because the test needs the status that Start returns. Port 0
  // lets the system choose a free one.
  server::ServerOptions o;
  o.port = 0;
  o.journalPath = path;
  server::Server s(o);
  const auto status = s.Start();
  EXPECT_EQ(status.code, xal::rpc::AppStatus::kInternal);
  EXPECT_NE(status.text.find("is damaged"), std::string::npos) << status.text;
}

// A raw connection that speaks frames without the client library.
class RawConnection {
 public:
  // The socket is built on io_, which is therefore declared before it. Connecting throws if the
  // server does not accept.
  explicit RawConnection(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }
  // Blocks until all bytes are handed to the socket, which needs a server that keeps reading once
  // the buffers are full.
  void SendBytes(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  void Send(const wire::Frame& f) {
    std::string out;
    AppendFrame(f, out);
    SendBytes(out);
  }
  // The server takes no other request before the hello. The reply is consumed here, so the next
  // Receive gives the answer to what the test sends next.
  void Hello(const std::string& name = "raw") {
    wire::Frame f;
    f.set_request_id(1);
    f.mutable_hello()->set_client_name(name);
    Send(f);
    EXPECT_EQ(Receive().reply().code(), wire::OK);
  }
  // Returns the next frame, blocking until it is complete. Frames already in the decoder are taken
  // first, since one read can bring several and the socket might have no more to give. When the
  // connection ends or fails, closed_ is set and an empty frame is returned.
  wire::Frame Receive() {
    std::string body;
    while (decoder_.Next(body) != FrameDecoder::Result::kFrame) {
      char buf[4096];
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec) {
        closed_ = true;
        return wire::Frame();
      }
      decoder_.Append(buf, n);
    }
    wire::Frame f;
    EXPECT_TRUE(f.ParseFromString(body));
    return f;
  }
  // Consumes a frame if one still arrives, so it is true only when the connection ends with
  // nothing further sent. It blocks while the server keeps the connection open and silent.
  bool ClosedByPeer() {
    Receive();
    return closed_;
  }

 private:
  boost::asio::io_context io_;
  tcp::socket socket_;
  FrameDecoder decoder_;
  bool closed_ = false;
};

// VIFs of some 1,300 bytes each: a few thousand outgrow what the sockets buffer.
db::VifStateMsg BigVif(const std::string& id) {
  db::VifStateMsg v = Vif(id);
  for (uint64_t m = 0; m < 120; ++m) v.add_macs()->set_mac(0x020000000000ull + m);
  return v;
}

wire::Frame WatchVifs(uint64_t requestId) {
  // Watches all VIF_STATE of vdb 1, without a selection, under a monitor id that only has to be
  // valid within this connection.
  wire::Frame f;
  f.set_request_id(requestId);
  f.mutable_configure_monitor()->set_monitor_id(1);
  f.mutable_configure_monitor()->set_vdb_id(1);
  f.mutable_configure_monitor()->add_add()->mutable_statement()->set_object_type(24);
  return f;
}

wire::Frame PutVifs(uint64_t requestId, const std::string& prefix, int count) {
  // All objects travel in one frame and so form one transaction with one barrier. Different
  // prefixes keep the ids of several calls apart.
  wire::Frame f;
  f.set_request_id(requestId);
  for (int i = 0; i < count; ++i) *f.mutable_modify()->add_requests() = PutRequest(BigVif(std::string(prefix).append(std::to_string(i))));
  return f;
}

// A client that sends while it reads nothing: its requests wait behind the updates it has not
// read, the socket is read on (its blocking write of megabytes ends), and what it receives keeps
// the order of its requests. Requests that still wait when it goes are handled then.
TEST(ServerTest, RequestsSentWhileUpdatesAreUnreadKeepTheirOrder) {
  CairnDbTestServer db;
  Transaction stored;
  // At some 1,300 bytes each the initial state comes to about 10 MB, far more than the sockets
  // take up while the client does not read.
  for (int i = 0; i < 8000; ++i) stored.Put(BigVif(std::string("s").append(std::to_string(i))));
  ASSERT_TRUE(db.Commit(stored).ok());
  {
    RawConnection c(db.Server().Port());
    c.Hello();
    c.Send(WatchVifs(2));
    // Nothing is read from the hello's reply until all four requests are sent. If the server
    // stopped reading while its updates are stuck, both sides would wait for each other here.
    c.Send(PutVifs(3, "n", 5000));
    c.Send(PutVifs(4, "m", 5000));  // read by the server while request 3 waits
    wire::Frame echo;
    echo.set_request_id(5);
    echo.mutable_echo()->set_text("after");
    c.Send(echo);
    // reply 2, the initial state (8000 and a barrier), the 5000 updates of request 3 and their
    // barrier, reply 3, the same for request 4, reply 5
    std::vector<std::string> got;
    for (int i = 0; i < 1 + 8001 + 5001 + 1 + 5001 + 1 + 1; ++i) {
      const wire::Frame f = c.Receive();
      const std::string what = f.has_reply()     ? std::string("reply ").append(std::to_string(f.request_id()))
                               : f.has_barrier() ? std::string("barrier ").append(std::to_string(f.barrier().transaction_id()))
                                                 : std::string("update");
      // A run of updates shrinks to one entry: the first is stored as "update", the second renames
      // it to "updates", and the later ones match that by its beginning. Replies and barriers
      // carry numbers and stay separate entries.
      if (got.empty() || got.back().rfind(what, 0) != 0) {
        got.push_back(what);
      } else if (what == "update") {
        got.back() = "updates";
      }
    }
    // The initial state closes with barrier 1, the id of the transaction stored beforehand. The
    // updates of a write come before the reply to it, because the writer watches the same type.
    EXPECT_EQ(got, (std::vector<std::string>{"reply 2", "updates", "barrier 1", "updates", "barrier 2", "reply 3",
                                             "updates", "barrier 3", "reply 4", "reply 5"}));
  }
  {
    RawConnection c(db.Server().Port());
    c.Hello();
    c.Send(WatchVifs(2));
    // The client goes away without reading anything after the hello's reply, so this write can
    // still be waiting behind the initial state.
    c.Send(PutVifs(3, "end", 1));
  }
  while (db.Server().ClientCount() != 0) std::this_thread::yield();
  // The 8000 stored at first, 5000 each with the prefixes n and m, and the single one of the
  // client that left.
  EXPECT_EQ(db.Dump(1).size(), 8000u + 10000u + 1u);
}

// The forwarder captures nothing, so its records are kept outside the test. The lock is needed
// because the server may log from threads of its own.
xal::Mutex recordsMu;
std::vector<std::string> records XAL_GUARDED_BY(recordsMu);

// A client's name is its own text: it cannot end the server's log line or forge another.
TEST(ServerTest, AClientsNameIsLoggedEscaped) {
  // Set before the server exists, so that the line about the connection cannot be missed.
  xal::Logger::SetForwarder([](const xal::Logger& r) {
    xal::LockGuard lock(recordsMu);
    records.push_back(r.Text());
  });
  {
    CairnDbTestServer db;
    RawConnection c(db.Port());
    c.Hello(std::string("agent\n<14>forged \"x\"\x01\xff", 22));
  }
  // Removed only after the block has ended the client and the server, so the lines of their
  // shutdown are checked too.
  xal::Logger::SetForwarder(nullptr);
  xal::LockGuard lock(recordsMu);
  // A newline becomes \n, a quote gets a backslash, and other bytes turn into three octal digits:
  // 0xff is 377.
  const std::string escaped = "agent\\n<14>forged \\\"x\\\"\\001\\377";
  const std::string connected = "cairndb-server: client " + escaped + " connected";
  EXPECT_NE(std::find(records.begin(), records.end(), connected), records.end());
  for (const std::string& r : records) EXPECT_EQ(r.find('\n'), std::string::npos) << r;
}

TEST(ServerTest, BadInputIsRefusedClearlyAndTheServerKeepsServing) {
  CairnDbTestServer::Options options;
  options.maxFrameBytes = 4096;
  CairnDbTestServer db(options);

  {  // A request before the hello: refused, connection closed.
    RawConnection c(db.Port());
    wire::Frame f;
    f.set_request_id(5);
    f.mutable_echo()->set_text("x");
    c.Send(f);
    const auto r = c.Receive();
    // Even a request that comes too early is answered under its own id.
    EXPECT_EQ(r.request_id(), 5u);
    EXPECT_EQ(r.reply().code(), wire::FAILED_PRECONDITION);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {  // A body that does not parse: refused, the connection goes on.
    RawConnection c(db.Port());
    c.Hello();
    std::string bad;
    // The frame around the bad body is correct, so the server knows where the next one starts and
    // can go on with the connection.
    AppendFrameBytes(std::string("\x0a\xff\xff", 3), bad);
    c.SendBytes(bad);
    const auto r = c.Receive();
    EXPECT_EQ(r.reply().code(), wire::INVALID_ARGUMENT);
    EXPECT_EQ(r.reply().error(), "frame of 3 bytes does not parse");
    wire::Frame echo;
    echo.set_request_id(9);
    echo.mutable_echo()->set_text("still here");
    c.Send(echo);
    EXPECT_EQ(c.Receive().reply().echo_text(), "still here");
  }
  {  // A frame above the limit: refused by its header, connection closed.
    RawConnection c(db.Port());
    c.Hello();
    // Only a header: the four bytes give the length 0x1001, which is 4097 and one above the limit.
    // As no body follows, a server that waited for it would never answer.
    c.SendBytes(std::string("\x00\x00\x10\x01", 4));
    const auto r = c.Receive();
    EXPECT_EQ(r.reply().code(), wire::RESOURCE_EXHAUSTED);
    EXPECT_EQ(r.reply().error(), "frame of 4097 bytes is larger than the limit of 4096");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {  // A refused transaction and monitor: clear errors, nothing applied.
    RawConnection c(db.Port());
    c.Hello();
    wire::Frame m;
    m.set_request_id(2);
    *m.mutable_modify()->add_requests() = PutRequest(Vif("half"));
    // Request 0 is valid and request 1 is not. The whole transaction has to fail, so "half" must
    // not be stored.
    m.mutable_modify()->add_requests()->add_modify()->mutable_flush_msg()->set_object_type(4242);
    c.Send(m);
    auto r = c.Receive();
    EXPECT_EQ(r.reply().code(), wire::INVALID_ARGUMENT);
    EXPECT_EQ(r.reply().error(), "request 1 modify 0: unknown object type 4242");
    wire::Frame mon;
    mon.set_request_id(3);
    mon.mutable_configure_monitor()->set_monitor_id(1);
    mon.mutable_configure_monitor()->set_vdb_id(9);
    *mon.mutable_configure_monitor()->add_add() = WholeTypeStatement(24, false);
    c.Send(mon);
    r = c.Receive();
    EXPECT_EQ(r.reply().code(), wire::NOT_FOUND);
    EXPECT_EQ(r.reply().error(), "unknown vdb 9");
  }
  // Covers all the connections above: none of their input left an object behind.
  EXPECT_TRUE(db.Dump(1).empty());
  MonitorRecorder rec(db.NetEndpoint(), {24});
  ASSERT_TRUE(rec.WaitForTransactions(1));
  db.Put(Vif("fine"));
  ASSERT_TRUE(rec.WaitForTransactions(2));
}

// A write whose update a client could not receive (the old and the new object over the frame
// limit together, though each fits) is refused to its writer with a clear error; the monitors'
// sessions stay up, get nothing of it, and receive the next write.
TEST(ServerTest, AWriteWhoseUpdateNoClientCouldReceiveIsRefusedToItsWriter) {
  CairnDbTestServer::Options options;
  options.maxFrameBytes = 8192;
  CairnDbTestServer db(options);
  MonitorRecorder::Options watch;
  // The statement asks for old objects, so an update of this type carries both versions.
  watch.statements = {WholeTypeStatement(24, true)};
  watch.client.maxFrameBytes = 8192;
  MonitorRecorder rec(db.NetEndpoint(), watch);
  ASSERT_TRUE(rec.WaitForTransactions(1));
  // As a new object it has no old version to carry, so its 5000 characters fit within 8192 bytes.
  db::VifStateMsg vif = Vif(std::string(5000, 'a'));
  ASSERT_TRUE(db.Put(vif).ok());
  ASSERT_TRUE(rec.WaitForTransactions(2));

  // The same id makes this a change of the stored object. The id alone then counts twice in the
  // update, 10000 characters, although the new object by itself would fit.
  db::VifStateMsg grown = vif;
  for (int i = 0; i < 100; ++i) grown.add_macs()->set_mac(0x0a0000000000ull + static_cast<uint64_t>(i));
  // A raw connection shows the reply itself, and that the connection can still be used after it.
  RawConnection c(db.Port());
  c.Hello();
  wire::Frame m;
  m.set_request_id(4);
  *m.mutable_modify()->add_requests() = PutRequest(grown);
  c.Send(m);
  const auto r = c.Receive();
  EXPECT_EQ(r.request_id(), 4u);
  EXPECT_EQ(r.reply().code(), wire::RESOURCE_EXHAUSTED);
  const std::string& error = r.reply().error();
  // The text before and after the size is checked, while the exact number of bytes is left open.
  // The 8160 is the limit of 8192 less 32.
  EXPECT_EQ(error.rfind("request 0 modify 0: VIF_STATE in vdb 1: the change makes an update of ", 0), 0u) << error;
  EXPECT_NE(error.find(" bytes with the old object, more than the 8160 a client can receive"), std::string::npos)
      << error;
  // The writer's connection goes on; the store and the monitor kept their state.
  wire::Frame echo;
  echo.set_request_id(5);
  echo.mutable_echo()->set_text("still here");
  c.Send(echo);
  EXPECT_EQ(c.Receive().reply().echo_text(), "still here");
  const auto stored = db.List<db::VifStateMsg>();
  ASSERT_EQ(stored.size(), 1u);
  // No MACs: the store still holds the first version.
  EXPECT_EQ(stored[0].macs_size(), 0);
  ASSERT_TRUE(db.Put(Vif("next")).ok());
  // Transaction 3 is already "next", so the refused write made none for the monitor, not even an
  // empty one.
  ASSERT_TRUE(rec.WaitForTransactions(3));
  const auto events = rec.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "down"), 0) << "the session was never reset";
  EXPECT_EQ(rec.Transactions()[2].size(), 1u);
}

TEST(ServerTest, QueryAndEcho) {
  CairnDbTestServer db;
  db.Commit(Transaction().Put(Vif("a")).Put(Vif("b")));
  RawConnection c(db.Port());
  c.Hello();
  wire::Frame q;
  q.set_request_id(4);
  q.mutable_query()->set_vdb_id(1);
  *q.mutable_query()->add_requests() = ObjectRequest(Vif("b"));
  *q.mutable_query()->add_requests() = ObjectRequest(Vif("none"));
  *q.mutable_query()->add_requests() = ObjectRequest(db::VifStateMsg(), false);
  c.Send(q);
  const auto r = c.Receive();
  EXPECT_EQ(r.request_id(), 4u);
  // Three requests, three objects, but not one for each: the key b gives one, the unknown key
  // gives none and is no error, and the request without a key gives both a and b.
  ASSERT_EQ(r.reply().objects_size(), 3);
  EXPECT_EQ(Show<db::VifStateMsg>(r.reply().objects(0).object_body()), R"(id: "b")");
  // The first object of the last request; the whole type comes in key order.
  EXPECT_EQ(Show<db::VifStateMsg>(r.reply().objects(1).object_body()), R"(id: "a")");
  wire::Frame e;
  e.set_request_id(6);
  e.mutable_echo()->set_text("ping");
  c.Send(e);
  EXPECT_EQ(c.Receive().reply().echo_text(), "ping");
}

}  // namespace
}  // namespace xal::cairndb::testing
