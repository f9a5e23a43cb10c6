/*
 * Keeps one framed protobuf connection to the database and runs callers' requests over it. A call
 * is turned into bytes or a frame on the caller's thread and posted to the I/O thread, which gives
 * it an id, remembers its reply handler and writes it. Replies are matched by id, updates and
 * barriers by monitor and vdb, and the user's callbacks run on a third thread. When the link
 * drops, requests in flight are failed, and a retry timer connects again if reconnecting is on.
 * The configured vdbs and monitors are held locally so that a new connection can replay them,
 * followed by the modifies that queued up meanwhile.
 */
#include "platform/cairndb/CairnDbClient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/LibraryLog.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::cairndb {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
using xal::rpc::AppStatus;

namespace {

constexpr uint32_t kProtocolVersion = 1;
// Timeouts are checked only this often, so a request may be failed up to about 100 ms after its
// deadline.
constexpr auto kTick = std::chrono::milliseconds(100);

using MonitorKey = std::pair<uint32_t, uint16_t>;
using Clock = std::chrono::steady_clock;

Status StatusOf(const wire::Reply& r) { return Status{static_cast<int>(r.code()), r.error()}; }

Status Lost() { return AppStatus::UNAVAILABLE("the connection to the database was lost before the answer"); }

}  // namespace

// Threads: callers, the I/O thread (socket, timers, pending requests) and the callback thread.
// mu_ guards what callers and the I/O thread share; pending_ and the socket belong to the I/O
// thread alone. Callbacks run on the callback thread, in the order they were queued.
class CairnDbClient::Impl {
  // Held through a shared_ptr apart from the Impl, because the callback thread may still be in its
  // loop when a callback has destroyed the Impl.
  struct CallbackQueue {
    xal::Mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> callbacks XAL_GUARDED_BY(mu);
    bool stop XAL_GUARDED_BY(mu) = false;
    std::atomic<bool> stopping{false};  // stop, readable without the lock
  };

 public:
  Impl(std::string name, net::Endpoint endpoint, ClientOptions options)
      : name_(std::move(name)),
        endpoint_(std::move(endpoint)),
        options_(options),
        work_(asio::make_work_guard(io_)),
        socket_(io_),
        retryTimer_(io_),
        tickTimer_(io_),
        backoff_(options.minBackoff) {
    // The thread takes copies of the queue pointer, the mutex pointer and the name, not `this`, so
    // that it can outlive the Impl. It runs from construction on, since a call can fail and queue
    // its callback before StartAsync.
    callbackThread_ = std::thread([q = cbq_, mutex = options_.callbackMutex, name = name_] { RunCallbacks(q, mutex, name); });
  }

  // A callback may drop the last reference to the client, and then this destructor runs on the
  // callback thread. A thread cannot join itself, so it is detached and leaves RunCallbacks at its
  // next check of `stopping`.
  ~Impl() {
    Stop();
    if (callbackThread_.joinable()) {
      if (callbackThread_.get_id() == std::this_thread::get_id()) {
        callbackThread_.detach();
      } else {
        callbackThread_.join();
      }
    }
  }

  // Takes effect once, and not at all after Stop. Calls made earlier are still of use: modifies
  // are queued and monitor configuration is stored until the first connection.
  void StartAsync() {
    {
      xal::LockGuard lock(mu_);
      if (started_ || stopped_) return;
      started_ = true;
    }
    ioThread_ = std::thread([this] {
      // Set before run(), so each handler already sees the right id when Post compares threads.
      // Until then it holds the default id, which no running thread has.
      ioThreadId_ = std::this_thread::get_id();
      io_.run();
    });
    // Posted rather than called, because the timers, the socket and pending_ belong to the I/O
    // thread.
    asio::post(io_, [this] {
      Tick();
      Connect();
    });
  }

  // Sets stopped_ first, so that new calls are refused and BlockingCall's wait ends. The I/O
  // thread is joined before the callback queue is stopped, so nothing is gathering callbacks by
  // then; callbacks still queued are dropped. May be called from a callback, but not from the I/O
  // thread. Any other caller must not hold options_.callbackMutex, as the callback thread being
  // joined may be waiting for it.
  void Stop() {
    {
      xal::LockGuard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    asio::post(io_, [this] {
      boost::system::error_code ec;
      socket_.close(ec);
      retryTimer_.cancel();
      tickTimer_.cancel();
    });
    work_.reset();
    io_.stop();
    if (ioThread_.joinable()) ioThread_.join();
    {
      xal::LockGuard lock(cbq_->mu);
      cbq_->stop = true;
      cbq_->stopping.store(true, std::memory_order_release);
    }
    cbq_->cv.notify_all();
    if (callbackThread_.joinable() && callbackThread_.get_id() != std::this_thread::get_id()) callbackThread_.join();
  }

  // True only once the hello has been answered, which is later than linkUp_: requests already go
  // out between the two.
  bool IsConnected() const {
    xal::LockGuard lock(mu_);
    return channelUp_;
  }

  // The callback hears of later changes only, not of the present state, so register it before
  // StartAsync to see the first "up".
  void RegisterChannelStatusCallback(ChannelStatusCallback cb) {
    xal::LockGuard lock(mu_);
    statusCallback_ = std::move(cb);
  }

  // Purely local: nothing is sent, and the entry outlasts reconnects and RemoveVdb. Registering
  // the same pair again replaces both callbacks, though events already queued keep the ones they
  // were queued with.
  bool RegisterMonitorCallbacks(uint32_t monitorId, UpdateCallback onUpdate, BarrierCallback onBarrier, uint16_t vdb) {
    if (vdb == 0) return false;
    xal::LockGuard lock(mu_);
    monitorCallbacks_[MonitorKey(monitorId, vdb)] = {std::move(onUpdate), std::move(onBarrier)};
    return true;
  }

  bool AddVdb(uint16_t vdb) { return VdbCall(vdb, true); }
  bool RemoveVdb(uint16_t vdb) { return VdbCall(vdb, false); }

  bool ConfigureMonitor(const StatementList& add, const StatementList& remove, uint32_t monitorId, uint16_t vdb) {
    if (vdb == 0) return false;
    // The object type is the key under which statements are held, so a statement without one could
    // be neither replaced nor removed later.
    for (const auto& s : add) {
      if (s.statement().object_type() == 0) {
        XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: a monitor statement without object type", name_.c_str());
        return false;
      }
    }
    // Updates the local copy that a reconnect replays, holding one statement per object type.
    // Removal goes first and looks at the type alone. With types 1 and 2 held, removing 2 and
    // adding 1 and 5 leaves 1 (replaced in place) and 5 (appended). A type in both lists ends up
    // with the added statement.
    auto apply = [this, add, remove, key = MonitorKey(monitorId, vdb)]() XAL_REQUIRES(mu_) {
      auto monitor = std::find_if(monitors_.begin(), monitors_.end(), [&](const auto& m) { return m.first == key; });
      if (monitor == monitors_.end()) monitor = monitors_.insert(monitors_.end(), {key, {}});
      auto& statements = monitor->second;
      const auto ofType = [&](uint32_t type) {
        return std::find_if(statements.begin(), statements.end(),
                            [type](const db::MonitorStatementMsg& m) { return m.statement().object_type() == type; });
      };
      for (const auto& s : remove) {
        auto it = ofType(s.statement().object_type());
        if (it != statements.end()) statements.erase(it);
      }
      // In the order configured; a statement of a type already held takes its place.
      for (const auto& s : add) {
        auto it = ofType(s.statement().object_type());
        if (it != statements.end())
          *it = s;
        else
          statements.push_back(s);
      }
      // Drops a monitor left without statements, so that a reconnect sends no empty configuration.
      // This also undoes the insertion above when the call only removed from an unknown monitor.
      if (statements.empty()) monitors_.erase(monitor);
    };
    wire::Frame f;
    auto* r = f.mutable_configure_monitor();
    r->set_monitor_id(monitorId);
    r->set_vdb_id(vdb);
    for (const auto& s : add) *r->add_add() = s;
    for (const auto& s : remove) *r->add_remove() = s;
    return BlockingCall(std::move(f), apply);
  }

  // body: the deterministic serialisation of the requests' frame, without its request id.
  void Modify(std::string body, ModifyCallback done) {
    // With waitForModify the caller blocks until the outcome is known. The promise sits in a
    // shared_ptr because onDone becomes a std::function, which must be copyable. It is fulfilled
    // after `done` is queued, so the caller may go on before `done` has run.
    std::shared_ptr<std::promise<void>> finished;
    std::future<void> wait;
    if (options_.waitForModify) {
      finished = std::make_shared<std::promise<void>>();
      wait = finished->get_future();
    }
    auto onDone = [this, done = std::move(done), finished](const Status& s) {
      if (!s.ok()) {
        XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: modify failed: %s", name_.c_str(), LogText(s.ToString()).c_str());
      }
      if (done) Post([done, s] { done(s); });
      if (finished) finished->set_value();
    };
    {
      xal::UniqueLock lock(mu_);
      if (stopped_) {
        lock.unlock();
        onDone(AppStatus::UNAVAILABLE("the client is stopped"));
        return;
      }
      // Without a link, which includes the time before StartAsync, the modify waits here and
      // OnConnected sends it.
      if (!linkUp_) {
        // The limit counts the waiting bodies' bytes and is inclusive: with a limit of 1000 and
        // 900 queued, a body of 100 is taken and one of 101 is refused.
        if (queuedBytes_ + body.size() > options_.maxPendingBytes) {
          lock.unlock();
          onDone(AppStatus::RESOURCE_EXHAUSTED("too many modify requests wait for the connection"));
          return;
        }
        // Added before the move below, after which the size of `body` can no longer be relied on.
        queuedBytes_ += body.size();
        queuedModifies_.push_back({std::move(body), std::move(onDone)});
        lock.unlock();
        if (wait.valid()) wait.wait();
        return;
      }
    }
    // If the link drops before this handler runs, the modify is answered with UNAVAILABLE and is
    // not queued for the next connection. Retrying is up to the caller.
    asio::post(io_, [this, body = std::move(body), onDone = std::move(onDone)]() mutable {
      SendModify(std::move(body), std::move(onDone));
    });
    if (wait.valid()) wait.wait();
  }

  // Unlike a modify, a query is not kept for a later connection: without a link it fails at once,
  // still through the callback thread.
  void Query(const std::list<db::ObjectRequestMsg>& requests, QueryCallback done, uint16_t vdb) {
    wire::Frame f;
    f.mutable_query()->set_vdb_id(vdb);
    for (const auto& r : requests) *f.mutable_query()->add_requests() = r;
    auto finish = [this, done = std::move(done)](const wire::Reply* reply, const Status& s) {
      std::list<db::TypedObjectMsg> objects;
      Status status = s;
      if (reply != nullptr) {
        status = StatusOf(*reply);
        // Copied because the reply is part of the frame that OnFrame parsed, which is gone by the
        // time the callback runs.
        for (const auto& o : reply->objects()) objects.push_back(o);
      }
      if (done) Post([done, objects = std::move(objects), status] { done(objects, status); });
    };
    if (!LinkUp()) {
      finish(nullptr, AppStatus::UNAVAILABLE("not connected to the database"));
      return;
    }
    asio::post(io_, [this, f = std::move(f), finish = std::move(finish)]() mutable {
      SendRequest(f, Clock::now() + options_.requestTimeout, std::move(finish));
    });
  }

  // Needs the answered hello, not just the link. When it returns false, `done` will not be called;
  // when it returns true, `done` gets the answer, a timeout or the loss of the connection, unless
  // the client stops first.
  bool Echo(const std::string& request, EchoCallback done) {
    {
      xal::LockGuard lock(mu_);
      if (!channelUp_ || stopped_) return false;
    }
    wire::Frame f;
    f.mutable_echo()->set_text(request);
    auto finish = [this, done = std::move(done)](const wire::Reply* reply, const Status& s) {
      const std::string text = reply != nullptr ? reply->echo_text() : std::string();
      const Status status = reply != nullptr ? StatusOf(*reply) : s;
      if (done) Post([done, text, status] { done(text, status); });
    };
    asio::post(io_, [this, f = std::move(f), finish = std::move(finish)]() mutable {
      SendRequest(f, Clock::now() + options_.requestTimeout, std::move(finish));
    });
    return true;
  }

  const std::string& Name() const { return name_; }
  const net::Endpoint& GetEndpoint() const { return endpoint_; }

 private:
  using ReplyHandler = std::function<void(const wire::Reply* reply, const Status& status)>;
  struct Pending {
    Clock::time_point deadline;
    ReplyHandler onReply;
  };
  struct QueuedModify {
    std::string body;  // the frame without its request id
    std::function<void(const Status&)> onDone;
  };

  bool LinkUp() const {
    xal::LockGuard lock(mu_);
    return linkUp_ && !stopped_;
  }

  // Queues a callback. The I/O thread gathers its callbacks and hands them over once per turn of
  // its loop, so a burst of frames costs one wake-up of the callback thread.
  void Post(std::function<void()> fn) {
    // On the I/O thread only the callback that makes the batch one long schedules a flush. If one
    // read yields 30 updates, the first posts FlushBatch and the other 29 just join, so the
    // callback thread is woken once.
    if (std::this_thread::get_id() == ioThreadId_) {
      batch_.push_back(std::move(fn));
      if (batch_.size() == 1) asio::post(io_, [this] { FlushBatch(); });
      return;
    }
    {
      xal::LockGuard lock(cbq_->mu);
      // Callbacks that arrive after the stop are dropped, since their thread is leaving or has
      // left.
      if (cbq_->stop) return;
      cbq_->callbacks.push_back(std::move(fn));
    }
    cbq_->cv.notify_one();
  }

  void FlushBatch() {
    {
      xal::LockGuard lock(cbq_->mu);
      if (cbq_->stop) return;
      for (auto& fn : batch_) cbq_->callbacks.push_back(std::move(fn));
    }
    batch_.clear();
    cbq_->cv.notify_one();
  }

  // Touches nothing of the Impl: a callback (or the destruction of one) may drop the last
  // reference to the client, whose destruction then runs here and leaves the queue to this loop.
  static void RunCallbacks(const std::shared_ptr<CallbackQueue>& q, std::recursive_mutex* callbackMutex,
                           const std::string& name) {
    std::deque<std::function<void()>> ready;
    for (;;) {
      {
        xal::UniqueLock lock(q->mu);
        while (!q->stop && q->callbacks.empty()) lock.Wait(q->cv);
        // Stop wins over callbacks that are still waiting.
        if (q->stop) return;
        ready.swap(q->callbacks);
      }
      for (auto& fn : ready) {
        // Checked before each callback, because the previous one may have stopped or destroyed the
        // client; the rest of the batch is then skipped.
        if (q->stopping.load(std::memory_order_acquire)) return;
        try {
          if (callbackMutex != nullptr) {
            // Held for one callback at a time, and recursive so that the callback may lock it
            // again. It is released after fn returns, so the mutex must outlive the client even
            // when fn is what destroys it.
            std::lock_guard<std::recursive_mutex> hold(*callbackMutex);
            fn();
          } else {
            fn();
          }
        } catch (const std::exception& e) {
          XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: a callback threw: %s", name.c_str(), e.what());
        }
      }
      ready.clear();
    }
  }

  // Sends f and waits for its answer while the link is up; otherwise (or when the link is lost
  // before the answer) applies the change locally for the next connection. apply runs under mu_.
  bool BlockingCall(wire::Frame f, std::function<void()> apply) {
    {
      xal::LockGuard lock(mu_);
      if (stopped_) return false;
      // A change made while the link is down counts as done: it is stored now and reaches the
      // server with the next restore.
      if (!linkUp_) {
        apply();
        return true;
      }
    }
    // Shared with the reply handler, because the caller may give up on a stop while the handler
    // still exists.
    auto result = std::make_shared<std::promise<bool>>();
    auto future = result->get_future();
    asio::post(io_, [this, f = std::move(f), apply, result]() mutable {
      SendRequest(f, Clock::now() + options_.requestTimeout,
                  [this, apply, result](const wire::Reply* reply, const Status& s) {
                    // Three outcomes: an OK reply or a lost connection stores the change and
                    // returns true, while a refusal or a timeout stores nothing and returns false.
                    // A timeout carries DEADLINE_EXCEEDED, so it does not count as lost.
                    const bool lost = reply == nullptr && s.code == AppStatus::kUnavailable;
                    const bool ok = reply != nullptr && reply->code() == wire::OK;
                    if (ok || lost) {
                      // In the lost case this runs from Disconnected, before the retry timer is
                      // armed, so the next connection's restore already contains the change.
                      xal::LockGuard lock(mu_);
                      apply();
                    }
                    if (!ok && !lost) {
                      const Status why = reply != nullptr ? StatusOf(*reply) : s;
                      XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: the database refused a request: %s",
                                      name_.c_str(), LogText(why.ToString()).c_str());
                    }
                    result->set_value(ok || lost);
                  });
    });
    // The I/O thread answers every request (its timeout included) unless the client stops.
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      xal::LockGuard lock(mu_);
      if (stopped_) return false;
    }
    return future.get();
  }

  // Vdb 0 is refused. Removing a vdb also forgets its stored monitors, or a reconnect would
  // configure monitors on a vdb that it no longer adds. Their registered callbacks stay.
  bool VdbCall(uint16_t vdb, bool add) {
    if (vdb == 0) return false;
    wire::Frame f;
    (add ? f.mutable_add_vdb() : f.mutable_remove_vdb())->set_vdb_id(vdb);
    return BlockingCall(std::move(f), [this, vdb, add]() XAL_REQUIRES(mu_) {
      if (add) {
        vdbs_.insert(vdb);
      } else {
        vdbs_.erase(vdb);
        for (auto it = monitors_.begin(); it != monitors_.end();) {
          it = it->first.second == vdb ? monitors_.erase(it) : std::next(it);
        }
      }
    });
  }

  // ---- I/O thread ----

  void SendRequest(const wire::Frame& f, Clock::time_point deadline, ReplyHandler onReply) {
    SendRequest(SerializeDeterministic(f), deadline, std::move(onReply));
  }

  // body: a frame without its request id. The id is the frame's field of the lowest number, so
  // its bytes in front of the body's are the deterministic serialisation of the frame with it.
  void SendRequest(std::string body, Clock::time_point deadline, ReplyHandler onReply) {
    // The handler is then called straight from here, before SendRequest returns. linkUpIo_ is the
    // I/O thread's own copy of linkUp_, readable without mu_.
    if (!socket_.is_open() || !linkUpIo_) {
      onReply(nullptr, Lost());
      return;
    }
    const uint64_t id = nextRequestId_++;
    pending_[id] = Pending{deadline, std::move(onReply)};
    wire::Frame idOnly;
    idOnly.set_request_id(id);
    const std::string idBytes = SerializeDeterministic(idOnly);
    std::string head;
    head.reserve(kFrameHeaderBytes + idBytes.size());
    // The length covers the id and the body: 2 id bytes and a body of 40 are announced as 42. The
    // id is only known here, while the body was serialised earlier on the caller's thread, so the
    // two are joined without serialising the body again.
    AppendFrameHeader(idBytes.size() + body.size(), head);
    head += idBytes;
    // The body goes out as it is, after its head.
    out_.Push(std::move(head));
    out_.Push(std::move(body));
    // While a write is running, its completion handler picks up what was pushed here.
    if (!writing_) WriteNext();
  }

  void SendModify(std::string body, std::function<void(const Status&)> onDone) {
    // The latest possible deadline means Tick does not expire a modify; it ends with a reply or
    // with the loss of the connection.
    SendRequest(std::move(body), Clock::time_point::max(), [onDone = std::move(onDone)](const wire::Reply* reply, const Status& s) {
      onDone(reply != nullptr ? StatusOf(*reply) : s);
    });
  }

  // Arms itself again after each pass, connected or not.
  void Tick() {
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        auto handler = std::move(it->second.onReply);
        it = pending_.erase(it);
        handler(nullptr, AppStatus::DEADLINE_EXCEEDED("no answer from the database in time"));
      } else {
        ++it;
      }
    }
    tickTimer_.expires_after(kTick);
    tickTimer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) Tick();
    });
  }

  // Each attempt takes a new generation number, and the handlers it starts carry it along. A
  // completion that arrives after the connection was closed or replaced sees another number and
  // returns without touching the new state. The address must be a literal IP address; if it does
  // not parse, no retry is scheduled.
  void Connect() {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(endpoint_.address(), ec);
    if (ec) {
      XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: bad database address %s", name_.c_str(),
                      endpoint_.ToString().c_str());
      return;
    }
    const uint64_t gen = ++generation_;
    socket_ = tcp::socket(io_);
    socket_.async_connect(tcp::endpoint(address, endpoint_.port()), [this, gen](const boost::system::error_code& e) {
      if (gen != generation_) return;
      if (e) {
        ConnectionFailed(kLogWarn, "cannot connect to " + endpoint_.ToString(), e.message());
        Disconnected();
        return;
      }
      boost::system::error_code ignored;
      // Sends small requests without waiting to fill a packet. A failure costs only latency, so it
      // is ignored.
      socket_.set_option(tcp::no_delay(true), ignored);
      OnConnected(gen);
    });
  }

  void OnConnected(uint64_t gen) {
    // A fresh decoder, as the old one may hold part of a frame from the previous connection.
    decoder_ = FrameDecoder(options_.maxFrameBytes);
    linkUpIo_ = true;
    closeReason_.clear();
    // Hello first, then what was configured, then the modifies that waited: taken together under
    // mu_ so that no call of another thread falls between the restore and the link coming up.
    std::vector<wire::Frame> restore;
    std::deque<QueuedModify> modifies;
    {
      xal::LockGuard lock(mu_);
      // Other threads may post requests from this moment, but their handlers run only after this
      // one returns, so the hello, the restore and the waiting modifies keep their place in front.
      linkUp_ = true;
      if (options_.restoreMonitors) {
        // Vdbs go before monitors, because each monitor configuration names the vdb it applies to.
        for (uint16_t vdb : vdbs_) restore.emplace_back().mutable_add_vdb()->set_vdb_id(vdb);
        for (const auto& [key, statements] : monitors_) {
          auto* r = restore.emplace_back().mutable_configure_monitor();
          r->set_monitor_id(key.first);
          r->set_vdb_id(key.second);
          for (const auto& s : statements) *r->add_add() = s;
        }
      }
      modifies.swap(queuedModifies_);
      queuedBytes_ = 0;
    }
    wire::Frame hello;
    hello.mutable_hello()->set_client_name(name_);
    hello.mutable_hello()->set_protocol_version(kProtocolVersion);
    // What follows is sent without waiting for this answer; only the channel status waits for it.
    SendRequest(hello, Clock::now() + options_.requestTimeout,
                [this, gen](const wire::Reply* reply, const Status& s) {
                  // When the connection is lost first, CloseConnection has already changed the
                  // generation and reported the loss, so there is nothing left to do here.
                  if (gen != generation_) return;
                  if (reply == nullptr || reply->code() != wire::OK) {
                    const Status why = reply != nullptr ? StatusOf(*reply) : s;
                    ConnectionFailed(kLogError, "hello to " + endpoint_.ToString() + " failed", why.ToString());
                    CloseConnection();
                    return;
                  }
                  // Reset only after an accepted hello, so that a server which accepts connections
                  // but refuses the hello still sees growing pauses.
                  backoff_ = options_.minBackoff;
                  connectionProblem_.clear();
                  ChannelChanged(true);
                });
    for (auto& f : restore) {
      SendRequest(f, Clock::now() + options_.requestTimeout, [this](const wire::Reply* reply, const Status& s) {
        const Status st = reply != nullptr ? StatusOf(*reply) : s;
        // A lost connection is not logged here: the loss is logged where it is noticed, and the
        // next connection restores everything again.
        if (!st.ok() && st.code != AppStatus::kUnavailable) {
          XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: restoring a monitor or vdb failed: %s", name_.c_str(),
                          LogText(st.ToString()).c_str());
        }
      });
    }
    for (auto& m : modifies) SendModify(std::move(m.body), std::move(m.onDone));
    Read(gen);
  }

  // Reports changes only. Failed connection attempts while the channel is already down cause no
  // further callbacks.
  void ChannelChanged(bool up) {
    ChannelStatusCallback cb;
    {
      xal::LockGuard lock(mu_);
      if (channelUp_ == up) return;
      channelUp_ = up;
      cb = statusCallback_;
    }
    XAL_CAIRNDB_LOG(kLogInfo, "CairnDbClient %s: channel to %s is %s", name_.c_str(), endpoint_.ToString().c_str(),
                    up ? "up" : "down");
    if (cb) Post([cb, up] { cb(up); });
  }

  // A connection that failed or was lost, `what` naming the endpoint: logged with the reason when
  // the reason differs from the last failure's (the state changed), and only at debug level while
  // the same reason repeats on every retry, whether the connect or the session then fails.
  void ConnectionFailed(int32_t level, const std::string& what, const std::string& reason) {
    if (reason == connectionProblem_) {
      XAL_CAIRNDB_LOG(kLogDebug, "CairnDbClient %s: %s: %s", name_.c_str(), what.c_str(), LogText(reason).c_str());
      return;
    }
    connectionProblem_ = reason;
    XAL_CAIRNDB_LOG(level, "CairnDbClient %s: %s: %s%s", name_.c_str(), what.c_str(), LogText(reason).c_str(),
                    options_.reconnect ? "; trying again" : "");
  }

  void CloseConnection() {
    boost::system::error_code ec;
    socket_.close(ec);
    ++generation_;  // handlers of this socket that are still queued see a new generation
    Disconnected();
  }

  // The link flags go down first, so that a request made from a handler below fails at once
  // instead of joining a dead connection. The channel's "down" is queued before the failures of
  // the pending requests, and callbacks see them in that order.
  void Disconnected() {
    linkUpIo_ = false;
    out_.Clear();
    writing_ = false;
    {
      xal::LockGuard lock(mu_);
      linkUp_ = false;
    }
    ChannelChanged(false);
    // Moved out first, so that the loop does not run over a map that a handler could change.
    auto pending = std::move(pending_);
    pending_.clear();
    const Status lost = closeReason_.empty()
                            ? Lost()
                            : AppStatus::UNAVAILABLE("the database closed the connection: " + closeReason_);
    for (auto& [id, p] : pending) p.onReply(nullptr, lost);
    {
      xal::LockGuard lock(mu_);
      if (stopped_ || !options_.reconnect) return;
    }
    // The pause is used, then doubled up to the maximum: with a minimum of 100 ms and a maximum of
    // 1 s, the pauses are 100, 200, 400, 800, 1000 and 1000 ms.
    retryTimer_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, options_.maxBackoff);
    retryTimer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) Connect();
    });
  }

  void Read(uint64_t gen) {
    socket_.async_read_some(asio::buffer(buffer_), [this, gen](const boost::system::error_code& ec, std::size_t n) {
      if (gen != generation_) return;
      if (ec) {
        ConnectionFailed(kLogWarn, "connection to " + endpoint_.ToString() + " lost", ec.message());
        CloseConnection();
        return;
      }
      // A frame's handler may close the connection, for example on a refused hello. The returned
      // value then turns false, and the check below starts no further read.
      const auto r = decoder_.Feed(buffer_.data(), n, [&](const std::string& body) {
        OnFrame(body);
        return gen == generation_;
      });
      if (r == FrameDecoder::Result::kTooLarge) {
        XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: frame of %u bytes from the database is too large", name_.c_str(),
                        decoder_.RefusedLength());
        CloseConnection();
        return;
      }
      if (gen == generation_) Read(gen);
    });
  }

  void OnFrame(const std::string& body) {
    wire::Frame f;
    if (!f.ParseFromString(body)) {
      XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: unparsable frame of %zu bytes from the database", name_.c_str(),
                      body.size());
      return;
    }
    switch (f.body_case()) {
      case wire::Frame::kReply: {
        // Ids start at 1, so a reply that carries no id reads as 0 and matches no request. A late
        // answer to a request that timed out finds no entry either and, if OK, is ignored.
        auto it = pending_.find(f.request_id());
        if (it == pending_.end()) {
          if (f.reply().code() != wire::OK) {
            XAL_CAIRNDB_LOG(kLogError, "CairnDbClient %s: the database reports: %s", name_.c_str(),
                            LogText(f.reply().error()).c_str());
            closeReason_ = f.reply().error();  // the server closes the connection after such a reply
          }
          return;
        }
        // Taken out before the call, because the handler may close the connection, which empties
        // pending_.
        auto handler = std::move(it->second.onReply);
        pending_.erase(it);
        handler(&f.reply(), Status::Ok());
        return;
      }
      case wire::Frame::kUpdate:
      case wire::Frame::kBarrier: {
        const bool isUpdate = f.body_case() == wire::Frame::kUpdate;
        const uint32_t monitorId = isUpdate ? f.update().monitor_id() : f.barrier().monitor_id();
        const uint32_t vdb = isUpdate ? f.update().vdb_id() : f.barrier().vdb_id();
        std::pair<UpdateCallback, BarrierCallback> cbs;
        {
          xal::LockGuard lock(mu_);
          auto it = monitorCallbacks_.find(MonitorKey(monitorId, static_cast<uint16_t>(vdb)));
          // The range check keeps the 16-bit cast from hitting a wrong entry: vdb 65538 would be
          // looked up as vdb 2.
          if (vdb > 0xFFFF || it == monitorCallbacks_.end()) return;
          cbs = it->second;
        }
        if (isUpdate && cbs.first) {
          Post([cb = std::move(cbs.first), u = std::move(*f.mutable_update()->mutable_update())]() mutable { cb(u); });
        } else if (!isUpdate && cbs.second) {
          Post(std::move(cbs.second));
        }
        return;
      }
      default:
        XAL_CAIRNDB_LOG(kLogWarn, "CairnDbClient %s: unexpected frame from the database", name_.c_str());
        return;
    }
  }

  void Write(std::string bytes) {
    out_.Push(std::move(bytes));
    if (!writing_) WriteNext();
  }

  // Only one write may be in flight on the socket, which writing_ ensures. The handler pops
  // exactly the buffers it was started with, so frames pushed in the meantime stay queued for the
  // next round.
  void WriteNext() {
    writing_ = true;
    auto buffers = out_.Next();
    const uint64_t gen = generation_;
    asio::async_write(socket_, buffers, [this, gen, count = buffers.size()](const boost::system::error_code& ec, std::size_t) {
      // An outdated completion must not clear writing_, which may by now belong to a write on the
      // new connection.
      if (gen != generation_) return;
      writing_ = false;
      if (ec) {
        ConnectionFailed(kLogWarn, "connection to " + endpoint_.ToString() + " lost", ec.message());
        CloseConnection();
        return;
      }
      out_.Pop(count);
      if (!out_.Empty()) WriteNext();
    });
  }

  const std::string name_;
  const net::Endpoint endpoint_;
  const ClientOptions options_;

  // Declared before the socket and timers, which are built on it and must be destroyed before it.
  asio::io_context io_;
  // Keeps run() from returning while no operation is outstanding, for example before the first
  // connect is posted.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::socket socket_;
  asio::steady_timer retryTimer_;
  asio::steady_timer tickTimer_;
  std::thread ioThread_;

  // I/O thread only.
  std::atomic<std::thread::id> ioThreadId_{};
  std::vector<std::function<void()>> batch_;
  FrameDecoder decoder_;
  // Shared by all reads, which works because the next read starts only after the previous one has
  // been decoded.
  std::array<char, 1 << 16> buffer_;
  OutgoingFrames out_;
  bool writing_ = false;
  bool linkUpIo_ = false;
  uint64_t generation_ = 0;
  // Keeps counting across reconnects, so an id is not used again by a later connection.
  uint64_t nextRequestId_ = 1;
  std::map<uint64_t, Pending> pending_;
  std::chrono::milliseconds backoff_;
  std::string connectionProblem_;  // the reason of the last connection failure; empty once connected
  std::string closeReason_;        // the error the server sent with no request before it closed

  // Shared, under mu_.
  mutable xal::Mutex mu_;
  bool started_ XAL_GUARDED_BY(mu_) = false;
  bool stopped_ XAL_GUARDED_BY(mu_) = false;
  bool linkUp_ XAL_GUARDED_BY(mu_) = false;     // connected and the configuration restored: calls go to the server
  bool channelUp_ XAL_GUARDED_BY(mu_) = false;  // reported up to the channel-status callback
  ChannelStatusCallback statusCallback_ XAL_GUARDED_BY(mu_);
  std::map<MonitorKey, std::pair<UpdateCallback, BarrierCallback>> monitorCallbacks_ XAL_GUARDED_BY(mu_);
  std::set<uint16_t> vdbs_ XAL_GUARDED_BY(mu_);
  // The statements of each (monitor, vdb), both in the order they were first configured: what a
  // new connection restores.
  std::vector<std::pair<MonitorKey, std::vector<db::MonitorStatementMsg>>> monitors_ XAL_GUARDED_BY(mu_);
  std::deque<QueuedModify> queuedModifies_ XAL_GUARDED_BY(mu_);
  std::size_t queuedBytes_ XAL_GUARDED_BY(mu_) = 0;

  // The callback thread's queue, shared with that thread.
  std::shared_ptr<CallbackQueue> cbq_ = std::make_shared<CallbackQueue>();
  std::thread callbackThread_;
};

// Sets only these four options; limits, timeouts and backoff keep the defaults of ClientOptions.
CairnDbClient::CairnDbClient(const std::string& name, const net::Endpoint& endpoint, xal::AsioXalProvider*,
                             std::recursive_mutex* callbackMutex, bool reconnect, bool restoreMonitors,
                             bool waitForModify)
    : CairnDbClient(name, endpoint, [&] {
        ClientOptions o;
        o.callbackMutex = callbackMutex;
        o.reconnect = reconnect;
        o.restoreMonitors = restoreMonitors;
        o.waitForModify = waitForModify;
        return o;
      }()) {}

CairnDbClient::CairnDbClient(const std::string& name, const net::Endpoint& endpoint, const ClientOptions& options)
    : impl_(std::make_unique<Impl>(name, endpoint, options)) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
CairnDbClient::~CairnDbClient() = default;

void CairnDbClient::StartAsync() { impl_->StartAsync(); }
void CairnDbClient::Stop() { impl_->Stop(); }
bool CairnDbClient::IsConnected() const { return impl_->IsConnected(); }

void CairnDbClient::RegisterChannelStatusCallback(ChannelStatusCallback callback) {
  impl_->RegisterChannelStatusCallback(std::move(callback));
}

bool CairnDbClient::RegisterMonitorCallbacks(uint32_t monitorId, UpdateCallback onUpdate, BarrierCallback onBarrier,
                                             uint16_t vdb) {
  return impl_->RegisterMonitorCallbacks(monitorId, std::move(onUpdate), std::move(onBarrier), vdb);
}

bool CairnDbClient::AddVdb(uint16_t vdb) { return impl_->AddVdb(vdb); }
bool CairnDbClient::RemoveVdb(uint16_t vdb) { return impl_->RemoveVdb(vdb); }

bool CairnDbClient::ConfigureMonitor(const StatementList& add, const StatementList& remove, uint32_t monitorId,
                                     uint16_t vdb) {
  return impl_->ConfigureMonitor(add, remove, monitorId, vdb);
}

void CairnDbClient::Modify(const std::list<db::ModifyRequestMsg>& requests, ModifyCallback done) {
  // Serialised on the caller's thread, which leaves the I/O thread only the id to add and lets the
  // pending limit count real bytes.
  ModifyBody body;
  for (const auto& r : requests) body.Add(r);
  Modify(std::move(body), std::move(done));
}

// Each request is freed once it is bytes.
void CairnDbClient::Modify(std::list<db::ModifyRequestMsg>&& requests, ModifyCallback done) {
  ModifyBody body;
  while (!requests.empty()) {
    body.Add(requests.front());
    requests.pop_front();
  }
  Modify(std::move(body), std::move(done));
}

void CairnDbClient::Modify(ModifyBody&& body, ModifyCallback done) { impl_->Modify(body.Take(), std::move(done)); }

void CairnDbClient::Query(const std::list<db::ObjectRequestMsg>& requests, QueryCallback done, uint16_t vdb) {
  impl_->Query(requests, std::move(done), vdb);
}

bool CairnDbClient::Echo(const std::string& request, EchoCallback done) { return impl_->Echo(request, std::move(done)); }

const std::string& CairnDbClient::Name() const { return impl_->Name(); }
const net::Endpoint& CairnDbClient::GetEndpoint() const { return impl_->GetEndpoint(); }

}  // namespace xal::cairndb
