// The app: life cycle, the dispatch of records to the handlers, the switch-port observer.
#include "lbapp/LbAppImpl.h"

#include <cstring>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// Copies hi, then lo, in host byte order, so ToUuidMsg restores the same id. On a little-endian
// machine hi = 1 starts the key with byte 01, so the raw bytes do not follow the order of the
// printed id.
LbUuidKey ToUuidKey(const db::UuidMsg& id) {
  LbUuidKey key;
  const uint64_t hi = id.hi();
  const uint64_t lo = id.lo();
  std::memcpy(key.data(), &hi, 8);
  std::memcpy(key.data() + 8, &lo, 8);
  return key;
}

db::UuidMsg ToUuidMsg(const LbUuidKey& key) {
  uint64_t hi;
  uint64_t lo;
  std::memcpy(&hi, key.data(), 8);
  std::memcpy(&lo, key.data() + 8, 8);
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

bool IsZeroKey(const LbUuidKey& key) { return key == LbUuidKey{}; }

std::string LbKeyText(const LbUuidKey& key) { return LbIdText(ToUuidMsg(key)); }
std::string LbIdText(const db::UuidMsg& id) { return UuidText(id.hi(), id.lo()); }
bool SameId(const db::UuidMsg& a, const db::UuidMsg& b) { return a.hi() == b.hi() && a.lo() == b.lo(); }

boost::intrusive_ptr<LbApp> LbApp::Create(const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                          CairndbClient* client, StateCacheConfigTable* configTable) {
  return new LbAppImpl(dispatcher, client, configTable);
}

// _updateCache receives pointers to the app's caches, not copies, so they have to be emptied in
// place, as ClearLbCache does, and stay where they are as long as it uses them.
LbAppImpl::LbAppImpl(const boost::intrusive_ptr<MsgDispatcher>& dispatcher, CairndbClient* client,
                     StateCacheConfigTable* configTable)
    : _updateCache(LbCacheRefs{&_serviceCache, &_virtualServerCache, &_poolCache, &_appProfileCache,
                               &_containerCache, &_lspCache, &_containerLspMap, &_persistProfileCache}),
      dispatcher_(dispatcher),
      client_(client),
      configTable_(configTable) {}

LbAppImpl::~LbAppImpl() {
  ClearLbCache();
  if (configTable_) configTable_->UnregisterDesiredStateObserver(this);
}

void LbAppImpl::Start() {
  // Two feeds start here: load-balancer records come through the dispatcher to UpdateDesiredState,
  // switch-port configuration through the observer to ProcessConfigDesiredStateUpdate.
  if (dispatcher_) dispatcher_->RegisterComponent(LB, this);
  if (configTable_) configTable_->RegisterDesiredStateObserver(ObjType::LOG_SWITCH_PORT_CONFIG, this);
}

void LbAppImpl::FirewallDeviceBack() {
  HAVLO_LOG(kLogInfo, "LB: firewall device came back, the whole config update follows");
  // Set before the item is queued, so that the dispatcher thread sees the flag when it reaches the
  // item. If there is no queue or the push fails, the flag stays set and the next update picks it
  // up.
  deviceBack_.store(true);
  // An item of this component alone, after every transaction queued before it.
  if (!dispatcher_ || !dispatcher_->Queue()) return;
  // Indexing with LB creates an entry whose update list is empty. That is enough to get
  // UpdateDesiredState run, where the loop does nothing and the send still happens.
  auto* item = new DispatchQueueItem();
  (*item).first[LB];
  // A successful push hands the item over to the queue; a refused one is still owned here.
  if (!dispatcher_->Queue()->Push(item)) delete item;
}

void LbAppImpl::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  HAVLO_LOG(kLogInfo, "LB: Start to update LbMsgCache, fullSync: %1, msgs size: %2", isFullSync,
            static_cast<unsigned long>(updates.size()));
  // Reading and resetting are one atomic step: two calls of FirewallDeviceBack before this point
  // lead to one resend, and a call just after it is kept for the next update.
  if (deviceBack_.exchange(false)) _updateCache.deviceLost = true;
  _updateCache.Clear();
  // A full sync describes the complete state, so old entries go before the handlers run;
  // afterwards, objects missing from it would linger.
  if (isFullSync) ClearLbCache();
  for (const CairnDBUpdateMsg& r : updates) {
    switch (r.objectType) {
      case ObjType::LB_SERVICE:
        HandleServiceUpdate(r.propertyValue, r.operation);
        break;
      case ObjType::LB_VIRTUAL_SERVER:
        HandleVirtualServerUpdate(r.propertyValue, r.operation);
        break;
      case ObjType::LB_POOL:
        HandlePoolUpdate(r.propertyValue, r.operation);
        break;
      case ObjType::LB_APPLICATION_PROFILE:
        HandleAppProfileUpdate(r.propertyValue, r.operation);
        break;
      case ObjType::LB_PERSISTENCE_PROFILE:
        HandlePersistProfileUpdate(r.propertyValue, r.operation);
        break;
      case ObjType::CONTAINER:
        HandleContainerUpdate(r.propertyValue, r.operation);
        break;
      case ObjType::ENTITY_GROUP_RELATION:
        HandleEntityGroupRelationUpdate(r.propertyValue, r.operation);
        break;
      default:
        HAVLO_LOG(kLogError, "LB: unexpected cairndb object type %1", r.objectType).AddTag("errorCode:LCP01801");
    }
  }
  // Sent once, after the loop, so that the handlers have seen the whole transaction before any
  // configuration is built from the caches.
  _updateCache.SendConfigUpdate(isFullSync);
}

void LbAppImpl::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool /*isFullSync*/) {
  for (const CairnDBUpdateMsg& r : updates) {
    if (r.propertyType != Prop::LSP_ATTACHMENT) continue;
    db::LogSwitchPortConfigMsg port;
    port.ParseFromString(r.propertyValue);
    if (!port.attachment().has_vif()) continue;
    db::UuidMsg id;
    id.ParseFromString(r.objectId);
    const LbUuidKey key = ToUuidKey(id);
    HAVLO_LOG(kLogInfo, "LB: LSP %1, op %2", LbIdText(id), r.operation);
    auto it = _vifLspSet.find(key);
    // An update for a port already recorded keeps its refCount and only withdraws a pending
    // delete.
    if (r.operation == OPERATION_UPDATE) {
      if (it == _vifLspSet.end())
        _vifLspSet.emplace(key, LbVifLspRecord{});
      else
        it->second.pendingDelete = 0;
    } else if (r.operation == OPERATION_DELETE && it != _vifLspSet.end()) {
      // A port still in use is marked instead of erased, so its count survives. With refCount 2 a
      // delete sets pendingDelete to 1 and a following update sets it back to 0; with refCount 0
      // the delete removes the record at once.
      if (it->second.refCount == 0)
        _vifLspSet.erase(it);
      else
        it->second.pendingDelete = 1;
    }
  }
}

void LbAppImpl::ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& /*updates*/, bool /*isFullSync*/) {}

void LbAppImpl::ClearLbCache() {
  HAVLO_LOG(kLogInfo, "LB: Clear LB cache");
  _serviceCache.clear();
  _virtualServerCache.clear();
  _poolCache.clear();
  _appProfileCache.clear();
  _containerCache.clear();
  _lspCache.clear();
  _containerLspMap.clear();
  // _vifLspSet is not emptied with the others: its ports come from the switch-port observer, so a
  // full sync of load-balancer records would not bring them back. Only the counts start afresh, as
  // the containers they relate to have just been dropped.
  ResetVifLspCounts();
  _persistProfileCache.clear();
}

}  // namespace Havlo
