/*
 * Connects the firewall's alarms to the monitoring service and holds the state they share while
 * reporting. The constructor fills in the environment's hooks, reads the host name, takes the work
 * group and creates the event source; Start then registers the callbacks, and Stop closes the
 * queue before it destroys the source. Configure and ChangeRuleConfig write the settings under one
 * lock, and Settings copies them out under the same lock, so a report works on one consistent
 * snapshot. The filter map has a lock of its own, and samples go to the event source without a
 * lock being taken here.
 */
#include "dfw/realize/DfwAlarmSource.h"

#include <unistd.h>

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
// Flood and travant types are absent, so they are not polled. Start passes the length as a literal
// 4, which has to follow any change to this list.
constexpr uint16_t kPolledTypes[] = {DfwAlarmSource::kVnicExceeded, DfwAlarmSource::kVnicApproaching,
                                     DfwAlarmSource::kHostExceeded, DfwAlarmSource::kHostApproaching};

bool ReadHostName(std::string& out) {
  // One byte longer than the size given to gethostname, and zeroed: a name cut at 128 bytes may
  // come back without a terminator, and strnlen still stops inside the buffer.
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

}  // namespace

std::optional<boost::uuids::uuid> DfwAlarmEntity(const std::string& text) {
  uint64_t hi = 0, lo = 0;
  if (!ParseUuidText(text, hi, lo)) return std::nullopt;
  boost::uuids::uuid u{};
  for (int i = 0; i < 8; ++i) {
    // Most significant byte first, high half in bytes 0 to 7 and low half in 8 to 15. The shift
    // runs from 56 down to 0, so hi = 0x0011223344556677 yields 00, 11, 22 and so on up to 77.
    u.data[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
    u.data[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  }
  return u;
}

std::string DfwAlarmEntityText(const boost::uuids::uuid& entity) { return boost::uuids::to_string(entity); }

std::string DfwEntityContext(const std::string& entity, const std::string& hostName) {
  return xal::monitoring::ContextJson().Add("entity_id", entity).Add("transport_node_name", hostName).Text();
}

DfwAlarmSource::DfwAlarmSource(DfwAlarmReporterEnv env) : _env(std::move(env)) {
  // Only hooks left empty are replaced, so a test can override one and keep the rest.
  if (!_env.hostName) _env.hostName = ReadHostName;
  if (!_env.now) _env.now = WallClock;
  if (!_env.workGroup) _env.workGroup = [] { return WorkGroup::Instance(); };

  if (!_env.hostName(_hostName)) {
    // An unreadable name does not stop construction; contexts then carry "unknown" as the node
    // name.
    _hostName = "unknown";
    DFW_LOG(kLogError, "dfw: %1: failed to get hostname\n", "DfwAlarmReporter").AddTag(kTag);
  }
  if (_hostName.size() > kHostNameSize) _hostName.resize(kHostNameSize);

  // The hook may throw. The pointer then ends up null, just as when the hook returns null, and
  // Enqueue answers kStopped while the rest of the source still gets built.
  try {
    _workGroup.store(_env.workGroup(), std::memory_order_release);
    if (_workGroup.load(std::memory_order_relaxed) == nullptr) {
      DFW_LOG(kLogError, "dfw: %1: WorkGroup instance not available\n", "DfwAlarmReporter").AddTag(kTag);
    } else {
      DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter: Using global WorkGroup for config processing.\n");
    }
  } catch (const std::exception& e) {
    _workGroup.store(nullptr, std::memory_order_release);
    DFW_LOG(kLogError, "dfw: %1: Failed to get WorkGroup instance: %2\n", "DfwAlarmReporter", e.what())
        .AddTag(kTag);
  }

  _eventSource.reset(new xal::monitoring::EventSourceAPI(_env.poller));
  const xal::monitoring::SourceIdentity identity{"havlo_dfw", 31};
  _sourceHandle = _eventSource->CreateEx(&identity);
  if (!_sourceHandle) {
    DFW_LOG(kLogError, "dfw: %1: Failed to create alarm event source.\n", "DfwAlarmReporter").AddTag(kTag);
  }
}

DfwAlarmSource::~DfwAlarmSource() { Stop(); }

void DfwAlarmSource::Start(xal::monitoring::EventSourceAPI::ConfigCallback config,
                           xal::monitoring::EventSourceAPI::PollCallback poll) {
  // The constructor has already logged the missing source, so this returns quietly and registers
  // nothing.
  if (!_sourceHandle) return;
  if (_eventSource->SetConfigCallback(std::move(config)) != 0) {
    DFW_LOG(kLogError, "dfw: %1: Failed to register dfw alarm callback.\n", "DfwAlarmReporter").AddTag(kTag);
  }
  if (_eventSource->SetPollCallback(std::move(poll), kPolledTypes, 4) != 0) {
    DFW_LOG(kLogError, "dfw: %1: Failed to register dfw alarm polling callback.\n", "DfwAlarmReporter")
        .AddTag(kTag);
  }
  if (_eventSource->Start() != 0) {
    DFW_LOG(kLogError, "dfw: %1: Failed to start dfw alarm.\n", "DfwAlarmReporter").AddTag(kTag);
  } else {
    DFW_LOG(kLogInfo, "dfw: Dfw AlarmReporter started successfully.\n");
  }
}

void DfwAlarmSource::Stop() {
  {
    // First: a configuration callback still running (Destroy does not wait for one) queues
    // nothing from here on.
    xal::LockGuard lock(_workMutex);
    _workGroup.store(nullptr, std::memory_order_release);
  }
  // Runs after _workMutex is released, so a callback that is just entering Enqueue gets the lock
  // and is told kStopped instead of waiting on Destroy. Resetting the handle makes a second Stop,
  // such as the destructor's, do nothing here.
  if (_sourceHandle) {
    _eventSource->Destroy();
    _sourceHandle.reset();
  }
}

DfwAlarmSource::Queued DfwAlarmSource::Enqueue(const boost::shared_ptr<WorkItem>& item) {
  // The null check and the queueing share one critical section; otherwise Stop could finish
  // between them and an item would still be queued afterwards.
  xal::LockGuard lock(_workMutex);
  WorkGroup* workers = _workGroup.load(std::memory_order_acquire);
  if (workers == nullptr) return Queued::kStopped;
  return workers->Enqueue(item) ? Queued::kQueued : Queued::kFull;
}

// ---- configuration ----

void DfwAlarmSource::Configure(const xal::monitoring::EventTypeCfgSampleChg* changes, int count,
                               const std::function<void(uint16_t, const std::string&)>& enabled) {
  // Held for the whole batch, so Settings returns the state before it or after it, not a mixture.
  xal::LockGuard lock(_configMutex);
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter: Processing %1 config changes in WorkGroup thread\n", count);
  // A null list or a count of zero or less changes nothing.
  for (int i = 0; changes != nullptr && i < count; ++i) {
    const auto& c = changes[i];
    const int type = c.eventType;
    // The set lists disabled types only, so a type never configured counts as enabled. When a
    // batch names a type twice, the later entry wins.
    auto setDisabled = [&]() XAL_REQUIRES(_configMutex) {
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
        // The threshold is stored even for a disabled type, so the set and the numbers stay
        // independent.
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
        // Runs for each enabling entry, even if the type was already enabled. The host name is
        // passed in because the callee runs under _configMutex and must not call HostName or
        // Settings, which lock it again.
        if (c.disabled == 0) enabled(static_cast<uint16_t>(type), _hostName);
        break;
      default:
        break;
    }
  }
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter: Completed processing %1 config changes\n", count);
}

DfwAlarmSettings DfwAlarmSource::Settings() {
  xal::LockGuard lock(_configMutex);
  return {_disabledEventTypes, _config, _hostName};
}

void DfwAlarmSource::ChangeRuleConfig(const std::function<void(DfwRuleAlarmConfig&)>& change) {
  xal::LockGuard lock(_configMutex);
  // The function runs under the lock, so it must not call back into methods here that take it.
  change(_config);
}

std::string DfwAlarmSource::HostName() {
  xal::LockGuard lock(_configMutex);
  return _hostName;
}

void DfwAlarmSource::RefreshHostName() {
  std::string name;
  // The hook is called before the lock is taken, so a slow lookup does not hold up reports. A
  // failure replaces a name known earlier with "unknown".
  if (!_env.hostName(name)) {
    name = "unknown";
    DFW_LOG(kLogError, "dfw: %1: failed to get hostname\n", "DfwSetHostId").AddTag(kTag);
  }
  // Cut before the comparison: the stored name was cut to the same length, so an overlong but
  // unchanged name is not taken for a new one.
  if (name.size() > kHostNameSize) name.resize(kHostNameSize);
  xal::LockGuard lock(_configMutex);
  if (name == _hostName) return;
  DFW_LOG(kLogInfo, "dfw: DfwAlarmReporter::%1: hostname changed to %2\n", "DfwSetHostId", Outside(name));
  _hostName = name;
}

// ---- the dfw filters by vif ----

void DfwAlarmSource::SetFilterList(const DfwFilterMap& filters) {
  // Copied before locking and declared before the lock, so both the copying and the destruction of
  // the old map, which the swap leaves here, happen outside the critical section.
  DfwFilterMap copy = filters;
  xal::LockGuard lock(_filterListMutex);
  _filterList.swap(copy);
}

DfwFilterMap DfwAlarmSource::FilterList() {
  xal::LockGuard lock(_filterListMutex);
  return _filterList;
}

std::optional<DfwAlarmVif> DfwAlarmSource::LookUpVif(const std::string& vifId) {
  xal::LockGuard lock(_filterListMutex);
  auto it = _filterList.find(vifId);
  if (it == _filterList.end()) return std::nullopt;
  const KernelFilterInfo& info = it->second.info;
  DfwAlarmVif f{KernelFilterText(info.filterName), KernelFilterText(info.lspId), std::nullopt};
  // A filter without an org gets no tenant, and Send then uses the call without one. Project and
  // vpc are not checked on their own.
  if (info.org[0] != '\0') f.tenant = xal::monitoring::TenantCtx{KernelFilterText(info.org), KernelFilterText(info.project),
                                                                  KernelFilterText(info.vpc)};
  return f;
}

// ---- samples ----

int DfwAlarmSource::Send(uint16_t type, const boost::uuids::uuid& entity, bool raise, const std::string& context,
                         const std::optional<xal::monitoring::TenantCtx>& tenant) {
  if (tenant) return _eventSource->SetEventInstanceSample(type, entity, raise, context.c_str(), &*tenant);
  return _eventSource->SetEventInstanceSample(type, entity, raise, context.c_str());
}

void DfwAlarmSource::DeleteEntity(uint16_t type, const boost::uuids::uuid& entity) {
  _eventSource->UpdateDeletedEntities(type, &entity, 1);
}

}  // namespace Havlo
