// Containers, the relations that put switch ports into containers, and the map from each
// container to its VIF ports. A VIF port's count is the number of containers of the map that
// hold it.
#include <algorithm>

#include "lbapp/LbAppImpl.h"
#include "lbapp/LbHandlerShape.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Keeps track of which switch ports sit in which containers and queues the pools and services this
// touches. A relation record becomes a set of containers per port in _lspCache; its difference
// from the former set goes to UpdateContainerLspMap, which keeps the reverse map and the port's
// count and queues the services attached to the container. A container record instead queues the
// pools that name it. A port must be in _vifLspSet before its relation arrives, or the update is
// ignored.
constexpr uint32_t kLspEntity = 1;

const LbHandlerTexts kContainerTexts{"LB: Get a container update",
                                     "LB: Unable to parse cairndb container",
                                     "LB: Content of cairndb container: %1",
                                     "LB: Received Cairndb update - Container UPDATE",
                                     "LB: Received Cairndb update - Container DELETE",
                                     "LB: Container NEW",
                                     "LB: Save container: %1 in cache",
                                     "LB: Found old container: %1 in cache, update it",
                                     "LB: Delete container: %1 from cache"};

// Gives what is in a but not in b: {A, B} and {B, C} give {A}. set_difference compares with the
// arrays' own operator<, which is bytewise like LbKeyLess; if LbKeyLess changes, the comparator
// must be passed here.
LbKeySet Minus(const LbKeySet& a, const LbKeySet& b) {
  LbKeySet out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

}  // namespace

void LbAppImpl::HandleContainerUpdate(const std::string& value, uint32_t op) {
  auto msg = ParseForHandler<db::ContainerMsg>(value, kContainerTexts);
  if (!msg) return;
  const LbUuidKey key = ToUuidKey(msg->id());
  auto it = _containerCache.find(key);
  if (op == OPERATION_UPDATE) {
    HAVLO_LOG(kLogDebug, kContainerTexts.update);
    // Pools may arrive before the container they name, so a new container looks for them in
    // _poolCache.
    if (it == _containerCache.end()) {
      HAVLO_LOG(kLogDebug, kContainerTexts.created);
      LbContainerRecord& record = _containerCache[key];
      for (const auto& [poolKey, pool] : _poolCache) {
        if (!pool.msg || !pool.msg->has_member_group() || !SameId(pool.msg->member_group().container_id(), msg->id()))
          continue;
        record.pools.insert(poolKey);
        HAVLO_LOG(kLogInfo, "LB: Link pool: %1 with container: %2", LbKeyText(poolKey), LbKeyText(key));
        // Sent before without the container's addresses; a pool of this transaction already goes.
        if (!_updateCache.HasPlainEntry(POOL_UPDATE, poolKey)) _updateCache.AddEntry(POOL_UPDATE, poolKey);
      }
      // Moved only now, as the loop above still reads msg->id().
      record.msg = std::move(msg);
      HAVLO_LOG(kLogInfo, kContainerTexts.save, LbKeyText(key));
      return;
    }
    HAVLO_LOG(kLogInfo, kContainerTexts.found, LbKeyText(key));
    // Queued before the new message is stored, yet nothing stale goes out: the entries hold only
    // pool keys, and the content is read at the send.
    _updateCache.AddPoolUpdatesForContainer(it->second);
    it->second.msg = std::move(msg);
    return;
  }
  HAVLO_LOG(kLogDebug, kContainerTexts.del);
  if (it == _containerCache.end()) return;
  _containerCache.erase(it);
  HAVLO_LOG(kLogInfo, kContainerTexts.removed, LbKeyText(key));
}

void LbAppImpl::HandleEntityGroupRelationUpdate(const std::string& value, uint32_t op) {
  auto msg = std::make_unique<db::EntityGroupRelationMsg>();
  HAVLO_LOG(kLogTrace, "LB: Get a entity group relation update");
  if (!msg->ParseFromString(value)) {
    HAVLO_LOG(kLogError, "LB: Unable to parse cairndb entity group relation msg").AddTag("errorCode:LCP01802");
    return;
  }
  if (msg->entity_group_type() != kLspEntity) {
    HAVLO_LOG(kLogDebug, "LB: ignore non lsp entity group relation msg");
    return;
  }
  HAVLO_LOG(kLogDebug, "LB: Content of cairndb entity group msg: %1", MessageLogText(*msg));
  const LbUuidKey port = ToUuidKey(msg->id());
  // Deletes pass even when the port has left the VIF set, so that its record still leaves
  // _lspCache.
  if (op != OPERATION_DELETE && _vifLspSet.count(port) == 0) {
    HAVLO_LOG(kLogInfo, "LB: Ingore non VIF LSP %1", LbKeyText(port));
    return;
  }
  auto it = _lspCache.find(port);
  if (op == OPERATION_UPDATE) {
    HAVLO_LOG(kLogDebug, "LB: Received Cairndb update - Entity Group Relation UPDATE");
    // A set, so a container named twice counts once: members A, A, B link the port to two
    // containers.
    LbKeySet received;
    for (const db::UuidMsg& group : msg->members()) received.insert(ToUuidKey(group));
    if (it == _lspCache.end()) {
      HAVLO_LOG(kLogDebug, "LB: Entity Group Relation NEW");
      // Only a port not yet cached is skipped here; for a cached one an empty list means leaving
      // all its containers.
      if (received.empty()) {
        HAVLO_LOG(kLogDebug, "LB: Received new LSP with no container Id");
        return;
      }
      LbLspRecord& record = _lspCache[port];
      record.msg = std::move(msg);
      record.containers = received;
      HAVLO_LOG(kLogInfo, "LB: Save LSP: %1 in cache", LbKeyText(port));
      UpdateContainerLspMap(port, received, false);
      return;
    }
    HAVLO_LOG(kLogInfo, "LB: Found old LSP: %1 in cache, update it", LbKeyText(port));
    const LbKeySet joined = Minus(received, it->second.containers);
    const LbKeySet left = Minus(it->second.containers, received);
    // Links come before unlinks so that a move does not take the count through 0. From {A} to {B}
    // it goes 1, 2, 1; the other way round it would reach 0, and a port pending deletion would
    // leave the set before its new link.
    if (!joined.empty()) UpdateContainerLspMap(port, joined, false);
    if (!left.empty()) UpdateContainerLspMap(port, left, true);
    it->second.containers = received;
    it->second.msg = std::move(msg);
    return;
  }
  HAVLO_LOG(kLogDebug, "LB: Received Cairndb update - Entity Group Relation DELETE");
  if (it == _lspCache.end()) return;
  // The set is passed by reference out of the cached record, so the record may go only after the
  // call.
  UpdateContainerLspMap(port, it->second.containers, true);
  _lspCache.erase(it);
  HAVLO_LOG(kLogInfo, "LB: Delete LSP: %1 from cache", LbKeyText(port));
}

void LbAppImpl::UpdateContainerLspMap(const LbUuidKey& lsp, const LbKeySet& containers, bool unlink) {
  auto vif = _vifLspSet.find(lsp);
  if (vif == _vifLspSet.end()) {
    HAVLO_LOG(kLogError, "LB: Cannot find lsp %1 in vif lsp set", LbKeyText(lsp));
    return;
  }
  HAVLO_LOG(kLogDebug, "LB: Updating container-lsp map for lsp %1, op %2", LbKeyText(lsp), unlink ? "UNLINK" : "LINK");
  for (auto c = containers.begin(); c != containers.end(); ++c) {
    bool outOfStep = false;
    auto m = _containerLspMap.find(*c);
    if (!unlink) {
      if (m != _containerLspMap.end()) {
        m->second.insert(lsp);
        HAVLO_LOG(kLogDebug, "LB: Added lsp to container %1's lspList", LbKeyText(*c));
      } else {
        _containerLspMap[*c].insert(lsp);
        HAVLO_LOG(kLogDebug, "LB: Created link with container %1 in ContainerLspMap", LbKeyText(*c));
      }
      // Raised even if the map already held the port, so callers pass only containers not yet
      // linked.
      ++vif->second.refCount;
    } else if (m == _containerLspMap.end()) {
      HAVLO_LOG(kLogDebug, "LB: Container doesn't exist in ContainerLspMap");
    } else {
      m->second.erase(lsp);
      // A count already at 0 is out of step too: it never wraps.
      if (vif->second.refCount > 0) --vif->second.refCount;
      if (vif->second.refCount == 0) {
        // The port was deleted while linked, and this last unlink completes it. The erased
        // iterator is invalid, so it becomes end(), which stops the loop below.
        if (vif->second.pendingDelete != 0) {
          _vifLspSet.erase(vif);
          vif = _vifLspSet.end();
        }
        // The count ran out before the containers did: with count 1 and {A, B}, A brings it to 0
        // and B is left unhandled.
        if (std::next(c) != containers.end()) {
          HAVLO_LOG(kLogError, "LB: VifLsp %1 ref_cnt is 0, but UNLINK container is not null", LbKeyText(lsp));
          outOfStep = true;
        }
      }
      if (m->second.empty()) _containerLspMap.erase(m);
      HAVLO_LOG(kLogDebug, "LB: Deleted lsp from container %1's lspList", LbKeyText(*c));
    }
    // Stands before the early return, so that the services of the container just handled are still
    // queued.
    _updateCache.AddServiceUpdatesForContainer(*c);
    if (outOfStep || vif == _vifLspSet.end()) {
      if (outOfStep) {
        HAVLO_LOG(kLogError, "LB: UpdateContainerLspMap return as ref_cnt error");
      }
      return;
    }
  }
}

// The relations of a full sync link every port again, from 0: counts kept across it would
// count each container twice, and a port deleted while linked would never leave.
void LbAppImpl::ResetVifLspCounts() {
  for (auto vif = _vifLspSet.begin(); vif != _vifLspSet.end();) {
    // A port pending deletion goes whatever its count; one with count 2 and no pending deletion
    // stays, at 0.
    if (vif->second.pendingDelete != 0) {
      vif = _vifLspSet.erase(vif);
      continue;
    }
    vif->second.refCount = 0;
    ++vif;
  }
}

}  // namespace Havlo
