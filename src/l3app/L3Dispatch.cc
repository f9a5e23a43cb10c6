// The L3 desired-state dispatch: one transaction's records sorted per table, the global
// settings, then the handlers in their fixed order, all with one batch; the barrier last.
#include "cairndb/decoder/L3Types.h"
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

bool IsUpdate(uint32_t op) { return op == OPERATION_UPDATE || op == OPERATION_APPEND; }
bool IsDelete(uint32_t op) { return op == OPERATION_DELETE || op == OPERATION_REMOVE; }

// The sorted records of one transaction.
struct Sorted {
  std::list<db::LogRouterConfigMsg> routerUpdates, routerDeletes;
  std::list<db::LogRouterPortConfigMsg> portUpdates, portDeletes;
  L3AppImpl::FibMap fibUpdates, fibDeletes;
  L3AppImpl::ArpTableMap arpUpdates, arpDeletes;
  std::list<db::BarrierMsg> barriers;
  bool globalUpdate = false, globalDelete = false;
  std::list<db::MulticastConfigMsg> multicastConfigUpdates, multicastConfigDeletes;
  std::list<db::NdraProfileConfigMsg> ndraProfiles;
  std::list<db::DadProfileConfigMsg> dadProfiles;
  std::list<db::LogRouterPortFibDadStateMsg> dadStatusUpdates, dadStatusDeletes;
  bool dadStatusUpdated = false, dadStatusDeleted = false;
  std::list<db::LogRouterPortDadRequestMsg> dadRequests;
  bool dadRequested = false;
  std::list<db::PrefixListMsg> prefixListUpdates, prefixListDeletes;
  std::list<db::MulticastStaticRouteMsg> multicastRouteUpdates, multicastRouteDeletes;
};

// Parses the record's value into a new element of list; false (logged) when it does not parse.
template <class M>
bool ParseInto(const std::string& app, const CairnDBUpdateMsg& r, std::list<M>& list) {
  M m;
  if (!m.ParseFromString(r.propertyValue)) {
    HAVLO_LOG(kLogError, "%1: object type %2 value of %3 does not parse, record skipped", app, r.objectType,
              UuidBytesToString(r.objectId))
        .AddTag(l3::kErrUnknownValue);
    return false;
  }
  list.push_back(std::move(m));
  return true;
}

template <class M>
void ParseByOperation(const std::string& app, const CairnDBUpdateMsg& r, std::list<M>& updates,
                      std::list<M>& deletes) {
  if (IsUpdate(r.operation)) {
    ParseInto(app, r, updates);
  } else if (IsDelete(r.operation)) {
    ParseInto(app, r, deletes);
  }
}

// Parses a record's value into out; false (logged) when it does not parse.
bool ParseValue(const std::string& app, const char* table, const CairnDBUpdateMsg& r, google::protobuf::Message& out) {
  if (out.ParseFromString(r.propertyValue)) return true;
  HAVLO_LOG(kLogError, "%1: %2 %3 property %4 does not parse, record skipped", app, table,
            UuidBytesToString(r.objectId), r.propertyType)
      .AddTag(l3::kErrUnknownValue);
  return false;
}

// The message of the record's object in map, started (with the record's id) when absent.
template <class M>
M& Entry(std::map<std::string, M>& map, const std::string& objectId) {
  auto [it, fresh] = map.try_emplace(objectId);
  if (fresh) l3::IdFromKey(objectId, it->second.mutable_id());
  return it->second;
}

// Merges one property of a FIB record into the message of its object in map; an unknown or
// unparsable property leaves a new object out.
void MergeFib(const std::string& app, const CairnDBUpdateMsg& r, L3AppImpl::FibMap& map) {
  switch (r.propertyType) {
    case L3::L3_FIB_ROUTER_ID: {
      db::UuidMsg v;
      if (ParseValue(app, "fib", r, v)) *Entry(map, r.objectId).mutable_router_id() = v;
      return;
    }
    case L3::L3_FIB_IP_PREFIX: {
      db::IpPrefixMsg v;
      if (ParseValue(app, "fib", r, v)) *Entry(map, r.objectId).mutable_prefix() = v;
      return;
    }
    case L3::L3_FIB_NEXT_HOP: {
      db::FibNextHopMsg v;
      if (ParseValue(app, "fib", r, v)) *Entry(map, r.objectId).add_next_hops() = v;
      return;
    }
    case L3::L3_FIB_ROUTE_SCOPE: {
      db::RouteScopeMsg v;
      if (ParseValue(app, "fib", r, v)) *Entry(map, r.objectId).mutable_route_scope() = v;
      return;
    }
    default:
      HAVLO_LOG(kLogError, "fib unknown property type %1", r.propertyType).AddTag(l3::kErrUnknownValue);
      return;
  }
}

void MergeArpTable(const std::string& app, const CairnDBUpdateMsg& r, L3AppImpl::ArpTableMap& map) {
  switch (r.propertyType) {
    case L3::L3_ARP_ROUTER_PORT_ID: {
      db::UuidMsg v;
      if (ParseValue(app, "arp table", r, v)) *Entry(map, r.objectId).mutable_router_port_id() = v;
      return;
    }
    case L3::L3_ARP_ENTRY: {
      db::ArpEntryMsg v;
      if (ParseValue(app, "arp table", r, v)) *Entry(map, r.objectId).add_entries() = v;
      return;
    }
    default:
      HAVLO_LOG(kLogError, "arp table config unknown property type %1", r.propertyType).AddTag(l3::kErrUnknownValue);
      return;
  }
}

void Sort(const std::string& app, const CairnDBUpdateMsg& r, Sorted& s) {
  const uint32_t op = r.operation;
  switch (r.objectType) {
    case L3::LOG_ROUTER_CONFIG:
      ParseByOperation(app, r, s.routerUpdates, s.routerDeletes);
      break;
    case L3::LOG_ROUTER_PORT_CONFIG:
      ParseByOperation(app, r, s.portUpdates, s.portDeletes);
      break;
    case L3::FIB:
      if (IsUpdate(op)) {
        MergeFib(app, r, s.fibUpdates);
      } else if (IsDelete(op)) {
        MergeFib(app, r, s.fibDeletes);
      } else {
        HAVLO_LOG(kLogError, "fib unknown operation %1", op).AddTag(l3::kErrUnknownValue);
      }
      break;
    case L3::ARP_TABLE_CONFIG:
      if (IsUpdate(op)) {
        MergeArpTable(app, r, s.arpUpdates);
      } else if (IsDelete(op)) {
        MergeArpTable(app, r, s.arpDeletes);
      } else {
        HAVLO_LOG(kLogError, "arp table config unknown operation %1", op).AddTag(l3::kErrUnknownValue);
      }
      break;
    case L3::BARRIER:
      if (IsUpdate(op)) ParseInto(app, r, s.barriers);
      break;
    case L3::GLOBAL_CONFIG:
      HAVLO_LOG(kLogDebug, "Desired state update for Global config %1", op);
      if (op == OPERATION_UPDATE) s.globalUpdate = true;
      if (op == OPERATION_DELETE) s.globalDelete = true;
      break;
    case L3::MULTICAST_CONFIG:
      HAVLO_LOG(kLogDebug, "Desired state update for Multicast config %1", op);
      ParseInto(app, r, IsUpdate(op) ? s.multicastConfigUpdates : s.multicastConfigDeletes);
      break;
    case L3::NDRA_PROFILE_CONFIG:
      HAVLO_LOG(kLogDebug, "Desired state update for  config %1", op);
      if (op == OPERATION_UPDATE) ParseInto(app, r, s.ndraProfiles);
      break;
    case L3::DAD_PROFILE_CONFIG:
      HAVLO_LOG(kLogDebug, "Desired state update for Dad Config %1", op);
      if (op == OPERATION_UPDATE) ParseInto(app, r, s.dadProfiles);
      break;
    case L3::LOG_ROUTER_PORT_FIB_DAD_STATE:
      HAVLO_LOG(kLogInfo, "Desired state update for Dad Status %1", op);
      if (op == OPERATION_UPDATE && ParseInto(app, r, s.dadStatusUpdates)) s.dadStatusUpdated = true;
      if (op == OPERATION_DELETE && ParseInto(app, r, s.dadStatusDeletes)) s.dadStatusDeleted = true;
      break;
    case L3::LOG_ROUTER_PORT_DAD_REQUEST:
      HAVLO_LOG(kLogInfo, "Desired state update for Dad Request %1", op);
      if (op == OPERATION_UPDATE && ParseInto(app, r, s.dadRequests)) s.dadRequested = true;
      break;
    case L3::PREFIX_LIST:
      ParseByOperation(app, r, s.prefixListUpdates, s.prefixListDeletes);
      break;
    case L3::MULTICAST_STATIC_ROUTE:
      HAVLO_LOG(kLogInfo, "Desired state update for Multicast Static Route %1", op);
      ParseInto(app, r, IsUpdate(op) ? s.multicastRouteUpdates : s.multicastRouteDeletes);
      break;
    default:
      break;
  }
}

}  // namespace

void L3AppImpl::ProcessL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool /*isFullSync*/) {
  if (!_l3FullSyncDone) {
    // The cache already holds this call's records: the full sync sends them.
    FullSyncL3StateCache();
    _l3FullSyncDone = true;
    return;
  }
  DispatchL3DesiredStateUpdate(updates);
}

void L3AppImpl::DispatchL3DesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates) {
  Sorted s;
  for (const CairnDBUpdateMsg& r : updates) Sort(_name, r, s);

  QrtMsgBatch batch;
  if (s.globalUpdate || s.globalDelete) {
    db::GlobalConfigMsg cfg;
    if (_l3Table) (void)_l3Table->GetGlobalConfig(&cfg);
    HAVLO_LOG(kLogInfo, "Handle Desired state update for Global config. %1", MessageLogText(cfg));
    if (HasGlobalRoutingSettings(cfg)) QRTGlobalUpdatePB2TLV(cfg, s.globalUpdate, batch);
  }

  HandleArpTableConfigUpdates(s.arpDeletes, false, batch);
  HandleFibUpdates(s.fibDeletes, false, batch);
  HandleMulticastFibUpdates(s.multicastRouteDeletes, false, batch);
  HandleLogRouterPortUpdates(s.portDeletes, false, batch);
  HandlePrefixListUpdates(s.prefixListDeletes, false, batch);
  HandleMulticastConfigUpdates(s.multicastConfigDeletes, false, batch);
  HandleLogRouterUpdates(s.routerDeletes, false, batch);
  HandleLogRouterUpdates(s.routerUpdates, true, batch);
  HandleDadProfileUpdates(s.dadProfiles);
  HandleMulticastConfigUpdates(s.multicastConfigUpdates, true, batch);
  HandlePrefixListUpdates(s.prefixListUpdates, true, batch);
  HandleLogRouterPortUpdates(s.portUpdates, true, batch);
  ProcessLrNdraProfileUpdates(s.routerUpdates, batch);
  ProcessNdraProfileUpdates(s.ndraProfiles, batch);
  HandleMulticastFibUpdates(s.multicastRouteUpdates, true, batch);
  HandleFibUpdates(s.fibUpdates, true, batch);
  HandleArpTableConfigUpdates(s.arpUpdates, true, batch);
  HandleFibNextHopUpdates(s.fibUpdates, s.fibDeletes, batch);
  HandleArpEntryUpdates(s.arpUpdates, s.arpDeletes, batch);
  if (s.dadStatusUpdated) SendFibDadStates(s.dadStatusUpdates, batch, false);
  if (s.dadRequested) SendDadRequests(s.dadRequests, batch);
  if (s.dadStatusDeleted) DeleteFibDadStates(s.dadStatusDeletes);

  if (batch.totalLength != 0) SendUpdateMsg(batch, batch.totalLength);
  ReportLastBarrier(s.barriers);
}

}  // namespace Havlo
