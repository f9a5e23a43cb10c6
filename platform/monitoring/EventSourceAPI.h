// The platform's monitoring event source (stand-in): how the agent's alarm reporters (overlay
// tunnel endpoints, firewall, service insertion) raise and clear alarms.
//
// A reporter creates an EventSourceAPI object, creates its source with CreateEx (a name such as
// "havlo_l2" and a 16-bit number), registers a configuration callback (the monitoring service
// enables and disables event types and sets thresholds) and, if it wants, a poll callback for
// event types it evaluates when asked, then Starts the source. Alarms are event instances: an
// event type and an entity UUID, raised or cleared with a context text (and optionally a
// tenant). This stand-in keeps the raised instances, appends every sample as one JSON line to
// "<XAL_ROOT>/var/run/ostrad/monitoring/<source name>.samples", and reads the monitoring
// service's configuration of a source from "<XAL_ROOT>/etc/ostrad/monitoring/<source name>.conf"
// at Start (one "<event type> on|off [threshold]" per line, and "poll <seconds>" for the poll
// interval, 60 seconds when absent; '#' starts a comment). From Start to Destroy the service
// polls the source at that interval on a thread of its own (SourcePoller.h).
//
// Contract: every call may come from any thread; one mutex of the object guards its state and
// is never held while a callback runs. Results are 0 for success. Samples and registrations
// before CreateEx or after Destroy are refused (non-zero). Destroy and the destructor return
// once no poll of the source is running (a poll callback's own Destroy does not wait). The
// service side (DeliverConfig, Poll) is what the monitoring service does; its poller and tests
// call it.
#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

namespace xal::monitoring {

using UUID = boost::uuids::uuid;

struct SourceIdentity {
  std::string name;
  uint16_t number = 0;
};

// One configuration change of an event type (16 bytes, as the service lays it out).
struct EventTypeCfgSampleChg {
  uint16_t eventType = 0;
  uint8_t disabled = 0;  // non-zero: the event type is switched off
  uint8_t reserved = 0;
  uint32_t threshold = 0;  // a percentage, for the types that have one
  uint8_t unused[8] = {};
};
static_assert(sizeof(EventTypeCfgSampleChg) == 16, "the service's record is 16 bytes");

struct TenantCtx {
  std::string org;
  std::string project;
  std::string vpc;
};

// A created source; reporters only keep the handle.
struct EventSource {
  SourceIdentity identity;
};

// One sample as the source was given it.
struct EventSample {
  uint16_t eventType = 0;
  UUID entity{};
  bool raised = false;
  std::string context;
  std::optional<TenantCtx> tenant;
};

class SourcePoller;

inline constexpr std::chrono::milliseconds kDefaultPollInterval{60000};

class EventSourceAPI {
 public:
  using ConfigCallback = boost::function<int(const EventTypeCfgSampleChg*, int)>;
  using PollCallback = boost::function<int(const uint16_t*, int)>;

  // poller: the service's poller of the source; null: the process's (SourcePoller::Instance).
  explicit EventSourceAPI(SourcePoller* poller = nullptr);
  ~EventSourceAPI();
  EventSourceAPI(const EventSourceAPI&) = delete;
  EventSourceAPI& operator=(const EventSourceAPI&) = delete;

  // The source; empty for a null identity or an empty name, or when this object has one.
  boost::shared_ptr<EventSource> CreateEx(const SourceIdentity* identity);
  int SetConfigCallback(ConfigCallback callback);
  int SetPollCallback(PollCallback callback, const uint16_t* eventTypes, uint16_t count);
  // Delivers the service's configuration of the source (its file) to the config callback and
  // hands the source to the poller.
  int Start();
  int SetEventInstanceSample(uint16_t eventType, const UUID& entity, bool raise, const char* context);
  int SetEventInstanceSample(uint16_t eventType, const UUID& entity, bool raise, const char* context,
                             const TenantCtx* tenant);
  // The entities no longer exist for that event type: their raised instances go.
  int UpdateDeletedEntities(uint16_t eventType, const UUID* entities, int count);
  void Destroy();

  // ---- The service side ----
  int DeliverConfig(const std::vector<EventTypeCfgSampleChg>& changes);
  // Calls the poll callback with the event types it was registered with.
  int Poll();

  // ---- What the source holds ----
  bool Created() const;
  bool Started() const;
  // The poll interval the service's configuration gave at Start.
  std::chrono::milliseconds PollInterval() const;
  // The raised instances by (event type, entity), with their last sample.
  std::map<std::pair<uint16_t, UUID>, EventSample> RaisedAlarms() const;
  // Every sample accepted, oldest first.
  std::vector<EventSample> Samples() const;

  static std::string SampleFilePath(const std::string& sourceName);
  static std::string ConfigFilePath(const std::string& sourceName);

 private:
  int Sample(EventSample sample);
  // Under mu_: the file has the samples in the order they were accepted.
  void AppendToFile(const EventSample& sample, const std::string& sourceName) XAL_REQUIRES(mu_);
  void LeavePoller() XAL_EXCLUDES(mu_);

  mutable xal::Mutex mu_;
  SourcePoller* poller_ XAL_GUARDED_BY(mu_);
  bool polled_ XAL_GUARDED_BY(mu_) = false;  // handed to the poller
  std::chrono::milliseconds pollInterval_ XAL_GUARDED_BY(mu_) = kDefaultPollInterval;
  boost::shared_ptr<EventSource> source_ XAL_GUARDED_BY(mu_);
  bool started_ XAL_GUARDED_BY(mu_) = false;
  ConfigCallback configCallback_ XAL_GUARDED_BY(mu_);
  PollCallback pollCallback_ XAL_GUARDED_BY(mu_);
  std::vector<uint16_t> pollTypes_ XAL_GUARDED_BY(mu_);
  std::map<std::pair<uint16_t, UUID>, EventSample> raised_ XAL_GUARDED_BY(mu_);
  std::vector<EventSample> samples_ XAL_GUARDED_BY(mu_);
};

}  // namespace xal::monitoring
