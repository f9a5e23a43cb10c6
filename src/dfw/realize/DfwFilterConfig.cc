/*
 * Runs the worker that keeps the per-port features in step with profile updates and with vifs that
 * come and go. Profile callbacks are sorted by type and handed to the matching features, while vif
 * reports gather in two maps; both then set the pending flag and wake the worker. Each pass takes
 * the maps in one step and gives the same pair to every feature in list order. Start has to set
 * the running flag before the worker is posted, and Stop clears it and notifies so that the loop
 * can end.
 */
#include "dfw/realize/DfwFilterConfig.h"

#include <boost/make_shared.hpp>
#include <map>
#include <set>

#include "cairndb/CairndbClient.h"
#include "dfw/DfwLog.h"
#include "dfw/realize/DfwFilterFeatures.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

DfwFilterConfig::DfwFilterConfig(Owner* dfwMain, const boost::shared_ptr<xal::upm::UPMService>& upmService,
                                 CairndbClient* client)
    : _dfwMain(dfwMain), _upmService(upmService), _cairndbClient(client), _guard(std::make_shared<Guard>(this)) {
  // The subscribed types are read from this list in Start, so a feature added here is subscribed,
  // fed and stopped along with the others.
  _features.push_back(new DfwFloodFeature(this));
  _features.push_back(new DfwTimeoutFeature(this));
  _features.push_back(new DfwDnsProfileConfigFeature(this));
  DFW_LOG(kLogInfo, "dfw: Created DfwFilterConfig instance\n");
}

DfwFilterConfig::~DfwFilterConfig() {
  Stop();
  {
    xal::LockGuard lock(_guard->mutex);  // waits for a callback in progress
    // The subscription's own copy of the shared guard outlives this object; a late callback finds
    // null and returns.
    _guard->target = nullptr;
  }
  DFW_LOG(kLogInfo, "dfw: Destroyed DfwFilterConfig instance\n");
  _cairndbClient.reset();
  _upmService.reset();
  _features.clear();
}

void DfwFilterConfig::Start() {
  if (_dfwMain == nullptr || !_upmService) {
    DFW_LOG(kLogError, "dfw: failed to start DfwFilterConfig\n").AddTag("errorCode:LCP00002");
    return;
  }
  // Set before the worker is posted, because ProcessLoop leaves at once when it finds the flag
  // false.
  _running.store(true);
  _loopActive.store(true);  // until the worker ends
  (void)WorkGroup::Instance()->EnqueueLongLived(boost::make_shared<WorkItemImpl<DfwFilterConfig>>(
      &DfwFilterConfig::ProcessLoop, boost::intrusive_ptr<DfwFilterConfig>(this)));
  std::list<int> types;
  for (const auto& feature : _features) types.push_back(static_cast<int>(feature->GetProfileType()));
  // The callback captures the guard and not this object, since the subscription may outlast it.
  const std::shared_ptr<Guard> guard = _guard;
  const xal::upm::ProfileUpdateCallback callback = [guard](const std::list<xal::upm::ProfileUpdate>& updates,
                                                           bool fullSync) {
    xal::LockGuard lock(guard->mutex);
    if (guard->target != nullptr) guard->target->MonitorCallback(updates, fullSync);
  };
  if (_cairndbClient) {
    _cairndbClient->SubscribeProfileUpdates(callback, xal::upm::kEntityLogicalSwitchPort, types);
  } else {
    _upmService->Subscribe(callback, xal::upm::kEntityLogicalSwitchPort, types, true);
  }
  DFW_LOG(kLogInfo, "dfw: DfwFilterConfig started\n");
}

void DfwFilterConfig::Stop() {
  // Cleared before the mutex is taken below. The worker tests the flag under that mutex, so it
  // either sees false or is already waiting when the notification comes.
  _running.store(false);
  for (const auto& feature : _features) feature->Stop();
  {
    xal::LockGuard lock(_mutex);
    _addedVifs.clear();
    _deletedVifs.clear();
    _cond.notify_all();
  }
  DFW_LOG(kLogInfo, "dfw: DfwFilterConfig stopped\n");
}

void DfwFilterConfig::Wake() {
  xal::LockGuard lock(_mutex);
  _pending = true;
  _cond.notify_all();
}

void DfwFilterConfig::UpdateVifList(const std::string& vif, const DfwFilterRecord& record, bool added) {
  {
    xal::LockGuard lock(_mutex);
    // A vif sits in at most one map. Reported added and then deleted between two passes, it is
    // dropped from the added map and only the deletion reaches the features.
    DfwFilterMap& drop = added ? _deletedVifs : _addedVifs;
    if (drop.erase(vif) != 0) {
      DFW_LOG(kLogDebug, added ? "dfw: ignoring a vif to disable (filter configration)\n"
                               : "dfw: ignoring a vif to enaable (filter configration)\n");
    }
    (added ? _addedVifs : _deletedVifs)[vif] = record;
    _pending = true;
    _cond.notify_all();
  }
  DFW_LOG(kLogInfo, "dfw: update vif list with vif: %1, %2\n", Outside(vif), added ? "added" : "deleted");
}

void DfwFilterConfig::MonitorCallback(const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync) {
  DFW_LOG(kLogInfo, "dfw: dfw filter monitor callback called, fullsync : %1, update size: %2\n", fullSync,
          static_cast<uint64_t>(updates.size()));
  std::map<uint32_t, std::list<xal::upm::ProfileUpdate>> byType;
  for (const xal::upm::ProfileUpdate& update : updates) {
    // Old and new profiles both count: a port that loses its flood profile names that type only
    // among the old ones, and the flood feature must hear of it to return to its default. The set
    // keeps an update from being queued twice for one feature.
    std::set<uint32_t> types;
    for (const auto* list : {&update.oldProfiles, &update.profiles})
      for (const db::ProfileMsg& p : *list)
        if (p.has_profile_type()) types.insert(p.profile_type());
    for (const auto& feature : _features) {
      const uint32_t t = feature->GetProfileType();
      if (fullSync || types.count(t) != 0) byType[t].push_back(update);
    }
  }
  for (const auto& feature : _features) {
    auto it = byType.find(feature->GetProfileType());
    if (it != byType.end()) {
      feature->MonitorCallback(it->second, fullSync);
    } else if (fullSync) {
      // A full sync without updates still has to reach the feature, which drops its records and
      // resets the filters it finds.
      feature->MonitorCallback({}, true);
    }
  }
  Wake();
}

bool DfwFilterConfig::GetLspProfiles(const std::string& lspId, std::list<db::ProfileMsg>* profiles) {
  Uuid id;
  (void)id.FromString(lspId);
  db::UuidMsg msg;
  msg.set_hi(id.high);
  msg.set_lo(id.low);
  // The key is the serialized id message, the same form that update.entityId is parsed from.
  return _upmService->GetEntityProfiles(xal::upm::kEntityLogicalSwitchPort, msg.SerializeAsString(), profiles);
}

bool DfwFilterConfig::ProcessOnePass() {
  DfwFilterMap added;
  DfwFilterMap deleted;
  {
    xal::LockGuard lock(_mutex);
    if (!_pending) return false;
    // Cleared in the same critical section that empties the maps, so a report arriving during the
    // pass sets it again and brings another pass.
    _pending = false;
    added.swap(_addedVifs);
    deleted.swap(_deletedVifs);
  }
  for (const auto& feature : _features) feature->processConfig(added, deleted);
  return true;
}

void DfwFilterConfig::ProcessLoop() {
  while (_running.load()) {
    {
      xal::UniqueLock lock(_mutex);
      lock.Wait(_cond, [this]() XAL_REQUIRES(_mutex) { return _pending || !_running.load(); });
      // Stopping wins over pending work; whatever is still recorded is not processed.
      if (!_running.load()) break;
    }
    (void)ProcessOnePass();
  }
  _loopActive.store(false);
}

}  // namespace Havlo
