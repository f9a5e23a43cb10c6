/*
 * Keeps a status file about one process current from a worker thread. The public calls change
 * shared state under mutex_, and those that bring new work wake the worker, which counts
 * heartbeats, runs the collectors that are due and rewrites the file. Start launches the worker;
 * Stop ends and joins it, then writes the last file itself. Heartbeats and collections may be set
 * up before Start and take effect once the worker runs.
 */
#include "platform/sha/ShaPmClient.h"

#include <google/protobuf/text_format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/xallog/Logger.h"
#include "platform/xallog/RootedPath.h"

namespace xal::sha {

std::atomic<int32_t> library_log_level{4};

namespace {

constexpr const char* kStatusDir = "/var/run/ostrad/sha/";

// A record must pass both this library's gate and the logger's own: with the gate at 4, levels 1
// to 4 pass and 5 does not. The arguments sit in the else branch, so they are not evaluated for a
// suppressed record.
#define XAL_SHA_LOG(level, ...)                                                  \
  if (library_log_level.load(std::memory_order_relaxed) < (level) ||             \
      ::xal::Logger::logLevel.load(std::memory_order_relaxed) < (level)) {       \
  } else                                                                         \
    ::xal::Logger(level).s2comp("xal-sha").put(__VA_ARGS__)

std::string SingleLine(const google::protobuf::Message& msg) {
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode leaves a space after the last field, which the loop below strips.
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(msg, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Wall-clock time, for readers of the file. Due times use the steady Clock instead, so setting the
// system time does not shift them.
uint64_t UnixMillis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

ShaPmClient::ShaPmClient(const std::string& domain) : domain_(domain) {}

ShaPmClient::~ShaPmClient() { Stop(); }

void ShaPmClient::SetProcessName(const std::string& name) {
  xal::LockGuard lock(mutex_);
  processName_ = name;
}

std::string ShaPmClient::StatusFilePath() const {
  xal::LockGuard lock(mutex_);
  return xal::RootedPath(kStatusDir) + (processName_.empty() ? std::string("unnamed") : processName_) + ".status";
}

bool ShaPmClient::Start() {
  xal::LockGuard lock(mutex_);
  if (running_) return false;
  running_ = true;
  WriteStatusLocked("running");
  // Loop begins by taking mutex_, which is held here, so the new thread waits until Start is done.
  thread_ = std::thread([this]() { Loop(); });
  XAL_SHA_LOG(4, "Health client: %s started in domain %s", processName_.c_str(), domain_.c_str());
  return true;
}

void ShaPmClient::Stop() {
  {
    // The lock covers only the flag. Loop needs mutex_ to see the change and return, so holding it
    // across the join would deadlock. For the same reason a collector must not call Stop: its
    // thread cannot join itself.
    xal::LockGuard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  xal::LockGuard lock(mutex_);
  // Written after the join because Loop may still write "running" in its last pass, which would
  // otherwise replace this state.
  WriteStatusLocked("stopped");
  XAL_SHA_LOG(4, "Health client: %s stopped after %llu heartbeats", processName_.c_str(),
              static_cast<unsigned long long>(heartbeats_.load()));
}

bool ShaPmClient::RegisterCombinedMessageMetricCollection(const std::string& name, CombinedMessageCollector collector,
                                                          void* context, uint32_t intervalSec) {
  if (name.empty() || !collector) return false;
  xal::LockGuard lock(mutex_);
  // Registering a known name reuses its entry, so the last text stays in the file until the new
  // collector has answered.
  Collection& c = collections_[name];
  c.collector = std::move(collector);
  c.context = context;
  c.interval = std::chrono::seconds(intervalSec == 0 ? 1 : intervalSec);
  c.due = Clock::now();
  wake_.notify_all();
  return true;
}

void ShaPmClient::UnregisterMetricCollectionAll() {
  xal::LockGuard lock(mutex_);
  // A round that Loop has already copied out still finishes with its copies, so a context may be
  // used shortly after this returns.
  collections_.clear();
}

bool ShaPmClient::StartMetricCollection() {
  xal::LockGuard lock(mutex_);
  collecting_ = true;
  // Makes every collection due at once. Without it, one with a 60 s interval that ran 10 s ago
  // would wait another 50 s after a stop and restart.
  for (auto& [name, c] : collections_) c.due = Clock::now();
  wake_.notify_all();
  return true;
}

void ShaPmClient::StopMetricCollection() {
  xal::LockGuard lock(mutex_);
  // No wake is needed: the worker sees the flag at its next pass and then stops counting
  // collections when it picks a wake-up time.
  collecting_ = false;
}

bool ShaPmClient::StartProcessHeartbeat(uint32_t intervalSec, uint32_t timeoutSec) {
  xal::LockGuard lock(mutex_);
  heartbeating_ = true;
  heartbeatInterval_ = std::chrono::seconds(intervalSec == 0 ? 1 : intervalSec);
  // The timeout is only reported in the file; nothing here acts on it.
  heartbeatTimeout_ = timeoutSec;
  heartbeatDue_ = Clock::now();
  wake_.notify_all();
  XAL_SHA_LOG(4, "Health client: %s heartbeat every %u s, timeout %u s", processName_.c_str(), intervalSec,
              timeoutSec);
  return true;
}

void ShaPmClient::StopProcessHeartbeat() {
  xal::LockGuard lock(mutex_);
  heartbeating_ = false;
}

// Each pass counts a due heartbeat, runs the due collectors, writes the file if either happened,
// and sleeps until the nearest due time. mutex_ is held except while collectors run and while
// waiting.
void ShaPmClient::Loop() {
  xal::UniqueLock lock(mutex_);
  while (running_) {
    const auto now = Clock::now();
    bool changed = false;
    if (heartbeating_ && now >= heartbeatDue_) {
      ++heartbeats_;
      // Counted from now, not from the old due time, so a late pass does not cause a burst: with 5
      // s, due at 100 but reached at 112, one heartbeat is counted and the next is due at 117.
      heartbeatDue_ = now + heartbeatInterval_;
      changed = true;
    }
    // Collectors run without the lock: they are the daemon's code and may take their time.
    struct Due {
      std::string name;
      CombinedMessageCollector collector;
      void* context;
    };
    std::vector<Due> due;
    if (collecting_) {
      for (auto& [name, c] : collections_) {
        if (now < c.due) continue;
        c.due = now + c.interval;
        // Copies, because the map may be changed or cleared once the lock is released.
        due.push_back({name, c.collector, c.context});
      }
    }
    if (!due.empty()) {
      lock.unlock();
      std::vector<std::pair<std::string, std::string>> results;
      for (auto& d : due) {
        // Stays "-" when the collector returns null or throws a std::exception, so the file shows
        // a failed round instead of an older answer.
        std::string text = "-";
        try {
          boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg> msg = d.collector(d.context);
          if (msg) {
            msg->set_collected_at_ms(UnixMillis());
            text = SingleLine(*msg);
          }
        } catch (const std::exception& e) {
          XAL_SHA_LOG(2, "Health client: collection %s failed: %s", d.name.c_str(), e.what());
        }
        results.emplace_back(d.name, std::move(text));
      }
      lock.lock();
      for (auto& [name, text] : results) {
        // Looked up again because the collection may have been unregistered meanwhile; its text is
        // then dropped.
        auto it = collections_.find(name);
        if (it != collections_.end()) it->second.lastText = std::move(text);
      }
      changed = true;
    }
    if (changed) WriteStatusLocked("running");
    // Stop may have cleared the flag and notified while the lock was free. Waiting now would miss
    // that notify and could leave the join hanging.
    if (!running_) break;

    // The maximum stands for "nothing scheduled"; the wait then has no deadline and ends by a
    // notify.
    Clock::time_point next = Clock::time_point::max();
    if (heartbeating_) next = std::min(next, heartbeatDue_);
    if (collecting_)
      for (auto& [name, c] : collections_) next = std::min(next, c.due);
    if (next == Clock::time_point::max()) {
      lock.Wait(wake_);
    } else {
      // An early or spurious wake does no harm, as the next pass compares the due times again.
      lock.WaitUntil(wake_, next);
    }
  }
}

void ShaPmClient::WriteStatusLocked(const char* state) {
  const std::string name = processName_.empty() ? std::string("unnamed") : processName_;
  const std::string path = xal::RootedPath(kStatusDir) + name + ".status";
  const std::string tmp = path + ".tmp";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  {
    // The inner block closes the stream, and so flushes it, before the rename puts the file in
    // place.
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) {
      XAL_SHA_LOG(3, "Health client: cannot write %s", tmp.c_str());
      return;
    }
    out << "process " << name << "\n"
        << "domain " << domain_ << "\n"
        << "pid " << ::getpid() << "\n"
        << "state " << state << "\n"
        << "heartbeat " << heartbeats_ << "\n"
        << "heartbeat_interval " << heartbeatInterval_.count() << "\n"
        << "heartbeat_timeout " << heartbeatTimeout_ << "\n"
        << "updated_ms " << UnixMillis() << "\n";
    for (auto& [cname, c] : collections_)
      if (!c.lastText.empty()) out << "metric " << cname << " " << c.lastText << "\n";
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    XAL_SHA_LOG(3, "Health client: cannot replace %s: %s", path.c_str(), ec.message().c_str());
  }
}

}  // namespace xal::sha
