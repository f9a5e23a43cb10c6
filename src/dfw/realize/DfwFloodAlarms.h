// Havlo::DfwFloodAlarms: the firewall's flood-limit alarms ("warning" 21, "critical" 23), raised
// and cleared per vif from the kernel's flood-limit messages (a critical raise clears the
// warning), the entities held per vif and severity, raised again when the monitoring service
// enables their type, and deleted when a vif's flood protection goes.
//
// Contract: owned by the alarm reporter; any thread. `_floodMutex` comes after the source's
// configuration lock (a re-raise runs under it) and before its filter-list lock. Message bodies
// are read only within the length given; a body too short for its fields is dropped with a
// log record.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "dfw/realize/DfwAlarmBodies.h"
#include "dfw/realize/DfwAlarmSource.h"

namespace Havlo {

class DfwFloodAlarms {
 public:
  explicit DfwFloodAlarms(DfwAlarmSource& source) : _source(source) {}
  DfwFloodAlarms(const DfwFloodAlarms&) = delete;
  DfwFloodAlarms& operator=(const DfwFloodAlarms&) = delete;

  // Kernel message bodies of `length` readable bytes.
  void RaiseFloodLimitAlarm(const unsigned char* body, size_t length);
  void ClearFloodLimitAlarm(const unsigned char* body, size_t length);
  // The vif's flood protection went: its entities of both severities are deleted.
  void DeleteFloodEntities(const std::string& vifId);
  // The monitoring service enabled the type: every entity held for it is raised again. Runs
  // under the source's configuration lock, which gives the host name.
  void HandleAlarmEnableEvent(uint16_t type, const std::string& hostName);

  // ---- read access (tests) ----
  std::map<std::string, boost::uuids::uuid> FloodMap(uint16_t type);

 private:
  void ReportFloodLimitEvent(bool raise, const DfwFloodLimitBody* body, const std::string& vifId);
  void DeleteOldFloodEntity(uint16_t type, const boost::uuids::uuid& entity, const std::string& vifId)
      XAL_REQUIRES(_floodMutex);

  DfwAlarmSource& _source;
  xal::Mutex _floodMutex;
  std::map<std::string, boost::uuids::uuid> _floodCriticalMap XAL_GUARDED_BY(_floodMutex);
  std::map<std::string, boost::uuids::uuid> _floodWarningMap XAL_GUARDED_BY(_floodMutex);
};

}  // namespace Havlo
