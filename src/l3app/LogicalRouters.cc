// Logical routers as instances of the routing module: the QRT INSTANCE LIST message, router
// adds, changes and deletes, DAD profile changes, the routers' port sets and the relation maps.
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;

namespace {

constexpr uint16_t kInstanceAdd = 1;
constexpr uint16_t kInstanceDelete = 2;
constexpr uint32_t kLinkTypeDtgw = 16;

// The role of the instance, from the low byte of the router's tag.
uint32_t QRTGetInstanceRole(const db::LogRouterConfigMsg& router) {
  if (!router.has_tag()) return 0;
  const uint8_t tag = static_cast<uint8_t>(router.tag());
  switch (tag) {
    case 4:
      return 1;
    case 5:
      return 2;
    case 6:
      return 3;
    default:
      HAVLO_LOG(kLogWarn, "QRTGetInstanceRole: LR %1 (qrt %2) unknown tag %3, setting role %4",
                l3::IdText(router.id()), router.qrt_id(), tag, 0);
      return 0;
  }
}

// The 409-byte message: a delete carries the id and the name only.
unsigned char* BuildInstanceList(const db::LogRouterConfigMsg& router, const db::DadProfileConfigMsg* dad) {
  unsigned char* m = AllocKernelMsg(kInstanceListSize);
  PutBe16(m, kMsgInstanceList);
  PutBe16(m + 2, kInstanceListSize);
  PutBe16(m + 4, dad ? kInstanceAdd : kInstanceDelete);
  PutBe16(m + 6, kInstanceEntrySize);
  PutBe32(m + 8, router.qrt_id());
  PutText(m + 12, 64, l3::IdText(router.id()));
  if (dad == nullptr) return m;
  m[76] = static_cast<uint8_t>(dad->mode());
  PutBe32(m + 77, dad->wait_time());
  PutBe32(m + 81, dad->max_retries());
  if (router.has_policy_path()) PutText(m + 85, 256, router.policy_path());
  PutLe32(m + 341, QRTGetInstanceRole(router));
  if (router.has_tgw_id()) PutText(m + 345, 64, router.tgw_id());
  return m;
}

}  // namespace

void L3AppImpl::HandleLogRouterUpdates(std::list<db::LogRouterConfigMsg>& routers, bool isAdd, QrtMsgBatch& batch) {
  for (const db::LogRouterConfigMsg& router : routers) {
    const std::string key = l3::IdKey(router.id());
    const std::string idText = l3::IdText(router.id());
    const uint32_t qrtId = router.qrt_id();
    if (!isAdd) {
      HAVLO_LOG(kLogInfo, "%1: LR %2 (qrt %3) delete", _name, idText, qrtId);
      UpdateMulticastConfigOfLR(router, false, batch);
      if (_lrInfoMap.erase(key) != 0) {
        HAVLO_LOG(kLogInfo, "%1: LR %2 (qrt %3) delete from LR to LRP map", _name, idText, qrtId);
      } else {
        HAVLO_LOG(kLogError, "%1: LR %2 (qrt %3) delete not found in LR to LRP map", _name, idText, qrtId)
            .AddTag(l3::kErrMissing);
      }
      QRTInsAddPB2TLV(router, false);
      continue;
    }

    const std::string newDad = router.has_dad_profile_id() ? l3::IdKey(router.dad_profile_id()) : std::string();
    bool send = false;
    auto it = _lrInfoMap.find(key);
    if (it == _lrInfoMap.end()) {
      HAVLO_LOG(kLogInfo, "%1: LR %2 (qrt %3) add", _name, idText, qrtId);
      LrInfo info;
      info.qrtId = qrtId;
      info.dadProfileId = newDad;
      if (router.has_tag()) info.tag = static_cast<uint8_t>(router.tag());
      if (router.has_policy_path()) info.policyPath = router.policy_path();
      if (router.has_tgw_id()) info.tgwId = router.tgw_id();
      if (router.has_overlay_transport_zone_id()) info.overlayTransportZoneId = l3::IdText(router.overlay_transport_zone_id());
      _lrInfoMap.emplace(key, std::move(info));
      send = true;
    } else {
      LrInfo& info = it->second;
      bool changed = false;
      if (info.dadProfileId != newDad) {
        info.dadProfileId = newDad;
        changed = true;
      }
      if (router.has_tag() && info.tag != static_cast<uint8_t>(router.tag())) {
        HAVLO_LOG(kLogInfo, "%1: LR %2 (qrt %3) tag changed from %4 to %5", _name, idText, qrtId, info.tag,
                  static_cast<uint8_t>(router.tag()));
        info.tag = static_cast<uint8_t>(router.tag());
        changed = true;
      }
      if (router.has_policy_path() && info.policyPath != router.policy_path()) {
        HAVLO_LOG(kLogWarn, "%1: LR %2 (qrt %3) policy_path changed from '%4' to '%5', ignoring LogRouterConfigMsg",
                  _name, idText, qrtId, Outside(info.policyPath), Outside(router.policy_path()));
        continue;
      }
      if (router.has_tgw_id() && info.tgwId != router.tgw_id()) {
        HAVLO_LOG(kLogInfo, "%1: LR %2 (qrt %3) tgw_id changed from '%4' to '%5'", _name, idText, qrtId,
                  Outside(info.tgwId), Outside(router.tgw_id()));
        info.tgwId = router.tgw_id();
        changed = true;
      }
      if (router.has_overlay_transport_zone_id()) {
        const std::string zone = l3::IdText(router.overlay_transport_zone_id());
        if (info.overlayTransportZoneId != zone) {
          HAVLO_LOG(kLogWarn, "%1: LR %2 (qrt %3) overlay_transport_zone_id changed from '%4' to '%5'", _name, idText,
                    qrtId, info.overlayTransportZoneId, zone);
          info.overlayTransportZoneId = zone;
          changed = true;
        }
      }
      HAVLO_LOG(kLogDebug, "%1: LR %2 (qrt %3) update field, send to kernel %4", _name, idText, qrtId, changed);
      send = changed;
    }
    if (send) QRTInsAddPB2TLV(router, true);
    UpdateArpLimit(router, 1, batch);
    UpdateMulticastConfigOfLR(router, true, batch);
  }
}

void L3AppImpl::QRTInsAddPB2TLV(const db::LogRouterConfigMsg& router, bool isAdd) {
  if (!isAdd) {
    RemoveLrDadProfile(router.id());
    SendMsgToDP(BuildInstanceList(router, nullptr));
    return;
  }
  db::DadProfileConfigMsg profile;
  if (router.has_dad_profile_id() && _l3Table && !_l3Table->GetDadProfileConfig(router.dad_profile_id(), &profile)) {
    profile.Clear();
  }
  SetLrDadProfile(profile.id(), router.id());
  HAVLO_LOG(kLogDebug, "DAD Config: %1, %2, %3", l3::IdText(profile.id()), profile.wait_time(), profile.max_retries());
  unsigned char* m = BuildInstanceList(router, &profile);
  HAVLO_LOG(kLogInfo, "QRTInsAddPB2TLV->QrtInstanceEntry role: %1, policyPath: %2 tgwId: %3", GetLe32(m + 341),
            Outside(router.policy_path()), Outside(router.tgw_id()));
  HAVLO_LOG(kLogInfo, "QRTInsAddPB2TLV->QrtInstanceEntry dadMode: %1, waitTime: %2, maxRetries: %3", m[76],
            profile.wait_time(), profile.max_retries());
  SendMsgToDP(m);
}

void L3AppImpl::HandleDadProfileUpdates(std::list<db::DadProfileConfigMsg>& profiles) {
  for (const db::DadProfileConfigMsg& profile : profiles) {
    auto it = _dadProfileLrMap.find(l3::IdKey(profile.id()));
    if (it == _dadProfileLrMap.end()) continue;
    // QRTInsAddPB2TLV re-files the router: walk a copy of the set.
    const std::set<std::string> routers = it->second;
    for (const std::string& lrKey : routers) {
      db::UuidMsg lrId;
      l3::IdFromKey(lrKey, &lrId);
      db::LogRouterConfigMsg router;
      if (!_l3Table || !_l3Table->GetLogRouterConfig(lrId, &router)) {
        HAVLO_LOG(kLogError, "%1: process dad config update LR %2 not found", _name, l3::IdText(lrId))
            .AddTag(l3::kErrMissing);
        continue;
      }
      QRTInsAddPB2TLV(router, true);
    }
  }
}

void L3AppImpl::BuildLrpSets() {
  if (!_l3Table) return;
  std::list<db::LogRouterPortConfigMsg> ports;
  _l3Table->GetAllLogRouterPortConfigs(&ports);
  for (const db::LogRouterPortConfigMsg& port : ports) {
    auto it = _lrInfoMap.find(l3::IdKey(port.log_router_id()));
    if (it == _lrInfoMap.end()) {
      HAVLO_LOG(kLogDebug, "%1: LR %2 not found in build LRP set", _name, l3::IdText(port.log_router_id()));
      continue;
    }
    it->second.lrpSet.insert(l3::IdKey(port.id()));
  }
}

bool L3AppImpl::SetLrpNdraProfile(const db::UuidMsg& ndraProfileId, const db::UuidMsg& lrpId) {
  const std::string k = l3::IdKey(ndraProfileId);
  const std::string d = l3::IdKey(lrpId);
  _ndraProfileLrpMap[k].insert(d);
  auto it = _lrpNdraProfileMap.find(d);
  if (it == _lrpNdraProfileMap.end()) {
    _lrpNdraProfileMap.emplace(d, k);
    return true;
  }
  if (it->second == k) return false;
  RemoveLrpNdraProfile(lrpId);
  _lrpNdraProfileMap.emplace(d, k);
  return true;
}

void L3AppImpl::RemoveLrpNdraProfile(const db::UuidMsg& lrpId) {
  auto it = _lrpNdraProfileMap.find(l3::IdKey(lrpId));
  if (it == _lrpNdraProfileMap.end()) return;
  UpdateRelationSet(_ndraProfileLrpMap, it->second, it->first, false);
  _lrpNdraProfileMap.erase(it);
}

void L3AppImpl::SetLrDadProfile(const db::UuidMsg& dadProfileId, const db::UuidMsg& lrId) {
  const std::string k = l3::IdKey(dadProfileId);
  const std::string d = l3::IdKey(lrId);
  // A router that moves stays in its old profile's set too: that profile's updates resend it.
  _dadProfileLrMap[k].insert(d);
  _lrDadProfileMap[d] = k;
}

void L3AppImpl::RemoveLrDadProfile(const db::UuidMsg& lrId) {
  auto it = _lrDadProfileMap.find(l3::IdKey(lrId));
  if (it == _lrDadProfileMap.end()) return;
  UpdateRelationSet(_dadProfileLrMap, it->second, it->first, false);
  _lrDadProfileMap.erase(it);
}

void L3AppImpl::UpdateRelationSet(RelationMap& map, const std::string& key, const std::string& item, bool add) {
  if (add) {
    map[key].insert(item);
    return;
  }
  auto it = map.find(key);
  if (it == map.end()) return;
  it->second.erase(item);
  if (it->second.empty()) map.erase(it);
}

void L3AppImpl::UpdateMulticastConfigLr(const std::string& multicastConfigId, const std::string& lrId, bool add) {
  UpdateRelationSet(_multicastConfigLrMap, multicastConfigId, lrId, add);
}

bool L3AppImpl::IsLrpAdminUp(const db::LogRouterPortConfigMsg& port) {
  return port.admin_state_up() && !port.forced_down();
}

bool L3AppImpl::IsDtgwLrp(const db::LogRouterPortConfigMsg& port) {
  return port.has_attachment() && port.attachment().has_link_type() && port.attachment().link_type() == kLinkTypeDtgw;
}

bool L3AppImpl::IsLrpAdminStatusFlipped(const db::UuidMsg& lrpId, bool adminUp) const {
  auto it = _lrpInfoMap.find(l3::IdKey(lrpId));
  return it != _lrpInfoMap.end() && it->second.adminUp != adminUp;
}

bool L3AppImpl::IsLrpLinkChanged(const db::UuidMsg& lrpId, uint32_t linkType, uint32_t linkedRouterQrtId,
                                 const db::UuidMsg& linkedRouterId) const {
  auto it = _lrpInfoMap.find(l3::IdKey(lrpId));
  if (it == _lrpInfoMap.end()) return false;
  const LrpInfo& info = it->second;
  return info.linkType != linkType || info.linkedRouterQrtId != linkedRouterQrtId ||
         info.linkedRouterId != std::make_pair(linkedRouterId.hi(), linkedRouterId.lo());
}

bool L3AppImpl::EraseLrpInfo(const db::UuidMsg& lrpId) { return _lrpInfoMap.erase(l3::IdKey(lrpId)) != 0; }

void L3AppImpl::RemoveLrpFromLrInfo(const db::LogRouterPortConfigMsg& port) {
  auto it = _lrInfoMap.find(l3::IdKey(port.log_router_id()));
  if (it != _lrInfoMap.end()) it->second.lrpSet.erase(l3::IdKey(port.id()));
}

}  // namespace Havlo
