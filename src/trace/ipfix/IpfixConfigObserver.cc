// The IPFIX observer: life cycle, the port configuration and the change handlers.
#include "trace/ipfix/IpfixConfigObserver.h"

#include <algorithm>

#include <boost/thread/recursive_mutex.hpp>

#include <string_view>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"
#include "runtime/UuidBytes.h"
#include "runtime/WorkGroup.h"
#include "statecache/StateCacheConfigTable.h"
#include "trace/ipfix/IpfixRecord.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint32_t kIpfixSwitchProfileType = 1;
constexpr const char* kNestedTNKey = "com.ostrad.port.extraConfig.hlx7.nestedTNConfig";

std::string IdText(const db::UuidMsg& id) { return Uuid(id).ToString(); }

// Whether a switch port record may refresh the port's IPFIX property: an attachment set, or
// extra configs whose value holds kNestedTNKey's bytes (a key equal to it is a run of them).
bool MayRefreshPort(const CairnDBUpdateMsg& record) {
  if (record.propertyType == Prop::LSP_ATTACHMENT) return record.operation == OPERATION_UPDATE;
  return record.propertyType == Prop::LSP_EXTRA_CONFIGS &&
         std::string_view(record.propertyValue).find(kNestedTNKey) != std::string_view::npos;
}

}  // namespace

IpfixConfigObserver::IpfixConfigObserver(IpfixObserverDeps deps)
    : _kcpMsgConvertor(deps.sink),
      view_(deps.view),
      _configTable(deps.table),
      _upmService(std::move(deps.upm)),
      _qvsPropConvertor(deps.converter),
      ruleFile_(RootedPath(kIpfixRuleFile)),
      enqueue_(std::move(deps.enqueue)) {
  if (!enqueue_) {
    enqueue_ = [](const boost::shared_ptr<WorkItem>& item) {
      WorkGroup* group = WorkGroup::Instance();
      return group != nullptr && group->Enqueue(item);
    };
  }
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver::Create");
}

IpfixConfigObserver::~IpfixConfigObserver() {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver::destroy");
  _firewallPorts.clear();
}

void IpfixConfigObserver::start() {
  HAVLO_LOG(kLogInfo, "IpfixConfigObserver::start");
  if (_configTable == nullptr) return;
  _configTable->RegisterDesiredStateObserver(ObjType::PROFILE, this);
  _configTable->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_PORT_CONFIG, this);
}

void IpfixConfigObserver::stop() {
  HAVLO_LOG(kLogInfo, "IpfixConfigObserver::stop");
  if (_configTable != nullptr) _configTable->UnregisterDesiredStateObserver(this);
  _configTable = nullptr;
  view_ = nullptr;
  _qvsPropConvertor = nullptr;
  ForgetMemo();
}

// ---- Queries of the profile-update service ----

IpfixConfigObserver::ProfileUpdates IpfixConfigObserver::EffectiveProfiles(xal::upm::EntityType entityType) const {
  ProfileUpdates out;
  if (_upmService) _upmService->GetEffectiveProfiles(entityType, kIpfixSwitchProfileType, &out);
  return out;
}

bool IpfixConfigObserver::GlobalProfile(db::ProfileMsg* out) const {
  for (auto& record : EffectiveProfiles(xal::upm::kEntityTransportNode)) {
    if (record.profiles.empty() || record.profiles.front().profile_type() != kIpfixSwitchProfileType) continue;
    if (out != nullptr) *out = std::move(record.profiles.front());
    return true;
  }
  return false;
}

// ---- What the port work reads, cut to a record's collectors ----

IpfixConfigObserver::BoundedProfile IpfixConfigObserver::Bounded(db::ProfileMsg profile) {
  BoundedProfile b;
  if (profile.has_ipfix_switch_profile()) {
    auto* collectors = profile.mutable_ipfix_switch_profile()->mutable_collectors();
    const int slots = static_cast<int>(ipfix::kCollectorSlots);
    b.listed = static_cast<size_t>(collectors->size());
    if (collectors->size() > slots) collectors->DeleteSubrange(slots, collectors->size() - slots);
  }
  b.profile = std::move(profile);
  return b;
}

bool IpfixConfigObserver::MemoNow() {
  if (_configTable == nullptr) return false;
  const uint64_t now = _configTable->DesiredNotifications();
  if (!memo_.valid || memo_.notification != now) {
    memo_ = ProfileMemo{};
    memo_.valid = true;
    memo_.notification = now;
  }
  return true;
}

void IpfixConfigObserver::ForgetMemo() {
  xal::LockGuard lock(memoMutex_);
  memo_ = ProfileMemo{};
}

bool IpfixConfigObserver::BoundedGlobal(BoundedProfile* out) {
  {
    xal::LockGuard lock(memoMutex_);
    if (MemoNow() && memo_.globalRead) {
      if (!memo_.global) return false;
      *out = *memo_.global;
      return true;
    }
  }
  // Read without the memo's lock: builds on other lanes may read the same meanwhile.
  std::optional<BoundedProfile> global;
  db::ProfileMsg profile;
  if (GlobalProfile(&profile)) global = Bounded(std::move(profile));
  xal::LockGuard lock(memoMutex_);
  if (MemoNow()) {
    memo_.globalRead = true;
    memo_.global = global;
  }
  if (!global) return false;
  *out = std::move(*global);
  return true;
}

bool IpfixConfigObserver::BoundedEffectiveProfile(const std::string& portKey, BoundedProfile* out) {
  if (BoundedGlobal(out)) {
    if (ShouldSkipGlobalProfile(portKey)) return false;
    HAVLO_LOG(kLogDebug, "GetPortEffectiveProfile: Using global config %1", IdText(out->profile.id()));
    return true;
  }
  db::ProfileMsg own;
  if (!_upmService ||
      !_upmService->GetEffectiveProfile(xal::upm::kEntityLogicalSwitchPort, portKey, kIpfixSwitchProfileType, &own))
    return false;
  *out = Bounded(std::move(own));
  return true;
}

IpfixConfigObserver::BoundedCollectors IpfixConfigObserver::CollectorProfile(const db::UuidMsg& id) {
  const std::string key = id.SerializeAsString();
  {
    xal::LockGuard lock(memoMutex_);
    if (MemoNow()) {
      const auto it = memo_.collectorProfiles.find(key);
      if (it != memo_.collectorProfiles.end()) return it->second;
    }
  }
  BoundedCollectors b;
  std::string value;
  db::ProfileMsg collectorProfile;
  if (view_ != nullptr && view_->GetPropertyValue(id, Prop::IPFIX_COLLECTOR_PROFILE, &value) &&
      collectorProfile.ParseFromString(value)) {
    const auto& list = collectorProfile.ipfix_collector_profile().collectors();
    b.found = true;
    b.listed = static_cast<size_t>(list.size());
    b.collectors.assign(list.begin(), list.begin() + std::min<int>(list.size(), ipfix::kCollectorSlots));
  }
  xal::LockGuard lock(memoMutex_);
  if (MemoNow()) memo_.collectorProfiles.emplace(key, b);
  return b;
}

// ---- Port configuration ----

bool IpfixConfigObserver::ShouldSkipGlobalProfile(const std::string& portKey) {
  if (_qvsPropConvertor == nullptr) return false;
  return _qvsPropConvertor->ShouldSkipGlobalProfile(UuidBytesToString(portKey));
}

bool IpfixConfigObserver::GetPortEffectiveProfile(const std::string& portKey, db::ProfileMsg* out) {
  db::ProfileMsg global;
  if (GlobalProfile(&global)) {
    if (ShouldSkipGlobalProfile(portKey)) return false;
    HAVLO_LOG(kLogDebug, "GetPortEffectiveProfile: Using global config %1", IdText(global.id()));
    if (out != nullptr) *out = global;
    return true;
  }
  if (!_upmService) return false;
  return _upmService->GetEffectiveProfile(xal::upm::kEntityLogicalSwitchPort, portKey, kIpfixSwitchProfileType, out);
}

bool IpfixConfigObserver::GetPortIpfixConfigUpdate(const db::UuidMsg& portId, QVSEntityUpdate& update) {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver::GetPortIpfixConfigUpdate");
  const std::string portKey = portId.SerializeAsString();
  const std::string portText = IdText(portId);
  BoundedProfile bounded;
  const bool found = BoundedEffectiveProfile(portKey, &bounded);
  HAVLO_LOG(kLogDebug, "GetPortIpfixConfigUpdate: port %1", portText);
  if (found) {
    const std::string profileText = IdText(bounded.profile.id());
    HAVLO_LOG(kLogInfo, "GetPortIpfixConfigUpdate: %1 profile %2 applied to %3", "", profileText, portText);
    return GenerateBounded({portText, profileText}, update, &bounded.profile.ipfix_switch_profile(), bounded.listed);
  }
  HAVLO_LOG(kLogInfo, "No effective profile found, clear %1 config", portText);
  return GeneratePortIpfixConfig({portText, std::string()}, update, nullptr);
}

bool IpfixConfigObserver::GeneratePortIpfixConfig(const std::pair<std::string, std::string>& port,
                                                  QVSEntityUpdate& update, const db::IpfixSwitchProfileMsg* profile) {
  return GenerateBounded(port, update, profile, 0);
}

bool IpfixConfigObserver::GenerateBounded(const std::pair<std::string, std::string>& port, QVSEntityUpdate& update,
                                          const db::IpfixSwitchProfileMsg* profile, size_t listed) {
  const std::string& portText = port.first;
  if (port.second.empty() || profile == nullptr) {
    HAVLO_LOG(kLogInfo, "GeneratePortIpfixConfig: remove switch profile on %1", Outside(portText));
    ClearPortIpfixConfig(portText, update);
    return true;
  }
  HAVLO_LOG(kLogDebug, "GeneratePortIpfixConfig: use config %1 for port %2", Outside(port.second), Outside(portText));
  const uint32_t probability = ipfix::SamplingProbability(*profile);
  const uint8_t location = ipfix::SamplingLocation(*profile);
  // Only the collectors a record has slots for are taken.
  Collectors collectors;
  if (profile->collectors_size() > 0) {
    listed = std::max<size_t>(listed, static_cast<size_t>(profile->collectors_size()));
    HAVLO_LOG(kLogInfo, "GeneratePortIpfixConfig: new switch profile message, should include %1 collector(s)",
              static_cast<unsigned long>(listed));
    const auto& list = profile->collectors();
    collectors.assign(list.begin(), list.begin() + std::min<int>(list.size(), ipfix::kCollectorSlots));
  } else if (profile->has_collector_profile_id()) {
    const std::string collectorText = IdText(profile->collector_profile_id());
    HAVLO_LOG(kLogDebug, "GeneratePortIpfixConfig use collector profile %1 for port %2", collectorText,
              Outside(portText));
    BoundedCollectors found = CollectorProfile(profile->collector_profile_id());
    if (!found.found) {
      HAVLO_LOG(kLogWarn, "GeneratePortIpfixConfig: Cannot query collector msg %1 from cache", collectorText);
      return false;
    }
    collectors = std::move(found.collectors);
    listed = found.listed;
  } else {
    HAVLO_LOG(kLogWarn, "GeneratePortIpfixConfig: Cannot get ipfix collectors");
    return false;
  }
  uint32_t domainId = 0;
  if (profile->has_observation_domain_id()) {
    domainId = static_cast<uint32_t>(profile->observation_domain_id() & 0xffffffffu);
  } else {
    HAVLO_LOG(kLogInfo, "GeneratePortIpfixConfig: assign default domain ID");
  }
  BuildIpfixXalPortPropUpdateData(portText, collectors, domainId, profile->active_timeout(), probability, location,
                                  profile->idle_timeout(), update, listed);
  return true;
}

void IpfixConfigObserver::BuildIpfixXalPortPropUpdateData(const std::string& portText,
                                                          const std::vector<db::IpfixCollectorMsg>& collectors,
                                                          uint32_t domainId, uint32_t activeTimeout,
                                                          uint32_t probability, uint8_t location, uint32_t idleTimeout,
                                                          QVSEntityUpdate& update, size_t listed) {
  ipfix::PortRecordFields fields;
  fields.listedCollectors = listed;
  fields.idleTimeout = idleTimeout;
  fields.activeTimeout = activeTimeout;
  fields.probability = probability;
  fields.location = location;
  fields.domainId = domainId;
  AddPortProperty(portText, ipfix::BuildPortRecord(portText, collectors, fields), update);
}

void IpfixConfigObserver::ClearPortIpfixConfig(const std::string& portText, QVSEntityUpdate& update) {
  AddPortProperty(portText, std::string(), update);
}

void IpfixConfigObserver::AddPortProperty(const std::string& portText, std::string value, QVSEntityUpdate& update) {
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  if (_qvsPropConvertor == nullptr) return;
  KCPPropertyList list;
  list.push_back(KCPProperty{static_cast<uint16_t>(ipfix::kPortIpfixProperty), std::move(value)});
  _qvsPropConvertor->GetPortInfoByLSP(portText, list, update.entities);
}

bool IpfixConfigObserver::SendUpdate(const QVSEntityUpdate& update) { return _kcpMsgConvertor.SendQVSEntityUpdate(update); }

// ---- Config cache records ----

void IpfixConfigObserver::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool /*isFullSync*/) {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver: ProcessConfigDesiredStateUpdate");
  for (const CairnDBUpdateMsg& record : updates) {
    if (record.objectType == ObjType::LOG_SWITCH_PORT_CONFIG) {
      ProcessLogSwitchPortConfig(record);
    } else if (record.objectType == ObjType::PROFILE) {
      ProcessIpfixProfileUpdate(record);
    } else {
      HAVLO_LOG(kLogWarn, "ProcessConfigDesiredStateUpdate: unsupported object:%1", ObjTypeToString(record.objectType));
    }
  }
  // Later notifications carry records applied after the resync the notes tell of.
  std::vector<std::pair<uint64_t, uint64_t>>().swap(restated_);
  restatedSorted_ = true;
}

void IpfixConfigObserver::NoteRestated(uint64_t hi, uint64_t lo) {
  if (_configTable == nullptr) return;
  const uint64_t now = _configTable->DesiredNotifications();
  if (restatedAt_ != now) {
    restated_.clear();
    restatedAt_ = now;
  }
  restated_.emplace_back(hi, lo);
  restatedSorted_ = false;
}

bool IpfixConfigObserver::RestatedSinceNotified(uint64_t hi, uint64_t lo) {
  if (_configTable == nullptr || restated_.empty() || restatedAt_ != _configTable->DesiredNotifications())
    return false;
  if (!restatedSorted_) {
    std::sort(restated_.begin(), restated_.end());
    restatedSorted_ = true;
  }
  return std::binary_search(restated_.begin(), restated_.end(), std::make_pair(hi, lo));
}

bool IpfixConfigObserver::Reads(const CairnDBUpdateMsg& record) const {
  return record.objectType != ObjType::LOG_SWITCH_PORT_CONFIG || MayRefreshPort(record);
}

void IpfixConfigObserver::ProcessLogSwitchPortConfig(const CairnDBUpdateMsg& record) {
  if (!MayRefreshPort(record)) return;
  if (record.propertyType == Prop::LSP_EXTRA_CONFIGS) {
    const std::string_view value = record.propertyValue;
    db::LogSwitchPortConfigMsg port;
    if (!port.ParseFromArray(value.data(), static_cast<int>(value.size()))) return;
    bool nested = false;
    for (const auto& entry : port.extra_configs())
      if (entry.key() == kNestedTNKey) nested = true;
    if (!nested) return;
  }
  uint64_t hi = 0, lo = 0;
  if (!ParseUuidBytes(record.objectId, hi, lo)) return;
  // The resync of this notification has just sent the property whole.
  if (RestatedSinceNotified(hi, lo)) return;
  db::UuidMsg id;
  (void)id.ParseFromString(record.objectId);  // it parses (ParseUuidBytes' answer)
  QVSEntityUpdate update;
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  if (GetPortIpfixConfigUpdate(id, update) && !SendUpdate(update)) {
    HAVLO_LOG(kLogError, "ProcessLogSwitchPortConfig: Failed to refresh Ipfix property");
  }
}

void IpfixConfigObserver::ProcessIpfixProfileUpdate(const CairnDBUpdateMsg& record) {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver: ProcessIpfixProfileUpdate");
  if (record.propertyType == Prop::IPFIX_COLLECTOR_PROFILE) {
    HAVLO_LOG(kLogDebug, "ProcessIpfixProfileUpdate: update collector profile");
    HandleIpfixCollectorProfileUpdate(record);
    return;
  }
  HAVLO_LOG(kLogTrace, "ProcessIpfixProfileUpdate: not supported profile %1", record.propertyType);
}

void IpfixConfigObserver::HandleIpfixCollectorProfileUpdate(const CairnDBUpdateMsg& record) {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver: HandleIpfixCollectorProfileUpdate");
  const ProfileUpdates ports = EffectiveProfiles(xal::upm::kEntityLogicalSwitchPort);
  const std::string collectorText = UuidBytesToString(record.objectId);
  HAVLO_LOG(kLogDebug, "exist ipfix collector profile %1 changed, refresh all related ports", collectorText);
  QVSEntityUpdate update;
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  bool added = false;
  for (const auto& port : ports) {
    if (port.profiles.empty()) continue;
    const db::ProfileMsg& profile = port.profiles.front();
    const std::string profileText = IdText(profile.id());
    HAVLO_LOG(kLogDebug, "checking ipfix switch profile %1", profileText);
    const db::IpfixSwitchProfileMsg& sw = profile.ipfix_switch_profile();
    if (sw.collector_profile_id().SerializeAsString() == record.objectId) {
      const std::string portText = UuidBytesToString(port.entityId);
      HAVLO_LOG(kLogDebug, "ipfix switch profile %1 is using target collector %2, refresh", profileText, collectorText);
      HAVLO_LOG(kLogDebug, "ipfix switch profile target is %1", portText);
      added = GeneratePortIpfixConfig({portText, profileText}, update, &sw) || added;
    } else {
      HAVLO_LOG(kLogDebug, "ipfix switch profile %1 is using another collector %2, ignore", profileText,
                IdText(sw.collector_profile_id()));
    }
  }
  if (added) SendUpdate(update);
  UpdateIpfixFirewall();
}

// ---- Profile-update callbacks ----

void IpfixConfigObserver::IpfixXALProcessUpdatesFromUpm(xal::upm::EntityType entityType,
                                                        const ProfileUpdates& updates) {
  GlobalLock lock(*GlobalRecursiveMutex());
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver::IpfixXALProcessUpdatesFromUpm");
  // The profiles have changed since the port work last read them.
  ForgetMemo();
  if (entityType == xal::upm::kEntityTransportNode) {
    IpfixUpmProcessTNUpdates();
    return;
  }
  db::ProfileMsg global;
  if (GlobalProfile(&global)) {
    HAVLO_LOG(kLogInfo,
              "IpfixXALProcessUpdatesFromUpm: Skip processing because of global IPFIX configuration %1 takes effect",
              IdText(global.id()));
    return;
  }
  IpfixUpmProcessLSPUpdates(updates);
}

void IpfixConfigObserver::IpfixUpmProcessLSPUpdates(const ProfileUpdates& updates) {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver::IpfixUpmProcessLSPUpdates");
  QVSEntityUpdate update;
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  bool added = false;
  for (const auto& record : updates) {
    const std::string portText = UuidBytesToString(record.entityId);
    HAVLO_LOG(kLogDebug, "IpfixUpmProcessLSPUpdates: Processing LSP id: %1", portText);
    if (record.profiles.empty()) {
      HAVLO_LOG(kLogDebug, "IpfixUpmProcessLSPUpdates: Delete profile case, resetting config");
      added = GeneratePortIpfixConfig({portText, std::string()}, update, nullptr) || added;
      continue;
    }
    HAVLO_LOG(kLogDebug, "IpfixUpmProcessLSPUpdates: Create/Update profile case, updating config");
    const db::ProfileMsg& profile = record.profiles.front();
    if (profile.profile_type() != kIpfixSwitchProfileType) continue;
    added = GeneratePortIpfixConfig({portText, IdText(profile.id())}, update, &profile.ipfix_switch_profile()) || added;
  }
  if (added) SendUpdate(update);
  UpdateIpfixFirewall();
}

void IpfixConfigObserver::IpfixUpmProcessTNUpdates() {
  HAVLO_LOG(kLogDebug, "IpfixConfigObserver::IpfixUpmProcessTNUpdates");
  if (_qvsPropConvertor == nullptr) return;
  const PortList ports = _qvsPropConvertor->Ports();
  QVSEntityUpdate update;
  update.entityType = 1;
  update.op = kcp::kOpUpdate;
  for (const LogSwitchPortInfo& port : ports) {
    if (port.portID != port.lspID) {
      HAVLO_LOG(kLogTrace, "Skip QVPort %1", Outside(port.portID.str()));
      continue;
    }
    Uuid id;
    id.FromString(port.portID);
    db::UuidMsg msg;
    msg.set_hi(id.high);
    msg.set_lo(id.low);
    if (GetPortIpfixConfigUpdate(msg, update)) {
      HAVLO_LOG(kLogDebug, "IpfixUpmProcessTNUpdates: Port %1 Ipfix config update", Outside(port.portID.str()));
    }
  }
  if (update.entities.empty()) {
    // The rule set follows the profiles in effect, not the ports: ports that connect later
    // take their records from the converter and bring no profile change with them.
    UpdateIpfixFirewall();
    return;
  }
  if (!SendUpdate(update)) {
    HAVLO_LOG(kLogError, "IpfixUpmProcessTNUpdates: Failed to refresh Ipfix property");
    return;
  }
  UpdateIpfixFirewall();
  HAVLO_LOG(kLogDebug, "IpfixUpmProcessTNUpdates: Refreshed Ipfix by global config changed");
}

}  // namespace Havlo
