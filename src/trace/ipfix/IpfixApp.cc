#include "trace/ipfix/IpfixApp.h"

#include <boost/thread/recursive_mutex.hpp>

#include "runtime/GlobalLock.h"
#include "runtime/Lane.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

IpfixApp::IpfixApp(IpfixAppDeps deps) : _upmService(deps.observer.upm), subscribe_(std::move(deps.subscribe)) {
  HAVLO_LOG(kLogDebug, "IpfixApp create");
  _observer = new IpfixConfigObserver(std::move(deps.observer));
}

IpfixApp::~IpfixApp() { HAVLO_LOG(kLogDebug, "IpfixApp destory"); }

std::shared_ptr<IIpfixApp> IpfixApp::Create(IpfixAppDeps deps) {
  boost::intrusive_ptr<IpfixApp> held(new IpfixApp(std::move(deps)));
  return std::shared_ptr<IIpfixApp>(held.get(), [held](IIpfixApp*) mutable { held.reset(); });
}

void IpfixApp::start() {
  HAVLO_LOG(kLogInfo, "IpfixApp start");
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    if (_observer) _observer->start();
  }
  if (!subscribe_) return;
  boost::intrusive_ptr<IpfixApp> self(this);
  for (xal::upm::EntityType type : {xal::upm::kEntityLogicalSwitchPort, xal::upm::kEntityTransportNode}) {
    subscribe_(
        [self, type](const std::list<xal::upm::ProfileUpdate>& updates, bool fullSync) {
          self->UpmCallback(type, updates, fullSync);
        },
        type, {1});
  }
}

void IpfixApp::stop() {
  HAVLO_LOG(kLogInfo, "IpfixApp stop");
  GlobalLock lock(*GlobalRecursiveMutex());
  if (!_observer) return;
  _observer->stop();
  _observer.reset();
}

void IpfixApp::UpmCallback(xal::upm::EntityType entityType, const std::list<xal::upm::ProfileUpdate>& updates,
                           bool fullSync) {
  HAVLO_LOG(kLogInfo, "IpfixApp: UpmCallback entity type %1, %2 updates, full sync %3",
            entityType == xal::upm::kEntityTransportNode ? "TN" : "LSP", static_cast<unsigned long>(updates.size()),
            fullSync ? "TRUE" : "FALSE");
  GlobalLock lock(*GlobalRecursiveMutex());
  if (_observer) _observer->IpfixXALProcessUpdatesFromUpm(entityType, updates);
}

bool IpfixApp::GetPortIpfixConfigUpdate(const db::UuidMsg& portId, QVSEntityUpdate& update) {
  // A build lane reads under the mutex of the thread waiting for it (the observer writes nothing here).
  if (lane::OnLane()) {
    AssertGlobalLockHeld();  // the waiting thread holds it for the lane
    return _observer && _observer->GetPortIpfixConfigUpdate(portId, update);
  }
  GlobalLock lock(*GlobalRecursiveMutex());
  return _observer && _observer->GetPortIpfixConfigUpdate(portId, update);
}

void IpfixApp::NoteRestated(uint64_t hi, uint64_t lo) {
  GlobalLock lock(*GlobalRecursiveMutex());
  if (_observer) _observer->NoteRestated(hi, lo);
}

void IpfixApp::GetIpfixEffectiveProfiles(std::vector<xal::upm::ProfileUpdate>& out) {
  HAVLO_LOG(kLogDebug, "IpfixApp: GetIpfixEffectiveProfiles");
  GlobalLock lock(*GlobalRecursiveMutex());
  if (!_observer || !_upmService) return;
  std::list<xal::upm::ProfileUpdate> records;
  _upmService->GetEffectiveProfiles(xal::upm::kEntityLogicalSwitchPort, 1, &records);
  for (auto& record : records) {
    if (!record.profiles.empty()) {
      HAVLO_LOG(kLogDebug, "IpfixApp: %1", Uuid(record.profiles.front().id()).ToString());
    }
    out.push_back(std::move(record));
  }
}

void IpfixApp::GetEffectiveProfileByEntity(uint32_t /*entityType*/, const std::string& entityId,
                                           std::vector<db::ProfileMsg>& out) {
  HAVLO_LOG(kLogDebug, "IpfixApp: GetEffectiveProfileByEntity %1", UuidBytesToString(entityId));
  GlobalLock lock(*GlobalRecursiveMutex());
  if (!_observer) return;
  db::ProfileMsg profile;
  if (_observer->GetPortEffectiveProfile(entityId, &profile)) out.push_back(std::move(profile));
}

}  // namespace Havlo
