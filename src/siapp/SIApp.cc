// The app: construction, start and stop, the process loop, the kernel channel.
#include <boost/thread/recursive_mutex.hpp>
#include <chrono>
#include <cstdlib>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "link/OwnLinkStatus.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"
#include "siapp/SIAlarmReporter.h"
#include "siapp/SIAppImpl.h"
#include "siapp/SiChannelMessage.h"
#include "statecache/StateCache.h"

namespace Havlo {

// Each database callback holds its own counted reference to the client, which therefore lives as
// long as the callbacks do. A null client leaves both empty, and DataplanePktHandler tests them
// before each call. A null state cache gives a null table, with which Start refuses to run.
boost::intrusive_ptr<SIApp> SIApp::Create(const boost::property_tree::ptree& config,
                                          const boost::intrusive_ptr<StateCache>& stateCache,
                                          const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                          CairndbClient* client) {
  SiAppDatabase database;
  if (client != nullptr) {
    boost::intrusive_ptr<CairndbClient> c(client);
    database.putServiceVmStatus = [c](const std::string& vif, bool status) { c->PutSiServiceVmStatus(vif, status); };
    database.deleteServiceVmStatus = [c](const std::string& vif) { c->DeleteSiServiceVmStatus(vif); };
  }
  return new SIAppImpl(config, stateCache ? stateCache->GetConfigTable() : nullptr, dispatcher, std::move(database));
}

SIAppImpl::SIAppImpl(const boost::property_tree::ptree&, StateCacheConfigTable* configTable,
                     const boost::intrusive_ptr<MsgDispatcher>& dispatcher, SiAppDatabase database)
    : dispatcher_(dispatcher), database_(std::move(database)), configTable_(configTable), random_([] { return std::rand(); }) {
  HAVLO_LOG(kLogInfo, "SIApp creating...");
  // Both link callbacks capture this without a reference, so the link must not outlive the app.
  link_ = new DataplanePyxlink(
      kSiChannelName, [this](const unsigned char* msg, int len) { DataplanePktHandler(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
      kSiChannelBufSize);
}

SIAppImpl::~SIAppImpl() {
  // Comes first because a report in progress may be using the app; Detach waits for it while all
  // members are still whole.
  SIAlarmReporter::Detach(this);
  // Dropped explicitly, while the members its callbacks use still exist.
  link_.reset();
}

void SIAppImpl::Start() {
  HAVLO_LOG(kLogInfo, "SIApp starting...");
  if (!dispatcher_ || !configTable_) {
    HAVLO_LOG(kLogError, "Failed to start SIApp: %1, %2", !dispatcher_, !configTable_).AddTag("errorCode:LCP00002");
    return;
  }
  configTable_->RegisterDesiredStateObserver(ObjType::VIF_STATE, this);
  configTable_->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_CONFIG, this);
  dispatcher_->RegisterComponent(SIAPP, this);
  started_ = true;
  // Set before the item is queued: a worker may run the loop to its end, clearing the flag, before
  // EnqueueLongLived returns, and a later store would wrongly mark it active.
  loopActive_ = true;
  // The item holds a counted reference to the app, so the app can't be destroyed while the loop is
  // queued or running. An update notified before a worker picks it up isn't lost, as the flags
  // stay set until the loop reads them.
  boost::shared_ptr<WorkItem> loop(new WorkItemImpl<SIAppImpl>(&SIAppImpl::ProcessLoop, this));
  WorkGroup* group = WorkGroup::Instance();
  if (group == nullptr || !group->EnqueueLongLived(loop)) loopActive_ = false;
  link_->Start();
}

void SIAppImpl::Stop() {
  // Also makes a second call return here, since the first one resets both pointers.
  if (!dispatcher_ || !configTable_) return;
  // Cleared before the wakeup: the woken loop must find it false, or it would go back to waiting
  // with nobody left to wake it.
  running_ = false;
  {
    xal::LockGuard lock(loopMutex_);
    wake_ = true;
  }
  loopCondition_.notify_all();
  configTable_->UnregisterDesiredStateObserver(this);
  dispatcher_->UnregisterComponent(this);
  // No poll reaches the app from here on (the reporter's lock, then the process-wide one: taken
  // with neither of ours held).
  SIAlarmReporter::Detach(this);
  {
    // Waits for a pass in progress before the caches are emptied under it. The order, app mutex
    // and then process-wide mutex, is the one ProcessLoop uses; reversing it here could deadlock
    // the two.
    xal::LockGuard app(appMutex_);
    GlobalLock global(*GlobalRecursiveMutex());
    dispatcher_.reset();
    configTable_.reset();
    SiRedirectionPolicyMap.clear();
    SiServiceChainMap.clear();
    SiServicePathMap.clear();
    SiPolicyCache.clear();
    SiChainCache.clear();
    SiPathCache.clear();
    chainResend_.clear();
  }
  link_->Stop();
}

void SIAppImpl::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>&, bool) {}
void SIAppImpl::ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>&, bool) {}

void SIAppImpl::NotifyUpdate() {
  // Taken before loopMutex_, so a notification waits until a running pass is over. ProcessLoop
  // releases loopMutex_ before it takes this one, which keeps the two from blocking each other.
  xal::LockGuard app(appMutex_);
  {
    xal::LockGuard lock(loopMutex_);
    wake_ = true;
    hasUpdate_ = true;
  }
  loopCondition_.notify_all();
  HAVLO_LOG(kLogInfo, "SIApp: notifying process loop there's update from cairnDB");
}

void SIAppImpl::ProcessLoop() {
  while (running_) {
    bool hasUpdate = false;
    bool restore = false;
    {
      xal::UniqueLock lock(loopMutex_);
      lock.Wait(loopCondition_, [this]() XAL_REQUIRES(loopMutex_) { return wake_; });
      // The flags are copied and cleared in one locked step. Three notifications before this point
      // lead to one pass, while one that arrives later sets them again and leads to another.
      hasUpdate = hasUpdate_;
      restore = restore_;
      wake_ = false;
      hasUpdate_ = false;
      restore_ = false;
    }
    // A wakeup without an update comes from Stop; continue goes back to the running_ test, which
    // ends the loop.
    if (!hasUpdate) {
      HAVLO_LOG(kLogInfo, "SIApp: No updates");
      continue;
    }
    const auto begin = std::chrono::steady_clock::now();
    HAVLO_LOG(kLogInfo, "SIApp: process loop wakes up to process update");
    bool completed = false;
    {
      xal::LockGuard app(appMutex_);
      HAVLO_LOG(kLogDebug, "SIApp: cache has an update");
      GlobalLock global(*GlobalRecursiveMutex());
      // Runs before the update step, so that the entries it marks are already marked when
      // processSiUpdates starts in the same pass.
      if (restore) RestoreDatapath();
      completed = processSiUpdates();
      if (!completed) {
        HAVLO_LOG(kLogInfo, "SIApp: Error sending the updates to DP");
      } else {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        HAVLO_LOG(kLogInfo, "SIApp: successfully processed request: %1 ms", static_cast<uint64_t>(ms.count()));
      }
      // Counts every pass made, including those that failed.
      ++passes_;
    }
    // The reporter's construction may call its own callbacks, which take its lock: never under
    // the process-wide mutex (a poll takes the reporter's lock and then that one).
    if (completed && running_) SIAlarmReporter::GetInstance(this);
  }
  // Reached only after running_ was cleared, so the flag tells when the loop no longer touches the
  // app.
  loopActive_ = false;
}

void SIAppImpl::DataplanePktHandler(const unsigned char* msg, int len) {
  // A negative length counts as 0, since a direct cast to size_t would turn -1 into a huge size.
  const size_t size = len > 0 ? static_cast<size_t>(len) : 0;
  SiChannelMessage m;
  const SiChannelParse parsed = ParseSiChannelMessage(msg, size, &m);
  HAVLO_LOG(kLogInfo, "%1: received a message from kernel type %2, len %3", "DataplanePktHandler",
            static_cast<uint32_t>(m.type), len);
  // Dropped before the switch, so no vif id from a message that failed to parse reaches the
  // database.
  if (parsed != SiChannelParse::kOk) {
    HAVLO_LOG(kLogError, "%1: pelq msg of %2 bytes with length %3 dropped", "DataplanePktHandler", len,
              static_cast<uint32_t>(m.length))
        .AddTag("errorCode:LCP00901");
    return;
  }
  // An endpoint that goes down keeps its record, with status false; only the deleted message
  // removes it. The database callbacks run with none of the app's mutexes held by this method.
  switch (m.type) {
    case kSiEndpointDown:
      HAVLO_LOG(kLogInfo, "SIApp: received from kernel for Instance EndPoint with vifID =  %1", Outside(m.vifId));
      if (database_.putServiceVmStatus) database_.putServiceVmStatus(m.vifId, false);
      break;
    case kSiEndpointUp:
      HAVLO_LOG(kLogInfo, "SIApp: received from kernel for Instance EndPoint with vifID  =  %1", Outside(m.vifId));
      if (database_.putServiceVmStatus) database_.putServiceVmStatus(m.vifId, true);
      break;
    case kSiEndpointDeleted:
      HAVLO_LOG(kLogInfo, "SIApp: received from kernel for Instance EndPoint with vifID  =  %1", Outside(m.vifId));
      if (database_.deleteServiceVmStatus) database_.deleteServiceVmStatus(m.vifId);
      break;
    default:
      HAVLO_LOG(kLogError, "%1: unknown pelq msg %2", "DataplanePktHandler", static_cast<uint32_t>(m.type))
          .AddTag("errorCode:LCP00901");
  }
}

void SIAppImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  const auto reported = LogOwnLinkStatus(link, link_.get(), status, Logger::logLevel, kLogInfo,
                                         kUpDownNotificationTexts, "OnLinkStatusChange", kSiChannelName);
  // Any other status change ends here, having only been logged.
  if (!comeback_.CameBack(reported)) return;
  {
    // Takes only loopMutex_, so the link's callback doesn't wait for a pass in progress.
    xal::LockGuard lock(loopMutex_);
    // All three flags are needed: without wake_ the loop sleeps on, and without hasUpdate_ it
    // would clear restore_ and skip the pass.
    wake_ = true;
    hasUpdate_ = true;
    restore_ = true;
  }
  loopCondition_.notify_all();
  HAVLO_LOG(kLogInfo, "SIApp: %1 came back: the next pass gives the datapath its entries again", kSiChannelName);
}

// Sends nothing itself; it only resets the bookkeeping. ProcessLoop calls it with the app mutex
// and the process-wide mutex held.
void SIAppImpl::RestoreDatapath() {
  HAVLO_LOG(kLogInfo, "SIApp: restoring the datapath's policies, chains and paths");
  for (auto& [key, p] : SiPolicyCache) {
    // Policies marked for deletion are passed over. Of three policies, one marked so, one with a
    // programmed chain and one without, two get their sent flag cleared and one key enters
    // chainResend_.
    if (p.del_entry) continue;
    p.fp_chain_entry_sent = false;
    if (p.chain_programmed) chainResend_.insert(key);
  }
}

bool SIAppImpl::QueryRuntimeState(const std::string& key) {
  // The table is null after Stop, and the answer is then false.
  if (!configTable_) return false;
  // Receives the value and is thrown away; the caller learns only whether the lookup succeeded.
  std::string scratch;
  return configTable_->GetRuntimePropertyValue(key, 0, &scratch);
}

}  // namespace Havlo
