// Router ports as logical interfaces of their router's instance: when a port change sends a LIF
// add, a LIF delete, both or nothing, what a LIF add gathers from the caches, and the FIB and ARP
// records that follow changed ports. Ports of transit-gateway routers (link type 16) take their
// own access VLAN and the QVS of their router's transport zone.
#include "cairndb/decoder/ConfigTypes.h"
#include <optional>

#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/LifRecords.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Compared with the router's tag: CheckDtgwLRPToDtgwLR and DtgwRouterId treat a router as a
// transit-gateway router only when the tag is present and equals 5.
constexpr uint32_t kDtgwRouterType = 5;

// The link part of a port's attachment, in the form the change test and UpdateLrpInfo both use.
// The defaults stand for a field the message lacks.
struct Link {
  uint32_t type = 0;
  uint32_t linkedRouterQrtId = 0;
  db::UuidMsg linkedRouterId;
};

// Copies only the fields that are present, so a port without an attachment gives type 0, router 0
// and an empty id. Such a port therefore compares equal to another one without a link.
Link LinkOf(const db::LogRouterPortConfigMsg& port) {
  Link l;
  if (!port.has_attachment()) return l;
  const db::LogRouterPortAttachmentMsg& a = port.attachment();
  if (a.has_link_type()) l.type = a.link_type();
  if (a.has_linked_router_qrt_id()) l.linkedRouterQrtId = a.linked_router_qrt_id();
  if (a.has_linked_router_id()) l.linkedRouterId = a.linked_router_id();
  return l;
}

}  // namespace

// Works port by port: compares the message with the cached LrpInfo, updates the cache, then
// appends LIF, DAD and ARP records to the batch. Route records wait until every port is done. Of
// the cached state, it is the old one that decides whether a LIF has to be deleted, so the tests
// must run before the cache is touched.
void L3AppImpl::HandleLogRouterPortUpdates(std::list<db::LogRouterPortConfigMsg>& ports, bool isAdd,
                                           QrtMsgBatch& batch) {
  // Router key to the address families whose routes must be sent again: bit 1 for IPv4, bit 2 for
  // IPv6, 3 for both. Collecting them here sends a router's routes once, even when several of its
  // ports changed.
  std::map<std::string, uint32_t> routerFibMask;
  for (const db::LogRouterPortConfigMsg& port : ports) {
    const std::string idText = l3::IdText(port.id());
    const bool adminUp = IsLrpAdminUp(port);
    // The effective status can be down although the message asks for up. From here on only adminUp
    // counts, never the raw field.
    if (!adminUp && port.admin_state_up()) {
      HAVLO_LOG(kLogInfo, "%1: LRP %2, Forcing admin status down", _name, idText);
    }
    // Read before EraseLrpInfo or UpdateLrpInfo changes the entry, because the answer depends on
    // the status known so far.
    const bool flip = IsLrpAdminStatusFlipped(port.id(), adminUp);

    // A LIF delete of a port of a switch needs the switch port that links it.
    const auto deleteLif = [&]() XAL_REQUIRES(processMutex) {
      db::UuidMsg lsp;
      // Ports of transit-gateway routers have no switch port to find, so the lookup is skipped for
      // them. For other ports a failed lookup drops the delete with a log line.
      if (!IsDtgwLrp(port) && (!_configTable || !_configTable->FindLogSwitchPortIdByLinkAttachment(port.id(), &lsp))) {
        HAVLO_LOG(kLogInfo, "%1: delete LRP %2, attached LSP not found", _name, idText);
        return;
      }
      HandleLogRouterPort(port, false, batch);
    };

    if (!isAdd) {
      if (adminUp && !flip) {
        HAVLO_LOG(kLogInfo, "%1: Del LRP %2, new admin status up, not filp", _name, idText);
      } else if (adminUp) {
        HAVLO_LOG(kLogError, "%1: Del LRP %2, new admin status up, flip", _name, idText).AddTag(l3::kErrNoId);
      } else if (!flip) {
        HAVLO_LOG(kLogInfo, "%1: Del LRP %2, new admin status down, not filp", _name, idText);
      } else {
        HAVLO_LOG(kLogError, "%1: Del LRP %2, new admin status down, flip", _name, idText).AddTag(l3::kErrNoId);
      }
      // The cached entry and the router's reference go away whatever the admin status was; only
      // the LIF delete depends on it.
      EraseLrpInfo(port.id());
      RemoveLrpFromLrInfo(port);
      // With flip meaning that the new status differs from the old one, adminUp != flip is the old
      // status. Up and not flipped, or down and flipped, both mean the port was up and has a LIF
      // to delete; in the other two cases it was down and nothing is sent.
      if (adminUp != flip) deleteLif();
      continue;
    }

    const Link link = LinkOf(port);
    // A refused update leaves the loop before UpdateLrpInfo, so the cache keeps the old value and
    // a repeat of the same message is refused again. This holds for the two tests below as well.
    if (link.type == lif::kLinkTypeDtgw && IsDtgwAccessVlanIdChanged(port)) {
      HAVLO_LOG(kLogWarn, "%1: Add DTGW LRP %2, vlan id changed, ignoring LogRouterPortConfigMsg", _name, idText);
      continue;
    }
    if (port.has_subnet_access_mode() && IsSubnetAccessModeChanged(port)) {
      HAVLO_LOG(kLogWarn, "%1: Add LRP %2, subnet_access_mode changed, ignoring LogRouterPortConfigMsg", _name, idText);
      continue;
    }
    if (port.has_name() && IsLrpNameChanged(port)) {
      HAVLO_LOG(kLogWarn, "%1: Add LRP %2, name changed, ignoring LogRouterPortConfigMsg", _name, idText);
      continue;
    }

    // The change tests see the state before this update; the records follow it.
    bool linkChanged = false;
    bool ipv4Changed = false;
    bool ipv6Changed = false;
    // Only a port that was up and stays up needs these details. One that comes up gets its LIF,
    // DAD state and ARP in any case, and one that is or goes down gets no add.
    if (adminUp && !flip) {
      linkChanged = IsLrpLinkChanged(port.id(), link.type, link.linkedRouterQrtId, link.linkedRouterId);
      if (linkChanged) {
        HAVLO_LOG(kLogInfo,
                  "%1: Add LRP %2, link type change, new link type %3"
                  " new link Router id %4",
                  _name, idText, link.type, link.linkedRouterQrtId);
      }
      std::tie(ipv4Changed, ipv6Changed) = GetLrpIpChange(port);
      if (ipv4Changed) {
        HAVLO_LOG(kLogInfo, "%1: Add LRP %2, ipv4 change", _name, idText);
      }
      if (ipv6Changed) {
        HAVLO_LOG(kLogInfo, "%1: Add LRP %2, ipv6 change", _name, idText);
      }
    }
    // Runs even when the port is down, so that a later message is compared with the latest
    // accepted configuration.
    UpdateLrpInfo(port, adminUp);
    AddLrpToLrInfo(port);

    const std::string routerKey = l3::IdKey(port.log_router_id());
    // Sends the cached DAD state of this port again after its LIF was added anew. Without a cached
    // state nothing is sent.
    const auto replayDad = [&]() XAL_REQUIRES(processMutex) {
      std::list<db::LogRouterPortFibDadStateMsg> states(1);
      if (!_l3Table || !_l3Table->GetFibDadState(port.id(), &states.front())) return;
      HAVLO_LOG(kLogInfo, "%1: Replay Dad status on link type change on LRP %2", _name, idText);
      SendFibDadStates(states, batch, false);
    };
    const auto sendArp = [&]() XAL_REQUIRES(processMutex) {
      uint32_t qrtId = 0;
      if (!_l3Table || !_l3Table->GetQrtIdOfLogRouter(port.log_router_id(), &qrtId)) {
        HAVLO_LOG(kLogError, "%1: send arp, LR %2 not found for LRP %3", _name, l3::IdText(port.log_router_id()),
                  idText)
            .AddTag(l3::kErrMissing);
        return;
      }
      SendArpByLRP(qrtId, port, batch);
    };

    if (!adminUp && !flip) {
      HAVLO_LOG(kLogInfo, "%1: Add LRP %2, new admin status down, not filp", _name, idText);
    } else if (!adminUp) {
      HAVLO_LOG(kLogInfo, "%1: Add LRP %2, new admin status down, filp", _name, idText);
      // The port was up until now, so its LIF is removed; its cache entry stays, now marked down.
      deleteLif();
    } else if (flip) {
      HAVLO_LOG(kLogInfo, "%1: Add LRP %2, new admin status up, filp", _name, idText);
      HandleLogRouterPort(port, true, batch);
      replayDad();
      sendArp();
    } else {
      HAVLO_LOG(kLogInfo, "%1: Add LRP %2, new admin status up, not filp", _name, idText);
      if (linkChanged) {
        // The delete must come before the add in the batch, or it would remove the LIF just added.
        deleteLif();
        HandleLogRouterPort(port, true, batch);
        // A new link asks for the routes of both families, hence 3.
        routerFibMask.try_emplace(routerKey, 3);
        replayDad();
      } else {
        // Without a link change the add is sent on its own, with no delete before it, and carries
        // the port's current settings.
        HandleLogRouterPort(port, true, batch);
      }
      // The index operator starts a new router at 0, and the bits of its ports accumulate: one
      // port with an IPv4 change and another with an IPv6 change give 1 | 2 = 3.
      if (ipv4Changed || ipv6Changed) routerFibMask[routerKey] |= (ipv4Changed ? 1 : 0) | (ipv6Changed ? 2 : 0);
      // ARP concerns IPv4 only, so an IPv6 change alone does not send it.
      if (ipv4Changed || linkChanged) sendArp();
    }
  }

  // Runs after the loop so that the route records follow all LIF records of this call in the
  // batch. A router without a known instance is skipped and the others still go out.
  for (const auto& [routerKey, mask] : routerFibMask) {
    db::UuidMsg lrId;
    l3::IdFromKey(routerKey, &lrId);
    uint32_t qrtId = 0;
    if (!_l3Table || !_l3Table->GetQrtIdOfLogRouter(lrId, &qrtId)) {
      HAVLO_LOG(kLogInfo, "%1: LR %2 not found for LRP change send fib, ip type %3", _name, l3::IdText(lrId), mask);
      continue;
    }
    HAVLO_LOG(kLogInfo, "%1: LR %2 qrt id %3, LRP change send fib, ip type %4", _name, l3::IdText(lrId), qrtId, mask);
    SendFibPerLR(lrId, qrtId, mask, batch);
  }
}

// Appends at most one LIF record. An add resolves, in this order, the switch, its VNI or VLAN, the
// QVS, the NDRA profile and the prefix lists, and gives up at the first required item that is
// missing. Callers get no result, so a failure shows only in the log and, for a missing QVS, in
// _pendingLrps.
void L3AppImpl::HandleLogRouterPort(const db::LogRouterPortConfigMsg& port, bool isAdd, QrtMsgBatch& batch) {
  const std::string idText = l3::IdText(port.id());
  const std::string lrText = l3::IdText(port.log_router_id());
  uint32_t qrtId = 0;
  if (!isAdd) {
    const bool routerKnown = _l3Table && _l3Table->GetQrtIdOfLogRouter(port.log_router_id(), &qrtId);
    HAVLO_LOG(kLogInfo, "%1: LRP %2 (qrt %3) delete", _name, idText, qrtId);
    // A port still waiting for its QVS is only taken off the waiting set; no delete record is
    // built and the steps below are skipped.
    if (_pendingLrps.erase(l3::IdKey(port.id())) != 0) {
      HAVLO_LOG(kLogInfo, "%1: Pend LR %2 removed", _name, idText);
      return;
    }
    // The references are released before the router test, so they do not outlive the port when its
    // router is already gone.
    UnreferencePrefixListsOfLif(port);
    RemoveLrpNdraProfile(port.id());
    if (!routerKnown) {
      HAVLO_LOG(kLogInfo, "%1: LR %2 not found for delete LRP %3", _name, lrText, idText);
      return;
    }
    AppendToBatch(QRTPortDelPB2TLV(qrtId, port), batch);
    return;
  }

  // These ports need none of the switch, NDRA or prefix list lookups below.
  if (IsDtgwLrp(port)) {
    AddDtgwLogRouterPort(port, batch);
    return;
  }
  db::UuidMsg lsId;
  if (!GetLogSwitchIdOfLrp(port.id(), &lsId)) {
    HAVLO_LOG(kLogError, "%1: LS not found for add LRP %2", _name, idText).AddTag(l3::kErrMissing);
    return;
  }
  const std::string lsText = l3::IdText(lsId);
  uint32_t vni = 0;
  uint32_t vniOrVlan = 0;
  uint32_t binding = lif::kBindingOverlay;
  uint32_t replication = 0;
  if (!_configTable || !_l3Table) return;
  // The VNI decides first and the VLAN is the fallback. A switch without a VNI but with VLAN 100
  // gives kBindingVlan, vniOrVlan 100 and replication 0; one with VNI 5000 gives vniOrVlan 5000
  // and the binding read from its configuration.
  if (!_configTable->GetLogSwitchVni(lsId, &vni)) {
    HAVLO_LOG(kLogInfo, "%1: LS %2 vni not found for add LRP %3", _name, lsText, idText);
    uint32_t vlan = 0;
    if (!_configTable->GetLogSwitchVlan(lsId, &vlan)) {
      HAVLO_LOG(kLogError, "%1: LS %2 vlan not found for add LRP %3", _name, lsText, idText).AddTag(l3::kErrMissing);
      return;
    }
    binding = lif::kBindingVlan;
    vniOrVlan = vlan;
  } else {
    vniOrVlan = vni;
    std::string value;
    db::LogSwitchConfigMsg ls;
    if (_configTable->GetPropertyValue(lsId, Prop::LS_TRANSPORT_BINDING, &value) && ls.ParseFromString(value)) {
      binding = ls.transport_binding();
    } else {
      // Not fatal: binding keeps its initial overlay value and the add goes on, now needing a
      // replication mode.
      HAVLO_LOG(kLogError, "%1: LS %2 transport binding type not found for add LRP %3, set it to overlay", _name,
                lsText, idText)
          .AddTag(l3::kErrMissing);
    }
    // Replication mode matters only when the switch is not VLAN bound, and there its absence ends
    // the add.
    if (binding != lif::kBindingVlan) {
      ls.Clear();
      if (!_configTable->GetPropertyValue(lsId, Prop::LS_REPLICATION_MODE, &value) || !ls.ParseFromString(value)) {
        HAVLO_LOG(kLogError, "%1: LS %2 replication mode not found for add LRP %3", _name, lsText, idText)
            .AddTag(l3::kErrMissing);
        return;
      }
      replication = ls.replication_mode();
    }
  }
  std::string qvsId;
  if (!GetQvsIdOfLogSwitch(lsId, &qvsId)) {
    HAVLO_LOG(kLogError, "%1: QVS ID not found, LS %2 for add LRP %3", _name, lsText, idText).AddTag(l3::kErrMissing);
    // Of the failures in this method, this is the one that remembers the port. The key stays in
    // the set until it is erased, as the delete path above does.
    _pendingLrps.insert(l3::IdKey(port.id()));
    return;
  }
  // Looked up here for the log line, but tested only after the profile and prefix list references
  // have been recorded.
  const bool routerKnown = _l3Table->GetQrtIdOfLogRouter(port.log_router_id(), &qrtId);
  HAVLO_LOG(kLogInfo, "%1: LRP %2 (qrt %3) add", _name, idText, qrtId);

  db::NdraProfileConfigMsg ndra;
  // The port's own profile takes precedence over its router's. If the port names one that is not
  // cached, the add fails; it does not fall back to the router's profile.
  if (port.has_ndra_profile_id()) {
    if (!_l3Table->GetNdraProfileConfig(port.ndra_profile_id(), &ndra)) {
      HAVLO_LOG(kLogError, "%1: NDRA profile %2 on LRP %3 not found", _name, l3::IdText(port.ndra_profile_id()), idText)
          .AddTag(l3::kErrMissing);
      return;
    }
  } else {
    db::LogRouterConfigMsg router;
    if (!_l3Table->GetLogRouterConfig(port.log_router_id(), &router) || !router.has_ndra_profile_id()) {
      HAVLO_LOG(kLogError, "%1: NDRA profile missing on LRP %2 and LR %3 both", _name, idText, lrText)
          .AddTag(l3::kErrMissing);
      return;
    }
    if (!_l3Table->GetNdraProfileConfig(router.ndra_profile_id(), &ndra)) {
      HAVLO_LOG(kLogError, "%1: NDRA profile %2 on LR %3 not found", _name, l3::IdText(router.ndra_profile_id()),
                lrText)
          .AddTag(l3::kErrMissing);
      return;
    }
  }
  // Records the profile actually chosen, which may be the router's, under the port's id. The
  // delete path undoes this with RemoveLrpNdraProfile.
  SetLrpNdraProfile(ndra.id(), port.id());
  ReferencePrefixListsOfLif(port, batch);
  std::map<std::string, uint32_t> prefixListIndex;
  GetPrefixListIndexesOfLif(port, &prefixListIndex);
  if (!routerKnown) {
    HAVLO_LOG(kLogError, "%1: LR %2 not found for add LRP %3", _name, lrText, idText).AddTag(l3::kErrMissing);
    return;
  }
  // A null result means that no record was built, so nothing is appended.
  if (unsigned char* record =
          QRTPortAddPB2TLV(qrtId, port, binding, vniOrVlan, replication, qvsId, ndra, prefixListIndex)) {
    AppendToBatch(record, batch);
  }
}

void L3AppImpl::UpdateLrpInfo(const db::LogRouterPortConfigMsg& port, bool adminUp) {
  LrpInfo& info = _lrpInfoMap[l3::IdKey(port.id())];
  const Link link = LinkOf(port);
  info.adminUp = adminUp;
  info.linkType = link.type;
  info.linkedRouterQrtId = link.linkedRouterQrtId;
  info.linkedRouterId = {link.linkedRouterId.hi(), link.linkedRouterId.lo()};
  // Absent optional fields are stored as 0 or an empty string, so no value of an earlier message
  // survives.
  info.accessVlanId = port.has_access_vlan_id() ? port.access_vlan_id() : 0;
  info.subnetAccessMode = port.has_subnet_access_mode() ? port.subnet_access_mode() : 0;
  info.name = port.has_name() ? port.name() : std::string();
  // Cleared first, since emplace only adds: an address dropped from the port would otherwise stay
  // in the entry.
  info.ipv4.clear();
  info.ipv6.clear();
  for (const db::IpSubnetAddressMsg& s : port.subnets()) {
    for (uint32_t ip : s.ipv4()) info.ipv4.emplace(ip, s.prefix_length());
    for (const std::string& ip : s.ipv6()) info.ipv6.emplace(ip, s.prefix_length());
  }
}

// Does not create the router's entry; a port of an unknown router is logged and left out of any
// lrpSet. Inserting the same port again has no effect.
void L3AppImpl::AddLrpToLrInfo(const db::LogRouterPortConfigMsg& port) {
  auto it = _lrInfoMap.find(l3::IdKey(port.log_router_id()));
  if (it == _lrInfoMap.end()) {
    HAVLO_LOG(kLogError, "%1: LR %2 not found in LR info map when add LRP", _name, l3::IdText(port.log_router_id()))
        .AddTag(l3::kErrMissing);
    return;
  }
  it->second.lrpSet.insert(l3::IdKey(port.id()));
}

// True only if the port is cached, the message carries a VLAN and the two differ: cached 100 and
// message 200 is a change. A new port or an absent field is none, so a first add passes.
bool L3AppImpl::IsDtgwAccessVlanIdChanged(const db::LogRouterPortConfigMsg& port) const {
  auto it = _lrpInfoMap.find(l3::IdKey(port.id()));
  if (it == _lrpInfoMap.end() || !port.has_access_vlan_id() || it->second.accessVlanId == port.access_vlan_id())
    return false;
  HAVLO_LOG(kLogWarn, "%1: LRP %2, DTGW access_vlan_id changed from %3 to %4", _name, l3::IdText(port.id()),
            it->second.accessVlanId, port.access_vlan_id());
  return true;
}

bool L3AppImpl::IsSubnetAccessModeChanged(const db::LogRouterPortConfigMsg& port) const {
  auto it = _lrpInfoMap.find(l3::IdKey(port.id()));
  if (it == _lrpInfoMap.end() || !port.has_subnet_access_mode() ||
      it->second.subnetAccessMode == port.subnet_access_mode())
    return false;
  HAVLO_LOG(kLogWarn, "%1: LRP %2, subnet_access_mode changed from %3 to %4", _name, l3::IdText(port.id()),
            it->second.subnetAccessMode, port.subnet_access_mode());
  return true;
}

bool L3AppImpl::IsLrpNameChanged(const db::LogRouterPortConfigMsg& port) const {
  auto it = _lrpInfoMap.find(l3::IdKey(port.id()));
  if (it == _lrpInfoMap.end() || !port.has_name() || it->second.name == port.name()) return false;
  HAVLO_LOG(kLogWarn, "%1: LRP %2, name changed from %3 to %4", _name, l3::IdText(port.id()),
            Outside(it->second.name), Outside(port.name()));
  return true;
}

// Tells whether cached addresses are gone from the message, per family. An address with another
// prefix length counts as a different pair. An unknown port reports no change.
std::pair<bool, bool> L3AppImpl::GetLrpIpChange(const db::LogRouterPortConfigMsg& port) const {
  auto it = _lrpInfoMap.find(l3::IdKey(port.id()));
  if (it == _lrpInfoMap.end()) return {false, false};
  const LrpInfo& info = it->second;
  // The pairs of the port that the entry holds, each counted once.
  std::set<std::pair<uint32_t, uint32_t>> v4;
  std::set<std::pair<std::string, uint32_t>> v6;
  for (const db::IpSubnetAddressMsg& s : port.subnets()) {
    for (uint32_t ip : s.ipv4())
      if (info.ipv4.count({ip, s.prefix_length()})) v4.emplace(ip, s.prefix_length());
    for (const std::string& ip : s.ipv6())
      if (info.ipv6.count({ip, s.prefix_length()})) v6.emplace(ip, s.prefix_length());
  }
  const bool ipv4 = v4.size() != info.ipv4.size();
  const bool ipv6 = v6.size() != info.ipv6.size();
  HAVLO_LOG(kLogDebug, "%1: ipv4 change %2, ipv6 change %3", _name, ipv4, ipv6);
  return {ipv4, ipv6};
}

// Goes from router port to switch port through _lrpLspMap, then from switch port to switch through
// the configuration table. Either step can fail, and lsId is meaningful only on true.
bool L3AppImpl::GetLogSwitchIdOfLrp(const db::UuidMsg& lrpId, db::UuidMsg* lsId) {
  auto it = _lrpLspMap.find(l3::IdKey(lrpId));
  if (it == _lrpLspMap.end()) {
    HAVLO_LOG(kLogInfo, "%1: LSP not found for LRP %2", _name, l3::IdText(lrpId));
    return false;
  }
  db::UuidMsg lspId;
  l3::IdFromKey(it->second, &lspId);
  return GetLogSwitchIdOfLsp(lspId, lsId);
}

bool L3AppImpl::GetLogSwitchIdOfLsp(const db::UuidMsg& lspId, db::UuidMsg* lsId) {
  return _configTable && _configTable->GetLogSwitchIdOfPort(lspId, lsId);
}

// Two steps: the switch gives its transport zone, the zone gives the QVS. HandleLogRouterPort
// parks the port when either fails.
bool L3AppImpl::GetQvsIdOfLogSwitch(const db::UuidMsg& lsId, std::string* qvsId) {
  db::UuidMsg zone;
  if (!_configTable || !_configTable->GetTransportZoneIdOfLogSwitch(l3::IdKey(lsId), &zone)) {
    HAVLO_LOG(kLogInfo, "%1: Transport zone ID not found for LS %2", _name, l3::IdText(lsId));
    return false;
  }
  return _configTable->GetTransportSwitchByTransportZone(zone, qvsId);
}

// Builds the LIF add from the port's access VLAN instead of a switch's VNI or VLAN. The router
// check comes first, and _l3Table is used without a null test below because that check succeeds
// only when the table exists.
void L3AppImpl::AddDtgwLogRouterPort(const db::LogRouterPortConfigMsg& port, QrtMsgBatch& batch) {
  const std::string idText = l3::IdText(port.id());
  if (!CheckDtgwLRPToDtgwLR(port)) {
    HAVLO_LOG(kLogError, "%1: CheckDtgwLRPToDtgwLR failed for LRP %2", _name, idText).AddTag(l3::kErrBadSubnet);
    return;
  }
  uint32_t qrtId = 0;
  if (!_l3Table->GetQrtIdOfLogRouter(port.log_router_id(), &qrtId)) {
    HAVLO_LOG(kLogError, "%1: LR %2 not found for add DTGW LRP %3", _name, l3::IdText(port.log_router_id()), idText)
        .AddTag(l3::kErrMissing);
    return;
  }
  if (!port.has_access_vlan_id()) {
    HAVLO_LOG(kLogError, "%1: access_vlan_id not present for add DTGW LRP %2 in LogRouterPortConfigMsg", _name, idText)
        .AddTag(l3::kErrBadSubnet);
    return;
  }
  std::string qvsId;
  if (!GetQvsIdOfDtgwLrp(port, &qvsId)) {
    HAVLO_LOG(kLogWarn, "%1: failed to get qvsId for add DTGW LRP %2", _name, idText);
    // Unlike for a switch port, a missing QVS does not stop the add: the record is built with an
    // empty id, and the port is not made pending.
    qvsId.clear();
  }
  HAVLO_LOG(kLogInfo, "%1: DTGW LRP %2 (qrt %3) access_vlan_id %4 qvsId [%5] add", _name, idText, qrtId,
            port.access_vlan_id(), Outside(qvsId));
  // The binding is always VLAN here, with replication 0, an empty NDRA profile and no prefix list
  // indexes.
  if (unsigned char* record = QRTPortAddPB2TLV(qrtId, port, lif::kBindingVlan, port.access_vlan_id(), 0, qvsId,
                                               db::NdraProfileConfigMsg(), {})) {
    AppendToBatch(record, batch);
  }
}

// Succeeds only if the router is cached and tagged as a transit-gateway router; the port's link
// type alone is not enough.
bool L3AppImpl::CheckDtgwLRPToDtgwLR(const db::LogRouterPortConfigMsg& port) {
  const std::string idText = l3::IdText(port.id());
  db::LogRouterConfigMsg router;
  if (!_l3Table || !_l3Table->GetLogRouterConfig(port.log_router_id(), &router)) {
    HAVLO_LOG(kLogWarn, "%1: Add DTGW LRP %2, linkType(%3) doesn't have corresponding LR", _name, idText,
              lif::kLinkTypeDtgw);
    return false;
  }
  if (router.has_tag() && router.tag() == kDtgwRouterType) {
    HAVLO_LOG(kLogInfo, "%1: Add DTGW LRP %2, linkType(%3) TGW DR %4 is configured as DTGW", _name, idText,
              lif::kLinkTypeDtgw, l3::IdText(router.id()));
    return true;
  }
  const std::string tag = router.has_tag() ? std::to_string(router.tag()) : std::string("Not Available");
  HAVLO_LOG(kLogWarn, "%1: Add DTGW LRP %2, linkType(%3) TGW DR %4 is not configured as DTGW tag(%5)", _name, idText,
            lif::kLinkTypeDtgw, l3::IdText(router.id()), tag);
  return false;
}

bool L3AppImpl::GetQvsIdOfDtgwLrp(const db::LogRouterPortConfigMsg& port, std::string* qvsId) {
  const std::string idText = l3::IdText(port.id());
  db::LogRouterConfigMsg router;
  if (!_l3Table || !_l3Table->GetLogRouterConfig(port.log_router_id(), &router)) {
    HAVLO_LOG(kLogWarn, "%1: Add DTGW LRP %2, doesn't have corresponding LR", _name, idText);
    return false;
  }
  // A router without an overlay zone fails without a log line here; the caller logs the missing
  // QVS.
  if (!router.has_overlay_transport_zone_id()) return false;
  if (!_configTable || !_configTable->GetTransportSwitchByTransportZone(router.overlay_transport_zone_id(), qvsId)) {
    HAVLO_LOG(kLogWarn, "%1: Add DTGW LRP %2, qvsId does not exist for transport zone %3", _name, idText,
              l3::IdText(router.overlay_transport_zone_id()));
    return false;
  }
  return true;
}

// Returns the router's id only if it is cached and tagged as a transit-gateway router. The empty
// result covers both an unknown router and an ordinary one.
std::optional<db::UuidMsg> L3AppImpl::DtgwRouterId(const db::UuidMsg& lrId) {
  db::LogRouterConfigMsg router;
  if (!_l3Table || !_l3Table->GetLogRouterConfig(lrId, &router)) return std::nullopt;
  if (!router.has_tag() || router.tag() != kDtgwRouterType) return std::nullopt;
  return router.id();
}

// Takes the result of DtgwRouterId instead of looking the router up itself, so SendFibPerLR can do
// one lookup for all routes of a router.
bool L3AppImpl::IsFibOfDtgwRouter(const db::FibMsg& fib, const std::optional<db::UuidMsg>& dtgwRouterId) {
  if (!dtgwRouterId) return false;
  HAVLO_LOG(kLogInfo, "%1: Add fib %2 corresponds to DTGW LR %3", _name, l3::IdText(fib.id()),
            l3::IdText(*dtgwRouterId));
  return true;
}

}  // namespace Havlo
