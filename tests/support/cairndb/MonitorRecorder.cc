/*
 * Turns a client's callbacks into records that a test can read and wait on. Updates gather in
 * open_ until a barrier moves them as one entry into transactions_, while events_ keeps a single
 * order across channel changes, updates and barriers. Each callback changes the record under mu_
 * and then notifies cv_, on which the Wait methods sleep. The getters return copies taken under
 * the same mutex, so a test can inspect them while callbacks go on.
 */
#include "tests/support/cairndb/MonitorRecorder.h"

#include "platform/cairndb/Requests.h"

namespace xal::cairndb::testing {

namespace db = ostrad::xal::cairndb;

// Marks a callback as running; notes when two ever ran at once.
struct MonitorRecorder::Enter {
  explicit Enter(MonitorRecorder& r) : r_(r) {
    // fetch_add returns the earlier count, so anything but 0 means another callback is still
    // inside. Callbacks create Enter before they lock mu_; the other way round, the mutex would
    // hide the overlap.
    if (r_.inside_.fetch_add(1) != 0) r_.overlapped_ = true;
  }
  ~Enter() { r_.inside_.fetch_sub(1); }
  MonitorRecorder& r_;
};

ClientOptions MonitorRecorder::FastReconnect() {
  ClientOptions o;
  o.minBackoff = std::chrono::milliseconds(20);
  o.maxBackoff = std::chrono::milliseconds(200);
  return o;
}

MonitorRecorder::MonitorRecorder(const xal::net::Endpoint& endpoint, const std::vector<uint32_t>& types,
                                 bool withOld, uint16_t vdb)
    : MonitorRecorder(endpoint, [&] {
        Options o;
        o.vdb = vdb;
        for (uint32_t t : types) o.statements.push_back(WholeTypeStatement(t, withOld));
        return o;
      }()) {}

MonitorRecorder::MonitorRecorder(const xal::net::Endpoint& endpoint, Options options) : options_(std::move(options)) {
  client_ = std::make_unique<CairnDbClient>(options_.name, endpoint, options_.client);
  // With start false nothing is registered yet, so a test can still reach the client through
  // Client() and call Start itself.
  if (options_.start) Start();
}

// Members are destroyed in reverse order, mu_ and the records before client_, so the client is
// stopped here while what its callbacks use still exists.
MonitorRecorder::~MonitorRecorder() { client_->Stop(); }

void MonitorRecorder::Start() {
  client_->RegisterChannelStatusCallback([this](bool up) {
    Enter e(*this);
    std::lock_guard<std::mutex> lock(mu_);
    up_ = up;
    events_.push_back(up ? "up" : "down");
    cv_.notify_all();
  });
  client_->RegisterMonitorCallbacks(
      options_.monitorId,
      [this](const db::MonitorUpdateMsg& u) {
        Enter e(*this);
        std::lock_guard<std::mutex> lock(mu_);
        open_.push_back(u);
        events_.push_back("update " + std::to_string(u.object_type()));
        cv_.notify_all();
      },
      [this] {
        Enter e(*this);
        std::lock_guard<std::mutex> lock(mu_);
        // Updates 27 and 110 followed by a barrier give one entry of two; a barrier without
        // updates adds an empty entry, which WaitForTransactions counts too.
        transactions_.push_back(std::move(open_));
        open_.clear();
        events_.push_back("barrier");
        cv_.notify_all();
      },
      options_.vdb);
  if (options_.vdb != 1) client_->AddVdb(options_.vdb);
  std::list<db::MonitorStatementMsg> add(options_.statements.begin(), options_.statements.end());
  client_->ConfigureMonitor(add, {}, options_.monitorId, options_.vdb);
  // Comes last, so that the callbacks and statements are in place before the client starts.
  client_->StartAsync();
}

std::vector<MonitorRecorder::Updates> MonitorRecorder::Transactions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return transactions_;
}

MonitorRecorder::Updates MonitorRecorder::Open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

std::vector<std::string> MonitorRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

bool MonitorRecorder::WaitForTransactions(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return transactions_.size() >= count; });
}

// Tests the current state, not a change: up_ begins false, so waiting for down returns true at
// once before the first connection.
bool MonitorRecorder::WaitForChannel(bool up, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return up_ == up; });
}

bool MonitorRecorder::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

}  // namespace xal::cairndb::testing
