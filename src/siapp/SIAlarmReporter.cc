/*
 * Raises the node's service-insertion alarm through the monitoring library. The constructor
 * creates the event source, registers the configuration and poll callbacks, and then starts the
 * library. A poll checks the disabled set that the configuration callback maintains, reads two
 * kernel indications through Ioctl, and passes a reason to ReportSISpfAlarm if either is nonzero.
 * The report and Detach use the app pointer under the same mutex, so an app can't be unbound in
 * the middle of a report.
 */
#include "siapp/SIAlarmReporter.h"

#include <boost/thread/recursive_mutex.hpp>
#include <boost/uuid/uuid.hpp>
#include <list>

#include "cairndb/decoder/ConfigTypes.h"
#include "platform/pelqsi/SiKernel.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/ProcessInstance.h"
#include "runtime/Uuid.h"
#include "siapp/SIAppImpl.h"
#include "siapp/SiDevices.h"
#include "siapp/SiKernelRequests.h"

namespace Havlo {

namespace {

// Size of the output buffer offered for each request; the first 4 bytes are the value that is
// read.
constexpr uint32_t kIndicationBytes = 8;

}  // namespace

SIAlarmReporter* SIAlarmReporter::GetInstance(SIAppImpl* app) {
  return ProcessInstance<SIAlarmReporter>::Get([app] { return new SIAlarmReporter(app); });
}

void SIAlarmReporter::Detach(SIAppImpl* app) {
  ProcessInstance<SIAlarmReporter>::With([app](const std::unique_ptr<SIAlarmReporter>& instance) {
    SIAlarmReporter* r = instance.get();
    if (r == nullptr) return;
    xal::LockGuard guard(r->mutex_);
    // Only the bound app is forgotten; a call for any other app changes nothing.
    if (r->app_ == app) r->app_ = nullptr;
  });
}

SIAlarmReporter::SIAlarmReporter(SIAppImpl* app) : eventSourceApi_(new xal::monitoring::EventSourceAPI()) {
  const xal::monitoring::SourceIdentity identity{"havlo_si", 14};
  eventSource_ = eventSourceApi_->CreateEx(&identity);
  // Without a source no callback is registered and app_ stays null, so the object exists but
  // reports nothing.
  if (!eventSource_) {
    HAVLO_LOG(kLogError, "SIApp: %1: Failed to create alarm event source.", "SIAlarmReporter");
    return;
  }
  // Set before the callbacks are registered, so a poll that comes at once already finds the app.
  app_ = app;
  // A failed registration is logged and construction goes on: the other callback and the start are
  // still tried.
  if (eventSourceApi_->SetConfigCallback([this](const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
        return AlarmConfigCb(changes, count);
      }) != 0) {
    HAVLO_LOG(kLogError, "SIApp: %1: Failed to si alarm callback.", "SIAlarmReporter");
  }
  const uint16_t types[] = {kSiSpfFailEvent};
  if (eventSourceApi_->SetPollCallback([this](const uint16_t* eventTypes, int count) { return PollingCb(eventTypes, count); },
                                       types, 1) != 0) {
    HAVLO_LOG(kLogError, "SIApp: %1: Failed to register si alarm polling callback.", "SIAlarmReporter");
  }
  if (eventSourceApi_->Start() != 0) {
    HAVLO_LOG(kLogError, "%1: Failed to start SI alarm.", "SIAlarmReporter");
  } else {
    HAVLO_LOG(kLogInfo, "SI AlarmReporter started successfully.");
  }
}

SIAlarmReporter::~SIAlarmReporter() {
  if (eventSource_) eventSourceApi_->Destroy();
}

int SIAlarmReporter::Ioctl(uint32_t command, void* argument) {
  // Each command has its own device path. An unknown one gives -1, which the callers treat like
  // any other nonzero result, as a failed read.
  if (command == kSiAlarmCommand) return PelqSi::SI_Ioctl(command, argument);
  if (command == kSpfAlarmCommand) return SpfDeviceIoctl(command, argument);
  return -1;
}

uint32_t SIAlarmReporter::GetSIAlarm() {
  // Zeroed first, so bytes the kernel leaves unwritten read as no alarm.
  uint8_t out[kIndicationBytes] = {};
  SiIoctlRequest r{};
  r.command = kSiAlarmCommand;
  r.outputLength = kIndicationBytes;
  r.output = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out));
  // A failed read returns 0, the same as no alarm, so an unreachable device doesn't raise one by
  // itself.
  if (Ioctl(kSiAlarmCommand, &r) != 0) {
    HAVLO_LOG(kLogError, "SIApp: SI Alarm ioctl failed");
    return 0;
  }
  uint32_t v;
  // Copied rather than cast, as a byte array promises no alignment for a uint32_t.
  std::memcpy(&v, out, 4);
  return v;
}

uint32_t SIAlarmReporter::GetSpfAlarm() {
  uint8_t out[kIndicationBytes] = {};
  // In field order: no input bytes, 8 output bytes, a null input address, and the buffer's address
  // widened to 64 bits.
  SpfIoctlRequest r{0, kIndicationBytes, 0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out))};
  if (Ioctl(kSpfAlarmCommand, &r) != 0) {
    HAVLO_LOG(kLogError, "SIApp: Spf Alarm ioctl failed");
    return 0;
  }
  uint32_t v;
  std::memcpy(&v, out, 4);
  return v;
}

int SIAlarmReporter::AlarmConfigCb(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
  xal::LockGuard lock(mutex_);
  if (changes == nullptr) return 0;
  // Entries apply in order, so the last one for this event type wins: disabled followed by enabled
  // leaves the alarm on. Repeating a state is harmless, since the set holds the type at most once.
  for (int i = 0; i < count; ++i) {
    if (changes[i].eventType != kSiSpfFailEvent) continue;
    if (changes[i].disabled != 0) {
      disabled_.insert(kSiSpfFailEvent);
      HAVLO_LOG(kLogInfo, "SIApp:  Alarm disabled.");
    } else {
      disabled_.erase(kSiSpfFailEvent);
      HAVLO_LOG(kLogInfo, "SIApp:  Alarm enabled.");
    }
  }
  return 0;
}

int SIAlarmReporter::PollingCb(const uint16_t* eventTypes, int count) {
  if (eventTypes == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (eventTypes[i] != kSiSpfFailEvent) continue;
    // Checked before the kernel is read, so a disabled alarm costs no device call.
    if (Disabled()) {
      HAVLO_LOG(kLogInfo, "SIApp: %1: SI_SPF_FAIL alarm is disabled, no reporting", "PollingCb");
      continue;
    }
    // The kernel is read without the mutex: Detach and the configuration callback never wait
    // on a device.
    const uint32_t si = GetSIAlarm();
    const uint32_t spf = GetSpfAlarm();
    if (si == 0 && spf == 0) continue;
    // The SPF reason wins when both are set: si = 1 and spf = 1 report kSpfFailReason.
    const char* reason = spf != 0 ? kSpfFailReason : kSiFailReason;
    HAVLO_LOG(kLogInfo, "SIApp: Result from si alarm ioctl: %1, spf alarm ioctl: %2, %3", static_cast<int32_t>(si),
              static_cast<int32_t>(spf), reason);
    xal::LockGuard lock(mutex_);
    if (disabled_.count(kSiSpfFailEvent) != 0) continue;  // switched off while the kernel was read
    ReportSISpfAlarm(reason);
  }
  return 0;
}

bool SIAlarmReporter::Disabled() const {
  xal::LockGuard lock(mutex_);
  return disabled_.count(kSiSpfFailEvent) != 0;
}

std::string SIAlarmReporter::AlarmBody(const std::string& host, const std::string& reason) {
  // The pieces go in as they stand, without JSON escaping. The poll's report passes canonical UUID
  // text and one of two fixed reasons, none of which contains a quote or backslash.
  return "{\"transport_node_id\": \"" + host + "\", \"failure_reason\": \"" + reason + "\"}";
}

void SIAlarmReporter::ReportSISpfAlarm(const std::string& reason) {
  if (!eventSource_) {
    HAVLO_LOG(kLogInfo, "SIApp: No event source created for alarm");
    return;
  }
  if (app_ == nullptr) {
    HAVLO_LOG(kLogInfo, "SIApp: %1: no SI app instance", "ReportSISpfAlarm");
    return;
  }
  std::string host;
  {
    // Held for the table lookup only and released before the alarm is sent. The reporter's mutex
    // is already held here, so code that owns the process-wide one must not go on to take the
    // reporter's.
    GlobalLock global(*GlobalRecursiveMutex());
    StateCacheConfigTable* table = app_->GetConfigTable();
    std::list<StateCacheEntry> nodes;
    if (table != nullptr && table->QueryObjectPropertyByType(ObjType::TRANSPORT_NODE_CONFIG, 0, &nodes) && !nodes.empty())
      host = UuidBytesToString(nodes.front().objectId);
  }
  // Empty means there was no table, the query failed or it returned no node. An id that doesn't
  // parse gives the nil UUID's text instead and is not caught here.
  if (host.empty()) {
    HAVLO_LOG(kLogInfo, "SIApp: %1: failed to get host uuid", "ReportSISpfAlarm");
    return;
  }
  const std::string body = AlarmBody(host, reason);
  // The host goes out twice: as 16 bytes identifying the alarm's instance and as text within the
  // body.
  if (eventSourceApi_->SetEventInstanceSample(kSiSpfFailEvent, UuidOfText(host), true, body.c_str()) == 0) {
    HAVLO_LOG(kLogInfo, "SIApp: %1: SI Spf status alarm sent for host %2", "ReportSISpfAlarm", host);
  } else {
    HAVLO_LOG(kLogWarn, "SIApp: %1: sending SI Spf status alarm for host %2 failed", "ReportSISpfAlarm", host);
  }
}

}  // namespace Havlo
