/*
 * Lays out overlay messages and update records byte by byte at fixed offsets, and turns VTEP and
 * VM MAC entries from that layout back into database messages. Message builders start from NewMsg,
 * which writes the type and total length, and then fill the body; VM IP records go through one
 * shared routine and are appended to the caller's list without a message header. Integers are
 * big-endian apart from the address type fields, which are in host order on both the writing and
 * the reading side. The offsets here have to agree with those the dump code reads.
 */
#include "l2app/protocol/VxlanBuilders.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo::vxlan {

std::atomic<uint32_t> mappingSessionId{0};

namespace {

// The length field counts the whole message including this header, and it is 16 bits wide, so size
// must stay below 65536. Bytes a builder does not write keep the zero of the fresh block.
unsigned char* NewMsg(uint16_t type, size_t size) {
  unsigned char* m = AllocKernelMsg(size);
  PutBe16(m, type);
  PutBe16(m + 2, static_cast<uint16_t>(size));
  return m;
}

// The 6 is the item's own length: two bytes each for type, length and value. The cursor is passed
// by reference and moved on, so consecutive calls place items back to back.
void PutItem(unsigned char*& at, uint16_t type, uint16_t value) {
  PutBe16(at, type);
  PutBe16(at + 2, 6);
  PutBe16(at + 4, value);
  at += 6;
}

// Takes 16 bytes, high half first, so the bytes read in the usual textual order of a UUID.
void PutUuid(unsigned char* at, const db::UuidMsg& id) {
  PutBe64(at, id.hi());
  PutBe64(at + 8, id.lo());
}

// Up to 16 bytes of an IPv6 value; a shorter one leaves the rest zero.
void PutIpv6(unsigned char* at, const std::string& ipv6) { std::memcpy(at, ipv6.data(), std::min<size_t>(16, ipv6.size())); }

// Builds a record of a 14-byte head and one entry, the address followed by the MAC. The MAC
// therefore sits at entry offset 4 for IPv4 and 16 for IPv6. Any data type other than kDataVmIpv4
// gets the IPv6 layout.
void BuildVmIpRecord(uint16_t dataType, const db::LogSwitchIpEntryMsg& entry, uint32_t vni, uint32_t switchId,
                     uint32_t operation, std::list<unsigned char*>& out) {
  const size_t entrySize = dataType == kDataVmIpv4 ? kVmIpv4EntrySize : kVmIpv6EntrySize;
  const size_t size = 14 + entrySize;
  unsigned char* r = AllocKernelMsg(size);
  PutBe16(r, dataType);
  PutBe16(r + 2, static_cast<uint16_t>(size));
  PutBe32(r + 4, switchId);
  PutBe32(r + 8, vni);
  // Counts the removed entries, which come first in a record. With 1 the single entry is a
  // removal; with 0 a reader finds no removed entries and takes the same bytes as an addition,
  // since the added number follows from the record length.
  PutBe16(r + 12, operation == 2 ? 1 : 0);
  unsigned char* e = r + 14;
  if (dataType == kDataVmIpv4) {
    PutBe32(e, entry.ip().ipv4());
    PutMac(e + 4, entry.mac().mac());
  } else {
    PutIpv6(e, entry.ip().ipv6());
    PutMac(e + 16, entry.mac().mac());
  }
  out.push_back(r);
}

}  // namespace

unsigned char* BuildConfigureMsg(const DpConfig& c) {
  unsigned char* m = NewMsg(kMsgConfigure, kConfigureMsgSize);
  // Six items of 6 bytes follow the header, 36 bytes in total, which kConfigureMsgSize has to
  // cover. An item added here needs that size raised as well.
  unsigned char* at = m + kHeaderSize;
  PutItem(at, kCfgMaxMsgLength, c.maxMsgLength);
  PutItem(at, kCfgFreqPeriod, c.freqPeriodMs);
  PutItem(at, kCfgFreqQuery, c.queryLimit);
  PutItem(at, kCfgFreqUpdate, c.updateLimit);
  PutItem(at, kCfgBteAgeing, c.bteAgeingS);
  PutItem(at, kCfgArpAgeing, c.arpAgeingS);
  return m;
}

unsigned char* BuildSessionCtrlMsg(uint16_t recordType, uint8_t kind) {
  // The increment yields the new id in one atomic step, so an Open cannot pick up a value that
  // another Open stored in between. Starting from 0, the first Open carries 1, and a later kind
  // repeats the newest id.
  const uint32_t id = kind == kSessionOpen ? ++mappingSessionId : mappingSessionId.load();
  unsigned char* m = NewMsg(kMsgSessionCtrl, kSessionCtrlMsgSize);
  PutBe16(m + 4, recordType);
  // Record length without the message header: 4 bytes of type and length, 1 of kind and 4 of id.
  // The id therefore starts at the unaligned offset 9.
  PutBe16(m + 6, 9);
  m[8] = kind;
  PutBe32(m + 9, id);
  return m;
}

unsigned char* BuildOutOfSyncQueryMsg() {
  unsigned char* m = NewMsg(kMsgOutOfSyncQuery, kOutOfSyncQueryMsgSize);
  PutBe16(m + 4, kOutOfSyncRecord);
  // A record of nothing but its own type and length.
  PutBe16(m + 6, 4);
  return m;
}

unsigned char* BuildVniMbrChangeMsg(uint32_t vni, uint32_t switchId) {
  unsigned char* m = NewMsg(kMsgVniMbrChange, kVniMbrChangeMsgSize);
  PutBe32(m + 4, switchId);
  PutBe32(m + 8, vni);
  m[12] = 1;
  return m;
}

unsigned char* BuildLinkChangeMsg(uint32_t vni, uint32_t switchId, bool up) {
  unsigned char* m = NewMsg(kMsgLinkChange, kLinkChangeMsgSize);
  PutBe32(m + 4, switchId);
  m[8] = up ? 0 : 1;
  // The one VNI entry starts at byte 9 and takes 6 bytes: the VNI and two flag bytes. The dump
  // code derives the number of entries from that stride.
  PutBe32(m + 9, vni);
  m[13] = 1;
  m[14] = 1;
  return m;
}

unsigned char* BuildRoutingDomainItemMsg(uint32_t vni, uint32_t switchId, const db::UuidMsg& routingDomainId) {
  unsigned char* m = NewMsg(kMsgConfigure, kRoutingDomainItemMsgSize);
  PutBe16(m + 4, kCfgRoutingDomain);
  // The item length leaves out the message header, so an offset inside the item is 4 less than the
  // one used on m: the switch id is at m + 8 but at item offset 4.
  PutBe16(m + 6, static_cast<uint16_t>(kRoutingDomainItemMsgSize - kHeaderSize));
  PutBe32(m + 8, switchId);
  PutBe32(m + 12, vni);
  PutUuid(m + 16, routingDomainId);
  return m;
}

unsigned char* BuildGlobalReplicationChangeMsg(uint32_t switchId, uint8_t mode) {
  unsigned char* m = NewMsg(kMsgGlobalReplicationChange, kGlobalReplicationMsgSize);
  PutBe32(m + 4, switchId);
  m[8] = mode;
  return m;
}

unsigned char* BuildRoutingDomainMbrChangeMsg(const db::UuidMsg& routingDomainId, uint8_t operation,
                                              uint32_t switchId, uint8_t global) {
  unsigned char* m = NewMsg(kMsgRoutingDomainMbrChange, kRoutingDomainMbrMsgSize);
  PutBe32(m + 4, switchId);
  m[8] = operation;
  // The UUID fills bytes 9 to 24, which puts the global flag directly behind it at 25.
  PutUuid(m + 9, routingDomainId);
  m[25] = global;
  return m;
}

unsigned char* BuildCtlrIPUpdateMsg(uint32_t vni, uint32_t switchId, const db::CcpSessionMsg& session) {
  unsigned char* m = NewMsg(kMsgCtlrIpUpdate, kCtlrIpUpdateMsgSize);
  PutBe32(m + 4, switchId);
  PutBe32(m + 8, vni);
  const db::IpAddressMsg& a = session.controller_address();
  // Each address present adds its bit, so the final value tells none, one or both apart. The two
  // address fields have separate places and do not overwrite each other.
  uint32_t type = kAddrNone;
  if (a.has_ipv4()) {
    PutBe32(m + 12, a.ipv4());
    type |= kAddrIpv4;
  }
  if (a.has_ipv6()) {
    PutIpv6(m + 20, a.ipv6());
    type |= kAddrIpv6;
  }
  if (type == kAddrBoth) {
    HAVLO_LOG(kLogError, "BuildCtlrIPUpdateMsg: Controller address type is IPV4_AND_IPV6");
  } else if (type == kAddrNone) {
    HAVLO_LOG(kLogError, "BuildCtlrIPUpdateMsg: Invalid Controller address type");
  }
  // The address type is in host byte order, unlike the ids and the IPv4 address around it; the
  // dump reads it with GetHost32.
  PutHost32(m + 16, type);
  return m;
}

void BuildVmIpv4UpdateRecord(const db::LogSwitchIpEntryMsg& entry, uint32_t vni, uint32_t switchId,
                             uint32_t operation, std::list<unsigned char*>& out) {
  BuildVmIpRecord(kDataVmIpv4, entry, vni, switchId, operation, out);
}

void BuildVmIpv6UpdateRecord(const db::LogSwitchIpEntryMsg& entry, uint32_t vni, uint32_t switchId,
                             uint32_t operation, std::list<unsigned char*>& out) {
  BuildVmIpRecord(kDataVmIpv6, entry, vni, switchId, operation, out);
}

// Record layout: IPv4 address at 0, label at 4, IPv4 segment id at 8, MAC at 12, encapsulation at
// 18, MTEP capability at 19, node flag at 20, address type at 21, IPv6 address at 25 and IPv6
// segment id at 41, ending at 57. Just one address family is written, so the other keeps its zeros
// only if the caller passed a zeroed record.
bool VtepEntryToRecord(unsigned char record[57], const db::LogSwitchVtepEntryMsg& entry) {
  const uint32_t label = entry.vtep_label().label();
  if (entry.vtep_ip().has_ipv4()) {
    PutBe32(record, entry.vtep_ip().ipv4());
    PutHost32(record + 21, kAddrIpv4);
    PutBe32(record + 8, entry.segment_id().ipv4());
  } else {
    PutHost32(record + 21, kAddrIpv6);
    PutIpv6(record + 25, entry.vtep_ip().ipv6());
    PutIpv6(record + 41, entry.segment_id().ipv6());
  }
  PutBe32(record + 4, label);
  PutMac(record + 12, entry.vtep_mac().mac());
  // An entry without a binding type is treated like type 3 rather than rejected.
  if (!entry.has_tn_binding_type() || entry.tn_binding_type() == 3) {
    record[18] = 2;  // geneve
  } else if (entry.tn_binding_type() == 1) {
    record[18] = 1;  // vxstt
  } else if (entry.tn_binding_type() == 4 || entry.tn_binding_type() == 5) {
    record[18] = 0;  // vxlan
  } else {
    HAVLO_LOG(kLogError, "Invalid VTEP encap type %1, IP: %2, label: %3", entry.tn_binding_type(),
              entry.vtep_ip().ipv4(), label)
        .AddTag("errorCode:LCP00019");
    return false;
  }
  // A missing capability becomes 1, while one that is present must be 1 to 3; an explicit 0
  // therefore fails where an absent field passes.
  if (!entry.has_mtep_capability()) {
    record[19] = 1;
  } else if (entry.mtep_capability() >= 1 && entry.mtep_capability() <= 3) {
    record[19] = static_cast<unsigned char>(entry.mtep_capability());
  } else {
    HAVLO_LOG(kLogError, "Invalid MTEP Capability %1, IP: %2, label: %3", entry.mtep_capability(),
              entry.vtep_ip().ipv4(), label)
        .AddTag("errorCode:LCP00019");
    return false;
  }
  record[20] = entry.has_node_type() && (entry.node_type() == 4 || entry.node_type() == 10) ? 1 : 0;
  return true;
}

// Reverses part of VtepEntryToRecord: address, segment id, label and MAC. The encapsulation,
// capability and node bytes are not carried back, and the family comes from isIpv4, not from the
// type field at 21. IPv6 values are copied with an explicit length of 16, so zero bytes inside
// them survive.
void VTEPEntryTLV2PB(db::LogSwitchVtepEntryMsg* out, const unsigned char record[57], bool isIpv4) {
  if (isIpv4) {
    out->mutable_vtep_ip()->set_ipv4(GetBe32(record));
    out->mutable_segment_id()->set_ipv4(GetBe32(record + 8));
  } else {
    out->mutable_vtep_ip()->set_ipv6(std::string(reinterpret_cast<const char*>(record + 25), 16));
    out->mutable_segment_id()->set_ipv6(std::string(reinterpret_cast<const char*>(record + 41), 16));
  }
  out->mutable_vtep_label()->set_label(GetBe32(record + 4));
  out->mutable_vtep_mac()->set_mac(GetMac(record + 12));
}

// Reads the VM MAC at 0, the VTEP MAC at 6, the IPv4 address at 12, the address type at 20 and the
// IPv6 address at 24. A type that names neither family leaves both addresses unset.
void VMMACEntryTLV2PB(db::LogSwitchMacEntryMsg* out, const unsigned char entry[40]) {
  out->mutable_mac()->set_mac(GetMac(entry));
  const uint32_t addrType = GetHost32(entry + 20);
  HAVLO_LOG(kLogDebug, "VMMACEntryTLV2PB addrType %1", addrType);
  if (addrType == kAddrIpv4 || addrType == kAddrBoth) out->mutable_vtep_ip()->set_ipv4(GetBe32(entry + 12));
  if (addrType == kAddrIpv6 || addrType == kAddrBoth)
    out->mutable_vtep_ip()->set_ipv6(std::string(reinterpret_cast<const char*>(entry + 24), 16));
  out->mutable_vtep_mac()->set_mac(GetMac(entry + 6));
}

// Label and MAC take no part in the comparison. A segment id missing on both sides counts as
// equal, because both serialise to an empty string.
bool IsSameVtepAddress(const db::LogSwitchVtepEntryMsg& a, const db::LogSwitchVtepEntryMsg& b) {
  return a.vtep_ip().SerializeAsString() == b.vtep_ip().SerializeAsString() &&
         a.segment_id().SerializeAsString() == b.segment_id().SerializeAsString();
}

}  // namespace Havlo::vxlan
