// Test and benchmark access to an overlay app's state and hooks: the session, VNI, instance,
// routing-domain and TEP-group state it keeps, its query timer, the query period, and the sender
// that stands in for the channel.
//
// Contract: reads as the app's own code does (caller holds the process-wide mutex where the
// app's handlers would, or the app is idle); the peer holds a reference, so the app outlives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "l2app/L2AppImpl.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class L2AppImplTestPeer {
 public:
  using Records = L2AppImpl::Records;

  explicit L2AppImplTestPeer(L2AppImpl& app) : app_(app) {}

  uint32_t SessionState() const { return app_._sessionState.load(); }
  bool InDpFullSync() const {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    return app_._inDpFullSync;
  }
  bool L2RuntimeFullSyncPending() const {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    return app_._l2RuntimeFullSyncPending;
  }
  const std::map<uint32_t, L2AppImpl::VniEntry>& VniSwitchIdMap() const { return app_._vniSwitchIdMap; }
  const std::map<uint32_t, Records>& QueuedVniMsgMap() const { return app_._queuedVniMsgMap; }
  const std::set<uint32_t>& InstanceSet() const { return app_._instanceSet; }
  const std::set<uint32_t>& QueuedInstanceSet() const { return app_._queuedInstanceSet; }
  const std::map<std::string, L2AppImpl::RoutingDomainEntry>& RoutingDomainMap() const {
    return app_._routingDomainMap;
  }
  const std::map<std::string, std::string>& LsRoutingDomainMap() const { return app_._lsRoutingDomainMap; }
  const std::map<std::string, L2AppImpl::VtepGroupEntry>& VtepGroupMap() const { return app_._vtepGroupMap; }
  const std::map<uint32_t, std::string>& LocalRDVTEP() const { return app_._localRDVTEP; }
  const Records& QueuedRdVtepUpdates() const { return app_._queuedRdVtepUpdates; }
  const Records& QueuedGlobalRdVtepUpdates() const { return app_._queuedGlobalRdVtepUpdates; }
  const ostrad::xal::cairndb::CcpSessionMsg& CcpSession() const { return app_._ccpSession; }
  bool QueryTimerArmed() const {
    xal::LockGuard lock(app_.timerMutex_);
    return static_cast<bool>(app_._queryTimer);
  }

  // Messages go to send (which owns them) instead of the channel; for an app without one.
  void SetSender(std::function<void(const unsigned char*)> send) { app_.testSender_ = std::move(send); }
  // The out-of-sync query period of every app (60 s unless set here).
  static void SetQueryInterval(std::chrono::microseconds interval) { L2AppImpl::queryIntervalUs_ = interval.count(); }

 private:
  L2AppImpl& app_;
};

}  // namespace Havlo
