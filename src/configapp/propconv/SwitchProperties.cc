// Logical-switch properties: realised on every port of the switch.
#include <algorithm>
#include <iterator>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortProperties.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using portlist::BySwitch;

// Builds the switch's record once per port and gathers the results in one message. It returns true
// with type and op set even when the switch has no port or no port gave a property, so
// out.entities may be empty.
bool QVSPropConvertor::HandleLSPropertyUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                              const std::string& value, QVSEntityUpdate& out) {
  HAVLO_LOG(kLogDebug, "Get logical switch update message");
  const std::string sw = id.ToString();
  // Collect first: the handlers may re-index records of the list.
  std::vector<LogSwitchPortInfo> ports;
  auto range = portList.get<BySwitch>().equal_range(sw);
  for (auto it = range.first; it != range.second; ++it) ports.push_back(*it);
  // A trunk's delete is not sent as a delete: BuildLSPropertyForPort answers it with NoVlanRecord,
  // a value that has to be written to the port. That message goes out as an update, and a block
  // record can stay in it.
  const bool deleting = op == OPERATION_DELETE && type != Prop::LS_VLAN_TRUNK;
  QVSEntityUpdate blocks;
  for (const auto& p : ports) {
    // A child segment port is addressed by its own port id, another port by its logical port id.
    // An empty key skips that port alone; the rest of the switch is still handled.
    const std::string key = cifConfig->IsChildSegmentPort(p.portID) ? p.portID : p.lspID;
    if (key.empty()) {
      HAVLO_LOG(kLogInfo, "No LSPID when updating LSProperty(LS %1) for QVPort %2", Outside(sw), Outside(p.portID.str()));
      continue;
    }
    KCPPropertyList list;
    if (!BuildLSPropertyForPort(key, id, op, type, value, list)) continue;
    // A block is a value to set and has no place in a delete message, so it leaves the list here.
    // A property type without a case in BuildLSPropertyForPort returns true with nothing added,
    // hence the test for content below.
    if (deleting) MoveBlocksOutOfDelete(key, list, blocks);
    if (!list.empty()) GetPortInfoByLSP(key, list, out.entities);
  }
  // The blocks go first: no port is left unblocked without its segment.
  SendPortBlocks(blocks);
  out.entityType = 1;
  out.op = deleting ? kcp::kOpDelete : kcp::kOpUpdate;
  return true;
}

void QVSPropConvertor::MoveBlocksOutOfDelete(const std::string& portKey, KCPPropertyList& list,
                                             QVSEntityUpdate& blocks) {
  KCPPropertyList moved;
  for (auto it = list.begin(); it != list.end();) {
    // The successor is taken before the splice: a spliced node keeps its iterator but then belongs
    // to moved, and stepping on from it would leave this list.
    auto next = std::next(it);
    if (it->type == portprop::kBlock) moved.splice(moved.end(), list, it);
    it = next;
  }
  if (!moved.empty()) MovePortProperties(portKey, moved, blocks.entities);
}

// Sends at once, as an update, while the delete itself is only filled into out for the caller of
// HandleLSPropertyUpdate. That is what puts the blocks ahead of it.
void QVSPropConvertor::SendPortBlocks(QVSEntityUpdate& blocks) {
  if (blocks.entities.empty()) return;
  blocks.entityType = 1;
  blocks.op = kcp::kOpUpdate;
  if (kcpConvertor.SendQVSEntityUpdate(blocks)) {
    HAVLO_LOG(kLogDebug, "QvsPropConvertor sent BLOCK msg to data plane");
  }
}

// Returns false when the port needs no message for this record. A deleted VNI, VLAN, replication
// mode or teaming policy is built from the removed record just as an update is; the op of the
// caller's message then tells setting from removing.
bool QVSPropConvertor::BuildLSPropertyForPort(const std::string& portKey, const Uuid& switchId, const Operation& op,
                                              const PropertyType& propType, const std::string& value,
                                              KCPPropertyList& out) {
  db::LogSwitchConfigMsg ls;
  ls.ParseFromString(value);
  switch (propType) {
    case Prop::LS_VNI:
      out.push_back({portprop::kVni, portprop::Be32Value(ls.vni())});
      BlockPortIfNoVlanOrVni(portKey, switchId, op, propType, out);
      HAVLO_LOG(kLogDebug, "Update vni %1", ls.vni());
      return true;
    case Prop::LS_REPLICATION_MODE:
      out.push_back({portprop::kReplicationMode, portprop::ReplicationModeValue(ls.replication_mode())});
      HAVLO_LOG(kLogDebug, "Update replication_mod %1", ls.replication_mode());
      return true;
    case Prop::LS_VLAN:
      out.push_back({portprop::kVlan, portprop::VlanRecord(static_cast<uint16_t>(ls.vlan()))});
      HAVLO_LOG(kLogDebug, "Update vlanId on async switch %1", ls.vlan());
      BlockPortIfNoVlanOrVni(portKey, switchId, op, propType, out);
      return true;
    case Prop::LS_VLAN_TRUNK: {
      if (op == OPERATION_UPDATE) {
        if (ls.vlan_trunk().ranges_size() == 0) {
          HAVLO_LOG(kLogDebug, "empty trunk vlan is received");
          return false;
        }
        // All ranges go into one trunk record: 10-20 and 30-30 give a single kVlan property, not
        // two that would replace each other.
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
        for (const auto& r : ls.vlan_trunk().ranges()) {
          HAVLO_LOG(kLogDebug, "Update trunk vlan on async switch start %1, end %2", r.start(), r.end());
          ranges.emplace_back(static_cast<uint16_t>(r.start()), static_cast<uint16_t>(r.end()));
        }
        out.push_back({portprop::kVlan, portprop::TrunkRecord(ranges)});
        BlockPortIfNoVlanOrVni(portKey, switchId, op, propType, out);
        return true;
      }
      std::string vlan;
      // VLAN and trunk share the kVlan property. While the switch still has an LS_VLAN record,
      // removing the trunk must not wipe that VLAN, so the no-VLAN record is built only when none
      // is found.
      if (GetSwitchDesired(switchId, Prop::LS_VLAN, &vlan)) return false;
      out.push_back({portprop::kVlan, portprop::NoVlanRecord()});
      BlockPortIfNoVlanOrVni(portKey, switchId, op, propType, out);
      return true;
    }
    case Prop::LS_UPLINK_TEAMING_POLICY:
      out.push_back({portprop::kTeamingPolicy, portprop::TextValue(ls.uplink_teaming_policy())});
      return true;
    case Prop::LS_ADMIN_STATE_UP:
      // Stopped here because BuildLSAdminStateProperty does not look at op and would build a block
      // out of a deleted "down" record.
      if (op == OPERATION_DELETE) {
        HAVLO_LOG(kLogDebug, "Ignore logical switch admin state DELETE operation");
        return false;
      }
      return BuildLSAdminStateProperty(portKey, ls, out);
    case Prop::LS_EXTRA_CONFIGS:
      return BuildLSExtraConfigForPort(portKey, switchId, op, ls, out);
    default:
      return true;
  }
}

// Adds a block when a delete takes the last of VNI, VLAN and trunk from the switch. The type being
// deleted is not looked up, only the other two: deleting LS_VLAN while LS_VNI is found adds
// nothing, and with neither LS_VNI nor LS_VLAN_TRUNK found it adds kBlock true.
void QVSPropConvertor::BlockPortIfNoVlanOrVni(const std::string& portKey, const Uuid& switchId, const Operation& op,
                                              const PropertyType& propType, KCPPropertyList& out) {
  if (op != OPERATION_DELETE) return;
  PropertyType others[2];
  switch (propType) {
    case Prop::LS_VNI: others[0] = Prop::LS_VLAN, others[1] = Prop::LS_VLAN_TRUNK; break;
    case Prop::LS_VLAN: others[0] = Prop::LS_VLAN_TRUNK, others[1] = Prop::LS_VNI; break;
    case Prop::LS_VLAN_TRUNK: others[0] = Prop::LS_VLAN, others[1] = Prop::LS_VNI; break;
    default: return;
  }
  std::string value;
  for (PropertyType t : others)
    if (GetSwitchDesired(switchId, t, &value)) return;
  out.push_back({portprop::kBlock, portprop::BoolValue(true)});
  HAVLO_LOG(kLogInfo, "Remove vlan or vni, block port [%1]", Outside(portKey));
}

bool QVSPropConvertor::BuildLSAdminStateProperty(const std::string& portKey, const db::LogSwitchConfigMsg& ls,
                                                 KCPPropertyList& out) {
  HAVLO_LOG(kLogDebug, "Get logical switch admin state %1 message for port [%2]", ls.admin_state_up() ? "UP" : "DOWN",
            Outside(portKey));
  if (ls.admin_state_up()) return false;
  out.push_back({portprop::kBlock, portprop::BoolValue(true)});
  HAVLO_LOG(kLogInfo, "LS admin state down, block port [%1]", Outside(portKey));
  return true;
}

// Puts nothing into out, hence the false; the effect is the hook call. On a delete, value has to
// carry the type being removed, because that type is what is compared with 3.
bool QVSPropConvertor::HandleLSTypeUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                          const std::string& value, QVSEntityUpdate& /*out*/) {
  db::LogSwitchConfigMsg ls;
  ls.ParseFromString(value);
  if (type != Prop::LS_TYPE) {
    HAVLO_LOG(kLogInfo, "HandleLSTypeUpdate: Unsupported property type %1", type);
  }
  if (ls.has_type()) {
    // A service-plane switch no more: its SPF ports are detached and blocked.
    if (op == OPERATION_DELETE && ls.type() == 3 && spfHooks_.switchLeft) spfHooks_.switchLeft(id);
    HAVLO_LOG(kLogInfo, "HandleLSTypeUpdate: ls-type %1, op %2", ls.type(),
              op == OPERATION_UPDATE ? "UPDATE" : "DELETE");
  }
  return false;
}

// Works as HandleLSTypeUpdate does, for the sub-type. When both records of one switch are deleted,
// each handler can call the hook, so switchLeft may see the same id twice.
bool QVSPropConvertor::HandleLSSubTypeUpdate(const Uuid& id, const Operation& op, const PropertyType& type,
                                             const std::string& value, QVSEntityUpdate& /*out*/) {
  db::LogSwitchConfigMsg ls;
  ls.ParseFromString(value);
  if (type != Prop::LS_SP_SUBTYPE) {
    HAVLO_LOG(kLogInfo, "HandleLSSubTypeUpdate: Unsupported property type %1", type);
  }
  if (ls.has_sp_subtype()) {
    // Sub-type 2 gone: the switch serves no SPF port (a record without sub-type still would).
    if (op == OPERATION_DELETE && ls.sp_subtype() == 2 && spfHooks_.switchLeft) spfHooks_.switchLeft(id);
    HAVLO_LOG(kLogInfo, "HandleLSSubTypeUpdate: sub-type %1, op %2", ls.sp_subtype(),
              op == OPERATION_UPDATE ? "UPDATE" : "DELETE");
  }
  return false;
}

// Keeps lsAttachments and the child segment ports in step with a switch's attachment record. The
// switch that owns the record is the child; the id inside each attachment is taken as the parent,
// whose VNIC ports gain or lose a child segment port.
bool QVSPropConvertor::HandleLSAttachmentUpdate(const Uuid& id, const Operation& op, const PropertyType& /*type*/,
                                                const std::string& value, QVSEntityUpdate& /*out*/) {
  db::LogSwitchConfigMsg ls;
  ls.ParseFromString(value);
  const std::string child = id.ToString();
  if (!ls.has_attachment()) {
    HAVLO_LOG(kLogDebug, "LS %1 doesn't include attachment", Outside(child));
    return false;
  }
  for (const auto& a : ls.attachment().vlan_attachments()) {
    const std::string parent = Uuid(a.child_switch_id()).ToString();
    const uint32_t vlan = a.vlan_id();
    HAVLO_LOG(kLogInfo, "Handle child LS %1 with attachment vlan %2 parent LS %3, op %4", Outside(child), vlan, Outside(parent),
              op == OPERATION_UPDATE ? "UPDATE" : "DELETE");
    auto pair = std::find_if(lsAttachments.begin(), lsAttachments.end(),
                             [&](const LsAttachment& r) { return r.child == child && r.parent == parent; });
    // The parent's VNIC ports are copied out first, so that the cifConfig calls below do not run
    // while the index is being walked.
    std::vector<LogSwitchPortInfo> vnics;
    auto range = portList.get<BySwitch>().equal_range(parent);
    for (auto it = range.first; it != range.second; ++it)
      if (it->vifType == kVifVnic) vnics.push_back(*it);
    if (op == OPERATION_UPDATE) {
      // A refused attachment skips only itself. The check also has to precede the casts to 16
      // bits, where 65537 would turn into VLAN 1.
      if (!ValidateLSAttachment(child, parent, vlan)) continue;
      if (pair != lsAttachments.end()) {
        HAVLO_LOG(kLogInfo, "Old child LS [%1] and parent LS[%2] should have been deleted", Outside(child), Outside(parent));
      } else {
        lsAttachments.push_back({child, parent, static_cast<uint16_t>(vlan)});
      }
      for (const auto& p : vnics) cifConfig->AddChildSegmentPort(p.lspID, p.vifID, child, static_cast<uint16_t>(vlan));
    } else if (op == OPERATION_DELETE) {
      if (pair == lsAttachments.end()) {
        HAVLO_LOG(kLogDebug, "The entry doesn't exist in LS attachment map with child LS[%1] and parent LS[%2]", Outside(child),
                  Outside(parent));
        continue;
      }
      // Uses the VLAN stored with the pair, not the one in the deleted record, so the erase must
      // follow this loop.
      for (const auto& p : vnics) cifConfig->DeleteChildSegmentPorts(p.lspID, p.vifID, pair->vlan);
      lsAttachments.erase(pair);
    }
  }
  return false;
}

// A VLAN of one parent belongs to one child. With child A on VLAN 100 of parent P, child B on 100
// is refused and B on 200 passes. A on 100 passes again, so a repeated record still reaches the
// ports.
bool QVSPropConvertor::ValidateLSAttachment(const std::string& childId, const std::string& parentId, uint32_t vlan) {
  if (vlan < 1 || vlan > 4096) {
    HAVLO_LOG(kLogError, "Invalid LS attachment vlan ID %1 for child LS[%2] and Parent LS[%3] ", vlan, Outside(childId),
              Outside(parentId));
    return false;
  }
  for (const auto& r : lsAttachments) {
    if (r.parent != parentId || r.vlan != vlan) continue;
    if (r.child == childId) return true;
    HAVLO_LOG(kLogError, "Parent LS[%1] already has a child LS[%2] with vlan[%3], failed to add new child LS %4",
              Outside(parentId), r.child, vlan, Outside(childId));
    return false;
  }
  return true;
}

// Handles the end of a whole object, not of one property. A deleted switch has its ports detached
// and remembered under its id, so that RejoinOrphanedPorts can attach them if the switch is
// written again.
void QVSPropConvertor::HandleEntityDelete(uint32_t objectType, const Uuid& objectId) {
  const std::string text = objectId.ToString();
  if (objectType == ObjType::LOG_SWITCH_CONFIG) {
    // The switch's property records have removed what they gave its ports; the zero VLAN record
    // of a switch without VLAN or trunk has no record of its own and goes here.
    QVSEntityUpdate left;
    std::vector<std::string> vifs;
    auto range = portList.get<BySwitch>().equal_range(text);
    for (auto it = range.first; it != range.second; ++it) {
      // The ids are gathered first because SetSwitch below changes the key of the BySwitch index,
      // which would move records out of the range being walked.
      vifs.push_back(it->vifID);
      const std::string key = cifConfig->IsChildSegmentPort(it->portID) ? it->portID : it->lspID;
      KCPPropertyList vlan = {{portprop::kVlan, portprop::NoVlanRecord()}};
      if (!key.empty()) GetPortInfoByLSP(key, vlan, left.entities);
    }
    auto& byVif = portList.get<portlist::ByVifKey>();
    for (const auto& vif : vifs) {
      auto it = byVif.find(vif);
      if (it != byVif.end()) byVif.SetSwitch(it, PortListText());
    }
    if (!vifs.empty()) {
      // Sweeping before the new ids are added keeps the map from filling up with ports of earlier
      // deletes that are gone or have found another switch.
      SweepOrphanedVifs();
      auto& orphans = orphanedVifs_[text];
      orphans.insert(orphans.end(), vifs.begin(), vifs.end());
    }
    HAVLO_LOG(kLogInfo, "Delete logical switch [%1]", Outside(text));
    if (!left.entities.empty()) {
      left.entityType = 1;
      left.op = kcp::kOpDelete;
      kcpConvertor.SendQVSEntityUpdate(left);
    }
    return;
  }
  if (objectType == ObjType::LOG_SWITCH_PORT_CONFIG) {
    auto& byLsp = portList.get<portlist::ByLsp>();
    auto it = byLsp.find(text);
    std::string vif;
    const bool found = it != byLsp.end();
    if (found) {
      // Copied before DeleteCIFPort, so that nothing here reads the record after that call. An
      // unknown port is passed on too, with found false and an empty vif.
      vif = it->vifID;
      it->outOfSync = 0;
    }
    cifConfig->DeleteCIFPort(text, found, vif);
    return;
  }
  HAVLO_LOG(kLogDebug, "Ignore entity [%1] delete operation", Outside(text));
}

// True when the port has no switch now and its desired switch-ID record names switchText. The
// tests depend on their order: the lspID parse sets hi and lo before GetDesired uses them, and
// GetDesired fills value before it is parsed. On success value holds the raw record, which
// RejoinOrphanedPorts replays; after a false it may hold leftovers.
bool QVSPropConvertor::NamesSwitch(const LogSwitchPortInfo& r, const std::string& switchText, std::string* value) {
  uint64_t hi, lo;
  db::LogSwitchPortConfigMsg port;
  return r.lswitchID.empty() && r.lspID.Uuid(hi, lo) && GetDesired(Uuid(hi, lo), Prop::LSP_SWITCH_ID, value) &&
         port.ParseFromString(*value) && port.has_switch_id() && Uuid(port.switch_id()).ToString() == switchText;
}

// Forgets a vif whose port has left portList, has a switch again, or is meant for another switch.
// A switch with no vifs left loses its entry as well.
void QVSPropConvertor::SweepOrphanedVifs() {
  const auto& byVif = portList.get<portlist::ByVifKey>();
  std::string value;
  for (auto s = orphanedVifs_.begin(); s != orphanedVifs_.end();) {
    auto& vifs = s->second;
    vifs.erase(std::remove_if(vifs.begin(), vifs.end(),
                              [&](const std::string& vif) XAL_REQUIRES(processMutex) {
                                auto it = byVif.find(vif);
                                return it == byVif.end() || !NamesSwitch(*it, s->first, &value);
                              }),
               vifs.end());
    s = vifs.empty() ? orphanedVifs_.erase(s) : std::next(s);
  }
}

void QVSPropConvertor::RejoinOrphanedPorts(const Uuid& switchId) {
  auto found = orphanedVifs_.find(switchId.ToString());
  if (found == orphanedVifs_.end()) return;
  // The id is copied and the list moved out because the erase destroys both. Erasing before the
  // loop also means that code reached through Dispatch finds no entry left for this switch.
  const std::string text = found->first;
  const std::vector<std::string> vifs = std::move(found->second);
  orphanedVifs_.erase(found);
  const auto& byVif = portList.get<portlist::ByVifKey>();
  for (const auto& vif : vifs) {
    auto it = byVif.find(vif);
    std::string value;
    if (it == byVif.end() || !NamesSwitch(*it, text, &value)) continue;
    uint64_t hi = 0, lo = 0;
    it->lspID.Uuid(hi, lo);
    HAVLO_LOG(kLogInfo, "Logical port [%1] joins switch [%2] written again", Outside(it->lspID.str()), Outside(text));
    // As its switch-ID record would.
    Dispatch(Uuid(hi, lo), OPERATION_UPDATE, Prop::LSP_SWITCH_ID, value);
  }
}

// Follows two desired records: the port's switch-ID record names the switch, and that switch's
// segment path record gives the path to test. If either is absent or does not parse, the answer is
// false.
bool QVSPropConvertor::IsLbServicePort(const std::string& lspId) {
  std::string value;
  db::LogSwitchPortConfigMsg port;
  if (!GetDesired(lspId, Prop::LSP_SWITCH_ID, &value) || !port.ParseFromString(value) || !port.has_switch_id())
    return false;
  db::LogSwitchConfigMsg ls;
  if (!GetDesired(Uuid(port.switch_id()), Prop::LS_SEGMENT_PATH, &value) || !ls.ParseFromString(value)) return false;
  const std::string& path = ls.segment_path();
  auto endsWith = [&](const std::string& tail) {
    // The size test keeps the subtraction from wrapping round for a path shorter than the tail.
    // "/x/subnets/_services" matches, "/x/subnets/_services/y" does not.
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith("/subnets/_services") || endsWith("_ZEB_SUBNET--LB");
}

}  // namespace Havlo
