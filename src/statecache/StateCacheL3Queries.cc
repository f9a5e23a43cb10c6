// The queries of the L3 cache: base lookups by type, by object and property, by object, and
// the typed getters built on them. None takes a lock: the caller holds the process-wide mutex.
#include <iterator>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L3Types.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/L3CacheStore.h"
#include "statecache/StateCacheL3Table.h"
#include "statecache/UuidKey.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using l3store::ById;
using l3store::ByType;

namespace {

constexpr const char* kMissingField = "errorCode:LCP00920";

const std::string& ValueOf(const StateCacheEntry& entry) { return entry.propertyValue; }
const std::string& ValueOf(const StateCacheEntry* entry) { return entry->propertyValue; }

template <class Range>
void AppendRange(const Range& range, std::list<StateCacheEntry>* out) {
  out->insert(out->end(), range.first, range.second);
}

// Every value of the entries parsed into a message of its own, appended in order.
template <class Matches, class M>
void ParseAll(const Matches& found, std::list<M>* out) {
  for (const auto& entry : found) {
    out->emplace_back();
    (void)out->back().ParseFromString(ValueOf(entry));
  }
}

bool SameUuid(const db::UuidMsg& a, const db::UuidMsg& b) { return a.hi() == b.hi() && a.lo() == b.lo(); }

std::string UuidTextOf(const db::UuidMsg& id) { return Uuid(id).ToString(); }

}  // namespace

void StateCacheL3Table::QueryObjectsByType(int32_t objectType, uint32_t propertyType,
                                           std::list<StateCacheEntry>* out) const {
  HAVLO_LOG(kLogDebug, "Query object property from remote StateCache by objectType %1, propertyType %2", objectType,
            propertyType);
  const auto range =
      store_->entries.get<ByType>().equal_range(std::make_tuple(static_cast<uint32_t>(objectType), propertyType));
  if (range.first == range.second) {
    HAVLO_LOG(kLogDebug, "object does not exist: objectType %1 propertyType %2", objectType, propertyType);
    return;
  }
  AppendRange(range, out);
}

StateCacheL3Table::Found StateCacheL3Table::FindObjectProperty(const UuidMsg& objectId, uint32_t propertyType) const {
  Found found = store_->OfProperty(UuidKey(objectId).View(), propertyType);
  if (found.empty()) {
    HAVLO_LOG(kLogDebug, "property does not exist: %1, %2 with type: %3", static_cast<unsigned long>(objectId.hi()),
              static_cast<unsigned long>(objectId.lo()), propertyType);
  }
  return found;
}

void StateCacheL3Table::QueryObjectProperty(const UuidMsg& objectId, uint32_t propertyType,
                                            std::list<StateCacheEntry>* out) const {
  for (const l3store::StoredEntry* entry : FindObjectProperty(objectId, propertyType)) out->push_back(*entry);
}

void StateCacheL3Table::QueryObject(const UuidMsg& objectId, std::list<StateCacheEntry>* out) const {
  const std::string idText = UuidTextOf(objectId);
  HAVLO_LOG(kLogDebug, "Query object [%1] property from remote StateCache", idText);
  const auto range = store_->entries.get<ById>().equal_range(objectId.SerializeAsString());
  if (range.first == range.second) {
    HAVLO_LOG(kLogDebug, "object does not exist: %1", idText);
    return;
  }
  AppendRange(range, out);
}

template <class Matches>
bool StateCacheL3Table::ParseOnly(const Matches& found, google::protobuf::Message* out, const char* multipleError,
                                  const std::string& idText) const {
  if (found.empty()) return false;
  if (found.size() > 1) {
    HAVLO_LOG(kLogError, multipleError, idText).AddTag("errorCode:LCP00919");
    Dump();
    return false;
  }
  (void)out->ParseFromString(ValueOf(found.front()));
  return true;
}

bool StateCacheL3Table::GetOne(const UuidMsg& id, uint32_t propertyType, google::protobuf::Message* out,
                               const char* multipleError) const {
  const Found found = FindObjectProperty(id, propertyType);
  return ParseOnly(found, out, multipleError, found.size() > 1 ? UuidTextOf(id) : std::string());
}

bool StateCacheL3Table::GetLogRouterPortConfig(const UuidMsg& lrpId, db::LogRouterPortConfigMsg* out) const {
  return GetOne(lrpId, 0, out, "Found multiple entries for LRP %1");
}

bool StateCacheL3Table::GetLogRouterConfig(const UuidMsg& lrId, db::LogRouterConfigMsg* out) const {
  return GetOne(lrId, 0, out, "Found multiple entries for LR %1");
}

bool StateCacheL3Table::GetMulticastConfig(const UuidMsg& id, db::MulticastConfigMsg* out) const {
  return GetOne(id, 0, out, "Found multiple entries for multicast config %1");
}

bool StateCacheL3Table::GetNdraProfileConfig(const UuidMsg& id, db::NdraProfileConfigMsg* out) const {
  return GetOne(id, 0, out, "Found multiple entries for ndraProfileId %1");
}

bool StateCacheL3Table::GetDadProfileConfig(const UuidMsg& id, db::DadProfileConfigMsg* out) const {
  return GetOne(id, 0, out, "Found multiple entries for dadProfileId %1");
}

bool StateCacheL3Table::GetPrefixList(const UuidMsg& id, db::PrefixListMsg* out) const {
  return GetOne(id, 0, out, "Found multiple entries for prefix list %1");
}

bool StateCacheL3Table::GetFibRouterId(const UuidMsg& fibId, UuidMsg* lrId) const {
  return GetOne(fibId, L3::L3_FIB_ROUTER_ID, lrId, "Found multiple LR entries for fib %1");
}

bool StateCacheL3Table::GetFibIpPrefix(const UuidMsg& fibId, db::IpPrefixMsg* out) const {
  return GetOne(fibId, L3::L3_FIB_IP_PREFIX, out, "Found multiple IP prefix entries for fib %1");
}

bool StateCacheL3Table::GetFibRouteScope(const UuidMsg& fibId, db::RouteScopeMsg* out) const {
  return GetOne(fibId, L3::L3_FIB_ROUTE_SCOPE, out, "Found multiple route scope entries for fib %1");
}

bool StateCacheL3Table::GetArpTableRouterPortId(const UuidMsg& arpTableId, UuidMsg* lrpId) const {
  return GetOne(arpTableId, L3::L3_ARP_ROUTER_PORT_ID, lrpId, "Found multiple LRP entries for arp table config %1");
}

bool StateCacheL3Table::GetFibDadState(const UuidMsg& id, db::LogRouterPortFibDadStateMsg* out) const {
  return GetOne(id, L3::L3_DAD_STATUS, out, "Found multiple entries for FibDadStateMsg  %1");
}

bool StateCacheL3Table::GetGlobalConfig(db::GlobalConfigMsg* out) const {
  HAVLO_LOG(kLogInfo, "Query Global config");
  std::list<StateCacheEntry> found;
  QueryObjectsByType(ObjType::GLOBAL_CONFIG, 0, &found);
  if (!ParseOnly(found, out, "Found multiple entries for globalConfig msg", std::string())) return false;
  HAVLO_LOG(kLogInfo, "Populating Global message");
  return true;
}

bool StateCacheL3Table::GetBarrier(db::BarrierMsg* out) const {
  HAVLO_LOG(kLogInfo, "Query barrier");
  std::list<StateCacheEntry> found;
  QueryObjectsByType(ObjType::BARRIER, 0, &found);
  if (!ParseOnly(found, out, "Found multiple entries for barrier msg", std::string())) return false;
  HAVLO_LOG(kLogInfo, "Populating barrier message");
  return true;
}

void StateCacheL3Table::GetFibNextHops(const UuidMsg& fibId, std::list<db::FibNextHopMsg>* out) const {
  ParseAll(FindObjectProperty(fibId, L3::L3_FIB_NEXT_HOP), out);
}

void StateCacheL3Table::GetArpEntries(const UuidMsg& arpTableId, std::list<db::ArpEntryMsg>* out) const {
  ParseAll(FindObjectProperty(arpTableId, L3::L3_ARP_ENTRY), out);
}

bool StateCacheL3Table::GetDadRequests(const UuidMsg& id, std::list<db::LogRouterPortDadRequestMsg>* out) const {
  ParseAll(FindObjectProperty(id, L3::L3_DAD_REQ), out);
  return true;
}

void StateCacheL3Table::GetAllLogRouterConfigs(std::list<db::LogRouterConfigMsg>* out) const {
  std::list<StateCacheEntry> found;
  QueryObjectsByType(L3::LOG_ROUTER_CONFIG, 0, &found);
  ParseAll(found, out);
}

void StateCacheL3Table::GetAllLogRouterPortConfigs(std::list<db::LogRouterPortConfigMsg>* out) const {
  std::list<StateCacheEntry> found;
  QueryObjectsByType(L3::LOG_ROUTER_PORT_CONFIG, 0, &found);
  ParseAll(found, out);
}

void StateCacheL3Table::GetAllMulticastConfigs(std::list<db::MulticastConfigMsg>* out) const {
  std::list<StateCacheEntry> found;
  QueryObjectsByType(L3::MULTICAST_CONFIG, 0, &found);
  ParseAll(found, out);
}

void StateCacheL3Table::GetAllPrefixLists(std::list<db::PrefixListMsg>* out) const {
  std::list<StateCacheEntry> found;
  QueryObjectsByType(L3::PREFIX_LIST, 0, &found);
  ParseAll(found, out);
}

void StateCacheL3Table::IdsNamingUuid(uint32_t objectType, uint32_t propertyType, const UuidMsg& wanted,
                                      std::list<UuidMsg>* ids) const {
  HAVLO_LOG(kLogDebug, "Query object property from remote StateCache by objectType %1, propertyType %2", objectType,
            propertyType);
  const auto& byType = store_->entries.get<ByType>();
  if (byType.find(std::make_tuple(objectType, propertyType)) == byType.end()) {
    HAVLO_LOG(kLogDebug, "object does not exist: objectType %1 propertyType %2", objectType, propertyType);
    return;
  }
  const auto range = store_->entries.get<l3store::ByReference>().equal_range(
      std::make_tuple(objectType, propertyType, wanted.hi(), wanted.lo()));
  for (auto it = range.first; it != range.second; ++it) {
    ids->emplace_back();
    (void)ids->back().ParseFromString(it->objectId);
  }
}

void StateCacheL3Table::GetFibIdsByRouterId(const UuidMsg& lrId, std::list<UuidMsg>* fibIds) const {
  IdsNamingUuid(L3::FIB, L3::L3_FIB_ROUTER_ID, lrId, fibIds);
}

void StateCacheL3Table::GetArpTableIdsByRouterPortId(const UuidMsg& lrpId, std::list<UuidMsg>* ids) const {
  IdsNamingUuid(L3::ARP_TABLE_CONFIG, L3::L3_ARP_ROUTER_PORT_ID, lrpId, ids);
}

bool StateCacheL3Table::GetQrtIdOfLogRouter(const UuidMsg& lrId, uint32_t* qrtId) const {
  db::LogRouterConfigMsg router;
  if (!GetLogRouterConfig(lrId, &router)) return false;
  if (!router.has_qrt_id()) {
    HAVLO_LOG(kLogError, "No qrt ID set in protobuf msg for LR %1", UuidTextOf(lrId)).AddTag(kMissingField);
    return false;
  }
  *qrtId = router.qrt_id();
  return true;
}

bool StateCacheL3Table::GetQrtIdOfLogRouterPort(const UuidMsg& lrpId, uint32_t* qrtId) const {
  db::LogRouterPortConfigMsg port;
  if (!GetLogRouterPortConfig(lrpId, &port)) return false;
  if (!port.has_log_router_id()) {
    HAVLO_LOG(kLogError, "No LR UUID set in protobuf msg for LRP %1", UuidTextOf(lrpId)).AddTag(kMissingField);
    return false;
  }
  return GetQrtIdOfLogRouter(port.log_router_id(), qrtId);
}

bool StateCacheL3Table::GetPrefixListIndex(const UuidMsg& prefixListId, uint32_t* index) const {
  db::PrefixListMsg list;
  if (!GetPrefixList(prefixListId, &list)) return false;
  if (!list.has_index()) {
    HAVLO_LOG(kLogError, "No prefix list index set in protobuf msg for prefix list %1", UuidTextOf(prefixListId))
        .AddTag(kMissingField);
    return false;
  }
  *index = list.index();
  return true;
}

bool StateCacheL3Table::FindLogRouterIdByQrtId(uint32_t qrtId, UuidMsg* lrId) const {
  std::list<StateCacheEntry> found;
  QueryObjectsByType(L3::LOG_ROUTER_CONFIG, 0, &found);
  for (const StateCacheEntry& entry : found) {
    db::LogRouterConfigMsg router;
    (void)router.ParseFromString(entry.propertyValue);
    if (router.has_qrt_id() && router.qrt_id() == qrtId) {
      *lrId = router.id();
      return true;
    }
  }
  return false;
}

bool StateCacheL3Table::GetMulticastStaticRouteByLogRouter(const UuidMsg& lrId,
                                                           db::MulticastStaticRouteMsg* out) const {
  const std::string idText = UuidTextOf(lrId);
  HAVLO_LOG(kLogDebug, "Query Multicast Static Route by LR UUID %1", idText);
  std::list<StateCacheEntry> found;
  QueryObjectsByType(L3::MULTICAST_STATIC_ROUTE, 0, &found);
  for (const StateCacheEntry& entry : found) {
    db::MulticastStaticRouteMsg route;
    (void)route.ParseFromString(entry.propertyValue);
    if (route.has_log_router_id() && SameUuid(route.log_router_id(), lrId)) {
      *out = route;
      return true;
    }
  }
  HAVLO_LOG(kLogInfo, "Didn't find the MulticastStaticRoute for LR UUID %1", idText);
  return false;
}

}  // namespace Havlo
