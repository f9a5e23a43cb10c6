/*
 * Serves the configuration store over TCP: it answers framed requests and pushes changes to the
 * clients that monitor them. Start replays the journal, listens and then launches the one thread
 * that runs the io_context. A request travels from Session::Read through the decoder to OnFrame; a
 * modify goes on to Commit, which journals and applies it, and to Dispatch, which sends the
 * updates and a barrier to each monitor concerned. The public methods enter the same thread
 * through OnLoop, so store, journal, transaction number and sessions need no lock.
 */
#include "tools/cairndb/server/Server.h"

#include <array>
#include <boost/asio.hpp>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/LibraryLog.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "tools/cairndb/server/Change.h"
#include "tools/cairndb/server/Journal.h"
#include "tools/cairndb/server/Store.h"

namespace xal::cairndb::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
using xal::rpc::AppStatus;
using xal::rpc::Status;

namespace {

// Splits the snapshot so that no single record has to hold the whole database: 12000 objects give
// records of 5000, 5000 and 2000.
constexpr std::size_t kSnapshotObjectsPerRecord = 5000;
// An update's frame beside the update: the length, the frame's and the update's headers, the
// monitor id and the vdb.
constexpr std::size_t kUpdateFrameOverhead = 32;

// What one monitor statement asks for.
struct Statement {
  bool withOld = false;
  bool all = true;               // every field, or only the selected ones
  std::set<std::string> fields;  // selected object fields by name
};

using MonitorKey = std::pair<uint32_t, uint32_t>;  // monitor id, vdb
using Monitor = std::map<uint32_t, Statement>;      // object type -> statement

// Turns a monitor statement into a Statement. out must be freshly constructed, because the early
// returns rely on its default of all fields. An error may leave it half filled.
Status StatementOf(const db::MonitorStatementMsg& m, Statement* out) {
  const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(m.statement().object_type());
  if (t == nullptr) {
    return AppStatus::INVALID_ARGUMENT("unknown object type " + std::to_string(m.statement().object_type()));
  }
  out->withOld = m.with_old_object();
  if (!m.statement().has_select()) return Status::Ok();
  auto op = t->NewOp();
  if (!op->ParseFromString(m.statement().select().op_body())) {
    return AppStatus::INVALID_ARGUMENT(t->name + ": the select body is not a valid " + t->op->name());
  }
  // SELECT in the header asks for the whole object; otherwise the fields that carry SELECT
  // themselves are collected.
  if (OpOf(*op) == db::OpMsg::SELECT) return Status::Ok();
  out->all = false;
  const pb::Reflection* r = op->GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(*op, &fields);
  for (const auto* f : fields) {
    if (f->name() == "op" || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    const int n = f->is_repeated() ? r->FieldSize(*op, f) : 1;
    for (int i = 0; i < n; ++i) {
      const pb::Message& v = f->is_repeated() ? r->GetRepeatedMessage(*op, f, i) : r->GetMessage(*op, f);
      // Names unknown to the object type are passed over without an error. If no other field was
      // selected, the check after the loop refuses the statement.
      if (OpOf(v) == db::OpMsg::SELECT && t->object->FindFieldByName(f->name()) != nullptr) {
        out->fields.insert(f->name());
      }
    }
  }
  if (out->fields.empty()) return AppStatus::INVALID_ARGUMENT(t->name + ": the select body selects no field");
  return Status::Ok();
}

// Clears the fields of m that are not in keep. It works on op messages and objects alike, because
// it goes by name. The fields are listed before the loop, so clearing does not disturb the
// iteration.
void KeepFields(const ObjectTypeInfo& t, const std::set<std::string>& keep, bool keepKey, pb::Message* m) {
  const pb::Reflection* r = m->GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(*m, &fields);
  for (const auto* f : fields) {
    if (f->name() == "op" || keep.count(f->name()) != 0) continue;
    if (keepKey && t.IsKeyField(t.object->FindFieldByName(f->name()))) continue;
    r->ClearField(m, f);
  }
}

// The update as the statement delivers it; false when nothing of it is selected.
bool Project(const Statement& st, const db::MonitorUpdateMsg& in, db::MonitorUpdateMsg* out) {
  *out = in;
  if (!st.withOld) out->clear_old_object_body();
  // Without a selection the bodies are passed on as they are, which saves parsing and serialising
  // them again.
  if (st.all) return true;
  const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(in.object_type());
  auto op = t->NewOp();
  op->ParseFromString(in.op_body());
  // Key marks stay in the operation although the client did not select them. When a creation or a
  // removal marks the key, the update is therefore delivered even if no selected field is
  // involved.
  std::set<std::string> keep = st.fields;
  for (const auto* k : t->keyFields) keep.insert(k->name());
  KeepFields(*t, keep, false, op.get());
  std::vector<const pb::FieldDescriptor*> left;
  op->GetReflection()->ListFields(*op, &left);
  // The header's own op field does not count as content. If a client selects name and only port
  // changed, just the header is left, 1 <= 1, and the update is dropped; with a mark on name it is
  // 2 > 1 and goes out.
  if (left.size() <= (op->GetReflection()->HasField(*op, t->op->FindFieldByName("op")) ? 1u : 0u)) return false;
  out->set_op_body(SerializeDeterministic(*op));
  auto obj = t->NewObject();
  obj->ParseFromString(in.object_body());
  // Selected fields and the key remain, so the receiver can tell which object the update belongs
  // to.
  KeepFields(*t, st.fields, true, obj.get());
  out->set_object_body(SerializeDeterministic(*obj));
  if (out->has_old_object_body()) {
    obj->Clear();
    obj->ParseFromString(in.old_object_body());
    KeepFields(*t, st.fields, true, obj.get());
    out->set_old_object_body(SerializeDeterministic(*obj));
  }
  return true;
}

}  // namespace

class Server::Impl {
 public:
  class Session;

  explicit Impl(ServerOptions options) : options_(std::move(options)), acceptor_(io_) {}

  Status Start();
  void Stop();
  uint16_t Port() const { return port_; }
  const ServerOptions& Options() const { return options_; }

  // Runs f on the loop's thread and returns its result. A call from that thread runs f directly,
  // since waiting for itself would never end. Capturing task by reference works because get() does
  // not return before the task has run. The loop must be running, or get() waits forever; that is
  // why the public methods check Running() first.
  template <class F>
  auto OnLoop(F f) -> decltype(f()) {
    if (std::this_thread::get_id() == thread_.get_id()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }
  bool Running() const { return running_; }

  Status Commit(const Store::Requests& requests, uint64_t* transactionId);
  Status AddVdb(uint32_t vdb);
  std::vector<db::TypedObjectMsg> Dump(uint32_t vdb, uint32_t type);
  uint64_t LastTransactionId() const { return txId_; }
  std::size_t ClientCount(const std::string* name) const;

  void OnFrame(const std::shared_ptr<Session>& s, const std::string& body);
  void Remove(const std::shared_ptr<Session>& s) { sessions_.erase(s); }

 private:
  void Accept();
  Status Replay();
  void Dispatch(const std::vector<Change>& changes, uint64_t txId);
  void SendInitialState(Session& s, uint32_t monitorId, uint32_t vdb,
                        const pb::RepeatedPtrField<db::MonitorStatementMsg>& added);
  Status ConfigureMonitor(Session& s, const wire::ConfigureMonitorRequest& r, bool* sendInitial);

  ServerOptions options_;
  // Declared before the acceptor and the sessions, whose sockets belong to it, so it is destroyed
  // after them.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  bool running_ = false;
  uint16_t port_ = 0;
  // From here to sessions_, the state belongs to the loop's thread once Start has launched it;
  // before that, Start and Replay use it directly.
  Store store_;
  Journal journal_;
  uint64_t txId_ = 0;
  // Keeps the open sessions alive; pending handlers hold further references, so a session can
  // outlive its removal from this set for a short while.
  std::set<std::shared_ptr<Session>> sessions_;
};

// One client connection.
class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), decoder_(server.Options().maxFrameBytes) {}

  // Not part of the constructor: Read calls shared_from_this, which needs a shared_ptr that
  // already owns the session.
  void Start() { Read(); }

  // Queues bytes for the client, or closes the session when its backlog would pass the limit, so
  // one slow reader cannot make the server's memory grow without bound. Callers must expect the
  // session to be closed afterwards. Empty input is normal: Dispatch passes it for a session that
  // has nothing to receive.
  void Send(std::string bytes) {
    if (closed_ || bytes.empty()) return;
    if (out_.Bytes() + bytes.size() > server_.Options().maxQueuedBytesPerClient) {
      XAL_CAIRNDB_LOG(kLogError, "cairndb-server: client %s fell %zu bytes behind; dropping it", LogText(name).c_str(),
                      out_.Bytes());
      Close();
      return;
    }
    out_.Push(std::move(bytes));
    // Two async_write operations on one socket must not overlap. While one is running, the bytes
    // just wait in out_ and its handler picks them up.
    if (!writing_) Write();
  }

  // Closes once everything queued has been written.
  void CloseAfterWrite() {
    closeAfterWrite_ = true;
    if (!writing_) Close();
  }

  // Repeated calls do nothing. closed_ is set first, so handlers that complete later see it and
  // return. Remove drops the reference held by the server, so whoever calls this needs a
  // shared_ptr of its own to go on using the session.
  void Close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    server_.Remove(shared_from_this());
  }

  std::string name;
  bool hello = false;
  std::map<MonitorKey, Monitor> monitors;

 private:
  void Read() {
    // The handler's copy of self keeps the session alive until the read completes, even when it
    // was closed in between.
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [this, self](const boost::system::error_code& ec, std::size_t n) {
      if (closed_) return;
      if (ec) {
        // An end of file is the normal way for a client to leave and is not logged.
        if (ec != asio::error::eof) {
          XAL_CAIRNDB_LOG(kLogInfo, "cairndb-server: connection of %s ended: %s", LogText(name).c_str(),
                          ec.message().c_str());
        }
        // Requests already received are still carried out: a modify sent just before the client
        // hung up is committed, not lost in the queue.
        TakeDeferred(true);
        Close();
        return;
      }
      const auto r = decoder_.Feed(buffer_.data(), n, [&](const std::string& body) {
        // A request also waits when earlier ones are waiting, however little output is left;
        // otherwise it would overtake them.
        if (!deferred_.empty() || out_.Bytes() > kOutputBeforeRequests) return Defer(body);
        server_.OnFrame(self, body);
        return !closed_ && !closeAfterWrite_;
      });
      // No further Read is started, so nothing behind the oversized frame is looked at. The
      // refusal comes after the waiting requests, which keeps the replies in request order.
      if (r == FrameDecoder::Result::kTooLarge) {
        refuseAfterDeferred_ = true;
        TakeDeferred(false);
      } else if (!closed_ && !closeAfterWrite_) {
        Read();
      }
    });
  }

  // A request that waits for the session's output; false when the session was dropped.
  bool Defer(const std::string& body) {
    // Waiting requests are bounded by the same limit as the output, but counted separately from
    // it.
    if (deferredBytes_ + body.size() > server_.Options().maxQueuedBytesPerClient) {
      XAL_CAIRNDB_LOG(kLogError, "cairndb-server: client %s sent %zu bytes ahead of its replies; dropping it",
                      LogText(name).c_str(), deferredBytes_);
      Close();
      return false;
    }
    deferredBytes_ += body.size();
    deferred_.push_back(body);
    return true;
  }

  // Handles the waiting requests in order while the output is low enough (all of them at the
  // connection's end, as they would have been on arrival), then a pending refusal.
  void TakeDeferred(bool all) {
    // OnFrame may close the session and so drop the server's reference; self keeps the object
    // valid until the loop and the last check are done.
    auto self = shared_from_this();
    // With 1.5 MiB unwritten the requests go on waiting; at 1 MiB or less the next one is handled.
    // Its own reply can push the output over the mark again, so the condition is tested before
    // each request.
    while (!deferred_.empty() && !closed_ && !closeAfterWrite_ && (all || out_.Bytes() <= kOutputBeforeRequests)) {
      const std::string body = std::move(deferred_.front());
      deferred_.pop_front();
      deferredBytes_ -= body.size();
      server_.OnFrame(self, body);
    }
    if (refuseAfterDeferred_ && deferred_.empty() && !closed_ && !closeAfterWrite_) RefuseOversizedFrame();
  }

  void RefuseOversizedFrame() {
    const std::string text = "frame of " + std::to_string(decoder_.RefusedLength()) +
                             " bytes is larger than the limit of " + std::to_string(server_.Options().maxFrameBytes);
    XAL_CAIRNDB_LOG(kLogError, "cairndb-server: client %s: %s; closing the connection", LogText(name).c_str(),
                    text.c_str());
    // The reply carries no request id, because the refused frame was never parsed. Closing after
    // the write gives the client a chance to read the reason.
    wire::Frame f;
    f.mutable_reply()->set_code(wire::RESOURCE_EXHAUSTED);
    f.mutable_reply()->set_error(text);
    std::string out;
    AppendFrame(f, out);
    Send(std::move(out));
    CloseAfterWrite();
  }

  void Write() {
    writing_ = true;
    // The batch stays in out_ while the socket works on it; Pop removes just as many buffers as
    // Next handed out, so frames queued meanwhile remain for the next round.
    auto buffers = out_.Next();
    auto self = shared_from_this();
    asio::async_write(socket_, buffers, [this, self, count = buffers.size()](const boost::system::error_code& ec, std::size_t) {
      writing_ = false;
      if (closed_) return;
      if (ec) {
        // The replies can no longer be delivered, but the requests were received and still take
        // effect.
        TakeDeferred(true);
        Close();
        return;
      }
      out_.Pop(count);
      TakeDeferred(false);
      // writing_ is already false during TakeDeferred, so a reply sent there may have started the
      // next write. Going on would start a second one beside it.
      if (closed_ || writing_) return;  // a deferred request closed the session or wrote
      if (!out_.Empty()) {
        Write();
      } else if (closeAfterWrite_) {
        Close();
      }
    });
  }

  Impl& server_;
  tcp::socket socket_;
  FrameDecoder decoder_;
  std::array<char, 1 << 16> buffer_;
  OutgoingFrames out_;
  bool writing_ = false;
  bool closed_ = false;
  bool closeAfterWrite_ = false;
  // Requests read while more than kOutputBeforeRequests of output was unwritten: they wait for
  // it, so that a large request does not hold up the updates the session is receiving. The
  // socket is read on meanwhile: a client blocked in a write of its own still gets on.
  static constexpr std::size_t kOutputBeforeRequests = 1u << 20;
  std::deque<std::string> deferred_;
  std::size_t deferredBytes_ = 0;
  bool refuseAfterDeferred_ = false;  // an oversized frame followed the deferred requests
};

// Rebuilds the store from the journal and then compacts the journal. Without a journal path
// nothing happens and journal_ stays closed, so later appends are dropped. It must run before the
// first Commit, because Rewrite is what opens the journal.
Status Server::Impl::Replay() {
  if (options_.journalPath.empty()) return Status::Ok();
  std::vector<wire::JournalRecord> records;
  bool torn = false;
  Status s = Journal::Load(options_.journalPath, &records, &torn);
  if (!s.ok()) return s;
  if (torn) {
    XAL_CAIRNDB_LOG(kLogWarn, "cairndb-server: journal %s ends in an incomplete record (an interrupted write); "
                    "it is dropped", options_.journalPath.c_str());
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The vdbs come first, since requests in the same record may refer to them.
    for (uint32_t v : records[i].added_vdbs()) store_.AddVdb(v);
    s = store_.Apply(records[i].requests(), nullptr);
    if (!s.ok()) {
      return AppStatus::INTERNAL("journal " + options_.journalPath + ": record " + std::to_string(i) +
                                 " does not apply: " + s.text);
    }
    // Numbers repeat: a record that adds a vdb carries the current number, not a new one. The
    // maximum is the last number handed out.
    txId_ = std::max(txId_, records[i].transaction_id());
  }
  // Compact: the journal becomes one snapshot of what it held.
  std::vector<wire::JournalRecord> snapshot(1);
  // The first record exists even when the store is empty, so the transaction number survives a
  // restart.
  snapshot[0].set_transaction_id(txId_);
  for (uint32_t v : store_.Vdbs())
    if (v != Store::kDefaultVdb) snapshot[0].add_added_vdbs(v);
  std::size_t inRecord = 0;
  for (uint32_t vdb : store_.Vdbs()) {
    for (uint32_t type : store_.Types(vdb)) {
      for (const auto& [key, body] : *store_.Find(vdb, type)) {
        // Every further record repeats the same number; replaying them leaves txId_ where it was.
        if (inRecord == kSnapshotObjectsPerRecord) {
          snapshot.emplace_back().set_transaction_id(txId_);
          inRecord = 0;
        }
        // An object is written once for each vdb that holds it, as a put request, so replay goes
        // through the same Apply as a client's transaction.
        db::PutMsg* put = snapshot.back().add_requests()->add_modify()->mutable_put_msg();
        put->mutable_object()->set_object_type(type);
        put->mutable_object()->set_object_body(body);
        put->add_vdb_ids(vdb);
        ++inRecord;
      }
    }
  }
  s = journal_.Rewrite(options_.journalPath, snapshot);
  if (!s.ok()) return s;
  journal_.SetSync(options_.fsync);
  XAL_CAIRNDB_LOG(kLogInfo, "cairndb-server: journal %s replayed: %zu objects in %zu vdbs, transaction %llu",
                  options_.journalPath.c_str(), store_.ObjectCount(), store_.Vdbs().size(),
                  static_cast<unsigned long long>(txId_));
  return Status::Ok();
}

// The order counts: replay comes before the port opens, so no client sees a half-loaded store, and
// the thread comes last, so nothing here runs beside it. With frames of 1024 bytes an update may
// take 1024 - 32 = 992 bytes.
Status Server::Impl::Start() {
  if (!ObjectRegistry::Instance().Problems().empty()) {
    return AppStatus::INTERNAL("object schema: " + ObjectRegistry::Instance().Problems().front());
  }
  store_.SetMaxUpdateBytes(0);  // the journal holds what was accepted
  Status s = Replay();
  if (!s.ok()) return s;
  // What a client receives is framed like what the server takes: a write whose update would
  // not fit a frame is refused to its writer, not left to reset every monitor's session.
  store_.SetMaxUpdateBytes(options_.maxFrameBytes > kUpdateFrameOverhead ? options_.maxFrameBytes - kUpdateFrameOverhead
                                                                         : 1);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options_.address, ec);
  if (ec) return AppStatus::INVALID_ARGUMENT("bad listen address " + options_.address);
  tcp::endpoint ep(address, options_.port);
  acceptor_.open(ep.protocol(), ec);
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT. Each step runs only if the one before it succeeded, so ec holds the first failure.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return AppStatus::UNAVAILABLE("cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
                                  ": " + ec.message());
  }
  // Read back from the socket, because port 0 in the options lets the system choose a free one.
  port_ = acceptor_.local_endpoint().port();
  // Has to precede the thread: run() returns at once when the context has no pending work, and the
  // accept is that work.
  Accept();
  running_ = true;
  thread_ = std::thread([this] { io_.run(); });
  return Status::Ok();
}

// Closes the acceptor and the sessions on the loop's thread, then stops the loop and joins it. A
// second call, or one without a successful Start, returns at once, so the destructor can call it
// in any case.
void Server::Impl::Stop() {
  if (!running_) return;
  OnLoop([this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    // A copy, because Close erases the session from sessions_ while the loop walks over it.
    auto all = sessions_;
    for (const auto& s : all) s->Close();
    return 0;
  });
  io_.stop();
  thread_.join();
  running_ = false;
}

void Server::Impl::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec) {
      // operation_aborted comes from closing the acceptor and ends the chain. Other errors are
      // logged and accepting goes on, so one failed connection does not stop the service.
      if (ec != asio::error::operation_aborted) {
        XAL_CAIRNDB_LOG(kLogError, "cairndb-server: accept failed: %s", ec.message().c_str());
        Accept();
      }
      return;
    }
    boost::system::error_code ignored;
    // Replies and updates are often small; without this the kernel may hold them back to merge
    // them with later data.
    socket.set_option(tcp::no_delay(true), ignored);
    auto s = std::make_shared<Session>(*this, std::move(socket));
    sessions_.insert(s);
    s->Start();
    Accept();
  });
}

// Counts connections, not distinct names: two clients called "a" give 2. With a null name,
// connections that have not sent their hello count as well.
std::size_t Server::Impl::ClientCount(const std::string* name) const {
  std::size_t n = 0;
  for (const auto& s : sessions_) n += (name == nullptr || s->name == *name) ? 1 : 0;
  return n;
}

// Applies the requests as one transaction. The journal is written under number txId_ + 1, but the
// number is taken only after Apply succeeded: at 41 the record says 42, and a failure leaves the
// counter at 41. The clients hear of the change after that.
Status Server::Impl::Commit(const Store::Requests& requests, uint64_t* transactionId) {
  // Only the changes that some monitor watches are described.
  std::set<std::pair<uint32_t, uint32_t>> watched;  // vdb, object type
  for (const auto& session : sessions_)
    for (const auto& [key, monitor] : session->monitors)
      for (const auto& [type, st] : monitor) watched.emplace(key.second, type);
  std::vector<Change> changes;
  Status s = store_.Apply(
      requests, &changes,
      [&](const std::vector<Change>& pending) {
        // Requests that change nothing leave no record in the journal.
        return pending.empty() ? Status::Ok() : journal_.Append(txId_ + 1, requests);
      },
      [&](uint32_t vdb, uint32_t type) { return watched.count({vdb, type}) != 0; });
  if (!s.ok()) return s;
  if (!changes.empty()) {
    ++txId_;
    Dispatch(changes, txId_);
  }
  // Without changes this is the number of the last transaction, so the caller may get one it has
  // seen before. On failure the value is not written.
  if (transactionId != nullptr) *transactionId = txId_;
  return Status::Ok();
}

// Adding an existing vdb succeeds without a record. The journal comes before the store: if the
// append fails, clients do not get a vdb that would be gone after a restart.
Status Server::Impl::AddVdb(uint32_t vdb) {
  if (vdb == 0 || vdb > Store::kMaxVdb) return AppStatus::INVALID_ARGUMENT("vdb " + std::to_string(vdb) + " is out of range");
  if (store_.HasVdb(vdb)) return Status::Ok();
  wire::JournalRecord record;
  record.set_transaction_id(txId_);
  record.add_added_vdbs(vdb);
  Status s = journal_.Append(record);
  if (s.ok()) store_.AddVdb(vdb);
  return s;
}

std::vector<db::TypedObjectMsg> Server::Impl::Dump(uint32_t vdb, uint32_t type) {
  std::vector<db::TypedObjectMsg> out;
  for (uint32_t t : store_.Types(vdb)) {
    // Type 0 stands for every type.
    if (type != 0 && t != type) continue;
    for (const auto& [key, body] : *store_.Find(vdb, t)) {
      db::TypedObjectMsg& o = out.emplace_back();
      o.set_object_type(t);
      o.set_object_body(body);
    }
  }
  return out;
}

namespace {

// Tells a monitor that the updates up to transaction txId are complete. It closes both a
// transaction's updates and the initial state.
void AppendBarrier(uint32_t monitorId, uint32_t vdb, uint64_t txId, std::string& frames) {
  wire::Frame f;
  f.mutable_barrier()->set_monitor_id(monitorId);
  f.mutable_barrier()->set_vdb_id(vdb);
  f.mutable_barrier()->set_transaction_id(txId);
  AppendFrame(f, frames);
}

bool AppendUpdate(uint32_t monitorId, uint32_t vdb, const Statement& st, const db::MonitorUpdateMsg& u,
                  std::string& frames) {
  wire::Frame f;
  f.mutable_update()->set_monitor_id(monitorId);
  f.mutable_update()->set_vdb_id(vdb);
  // Project writes straight into the frame. When nothing selected is left, the frame is discarded
  // and frames stays unchanged.
  if (!Project(st, u, f.mutable_update()->mutable_update())) return false;
  AppendFrame(f, frames);
  return true;
}

}  // namespace

void Server::Impl::Dispatch(const std::vector<Change>& changes, uint64_t txId) {
  const std::vector<std::shared_ptr<Session>> all(sessions_.begin(), sessions_.end());  // Send may drop one
  for (const auto& s : all) {
    // Updates and barriers for one session are gathered in one string and queued by a single Send,
    // so either the whole transaction is queued for it or the session is dropped.
    std::string frames;
    for (const auto& [key, monitor] : s->monitors) {
      const auto [monitorId, vdb] = key;
      bool any = false;
      for (const Change& c : changes) {
        if (c.vdb != vdb) continue;
        auto st = monitor.find(c.update.object_type());
        if (st == monitor.end()) continue;
        // AppendUpdate stands on the left on purpose: with any first, the short circuit would skip
        // every update after the first delivered one.
        any = AppendUpdate(monitorId, vdb, st->second, c.update, frames) || any;
      }
      // A monitor whose selection filtered everything out gets no barrier either.
      if (any) AppendBarrier(monitorId, vdb, txId, frames);
    }
    s->Send(std::move(frames));
  }
}

// Sends the existing objects of the newly added types as if each had just been created.
// ConfigureMonitor must have succeeded before, as the statements are taken from the monitor and
// not from the request.
void Server::Impl::SendInitialState(Session& s, uint32_t monitorId, uint32_t vdb,
                                    const pb::RepeatedPtrField<db::MonitorStatementMsg>& added) {
  const Monitor& monitor = s.monitors[MonitorKey(monitorId, vdb)];
  std::string frames;
  std::set<uint32_t> done;
  for (const auto& m : added) {
    const uint32_t type = m.statement().object_type();
    // A type that is listed twice in the request is sent once.
    if (!done.insert(type).second) continue;
    const Store::Table* table = store_.Find(vdb, type);
    auto st = monitor.find(type);
    if (table == nullptr || st == monitor.end()) continue;
    const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(type);
    auto obj = t->NewObject();
    for (const auto& [key, body] : *table) {
      obj->Clear();
      obj->ParseFromString(body);
      db::MonitorUpdateMsg u;
      DescribeWhole(*t, nullptr, obj.get(), &u);
      AppendUpdate(monitorId, vdb, st->second, u, frames);
    }
  }
  // Sent even when there are no objects, so the client can tell an empty state from one still on
  // its way.
  AppendBarrier(monitorId, vdb, txId_, frames);
  s.Send(std::move(frames));
}

// Replaces or removes a monitor's statements. Everything that can fail is checked before the
// monitor is touched, so a refused request leaves it as it was.
Status Server::Impl::ConfigureMonitor(Session& s, const wire::ConfigureMonitorRequest& r, bool* sendInitial) {
  const uint32_t vdb = r.vdb_id();
  if (!store_.HasVdb(vdb)) return AppStatus::NOT_FOUND("unknown vdb " + std::to_string(vdb));
  std::vector<std::pair<uint32_t, Statement>> added;
  for (const auto& m : r.add()) {
    Statement st;
    Status status = StatementOf(m, &st);
    if (!status.ok()) return status;
    added.emplace_back(m.statement().object_type(), std::move(st));
  }
  Monitor& monitor = s.monitors[MonitorKey(r.monitor_id(), vdb)];
  // Removal precedes addition: a type in both lists ends up with its new statement.
  for (const auto& m : r.remove()) monitor.erase(m.statement().object_type());
  for (auto& [type, st] : added) monitor[type] = std::move(st);
  *sendInitial = !added.empty();
  // Empty monitors are not kept. The reference monitor is invalid after this line.
  if (monitor.empty()) s.monitors.erase(MonitorKey(r.monitor_id(), vdb));
  return Status::Ok();
}

// Handles one request and answers it through finish. The reply takes over the request id as soon
// as the frame is parsed; a frame that does not parse is refused without an id, and the connection
// stays open.
void Server::Impl::OnFrame(const std::shared_ptr<Session>& s, const std::string& body) {
  wire::Frame in;
  wire::Frame out;
  wire::Reply* reply = out.mutable_reply();
  auto finish = [&](const Status& st) {
    reply->set_code(static_cast<wire::Code>(st.code));
    if (!st.ok()) {
      reply->set_error(st.text);
      XAL_CAIRNDB_LOG(kLogWarn, "cairndb-server: request of %s refused: %s", LogText(s->name).c_str(),
                      LogText(st.text).c_str());
    }
    std::string bytes;
    AppendFrame(out, bytes);
    s->Send(std::move(bytes));
  };
  if (!in.ParseFromString(body)) {
    finish(AppStatus::INVALID_ARGUMENT("frame of " + std::to_string(body.size()) + " bytes does not parse"));
    return;
  }
  out.set_request_id(in.request_id());
  // Unlike other refusals this one ends the connection, once the reply has been written.
  if (!s->hello && in.body_case() != wire::Frame::kHello) {
    finish(AppStatus::FAILED_PRECONDITION("the first frame of a connection must be a hello"));
    s->CloseAfterWrite();
    return;
  }
  switch (in.body_case()) {
    case wire::Frame::kHello:
      s->hello = true;
      s->name = in.hello().client_name();
      XAL_CAIRNDB_LOG(kLogInfo, "cairndb-server: client %s connected", LogText(s->name).c_str());
      finish(Status::Ok());
      return;
    case wire::Frame::kAddVdb: {
      Status st = AddVdb(in.add_vdb().vdb_id());
      finish(st);
      return;
    }
    case wire::Frame::kRemoveVdb: {
      const uint32_t vdb = in.remove_vdb().vdb_id();
      // Drops this session's monitors on the vdb. The vdb and its objects stay, for this and the
      // other clients.
      for (auto it = s->monitors.begin(); it != s->monitors.end();) {
        it = it->first.second == vdb ? s->monitors.erase(it) : std::next(it);
      }
      finish(Status::Ok());
      return;
    }
    case wire::Frame::kConfigureMonitor: {
      bool sendInitial = false;
      Status st = ConfigureMonitor(*s, in.configure_monitor(), &sendInitial);
      // The reply is queued before the initial state, so the client knows that its monitor was
      // accepted before the first update arrives.
      finish(st);
      if (st.ok() && sendInitial) {
        SendInitialState(*s, in.configure_monitor().monitor_id(), in.configure_monitor().vdb_id(),
                         in.configure_monitor().add());
      }
      return;
    }
    case wire::Frame::kModify: {
      uint64_t txId = 0;
      // Commit dispatches before it returns, so a client that monitors its own change receives the
      // update and the barrier ahead of this reply. A refused modify reports transaction 0.
      Status st = Commit(in.modify().requests(), &txId);
      reply->set_transaction_id(txId);
      finish(st);
      return;
    }
    case wire::Frame::kQuery: {
      const uint32_t vdb = in.query().vdb_id();
      std::vector<db::TypedObjectMsg> objects;
      Status st = store_.HasVdb(vdb) ? Status::Ok() : AppStatus::NOT_FOUND("unknown vdb " + std::to_string(vdb));
      // Stops at the first query that fails. Objects found until then are not returned, because
      // they are moved into the reply only when every query succeeded.
      for (int i = 0; st.ok() && i < in.query().requests_size(); ++i) st = store_.Query(vdb, in.query().requests(i), &objects);
      if (st.ok())
        for (auto& o : objects) *reply->add_objects() = std::move(o);
      finish(st);
      return;
    }
    case wire::Frame::kEcho:
      reply->set_echo_text(in.echo().text());
      finish(Status::Ok());
      return;
    default:
      finish(AppStatus::INVALID_ARGUMENT("the frame holds no request"));
      return;
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(); }

Status Server::Start() { return impl_->Start(); }

void Server::Stop() { impl_->Stop(); }

uint16_t Server::Port() const { return impl_->Port(); }

std::string Server::Endpoint() const {
  // Uses the configured address with the port actually bound, so port 0 in the options does not
  // show up here after a successful Start.
  return "tcp://" + impl_->Options().address + ":" + std::to_string(impl_->Port());
}

Status Server::Modify(const std::vector<db::ModifyRequestMsg>& requests, uint64_t* transactionId) {
  if (!impl_->Running()) return AppStatus::UNAVAILABLE("the server is not running");
  Store::Requests reqs;
  // Copied into the repeated field that Commit and the journal take, so local callers share the
  // clients' path, including journal and updates. The copy is made on the caller's thread, not on
  // the loop's.
  for (const auto& r : requests) *reqs.Add() = r;
  return impl_->OnLoop([&] { return impl_->Commit(reqs, transactionId); });
}

Status Server::AddVdb(uint32_t vdb) {
  if (!impl_->Running()) return AppStatus::UNAVAILABLE("the server is not running");
  return impl_->OnLoop([&] { return impl_->AddVdb(vdb); });
}

std::vector<db::TypedObjectMsg> Server::Dump(uint32_t vdb, uint32_t type) {
  // A server that is not running yields an empty result here, which looks the same as an empty
  // vdb.
  if (!impl_->Running()) return {};
  return impl_->OnLoop([&] { return impl_->Dump(vdb, type); });
}

uint64_t Server::LastTransactionId() {
  if (!impl_->Running()) return 0;
  return impl_->OnLoop([&] { return impl_->LastTransactionId(); });
}

std::size_t Server::ClientCount() {
  if (!impl_->Running()) return 0;
  return impl_->OnLoop([&] { return impl_->ClientCount(nullptr); });
}

std::size_t Server::ClientCount(const std::string& name) {
  if (!impl_->Running()) return 0;
  return impl_->OnLoop([&] { return impl_->ClientCount(&name); });
}

}  // namespace xal::cairndb::server
