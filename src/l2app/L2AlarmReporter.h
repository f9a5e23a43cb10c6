// Havlo::L2AlarmReporter: the tunnel-endpoint (TEP) alarms of the overlay module as alarms of
// the platform's monitoring service (source "havlo_l2", number 51): one event instance per TEP,
// raised or cleared, with a JSON description. On a SmartNIC card that is not the active card of
// its host switch the alarms are held back and reported when the card becomes active.
//
// Contract: one process-wide instance, created by the first GetInstance with that call's app
// (later calls ignore the argument) and destroyed at process exit (tests reset it).
// handleVxlanTEPAlarm runs on the overlay channel's receive loop, UpdateDesiredState on the
// dispatcher thread, ConfigCallback on the monitoring library's threads. Each takes the
// process-wide recursive mutex only to read the transport node id and releases it before its
// own alarm mutex, which it holds across saving, reporting and the standby change; the config
// mutex guards only the enabled event types. Messages are read only within the bytes given.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

class L2AppImpl;

class L2AlarmReporter {
 public:
  // Alarm kinds of the TEP alarm message.
  enum : uint16_t { kPyxnicFault = 1, kHaActiveChange = 2, kAutoRecovery = 3 };
  // The TLV of a TEP alarm: its payload is 106 bytes.
  static constexpr size_t kTlvPayload = 106;

  static L2AlarmReporter& GetInstance(L2AppImpl* app);

  // One type 17 message of `size` readable bytes.
  void handleVxlanTEPAlarm(const unsigned char* msg, size_t size) XAL_EXCLUDES(alarmMutex, processMutex);
  // The HOST_SWITCH_SMARTNIC_BACKING (219) records of one desired-state update.
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& records) XAL_EXCLUDES(alarmMutex, processMutex);
  int ConfigCallback(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) XAL_EXCLUDES(configMutex);

  // Writes the entity of a TEP into entityText (the transport node's UUID text on entry):
  // false, with a log record, when the pyxnic name or the result is not what an entity needs.
  bool MakeAlarmEntityId(const std::string& pyxnicName, std::string& entityText, bool ipv6);
  // The card's id on a card, the host's id on a SmartNIC host, else empty.
  static std::string GetDpuId();

  ~L2AlarmReporter();
  L2AlarmReporter(const L2AlarmReporter&) = delete;
  L2AlarmReporter& operator=(const L2AlarmReporter&) = delete;

 private:
  friend class L2AlarmReporterTestPeer;

  struct PendingKey {
    uint32_t kind;
    std::string pyxnic;
    std::string switchName;
    bool ipv6;
    bool operator==(const PendingKey&) const = default;
  };
  struct PendingKeyHash {
    size_t operator()(const PendingKey& k) const;
  };
  struct PendingValue {
    uint32_t action;
    uint32_t state;
  };
  // The fields of one TEP alarm TLV, names cut at their first zero byte within their fields.
  struct Alarm {
    uint16_t kind = 0;
    std::string switchName;
    std::string pyxnic;
    uint32_t action = 0;
    uint32_t state = 0;
    bool ipv6 = false;
  };
  enum class Reporter { kFault, kHa, kAutoRecovery };

  explicit L2AlarmReporter(L2AppImpl* app);
  bool Standby() const XAL_EXCLUDES(alarmMutex);
  // Takes the process-wide mutex: never with the alarm mutex held.
  std::string TransportNodeId(const char* caller) XAL_EXCLUDES(alarmMutex);
  void SavePendingAlarm(const Alarm& alarm) XAL_REQUIRES(alarmMutex);
  void reportPendingAlarms(const std::string& transportNodeId) XAL_REQUIRES(alarmMutex);
  // Alarms are reported with the alarm mutex held, so a raise and its clear reach the
  // monitoring service in the order they came.
  void handleTEPPyxnicFaultAlarm(const Alarm& alarm, const std::string& transportNodeId) XAL_REQUIRES(alarmMutex);
  void handleTEPHAPyxnicHAAlarm(const Alarm& alarm, const std::string& transportNodeId) XAL_REQUIRES(alarmMutex);
  void handleTEPHAPyxnicAutoRecoverAlarm(const Alarm& alarm, const std::string& transportNodeId)
      XAL_REQUIRES(alarmMutex);
  void Report(Reporter which, const std::string& pyxnic, const std::string& switchName, uint32_t action,
              uint32_t state, bool ipv6, const std::string& transportNodeId) XAL_REQUIRES(alarmMutex);
  void reportTEPPyxnicFaultAlarm(const std::string& pyxnic, const std::string& switchName, uint32_t action,
                                 uint32_t state, bool ipv6, const std::string& transportNodeId)
      XAL_REQUIRES(alarmMutex);
  void reportTEPHAPyxnicHAActiveAlarm(const std::string& pyxnic, const std::string& switchName, uint32_t action,
                                      uint32_t state, bool ipv6, const std::string& transportNodeId)
      XAL_REQUIRES(alarmMutex);
  void reportTEPHAPyxnicAutoRecoveryAlarm(const std::string& pyxnic, const std::string& switchName, uint32_t action,
                                          uint32_t state, bool ipv6, const std::string& transportNodeId)
      XAL_REQUIRES(alarmMutex);

  // Set in the constructor, read only after it.
  boost::shared_ptr<xal::monitoring::EventSource> eventSource;
  std::unique_ptr<xal::monitoring::EventSourceAPI> eventSourceApi;
  L2AppImpl* l2App = nullptr;
  boost::intrusive_ptr<StateCacheConfigTable> configTable_;  // the app's, kept for the reporter's life

  mutable xal::Mutex configMutex;  // leaf
  std::unordered_set<uint32_t> enabledEventTypes XAL_GUARDED_BY(configMutex);
  mutable xal::Mutex alarmMutex;  // never held with the process-wide mutex
  std::unordered_map<PendingKey, PendingValue, PendingKeyHash> pendingAlarms XAL_GUARDED_BY(alarmMutex);
  bool standby XAL_GUARDED_BY(alarmMutex) = false;
  std::string name = "l2AlarmReporter";
};

}  // namespace Havlo
