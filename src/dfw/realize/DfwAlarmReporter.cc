#include "dfw/realize/DfwAlarmReporter.h"

#include <unistd.h>

#include <boost/make_shared.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <exception>

#include "dfw/DfwLog.h"
#include "platform/monitoring/ContextJson.h"
#include "runtime/Uuid.h"
#include "runtime/WorkGroup.h"

namespace Havlo {

namespace {

constexpr size_t kHostNameSize = 128;
constexpr const char* kTag = "errorCode:LCP01101";
constexpr uint16_t kPolledTypes[] = {DfwAlarmReporter::kVnicExceeded, DfwAlarmReporter::kVnicApproaching,
                                     DfwAlarmReporter::kHostExceeded, DfwAlarmReporter::kHostApproaching};

std::mutex& InstanceMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<DfwAlarmReporter>& Instance() {
  static std::unique_ptr<DfwAlarmReporter> instance;
  return instance;
}
DfwAlarmReporterEnv& NextEnv() {
  static DfwAlarmReporterEnv env;
  return env;
}

bool ReadHostName(std::string& out) {
  char name[kHostNameSize + 1] = {};
  if (gethostname(name, kHostNameSize) != 0) return false;
  out.assign(name, strnlen(name, kHostNameSize));
  return true;
}

timeval WallClock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

std::optional<boost::uuids::uuid> UuidOf(const std::string& text) {
  uint64_t hi = 0, lo = 0;
  if (!ParseUuidText(text, hi, lo)) return std::nullopt;
  boost::uuids::uuid u{};
  for (int i = 0; i < 8; ++i) {
    u.data[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
    u.data[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  }
  return u;
}

std::string UuidString(const boost::uuids::uuid& u) { return boost::uuids::to_string(u); }

// The text at body[offset], up to its NUL within `width` bytes (cut at the width); nullopt when
// the field does not lie inside the body.
std::optional<std::string> FixedText(const unsigned char* body, size_t length, size_t offset, size_t width) {
  if (offset + width > length) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(body + offset);
  return std::string(p, strnlen(p, width));
}

// The NUL-terminated text at body[offset]; nullopt unless its NUL lies inside the body.
std::optional<std::string> TerminatedText(const unsigned char* body, size_t length, size_t offset, size_t limit) {
  if (offset >= length) return std::nullopt;
  const size_t room = std::min(length, limit) - offset;
  const char* p = reinterpret_cast<const char*>(body + offset);
  const size_t n = strnlen(p, room);
  if (n == room) return std::nullopt;
  return std::string(p, n);
}

// The context of a rule-limit or travant sample.
std::string EntityContext(const std::string& entity, const std::string& hostName) {
  return xal::monitoring::ContextJson().Add("entity_id", entity).Add("transport_node_name", hostName).Text();
}

std::string FloodContext(const std::string& filterName, const std::string& hostName, const std::string& protocol) {
  return xal::monitoring::ContextJson()
      .Add("entity_id", filterName)
      .Add("transport_node_name", hostName)
      .Add("protocol_name", protocol)
      .Text();
}

// c at or above percent × limit / 100, in exact integers.
bool AtOrAbove(uint32_t count, uint32_t percent, uint32_t limit) {
  return uint64_t{count} * 100 >= uint64_t{percent} * limit;
}

}  // namespace

DfwAlarmReporter* DfwAlarmReporter::GetInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  if (!Instance()) Instance().reset(new DfwAlarmReporter(NextEnv()));
  return Instance().get();
}

void DfwAlarmReporter::ResetForTesting(DfwAlarmReporterEnv env) {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Instance().reset();
  NextEnv() = std::move(env);
}

DfwAlarmReporter::DfwAlarmReporter(DfwAlarmReporterEnv env) : _env(std::move(env)) {
  if (!_env.hostName) _env.hostName = ReadHostName;
  if (!_env.now) _env.now = WallClock;
  if (!_env.workGroup) _env.workGroup = [] { return WorkGroup::Instance(); };

  if (!_env.hostName(_hostName)) {
    _hostName = "unknown";
    DFW_LOG(kLogError, "dfw: %1: failed to get hostname\n", "DfwAlarmReporter").AddTag(kTag);
  }
  if (_hostName.size() > kHostNameSize) _hostName.resize(kHostNameSize);
  _hostEntityId = kHostEntityId;
  _hostEntityUuid = *UuidOf(_hostEntityId);

  try {
    _workGroup = _env.workGroup();
    if (_workGroup == nullptr) {
      DFW_LOG(kLogError, "dfw: %1: WorkGroup instance not available\n", "DfwAlarmReporter").AddTag(kTag);
    } else {
      DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: Using global WorkGroup for config processing.\n");
    }
  } catch (const std::exception& e) {
    _workGroup = nullptr;
    DFW_LOG(kLogError, "dfw: %1: Failed to get WorkGroup instance: %2\n", "DfwAlarmReporter", e.what())
        .AddTag(kTag);
  }

  _eventSource.reset(new xal::monitoring::EventSourceAPI());
  const xal::monitoring::SourceIdentity identity{"havlo_dfw", 31};
  _sourceHandle = _eventSource->CreateEx(&identity);
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: %1: Failed to create alarm event source.\n", "DfwAlarmReporter").AddTag(kTag);
    return;
  }
  if (_eventSource->SetConfigCallback([this](const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
        return CfgCb(changes, count);
      }) != 0) {
    DFW_LOG(kLogError, "dfw: %1: Failed to register dfw alarm callback.\n", "DfwAlarmReporter").AddTag(kTag);
  }
  if (_eventSource->SetPollCallback([this](const uint16_t* ids, int count) { return PollingCb(ids, count); },
                                    kPolledTypes, 4) != 0) {
    DFW_LOG(kLogError, "dfw: %1: Failed to register dfw alarm polling callback.\n", "DfwAlarmReporter")
        .AddTag(kTag);
  }
  if (_eventSource->Start() != 0) {
    DFW_LOG(kLogError, "dfw: %1: Failed to start dfw alarm.\n", "DfwAlarmReporter").AddTag(kTag);
  } else {
    DFW_LOG(kLogInfo, "dfw: Dfw AlarmReporter started successfully.\n");
  }
}

DfwAlarmReporter::~DfwAlarmReporter() {
  _workGroup = nullptr;
  if (_sourceHandle) _eventSource->Destroy();
}

// ---- configuration ----

int DfwAlarmReporter::CfgCb(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
  if (_workGroup == nullptr) {
    DFW_LOG(kLogError, "dfw: %1: Config WorkGroup not initialized\n", "CfgCb").AddTag(kTag);
    return -1;
  }
  if (changes == nullptr || count < 1) {
    DFW_LOG(kLogWarn, "dfw: %1: Invalid config callback parameters\n", "CfgCb");
    return 0;
  }
  try {
    auto item = boost::make_shared<DfwConfigProcessWorkItem>(this, changes, count);
    if (!_workGroup->Enqueue(item)) {
      DFW_LOG(kLogWarn, "dfw: %1: Failed to schedule config callback work item - queue full\n", "CfgCb");
      return -1;
    }
  } catch (const std::exception& e) {
    DFW_LOG(kLogError, "dfw: %1: Failed to create config work item: %2\n", "CfgCb", e.what()).AddTag(kTag);
    return -1;
  }
  DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: Successfully scheduled config processing for %1 events\n", count);
  return 0;
}

void DfwAlarmReporter::ProcessConfigChanges(const xal::monitoring::EventTypeCfgSampleChg* changes, int count) {
  std::lock_guard<std::mutex> lock(_configMutex);
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter: Processing %1 config changes in WorkGroup thread\n", count);
  for (int i = 0; changes != nullptr && i < count; ++i) {
    const auto& c = changes[i];
    const int type = c.eventType;
    auto setDisabled = [&] {
      if (c.disabled != 0)
        _disabledEventTypes.insert(type);
      else
        _disabledEventTypes.erase(type);
    };
    switch (type) {
      case kTravantFailure:
        setDisabled();
        break;
      case kVnicExceeded:
        setDisabled();
        _config.RulesPerVnicExceededThreshold = c.threshold;
        break;
      case kVnicApproaching:
        setDisabled();
        _config.RulesPerVnicApproachingThreshold = c.threshold;
        break;
      case kHostExceeded:
        setDisabled();
        _config.RulesPerHostExceededThreshold = c.threshold;
        break;
      case kHostApproaching:
        setDisabled();
        _config.RulesPerHostApproachingThreshold = c.threshold;
        break;
      case kFloodWarning:
      case kFloodCritical:
        setDisabled();
        if (c.disabled == 0) HandleAlarmEnableEvent(static_cast<uint16_t>(type));
        break;
      default:
        break;
    }
  }
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter: Completed processing %1 config changes\n", count);
}

// ---- inputs ----

void DfwAlarmReporter::SetFilterList(const DfwFilterMap& filters) {
  DfwFilterMap copy = filters;
  std::lock_guard<std::mutex> lock(_filterListMutex);
  _filterList.swap(copy);
}

void DfwAlarmReporter::DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId) {
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  _dfwVnicRuleCntMap[vifId] = ruleCount;
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: Rule count set to %2 for vifId %3\n", "DfwSetRuleAlarmCounts",
          ruleCount, Outside(vifId));
}

std::optional<DfwAlarmReporter::VifFilter> DfwAlarmReporter::LookUpVif(const std::string& vifId) {
  std::lock_guard<std::mutex> lock(_filterListMutex);
  auto it = _filterList.find(vifId);
  if (it == _filterList.end()) return std::nullopt;
  const KernelFilterInfo& info = it->second.info;
  VifFilter f{KernelFilterText(info.filterName), KernelFilterText(info.lspId), std::nullopt};
  if (info.org[0] != '\0') f.tenant = xal::monitoring::TenantCtx{KernelFilterText(info.org), KernelFilterText(info.project),
                                                                  KernelFilterText(info.vpc)};
  return f;
}

int DfwAlarmReporter::Send(uint16_t type, const boost::uuids::uuid& entity, bool raise, const std::string& context,
                           const std::optional<xal::monitoring::TenantCtx>& tenant) {
  if (tenant) return _eventSource->SetEventInstanceSample(type, entity, raise, context.c_str(), &*tenant);
  return _eventSource->SetEventInstanceSample(type, entity, raise, context.c_str());
}

// ---- rule limits ----

int DfwAlarmReporter::PollingCb(const uint16_t* ids, int count) {
  std::map<std::string, uint32_t> counts;
  uint32_t hostCount = 0;
  {
    std::lock_guard<std::mutex> lock(_ruleCountMutex);
    DfwUpdateAlarmVifs();
    DfwSetHostRuleAlarmCounts();
    counts = _dfwVnicRuleCntMap;
    hostCount = _hostRuleCount;
  }
  for (int i = 0; ids != nullptr && i < count; ++i) {
    const uint16_t id = ids[i];
    bool disabled = false;
    DfwRuleAlarmConfig config;
    {
      std::lock_guard<std::mutex> lock(_configMutex);
      disabled = _disabledEventTypes.count(id) != 0;
      config = _config;
    }
    const char* skip = id == kVnicApproaching ? "dfw: %1: DFW Rule limit per vnic approaching alarm is disbled, skip reporting.\n"
                       : id == kVnicExceeded  ? "dfw: %1: DFW Rule limit per vnic exceeded alarm is disbled, skip reporting.\n"
                       : id == kHostApproaching
                           ? "dfw: %1: DFW Rule limit per host approaching alarm is disbled, skip reporting.\n"
                       : id == kHostExceeded ? "dfw: %1: DFW Rule limit per host exceeded alarm is disbled, skip reporting.\n"
                                             : nullptr;
    if (skip == nullptr) continue;
    if (disabled) {
      DFW_LOG(kLogInfo, skip, "PollingCb");
      continue;
    }
    switch (id) {
      case kVnicApproaching:
        for (const auto& [vif, c] : counts) {
          const uint32_t a = config.RulesPerVnicApproachingThreshold, e = config.RulesPerVnicExceededThreshold;
          const uint32_t m = config.vnicMaxCount;
          const bool raise = AtOrAbove(c, a, m) && !(a < e && AtOrAbove(c, e, m));
          ReportRuleVnicAlarm(raise, vif, false);
        }
        break;
      case kVnicExceeded:
        for (const auto& [vif, c] : counts) {
          if (AtOrAbove(c, config.RulesPerVnicExceededThreshold, config.vnicMaxCount)) {
            ReportRuleVnicAlarm(true, vif, true);
            ReportRuleVnicAlarm(false, vif, false);
          } else {
            ReportRuleVnicAlarm(false, vif, true);
          }
        }
        break;
      case kHostApproaching: {
        const uint32_t a = config.RulesPerHostApproachingThreshold, e = config.RulesPerHostExceededThreshold;
        const uint32_t m = config.hostMaxCount;
        ReportRuleHostAlarm(AtOrAbove(hostCount, a, m) && !(a < e && AtOrAbove(hostCount, e, m)), false);
        break;
      }
      case kHostExceeded:
        if (AtOrAbove(hostCount, config.RulesPerHostExceededThreshold, config.hostMaxCount)) {
          ReportRuleHostAlarm(true, true);
          ReportRuleHostAlarm(false, false);
        } else {
          ReportRuleHostAlarm(false, true);
        }
        break;
    }
  }
  return 0;
}

// Under _ruleCountMutex.
void DfwAlarmReporter::DfwUpdateAlarmVifs() {
  DfwFilterMap filters;
  {
    std::lock_guard<std::mutex> lock(_filterListMutex);
    filters = _filterList;
  }
  for (auto it = _dfwVnicRuleCntMap.begin(); it != _dfwVnicRuleCntMap.end();) {
    const std::string vif = it->first;
    if (filters.count(vif) != 0) {
      ++it;
      continue;
    }
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: Deleted entry for vifId %2\n", "DfwUpdateAlarmVifs",
            Outside(vif));
    if (auto a = _vnicApproachingEntityMap.find(vif); a != _vnicApproachingEntityMap.end()) {
      _eventSource->UpdateDeletedEntities(kVnicApproaching, &a->second, 1);
      DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: deleted entity vifId %2, rule limit approaching\n",
              "DfwUpdateAlarmVifs", Outside(vif));
      _vnicApproachingEntityMap.erase(a);
    }
    if (auto e = _vnicExceededEntityMap.find(vif); e != _vnicExceededEntityMap.end()) {
      _eventSource->UpdateDeletedEntities(kVnicExceeded, &e->second, 1);
      DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: deleted entity vifId %2, rule limit exceeded\n",
              "DfwUpdateAlarmVifs", Outside(vif));
      _vnicExceededEntityMap.erase(e);
    }
    _dfwVnicAlarmStateMap.erase(vif);
    it = _dfwVnicRuleCntMap.erase(it);
  }
}

// Under _ruleCountMutex.
void DfwAlarmReporter::DfwSetHostRuleAlarmCounts() {
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: _dfwVnicRuleCntMap size = %2 \n", "DfwSetHostRuleAlarmCounts",
          static_cast<uint64_t>(_dfwVnicRuleCntMap.size()));
  uint32_t sum = 0;
  for (const auto& entry : _dfwVnicRuleCntMap) sum += entry.second;
  _hostRuleCount = sum;
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: host rule count set to %2\n", "DfwSetHostRuleAlarmCounts", sum);
}

void DfwAlarmReporter::ReportRuleVnicAlarm(bool raise, const std::string& vifId, bool exceeded) {
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: No event source created for alarm.\n", "ReportRuleVnicAlarm")
        .AddTag(kTag);
    return;
  }
  const char* action = raise ? "raise" : "clear";
  const char* kind = exceeded ? "exceeded" : "approaching";
  const uint16_t type = exceeded ? kVnicExceeded : kVnicApproaching;
  const auto filter = LookUpVif(vifId);
  if (!filter) {
    DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: vifId %2 not found in filter list for dfw rules per vnic %3 alarm\n",
            "ReportRuleVnicAlarm", Outside(vifId), kind);
    return;
  }
  const auto lsp = UuidOf(filter->lspId);
  if (!lsp) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: Invalid LspId %2 dfw rules per vnic %3 alarm\n",
            "ReportRuleVnicAlarm", Outside(filter->lspId), kind)
        .AddTag(kTag);
    return;
  }
  std::string hostName;
  {
    std::lock_guard<std::mutex> lock(_configMutex);
    hostName = _hostName;
  }
  const std::string context = EntityContext(vifId, hostName);
  if (raise) {
    std::lock_guard<std::mutex> lock(_ruleCountMutex);
    DfwRuleAlarmState& state = _dfwVnicAlarmStateMap[vifId];
    auto& entities = exceeded ? _vnicExceededEntityMap : _vnicApproachingEntityMap;
    auto old = entities.find(vifId);
    if ((exceeded ? state.exc_state : state.app_state) && old != entities.end() && old->second != *lsp) {
      _eventSource->UpdateDeletedEntities(type, &old->second, 1);
      DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: deleted old entity %2\n", "ReportRuleVnicAlarm",
              UuidString(old->second));
    }
    entities[vifId] = *lsp;
  }
  if (Send(type, *lsp, raise, context, filter->tenant) == 0) {
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: Succeeded to %2 dfw rules per vnic %3 alarm for lsp %4 filter %5.\n",
            "ReportRuleVnicAlarm", action, kind, Outside(filter->lspId), Outside(vifId));
  } else {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: Failed to %2 dfw rules per vnic %3 alarm for filter %4.\n",
            "ReportRuleVnicAlarm", action, kind, Outside(vifId))
        .AddTag(kTag);
  }
  const timeval now = _env.now();
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  DfwRuleAlarmState& state = _dfwVnicAlarmStateMap[vifId];
  (exceeded ? state.exc_state : state.app_state) = raise;
  (exceeded ? state.exc_time : state.app_time) = now;
}

void DfwAlarmReporter::ReportRuleHostAlarm(bool raise, bool exceeded) {
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: No event source created for alarm.\n", "ReportRuleHostAlarm")
        .AddTag(kTag);
    return;
  }
  DfwSetHostId();
  const char* action = raise ? "raise" : "clear";
  const char* kind = exceeded ? "exceeded" : "approaching";
  const uint16_t type = exceeded ? kHostExceeded : kHostApproaching;
  std::string hostName;
  {
    std::lock_guard<std::mutex> lock(_configMutex);
    hostName = _hostName;
  }
  const std::string context = EntityContext(_hostEntityId, hostName);
  if (_eventSource->SetEventInstanceSample(type, _hostEntityUuid, raise, context.c_str()) == 0) {
    DFW_LOG(kLogTrace,
            "dfw: DfwAlarmReporter::%1: Succeeded to %2 dfw rules per host %3 alarm for entityId %4 host %5.\n",
            "ReportRuleHostAlarm", action, kind, _hostEntityId, Outside(hostName));
  } else {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: Failed to %2 dfw rules per host %3 alarm for entityId %4 host %5.\n",
            "ReportRuleHostAlarm", action, kind, _hostEntityId, Outside(hostName))
        .AddTag(kTag);
  }
  const timeval now = _env.now();
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  (exceeded ? _hostAlarmState.exc_state : _hostAlarmState.app_state) = raise;
  (exceeded ? _hostAlarmState.exc_time : _hostAlarmState.app_time) = now;
}

void DfwAlarmReporter::DfwSetHostId() {
  std::string name;
  if (!_env.hostName(name)) {
    name = "unknown";
    DFW_LOG(kLogError, "dfw: %1: failed to get hostname\n", "DfwSetHostId").AddTag(kTag);
  }
  if (name.size() > kHostNameSize) name.resize(kHostNameSize);
  std::lock_guard<std::mutex> lock(_configMutex);
  if (name == _hostName) return;
  DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter::%1: hostname changed to %2\n", "DfwSetHostId", Outside(name));
  _hostName = name;
}

// ---- travant failure ----

bool DfwAlarmReporter::ParseTravantBody(const unsigned char* body, size_t length, DfwTravantFailureBody& out) {
  if (body == nullptr) return false;
  auto name = TerminatedText(body, length, kBodyFilterName, kBodyLspId);
  auto lsp = TerminatedText(body, length, kBodyLspId, length);
  if (!name || !lsp) return false;
  out.filterName = std::move(*name);
  out.lspId = std::move(*lsp);
  return true;
}

void DfwAlarmReporter::DfwRaiseTravantAlarm(const unsigned char* body, size_t length) {
  DfwTravantFailureBody fields;
  if (!ParseTravantBody(body, length, fields)) {
    DFW_LOG(kLogError, "dfw: %1: travant failure message of %2 bytes cut short, dropped\n", "DfwRaiseTravantAlarm",
            static_cast<uint64_t>(length))
        .AddTag(kTag);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(_configMutex);
    if (_disabledEventTypes.count(kTravantFailure) != 0) {
      DFW_LOG(kLogInfo, "dfw: %1: Dfw travant failure alarm is diabled, skip reporting.\n", "DfwRaiseTravantAlarm");
      return;
    }
  }
  ReportEvent(true, &fields, std::string());
}

void DfwAlarmReporter::ClearTravantAlarm(const std::string& filterName) { ReportEvent(false, nullptr, filterName); }

void DfwAlarmReporter::ReportEvent(bool raise, const DfwTravantFailureBody* body, const std::string& name) {
  std::lock_guard<std::mutex> lock(_configMutex);
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: %1: No event source created for alarm.\n", "ReportEvent").AddTag(kTag);
    return;
  }
  if (raise && body == nullptr) {
    DFW_LOG(kLogError, "dfw: %1: No filter info for dfw travant alarm.\n", "ReportEvent").AddTag(kTag);
    return;
  }
  const std::string filterName = raise ? body->filterName : name;
  if (!raise && _travantEntityMap.count(filterName) == 0) return;
  if (filterName.empty()) {
    DFW_LOG(kLogWarn, "dfw: %1 FilterName string is empty, skip DFW travant alarm processing\n", "ReportEvent");
    return;
  }
  int result = 0;
  if (!raise) {
    auto it = _travantEntityMap.find(filterName);
    const boost::uuids::uuid entity = it->second;
    _travantEntityMap.erase(it);
    result = _eventSource->SetEventInstanceSample(kTravantFailure, entity, false, "");
  } else {
    DFW_LOG(kLogTrace, "dfw: %1: read LspId %3 for filter %2.\n", "ReportEvent", Outside(filterName),
            Outside(body->lspId));
    const auto lsp = UuidOf(body->lspId);
    if (!lsp) {
      DFW_LOG(kLogError, "dfw: %1: Failed to report dfw travant alarm due to invalid LspId (%2) for filter %3.\n",
              "ReportEvent", Outside(body->lspId), Outside(filterName))
          .AddTag(kTag);
      return;
    }
    _travantEntityMap[filterName] = *lsp;
    result = _eventSource->SetEventInstanceSample(kTravantFailure, *lsp, true,
                                                  EntityContext(body->lspId, _hostName).c_str());
  }
  const char* action = raise ? "raise" : "clear";
  if (result == 0) {
    DFW_LOG(kLogInfo, "dfw: %1: Succeeded to %2 dfw travant failure alarm for filter %3.\n", "ReportEvent", action,
            Outside(filterName));
  } else {
    DFW_LOG(kLogError, "dfw: %1: Failed to %2 dfw travant failure alarm for filter %3.\n", "ReportEvent", action,
            Outside(filterName))
        .AddTag(kTag);
  }
}

void DfwAlarmReporter::DfwClearTravantAlarmByLSP(const std::string& lspText) {
  const auto lsp = UuidOf(lspText);
  if (!lsp) {
    DFW_LOG(kLogError, "dfw: %1: Failed to report dfw travant alarm clear due to invalid LspId %2.\n",
            "DfwClearTravantAlarmByLSP", Outside(lspText))
        .AddTag(kTag);
    return;
  }
  std::optional<std::string> filterName;
  {
    std::lock_guard<std::mutex> lock(_configMutex);
    for (const auto& [name, entity] : _travantEntityMap) {
      if (entity == *lsp) {
        filterName = name;
        break;
      }
    }
  }
  if (!filterName) return;
  DFW_LOG(kLogInfo, "dfw: %1: Succeeded to lookup dfw travant failure alarm filter %2 by LSP %3.\n",
          "DfwClearTravantAlarmByLSP", Outside(*filterName), Outside(lspText));
  ClearTravantAlarm(*filterName);
}

// ---- flood limit ----

bool DfwAlarmReporter::ParseFloodBody(const unsigned char* body, size_t length, DfwFloodLimitBody& out) {
  if (body == nullptr || length < kFloodBodySize) return false;
  out.filterName = *FixedText(body, length, kBodyFilterName, kFloodFilterWidth);
  out.vifId = *FixedText(body, length, kBodyVifId, kFloodVifWidth);
  out.protocolName = *FixedText(body, length, kBodyProtocol, kFloodProtocolWidth);
  out.severity = *FixedText(body, length, kBodySeverity, kFloodSeverityWidth);
  std::memcpy(&out.flags, body + kBodyFlags, sizeof out.flags);
  return true;
}

void DfwAlarmReporter::RaiseFloodLimitAlarm(const unsigned char* body, size_t length) {
  DfwFloodLimitBody fields;
  if (!ParseFloodBody(body, length, fields)) {
    DFW_LOG(kLogError, "dfw: %1: flood limit message of %2 bytes cut short, dropped\n", "RaiseFloodLimitAlarm",
            static_cast<uint64_t>(length))
        .AddTag(kTag);
    return;
  }
  ReportFloodLimitEvent(true, &fields, std::string());
}

void DfwAlarmReporter::ClearFloodLimitAlarm(const unsigned char* body, size_t length) {
  DfwFloodLimitBody fields;
  if (!ParseFloodBody(body, length, fields)) {
    DFW_LOG(kLogError, "dfw: %1: flood limit message of %2 bytes cut short, dropped\n", "ClearFloodLimitAlarm",
            static_cast<uint64_t>(length))
        .AddTag(kTag);
    return;
  }
  ReportFloodLimitEvent(false, &fields, fields.vifId);
}

void DfwAlarmReporter::ReportFloodLimitEvent(bool raise, const DfwFloodLimitBody* body, const std::string& vifArg) {
  bool warningDisabled = false, criticalDisabled = false;
  std::string hostName;
  {
    std::lock_guard<std::mutex> lock(_configMutex);
    warningDisabled = _disabledEventTypes.count(kFloodWarning) != 0;
    criticalDisabled = _disabledEventTypes.count(kFloodCritical) != 0;
    hostName = _hostName;
  }
  std::lock_guard<std::mutex> lock(_floodMutex);
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: %1: No event source created for alarm.\n", "ReportFloodLimitEvent").AddTag(kTag);
    return;
  }
  if (raise && body == nullptr) {
    DFW_LOG(kLogError, "dfw: %1: No filter info for dfw flood limit alarm.\n", "ReportFloodLimitEvent").AddTag(kTag);
    return;
  }
  const std::string severity = body != nullptr ? body->severity : std::string();
  const uint16_t type = severity == "CRITICAL" ? kFloodCritical : kFloodWarning;
  const std::string vifId = raise ? body->vifId : vifArg;
  if (vifId.empty()) {
    DFW_LOG(kLogWarn, "dfw: %1 VifId string is empty, skip dfw flood limit alarm processing\n",
            "ReportFloodLimitEvent");
    return;
  }
  const auto filter = LookUpVif(vifId);
  const auto lsp = filter ? UuidOf(filter->lspId) : std::nullopt;
  if (!lsp) {
    DFW_LOG(kLogError, "dfw: %1: Failed to report dfw flood limit alarm due to invalid vifid %2.\n",
            "ReportFloodLimitEvent", Outside(vifId))
        .AddTag(kTag);
    return;
  }
  const std::string context = body != nullptr ? FloodContext(body->filterName, hostName, body->protocolName)
                                              : FloodContext(std::string(), hostName, std::string());
  boost::uuids::uuid entity = *lsp;
  auto& held = type == kFloodCritical ? _floodCriticalMap : _floodWarningMap;
  if (!raise) {
    auto it = held.find(vifId);
    if (it == held.end()) return;
    entity = it->second;
    held.erase(it);
  } else if (type == kFloodCritical) {
    if (Send(kFloodWarning, *lsp, false, context, filter->tenant) == 0) {
      DFW_LOG(kLogInfo, "dfw: %1: Succeeded to clear dfw flood limit warning alarm for filter %2.\n",
              "ReportFloodLimitEvent", Outside(vifId));
      _floodWarningMap.erase(vifId);
    } else {
      DFW_LOG(kLogError, "dfw: %1: Failed to clear dfw flood limit warning alarm for filter %2.\n",
              "ReportFloodLimitEvent", Outside(vifId))
          .AddTag(kTag);
    }
    DeleteOldFloodEntity(kFloodCritical, *lsp, vifId);
    _floodCriticalMap[vifId] = *lsp;
  } else {
    DeleteOldFloodEntity(kFloodWarning, *lsp, vifId);
    _floodWarningMap[vifId] = *lsp;
  }
  if (type == kFloodCritical ? criticalDisabled : warningDisabled) {
    DFW_LOG(kLogInfo,
            type == kFloodCritical ? "dfw: %1: Dfw flood critical alarm is disabled, skip reporting.\n"
                                   : "dfw: %1: Dfw flood warning alarm is disabled, skip reporting.\n",
            "ReportFloodLimitEvent");
    return;
  }
  const char* action = raise ? "raise" : "clear";
  if (Send(type, entity, raise, context, filter->tenant) == 0) {
    DFW_LOG(kLogInfo, "dfw: %1: Succeeded to %2 dfw flood limit %3 alarm for filter %4, entity %5.\n",
            "ReportFloodLimitEvent", action, Outside(severity), Outside(vifId), UuidString(entity));
  } else {
    DFW_LOG(kLogError, "dfw: %1: Failed to %2 dfw flood limit %3 alarm for filter %4, entity %5.\n",
            "ReportFloodLimitEvent", action, Outside(severity), Outside(vifId), UuidString(entity))
        .AddTag(kTag);
  }
}

// Under _floodMutex.
void DfwAlarmReporter::DeleteOldFloodEntity(uint16_t type, const boost::uuids::uuid& entity,
                                            const std::string& vifId) {
  auto& held = type == kFloodCritical ? _floodCriticalMap : _floodWarningMap;
  auto it = held.find(vifId);
  if (it == held.end() || it->second == entity) return;
  const boost::uuids::uuid old = it->second;
  DFW_LOG(kLogWarn,
          type == kFloodCritical ? "dfw: DfwAlarmReporter: delete old entity %1 from flood critical map for filter %2\n"
                                 : "dfw: DfwAlarmReporter: delete old entity %1 from flood warning map for filter %2\n",
          UuidString(old), Outside(vifId));
  held.erase(it);
  _eventSource->UpdateDeletedEntities(type, &old, 1);
}

void DfwAlarmReporter::DeleteFloodEntities(const std::string& vifId) {
  std::lock_guard<std::mutex> lock(_floodMutex);
  if (auto it = _floodCriticalMap.find(vifId); it != _floodCriticalMap.end()) {
    const boost::uuids::uuid entity = it->second;
    DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: delete entity %1 from flood critical map for filter %2\n",
            UuidString(entity), Outside(vifId));
    _floodCriticalMap.erase(it);
    if (_sourceHandle) _eventSource->UpdateDeletedEntities(kFloodCritical, &entity, 1);
  }
  if (auto it = _floodWarningMap.find(vifId); it != _floodWarningMap.end()) {
    const boost::uuids::uuid entity = it->second;
    DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: delete entity %1 from flood warning map for filter %2\n",
            UuidString(entity), Outside(vifId));
    _floodWarningMap.erase(it);
    if (_sourceHandle) _eventSource->UpdateDeletedEntities(kFloodWarning, &entity, 1);
  }
}

// Called with _configMutex held.
void DfwAlarmReporter::HandleAlarmEnableEvent(uint16_t type) {
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: No event source created for alarm\n", "HandleAlarmEnableEvent")
        .AddTag(kTag);
    return;
  }
  std::lock_guard<std::mutex> lock(_floodMutex);
  const auto held = type == kFloodCritical ? _floodCriticalMap : _floodWarningMap;
  const char* severity = type == kFloodCritical ? "critical" : "warning";
  for (const auto& [vif, entity] : held) {
    const auto filter = LookUpVif(vif);
    const std::string context = FloodContext(filter ? filter->filterName : std::string(), _hostName, "UDP");
    const std::optional<xal::monitoring::TenantCtx> tenant = filter ? filter->tenant : std::nullopt;
    if (Send(type, entity, true, context, tenant) == 0) {
      DFW_LOG(kLogInfo, "dfw: %1: Succeeded to raise dfw flood limit %2 alarm for filter %3, entity %4\n",
              "HandleAlarmEnableEvent", severity, Outside(vif), UuidString(entity));
    } else {
      DFW_LOG(kLogError, "dfw: %1: Failed to raise dfw flood limit %2 alarm for filter %3, entity %4\n",
              "HandleAlarmEnableEvent", severity, Outside(vif), UuidString(entity))
          .AddTag(kTag);
    }
  }
}

// ---- CLI ----

void DfwAlarmReporter::DfwHostMaxRuleCnt(uint32_t limit) {
  std::lock_guard<std::mutex> lock(_configMutex);
  _config.hostMaxCount = limit;
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: _hostMaxCount set to %2\n", "DfwHostMaxRuleCnt", limit);
}

void DfwAlarmReporter::DfwVnicMaxRuleCnt(uint32_t limit) {
  std::lock_guard<std::mutex> lock(_configMutex);
  _config.vnicMaxCount = limit;
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: _vnicMaxCount set to %2\n", "DfwVnicMaxRuleCnt", limit);
}

std::map<std::string, uint32_t> DfwAlarmReporter::GetDfwVnicRuleCntMap() {
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  return _dfwVnicRuleCntMap;
}

std::map<std::string, DfwRuleAlarmState> DfwAlarmReporter::GetDfwVnicAlarmStateMap() {
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  for (const auto& [vif, state] : _dfwVnicAlarmStateMap) {
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: vifId %2 app_state=%3 exc_state=%4\n", "GetDfwVnicAlarmStateMap",
            Outside(vif), state.app_state ? "true" : "false", state.exc_state ? "true" : "false");
  }
  return _dfwVnicAlarmStateMap;
}

DfwRuleAlarmState DfwAlarmReporter::GetHostRuleAlarmState() {
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  return _hostAlarmState;
}

DfwRuleAlarmConfig DfwAlarmReporter::GetRuleAlarmConfigData() {
  std::lock_guard<std::mutex> lock(_configMutex);
  return _config;
}

// ---- read access ----

std::optional<uint32_t> DfwAlarmReporter::GetRuleAlarmCount(const std::string& vifId) {
  std::lock_guard<std::mutex> lock(_ruleCountMutex);
  auto it = _dfwVnicRuleCntMap.find(vifId);
  if (it == _dfwVnicRuleCntMap.end()) return std::nullopt;
  return it->second;
}

DfwFilterMap DfwAlarmReporter::FilterList() {
  std::lock_guard<std::mutex> lock(_filterListMutex);
  return _filterList;
}

std::string DfwAlarmReporter::HostName() {
  std::lock_guard<std::mutex> lock(_configMutex);
  return _hostName;
}

std::unordered_set<int> DfwAlarmReporter::DisabledEventTypes() {
  std::lock_guard<std::mutex> lock(_configMutex);
  return _disabledEventTypes;
}

std::map<std::string, boost::uuids::uuid> DfwAlarmReporter::FloodMap(uint16_t type) {
  std::lock_guard<std::mutex> lock(_floodMutex);
  return type == kFloodCritical ? _floodCriticalMap : _floodWarningMap;
}

std::optional<boost::uuids::uuid> DfwAlarmReporter::TravantEntity(const std::string& filterName) {
  std::lock_guard<std::mutex> lock(_configMutex);
  auto it = _travantEntityMap.find(filterName);
  if (it == _travantEntityMap.end()) return std::nullopt;
  return it->second;
}

}  // namespace Havlo
