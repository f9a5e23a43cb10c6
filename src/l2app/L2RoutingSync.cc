// The desired state of routing domains sent again in bulk: every ordinary domain after the
// module's full sync, the global domain after its full sync or an instance join, and one
// domain when its switch id has just become known. Join messages go before the records.
#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanBuilders.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

void L2AppImpl::SyncRoutingStateToDP() {
  std::list<L2StateCacheEntry> entries;
  if (!_l2Table || !_l2Table->QueryDesiredObjectsByType(L2::ROUTING_DOMAIN_FIB, &entries)) {
    HAVLO_LOG(kLogDebug, "%1: L2 remote routing state cache is empty", _name);
    return;
  }
  HAVLO_LOG(kLogInfo, "%1: L2 remote routing state cache sync to dp msg", _name);
  MsgList joins, records;
  for (const L2StateCacheEntry& e : entries) {
    if (IsGlobalRoutingDomain(e.objectId)) continue;
    auto rd = _routingDomainMap.find(e.objectId);
    if (rd == _routingDomainMap.end()) continue;
    if (rd->second.switchId == kUnknownSwitchId) {
      if (e.propertyType == 0) {
        HAVLO_LOG(kLogDebug, "%1: could not find switchID for RoutingDomain", _name);
      }
      continue;
    }
    AppendRoutingDomainEntry(e, rd->second.switchId, false, joins, records);
  }
  if (!joins.empty()) SendMsgListToDP(joins);
  if (!records.empty()) SendUpdateMsgListToDP(records);
}

void L2AppImpl::SyncGlobalRoutingStateToDP() {
  std::list<L2StateCacheEntry> entries;
  if (!_l2Table || !_l2Table->QueryDesiredObjectsByType(L2::ROUTING_DOMAIN_FIB, &entries)) {
    HAVLO_LOG(kLogDebug, "%1: L2 remote global routing state cache is empty", _name);
    return;
  }
  HAVLO_LOG(kLogInfo, "%1: L2 remote global routing state cache sync to dp msg", _name);
  uint32_t switchId = 0;
  if (!GetGlobalRoutingDomainSwitchID(&switchId)) return;
  MsgList joins, records;
  for (const L2StateCacheEntry& e : entries) {
    if (e.propertyType == 0 || !IsGlobalRoutingDomain(e.objectId)) continue;
    AppendRoutingDomainEntry(e, switchId, true, joins, records);
  }
  if (!records.empty()) SendUpdateMsgListToDP(records);
}

void L2AppImpl::SyncRoutingDomainToDP(const std::string& routingDomainId) {
  if (IsGlobalRoutingDomain(routingDomainId)) {
    HAVLO_LOG(kLogError, "%1: invalid sync global routing domain %2", _name, UuidBytesToString(routingDomainId))
        .AddTag("errorCode:LCP00901");
    return;
  }
  auto rd = _routingDomainMap.find(routingDomainId);
  if (rd == _routingDomainMap.end()) return;
  std::list<L2StateCacheEntry> entries;
  if (!_l2Table || !_l2Table->QueryDesiredObject(routingDomainId, &entries)) return;
  HAVLO_LOG(kLogInfo, "%1: L2 remote routing state cache sync to dp msg", _name);
  MsgList joins, records;
  for (const L2StateCacheEntry& e : entries) AppendRoutingDomainEntry(e, rd->second.switchId, false, joins, records);
  if (!joins.empty()) SendMsgListToDP(joins);
  if (!records.empty()) SendUpdateMsgListToDP(records);
}

// One desired entry of a domain: the domain itself as a join, a group label as the group's
// record (on its first association) and the association, anything else as a VTEP.
void L2AppImpl::AppendRoutingDomainEntry(const L2StateCacheEntry& e, uint32_t switchId, bool global, MsgList& joins,
                                         MsgList& records) {
  if (e.propertyType == 0) {
    db::UuidMsg id;
    (void)id.ParseFromString(e.objectId);
    joins.push_back(BuildRoutingDomainMbrChangeMsg(id, 1, switchId, 0));
  } else if (e.propertyType == L2::L2_VTEP_GROUP_LABEL) {
    db::VtepLabelMsg label;
    (void)label.ParseFromString(e.propertyValue);
    if (_vtepGroupMap.count(std::to_string(label.label())) == 0) {
      HAVLO_LOG(kLogError, "%1: VTEP Group (%2) config does not exist", _name, label.label());
    } else {
      AssociateRoutingDomainGroup(e.propertyValue, e.objectId, switchId, records, true);
    }
    RDVtepGroupAssocPB2TLV(e.propertyValue, e.objectId, switchId, OPERATION_UPDATE, records);
  } else {
    RoutingVTEPUpdatePB2TLV(e.propertyValue, e.objectId, switchId, global, OPERATION_UPDATE, records);
  }
}

}  // namespace Havlo
