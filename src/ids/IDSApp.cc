#include "ids/IDSApp.h"

#include <sys/time.h>

#include <cstring>
#include <new>

#include "cairndb/CairndbClient.h"
#include "dfw/DfwLibrary.h"
#include "ids/IdsLog.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Paths.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace idps = ostrad::xal::lcp::idps;

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";

timeval Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

// The library's descriptor of the shared address-set filter.
qvs_port_ SharedFilterDescriptor() {
  qvs_port_ port;
  std::memset(&port, 0, sizeof(port));
  std::strncpy(port.name, "shared-addrset-filter-", sizeof(port.name) - 1);
  std::strncpy(port.agent, "ostrad-sfw", sizeof(port.agent) - 1);
  port.kind = 7;
  return port;
}

}  // namespace

IDSApp::IDSApp(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher, CairndbClient* client,
               IDSEngineLimits engineLimits)
    : _configTable(configTable), _dispatcher(dispatcher), _client(client) {
  _cache.reset(new IDSMsgCache(&_stateLock, this));
  _engine.reset(new IDSEngine(this, engineLimits));
  _startSeconds = Now().tv_sec;
}

IDSApp::~IDSApp() {
  try {
    stopApp();
  } catch (...) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: Error in calling stopApp at destructor\n", "~IDSApp").AddTag(kInternal);
  }
  // The engine's loops hold the engine, not the app: they must not call this app again.
  if (_engine) {
    _engine->stop();
    _engine->DetachOwner();
  }
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Terminated\n", "~IDSApp");
}

void IDSApp::startApp(const boost::property_tree::ptree& tree) {
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Invoked, tree size: %2\n", "startApp", static_cast<unsigned long>(tree.size()));
  xal::LockGuard<IdsStateMutex> lock(_stateLock);
  _startSeconds = Now().tv_sec;
  if (!_dispatcher || !_configTable) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: Failed to start IDS app: %2, %3\n", "startApp", !_dispatcher,
            !_configTable)
        .AddTag("errorCode:LCP00002");
    return;
  }
  const auto key = [&tree](const char* path, const char* fallback) {
    return RootedPath(tree.get<std::string>(boost::property_tree::ptree::path_type(path, '.'), fallback));
  };
  _confDir = key("default.ids_conf_path", "/etc/xal-idps");
  _ruleFile = key("default.ids_rule_file", "/etc/xal-idps/bundles/system/rules/xal-idps.rules");
  _sigDumpDir = key("default.ids_sig_dump_dir", "/var/log/xal-idps");
  _commandSocketPath = key("default.ids_command_socket_path", "/var/run/xal-idps/xal-idps-command.socket");
  _engine->initialize(_commandSocketPath);
  if (!_cache->initialize(_confDir, _ruleFile, _sigDumpDir)) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: Error initializing IDS Message Cache\n", "startApp").AddTag(kInternal);
    return;
  }
  {
    xal::LockGuard<xal::Mutex> notify(_notifyLock);
    _hasUpdate = false;
  }
  _running = true;
  _primed = false;
  _dispatcher->RegisterComponent(IDS, _cache);
  boost::intrusive_ptr<IDSApp> self(this);
  WorkGroup::Instance()->EnqueueLongLived(
      boost::shared_ptr<WorkItem>(new WorkItemImpl<IDSApp>(&IDSApp::processRequest, self)));
}

void IDSApp::stopApp() {
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Invoked\n", "stopApp");
  xal::LockGuard<IdsStateMutex> lock(_stateLock);
  if (!_dispatcher || !_configTable) return;
  _engine->stop();
  _running = false;
  {
    xal::LockGuard<xal::Mutex> notify(_notifyLock);
    _wake = true;
  }
  _notifyCond.notify_all();
}

void IDSApp::setHasUpdate() {
  {
    xal::LockGuard<xal::Mutex> lock(_notifyLock);
    _hasUpdate = true;
    _wake = true;
  }
  _notifyCond.notify_all();
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Notifying processRequest that there's a task to process\n", "setHasUpdate");
}

void IDSApp::setIdsConnected() {
  {
    xal::LockGuard<xal::Mutex> lock(_notifyLock);
    _wake = true;
    _engineRestarted = true;
  }
  _notifyCond.notify_all();
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Notifying processRequest that the IDS engine restarted\n", "setIdsConnected");
}

void IDSApp::processRequest() {
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Invoked\n", "processRequest");
  for (;;) {
    {
      xal::LockGuard<IdsStateMutex> lock(_stateLock);
      if (!_running) {
        IDS_LOG(kLogInfo, "ids: IDSApp::%1: Exiting task\n", "processRequest");
        return;
      }
    }
    IDS_LOG(kLogDebug, "ids: IDSApp::%1: Next iteration of main loop\n", "processRequest");
    try {
      RunPass();
    } catch (const std::bad_alloc&) {
      updateRuntimeStatus(1, kIdsOutOfMemoryText);
      KernelMsgAllocFailed();
    } catch (const std::exception& e) {
      IDS_LOG(kLogError, "ids: IDSApp::%1: caught exception: %2\n", "processRequest", Outside(e.what()))
          .AddTag(kInternal);
      updateRuntimeStatus(8000, kIdsPushFailureText);
    } catch (...) {
      IDS_LOG(kLogError, "ids: IDSApp::%1: unknown exception, not derieved from std::exception\n", "processRequest")
          .AddTag(kInternal);
      updateRuntimeStatus(8000, kIdsPushFailureText);
    }
  }
}

void IDSApp::RunPass() {
  IdsProfileList profiles;
  idps::RuleUpdateMsg rules;
  bool hasUpdate = false;
  bool engineRestarted = false;
  bool retry = false;
  {
    xal::UniqueLock<xal::Mutex> lock(_notifyLock);
    lock.Wait(_notifyCond, [this]() XAL_REQUIRES(_notifyLock) { return _wake; });
    hasUpdate = _hasUpdate;
    engineRestarted = _engineRestarted;
    retry = _retry;
    _hasUpdate = _wake = _engineRestarted = _retry = false;
  }
  if (!hasUpdate && !engineRestarted) {
    IDS_LOG(kLogDebug, "ids: IDSApp::%1: No updates to process\n", "processRequest");
    return;
  }
  if (!hasUpdate && !_primed) {
    IDS_LOG(kLogDebug, "ids: IDSApp::%1: Ignoring setIdsConnected since IDSMsgCache is not primed.\n",
            "processRequest");
    return;
  }
  if (hasUpdate) _primed = true;
  const timeval start = Now();
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Processing config changes\n", "processRequest");
  uint32_t mask = 0;
  bool mode = false;
  bool oversubscription = false;
  uint64_t barrier = 0;
  {
    xal::LockGuard<IdsStateMutex> lock(_stateLock);
    mask = _cache->GetFlags();
    if (engineRestarted || retry) mask |= kIdsFullPush;
    const bool all = (mask & kIdsFullPush) != 0;
    if (mask & kIdsStatusChanged) mode = _cache->idsStatus;
    oversubscription = (all || (mask & kIdsOversubscription)) ? _cache->GetOversubscriptionToggle() : false;
    if (all || (mask & kIdsProfiles)) {
      if (_cache->GetModifiedProfiles(&profiles, all)) mask |= kIdsProfiles;
      else mask &= ~kIdsProfiles;
    }
    if (all || (mask & kIdsRules)) {
      if (_cache->GetIdsRules(&rules, all)) mask |= kIdsRules;
      else mask &= ~kIdsRules;
    }
    barrier = _cache->GetBarrier();
    _cache->ClearFlags();
  }
  if (mask == 0) {
    IDS_LOG(kLogInfo, "ids: IDSApp::%1: No config changes to process\n", "processRequest");
    return;
  }
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Processing config %2, barrier %3\n", "processRequest", mask,
          static_cast<unsigned long long>(barrier));
  const bool all = (mask & kIdsFullPush) != 0;
  bool ok = true;
  if (ok && (mask & kIdsStatusChanged)) ok = updateMode(mode);
  if (ok && (all || (mask & kIdsOversubscription))) ok = updateOversubscription(oversubscription);
  if (ok && (all || (mask & kIdsSignatures))) ok = _engine->ReloadSignatures();
  if (ok && (mask & kIdsProfiles)) ok = _engine->UpdateProfileMap(profiles);
  if (ok && (mask & kIdsRules)) ok = _engine->UpdateRuleMap(idps::RuleUpdateMsg(rules));
  if (ok) {
    const timeval end = Now();
    const double ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1000 +
                      static_cast<double>(end.tv_usec - start.tv_usec) * 0.001;
    IDS_LOG(kLogInfo, "ids: IDSApp::%1: Successfully processed config changes in %2 ms\n", "processRequest", ms);
    updateRuntimeStatus(0, "");
  } else {
    {
      xal::LockGuard<xal::Mutex> lock(_notifyLock);
      _retry = true;
    }
    updateRuntimeStatus(8000, kIdsPushFailureText);
    IDS_LOG(kLogError, "ids: IDSApp::%1: Failed to process config changes\n", "processRequest").AddTag(kInternal);
  }
  if (barrier != 0) {
    ReportProcessedBarrier(barrier);
    IDS_LOG(kLogInfo, "ids: IDSApp::%1: Updated the processed barrier number to cairndb: %2\n", "processRequest",
            static_cast<unsigned long long>(barrier));
  }
}

bool IDSApp::setFirewallToggle(const char* op, bool enable, bool mode) {
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Invoked with %2\n", op, enable);
  const qvs_port_ port = SharedFilterDescriptor();
  const uint64_t handle = DfwLibrary::GetHandle();
  const FWStatus_t status =
      mode ? FW_SetIDSMode(handle, &port, enable ? 1 : 0) : FW_SetOversubscription(handle, &port, enable ? 1 : 0);
  if (status == FW_STATUS_OK) {
    if (mode) {
      IDS_LOG(kLogDebug, "ids: IDSApp::%1: Successfully %2 IDS service in DP\n", op, enable ? "enabled" : "disabled");
    } else {
      IDS_LOG(kLogDebug, "ids: IDSApp::%1: Successfully %2 Oversubscription toggle in DP\n", op,
              enable ? "enabled" : "disabled");
    }
    return true;
  }
  if (mode) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: Error %2 IDS mode in kernel\n", op, enable ? "enabling" : "disabling")
        .AddTag(kInternal);
  } else {
    IDS_LOG(kLogError, "ids: IDSApp::%1: Error %2 Oversubscription in kernel\n", op,
            enable ? "enabling" : "disabling")
        .AddTag(kInternal);
  }
  return false;
}

bool IDSApp::updateMode(bool enable) { return setFirewallToggle("updateMode", enable, true); }

bool IDSApp::updateOversubscription(bool enable) { return setFirewallToggle("updateOversubscription", enable, false); }

void IDSApp::updateRuntimeStatus(uint32_t errorCode, const std::string& message) {
  try {
    std::vector<db::RealizationErrorMsg> errors;
    if (errorCode != 0) {
      db::RealizationErrorMsg e;
      e.set_error_code(errorCode);
      e.set_error_message(message);
      errors.push_back(std::move(e));
    }
    ReportRuntimeStatus(errors);
  } catch (const std::bad_alloc&) {
    KernelMsgAllocFailed();
  } catch (const std::exception& e) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: caught exception: %2\n", "updateRuntimeStatus", Outside(e.what()))
        .AddTag(kInternal);
  } catch (...) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: unknown exception, not derieved from std::exception\n",
            "updateRuntimeStatus")
        .AddTag(kInternal);
  }
}

void IDSApp::ReportProcessedBarrier(uint64_t barrier) {
  if (_client) _client->UpdateProcessedBarrier(kIdsVerticalId, barrier);
}

void IDSApp::ReportRuntimeStatus(const std::vector<db::RealizationErrorMsg>& errors) {
  if (_client) _client->UpdateRuntimeStatus(kIdsComponentId, errors);
}

void IDSApp::getStatus(bool fromEngine, uint8_t* status, uint64_t* uptime) {
  if (!fromEngine) {
    xal::LockGuard<IdsStateMutex> lock(_stateLock);
    *status = _cache->idsStatus ? 1 : 0;
    *uptime = static_cast<uint64_t>(Now().tv_sec - _startSeconds);
    return;
  }
  if (_engine->isConnected() && !_engine->getUptime(uptime)) {
    IDS_LOG(kLogError, "ids: IDSApp::%1: Failed to get uptime\n", "getStatus")
        .AddTag("errorCode:IDSERR_ERROR_LIST_TENANTS");
  }
  // Read after the query: a connection that failed it has been dropped.
  *status = _engine->isConnected() ? 1 : 0;
}

void IDSApp::getProfiles(bool fromEngine, std::set<std::string>* profileIds) {
  xal::UniqueLock<IdsStateMutex> lock(_stateLock);
  if (!_cache->idsStatus) {
    IDS_LOG(kLogDebug, "ids: IDSApp::%1: IDS Status: Disabled, not returning profiles\n", "getProfiles");
    return;
  }
  if (!fromEngine) {
    _cache->listProfiles(profileIds);
  } else {
    lock.unlock();
    _engine->listProfiles(profileIds);
  }
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Number of profiles is %2, engine: %3\n", "getProfiles",
          static_cast<unsigned long>(profileIds->size()), fromEngine);
}

void IDSApp::getRules(bool fromEngine, std::map<uint32_t, uint8_t>* rules) {
  xal::UniqueLock<IdsStateMutex> lock(_stateLock);
  if (!_cache->idsStatus) {
    IDS_LOG(kLogDebug, "ids: IDSApp::%1: IDS Status: Disabled, not returning rules\n", "getRules");
    return;
  }
  if (!fromEngine) {
    _cache->listRules(rules);
  } else {
    lock.unlock();
    _engine->listRules(rules);
  }
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: Number of rules is %2, engine: %3\n", "getRules",
          static_cast<unsigned long>(rules->size()), fromEngine);
}

void IDSApp::getLogLevel(bool fromEngine, uint32_t* level) {
  if (!fromEngine) {
    xal::LockGuard<IdsStateMutex> lock(_stateLock);
    *level = static_cast<uint32_t>(IdsLogLevel.load());
  } else {
    _engine->getLogLevel(level);
  }
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: engine: %2, level: %3\n", "getLogLevel", fromEngine, *level);
}

bool IDSApp::setLogLevel(bool fromEngine, uint32_t level) {
  if (fromEngine) return _engine->setLogLevel(level);
  {
    xal::LockGuard<IdsStateMutex> lock(_stateLock);
    if (level < 7) IdsLogLevel = static_cast<int32_t>(level);
  }
  IDS_LOG(kLogDebug, "ids: IDSApp::%1: engine: %2, level: %3\n", "setLogLevel", false, level);
  return true;
}

bool IDSApp::getSignAction(uint32_t first, const std::string& text, uint32_t second, std::string* action) {
  return _engine->getSignAction(first, text, second, action);
}

void IDSApp::dumpCounters(std::string* out, const std::string& name) {
  if (!_engine->dumpCounters(out, name)) out->clear();
}

void IDSApp::getProfileStatus(std::string* out, const std::string& profileId) {
  if (!_engine->getProfileStatus(out, profileId)) out->clear();
}

bool IDSApp::setAlertLog(bool enable) { return _engine->setAlertLog(enable); }

bool IDSApp::getAlertLog(bool* enabled) { return _engine->getAlertLog(enabled); }

bool IDSApp::dumpSignatures() {
  xal::LockGuard<IdsStateMutex> lock(_stateLock);
  return _cache->dumpSignatures();
}

bool IDSApp::dumpProfile(const std::string& profileId) {
  xal::LockGuard<IdsStateMutex> lock(_stateLock);
  return _cache->dumpProfile(profileId);
}

}  // namespace Havlo
