// Routes and next hops: FIB changes of a transaction as added or removed routes and next-hop
// updates, every route of a router on demand, and the per-router route full sync.
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "l3app/RouteRecords.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;

// Turns whole routes into add or delete records and takes them out of the map, including those it
// rejects. What remains afterwards are the entries with neither router id nor prefix, which carry
// no whole route.
void L3AppImpl::HandleFibUpdates(FibMap& fibs, bool isAdd, QrtMsgBatch& batch) {
  for (auto it = fibs.begin(); it != fibs.end();) {
    // A reference into the map entry: it is invalid once the entry is erased, so each path erases
    // last and continues with the iterator that erase returns.
    const db::FibMsg& fib = it->second;
    if (!fib.has_router_id() && !fib.has_prefix()) {
      ++it;
      continue;
    }
    const std::string fibText = l3::IdText(fib.id());
    if (!fib.has_router_id() || !fib.has_prefix()) {
      HAVLO_LOG(kLogError, "%1: fib %2 (op %3) lacks its router id or its prefix: %4", _name, fibText, isAdd ? 1 : 0,
                MessageLogText(fib))
          .AddTag(l3::kErrNoId);
      it = fibs.erase(it);
      continue;
    }
    uint32_t qrtId = 0;
    if (!_l3Table || !_l3Table->GetQrtIdOfLogRouter(fib.router_id(), &qrtId)) {
      if (isAdd) {
        HAVLO_LOG(kLogError, "%1: LR %2 not found for add fib %3", _name, l3::IdText(fib.router_id()), fibText)
            .AddTag(l3::kErrMissing);
      } else {
        HAVLO_LOG(kLogInfo, "%1: LR %2 not found for delete fib %3", _name, l3::IdText(fib.router_id()), fibText);
      }
      it = fibs.erase(it);
      continue;
    }
    if (!isAdd) {
      HAVLO_LOG(kLogInfo, "%1: Delete fib %2 (qrt %3)", _name, fibText, qrtId);
      unsigned char* record = QRTRouteDelPB2TLV(qrtId, fib.prefix());
      // Forgets the scope even when no record could be built, so a later add of this route may
      // bring a different one.
      EraseFibRouteScope(fib.id());
      if (record) AppendToBatch(record, batch);
      it = fibs.erase(it);
      continue;
    }
    // The scope of a sent route is fixed until the route is deleted. Scopes are saved only for
    // routes of transit-gateway routers, so other routes pass this test.
    if (fib.has_route_scope() && fib.route_scope().has_scope() && IsRouteScopeChanged(fib)) {
      HAVLO_LOG(kLogWarn, "%1: Add fib %2 (qrt %3), route_scope changed, ignoring FibMsg", _name, fibText, qrtId);
      it = fibs.erase(it);
      continue;
    }
    const bool hasDtgw = IsFibOfDtgwRouter(fib, DtgwRouterId(fib.router_id()));
    HAVLO_LOG(kLogInfo, "%1: Add fib %2 (qrt %3)", _name, fibText, qrtId);
    unsigned char* record = QRTRouteAddPB2TLV(qrtId, fib, hasDtgw);
    if (hasDtgw) SaveFibRouteScope(fib);
    if (record) AppendToBatch(record, batch);
    it = fibs.erase(it);
  }
}

// Sends one record per route. With updates for A and B and deletes for A and C, the first loop
// sends A with both lists and C with removals, and the second sends B. The prefix comes from the
// cache.
void L3AppImpl::HandleFibNextHopUpdates(FibMap& updates, FibMap& deletes, QrtMsgBatch& batch) {
  // The route's instance and prefix from the cache; false (logged) when either is missing.
  const auto lookup = [this](const db::FibMsg& fib, const char* what, uint32_t* qrtId, db::IpPrefixMsg* prefix) XAL_REQUIRES(processMutex) {
    const std::string fibText = l3::IdText(fib.id());
    if (!GetQrtIdOfFib(fib.id(), qrtId)) {
      HAVLO_LOG(kLogError, "%1: qrt ID not found for %2 fib nh %3", _name, what, fibText).AddTag(l3::kErrMissing);
      return false;
    }
    // _l3Table needs no null test here, because GetQrtIdOfFib returns true only when the table
    // exists.
    if (!_l3Table->GetFibIpPrefix(fib.id(), prefix)) {
      HAVLO_LOG(kLogError, "%1: IP prefix not found for %2 fib nh %3", _name, what, fibText).AddTag(l3::kErrMissing);
      return false;
    }
    return true;
  };
  for (auto& [key, removed] : deletes) {
    uint32_t qrtId = 0;
    db::IpPrefixMsg prefix;
    if (!lookup(removed, "del", &qrtId, &prefix)) continue;
    db::FibMsg added;
    if (auto it = updates.find(key); it != updates.end()) {
      added = it->second;
      // A next hop in both lists must end up only in the added one, or the same record would add
      // and remove it.
      PruneFibNextHops(added, removed);
      // Taken out so that the second loop does not send the route again; added is a copy and stays
      // valid.
      updates.erase(it);
    }
    HAVLO_LOG(kLogInfo, "%1: fib %2 nh update (qrt %3)", _name, l3::IdText(removed.id()), qrtId);
    if (unsigned char* record = QRTRouteNHUpdatePB2TLV(qrtId, prefix, added, removed)) AppendToBatch(record, batch);
  }
  for (const auto& [key, added] : updates) {
    uint32_t qrtId = 0;
    db::IpPrefixMsg prefix;
    if (!lookup(added, "add", &qrtId, &prefix)) continue;
    HAVLO_LOG(kLogInfo, "%1: fib %2 nh update (qrt %3)", _name, l3::IdText(added.id()), qrtId);
    if (unsigned char* record = QRTRouteNHUpdatePB2TLV(qrtId, prefix, added, db::FibMsg()))
      AppendToBatch(record, batch);
  }
}

void L3AppImpl::PruneFibNextHops(const db::FibMsg& added, db::FibMsg& removed) {
  std::map<std::string, db::FibNextHopMsg> byAddress;
  for (const db::FibNextHopMsg& nh : removed.next_hops()) byAddress.try_emplace(nh.ip().SerializeAsString(), nh);
  for (const db::FibNextHopMsg& nh : added.next_hops()) {
    auto it = byAddress.find(nh.ip().SerializeAsString());
    if (it == byAddress.end()) continue;
    HAVLO_LOG(kLogInfo, "%1: Prune fib next hop, deleted next hop added, fib %2, del %3, add %4", _name,
              l3::IdText(removed.id()), MessageLogText(it->second), MessageLogText(nh));
    byAddress.erase(it);
  }
  // Equal sizes mean that nothing was pruned and no address occurred twice, so the list can stay
  // as it is.
  if (byAddress.size() >= static_cast<size_t>(removed.next_hops_size())) return;
  HAVLO_LOG(kLogInfo, "%1: Prune fib next hop, delete next hop pruned, fib %2", _name, l3::IdText(removed.id()));
  removed.clear_next_hops();
  for (auto& [address, nh] : byAddress) *removed.add_next_hops() = std::move(nh);
}

// Rebuilds each route of the router from the cache and appends it as an add. In familyMask, 1
// selects IPv4 and 2 selects IPv6.
void L3AppImpl::SendFibPerLR(const db::UuidMsg& lrId, uint32_t qrtId, uint32_t familyMask, QrtMsgBatch& batch) {
  if (!_l3Table) return;
  std::list<db::UuidMsg> fibIds;
  _l3Table->GetFibIdsByRouterId(lrId, &fibIds);
  const std::optional<db::UuidMsg> dtgwRouterId = fibIds.empty() ? std::nullopt : DtgwRouterId(lrId);
  for (const db::UuidMsg& fibId : fibIds) {
    db::FibMsg fib;
    *fib.mutable_id() = fibId;
    *fib.mutable_router_id() = lrId;
    const std::string fibText = l3::IdText(fibId);
    const bool hasDtgw = IsFibOfDtgwRouter(fib, dtgwRouterId);
    if (hasDtgw && !_l3Table->GetFibRouteScope(fibId, fib.mutable_route_scope())) {
      HAVLO_LOG(kLogWarn, "%1: SendFibPerLR: Route Scope not found when add fib %2", _name, fibText);
      // mutable_route_scope has already created the field, so it is cleared to read as absent
      // again.
      fib.clear_route_scope();
    }
    if (!_l3Table->GetFibIpPrefix(fibId, fib.mutable_prefix())) {
      HAVLO_LOG(kLogError, "%1: IP prefix not found when add fib %2", _name, fibText).AddTag(l3::kErrMissing);
      continue;
    }
    // Mask 1 skips IPv6 prefixes, mask 2 skips IPv4 ones and mask 3 lets both through.
    if ((fib.prefix().has_ipv4() && !(familyMask & 1)) || (fib.prefix().has_ipv6() && !(familyMask & 2))) continue;
    std::list<db::FibNextHopMsg> nextHops;
    _l3Table->GetFibNextHops(fibId, &nextHops);
    for (db::FibNextHopMsg& nh : nextHops) *fib.add_next_hops() = std::move(nh);
    HAVLO_LOG(kLogInfo, "%1: add fib %2 per (qrt %3)", _name, fibText, qrtId);
    unsigned char* record = QRTRouteAddPB2TLV(qrtId, fib, hasDtgw);
    if (hasDtgw) SaveFibRouteScope(fib);
    if (record) AppendToBatch(record, batch);
  }
}

// The order matters: the flush goes first, as it would otherwise clear the routes just sent, and
// the empty update comes last. A router without routes still gets both.
void L3AppImpl::FullSyncFibForRouter(const db::UuidMsg& lrId, uint32_t qrtId) {
  HAVLO_LOG(kLogInfo, "%1: full sync fib for LR %2 (qrt %3)", _name, l3::IdText(lrId), qrtId);
  SendMsgToDP(BuildGenericFlushMsg(qrtId, kCmdAllFib));
  {
    QrtMsgBatch batch;
    SendFibPerLR(lrId, qrtId, 3, batch);
    if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  }
  SendMsgToDP(BuildEmptyRouteUpdate(qrtId));
}

// Goes from route to router to instance, and fails if either step does.
bool L3AppImpl::GetQrtIdOfFib(const db::UuidMsg& fibId, uint32_t* qrtId) {
  db::UuidMsg lrId;
  if (!_l3Table || !_l3Table->GetFibRouterId(fibId, &lrId)) {
    HAVLO_LOG(kLogInfo, "%1: LR ID not found for fib ID %2", _name, l3::IdText(fibId));
    return false;
  }
  return _l3Table->GetQrtIdOfLogRouter(lrId, qrtId);
}

// No saved scope, or none in the message, counts as unchanged. Saved 1 and received 3 is a change.
bool L3AppImpl::IsRouteScopeChanged(const db::FibMsg& fib) {
  auto it = _fibRouteScopeMap.find(l3::IdKey(fib.id()));
  if (it == _fibRouteScopeMap.end() || !fib.has_route_scope() || !fib.route_scope().has_scope()) return false;
  const uint32_t scope = fib.route_scope().scope();
  if (uint32_t{it->second} == scope) return false;
  HAVLO_LOG(kLogWarn, "%1: FIB %2, route_scope changed from %3 to %4", _name, l3::IdText(fib.id()), it->second, scope);
  return true;
}

void L3AppImpl::SaveFibRouteScope(const db::FibMsg& fib) {
  const bool hasScope = fib.has_route_scope() && fib.route_scope().has_scope();
  // A route without a scope is saved as 2, so a later message with scope 2 is no change while one
  // with scope 1 is.
  _fibRouteScopeMap[l3::IdKey(fib.id())] = hasScope ? static_cast<uint8_t>(fib.route_scope().scope()) : 2;
}

bool L3AppImpl::EraseFibRouteScope(const db::UuidMsg& fibId) { return _fibRouteScopeMap.erase(l3::IdKey(fibId)) != 0; }

}  // namespace Havlo
