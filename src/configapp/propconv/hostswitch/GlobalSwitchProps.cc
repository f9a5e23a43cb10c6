/*
 * Turns the transport node's switches and the opaque key pairs into switch-property items, and
 * spreads one global list over the transport switches. An item with an empty switch ID is meant
 * for every switch, one with an ID for that switch alone. The TLV is a raw pointer with a single
 * owner, so copying a list element shares the buffer, and CopyItem is used where a second owner is
 * needed. GlobalOpaquePairs remembers the last pair of each key, so its properties can be rebuilt
 * or withdrawn later.
 */
#include "configapp/propconv/hostswitch/GlobalSwitchProps.h"

#include <cstdlib>
#include <cstring>

#include "configapp/propconv/hostswitch/FlowCache.h"
#include "configapp/propconv/hostswitch/PropBytes.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace {
const std::string kZeroUuid = "00000000-0000-0000-0000-000000000000";

// The copy gets a buffer of its own: two items sharing one would have it freed twice by FreeItems.
QSWPropertyItem CopyItem(const std::string& switchId, const QSWPropertyItem& item) {
  unsigned char* tlv = AllocKernelMsg(item.tlvLength);
  std::memcpy(tlv, item.tlv, item.tlvLength);
  return {switchId, tlv, item.tlvLength};
}
}  // namespace

std::vector<TransportSwitchInfo> TransportSwitchInfosFromMessage(const ostrad::xal::cairndb::TransportNodeConfigMsg& tn) {
  std::vector<TransportSwitchInfo> out;
  for (const auto& ts : tn.transport_switches()) {
    TransportSwitchInfo info;
    info.hostSwitchId = ts.host_switch_id();
    // Absence is kept apart from 0, because the forwarding-mode build treats the two differently.
    if (ts.has_forwarding_mode()) info.forwardingMode = ts.forwarding_mode();
    info.hasVteps = ts.vteps_size() != 0;
    for (const auto& z : ts.transport_zone_ids()) info.transportZones.push_back(Uuid(z).ToString());
    if (ts.has_security_transport_zone_id()) info.securityZone = Uuid(ts.security_transport_zone_id()).ToString();
    out.push_back(std::move(info));
  }
  return out;
}

OpaquePair OpaquePairFromMessage(const ostrad::xal::cairndb::KeyValuePairMsg& kv) {
  OpaquePair p;
  if (kv.has_key()) p.key = kv.key();
  if (kv.has_value()) p.value = kv.value();
  return p;
}

bool GetTransportSwitches(const std::vector<TransportSwitchInfo>& switches, std::list<std::string>& out) {
  for (const auto& s : switches) {
    // Zones {A} with security zone A are skipped; {A, B} with security zone A are kept. The texts
    // can be compared because both come from Uuid::ToString.
    if (s.securityZone && *s.securityZone != kZeroUuid && s.transportZones.size() == 1 &&
        s.transportZones[0] == *s.securityZone) {
      HAVLO_LOG(kLogInfo, "Skip transport switch enabled with XAL security: %1", Outside(*s.securityZone));
      continue;
    }
    out.push_back(s.hostSwitchId);
  }
  if (out.empty()) {
    HAVLO_LOG(kLogDebug, "No host switch is configured!");
    return false;
  }
  return true;
}

void BuildForwardingModeProperty(const std::vector<TransportSwitchInfo>& switches, std::list<QSWPropertyItem>& out) {
  HAVLO_LOG(kLogInfo, "Build forwarding mode global property");
  for (const auto& s : switches) {
    // 1 stands when the mode is 0, or is absent on a switch that has VTEPs; 1 to 3 are taken as
    // given.
    uint32_t mode = 1;
    if (!s.forwardingMode) {
      if (!s.hasVteps) return;
    } else if (*s.forwardingMode == 0) {
      HAVLO_LOG(kLogInfo, "Unexpected Forwarding mode %1, defaulting to %2", 0, 1);
    } else if (*s.forwardingMode <= 3) {
      mode = *s.forwardingMode;
    } else {
      HAVLO_LOG(kLogError, "Invalid forwarding mode: %1", *s.forwardingMode);
      return;
    }
    std::string v;
    propbytes::AppendBe32(v, mode);
    out.push_back(MakeQswItem(s.hostSwitchId, 10, v));
    HAVLO_LOG(kLogInfo, "Forwarding mode is %1 for host switch [%2]", mode, Outside(s.hostSwitchId));
  }
}

void GlobalOpaquePairs::BuildGlobalOpaqueProperty(std::list<QSWPropertyItem>& out, uint8_t op, const OpaquePair& p) {
  const std::string key = p.key.value_or("");
  uint16_t type;
  // The pair is stored whatever the op is, since BuildGlobalOpaqueProperties later goes by the
  // stored value alone.
  if (key == kClusterVirtualIpKey) {
    virtualIp_ = p;
    type = 7;
  } else if (key == kClusterMasterIpKey) {
    masterIp_ = p;
    type = 8;
  } else {
    HAVLO_LOG(kLogError, "Unsupported Global Opaque Config Key to update").AddTag("errorCode:LCP00513");
    return;
  }
  const std::string value = op == 1 ? p.value.value_or("") + std::string(1, '\0') : std::string();
  out.push_back(MakeQswItem("", type, value));
}

void GlobalOpaquePairs::BuildGlobalOpaqueProperties(std::list<QSWPropertyItem>& out) {
  for (const OpaquePair& stored : {virtualIp_, masterIp_}) {  // copies: the build stores the pair again
    if (stored.key) BuildGlobalOpaqueProperty(out, stored.value ? 1 : 2, stored);
  }
}

std::list<QSWPropertyItem> GlobalOpaquePairs::CleanItems(const std::list<std::string>& switchIds) {
  std::list<QSWPropertyItem> l;
  for (const OpaquePair& stored : {virtualIp_, masterIp_}) {  // copies: the build stores the pair again
    // These items serve only as templates with an empty switch ID; each switch gets copies, and
    // the templates are freed below.
    if (stored.key && stored.value) BuildGlobalOpaqueProperty(l, 2, stored);
  }
  std::list<QSWPropertyItem> out;
  for (const auto& id : switchIds) {
    HAVLO_LOG(kLogInfo, "clean global opaque property for tSwitch %1", Outside(id));
    for (const auto& item : l) out.push_back(CopyItem(id, item));
  }
  FreeItems(l);
  return out;
}

std::list<QSWPropertyItem> DistributeGlobalProperties(std::list<QSWPropertyItem>& global,
                                                      const std::list<std::string>& switchIds) {
  std::list<QSWPropertyItem> out;
  if (global.empty()) return out;
  for (const auto& id : switchIds) {
    HAVLO_LOG(kLogInfo, "Set global properties for tSwitch %1", Outside(id));
    for (auto it = global.begin(); it != global.end();) {
      if (it->switchId.empty()) {
        out.push_back(CopyItem(id, *it));
        ++it;
      } else if (it->switchId == id) {
        // Moving hands over the TLV pointer, and the erase drops only the list node, so the final
        // FreeItems cannot free a buffer that out now owns. With a shared item S and an item X for
        // switch A, switches A and B give A:S, A:X, B:S.
        out.push_back(*it);
        it = global.erase(it);
      } else {
        ++it;
      }
    }
  }
  // What remains is the originals of the copied items and items for switches not in switchIds. The
  // caller's list is empty afterwards.
  FreeItems(global);
  return out;
}

std::list<QSWPropertyItem> ResetItems(const std::list<std::string>& switchIds) {
  std::list<QSWPropertyItem> out;
  for (const auto& id : switchIds) {
    HAVLO_LOG(kLogInfo, "Reset global property for tSwitch %1", Outside(id));
    out.push_back({id, nullptr, 0});
  }
  return out;
}

void FreeItems(std::list<QSWPropertyItem>& items) {
  for (auto& item : items) std::free(item.tlv);
  items.clear();
}

}  // namespace Havlo
