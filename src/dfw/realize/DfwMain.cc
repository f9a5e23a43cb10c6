// The firewall app's life cycle, its wake-ups, the runtime status with the NTP handshake, the
// generation number and the library's log levels.
#include <boost/make_shared.hpp>
#include <new>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwLog.h"
#include "dfw/realize/DfwMainImpl.h"
#include "link/KernelMsgAlloc.h"
#include "platform/pelqfw/FwApi.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

boost::intrusive_ptr<DfwMain> DfwMain::Create(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher,
                                              CairndbClient* client,
                                              const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService) {
  return new DfwMainImpl(configTable, dispatcher, client, profileUpdateService);
}

// The parts are built with raw pointers to this object and uncounted `this` captures, so none of
// these arguments adds a reference that would keep the app alive in a cycle.
DfwMainImpl::DfwMainImpl(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher, CairndbClient* client,
                         const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService)
    : _configTable(configTable),
      _msgDispatcher(dispatcher),
      _cairndbClient(client),
      _now([] { return static_cast<int64_t>(std::time(nullptr)); }) {
  _msgCache = new DfwMsgCache(&_processMutex, this);
  _dfwCache = new DfwCache(this);
  // The callback reads `_filterRepo`, which is assigned two statements further down, so it must
  // not be invoked before this constructor has got past that assignment.
  _spanConfig = new DfwSpanConfigImpl([this](RuleComponentType type, DfwFilterMap& out) { _filterRepo->GetVifs(type, out); });
  _filterConfig = new DfwFilterConfig(this, profileUpdateService, client);
  _filterRepo = new DfwFilterRepoImpl(this);
  _filterRepo->SetComebackCallback([this] { ChannelCameBack(); });
  _ntpConfig = new DfwNtpConfig(this);
}

// The message cache works with the address of `_processMutex` and both caches point back to this
// object, so their references are given up while every member still exists.
DfwMainImpl::~DfwMainImpl() {
  _dfwCache.reset();
  _msgCache.reset();
}

// Without a dispatcher or a config table nothing is started, and Stop tests the same two pointers
// so that it does not undo registrations that were not made. `_running` is true from construction
// and is not set here, so a Start after Stop would not bring the loop back.
void DfwMainImpl::Start(const boost::property_tree::ptree& config) {
  if (_msgDispatcher == nullptr || _configTable == nullptr) {
    DFW_LOG(kLogError, "dfw: Failed to start DFW app: %1, %2\n", _msgDispatcher == nullptr,
            _configTable == nullptr)
        .AddTag("errorCode:LCP00002");
    return;
  }
  const int queryInterval = ApplySettings(config);
  _filterConfig->Start();
  _spanConfig->Start();
  _filterRepo->Start(queryInterval);
  // Registration follows the start of the filter configuration, the spans and the repository, so
  // messages that it lets in meet parts that are already started.
  _msgDispatcher->RegisterComponent(DFW, _msgCache);
  (void)_configTable->RegisterRuntimeStateObserver(ObjType::VIF_STATE, _filterRepo.get());
  _ntpConfig->Start();
  _started = true;
  _loopActive.store(true);  // until the loop ends
  // The work item holds a counted reference, which keeps the app alive on the worker even if the
  // creator lets go of its own pointer.
  WorkGroup::Instance()->EnqueueLongLived(boost::make_shared<WorkItemImpl<DfwMainImpl>>(
      &DfwMainImpl::ProcessLoop, boost::intrusive_ptr<DfwMainImpl>(this)));
}

// A key that is absent or does not convert to its type takes the default given to `value_or`. Runs
// before the loop is queued, so the plain, unlocked settings members are set by the time the loop
// reads them.
int DfwMainImpl::ApplySettings(const boost::property_tree::ptree& config) {
  const int queryInterval = config.get_optional<int>("default.filter_query_interval").value_or(0);
  const bool skipNtp = config.get_optional<bool>("default.skip_ntp_check").value_or(false);
  const int importTimeout = config.get_optional<int>("default.filter_import_clear_timeout").value_or(0);
  _configOptimization = config.get_optional<bool>("default.config_optimization").value_or(false);
  // Zero and negative values leave the member as it was: 300 replaces it, while 0 or -5 keeps the
  // initial 0.
  if (importTimeout > 0) _filterImportClearTimeout = importTimeout;
  DFW_LOG(kLogDebug, "dfw: Filter import clear timeout: %1\n", _filterImportClearTimeout);
  DFW_LOG(kLogDebug, "dfw: skip ntp check is enabled: %1\n", skipNtp);
  _skipNtpCheck = skipNtp;
  return queryInterval;
}

void DfwMainImpl::Stop() {
  if (_msgDispatcher == nullptr || _configTable == nullptr) return;
  // Cleared before anything is taken down, so that a comeback arriving during the shutdown posts
  // no work and one already queued returns at its first line.
  _running.store(false, std::memory_order_release);
  {
    xal::LockGuard lock(_comebackMutex);
    _comebackListeners.clear();  // what they hold goes with its owner, not with this app
  }
  _filterRepo->Stop();
  _filterConfig->Stop();
  _msgDispatcher->UnregisterComponent(_msgCache);
  _configTable->UnregisterRuntimeStateObserver(_filterRepo.get());
  {
    // The flag is raised under the loop's mutex, so a waiter that tests it under that mutex cannot
    // miss the wake-up between its test and its sleep. `_running` is already false by then, which
    // is what the woken loop has to find.
    xal::LockGuard lock(_loopMutex);
    _updatePending = true;
    _loopCond.notify_all();
  }
  _ntpConfig->Stop();
}

// Listeners accumulate without a check for duplicates: one added twice is called twice for each
// comeback.
void DfwMainImpl::AddComebackListener(std::function<void()> listener) {
  xal::LockGuard lock(_comebackMutex);
  _comebackListeners.push_back(std::move(listener));
}

void DfwMainImpl::ChannelCameBack() {
  WorkGroup* group = WorkGroup::Instance();
  if (group == nullptr || !_running.load()) return;
  group->Enqueue(boost::make_shared<WorkItemImpl<DfwMainImpl>>(&DfwMainImpl::RestoreDatapath,
                                                               boost::intrusive_ptr<DfwMainImpl>(this)));
}

// `_running` is tested again because Stop may have come between the posting and this run. The
// tables are written before the listeners are called, so a listener can count on them having been
// handed over first.
void DfwMainImpl::RestoreDatapath() {
  if (!_running.load()) return;
  DFW_LOG(kLogInfo, "dfw: firewall module came back: giving it the agent's state again\n");
  _spanConfig->RestoreTables();
  std::vector<std::function<void()>> listeners;
  {
    // Calling from a copy leaves the mutex free, so a listener may itself add another one, which
    // then waits for the next comeback. The copies also keep the captured objects alive if Stop
    // clears the list during the round.
    xal::LockGuard lock(_comebackMutex);
    listeners = _comebackListeners;
  }
  for (const auto& listener : listeners) listener();
}

// The flag does not count: several notifications before the loop takes it merge into one wake-up.
void DfwMainImpl::NotifyUpdate() {
  xal::LockGuard lock(_loopMutex);
  _updatePending = true;
  _loopCond.notify_all();
  DFW_LOG(kLogDebug, "dfw: notifying process loop there's update from DfwMsgCache\n");
}

void DfwMainImpl::NotifyFilterUpdate() {
  xal::LockGuard lock(_loopMutex);
  _updatePending = true;
  _filtersChanged = true;
  _loopCond.notify_all();
}

void DfwMainImpl::FirewallModuleConnected() {
  xal::LockGuard lock(_loopMutex);
  _updatePending = true;
  _moduleConnected = true;
  _loopCond.notify_all();
}

// Keeps at most one pending request per vif and component, the latest. If an update for a vif is
// followed by a clear before the loop collects them, the update is erased and just the clear
// remains; a second update merely replaces the record. Other component types enter no table but
// still wake the loop.
void DfwMainImpl::RequestVifConfig(const std::string& vif, const DfwFilterRecord& record, bool update,
                                   RuleComponentType type) {
  {
    xal::LockGuard lock(_loopMutex);
    if (type == RULE_COMPONENT_DFW || type == RULE_COMPONENT_SI) {
      const bool si = type == RULE_COMPONENT_SI;
      DfwFilterMap& keep = update ? (si ? _siUpdateRequests : _dfwUpdateRequests) : (si ? _siClearRequests : _dfwClearRequests);
      DfwFilterMap& drop = update ? (si ? _siClearRequests : _dfwClearRequests) : (si ? _siUpdateRequests : _dfwUpdateRequests);
      // Dropping the opposite request under the same lock as the insertion below means the loop
      // cannot find one vif in both tables.
      if (drop.erase(vif) != 0) {
        DFW_LOG(kLogDebug, update ? (si ? "dfw: ignoring a vif(si) to disable from dfwFilterRepo request\n"
                                        : "dfw: ignoring a vif to disable from dfwFilterRepo request\n")
                                  : (si ? "dfw: ignoring a vif(si) to enable from dfwFilterRepo request\n"
                                        : "dfw: ignoring a vif to enable from dfwFilterRepo request\n"));
      }
      keep[vif] = record;
    }
    _updatePending = true;
    _loopCond.notify_all();
  }
  DFW_LOG(kLogInfo, "dfw: dfwFilterRepo(%1) requests a vif %2 config: %3\n", RuleComponentTypeToString(type),
          update ? "update" : "clear", Outside(vif));
}

bool DfwMainImpl::IsNtpReady() { return _skipNtpCheck || _ntpUp.load(std::memory_order_acquire); }

void DfwMainImpl::SetRuleAlarmCount(const std::string& vifId, uint32_t ruleCount) {
  DfwAlarmReporter::GetInstance()->RuleLimits().DfwSetRuleAlarmCounts(ruleCount, vifId);
}

// This and LastStatusCode lock separately, so two calls in a row may describe two different
// statuses.
bool DfwMainImpl::LastStatusOk() const {
  xal::LockGuard lock(_statusMutex);
  return _lastStatusOk;
}

uint32_t DfwMainImpl::LastStatusCode() const {
  xal::LockGuard lock(_statusMutex);
  return _lastStatusCode;
}

namespace {

void AddError(std::vector<db::RealizationErrorMsg>& errors, uint32_t code, const std::string& text,
              const std::list<Uuid>& ids) {
  db::RealizationErrorMsg& error = errors.emplace_back();
  error.set_error_code(code);
  error.set_error_message(text);
  // The object concerned (the model names at most one).
  if (!ids.empty()) {
    error.mutable_entity_id()->set_hi(ids.front().high);
    error.mutable_entity_id()->set_lo(ids.front().low);
  }
}

}  // namespace

// With `kStatusOk` the text and ids are ignored and an empty error list is written, which stands
// for success.
void DfwMainImpl::UpdateRuntimeStatus(uint32_t errorCode, const std::string& errorText, const std::list<Uuid>& ids) {
  try {
    std::vector<db::RealizationErrorMsg> errors;
    if (errorCode != kStatusOk) AddError(errors, errorCode, errorText, ids);
    WriteStatus(errorCode, errors);
  } catch (const std::bad_alloc&) {
    KernelMsgAllocFailed();
  }
}

// The NTP error goes in first and the rule errors follow. With NTP missing and rules 7 and 9
// unenforceable, the list holds 1001, 1000, 1000 and the kept code is 1001; with NTP up it holds
// 1000, 1000 and the kept code is 0.
void DfwMainImpl::ReportRealised(bool timeBasedSkipped) {
  try {
    std::vector<db::RealizationErrorMsg> errors;
    const uint32_t code = timeBasedSkipped ? kStatusNtpNotUp : kStatusOk;
    const std::string text = timeBasedSkipped ? " NTP Service is not up" : std::string();
    if (timeBasedSkipped) AddError(errors, code, text, {});
    // The rules the kernel does not hold while the rest is realised: entity errors of their own
    // that leave the status a success (applying the filters again would not change them).
    for (const DfwUnenforceableRule& r : _dfwCache->unenforceableRules)
      AddError(errors, kStatusBadConfig, kUnenforceableRuleText + std::to_string(r.id), {r.uuid});
    WriteStatus(code, errors);
  } catch (const std::bad_alloc&) {
    KernelMsgAllocFailed();
  }
}

void DfwMainImpl::WriteStatus(uint32_t errorCode, const std::vector<db::RealizationErrorMsg>& errors) {
  bool previousOk;
  bool nowOk;
  {
    // Written under the lock: the database ends with the status decided last, also when two
    // threads report at once.
    xal::LockGuard lock(_statusMutex);
    previousOk = _lastStatusOk;
    _lastStatusCode = errorCode;
    _lastStatusOk = errorCode == kStatusOk;
    nowOk = _lastStatusOk;
    // Arms the wait that SetNtpState ends by asking for the configuration to be applied again.
    if (errorCode == kStatusNtpNotUp) _ntpWait.store(true, std::memory_order_release);
    // Either receiver runs with `_statusMutex` held, so it must not call back into LastStatusOk,
    // LastStatusCode or a status update.
    if (_statusWriter) {
      _statusWriter(errors);
    } else if (_cairndbClient != nullptr) {
      _cairndbClient->UpdateRuntimeStatus(kFirewallComponent, errors);
    }
  }
  // Repeated plain successes stay out of the log, including the first one, since `_lastStatusOk`
  // starts true. A recovery is logged with code 0 and empty text; with several errors the line
  // shows the last, so 1001 followed by 1000 logs 1000.
  if (!(previousOk && nowOk) || !errors.empty()) {
    const bool none = errors.empty();
    DFW_LOG(kLogInfo, "dfw: Update runtime status to cairndb (error, meta info): %1, %2\n",
            static_cast<int32_t>(none ? errorCode : errors.back().error_code()),
            Outside(none ? std::string() : errors.back().error_message()));
  }
}

// The status has to be written first, because KernelMsgAllocFailed does not return.
void DfwMainImpl::OutOfMemory() {
  UpdateRuntimeStatus(kStatusNoMemory, std::string(), {});
  KernelMsgAllocFailed();
}

// The state is stored before the wait is tested, so the pass woken here already sees NTP as up.
// The monitor repeats its report every minute, so a wait armed just after one report is picked up
// by the next; with no wait armed the call ends without waking the loop.
void DfwMainImpl::SetNtpState(bool up) {
  _ntpUp.store(up, std::memory_order_release);
  if (!up || !_ntpWait.load(std::memory_order_acquire)) return;
  xal::LockGuard lock(_loopMutex);
  _ntpWait.store(false, std::memory_order_release);
  _ntpReapply = true;
  _updatePending = true;
  _loopCond.notify_all();
  DFW_LOG(kLogInfo, "dfw: notifying  main loop for ntp up notification\n");
}

void DfwMainImpl::UpdateLcpL7(uint64_t generation) {
  try {
    if (_cairndbClient != nullptr) _cairndbClient->UpdateLcpL7(generation);
  } catch (const std::bad_alloc&) {
    KernelMsgAllocFailed();
  }
}

void DfwMainImpl::QueryLcpL7Generation() {
  if (_cairndbClient == nullptr) return;
  std::list<db::ObjectRequestMsg> requests(1);
  requests.front().set_object_type(ObjType::LCP_L7);
  // The callback captures a counted pointer, so the app still exists when the answer arrives,
  // however late.
  boost::intrusive_ptr<DfwMainImpl> self(this);
  _cairndbClient->QueryObjects(requests, [self](const std::list<db::TypedObjectMsg>& objects,
                                                const xal::rpc::Status& status) { self->OnLcpL7Query(objects, status); });
}

void DfwMainImpl::OnLcpL7Query(const std::list<db::TypedObjectMsg>& objects, const xal::rpc::Status& status) {
  if (status.code != 0) {
    DFW_LOG(kLogWarn, "dfw: Get Lcp_L7 generation number failed.\n");
    return;
  }
  // One object was asked for, so none and more than one are both treated as no answer, and the
  // number in memory stays as it is.
  if (objects.size() != 1) {
    DFW_LOG(kLogWarn, "dfw: Lcp_L7 generation number msg empty.\n");
    return;
  }
  db::LcpL7Msg stored;
  if (!stored.ParseFromString(objects.front().object_body()) || !stored.has_value()) {
    DFW_LOG(kLogDebug, "dfw: No generation number in Lcp_L7\n");
    return;
  }
  DFW_LOG(kLogDebug, "dfw: Get Lcp_L7 generation number %1\n", static_cast<uint64_t>(stored.value()));
  // Under the data mutex, so that a transaction raising the number meanwhile is not undone.
  xal::LockGuard lock(_processMutex);
  // Taking the larger value means the number cannot go down: 12 in memory with 9 stored stays 12,
  // and 0 with 9 stored becomes 9.
  _msgCache->generationNumber = std::max<uint64_t>(_msgCache->generationNumber, stored.value());
}

// A component whose level cannot be read is skipped, so it gets no entry here and any entry the
// caller's map already had for it is kept.
void DfwMainImpl::GetLibLogLevels(std::map<uint8_t, uint8_t>& levels) {
  uint32_t level = 0;
  for (uint32_t component = 0; component < kFwLibComponents; ++component) {
    if (FW_GetLibVerboseLevel(component, &level) != 0) continue;
    levels[static_cast<uint8_t>(component)] = static_cast<uint8_t>(level);
  }
}

void DfwMainImpl::GetLibLogLevel(const uint8_t& component, uint32_t* level) {
  if (FW_GetLibVerboseLevel(component, level) != 0) {
    DFW_LOG(kLogWarn, "dfw: Unable to get pelqfwlib component (%1) log level.\n", static_cast<uint32_t>(component));
  }
}

// Version 4.1 with the first and last flags set gives "MP version: 4.1, globalAddr: 1, fastPath:
// 0, macsetOptimization: 1".
std::string DfwMainImpl::GlobalFlagsToString(const DfwGlobalSettings& flags) {
  return "MP version: " + std::to_string(flags.mpVersionMajor) + "." + std::to_string(flags.mpVersionMinor) +
         ", globalAddr: " + (flags.globalAddr ? "1" : "0") + ", fastPath: " + (flags.fastPath ? "1" : "0") +
         ", macsetOptimization: " + (flags.macsetOptimization ? "1" : "0");
}

}  // namespace Havlo
