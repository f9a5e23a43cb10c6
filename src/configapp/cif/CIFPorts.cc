// CIF ports and child segment ports: container records, port deletions, filter properties
// and the resync of CIFs.
#include <cstring>
#include <optional>
#include <set>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/cif/CIFConfig.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint16_t kFilterProperty = 21;

std::string Esc(const std::string& s) { return LogText(s); }

// Writes the low 48 bits with the most significant byte first and drops the upper 16 bits. For
// 0x001122334455 the shifts run 40, 32, 24, 16, 8, 0 and give 00 11 22 33 44 55.
void MacBytes(uint64_t mac, unsigned char out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = static_cast<unsigned char>(mac >> (40 - 8 * i));
}

// Kind 0 marks an IPv6 entry and kind 1 an IPv4 one, so just the address field that belongs to the
// kind is compared. The MAC is part of the identity: the same IP behind another MAC is a different
// address.
bool SameAddress(const ContainerIpMac& a, const ContainerIpMac& b) {
  if (a.kind != b.kind || std::memcmp(a.mac, b.mac, 6) != 0) return false;
  return a.kind == 0 ? std::memcmp(a.ipv6, b.ipv6, 16) == 0 : a.ipv4 == b.ipv4;
}

// Compares the lists without regard to order, so bindings that merely arrive in another sequence
// do not trigger a new container update. The size check comes first because the loop looks only
// for new entries among the old ones and would not notice a removed address.
bool AddressesDiffer(const std::list<ContainerIpMac>& old, const std::list<ContainerIpMac>& now) {
  if (old.size() != now.size()) return true;
  for (const auto& n : now) {
    bool found = false;
    for (const auto& o : old) found = found || SameAddress(o, n);
    if (!found) return true;
  }
  return false;
}

bool IsDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Fills out step by step and returns false at the first unusable field, so after a failure out is
// partly written and must be discarded, as HandleCIFUpdateMsg does. A host VIF ID and a VLAN are
// mandatory, while a message without address bindings is accepted with an empty address list and
// an all-zero MAC.
bool CIFConfig::ParseCIFVifMessage(const db::LogSwitchPortVifAttachmentMsg& vif,
                                   const db::LogSwitchPortConfigMsg& bindings, CIFInfo& out) {
  out.cifId = vif.vif_id();
  out.outOfSync = false;
  if (!vif.has_parent_vif_id()) {
    HAVLO_LOG(kLogError, "No host VIF ID provided in CIF VIF message").AddTag("errorCode:LCP00514");
    return false;
  }
  out.hostVifId = vif.parent_vif_id();
  if (!vif.has_vlan()) {
    HAVLO_LOG(kLogError, "No vlan ID provided in CIF VIF message");
    return false;
  }
  // The range is checked on the message's own value, before the cast to 16 bits below. After the
  // cast, 65537 would have become 1 and passed.
  if (vif.vlan() < 1 || vif.vlan() > 4096) {
    HAVLO_LOG(kLogError, "Invalid CIF vlan ID %1", vif.vlan());
    return false;
  }
  out.vlan = static_cast<uint16_t>(vif.vlan());
  out.addresses.clear();
  for (const auto& b : bindings.address_bindings()) {
    // Bindings without an IP or of another kind are left out of the address list, but they can
    // still supply the port's MAC, which is read from binding 0 without this filter.
    if (!b.has_ip() || b.binding_kind() != 4) continue;
    ContainerIpMac item;
    if (b.ip().has_ipv4()) {
      item.kind = 1;
      item.ipv4 = b.ip().ipv4();
    } else {
      item.kind = 0;
      // Copies at most 16 bytes, so a longer value cannot overrun the field and a shorter one is
      // not read past its end.
      if (b.ip().has_ipv6()) std::memcpy(item.ipv6, b.ip().ipv6().data(), std::min<size_t>(16, b.ip().ipv6().size()));
    }
    MacBytes(b.mac().mac(), item.mac);
    out.addresses.push_back(item);
  }
  std::memset(out.mac, 0, sizeof out.mac);
  if (bindings.address_bindings_size() == 0) {
    HAVLO_LOG(kLogInfo, "No valid MAC provided in address binding message");
    return true;
  }
  MacBytes(bindings.address_bindings(0).mac().mac(), out.mac);
  // The lowest bit of the first MAC byte is the Ethernet group bit. 01:00:5e:00:00:01 is refused
  // because 0x01 & 1 is 1, while 02:00:00:00:00:01 passes.
  if (out.mac[0] & 1) {
    HAVLO_LOG(kLogError, "Invalid unicast MAC provided in address binding message");
    return false;
  }
  return true;
}

void CIFConfig::HandleCIFUpdateMsg(const db::UuidMsg& lspId, const db::LogSwitchPortAttachmentMsg& attachment,
                                   const db::LogSwitchPortConfigMsg& bindings) {
  const xal::wft::WorkflowUtil trace("CIFConfig.HandleCIFUpdateMsg", xal::wft::TraceLevel{3});
  CIFInfo info;
  if (!ParseCIFVifMessage(attachment.vif(), bindings, info)) return;
  UpdateCIFPort(Uuid(lspId).ToString(), info);
}

// Maps a host VIF to the ID of the logical port it is attached to. An empty string means that
// there is no config table or no attachment, and callers use it as the test for "host VM not
// connected".
std::string CIFConfig::VmPortOf(const std::string& hostVifId) {
  db::UuidMsg vmPort;
  if (configTable_ == nullptr || !configTable_->FindLogSwitchPortIdByAttachment(hostVifId, &vmPort)) return {};
  return Uuid(vmPort).ToString();
}

// Merges info into the stored entry and sends a container record only when something changed.
// False covers three cases: nothing changed, the host VIF has no port yet, or the send failed. In
// the second case the entry stays stored, and AddCIFPort sends it once the host VIF shows up,
// because it looks entries up by hostVifId.
bool CIFConfig::UpdateCIFPort(const std::string& portId, const CIFInfo& info) {
  const xal::wft::WorkflowUtil trace("CIFConfig.UpdateCIFPort", xal::wft::TraceLevel{3});
  xal::wft::WorkflowUtil::SetCurSpanTag("LSP-ID", portId);
  // emplace leaves an existing entry untouched, so the branch below still sees the old values and
  // can compare them field by field with the new ones.
  auto [it, inserted] = _cifPortList.emplace(portId, info);
  if (inserted) {
    HAVLO_LOG(kLogInfo, "Add CIF port %1, hostVIFID %2", Esc(portId), Esc(info.hostVifId));
  } else {
    CIFInfo& e = it->second;
    bool changed = false;
    if (e.hostVifId != info.hostVifId) {
      if (!VmPortOf(e.hostVifId).empty()) {
        HAVLO_LOG(kLogInfo, "CIF %1 on port %2 moves from host VM VIF %3 to %4", Esc(info.cifId), Esc(portId),
                  Esc(e.hostVifId), Esc(info.hostVifId));
        // The deletion has to go out while the entry still holds the old CIF ID, which is
        // overwritten a few lines further down. It is sent only if the old host VIF still has a
        // port.
        SendPortDeletion(portId, e.cifId);
      }
      e.hostVifId = info.hostVifId;
      // A mark set for the old host VIF says nothing about the new one, so the move clears it. The
      // full record for the new host is sent at the end of this method.
      e.outOfSync = false;
      changed = true;
    }
    if (e.cifId != info.cifId) e.cifId = info.cifId, changed = true;
    if (e.vlan != info.vlan) e.vlan = info.vlan, changed = true;
    if (std::memcmp(e.mac, info.mac, 6) != 0) {
      std::memcpy(e.mac, info.mac, 6);
      if (AddressesDiffer(e.addresses, info.addresses)) e.addresses = info.addresses;
      changed = true;
    } else if (AddressesDiffer(e.addresses, info.addresses)) {
      e.addresses = info.addresses;
      changed = true;
    }
    if (!changed) {
      HAVLO_LOG(kLogTrace, "No change for CIF %1 on port %2", Esc(info.cifId), Esc(portId));
      return false;
    }
    HAVLO_LOG(kLogInfo, "Update CIF %1 on port %2, hostVIFID %3", Esc(e.cifId), Esc(portId), Esc(e.hostVifId));
  }
  // Looked up only after the merge, so after a move this is the port of the new host VIF and not
  // that of the old one.
  const std::string vmPort = VmPortOf(it->second.hostVifId);
  if (vmPort.empty()) {
    HAVLO_LOG(kLogError, "Host VM VIF %1 not connected for CIF %2 on port %3", Esc(it->second.hostVifId),
              Esc(it->second.cifId), Esc(portId));
    return false;
  }
  return SendCIFUpdate(portId, vmPort);
}

ContainerRecord CIFConfig::BuildContainerRecord(const std::string& portId, const CIFInfo& info,
                                                const std::string& vmPortId) const {
  ContainerRecord r;
  r.cifId = info.cifId;
  r.portId = portId;
  r.vmPortId = vmPortId;
  r.vmVifId = info.hostVifId;
  r.vlanId = info.vlan;
  std::memcpy(r.mac, info.mac, 6);
  r.ipMacs = info.addresses;
  return r;
}

bool CIFConfig::SendCIFUpdate(const std::string& portId, const std::string& vmPortId) {
  auto it = _cifPortList.find(portId);
  if (it == _cifPortList.end()) return false;
  std::list<ContainerRecord> records{BuildContainerRecord(portId, it->second, vmPortId)};
  if (!encoder_.SendContainerUpdate(records)) {
    HAVLO_LOG(kLogError, "Failed to send CIF update message for %1", Esc(portId)).AddTag("errorCode:LCP00502");
    return false;
  }
  return true;
}

// Packs the records of several CIF ports that share one VM port into a single message. IDs without
// an entry are skipped, so the message can hold fewer records than portIds has names.
bool CIFConfig::SendCIFUpdateForVMPort(const std::list<std::string>& portIds, const std::string& vmPortId) {
  std::list<ContainerRecord> records;
  for (const std::string& id : portIds) {
    auto it = _cifPortList.find(id);
    if (it != _cifPortList.end()) records.push_back(BuildContainerRecord(id, it->second, vmPortId));
  }
  if (!encoder_.SendContainerUpdate(records)) {
    HAVLO_LOG(kLogError, "Failed to send CIF update message for VM port %1", Esc(vmPortId)).AddTag("errorCode:LCP00502");
    return false;
  }
  return true;
}

bool CIFConfig::SendPortDeletion(const std::string& portId, const std::string& cifId) {
  QVSEntityUpdate update;
  update.entityType = 1;
  update.op = kcp::kOpDelete;
  // Indexing the map creates an entity with no properties, and the ID alone names what is to be
  // deleted. The entity key is the CIF ID; portId serves just for the log lines.
  update.entities[cifId];
  if (!encoder_.SendQVSEntityUpdate(update)) {
    HAVLO_LOG(kLogError, "Failed to send port deletion message for %1", Esc(portId)).AddTag("errorCode:LCP00502");
    return false;
  }
  HAVLO_LOG(kLogInfo, "Sent port deletion message for %1", Esc(portId));
  return true;
}

// The converter's port delete passes whether the port was in its port list: a port that holds
// no CIF entry is a VM's own port, whose entity (its VIF) must not be deleted here.
void CIFConfig::DeleteCIFPort(const std::string& portId, bool /*sendIfAbsent*/, const std::string& expectedCifId) {
  // Without an entry nothing is sent, so a repeated delete is harmless. A differing expectedCifId
  // is only logged: the deletion names the CIF ID that was stored, since that is the one earlier
  // records carried.
  auto it = _cifPortList.find(portId);
  if (it == _cifPortList.end()) return;
  HAVLO_LOG(kLogInfo, "Delete CIF port [%1]", Esc(portId));
  const std::string cifId = it->second.cifId;
  if (!expectedCifId.empty() && expectedCifId != cifId) {
    HAVLO_LOG(kLogError, "CIF mismatch %1 to %2", Esc(expectedCifId), Esc(cifId));
  }
  // The CIF ID was copied above because the erase destroys the entry. portId is still used
  // afterwards, so a caller must not pass a reference to the map's own key; the callers here pass
  // strings held elsewhere.
  _cifPortList.erase(it);
  SendPortDeletion(portId, cifId);
}

void CIFConfig::AddChildSegmentPort(const std::string& vmPortId, const std::string& vmVifId,
                                    const std::string& childSwitchId, uint16_t vlan) {
  // Both IDs are the parent's ID plus the VLAN, so VM port P with VLAN 100 gives the key P_100.
  // The '_' is what IsChildSegmentPort, GetChildSegmentParent and ResyncChildSegmentPort later
  // split on, so the format must stay the same in all of them.
  const std::string portId = vmPortId + "_" + std::to_string(vlan);
  const std::string cifId = vmVifId + "_" + std::to_string(vlan);
  HAVLO_LOG(kLogInfo, "Create child segment port with vmPortID %1, vmVifID %2,child LS %3, vlan %4", Esc(vmPortId),
            Esc(vmVifId), Esc(childSwitchId), vlan);
  CIFInfo info;
  info.cifId = cifId;
  info.hostVifId = vmVifId;
  info.vlan = vlan;
  info.childSwitchId = childSwitchId;
  auto [it, inserted] = _cifPortList.emplace(portId, info);
  if (!inserted) {
    CIFInfo& e = it->second;
    if (e.hostVifId != vmVifId) {
      HAVLO_LOG(kLogInfo, "Failed to move CIF %1 and child port %2 from host VM VIF %3 to %4", Esc(cifId),
                Esc(portId), Esc(e.hostVifId), Esc(vmVifId));
    }
    bool changed = false;
    if (e.cifId != cifId) e.cifId = cifId, changed = true;
    if (e.vlan != vlan) e.vlan = vlan, changed = true;
    if (!changed) {
      HAVLO_LOG(kLogTrace, "No change for CIF %1 on child segment port %2", Esc(cifId), Esc(portId));
      return;
    }
    HAVLO_LOG(kLogInfo, "Update child LS %1 CIF %2 on child segment port %3, hostVIFID %4", Esc(childSwitchId),
              Esc(cifId), Esc(portId), Esc(e.hostVifId));
  } else {
    HAVLO_LOG(kLogInfo, "Add child port %1, hostVIFID %2 with child LS %3", Esc(portId), Esc(vmVifId),
              Esc(childSwitchId));
  }
  // The parent port ID is passed in directly, so unlike UpdateCIFPort this path needs no
  // attachment lookup. An unchanged entry has already returned above and reaches neither the
  // encoder nor the convertor.
  SendCIFUpdate(portId, vmPortId);
  if (convertor_) convertor_->UpdateChildSegmentPortLSID(cifId, portId, childSwitchId);
}

// Drops the list entry without telling the data plane. DeleteChildSegmentPorts, by contrast, goes
// through DeleteCIFPort and also sends the deletion.
void CIFConfig::DeleteChildSegmentPort(const std::string& vmPortId, const std::string& /*vmVifId*/, uint16_t vlan) {
  const std::string portId = vmPortId + "_" + std::to_string(vlan);
  if (_cifPortList.erase(portId) != 0) {
    HAVLO_LOG(kLogInfo, "Delete child segment port [%1] from cif list", Esc(portId));
  }
}

void CIFConfig::DeleteChildSegmentPorts(const std::string& vmPortId, const std::string& vmVifId, uint16_t vlan) {
  DeleteCIFPort(vmPortId + "_" + std::to_string(vlan), false, vmVifId + "_" + std::to_string(vlan));
}

// A child port ID is a UUID, the first '_' and a run of digits. IDs without '_' are the normal
// case and return false silently; only an ID that has the separator but breaks the format is
// logged as an error.
bool CIFConfig::IsChildSegmentPort(const std::string& portId) {
  const size_t cut = portId.find('_');
  if (cut == std::string::npos) return false;
  const std::string prefix = portId.substr(0, cut);
  const std::string suffix = portId.substr(cut + 1);
  uint64_t hi, lo;
  if (!ParseUuidText(prefix, hi, lo)) {
    HAVLO_LOG(kLogDebug, "UUID FromString failed, error: %1", Esc(prefix));
    HAVLO_LOG(kLogError, "Child segment port %1 has invalid prefix %2", Esc(portId), Esc(prefix));
    return false;
  }
  if (!IsDigits(suffix)) {
    HAVLO_LOG(kLogError, "Child segment port %1 has invalid suffix %2", Esc(portId), Esc(suffix));
    return false;
  }
  return true;
}

bool CIFConfig::KnowsPort(const std::string& portId) {
  return _cifPortList.count(portId) != 0 || IsKnownLattixPort(portId);
}

bool CIFConfig::KnowsAnyPort() { return !_cifPortList.empty() || !pyxnics_.empty() || !lattixVifs_.empty(); }

// Beyond the text format, the child must be in the list. When the result is false, *vmPortId is
// left as it was.
bool CIFConfig::GetChildSegmentParent(const std::string& childPortId, std::string* vmPortId) {
  const size_t cut = childPortId.find('_');
  if (cut == std::string::npos || cut == 0 || _cifPortList.count(childPortId) == 0) return false;
  *vmPortId = childPortId.substr(0, cut);
  return true;
}

std::string CIFConfig::ChildSegmentSwitch(const std::string& childPortId) {
  auto it = _cifPortList.find(childPortId);
  return it == _cifPortList.end() ? std::string() : it->second.childSwitchId;
}

// Joins the filters that apply to this CIF, the kDfwFilter name first. With neither excluded the
// result is both names with ';' between them; with the first excluded it is kSiFilter without a
// separator; with both excluded it is empty.
std::string CIFConfig::FilterList(const CIFInfo& info) const {
  std::string list;
  if (!dfwExcludeAll_ && dfwExclusions_.count(info.cifId) == 0) list = kDfwFilter;
  if (!siExcludeAll_ && siExclusions_.count(info.cifId) == 0) list += (list.empty() ? "" : ";") + std::string(kSiFilter);
  return list;
}

bool CIFConfig::SetCIFPortProperty(const std::string& portKey, QVSEntityUpdate& out) {
  return SetCIFPortProperty(portKey, OPERATION_UPDATE, out);
}

// Adds the properties of one port to out and can be called with an update that already holds
// others. False means that out was not touched: the port is unknown, is a child segment port, or
// has no entity ID in the convertor. The op and entity type apply to the whole message, so one
// update cannot mix deletes with updates.
bool CIFConfig::SetCIFPortProperty(const std::string& portId, uint32_t op, QVSEntityUpdate& out) {
  std::list<KCPProperty> props;
  if (IsKnownLattixPort(portId)) {
    BuildLattixPortProperties(portId, op, props);
  } else {
    auto it = _cifPortList.find(portId);
    if (it == _cifPortList.end()) {
      HAVLO_LOG(kLogWarn, "Port[%1] is not existing in _cifPortList", Esc(portId));
      return false;
    }
    if (portId.find('_') != std::string::npos) {
      HAVLO_LOG(kLogInfo, "Don't set dfw property for child segment Port[%1]", Esc(portId));
      return false;
    }
    std::string value;
    if (op == OPERATION_UPDATE) {
      const std::string list = FilterList(it->second);
      HAVLO_LOG(kLogInfo, "CIF %1 property is set to %2", Esc(it->second.cifId), list);
      // The value carries a terminating NUL as part of its bytes. Even an empty filter list is
      // therefore sent as one byte, which sets it apart from the zero-length value used for a
      // delete.
      value = list + std::string(1, '\0');
    }
    props.push_back({kFilterProperty, value});
  }
  if (convertor_ == nullptr) return false;
  const std::string entity = convertor_->GetPortInfo(portId);
  if (entity.empty()) return false;
  std::list<KCPProperty>& target = out.entities[entity].props;
  // Each property is inserted at its sorted place, by type and then by value.
  // BuildLattixPortProperties delivers types 161, 62, 1, 201, 101 for a VIF port, and an empty
  // target ends up as 1, 62, 101, 161, 201. The scan relies on target being sorted already.
  for (KCPProperty& p : props) {
    auto pos = target.begin();
    while (pos != target.end() && (pos->type < p.type || (pos->type == p.type && pos->value < p.value))) ++pos;
    target.insert(pos, std::move(p));
  }
  out.entityType = 1;
  out.op = op == OPERATION_DELETE ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

void CIFConfig::GetChildSegmentPorts(std::list<std::string>* containerVifIds) {
  // Every attachment of the cache, read at the first port that asks (none when no port does).
  std::optional<std::set<std::string>> attachments;
  const auto attached = [&](const std::string& vifId) XAL_REQUIRES(processMutex) {
    if (!attachments) {
      attachments.emplace();
      if (configTable_) configTable_->GetAllAttachmentIds(&*attachments);
    }
    return attachments->count(vifId) != 0;
  };
  for (const auto& [portId, info] : _cifPortList) {
    // The child test comes first, so a list made up of child ports never loads the attachments.
    // Other ports count only while their host VIF is attached. What is collected is the CIF ID,
    // not the port ID.
    if (IsChildSegmentPort(portId) || attached(info.hostVifId)) containerVifIds->push_back(info.cifId);
  }
}

// Called for a VIF with its current port: every CIF entry hosted by that VIF is sent again with
// this port as parent, including entries that UpdateCIFPort could only store.
void CIFConfig::AddCIFPort(const VifInfo& vif) {
  auto lx = lattixVifs_.find(vif.vifId);
  if (lx != lattixVifs_.end() && lx->second.portId != "lx-" + vif.portId) {
    HAVLO_LOG(kLogInfo, "Host VIF %1 change port ID from %2 to %3", Esc(vif.vifId), Esc(lx->second.portId.substr(3)),
              Esc(vif.portId));
    // Old and new entry share the CIF ID "lx-" plus the VIF ID, so the deletion must go out before
    // the new record, or it would remove what was just added. It also needs the old port ID, which
    // the next line overwrites.
    DeleteCIFPort(lx->second.portId, false, {});
    lx->second.portId = "lx-" + vif.portId;
    // Only stored here, not sent: its hostVifId equals vif.vifId, so the loop below picks it up
    // and it travels in the same message as the VIF's other ports.
    if (_cifPortList.emplace(lx->second.portId, BuildLattixVifCIFInfo(lx->second)).second) {
      HAVLO_LOG(kLogInfo, "Add CIF port %1, hostVIFID %2", Esc(lx->second.portId), Esc(vif.vifId));
    }
  }
  std::list<std::string> ports;
  for (const auto& [portId, info] : _cifPortList)
    if (info.hostVifId == vif.vifId) ports.push_back(portId);
  if (!ports.empty()) SendCIFUpdateForVMPort(ports, vif.portId);
  SendLattixPyxnicVifState(vif.vifId, true);
}

// The ID can name a CIF or a host VIF. A matching CIF is marked alone and ends the search; only if
// there is none is the ID taken as a host, and then all CIFs on it are marked. ResyncCIFPort later
// works through the marks.
void CIFConfig::SetCIFOutOfSync(const std::string& vifId) {
  for (auto& [portId, info] : _cifPortList) {
    if (info.cifId == vifId) {
      info.outOfSync = true;
      HAVLO_LOG(kLogInfo, "CIF port %1 is out of sync with DP", Esc(portId));
      return;
    }
  }
  for (auto& [portId, info] : _cifPortList) {
    if (info.hostVifId != vifId) continue;
    info.outOfSync = true;
    HAVLO_LOG(kLogInfo, "CIF %1 is set out of sync when its host VM port %2 is set of of sync", Esc(info.cifId),
              Esc(vifId));
  }
}

void CIFConfig::ClearPortSyncFlags(const std::string& hostVifId) {
  for (auto& [portId, info] : _cifPortList)
    if (info.hostVifId == hostVifId) info.outOfSync = false;
  SendLattixPyxnicVifState(hostVifId, false);
}

void CIFConfig::ClearAllSyncFlags() {
  for (auto& [portId, info] : _cifPortList) info.outOfSync = false;
}

// Sends a marked port in two steps, first the container record and then its properties as a full
// sync. The mark is cleared only when both went out, so a port that fails or whose host is not
// attached stays marked and is tried again at the next call. With all set, unmarked ports are sent
// too.
void CIFConfig::ResyncCIFPort(bool all) {
  for (auto& [portId, info] : _cifPortList) {
    if (!info.outOfSync && !all) continue;
    if (IsChildSegmentPort(portId)) {
      if (ResyncChildSegmentPort(portId, info.childSwitchId)) info.outOfSync = false;
      continue;
    }
    const std::string vmPort = VmPortOf(info.hostVifId);
    if (vmPort.empty()) {
      HAVLO_LOG(kLogInfo, "Host VM VIF not connected for CIF port %1", Esc(portId));
      continue;
    }
    HAVLO_LOG(kLogDebug, "CIF port [%1] reSync", Esc(portId));
    if (!SendCIFUpdate(portId, vmPort) || convertor_ == nullptr) continue;
    QVSEntityUpdate update;
    if (!convertor_->BuildPortPropertyUpdate(portId, 3, OPERATION_UPDATE, update)) {
      HAVLO_LOG(kLogWarn, "Failed to build portSync msg for port [%1]", Esc(portId));
      continue;
    }
    // The builder was asked for an ordinary update, so the operation is replaced before sending to
    // make this a full sync.
    update.op = kcp::kOpFullSync;
    if (!encoder_.SendQVSEntityUpdate(update)) {
      HAVLO_LOG(kLogWarn, "Failed to build dataplane port property update msg for port [%1]", Esc(portId));
      continue;
    }
    HAVLO_LOG(kLogDebug, "OnResyncProperty Enqueue port reSync");
    info.outOfSync = false;
  }
}

bool CIFConfig::ResyncChildSegmentPort(const std::string& childPortId, const std::string& childSwitchId) {
  HAVLO_LOG(kLogDebug, "Child segment port [%1] reSync", Esc(childPortId));
  const size_t cut = childPortId.find('_');
  if (cut == std::string::npos || cut < 1) {
    HAVLO_LOG(kLogError, "Failed to vm port id by child segment port [%1]", Esc(childPortId));
    return false;
  }
  // The parent port ID is the text before '_', so P_100 is sent with parent P and no attachment
  // lookup is made. False keeps the caller's out-of-sync mark, even if the container record itself
  // went out.
  if (!SendCIFUpdate(childPortId, childPortId.substr(0, cut)) || convertor_ == nullptr) return false;
  QVSEntityUpdate update;
  if (!convertor_->BuildChildSegmentPortPropUpdate(childPortId, childSwitchId, OPERATION_UPDATE, update)) {
    HAVLO_LOG(kLogWarn, "Failed to build fullsync msg for child segmentport [%1]", Esc(childPortId));
    return false;
  }
  update.op = kcp::kOpFullSync;
  if (!encoder_.SendQVSEntityUpdate(update)) {
    HAVLO_LOG(kLogWarn, "Failed to send property fullsync msg forchild segment port [%1]", Esc(childPortId));
    return false;
  }
  HAVLO_LOG(kLogDebug, "Sent property fullsync msg for child segment port [%1]", Esc(childPortId));
  return true;
}

// Sends the CIF IDs hosted by one VIF as a complete list. With no match the empty list is still
// sent.
void CIFConfig::SendPortContainerList(const std::string& hostVifId) {
  std::list<std::string> ids;
  for (const auto& [portId, info] : _cifPortList)
    if (info.hostVifId == hostVifId) ids.push_back(info.cifId);
  encoder_.SendPortContainerListUpdate(ids, hostVifId);
}

}  // namespace Havlo
