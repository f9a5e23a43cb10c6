// Havlo::DfwTravantAlarms: the firewall's travant-failure alarm (7), raised per filter from the
// kernel's travant-failure messages with the filter's switch port as its entity, and cleared
// when the repository erases the filter (by its name, or by its switch port when the alarm was
// raised under another name of the port).
//
// Contract: owned by the alarm reporter; any thread. `_travantMutex` comes before the source's
// configuration lock. Message bodies are read only within the length given; a body too short
// for its fields is dropped with a log record.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "dfw/realize/DfwAlarmBodies.h"
#include "dfw/realize/DfwAlarmSource.h"

namespace Havlo {

class DfwTravantAlarms {
 public:
  explicit DfwTravantAlarms(DfwAlarmSource& source) : _source(source) {}
  DfwTravantAlarms(const DfwTravantAlarms&) = delete;
  DfwTravantAlarms& operator=(const DfwTravantAlarms&) = delete;

  // A kernel message body of `length` readable bytes.
  void DfwRaiseTravantAlarm(const unsigned char* body, size_t length);
  // The repository erased a filter: its alarm by name, then by switch port.
  void ClearTravantAlarm(const std::string& filterName);
  void DfwClearTravantAlarmByLSP(const std::string& lspId);

  // ---- read access (tests) ----
  std::optional<boost::uuids::uuid> TravantEntity(const std::string& filterName);

 private:
  void ReportEvent(bool raise, const DfwTravantFailureBody* body, const std::string& filterName);

  DfwAlarmSource& _source;
  xal::Mutex _travantMutex;
  std::unordered_map<std::string, boost::uuids::uuid> _travantEntityMap XAL_GUARDED_BY(_travantMutex);
};

}  // namespace Havlo
