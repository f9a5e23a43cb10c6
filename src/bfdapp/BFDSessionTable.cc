// The BFD session table: references per (address pair, labels, session type) and remote group,
// the 67-byte session records, the group maps and the tunnel-endpoint helpers.
#include <algorithm>
#include <boost/functional/hash.hpp>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bfdapp/BFDTableAppImpl.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/AddressText.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using vxlan::PutBe16;
using vxlan::PutBe32;

namespace {

// Turns reference changes into kernel records: UpdateBFDTable adds or removes one (local id,
// remote id) reference, and if that step reports true, a record is built and appended to the
// caller's list. The table changes first, so a record that can't be built leaves the reference
// change in place. SetBFDInfoAndUpdateBFDTable enters the same path with a group and a remote
// endpoint. Records take their VNI, switch id and label from the group maps and the overlay app,
// so those maps must be current when a change is applied. The remaining helpers decode cached
// endpoint entries and search the table by address pair or session type.
bool IsV4(const boost::asio::ip::address& a) { return a.is_v4(); }

// 16 address bytes of the record: IPv6 as is, IPv4 in network order and 12 zeros.
void PutAddress(unsigned char* p, const boost::asio::ip::address& a) {
  // Only 4 bytes are written for IPv4, so the 12 zeros after them must already be in the buffer.
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::memcpy(p, b.data(), b.size());
  } else {
    const auto b = a.to_v6().to_bytes();
    std::memcpy(p, b.data(), b.size());
  }
}

}  // namespace

// Accepts digits only, so signs and blanks fail, while leading zeros pass: "007" gives 7. On
// failure *label is left as it was, which lets callers preset a fallback.
bool BFDTableAppImpl::LabelOfText(const std::string& text, uint32_t* label) {
  // Ten digits are enough for the largest u32, 4294967295, and keep the 64-bit sum below from
  // overflowing.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Catches ten-digit texts above the range: "4294967296" passes the length check and is refused
  // here.
  if (v > UINT32_MAX) return false;
  *label = static_cast<uint32_t>(v);
  return true;
}

// Equal addresses must give equal hashes: IPv4 uses its 32-bit value, IPv6 the hash of its text
// form.
size_t BFDTableAppImpl::RemoteTepHash::operator()(const IpAddress& a) const {
  if (a.is_v4()) return a.to_v4().to_uint();
  const std::string text = a.to_string();
  return boost::hash_range(text.begin(), text.end());
}

const char* BFDTableAppImpl::GroupTypeToString(uint32_t type) {
  switch (type) {
    case kGroupLogicalSwitch: return "Logical Switch";
    case kGroupRoutingDomain: return "Routing Romain";
    case kGroupVtepGroup: return "VTEP Group";
    default: return "Unknown";
  }
}

// Logical switches and routing domains share the tunnel type; any other value, not just a VTEP
// group, gives EVPN. Add and delete both derive the type here, so they look up the same entry.
uint32_t BFDTableAppImpl::SessionTypeOf(uint32_t remoteType) {
  return remoteType == kGroupLogicalSwitch || remoteType == kGroupRoutingDomain ? kSessionTunnel : kSessionEvpn;
}

const char* BFDTableAppImpl::SessionTypeToString(uint32_t type) {
  switch (type) {
    case kSessionTunnel: return "Tunnel";
    case kSessionEvpn: return "EVPN";
    default: return "Unknown";
  }
}

std::string BFDTableAppImpl::UuidIdText(const std::string& id) { return UuidBytesToString(id); }

// VTEP group ids are decimal label text, while the other ids are serialized UUID messages that
// need converting before they can be shown.
std::string BFDTableAppImpl::IdText(const std::string& id, uint32_t type) {
  return type == kGroupVtepGroup ? LogText(id) : UuidIdText(id);
}

// ---- Table changes ----

void BFDTableAppImpl::UpdateBFDTable(const BFDSessionKey& key, const BFDSessionIds& ids, const uint32_t* op,
                                     MsgList* out) {
  HAVLO_LOG(kLogDebug,
            "UpdateBFDTable for Local IP : %1, RemoteIP : %2, local isIPv4 : %3, local isIPv6 : %4 remote isIPv4 : %5, "
            "remote isIPv6 : %6, op : %7, localID: %8, remoteID: %9",
            key.localIP.to_string(), key.remoteIP.to_string(), key.localIP.is_v4(), key.localIP.is_v6(),
            key.remoteIP.is_v4(), key.remoteIP.is_v6(), *op, UuidIdText(ids.localID), IdText(ids.remoteID, ids.remoteType));
  // Anything other than kTableAdd is handled as a delete. The result says whether the kernel must
  // be told, not whether the table changed: adding a second local id to a known remote id changes
  // the table and returns false.
  const bool due = *op == kTableAdd ? AddBFDSessionToBFDTable(key, ids) : DeleteBFDSessionFromBFDTable(key, ids);
  if (due) UpdateToBFDSessionInDataplane(key.localIP, key.remoteIP, ids, op, out);
}

// Returns true when a record is due: for a new entry, for a new remote id in an existing entry, or
// for a repeated reference whose key has a non-zero tnVgLabel.
bool BFDTableAppImpl::AddBFDSessionToBFDTable(const BFDSessionKey& key, const BFDSessionIds& ids) {
  const uint32_t sessionType = SessionTypeOf(ids.remoteType);
  // Refused before the table is touched, so entries added here have both addresses in one family.
  if (IsV4(key.localIP) != IsV4(key.remoteIP)) {
    HAVLO_LOG(kLogWarn, "%1: AddBFDSessionToBFDTable type error: Local IP type is v4: %2, RemoteIP type is v4: %3",
              _name, IsV4(key.localIP), IsV4(key.remoteIP));
    return false;
  }
  auto& identity = _bfdTable.get<0>();
  // tnVgLabel is not part of the identity. A later add that differs only in that label finds the
  // existing entry, which keeps the label it was created with.
  const auto it = identity.find(std::make_tuple(key.localIP, key.remoteIP, key.localLabel, key.remoteLabel, sessionType));
  if (it == identity.end()) {
    HAVLO_LOG(kLogDebug,
              "AddBFDSessionToBFDTable: Create BFD table entry (localIP: %1, remoteIP:%2, localLabel: %3, remoteLabel: "
              "%4, tnVgLabel: %5, sessionType: %6) and insert remoteID: %7(%8), localID: %9 to it.",
              key.localIP.to_string(), key.remoteIP.to_string(), key.localLabel, key.remoteLabel, key.tnVgLabel,
              SessionTypeToString(sessionType), IdText(ids.remoteID, ids.remoteType),
              GroupTypeToString(ids.remoteType), UuidIdText(ids.localID));
    BFDTableEntry entry;
    entry.key = key;
    // The caller's key.sessionType is overridden, because the stored type must match the one used
    // in the lookup above.
    entry.key.sessionType = sessionType;
    entry.remotes = std::make_shared<RemoteIdMap>();
    (*entry.remotes)[ids.remoteID] = BFDTableAppValue{ids.remoteType, {ids.localID}};
    _bfdTable.insert(std::move(entry));
    return true;
  }
  // Elements of the container are const because they carry the index keys. The remotes sit behind
  // a shared pointer and belong to no key, so they can be changed in place without reindexing.
  RemoteIdMap& remotes = *it->remotes;
  const auto remote = remotes.find(ids.remoteID);
  if (remote == remotes.end()) {
    HAVLO_LOG(kLogDebug,
              "%1: AddBFDSessionToBFDTable: Insert remoteID: %2(%3), localID: %4 to BFD table entry (localIP: %5, "
              "remoteIP: %6, localLabel: %7, remoteLabel: %8, sessionType: %9)",
              _name, IdText(ids.remoteID, ids.remoteType), GroupTypeToString(ids.remoteType), UuidIdText(ids.localID),
              key.localIP.to_string(), key.remoteIP.to_string(), key.localLabel, key.remoteLabel,
              SessionTypeToString(sessionType));
    remotes[ids.remoteID] = BFDTableAppValue{ids.remoteType, {ids.localID}};
    return true;
  }
  std::list<std::string>& locals = remote->second.localIDs;
  // A further local id for a known remote id only adds a reference. With A already referring to R,
  // adding B makes the list {A, B} and no record is due.
  if (std::find(locals.begin(), locals.end(), ids.localID) == locals.end()) {
    locals.push_back(ids.localID);
    return false;
  }
  // The same reference added again: the table stays as it is. A non-zero label in the caller's key
  // asks for the record to be sent once more, while zero is logged as an error.
  if (key.tnVgLabel != 0) return true;
  HAVLO_LOG(kLogError,
            "BFDTable has contained valid bfd session (%1 --> %2)for localID %3 --> remote ID %4 to be added, tnVgLabel "
            ": %5",
            key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(ids.localID),
            IdText(ids.remoteID, ids.remoteType), key.tnVgLabel)
      .AddTag("errorCode:LCP00007");
  return false;
}

// Returns true only when the last local id of a remote id goes and no other entry of the same
// address pair still has that remote id. An unknown entry or reference is logged and changes
// nothing.
bool BFDTableAppImpl::DeleteBFDSessionFromBFDTable(const BFDSessionKey& key, const BFDSessionIds& ids) {
  const uint32_t sessionType = SessionTypeOf(ids.remoteType);
  if (IsV4(key.localIP) != IsV4(key.remoteIP)) {
    HAVLO_LOG(kLogWarn, "%1: DeleteBFDSessionFromBFDTable type error: Local IP type is v4: %2, RemoteIP type is v4: %3",
              _name, IsV4(key.localIP), IsV4(key.remoteIP));
    return false;
  }
  auto& identity = _bfdTable.get<0>();
  const auto it = identity.find(std::make_tuple(key.localIP, key.remoteIP, key.localLabel, key.remoteLabel, sessionType));
  if (it == identity.end()) {
    HAVLO_LOG(kLogError,
              "BFDTable does not contain valid bfd session (%1 --> %2)for localID %3 --> remote ID %4 to be deleted, "
              "session type is : %5",
              key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(ids.localID),
              IdText(ids.remoteID, ids.remoteType), sessionType)
        .AddTag("errorCode:LCP00007");
    return false;
  }
  RemoteIdMap& remotes = *it->remotes;
  const auto remote = remotes.find(ids.remoteID);
  std::list<std::string>* locals = remote == remotes.end() ? nullptr : &remote->second.localIDs;
  // The default-constructed iterator is only a placeholder; the test below checks the null list
  // first, so it is never compared.
  const auto local = locals ? std::find(locals->begin(), locals->end(), ids.localID) : std::list<std::string>::iterator();
  if (!locals || local == locals->end()) {
    HAVLO_LOG(kLogError,
              "BFDTable does not contain valid bfd session (%1 --> %2)for localID %3 --> remote ID %4 to be deleted",
              key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(ids.localID),
              IdText(ids.remoteID, ids.remoteType))
        .AddTag("errorCode:LCP00007");
    return false;
  }
  locals->erase(local);
  bool due = false;
  // With {A, B} referring to R, deleting A leaves {B} and no record is due. Deleting B empties the
  // list, R is removed, and a delete record follows unless R is found under another entry of the
  // pair.
  if (locals->empty()) {
    // Must come before the pair search, which would otherwise find the remote id in this very
    // entry and hold back the delete record.
    remotes.erase(remote);
    due = !HasRemoteIDForIPPair(key.localIP, key.remoteIP, ids);
  }
  // Done last, since remotes refers into the entry and dies with it. An entry without remotes
  // isn't kept.
  if (remotes.empty()) identity.erase(it);
  return due;
}

bool BFDTableAppImpl::HasRemoteIDForIPPair(const IpAddress& local, const IpAddress& remote,
                                           const BFDSessionIds& ids) const {
  // This index orders by the two addresses alone, so the search covers entries with other labels
  // and the other session type. The kernel's session is dropped only when none of them needs the
  // remote id.
  const auto range = _bfdTable.get<2>().equal_range(std::make_tuple(local, remote));
  for (auto it = range.first; it != range.second; ++it)
    if (it->remotes->count(ids.remoteID) != 0) return true;
  return false;
}

// ---- Kernel records ----

void BFDTableAppImpl::UpdateToBFDSessionInDataplane(const IpAddress& local, const IpAddress& remote,
                                                    const BFDSessionIds& ids, const uint32_t* op, MsgList* out) {
  // The starting value for the switch id; it goes into the record if the lookup doesn't set
  // another.
  uint32_t switchId = kNoSwitchId;
  const std::string localText = local.to_string();
  const std::string remoteText = remote.to_string();
  switch (ids.remoteType) {
    case kGroupLogicalSwitch: {
      uint32_t vni = 0;
      // The VNI is needed for deletes too: once the switch has left _lsVNIMap, no delete record
      // can be built for it.
      if (!GetVNIOfLogicalSwitch(ids.remoteID, &vni)) {
        HAVLO_LOG(kLogInfo,
                  "%1: UpdateToBFDSessionInDataplane cannot send BFD session update msg to datapath, (%2 -> %3) for "
                  "local:%4 --> remote:%5(LS) op:%6.Cannot get VNI by logical switch.",
                  _name, localText, remoteText, UuidIdText(ids.localID), UuidIdText(ids.remoteID), *op);
        return;
      }
      _l2App->GetSwitchIDByVNI(vni, &switchId);
      out->push_back(BuildBFDSessionEntryMsg(local, remote, vni, nullptr, 0, op, switchId));
      return;
    }
    case kGroupRoutingDomain: {
      db::UuidMsg rd;
      rd.ParseFromString(ids.remoteID);
      unsigned char bytes[16];
      // The high half goes first and both halves are big-endian: hi 1 and lo 2 put 1 in byte 7 and
      // 2 in byte 15.
      vxlan::PutBe64(bytes, rd.hi());
      vxlan::PutBe64(bytes + 8, rd.lo());
      _l2App->GetSwitchIDByRoutingDomain(rd, &switchId);
      out->push_back(BuildBFDSessionEntryMsg(local, remote, 0, bytes, 0, op, switchId));
      return;
    }
    case kGroupVtepGroup: {
      uint32_t label = 0;
      if (!LabelOfText(ids.remoteID, &label)) {
        HAVLO_LOG(kLogError, "%1: VTEP group id %2 is not a label, no BFD session record", _name, Outside(ids.remoteID))
            .AddTag("errorCode:LCP02202");
        return;
      }
      // An empty local id stands for every switch bound to the label in _vgLSMap, with one record
      // for each switch that has a VNI.
      if (ids.localID.empty()) {
        const std::list<std::string> switches = GetLogicalSwitchesOfVGLabel(ids.remoteID);
        if (switches.empty()) {
          HAVLO_LOG(kLogError,
                    "%1: UpdateToBFDSessionInDataplane cannot send BFD session update msg to datapath, (%2 -> %3) for "
                    "local:%4(LS) --> remote:%5(vgLabel) op:%6. Cannot get logical switch iterator pair by VTEP group "
                    "label.",
                    _name, localText, remoteText, UuidIdText(ids.localID), label, *op)
              .AddTag("errorCode:LCP02202");
          return;
        }
        for (const std::string& ls : switches) {
          uint32_t vni = 0;
          if (!GetVNIOfLogicalSwitch(ls, &vni)) {
            HAVLO_LOG(kLogError,
                      "%1: UpdateToBFDSessionInDataplane cannot send BFD session update msg to datapath, (%2 -> %3) "
                      "for local:%4*(LS) --> remote:%5(vgLabel) op:%6.Cannot get VNI by logical switch.",
                      _name, localText, remoteText, UuidIdText(ls), label, *op)
                .AddTag("errorCode:LCP02201");
            // One switch without a VNI must not keep the others from getting their records.
            continue;
          }
          // Reset on each pass so that the switch id of the previous switch can't end up in this
          // record.
          switchId = kNoSwitchId;
          _l2App->GetSwitchIDByVNI(vni, &switchId);
          out->push_back(BuildBFDSessionEntryMsg(local, remote, 0, nullptr, label, op, switchId));
        }
        return;
      }
      uint32_t vni = 0;
      // The VNI serves only to find the switch id here; the record itself carries VNI 0 and the
      // group's label.
      if (!GetVNIOfLogicalSwitch(ids.localID, &vni)) {
        HAVLO_LOG(kLogError,
                  "%1: UpdateToBFDSessionInDataplane cannot send BFD session update msg to datapath, (%2 -> %3) for "
                  "local:%4(LS) --> remote:%5(vgLabel) op:%6.Cannot get VNI by logical switch.",
                  _name, localText, remoteText, UuidIdText(ids.localID), label, *op)
            .AddTag("errorCode:LCP02201");
        return;
      }
      _l2App->GetSwitchIDByVNI(vni, &switchId);
      out->push_back(BuildBFDSessionEntryMsg(local, remote, 0, nullptr, label, op, switchId));
      return;
    }
    default:
      return;
  }
}

// Returns a newly allocated buffer that passes to the caller. Fields are packed without alignment,
// hence the byte-wise writes: addresses at 10 and 26, family flag at 42, VNI at 43, routing domain
// at 47 and label at 63, whose 4 bytes end the record at 67.
unsigned char* BFDTableAppImpl::BuildBFDSessionEntryMsg(const IpAddress& local, const IpAddress& remote, uint32_t vni,
                                                        const unsigned char* routingDomain, uint32_t label,
                                                        const uint32_t* op, uint32_t switchId) const {
  unsigned char* r = AllocKernelMsg(kSessionRecordSize);
  PutBe16(r, vxlan::kDataBfdSession);
  PutBe16(r + 2, kSessionRecordSize);
  PutBe32(r + 4, switchId);
  // 0 adds and 1 deletes; as in UpdateBFDTable, any op but kTableAdd counts as a delete.
  r[9] = *op != kTableAdd ? 1 : 0;
  // UpdateBFDTable brings no mixed pair this far, because both table functions return false for
  // one.
  if (IsV4(local) != IsV4(remote)) {
    HAVLO_LOG(kLogWarn, "%1: BuildBFDSessionEntryMsg type error: Local IP type is v4: %2, RemoteIP type is v4: %3",
              _name, IsV4(local), IsV4(remote));
    return r;
  }
  PutAddress(r + 10, local);
  PutAddress(r + 26, remote);
  // One flag covers both addresses, as their families were just found equal.
  r[42] = local.is_v6() ? 1 : 0;
  PutBe32(r + 43, vni);
  if (routingDomain) std::memcpy(r + 47, routingDomain, 16);
  PutBe32(r + 63, label);
  return r;
}

// The caller fills localIP and localLabel of the key; this function sets the remote address,
// remote label and tnVgLabel, overwriting what a reused key held from the previous endpoint.
void BFDTableAppImpl::SetBFDInfoAndUpdateBFDTable(const bool* isTnGroup, const std::string& localId,
                                                  const std::string& remoteGroup, const std::string& labelText,
                                                  const RemoteTep& remote, const uint32_t* op, BFDSessionKey* key,
                                                  MsgList* out) {
  BFDSessionIds ids;
  ids.localID = localId;
  if (!*isTnGroup) {
    // Outside a TN group the label text itself is the remote id, which is what CollectRemoteTeps
    // later searches for.
    ids.remoteID = labelText;
    ids.remoteType = kGroupVtepGroup;
  } else {
    ids.remoteID = remoteGroup;
    uint32_t vni = 0;
    db::UuidMsg id;
    // Only the existence of a VNI matters here, not its value. The config cache is asked when the
    // app's own map doesn't know the switch; an id with no VNI in either place is taken as a
    // routing domain.
    const bool hasVni = GetVNIOfLogicalSwitch(remoteGroup, &vni) ||
                        (_configTable && id.ParseFromString(remoteGroup) && _configTable->GetLogSwitchVni(id, &vni));
    ids.remoteType = hasVni ? kGroupLogicalSwitch : kGroupRoutingDomain;
  }
  key->remoteIP = remote.ip;
  key->remoteLabel = remote.label;
  // Stays 0 if the text is not a label. The value is set for both kinds of group, so a repeated
  // add with a non-zero label makes a record due again.
  uint32_t label = 0;
  LabelOfText(labelText, &label);
  key->tnVgLabel = label;
  HAVLO_LOG(kLogDebug,
            "%1: SetBFDInfoAndUpdateBFDTable: BFD session (%2 -> %3) for VTEP group label :%4 , op: %5, tnVgLabel: %6",
            _name, key->localIP.to_string(), key->remoteIP.to_string(), label, *op == kTableAdd ? "add" : "delete",
            key->tnVgLabel);
  UpdateBFDTable(*key, ids, op, out);
}

void BFDTableAppImpl::GetBFDTable(std::list<BFDSessionInfo>* out) const {
  for (const BFDTableEntry& e : _bfdTable.get<0>()) {
    BFDSessionInfo row;
    row.localIP = e.key.localIP;
    row.remoteIP = e.key.remoteIP;
    row.remoteGroupLabel = e.key.tnVgLabel;
    // Every remote id is paired with each of its local ids, so a remote id with two local ids
    // gives two pairs in the row.
    for (const auto& [remoteId, value] : *e.remotes)
      for (const std::string& localId : value.localIDs)
        row.sessions.emplace_back(UuidIdText(localId),
                                  value.type == kGroupVtepGroup ? remoteId : UuidIdText(remoteId));
    out->push_back(std::move(row));
  }
}

// ---- Group maps ----

void BFDTableAppImpl::UpdateLSVNIMap(const std::string& lsId, uint32_t vni, bool add) {
  const auto it = _lsVNIMap.find(lsId);
  if (add) {
    if (it == _lsVNIMap.end())
      _lsVNIMap.emplace(lsId, vni);
    else
      HAVLO_LOG(kLogDebug, "%1: Invalid operation to add logical switch(%2) to VNI(%3)", _name, UuidIdText(lsId), vni);
  } else if (it != _lsVNIMap.end()) {
    _lsVNIMap.erase(it);
  } else {
    HAVLO_LOG(kLogDebug, "%1: Invalid operation to delete logical switch(%2) to VNI(%3)", _name, UuidIdText(lsId), vni);
  }
}

// op uses the OPERATION_ values here, not kTableAdd and kTableDelete; a value other than update or
// delete changes nothing.
void BFDTableAppImpl::UpdateVGLSMap(const db::VtepLabelMsg& label, const db::UuidMsg& lsId, const uint32_t* op) {
  const std::string labelText = std::to_string(label.label());
  const std::string ls = lsId.SerializeAsString();
  HAVLO_LOG(kLogInfo, "%1: Update _vgLSMap, vgLabel: %2, lsStr: %3, op: %4", _name, labelText, UuidIdText(ls), *op);
  // A multimap accepts equal pairs, so the label's range is searched first. That keeps each
  // (label, switch) pair single, and one delete is then enough to remove it.
  const auto range = _vgLSMap.equal_range(labelText);
  auto pair = range.first;
  while (pair != range.second && pair->second != ls) ++pair;
  if (*op == OPERATION_UPDATE) {
    if (pair != range.second) {
      HAVLO_LOG(kLogDebug, "%1: BFD VG2LS map exist logical switch(%2) to vgLabel(%3)", _name, UuidIdText(ls), labelText);
    } else {
      _vgLSMap.emplace(labelText, ls);
    }
  } else if (*op == OPERATION_DELETE && pair != range.second) {
    _vgLSMap.erase(pair);
  }
}

// Changes _rdLSMap only; _lsRDMap and _rdLSListMap keep their own entries.
void BFDTableAppImpl::DeleteRDLSMapMember(const std::string& routingDomain, const std::string& lsId) {
  const auto range = _rdLSMap.equal_range(routingDomain);
  if (range.first == range.second) {
    HAVLO_LOG(kLogInfo, "BFD DeleteRDLSMapMember no %1 in _rdLSMap", UuidIdText(routingDomain));
    return;
  }
  // Erasing invalidates only the erased element, so the loop continues from the iterator erase
  // returns and range.second stays valid.
  for (auto it = range.first; it != range.second;) it = it->second == lsId ? _rdLSMap.erase(it) : std::next(it);
}

std::list<std::string> BFDTableAppImpl::GetLogicalSwitchesOfRoutingDomain(const std::string& routingDomain) const {
  std::list<std::string> out;
  const auto range = _rdLSMap.equal_range(routingDomain);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

// Returns copies, so the caller can change the map while walking the list. An unknown label gives
// an empty list.
std::list<std::string> BFDTableAppImpl::GetLogicalSwitchesOfVGLabel(const std::string& labelText) const {
  std::list<std::string> out;
  const auto range = _vgLSMap.equal_range(labelText);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

bool BFDTableAppImpl::GetRoutingDomainOfLogicalSwitch(const std::string& lsId, std::string* routingDomain) const {
  const auto it = _lsRDMap.find(lsId);
  if (it == _lsRDMap.end()) return false;
  *routingDomain = it->second;
  return true;
}

bool BFDTableAppImpl::GetVNIOfLogicalSwitch(const std::string& lsId, uint32_t* vni) const {
  const auto it = _lsVNIMap.find(lsId);
  if (it == _lsVNIMap.end()) return false;
  *vni = it->second;
  return true;
}

// Gives 0 for an unknown switch, which can't be told from a stored 0; code that has to decide on
// the VNI needs GetVNIOfLogicalSwitch.
uint32_t BFDTableAppImpl::VniForLog(const std::string& lsId) const {
  uint32_t vni = 0;
  GetVNIOfLogicalSwitch(lsId, &vni);
  return vni;
}

// A missing config cache, a switch without a stored type property and a value that doesn't parse
// all give false.
bool BFDTableAppImpl::IsEVPNLogicalSwitch(const db::UuidMsg& lsId) const {
  const std::string idText = UuidText(lsId.hi(), lsId.lo());
  std::string value;
  if (!_configTable || !_configTable->GetPropertyValue(lsId, Prop::LS_TYPE, &value)) {
    HAVLO_LOG(kLogWarn, "IsEVPNLogicalSwitch: logical switch ID %1is not found", idText);
    return false;
  }
  db::LogSwitchConfigMsg ls;
  if (ls.ParseFromString(value) && ls.has_type() && ls.type() == 5) {
    HAVLO_LOG(kLogDebug, "IsEVPNLogicalSwitch: logical switch ID %1is for EVPN", idText);
    return true;
  }
  HAVLO_LOG(kLogDebug, "IsEVPNLogicalSwitch: logical switch ID %1is not for EVPN", idText);
  return false;
}

// ---- Tunnel endpoints ----

std::string BFDTableAppImpl::Ipv6BytesToString(const std::string& bytes) { return Ipv6Text(bytes, Ipv6Form::kFull); }

// IPv4 wins when it is present. The output is written only on success.
bool BFDTableAppImpl::VtepAddress(const db::LogSwitchVtepEntryMsg& entry, IpAddress* address) const {
  if (entry.vtep_ip().has_ipv4()) {
    *address = boost::asio::ip::address_v4(entry.vtep_ip().ipv4());
    return true;
  }
  const std::string text = Ipv6BytesToString(entry.vtep_ip().ipv6());
  // With an error code, make_address_v6 reports bad text instead of throwing, so a malformed entry
  // is skipped with a warning.
  boost::system::error_code error;
  const auto v6 = boost::asio::ip::make_address_v6(text, error);
  if (text.empty() || error) {
    HAVLO_LOG(kLogWarn, "%1: VTEP entry without a usable address (IPv6 value of %2 bytes), no BFD session", _name,
              entry.vtep_ip().ipv6().size());
    return false;
  }
  *address = v6;
  return true;
}

// The label is written only after the address was accepted, so on failure both outputs keep their
// old values.
bool BFDTableAppImpl::ParseVtepEntry(const std::string& serialized, uint32_t* label, IpAddress* address) const {
  db::LogSwitchVtepEntryMsg entry;
  if (!entry.ParseFromString(serialized)) {
    HAVLO_LOG(kLogWarn, "%1: VTEP entry of %2 bytes does not parse, no BFD session", _name, serialized.size());
    return false;
  }
  if (!VtepAddress(entry, address)) return false;
  *label = entry.vtep_label().label();
  return true;
}

bool BFDTableAppImpl::ParseVtepEntryAddress(const std::string& serialized, IpAddress* address) const {
  uint32_t label = 0;
  return ParseVtepEntry(serialized, &label, address);
}

// Adds to what the map already holds and does not clear it.
void BFDTableAppImpl::CollectRemoteTeps(const std::string& labelText, const db::VtepGroupMsg& group,
                                        RemoteTepMap* out) const {
  const bool tn = group.group_type() == kGroupTypeTn;
  uint32_t label = 0;
  LabelOfText(labelText, &label);
  const auto range = _bfdTable.get<3>().equal_range(tn ? kSessionTunnel : kSessionEvpn);
  for (auto it = range.first; it != range.second; ++it) {
    // Entries made for a TN group have switch or domain ids as remote ids, so they are recognised
    // by their stored label; for other groups the label text is itself a remote id.
    const bool taken = tn ? it->key.tnVgLabel == label : it->remotes->count(labelText) != 0;
    // emplace keeps the first label seen for an address. Several local endpoints with sessions to
    // the same remote one therefore give a single map element.
    if (taken) out->emplace(it->key.remoteIP, it->key.remoteLabel);
  }
}

// The pointer leads into the map and is valid only while that element exists; null means the
// address is absent.
const uint32_t* BFDTableAppImpl::FindRemoteTep(const RemoteTepMap& map, const IpAddress& ip) {
  const auto it = map.find(ip);
  return it == map.end() ? nullptr : &it->second;
}

// ---- Cache reads ----

std::list<std::string> BFDTableAppImpl::DesiredValues(const std::string& objectId, uint32_t property) const {
  std::list<std::string> values;
  // Without an L2 cache the list stays empty, so callers see the same result as for an object with
  // no values.
  if (_l2Table) _l2Table->QueryDesiredProperties(objectId, &property, &values);
  return values;
}

std::list<std::string> BFDTableAppImpl::RuntimeValues(const std::string& objectId, uint32_t property) const {
  std::list<std::string> values;
  if (_l2Table) _l2Table->QueryRuntimeProperties(objectId, &property, &values);
  return values;
}

std::list<BFDTableAppImpl::RemoteTep> BFDTableAppImpl::LocalVteps(const std::string& objectId) const {
  std::list<RemoteTep> out;
  // Local endpoints come from the runtime half and remote ones from the desired half, under the
  // same property; swapping the two reads would swap the ends of the sessions.
  for (const std::string& v : RuntimeValues(objectId, L2::L2_VTEP)) {
    RemoteTep t;
    if (ParseVtepEntry(v, &t.label, &t.ip)) out.push_back(t);
  }
  return out;
}

std::list<BFDTableAppImpl::RemoteTep> BFDTableAppImpl::RemoteVteps(const std::string& objectId) const {
  std::list<RemoteTep> out;
  for (const std::string& v : DesiredValues(objectId, L2::L2_VTEP)) {
    RemoteTep t;
    if (ParseVtepEntry(v, &t.label, &t.ip)) out.push_back(t);
  }
  return out;
}

std::list<uint32_t> BFDTableAppImpl::BoundLabels(const std::string& objectId) const {
  std::list<uint32_t> out;
  for (const std::string& v : DesiredValues(objectId, L2::L2_VTEP_GROUP_LABEL)) {
    db::VtepLabelMsg label;
    // Values that don't parse are skipped without a log line.
    if (label.ParseFromString(v)) out.push_back(label.label());
  }
  return out;
}

// The label is used twice: its decimal text is the object id and its number the value key. On a
// parse failure the group may be partly filled, so it should be used only after true.
bool BFDTableAppImpl::LookUpGroup(uint32_t label, db::VtepGroupMsg* group) const {
  std::string value;
  const uint32_t property = L2::L2_VTEP_GROUP;
  const uint64_t key = label;
  if (!_l2Table || !_l2Table->GetDesiredPropertyByValueKey(std::to_string(label), &property, &key, &value)) return false;
  return group->ParseFromString(value);
}

}  // namespace Havlo
