// Havlo::SIAlarmReporter: the service-insertion failure alarm of the node, an event source of
// the monitoring service (source "havlo_si", number 14) polled for event type 29. Each poll
// reads the service-insertion indication (SI_Ioctl 29) and the SPF indication (ioctl 8195 on
// the SPF device); when either is set it raises the alarm with a JSON body naming the
// transport node and the reason.
//
// Contract: one process-wide instance, created by the first GetInstance with that call's app
// (later calls ignore the argument) and destroyed at process exit (or by a test). The
// two callbacks run on the monitoring library's threads; the reporter's mutex guards the
// disabled set and the app, and a poll holds it only to look at the set and to report, never
// while it reads the kernel. A poll that reports takes the process-wide recursive mutex inside
// it (lock order: the reporter's mutex, then the process-wide one; GetInstance and Detach are
// called with neither held). Detach (the app's Stop and destructor) waits for a report in
// progress, never for a device; after it no callback reaches that app.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/monitoring/EventSourceAPI.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class SIAppImpl;

inline constexpr uint16_t kSiSpfFailEvent = 29;
inline constexpr uint32_t kSiAlarmCommand = 29;
inline constexpr uint32_t kSpfAlarmCommand = 8195;
inline constexpr const char* kSpfFailReason = "Incorrect host switch config or missing key component";
inline constexpr const char* kSiFailReason = "Traffic failed to redirect to service due to service insertion infra down";

// The argument of ioctl 8195 (host byte order).
#pragma pack(push, 1)
struct SpfIoctlRequest {
  uint32_t inputLength;
  uint32_t outputLength;
  uint64_t input;
  uint64_t output;
};
#pragma pack(pop)
static_assert(sizeof(SpfIoctlRequest) == 24);

class SIAlarmReporter {
 public:
  static SIAlarmReporter* GetInstance(SIAppImpl* app) XAL_EXCLUDES(processMutex);
  // Forgets app if the reporter is bound to it, once no callback is using it.
  static void Detach(SIAppImpl* app) XAL_EXCLUDES(processMutex);

  explicit SIAlarmReporter(SIAppImpl* app);
  virtual ~SIAlarmReporter();
  SIAlarmReporter(const SIAlarmReporter&) = delete;
  SIAlarmReporter& operator=(const SIAlarmReporter&) = delete;

  virtual int Ioctl(uint32_t command, void* argument);
  // Called with the reporter's mutex held (from PollingCb).
  virtual void ReportSISpfAlarm(const std::string& reason) XAL_REQUIRES(mutex_);
  uint32_t GetSIAlarm();
  uint32_t GetSpfAlarm();
  int AlarmConfigCb(const xal::monitoring::EventTypeCfgSampleChg* changes, int count);
  int PollingCb(const uint16_t* eventTypes, int count) XAL_EXCLUDES(mutex_);

  // The alarm body: {"transport_node_id": "<host>", "failure_reason": "<reason>"}.
  static std::string AlarmBody(const std::string& host, const std::string& reason);

 private:
  friend class SIAlarmReporterTestPeer;

  bool Disabled() const XAL_EXCLUDES(mutex_);

  mutable xal::BasicMutex<boost::mutex> mutex_ XAL_ACQUIRED_BEFORE(processMutex);
  boost::shared_ptr<xal::monitoring::EventSource> eventSource_;
  std::unordered_set<uint32_t> disabled_ XAL_GUARDED_BY(mutex_);
  std::unique_ptr<xal::monitoring::EventSourceAPI> eventSourceApi_;
  SIAppImpl* app_ XAL_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace Havlo
