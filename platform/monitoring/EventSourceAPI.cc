/*
 * Takes alarm samples from a reporter, keeps the raised ones by event type and entity, and appends
 * accepted samples to the source's file. CreateEx must come first, since callbacks, Start and
 * samples are refused without a source; samples also need Start. Start reads the configuration
 * file, passes the changes to the config callback and hands the object to a poller, which then
 * calls Poll. mu_ guards the shared state; callbacks are copied under it and run after it is
 * released.
 */
#include "platform/monitoring/EventSourceAPI.h"

#include <cjson/cJSON.h>

#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/monitoring/SourcePoller.h"
#include "platform/xallog/Logger.h"
#include "platform/xallog/RootedPath.h"

namespace xal::monitoring {

namespace {

// Samples kept in memory; the file has them all.
constexpr size_t kMaxSamples = 4096;
constexpr const char* kSampleDir = "/var/run/ostrad/monitoring/";
constexpr const char* kConfigDir = "/etc/ostrad/monitoring/";
// The poll intervals a configuration may give.
constexpr double kMinPollSeconds = 0.01;
constexpr double kMaxPollSeconds = 86400;

bool LibraryLogs(int level) { return xal::Logger::logLevel.load(std::memory_order_relaxed) >= level; }

}  // namespace

EventSourceAPI::EventSourceAPI(SourcePoller* poller) : poller_(poller) {}

EventSourceAPI::~EventSourceAPI() { LeavePoller(); }

// Clears polled_ under the lock so that one caller gets to call Remove. Remove runs unlocked
// because it may wait for a running Poll, which needs mu_ itself; holding mu_ here would deadlock
// the two.
void EventSourceAPI::LeavePoller() {
  SourcePoller* poller = nullptr;
  {
    xal::LockGuard lock(mu_);
    if (!polled_) return;
    polled_ = false;
    poller = poller_;
  }
  poller->Remove(this);
}

std::string EventSourceAPI::SampleFilePath(const std::string& sourceName) {
  return xal::RootedPath(kSampleDir + sourceName + ".samples");
}

std::string EventSourceAPI::ConfigFilePath(const std::string& sourceName) {
  return xal::RootedPath(kConfigDir + sourceName + ".conf");
}

boost::shared_ptr<EventSource> EventSourceAPI::CreateEx(const SourceIdentity* identity) {
  xal::LockGuard lock(mu_);
  // The name becomes part of two file paths, so a slash, which would lead into another directory,
  // is refused. An object that already has a source keeps it and returns an empty handle.
  if (identity == nullptr || identity->name.empty() || identity->name.find('/') != std::string::npos || source_)
    return {};
  source_.reset(new EventSource{*identity});
  return source_;
}

int EventSourceAPI::SetConfigCallback(ConfigCallback callback) {
  xal::LockGuard lock(mu_);
  if (!source_ || !callback) return -1;
  configCallback_ = std::move(callback);
  return 0;
}

int EventSourceAPI::SetPollCallback(PollCallback callback, const uint16_t* eventTypes, uint16_t count) {
  xal::LockGuard lock(mu_);
  if (!source_ || !callback || (count > 0 && eventTypes == nullptr)) return -1;
  pollCallback_ = std::move(callback);
  pollTypes_.assign(eventTypes, eventTypes + count);
  return 0;
}

int EventSourceAPI::Start() {
  std::string name;
  {
    xal::LockGuard lock(mu_);
    if (!source_) return -1;
    // Set before the configuration is delivered, so that samples raised from within the config
    // callback are accepted.
    started_ = true;
    name = source_->identity.name;
  }
  // A file that cannot be opened yields no lines: no changes are delivered and the default
  // interval stays.
  std::ifstream in(ConfigFilePath(name));
  std::vector<EventTypeCfgSampleChg> changes;
  std::chrono::milliseconds interval = kDefaultPollInterval;
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string first, state;
    if (!(words >> first)) continue;
    if (first == "poll") {
      double seconds = 0;
      // The trailing read must fail, so "poll 5 10" is skipped while "poll 0.5" gives 500 ms. Of
      // several valid poll lines the last one counts.
      if (words >> seconds && seconds >= kMinPollSeconds && seconds <= kMaxPollSeconds && !(words >> state)) {
        interval = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      } else if (LibraryLogs(3)) {
        xal::Logger(3).put("monitoring: %s: bad poll interval skipped", name.c_str());
      }
      continue;
    }
    std::istringstream number(first);
    unsigned long type = 0, threshold = 0;
    // eof() demands that the number fill the whole word: 12x stops at x and is refused. The line
    // "17 off 80" gives eventType 17, disabled 1 and threshold 80; without the last word threshold
    // stays 0.
    if (!(number >> type) || !number.eof() || !(words >> state) || type > 0xffff ||
        (state != "on" && state != "off")) {
      if (LibraryLogs(3)) xal::Logger(3).put("monitoring: %s: bad configuration line skipped", name.c_str());
      continue;
    }
    words >> threshold;
    EventTypeCfgSampleChg c;
    c.eventType = static_cast<uint16_t>(type);
    c.disabled = state == "off" ? 1 : 0;
    c.threshold = static_cast<uint32_t>(threshold);
    changes.push_back(c);
  }
  if (!changes.empty()) DeliverConfig(changes);
  SourcePoller* poller = nullptr;
  {
    xal::LockGuard lock(mu_);
    if (!source_) return 0;  // destroyed meanwhile
    pollInterval_ = interval;
    // Looked up here and not in the constructor, so an object that never starts does not create
    // the process's poller.
    if (poller_ == nullptr) poller_ = &SourcePoller::Instance();
    poller = poller_;
    polled_ = true;
  }
  poller->Add(this, interval);
  return 0;
}

int EventSourceAPI::DeliverConfig(const std::vector<EventTypeCfgSampleChg>& changes) {
  ConfigCallback callback;
  {
    xal::LockGuard lock(mu_);
    callback = configCallback_;
  }
  if (!callback) return -1;
  return callback(changes.data(), static_cast<int>(changes.size()));
}

int EventSourceAPI::Poll() {
  PollCallback callback;
  std::vector<uint16_t> types;
  {
    xal::LockGuard lock(mu_);
    callback = pollCallback_;
    types = pollTypes_;
  }
  if (!callback) return -1;
  return callback(types.data(), static_cast<int>(types.size()));
}

int EventSourceAPI::SetEventInstanceSample(uint16_t eventType, const UUID& entity, bool raise, const char* context) {
  // A std::string must not be built from a null pointer, so a null context is stored as an empty
  // text.
  return Sample({eventType, entity, raise, context != nullptr ? context : "", std::nullopt});
}

int EventSourceAPI::SetEventInstanceSample(uint16_t eventType, const UUID& entity, bool raise, const char* context,
                                           const TenantCtx* tenant) {
  EventSample s{eventType, entity, raise, context != nullptr ? context : "", std::nullopt};
  if (tenant != nullptr) s.tenant = *tenant;
  return Sample(std::move(s));
}

int EventSourceAPI::Sample(EventSample sample) {
  std::string name;
  {
    xal::LockGuard lock(mu_);
    if (!source_ || !started_) return -1;
    name = source_->identity.name;
    const auto key = std::make_pair(sample.eventType, sample.entity);
    // Raising again replaces the stored sample; clearing an instance that is not raised changes
    // nothing here but is still recorded below.
    if (sample.raised)
      raised_[key] = sample;
    else
      raised_.erase(key);
    // At the limit the oldest sample goes, so the 4097th pushes out the first.
    if (samples_.size() == kMaxSamples) samples_.erase(samples_.begin());
    samples_.push_back(sample);
    AppendToFile(sample, name);
  }
  return 0;
}

int EventSourceAPI::UpdateDeletedEntities(uint16_t eventType, const UUID* entities, int count) {
  xal::LockGuard lock(mu_);
  if (!source_ || (count > 0 && entities == nullptr)) return -1;
  // Removes the instances without recording a clearing sample; entities that are not raised are
  // passed over.
  for (int i = 0; i < count; ++i) raised_.erase({eventType, entities[i]});
  return 0;
}

void EventSourceAPI::Destroy() {
  // Comes before the lock is taken, as LeavePoller locks mu_ itself. samples_ is left alone below,
  // so Samples() still answers afterwards, and CreateEx can be used again.
  LeavePoller();
  xal::LockGuard lock(mu_);
  source_.reset();
  started_ = false;
  configCallback_.clear();
  pollCallback_.clear();
  pollTypes_.clear();
  raised_.clear();
}

bool EventSourceAPI::Created() const {
  xal::LockGuard lock(mu_);
  return static_cast<bool>(source_);
}

bool EventSourceAPI::Started() const {
  xal::LockGuard lock(mu_);
  return started_;
}

std::chrono::milliseconds EventSourceAPI::PollInterval() const {
  xal::LockGuard lock(mu_);
  return pollInterval_;
}

std::map<std::pair<uint16_t, UUID>, EventSample> EventSourceAPI::RaisedAlarms() const {
  xal::LockGuard lock(mu_);
  return raised_;
}

std::vector<EventSample> EventSourceAPI::Samples() const {
  xal::LockGuard lock(mu_);
  return samples_;
}

// One JSON object per line: source, event type, entity, raised, context, tenant, time.
void EventSourceAPI::AppendToFile(const EventSample& s, const std::string& sourceName) {
  const std::string path = SampleFilePath(sourceName);
  std::error_code ec;
  // An error is left in ec, not thrown; if the directory is missing, the open below fails and is
  // logged.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "source", sourceName.c_str());
  cJSON_AddNumberToObject(o, "event_type", s.eventType);
  cJSON_AddStringToObject(o, "entity", boost::uuids::to_string(s.entity).c_str());
  cJSON_AddBoolToObject(o, "raised", s.raised);
  cJSON_AddStringToObject(o, "context", s.context.c_str());
  if (s.tenant) {
    cJSON* t = cJSON_AddObjectToObject(o, "tenant");
    cJSON_AddStringToObject(t, "org", s.tenant->org.c_str());
    cJSON_AddStringToObject(t, "project", s.tenant->project.c_str());
    cJSON_AddStringToObject(t, "vpc", s.tenant->vpc.c_str());
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A double holds whole numbers exactly up to 2^53, which as microseconds is about 285 years.
  cJSON_AddNumberToObject(o, "time_us", static_cast<double>(us));
  // Line breaks inside strings come out escaped, so a sample stays on one line. The buffer is
  // cJSON's and goes back through cJSON_free.
  char* text = cJSON_PrintUnformatted(o);
  cJSON_Delete(o);
  if (text == nullptr) return;
  std::ofstream out(path, std::ios::app);
  if (out) {
    out << text << '\n';
  } else if (LibraryLogs(2)) {
    xal::Logger(2).put("monitoring: %s: cannot write %s", sourceName.c_str(), path.c_str());
  }
  cJSON_free(text);
}

}  // namespace xal::monitoring
