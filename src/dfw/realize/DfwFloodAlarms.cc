/*
 * Turns the kernel's flood-limit messages into alarms sent through the alarm source, and keeps per
 * vif and severity the entity each alarm was raised for. Raise and clear messages are parsed and
 * meet in ReportFloodLimitEvent, which finds the vif's lsp, changes the maps and then sends.
 * Because the maps change before the send, they also hold alarms whose type is disabled, and
 * HandleAlarmEnableEvent raises those later. `_floodMutex` guards both maps and stays held across
 * the sends.
 */
#include "dfw/realize/DfwFloodAlarms.h"

#include "dfw/DfwLog.h"
#include "platform/monitoring/ContextJson.h"

namespace Havlo {

namespace {

constexpr const char* kTag = DfwAlarmSource::kTag;
constexpr uint16_t kWarning = DfwAlarmSource::kFloodWarning;
constexpr uint16_t kCritical = DfwAlarmSource::kFloodCritical;

std::string FloodContext(const std::string& filterName, const std::string& hostName, const std::string& protocol) {
  return xal::monitoring::ContextJson()
      .Add("entity_id", filterName)
      .Add("transport_node_name", hostName)
      .Add("protocol_name", protocol)
      .Text();
}

// The body's fields; false after the record of a body cut short.
bool Parsed(const unsigned char* body, size_t length, const char* method, DfwFloodLimitBody& fields) {
  if (ParseDfwFloodBody(body, length, fields)) return true;
  DFW_LOG(kLogError, "dfw: %1: flood limit message of %2 bytes cut short, dropped\n", method,
          static_cast<uint64_t>(length))
      .AddTag(kTag);
  return false;
}

}  // namespace

void DfwFloodAlarms::RaiseFloodLimitAlarm(const unsigned char* body, size_t length) {
  DfwFloodLimitBody fields;
  // The vif argument stays empty because a raise takes its vif from the body; a clear passes it
  // separately.
  if (Parsed(body, length, "RaiseFloodLimitAlarm", fields)) ReportFloodLimitEvent(true, &fields, std::string());
}

void DfwFloodAlarms::ClearFloodLimitAlarm(const unsigned char* body, size_t length) {
  DfwFloodLimitBody fields;
  if (Parsed(body, length, "ClearFloodLimitAlarm", fields)) ReportFloodLimitEvent(false, &fields, fields.vifId);
}

void DfwFloodAlarms::ReportFloodLimitEvent(bool raise, const DfwFloodLimitBody* body, const std::string& vifArg) {
  // The settings are copied before `_floodMutex` is taken, since the source's configuration lock
  // comes first in the lock order.
  const DfwAlarmSettings settings = _source.Settings();
  const bool warningDisabled = settings.Disabled(kWarning), criticalDisabled = settings.Disabled(kCritical);
  const std::string& hostName = settings.hostName;
  xal::LockGuard lock(_floodMutex);
  // Leaving here changes neither map, so a raise that comes without an event source is not held
  // for a later re-raise.
  if (!_source.HasEventSource()) {
    DFW_LOG(kLogError, "dfw: %1: No event source created for alarm.\n", "ReportFloodLimitEvent").AddTag(kTag);
    return;
  }
  if (raise && body == nullptr) {
    DFW_LOG(kLogError, "dfw: %1: No filter info for dfw flood limit alarm.\n", "ReportFloodLimitEvent").AddTag(kTag);
    return;
  }
  const std::string severity = body != nullptr ? body->severity : std::string();
  // The match is exact: "CRITICAL" gives the critical type, while "critical", an empty text or any
  // other severity is handled as a warning.
  const uint16_t type = severity == "CRITICAL" ? kCritical : kWarning;
  const std::string vifId = raise ? body->vifId : vifArg;
  if (vifId.empty()) {
    DFW_LOG(kLogWarn, "dfw: %1 VifId string is empty, skip dfw flood limit alarm processing\n",
            "ReportFloodLimitEvent");
    return;
  }
  const auto filter = _source.LookUpVif(vifId);
  // A clear needs the vif's lsp too. When the lookup fails or gives no valid entity, it ends here
  // and the held entry stays until DeleteFloodEntities or a later clear removes it.
  const auto lsp = filter ? DfwAlarmEntity(filter->lspId) : std::nullopt;
  if (!lsp) {
    DFW_LOG(kLogError, "dfw: %1: Failed to report dfw flood limit alarm due to invalid vifid %2.\n",
            "ReportFloodLimitEvent", Outside(vifId))
        .AddTag(kTag);
    return;
  }
  const std::string context = body != nullptr ? FloodContext(body->filterName, hostName, body->protocolName)
                                              : FloodContext(std::string(), hostName, std::string());
  boost::uuids::uuid entity = *lsp;
  auto& held = type == kCritical ? _floodCriticalMap : _floodWarningMap;
  // A clear goes out for the entity the alarm was raised with, not the vif's present lsp: raised
  // for A while the vif is now on B, it clears A. With nothing held for the vif, nothing is sent.
  if (!raise) {
    auto it = held.find(vifId);
    if (it == held.end()) return;
    entity = it->second;
    held.erase(it);
  } else if (type == kCritical) {
    // A critical raise clears the warning first, whether or not one is held or the warning type is
    // disabled. The warning entry goes only when the send returns 0; after a failure it stays, so
    // a later warning clear still finds it.
    if (_source.Send(kWarning, *lsp, false, context, filter->tenant) == 0) {
      DFW_LOG(kLogInfo, "dfw: %1: Succeeded to clear dfw flood limit warning alarm for filter %2.\n",
              "ReportFloodLimitEvent", Outside(vifId));
      _floodWarningMap.erase(vifId);
    } else {
      DFW_LOG(kLogError, "dfw: %1: Failed to clear dfw flood limit warning alarm for filter %2.\n",
              "ReportFloodLimitEvent", Outside(vifId))
          .AddTag(kTag);
    }
    // This has to come before the assignment below, which would overwrite the old entity before it
    // could be compared and deleted.
    DeleteOldFloodEntity(kCritical, *lsp, vifId);
    _floodCriticalMap[vifId] = *lsp;
  } else {
    DeleteOldFloodEntity(kWarning, *lsp, vifId);
    _floodWarningMap[vifId] = *lsp;
  }
  // The disabled check comes after the map changes on purpose: a raise of a disabled type is still
  // recorded, ready to be sent once the type is enabled.
  if (type == kCritical ? criticalDisabled : warningDisabled) {
    DFW_LOG(kLogInfo,
            type == kCritical ? "dfw: %1: Dfw flood critical alarm is disabled, skip reporting.\n"
                              : "dfw: %1: Dfw flood warning alarm is disabled, skip reporting.\n",
            "ReportFloodLimitEvent");
    return;
  }
  const char* action = raise ? "raise" : "clear";
  // The result only chooses the log record. A failed raise stays in the map, and a failed clear
  // has already lost its entry.
  if (_source.Send(type, entity, raise, context, filter->tenant) == 0) {
    DFW_LOG(kLogInfo, "dfw: %1: Succeeded to %2 dfw flood limit %3 alarm for filter %4, entity %5.\n",
            "ReportFloodLimitEvent", action, Outside(severity), Outside(vifId), DfwAlarmEntityText(entity));
  } else {
    DFW_LOG(kLogError, "dfw: %1: Failed to %2 dfw flood limit %3 alarm for filter %4, entity %5.\n",
            "ReportFloodLimitEvent", action, Outside(severity), Outside(vifId), DfwAlarmEntityText(entity))
        .AddTag(kTag);
  }
}

void DfwFloodAlarms::DeleteOldFloodEntity(uint16_t type, const boost::uuids::uuid& entity, const std::string& vifId) {
  auto& held = type == kCritical ? _floodCriticalMap : _floodWarningMap;
  auto it = held.find(vifId);
  // A repeated raise for the same entity changes nothing; only a vif that moved to another lsp has
  // its old entity deleted.
  if (it == held.end() || it->second == entity) return;
  // Copied because the erase below invalidates the iterator.
  const boost::uuids::uuid old = it->second;
  DFW_LOG(kLogWarn,
          type == kCritical ? "dfw: DfwAlarmReporter: delete old entity %1 from flood critical map for filter %2\n"
                            : "dfw: DfwAlarmReporter: delete old entity %1 from flood warning map for filter %2\n",
          DfwAlarmEntityText(old), Outside(vifId));
  held.erase(it);
  _source.DeleteEntity(type, old);
}

// Both maps are checked because a vif can be in both: a warning raised after a critical one leaves
// the critical entry in place. Entries are dropped even without an event source; only the delete
// call is then skipped.
void DfwFloodAlarms::DeleteFloodEntities(const std::string& vifId) {
  xal::LockGuard lock(_floodMutex);
  if (auto it = _floodCriticalMap.find(vifId); it != _floodCriticalMap.end()) {
    const boost::uuids::uuid entity = it->second;
    DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: delete entity %1 from flood critical map for filter %2\n",
            DfwAlarmEntityText(entity), Outside(vifId));
    _floodCriticalMap.erase(it);
    if (_source.HasEventSource()) _source.DeleteEntity(kCritical, entity);
  }
  if (auto it = _floodWarningMap.find(vifId); it != _floodWarningMap.end()) {
    const boost::uuids::uuid entity = it->second;
    DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: delete entity %1 from flood warning map for filter %2\n",
            DfwAlarmEntityText(entity), Outside(vifId));
    _floodWarningMap.erase(it);
    if (_source.HasEventSource()) _source.DeleteEntity(kWarning, entity);
  }
}

void DfwFloodAlarms::HandleAlarmEnableEvent(uint16_t type, const std::string& hostName) {
  if (!_source.HasEventSource()) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: No event source created for alarm\n", "HandleAlarmEnableEvent")
        .AddTag(kTag);
    return;
  }
  xal::LockGuard lock(_floodMutex);
  // Any type other than critical selects the warning map.
  const auto held = type == kCritical ? _floodCriticalMap : _floodWarningMap;
  const char* severity = type == kCritical ? "critical" : "warning";
  for (const auto& [vif, entity] : held) {
    // The map keeps only the entity, so filter name and tenant are looked up again and the
    // protocol is given as UDP. A vif whose filter is gone is still raised, with an empty filter
    // name and no tenant.
    const auto filter = _source.LookUpVif(vif);
    const std::string context = FloodContext(filter ? filter->filterName : std::string(), hostName, "UDP");
    const std::optional<xal::monitoring::TenantCtx> tenant = filter ? filter->tenant : std::nullopt;
    if (_source.Send(type, entity, true, context, tenant) == 0) {
      DFW_LOG(kLogInfo, "dfw: %1: Succeeded to raise dfw flood limit %2 alarm for filter %3, entity %4\n",
              "HandleAlarmEnableEvent", severity, Outside(vif), DfwAlarmEntityText(entity));
    } else {
      DFW_LOG(kLogError, "dfw: %1: Failed to raise dfw flood limit %2 alarm for filter %3, entity %4\n",
              "HandleAlarmEnableEvent", severity, Outside(vif), DfwAlarmEntityText(entity))
          .AddTag(kTag);
    }
  }
}

std::map<std::string, boost::uuids::uuid> DfwFloodAlarms::FloodMap(uint16_t type) {
  xal::LockGuard lock(_floodMutex);
  return type == kCritical ? _floodCriticalMap : _floodWarningMap;
}

}  // namespace Havlo
