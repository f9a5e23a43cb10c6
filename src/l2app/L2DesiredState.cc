// The desired L2 state to the overlay module: VTEP groups and their associations with logical
// switches and routing domains, the FIB records of logical switches (VM IPs, VM MACs, VTEPs)
// and routing domains, the routing-domain join and leave messages, and the replay of a logical
// switch's FIB when its VNI joins.
#include <map>
#include <optional>
#include <utility>

#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/PBMsgToString.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

// The update sizes are fixed for the full member count, so a group with one member still takes the
// whole 597 or 1845 bytes. The member offsets in VtepGroupPB2TLV repeat the 21 used here; change
// them together.
constexpr size_t kGroupMembers = 16;
constexpr size_t kTepGroupMembers = 32;
constexpr size_t kGroupMemberSize = 36;
constexpr uint32_t kTepGroupType = 3;
constexpr size_t kGroupUpdateSize = 21 + kGroupMemberSize * kGroupMembers;    // 597
constexpr size_t kTepGroupUpdateSize = 21 + kVtepRecordSize * kTepGroupMembers;  // 1845
// In this size and those below, the leading number is the length of the fixed fields, and the
// entry is written right behind them. A builder that gains a field must move both its offsets and
// the size here.
constexpr size_t kGroupDeleteSize = 16;
constexpr size_t kLsAssocSize = 18;
constexpr size_t kRdAssocSize = 30;
constexpr size_t kVmMacRecordSize = 14 + kVmMacEntrySize;   // 54
constexpr size_t kVtepRecordUpdateSize = 14 + kVtepRecordSize;  // 71
constexpr size_t kRdVtepRecordSize = 27 + kVtepRecordSize;     // 84

// Starts a record with its type and its own total length, both 16-bit, so a size above 65535 would
// be cut; the largest one here is 1845. The buffer belongs to the caller until it is pushed onto a
// message list.
unsigned char* NewRecord(uint16_t dataType, size_t size) {
  unsigned char* r = AllocKernelMsg(size);
  PutBe16(r, dataType);
  PutBe16(r + 2, static_cast<uint16_t>(size));
  return r;
}

// A record of one VNI's entry: switch id, VNI and removed count (1 for a delete).
unsigned char* NewVniRecord(uint16_t dataType, size_t size, uint32_t vni, uint32_t switchId, uint32_t op) {
  unsigned char* r = NewRecord(dataType, size);
  PutBe32(r + 4, switchId);
  PutBe32(r + 8, vni);
  // This 16-bit count is the mark of a delete: the rest of the record is filled in the same way
  // for an update and a delete. The entry itself starts at offset 14, right behind it.
  PutBe16(r + 12, op == OPERATION_DELETE ? 1 : 0);
  return r;
}

// Takes the serialized label message, not the number as text. A parse failure is not reported, so
// the caller goes on with whatever label the message then holds.
uint32_t LabelOf(const std::string& vtepLabelValue) {
  db::VtepLabelMsg label;
  (void)label.ParseFromString(vtepLabelValue);
  return label.label();
}

// Copies at most 16 bytes, so an overlong address can't run into the next field. With a shorter
// string the remaining bytes of the field keep what they held.
void PutIpv6(unsigned char* at, const std::string& ipv6) { std::memcpy(at, ipv6.data(), std::min<size_t>(16, ipv6.size())); }

// The 36-byte member entry of a group whose type is not 3.
void PutGroupMember(unsigned char* m, const db::LogSwitchVtepEntryMsg& e) {
  const uint32_t label = e.vtep_label().label();
  const bool v4 = e.vtep_ip().has_ipv4();
  const bool v6 = e.vtep_ip().has_ipv6();
  // An entry with both address families gets the address type alone: the return comes before its
  // label, MAC and binding are written. The caller has already counted it, so it still takes up
  // its 36-byte slot.
  if (v4 && v6) {
    PutHost32(m + 16, kAddrBoth);
    HAVLO_LOG(kLogError, "Invalid VTEP label: %1, address type %2", label, kAddrBoth).AddTag("errorCode:LCP00019");
    return;
  }
  PutBe32(m, label);
  if (v4) PutBe32(m + 4, e.vtep_ip().ipv4());
  PutMac(m + 8, e.vtep_mac().mac());
  // Byte 14 is derived from the binding type: absent or 3 gives 2, 1 gives 1, 4 and 5 give 0.
  // Another value, say 2, is logged and leaves the byte untouched, while the rest of the entry is
  // still filled in.
  if (!e.has_tn_binding_type() || e.tn_binding_type() == 3) {
    m[14] = 2;
  } else if (e.tn_binding_type() == 1) {
    m[14] = 1;
  } else if (e.tn_binding_type() == 4 || e.tn_binding_type() == 5) {
    m[14] = 0;
  } else {
    HAVLO_LOG(kLogError, "Invalid VTEP encap type %1, IP: %2, label: %3", e.tn_binding_type(), e.vtep_ip().ipv4(),
              label)
        .AddTag("errorCode:LCP00019");
  }
  m[15] = static_cast<unsigned char>(e.vtep_flags());
  // The address type goes through PutHost32, unlike the label and the IPv4 address, which go
  // through PutBe32. The IPv6 address at 20 fills the entry to its end: 20 + 16 = 36.
  PutHost32(m + 16, v4 ? kAddrIpv4 : v6 ? kAddrIpv6 : kAddrNone);
  if (v6) PutIpv6(m + 20, e.vtep_ip().ipv6());
}

// A VTEP entry's 57-byte record after the record's fixed fields; false (logged) when the
// entry has no address or the record builder rejects it.
bool PutVtepRecord(unsigned char* at, const db::LogSwitchVtepEntryMsg& e) {
  // Checked before anything is written. The callers free the record on false, so a VTEP without an
  // address produces no message at all.
  if (!e.vtep_ip().has_ipv4() && !e.vtep_ip().has_ipv6()) {
    HAVLO_LOG(kLogError, "Invalid VTEP has no vtep ip,  label: %1", e.vtep_label().label()).AddTag("errorCode:LCP00019");
    return false;
  }
  return VtepEntryToRecord(at, e);
}

}  // namespace

// The global domain is the one with the nil UUID. Its id arrives as raw bytes, hence the
// conversion to text before the comparison.
bool L2AppImpl::IsGlobalRoutingDomain(const std::string& routingDomainId) {
  return UuidBytesToString(routingDomainId) == "00000000-0000-0000-0000-000000000000";
}

// ---- Builders ----

void L2AppImpl::VtepGroupPB2TLV(const std::string& vtepGroupValue, uint32_t switchId, uint32_t op, MsgList& out) {
  db::VtepGroupMsg group;
  (void)group.ParseFromString(vtepGroupValue);
  // A delete needs the label alone, so a group message with nothing else set will do;
  // VtepGroupByLabelPB2TLV relies on this. The fields at 8 and 10 hold 1 and 0 here, and 0 and 1
  // in an update.
  if (op == OPERATION_DELETE) {
    unsigned char* r = NewRecord(kDataVtepGroup, kGroupDeleteSize);
    PutBe32(r + 4, switchId);
    PutBe16(r + 8, 1);
    PutBe16(r + 10, 0);
    PutBe32(r + 12, group.label());
    out.push_back(r);
    return;
  }
  const bool tepGroup = group.group_type() == kTepGroupType;
  unsigned char* r = NewRecord(kDataVtepGroup, tepGroup ? kTepGroupUpdateSize : kGroupUpdateSize);
  PutBe32(r + 4, switchId);
  PutBe16(r + 8, 0);
  PutBe16(r + 10, 1);
  PutBe32(r + 12, group.label());
  r[16] = static_cast<unsigned char>(group.group_type());
  // A type 3 group gets the fixed values 2 and 0 in these two bytes; its own HA mode and
  // activeness protocol are not passed on.
  r[17] = tepGroup ? 2 : static_cast<unsigned char>(group.ha_mode());
  r[18] = tepGroup ? 0 : static_cast<unsigned char>(group.activeness_protocol());
  const size_t limit = tepGroup ? kTepGroupMembers : kGroupMembers;
  // Members past the limit are left out without a log. A group of another type than 3 with 20
  // entries is sent with its first 16, and the count byte says 16.
  const size_t n = std::min<size_t>(group.vtep_entries_size(), limit);
  r[20] = static_cast<unsigned char>(n);
  for (size_t i = 0; i < n; ++i) {
    const db::LogSwitchVtepEntryMsg& e = group.vtep_entries(static_cast<int>(i));
    // The two kinds of group differ in entry layout and stride. The third member (i = 2) starts at
    // 21 + 2 * 57 = 135 in a type 3 group and at 21 + 2 * 36 = 93 in another one.
    if (tepGroup)
      (void)VtepEntryToRecord(r + 21 + i * kVtepRecordSize, e);  // a rejected member stays as written, counted
    else
      PutGroupMember(r + 21 + i * kGroupMemberSize, e);
  }
  out.push_back(r);
}

// Turns a label into a group message. An update reads the group's body from the desired-state
// table and adds nothing to the list if it isn't there, so callers can't count on a message having
// been appended.
void L2AppImpl::VtepGroupByLabelPB2TLV(const std::string& vtepLabelValue, uint32_t switchId, uint32_t op,
                                       MsgList& out) {
  const uint32_t label = LabelOf(vtepLabelValue);
  if (op == OPERATION_DELETE) {
    // The delete is built from the label alone, without a lookup, so it also works once the table
    // no longer holds the group.
    db::VtepGroupMsg group;
    group.set_label(label);
    VtepGroupPB2TLV(group.SerializeAsString(), switchId, op, out);
    HAVLO_LOG(kLogInfo, "%1: VTEP GROUP (%2) Delete to DP", _name, label);
    return;
  }
  std::string value;
  // The group is looked up by its label twice over: as text for the object id and as a number for
  // the value key.
  const uint32_t property = L2::L2_VTEP_GROUP;
  const uint64_t key = label;
  if (!_l2Table || !_l2Table->GetDesiredPropertyByValueKey(std::to_string(label), &property, &key, &value)) {
    HAVLO_LOG(kLogError, "%1: VTEP GROUP (%2) does not exist", _name, label);
    return;
  }
  VtepGroupPB2TLV(value, switchId, op, out);
  HAVLO_LOG(kLogInfo, "%1: VTEP GROUP (%2) Update to DP", _name, label);
}

// Adds the association alone. Callers place it after the group's update and before the group's
// delete, so that the group is defined for as long as an association names it.
void L2AppImpl::LSVtepGroupAssocPB2TLV(const std::string& vtepLabelValue, uint32_t vni, uint32_t switchId,
                                       uint32_t op, MsgList& out) {
  unsigned char* r = NewRecord(kDataLsVtepGroup, kLsAssocSize);
  PutBe32(r + 4, switchId);
  PutBe32(r + 8, vni);
  PutBe16(r + 12, op == OPERATION_DELETE ? 1 : 0);
  PutBe32(r + 14, LabelOf(vtepLabelValue));
  out.push_back(r);
}

void L2AppImpl::RDVtepGroupAssocPB2TLV(const std::string& vtepLabelValue, const std::string& routingDomainId,
                                       uint32_t switchId, uint32_t op, MsgList& out) {
  db::UuidMsg id;
  (void)id.ParseFromString(routingDomainId);
  // The domain's UUID is written as two 64-bit halves, high half first. The removed count then
  // falls at 24 and the label at 26, which ends the record at 30.
  unsigned char* r = NewRecord(kDataRdVtepGroup, kRdAssocSize);
  PutBe32(r + 4, switchId);
  PutBe64(r + 8, id.hi());
  PutBe64(r + 16, id.lo());
  PutBe16(r + 24, op == OPERATION_DELETE ? 1 : 0);
  PutBe32(r + 26, LabelOf(vtepLabelValue));
  out.push_back(r);
}

// Adds exactly one record whatever the entry holds. ProcessL2DesiredStateUpdate depends on that
// when it takes the last element of the list as the record just built.
void L2AppImpl::VMMACUpdatePB2TLV(const std::string& macEntryValue, uint32_t vni, uint32_t switchId, uint32_t op,
                                  MsgList& out) {
  db::LogSwitchMacEntryMsg m;
  (void)m.ParseFromString(macEntryValue);
  unsigned char* r = NewVniRecord(kDataVmMac, kVmMacRecordSize, vni, switchId, op);
  // Offsets within the entry: MAC 0, VTEP MAC 6, IPv4 12, label 16, address type 20, IPv6 24. The
  // last one ends at 40, so the record is 14 + 40 = 54 bytes.
  unsigned char* e = r + 14;
  PutMac(e, m.mac().mac());
  PutMac(e + 6, m.vtep_mac().mac());
  PutBe32(e + 16, m.vtep_label());
  // A label that names no TEP group stands for the VTEP: no address goes with it.
  if (!m.has_vtep_label() || IsTepGroupLabel(m.vtep_label())) {
    const bool v4 = m.vtep_ip().has_ipv4();
    const bool v6 = m.vtep_ip().has_ipv6();
    PutBe32(e + 12, m.vtep_ip().ipv4());
    PutHost32(e + 20, v4 && v6 ? kAddrBoth : v4 ? kAddrIpv4 : v6 ? kAddrIpv6 : kAddrNone);
    if (v6) PutIpv6(e + 24, m.vtep_ip().ipv6());
  }
  out.push_back(r);
}

void L2AppImpl::VTEPUpdatePB2TLV(const std::string& vtepEntryValue, uint32_t vni, uint32_t switchId, uint32_t op,
                                 MsgList& out) {
  db::LogSwitchVtepEntryMsg e;
  (void)e.ParseFromString(vtepEntryValue);
  unsigned char* r = NewVniRecord(kDataVtepMbr, kVtepRecordUpdateSize, vni, switchId, op);
  if (!PutVtepRecord(r + 14, e)) {
    // A rejected record never reaches the list, so it has to be released here or it would leak.
    std::free(r);
    return;
  }
  out.push_back(r);
}

void L2AppImpl::RoutingVTEPUpdatePB2TLV(const std::string& vtepEntryValue, const std::string& routingDomainId,
                                        uint32_t switchId, bool isGlobal, uint32_t op, MsgList& out) {
  db::LogSwitchVtepEntryMsg e;
  (void)e.ParseFromString(vtepEntryValue);
  db::UuidMsg id;
  (void)id.ParseFromString(routingDomainId);
  unsigned char* r = NewRecord(kDataRdVtepMbr, kRdVtepRecordSize);
  PutBe64(r + 4, id.hi());
  PutBe64(r + 12, id.lo());
  PutBe32(r + 20, switchId);
  // This one-byte flag puts the removed count at the odd offset 25 and the VTEP entry at 27.
  // Fields are written through the Put helpers by byte offset, not through an overlaid struct.
  r[24] = isGlobal ? 1 : 0;
  PutBe16(r + 25, op == OPERATION_DELETE ? 1 : 0);
  if (!PutVtepRecord(r + 27, e)) {
    std::free(r);
    return;
  }
  out.push_back(r);
}

// ---- Group associations ----

bool L2AppImpl::AssociateGroup(VtepGroupEntry& group, const std::string& user) {
  // Must be read before the insert, which makes the set non-empty. With no users, adding "ls:A"
  // returns true and sets the count to 1; adding it again returns false and the count stays 1.
  const bool first = group.users.empty();
  group.users.insert(user);
  group.refCount = static_cast<uint32_t>(group.users.size());
  return first;
}

// Returns true when no user is left, which tells the caller to delete the group from the module.
// It is also true if the set was already empty, so a repeated removal reports the same again.
bool L2AppImpl::DisassociateGroup(VtepGroupEntry& group, const std::string& user) {
  group.users.erase(user);
  group.refCount = static_cast<uint32_t>(group.users.size());
  return group.users.empty();
}

// Keeps the groups and their switch ids and drops the users alone. The next association of a group
// therefore counts as its first and sends the group again.
void L2AppImpl::ForgetGroupAssociations() {
  for (auto& [label, group] : _vtepGroupMap) {
    group.users.clear();
    group.refCount = 0;
  }
}

// The prefixes keep switches and domains apart in a group's single user set. The id must be the
// same bytes on association and release, or the erase finds nothing and the count never drops to
// zero.
std::string L2AppImpl::LsUser(const std::string& lsId) { return "ls:" + lsId; }
std::string L2AppImpl::RdUser(const std::string& rdId) { return "rd:" + rdId; }

void L2AppImpl::AssociateRoutingDomainGroup(const std::string& labelValue, const std::string& rdId, uint32_t switchId,
                                            MsgList& out, bool fromSync) {
  const uint32_t label = LabelOf(labelValue);
  auto it = _vtepGroupMap.find(std::to_string(label));
  if (it == _vtepGroupMap.end()) {
    HAVLO_LOG(kLogError, "%1: TEP Group (%2) config does not exist", _name, label);
    return;
  }
  // The sync sends a group on its first association only, and programs it under the domain.
  if (AssociateGroup(it->second, RdUser(rdId)) || (!fromSync && IsTepGroupLabel(label))) {
    // The association above is recorded in every case, since it stands first in the condition.
    // Outside the sync, a TEP group is sent again for later users too, while another group goes
    // out for its first user only.
    VtepGroupByLabelPB2TLV(labelValue, switchId, OPERATION_UPDATE, out);
    if (fromSync) it->second.switchId = switchId;
  }
}

// ---- The observer of the desired L2 state ----

int L2AppImpl::ProcessL2DesiredStateUpdate(Records& updates, bool /*isFullSync*/) {
  const xal::wft::WorkflowUtil trace("L2App.ProcessL2DesiredStateUpdate", xal::wft::TraceLevel{2});
  // The reordering below works on a copy, so the caller's list keeps its order.
  Records records = updates;
  CheckVtepUpdateOrder(records);
  // A group is defined before the associations of the batch use it and removed after they let
  // go (a database full sync brings groups after the forwarding tables that name them).
  Records groupUpdates, groupDeletes;
  for (auto it = records.begin(); it != records.end();) {
    // Taken before the splice: a moved node belongs to the other list, and stepping on from it
    // would leave this one.
    const auto next = std::next(it);
    if (it->objectType == L2::L2_VTEP_GROUP_OBJECT) {
      Records& to = it->operation == OPERATION_DELETE ? groupDeletes : groupUpdates;
      to.splice(to.end(), records, it);
    }
    it = next;
  }
  // Relative order within each part is kept. A batch of FIB record A, group update G1, FIB record
  // B and group delete G2 becomes G1, A, B, G2.
  records.splice(records.begin(), groupUpdates);
  records.splice(records.end(), groupDeletes);
  MsgList joins, recordsOut, leaves;
  // The first VM MAC record of each (VNI, MAC) in this call: its place, delete, TEP-group flag.
  struct FirstMac {
    MsgList::iterator at;
    bool wasDelete;
    bool tepGroup;
  };
  // The VNI is part of the key because the same MAC may occur in two logical switches. The stored
  // list positions stay valid while records are added or moved, which a vector would not allow.
  std::map<std::pair<uint32_t, uint64_t>, FirstMac> firstMacs;

  for (const CairnDBUpdateMsg& r : records) {
    SetSpanTag(r.spanContext, "objectID", UuidBytesToString(r.objectId));
    SetSpanTag(r.spanContext, "objectType", std::to_string(r.objectType));
    const bool isDelete = r.operation == OPERATION_DELETE;
    if (r.objectType == L2::L2_VTEP_GROUP_OBJECT) {
      HandleVtepGroupRecord(r, recordsOut);
    } else if (r.objectType == L2::ROUTING_DOMAIN_FIB) {
      HandleRoutingDomainFibRecord(r, joins, recordsOut, leaves);
    } else if (r.objectType == L2::LOG_SWITCH_FIB) {
      db::UuidMsg lsUuid;
      (void)lsUuid.ParseFromString(r.objectId);
      uint32_t vni = 0;
      // The records carry the VNI and not the switch's UUID, so without a known VNI nothing can be
      // built and the record is skipped.
      if (!_configTable || !_configTable->GetLogSwitchVni(lsUuid, &vni)) {
        HAVLO_LOG(kLogDebug, "%1: logical switch property is already deleted before L2 FIB updates(op %2)", _name,
                  r.operation);
        continue;
      }
      auto vniIt = _vniSwitchIdMap.find(vni);
      // Nothing is lost by skipping a switch that hasn't joined: SendLogSwitchFibOnJoin replays
      // its desired state from the table when the VNI joins.
      if (vniIt == _vniSwitchIdMap.end()) {
        HAVLO_LOG(kLogDebug, "%1: VNI %2 doesn't receive Join from datapath", _name, vni);
        continue;
      }
      const uint32_t switchId = vniIt->second.switchId;
      switch (r.propertyType) {
        case 0:
          // Property 0 stands for the FIB object itself. Its update triggers the membership
          // message during the loop, ahead of the records collected in the list; its delete sends
          // nothing.
          if (!isDelete) SendVNIMbrChangeMsgToDP(vni, switchId);
          break;
        case L2::L2_VM_IP:
          AppendVmIpRecord(r.propertyValue, vni, switchId, r.operation, recordsOut);
          break;
        case L2::L2_VM_MAC: {
          db::LogSwitchMacEntryMsg mac;
          (void)mac.ParseFromString(r.propertyValue);
          VMMACUpdatePB2TLV(r.propertyValue, vni, switchId, r.operation, recordsOut);
          HAVLO_LOG(kLogDebug, "%1: LogSwitchMac update: MAC %2, VNI %3", _name,
                    static_cast<unsigned long long>(mac.mac().mac()), vni);
          const bool tepGroup = mac.has_vtep_label() && IsTepGroupLabel(mac.vtep_label());
          const auto key = std::make_pair(vni, mac.mac().mac());
          auto first = firstMacs.find(key);
          if (first == firstMacs.end()) {
            firstMacs.emplace(key, FirstMac{std::prev(recordsOut.end()), isDelete, tepGroup});
          } else if (first->second.wasDelete && first->second.tepGroup != tepGroup) {
            HAVLO_LOG(kLogInfo, "%1 Tep Group %2", _name, tepGroup ? "Enable" : "Disable");
            recordsOut.splice(first->second.at, recordsOut, std::prev(recordsOut.end()));
          }
          break;
        }
        case L2::L2_VTEP:
          VTEPUpdatePB2TLV(r.propertyValue, vni, switchId, r.operation, recordsOut);
          break;
        case L2::L2_VTEP_GROUP_LABEL:
          HandleLogSwitchGroupLabel(r, vni, switchId, recordsOut);
          break;
        default:
          HAVLO_LOG(kLogError, "Unsupported operation type %1", r.propertyType).AddTag("errorCode:LCP00007");
      }
    }
  }
  // The order of the three sends matters: a domain is joined before the records that refer to it
  // and left after them, even if the batch had them the other way round.
  if (!joins.empty()) SendMsgListToDP(joins);
  if (!recordsOut.empty()) SendUpdateMsgListToDP(recordsOut);
  if (!leaves.empty()) SendMsgListToDP(leaves);
  return 0;
}

void L2AppImpl::AppendVmIpRecord(const std::string& value, uint32_t vni, uint32_t switchId, uint32_t op,
                                 MsgList& out) {
  db::LogSwitchIpEntryMsg ip;
  (void)ip.ParseFromString(value);
  // IPv4 is tested first, so an entry holding both families goes out as IPv4 only. An entry with
  // neither is logged and skipped.
  if (ip.ip().has_ipv4()) {
    BuildVmIpv4UpdateRecord(ip, vni, switchId, op, out);
  } else if (ip.ip().has_ipv6()) {
    BuildVmIpv6UpdateRecord(ip, vni, switchId, op, out);
  } else {
    HAVLO_LOG(kLogInfo, "%1: L2_VM_IP unknown ip format", _name);
  }
}

void L2AppImpl::HandleVtepGroupRecord(const CairnDBUpdateMsg& r, MsgList& out) {
  db::VtepGroupMsg group;
  (void)group.ParseFromString(r.propertyValue);
  // A delete may come without the group's body: its object id is the label as text.
  const std::string key = group.has_label() ? std::to_string(group.label()) : r.objectId.str();
  if (!group.has_label()) group.set_label(static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10)));
  const bool isDelete = r.operation == OPERATION_DELETE;
  // The action is used in the log line alone: 1 is a new group, 2 a delete of an unknown one, 3 an
  // update sent, 4 a removal. 0 covers an update of an unused group and both cases of a type 3
  // group in use.
  int action = 0;
  auto it = _vtepGroupMap.find(key);
  if (it == _vtepGroupMap.end()) {
    if (isDelete) {
      HAVLO_LOG(kLogTrace, "%1: Delete non-existing VTEP Group (%2) ", _name, group.label());
      action = 2;
    } else {
      VtepGroupEntry& entry = _vtepGroupMap.emplace(key, VtepGroupEntry{}).first->second;
      action = 1;
      AdoptEarlierAssociations(group, entry, out);
    }
  } else if (!isDelete) {
    // An unused group isn't sent when it changes. Its first association fetches the current body
    // from the desired-state table.
    if (it->second.refCount != 0) {
      VtepGroupPB2TLV(group.SerializeAsString(), it->second.switchId, OPERATION_UPDATE, out);
      action = 3;
      if (group.group_type() == kTepGroupType) {
        HAVLO_LOG(kLogError, "%1: Updating TEP Group under usage (%2/%3) ", _name, group.label(), it->second.refCount);
        action = 0;
      }
    }
  } else {
    if (it->second.refCount != 0) {
      HAVLO_LOG(kLogTrace, "%1: Delete VTEP Group (type %2) in use (%3/%4) ", _name, group.group_type(), group.label(),
                it->second.refCount);
    }
    // A type 3 group with users stays in the map, so the release of its last user can still find
    // it and send the delete. Other groups are deleted at once, users or not.
    if (it->second.refCount != 0 && group.group_type() == kTepGroupType) {
      action = 0;
    } else {
      // Has to come before the erase, which destroys the entry holding the switch id.
      VtepGroupPB2TLV(group.SerializeAsString(), it->second.switchId, OPERATION_DELETE, out);
      _vtepGroupMap.erase(it);
      action = 4;
    }
  }
  HAVLO_LOG(kLogInfo, "%1: VTEP Group (%2, type: %3) is %4 action is %5", _name, group.label(), group.group_type(),
            isDelete ? "Deleted" : "Added", action);
}

// Associations the desired state holds for a group that came after them (the module got them
// without the group): they count from now on, and the group goes out under the first one's
// switch id. The logical switches' associations in the cache's order, then the routing
// domains', found by the label.
void L2AppImpl::AdoptEarlierAssociations(const db::VtepGroupMsg& group, VtepGroupEntry& entry, MsgList& out) {
  if (!_l2Table) return;
  std::list<L2StateCacheEntry> entries;
  for (uint32_t type : {L2::LOG_SWITCH_FIB, L2::ROUTING_DOMAIN_FIB})
    (void)_l2Table->QueryDesiredObjectsByValueKey(static_cast<int32_t>(type), L2::L2_VTEP_GROUP_LABEL, group.label(),
                                                  &entries);
  // Optional rather than a plain number, so that a switch id of 0 isn't mistaken for no
  // association found.
  std::optional<uint32_t> first;
  for (const L2StateCacheEntry& e : entries) {
    uint32_t switchId = 0;
    if (e.objectType == L2::LOG_SWITCH_FIB) {
      db::UuidMsg ls;
      (void)ls.ParseFromString(e.objectId);
      uint32_t vni = 0;
      auto joined = _configTable && _configTable->GetLogSwitchVni(ls, &vni) ? _vniSwitchIdMap.find(vni)
                                                                            : _vniSwitchIdMap.end();
      // A switch that hasn't joined isn't counted yet; the replay on its join associates it.
      // Counting it here would make that join look like a later user, and the group might not be
      // sent.
      if (joined == _vniSwitchIdMap.end()) continue;
      switchId = joined->second.switchId;
      AssociateGroup(entry, LsUser(e.objectId));
      if (!first) entry.switchId = switchId;
    } else {
      if (IsGlobalRoutingDomain(e.objectId)) {
        if (!GetGlobalRoutingDomainSwitchID(&switchId)) continue;
      } else {
        auto rd = _routingDomainMap.find(e.objectId);
        if (rd == _routingDomainMap.end() || rd->second.switchId == kUnknownSwitchId) continue;
        switchId = rd->second.switchId;
      }
      AssociateGroup(entry, RdUser(e.objectId));
    }
    if (!first) first = switchId;
  }
  // Sent once, however many users were found. If switch A and domain B both hold the label, the
  // users are "ls:A" and "rd:B", the count is 2, and one update goes out under A's switch id.
  if (first) {
    HAVLO_LOG(kLogInfo, "%1: VTEP Group (%2) comes after %3 associations: sent to DP", _name, group.label(),
              entry.refCount);
    VtepGroupPB2TLV(group.SerializeAsString(), *first, OPERATION_UPDATE, out);
  }
}

void L2AppImpl::HandleRoutingDomainFibRecord(const CairnDBUpdateMsg& r, MsgList& joins, MsgList& out,
                                             MsgList& leaves) {
  const bool isDelete = r.operation == OPERATION_DELETE;
  uint32_t switchId = 0;
  bool global = false;
  if (IsGlobalRoutingDomain(r.objectId)) {
    // The global domain has no join or leave of its own, so its property 0 ends here, as does any
    // record while its switch id is unknown.
    if (!GetGlobalRoutingDomainSwitchID(&switchId) || r.propertyType == 0) return;
    global = true;
  } else {
    auto rd = _routingDomainMap.find(r.objectId);
    if (rd == _routingDomainMap.end()) {
      HAVLO_LOG(kLogDebug, "%1: routing domain %2 isn't configured yet", _name, UuidBytesToString(r.objectId));
      // For a domain that isn't in the map, a single case is still handled: the delete of a TEP
      // group label. Without it the group would keep the domain as a user and never be released.
      if (!isDelete || r.propertyType != L2::L2_VTEP_GROUP_LABEL) return;
      const uint32_t label = LabelOf(r.propertyValue);
      if (!IsTepGroupLabel(label)) return;
      HAVLO_LOG(kLogInfo, "%1: RD(%2)/VG(%3) is to be unrefed after RD is deleted", _name,
                UuidBytesToString(r.objectId), label);
      auto group = _vtepGroupMap.find(std::to_string(label));
      if (group == _vtepGroupMap.end()) {
        HAVLO_LOG(kLogError, "%1: TEP Group (%2) config does not exist", _name, label);
        return;
      }
      // The domain's own switch id is gone with it, so the one stored in the group is used.
      if (DisassociateGroup(group->second, RdUser(r.objectId)))
        VtepGroupByLabelPB2TLV(r.propertyValue, group->second.switchId, OPERATION_DELETE, out);
      return;
    }
    if (rd->second.switchId == kUnknownSwitchId) {
      HAVLO_LOG(kLogDebug, "%1: could not find switchID for RoutingDomain", _name);
      return;
    }
    switchId = rd->second.switchId;
    if (r.propertyType == 0) {
      if (r.operation == OPERATION_UPDATE) {
        // The join is collected for sending before the batch's records. The domain's known logical
        // switches are then announced one by one, since the domain message doesn't name them.
        joins.push_back(BuildRoutingDomainMbrChangeMsg(rd->second.routingDomainId, 1, switchId, 0));
        for (const std::string& ls : rd->second.logicalSwitches) {
          db::UuidMsg lsUuid;
          (void)lsUuid.ParseFromString(ls);
          SendLsRoutingDomainItem(rd->second.routingDomainId, lsUuid);
        }
      } else {
        leaves.push_back(BuildRoutingDomainMbrChangeMsg(rd->second.routingDomainId, 0, switchId, 0));
      }
      return;
    }
  }
  if (r.propertyType == L2::L2_VTEP) {
    RoutingVTEPUpdatePB2TLV(r.propertyValue, r.objectId, switchId, global, r.operation, out);
  } else if (r.propertyType == L2::L2_VTEP_GROUP_LABEL) {
    const uint32_t label = LabelOf(r.propertyValue);
    HAVLO_LOG(kLogInfo, "%1: RD(%2)/VG(%3) is to be %4", _name, UuidBytesToString(r.objectId), label,
              isDelete ? "disassociated" : "associated");
    auto group = _vtepGroupMap.find(std::to_string(label));
    if (group == _vtepGroupMap.end()) {
      HAVLO_LOG(kLogError, "%1: TEP Group (%2) config does not exist", _name, label);
      return;
    }
    // The two branches mirror each other: on delete the association goes first and the group after
    // its last user; on update the group goes first and then the association.
    if (isDelete) {
      RDVtepGroupAssocPB2TLV(r.propertyValue, r.objectId, switchId, OPERATION_DELETE, out);
      if (DisassociateGroup(group->second, RdUser(r.objectId)))
        VtepGroupByLabelPB2TLV(r.propertyValue, switchId, OPERATION_DELETE, out);
    } else {
      AssociateRoutingDomainGroup(r.propertyValue, r.objectId, switchId, out, false);
      RDVtepGroupAssocPB2TLV(r.propertyValue, r.objectId, switchId, OPERATION_UPDATE, out);
    }
  }
}

void L2AppImpl::HandleLogSwitchGroupLabel(const CairnDBUpdateMsg& r, uint32_t vni, uint32_t switchId, MsgList& out) {
  const uint32_t label = LabelOf(r.propertyValue);
  const bool isDelete = r.operation == OPERATION_DELETE;
  HAVLO_LOG(kLogInfo, "%1: LS(%2)/VG(%3) is to be %4", _name, vni, label, isDelete ? "disassociated" : "associated");
  auto group = _vtepGroupMap.find(std::to_string(label));
  if (group == _vtepGroupMap.end()) {
    HAVLO_LOG(kLogError, "%1: VTEP Group config does not exist %2/%3", _name, label, r.operation);
    // The association is passed on even though the group is unknown, but no user is counted.
    // AdoptEarlierAssociations counts it once the group arrives.
    LSVtepGroupAssocPB2TLV(r.propertyValue, vni, switchId, r.operation, out);
    return;
  }
  if (isDelete) {
    LSVtepGroupAssocPB2TLV(r.propertyValue, vni, switchId, OPERATION_DELETE, out);
    if (DisassociateGroup(group->second, LsUser(r.objectId)))
      VtepGroupByLabelPB2TLV(r.propertyValue, switchId, OPERATION_DELETE, out);
    return;
  }
  // AssociateGroup must stay on the left: with the operands swapped, a TEP group would skip it and
  // its user would go unrecorded.
  if (AssociateGroup(group->second, LsUser(r.objectId)) || IsTepGroupLabel(label)) {
    VtepGroupByLabelPB2TLV(r.propertyValue, switchId, OPERATION_UPDATE, out);
    // Remembered because later changes or the deletion of the group come without a logical switch
    // and take the switch id from here.
    group->second.switchId = switchId;
  }
  LSVtepGroupAssocPB2TLV(r.propertyValue, vni, switchId, OPERATION_UPDATE, out);
}

// ---- Replay on VNI join ----

void L2AppImpl::SendLogSwitchFibOnJoin(uint32_t vni, uint32_t switchId, const std::string& logSwitchId) {
  // With no desired state for the switch the method returns before the membership message, so the
  // join then sends nothing.
  std::list<L2StateCacheEntry> entries;
  if (!_l2Table || !_l2Table->QueryDesiredObject(logSwitchId, &entries)) {
    HAVLO_LOG(kLogDebug, "%1: No desired state for VNI %2", _name, vni);
    return;
  }
  SendVNIMbrChangeMsgToDP(vni, switchId);
  MsgList out;
  for (const L2StateCacheEntry& e : entries) {
    switch (e.propertyType) {
      case 0:
        break;
      case L2::L2_VM_MAC:
        VMMACUpdatePB2TLV(e.propertyValue, vni, switchId, OPERATION_UPDATE, out);
        break;
      case L2::L2_VM_IP:
        AppendVmIpRecord(e.propertyValue, vni, switchId, OPERATION_UPDATE, out);
        break;
      case L2::L2_VTEP:
        VTEPUpdatePB2TLV(e.propertyValue, vni, switchId, OPERATION_UPDATE, out);
        break;
      case L2::L2_VTEP_GROUP_LABEL: {
        const uint32_t label = LabelOf(e.propertyValue);
        HAVLO_LOG(kLogInfo, "%1: Associate LS(%2)/VG(%3)", _name, vni, label);
        auto group = _vtepGroupMap.find(std::to_string(label));
        if (group == _vtepGroupMap.end()) {
          HAVLO_LOG(kLogError, "%1: VTEP Group (%2) config does not exist", _name, label);
        } else if (AssociateGroup(group->second, LsUser(logSwitchId)) || IsTepGroupLabel(label)) {
          VtepGroupByLabelPB2TLV(e.propertyValue, switchId, OPERATION_UPDATE, out);
          group->second.switchId = switchId;
        }
        LSVtepGroupAssocPB2TLV(e.propertyValue, vni, switchId, OPERATION_UPDATE, out);
        break;
      }
      default:
        HAVLO_LOG(kLogError, "Unsupported operation type %1", e.propertyType).AddTag("errorCode:LCP00007");
    }
  }
  // Everything replayed is an update, sent as one list after the membership message.
  if (!out.empty()) SendUpdateMsgListToDP(out);
}

}  // namespace Havlo
