// The size pass and the write pass of the load-balancer config update.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lbapp/LbConfigUpdateCache.h"
#include "platform/pelqfw/FwLbAbi.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Both passes work with these sizes: the size pass multiplies by them, and the write pass divides
// by them to learn how many ids or members still fit. A different size on one side would break
// that bound.
constexpr uint32_t kLbsHeader = sizeof(FwLbServiceUpdateEntry);
constexpr uint32_t kPoolHeader = sizeof(FwLbPoolUpdateEntry);
constexpr uint32_t kUuidBytes = 16;
constexpr uint32_t kMemberBytes = sizeof(FwLbPoolMember);

// A decimal number at the start of text (white space and a sign allowed); 0 when none.
long DecimalOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The number is cut to 16 bits and its two bytes are swapped, so on a little-endian host it lies
// in memory in network order. "80" is 0x0050 and comes back as 0x5000; "8080-8090" stops at the
// dash and gives 0x1f90, returned as 0x901f.
uint16_t PortOf(const std::string& text) {
  const auto port = static_cast<uint16_t>(DecimalOf(text));
  return static_cast<uint16_t>((port >> 8) | (port << 8));
}

// At most kFwLbNameBytes - 1 bytes are copied and no terminator is written. The name ends properly
// only because the slot already holds zeros, which is one reason the message buffer has to arrive
// zeroed.
void PutName(char out[kFwLbNameBytes], const std::string& name) {
  std::memcpy(out, name.data(), std::min<size_t>(name.size(), kFwLbNameBytes - 1));
}

// The copy is swapped in place, so the key in the cache keeps its own order. Use this for the
// UUIDs after the header; the header's own UUID is copied by WriteEntries and swapped by the
// writer.
void PutUuid(uint8_t out[16], const LbUuidKey& key) {
  std::memcpy(out, key.data(), 16);
  LbConfigUpdateCache::SwapUuidWords(out);
}

bool HasAddress(const db::IpPrefixMsg& a) { return a.has_ipv4() || a.has_ipv6(); }
bool HasAddress(const db::IpAddressMsg& a) { return a.has_ipv4() || a.has_ipv6(); }

// The IPv4 form when there is an IPv4 value, else the IPv6 bytes (cut to 16); is_ipv4 back.
template <class Address>
uint8_t PutAddress(uint8_t out[16], const Address& a) {
  // IPv4 wins when both forms are present, and only the first 4 of the 16 bytes are set. On a
  // little-endian host 0x0a000001 is copied as 01 00 00 0a, and the swap turns it into 0a 00 00
  // 01.
  if (a.has_ipv4()) {
    const uint32_t v = a.ipv4();
    std::memcpy(out, &v, 4);
    LbConfigUpdateCache::IpToNetworkOrder(true, out);
    return 1;
  }
  // IPv6 bytes are copied as they stand, without a word swap. A value shorter than 16 bytes leaves
  // the rest of the field as it was.
  std::memcpy(out, a.ipv6().data(), std::min<size_t>(a.ipv6().size(), 16));
  return 0;
}

// Whether a container address passes the member group's IP revision.
bool PassesRevision(const db::LbPoolMemberGroupMsg& group, const db::IpPrefixMsg& a) {
  // A group without a revision lets each address through. With one, a plain IPv4 address needs
  // revision 1, a plain IPv6 address needs 2, and an address holding both passes with either.
  if (!group.has_ip_revision()) return true;
  if (a.has_ipv4()) return group.ip_revision() == 1 || (a.has_ipv6() && group.ip_revision() == 2);
  // An address with neither form would also pass here under revision 2, so callers test HasAddress
  // first.
  return group.ip_revision() == 2;
}

// IPv6 bytes of a debug line: 16 bytes as four hexadecimal words (each read most significant
// byte first), any other length as hexadecimal bytes.
std::string Ipv6Text(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  if (bytes.size() == 16) {
    for (int word = 0; word < 4; ++word) {
      uint32_t v = 0;
      // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the upper
      // bits of the word.
      for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[4 * word + i]);
      char part[9];
      // Words are printed without leading zeros: 2001:db8::1 becomes "20010db8-0-0-1". Eight
      // digits and the terminator are the most a word can need, hence the 9 bytes.
      std::snprintf(part, sizeof part, "%x", v);
      if (word != 0) text += '-';
      text += part;
    }
    return text;
  }
  for (const char c : bytes) {
    text += kDigits[static_cast<uint8_t>(c) >> 4];
    text += kDigits[static_cast<uint8_t>(c) & 0xf];
  }
  return text;
}

// The debug line of a written member's address, in the form it was written.
struct AddressTexts {
  const char* ipv4;
  const char* ipv6;
  const char* ipv6Sized;
};
// The placeholders are the entry type, the member index, the address and, for an IPv6 value that
// is not 16 bytes long, its size. The two tables differ only in whether the line speaks of a
// pool's own member or of one from its group.
constexpr AddressTexts kMemberTexts{"LB: (%1): pm [%2]: ipv4, addr = %3", "LB: (%1): pm [%2]: ipv6, %3",
                                    "LB: (%1): pm [%2]: ipv6, %3, size %4"};
constexpr AddressTexts kGroupMemberTexts{"LB: (%1): group-pm [%2]: ipv4, addr = %3", "LB: (%1): group-pm [%2]: ipv6, %3",
                                         "LB: (%1): group-pm [%2]: ipv6, %3, size %4"};

template <class Address>
void TraceAddress(const AddressTexts& texts, const char* type, uint32_t index, const Address& a) {
  // The choice follows PutAddress, IPv4 first, so the line shows the form that went into the
  // message.
  if (a.has_ipv4()) {
    HAVLO_LOG(kLogDebug, texts.ipv4, type, index, a.ipv4());
  } else if (a.ipv6().size() == 16) {
    HAVLO_LOG(kLogDebug, texts.ipv6, type, index, Ipv6Text(a.ipv6()));
  } else {
    HAVLO_LOG(kLogDebug, texts.ipv6Sized, type, index, Ipv6Text(a.ipv6()), static_cast<unsigned long>(a.ipv6().size()));
  }
}

// Null means that the pool has no group, that the container is not cached, or that its record
// holds no message. The cache keeps ownership of the result. Both passes get their group addresses
// through here, so they walk the same list.
const db::ContainerMsg* GroupContainer(const db::LbPoolMsg& pool, const LbContainerCache& containers) {
  if (!pool.has_member_group()) return nullptr;
  auto it = containers.find(ToUuidKey(pool.member_group().container_id()));
  return it == containers.end() || !it->second.msg ? nullptr : it->second.msg.get();
}

}  // namespace

// In each 8-byte half the first four bytes change places with the last four: 00 01 02 03 04 05 06
// 07 becomes 04 05 06 07 00 01 02 03. A second call restores the input, so a UUID must be swapped
// exactly once on its way into the message.
void LbConfigUpdateCache::SwapUuidWords(uint8_t uuid[16]) {
  for (int half = 0; half < 16; half += 8)
    for (int i = 0; i < 4; ++i) std::swap(uuid[half + i], uuid[half + 4 + i]);
}

// Reverses the bytes inside each 32-bit word, one word for IPv4 and four for IPv6; the words keep
// their places. For IPv4 the other 12 bytes are not touched.
void LbConfigUpdateCache::IpToNetworkOrder(bool isIpv4, uint8_t addr[16]) {
  for (int word = 0; word < (isIpv4 ? 1 : 4); ++word) {
    uint8_t* w = addr + 4 * word;
    std::swap(w[0], w[3]);
    std::swap(w[1], w[2]);
  }
}

// ---- size pass ----

uint32_t LbConfigUpdateCache::GetLbsDeleteSize(const LbConfigUpdateEntry& e) const {
  // The logged number is a literal while the returned size comes from the struct, so a change of
  // the layout has to be carried into this text by hand. The same holds for the other fixed-size
  // entries.
  HAVLO_LOG(kLogDebug, "LB: Entry (%1) size %2", LbUpdateTypeName(e.type), 24u);
  return sizeof(FwLbEntryHeader);
}

uint32_t LbConfigUpdateCache::GetVsDeleteSize(const LbConfigUpdateEntry& e) const {
  HAVLO_LOG(kLogDebug, "LB: Entry (%1) size %2", LbUpdateTypeName(e.type), 40u);
  return sizeof(FwLbVsDeleteEntry);
}

uint32_t LbConfigUpdateCache::GetVsUpdateSize(const LbConfigUpdateEntry& e) const {
  HAVLO_LOG(kLogDebug, "LB: Entry (%1) size %2", LbUpdateTypeName(e.type), 192u);
  return sizeof(FwLbVsUpdateEntry);
}

uint32_t LbConfigUpdateCache::GetPoolDeleteSize(const LbConfigUpdateEntry& e) const {
  HAVLO_LOG(kLogDebug, "LB: Entry (%1) size %2", LbUpdateTypeName(e.type), 32u);
  // A man-made entry speaks for one service, the one it carries, so there is one UUID whatever the
  // pool's record says.
  if (e.manMade) return sizeof(FwLbPoolDeleteEntry) + kUuidBytes;
  auto it = caches_.pools->find(e.uuid);
  // The usual end for a plain delete, as HandlePoolUpdate erases the pool right after queueing it.
  // The entry is then the fixed part alone, and the writer sets a service count of 0 to match.
  if (it == caches_.pools->end()) return sizeof(FwLbPoolDeleteEntry);
  if (it->second.services.empty()) {
    HAVLO_LOG(kLogError, "LB: get %1 entry size error: lbs cnt is 0", LbUpdateTypeName(e.type));
    // Size 0 makes WriteEntries skip the entry. A cached pool with three services gives the fixed
    // part plus 48 bytes instead.
    return 0;
  }
  return sizeof(FwLbPoolDeleteEntry) + kUuidBytes * static_cast<uint32_t>(it->second.services.size());
}

uint32_t LbConfigUpdateCache::GetLbsUpdateSize(const LbConfigUpdateEntry& e) const {
  uint32_t lsps = 0;
  auto it = caches_.services->find(e.uuid);
  // Only an attached service has logical switch ports to list. A service that is missing from the
  // cache still gets the fixed size here; its writer then refuses the entry and the slot is
  // reused.
  if (it != caches_.services->end() && it->second.msg && it->second.msg->has_attachment()) {
    auto c = caches_.containerLsps->find(ToUuidKey(it->second.msg->attachment().target_id()));
    if (c != caches_.containerLsps->end()) lsps = static_cast<uint32_t>(c->second.size());
    if (lsps == 0) {
      HAVLO_LOG(kLogInfo, "LB: get lbs update entry size warning: lsp cnt 0");
    }
  }
  const uint32_t size = kLbsHeader + kUuidBytes * lsps;
  HAVLO_LOG(kLogDebug, "LB: Entry (%1) size %2, header %3, lsp %4 x %5", LbUpdateTypeName(e.type), size, kLbsHeader,
            lsps, kUuidBytes);
  return size;
}

uint32_t LbConfigUpdateCache::GetPoolUpdateSize(const LbConfigUpdateEntry& e) const {
  auto it = caches_.pools->find(e.uuid);
  // This test also covers man-made entries: without a message or a linked service the size is 0
  // and nothing is written for the pool.
  if (it == caches_.pools->end() || !it->second.msg || it->second.services.empty()) {
    HAVLO_LOG(kLogError, "LB: get %1 entry size error: lbs cnt is 0", LbUpdateTypeName(e.type));
    return 0;
  }
  const db::LbPoolMsg& pool = *it->second.msg;
  // Members without an address are counted although the writer leaves them out. The result is
  // therefore an upper bound, and the entry may turn out shorter.
  auto members = static_cast<uint32_t>(pool.members_size());
  if (const db::ContainerMsg* container = GroupContainer(pool, *caches_.containers)) {
    const db::LbPoolMemberGroupMsg& group = pool.member_group();
    if (!group.has_ip_revision()) {
      HAVLO_LOG(kLogError, "LB: (%1): container_id [%2] missing ip revision", LbUpdateTypeName(e.type),
                LbIdText(group.container_id()));
      members += static_cast<uint32_t>(container->ip_addresses_size());
    } else {
      for (const db::IpPrefixMsg& a : container->ip_addresses())
        if (HasAddress(a) && PassesRevision(group, a)) ++members;
    }
  }
  // For two services, three members and two passing group addresses the size is kPoolHeader + 32 +
  // 5 * kMemberBytes. A man-made entry is sized for all services too, though it writes just one.
  const auto services = static_cast<uint32_t>(it->second.services.size());
  const uint32_t size = kPoolHeader + kUuidBytes * services + kMemberBytes * members;
  HAVLO_LOG(kLogDebug, "LB: Entry (%1) size %2, header %3, lbs cnt %4 x %5, pm cnt %6 x %7", LbUpdateTypeName(e.type),
            size, kPoolHeader, services, kUuidBytes, members, kMemberBytes);
  return size;
}

// Must run before WriteEntries, which relies on the size stored in each entry here, and the caches
// must not change between the two. The result includes the message header and is an upper bound,
// because entries that the write pass drops are counted as well. An empty queue gives 0, not a
// bare header.
uint32_t LbConfigUpdateCache::GetTotalSize() {
  if (entries_.empty()) return 0;
  uint32_t total = 0;
  unsigned long n = 0;
  for (auto& e : entries_) {
    ++n;
    HAVLO_LOG(kLogDebug, "LB: Getting size for entry-%1 (%2), uuid %3", n, LbUpdateTypeName(e->type),
              LbKeyText(e->uuid));
    switch (e->type) {
      case LBS_UPDATE:
        e->size = GetLbsUpdateSize(*e);
        break;
      case LBS_DELETE:
        e->size = GetLbsDeleteSize(*e);
        break;
      case VS_UPDATE:
        e->size = GetVsUpdateSize(*e);
        break;
      case VS_DELETE:
        e->size = GetVsDeleteSize(*e);
        break;
      case POOL_UPDATE:
        e->size = GetPoolUpdateSize(*e);
        break;
      case POOL_DELETE:
        e->size = GetPoolDeleteSize(*e);
        break;
      default:
        // Leaves the switch and goes on with the next entry, so an unknown type adds nothing.
        // WriteEntries rejects such a type before it looks at the size.
        continue;
    }
    total += e->size;
  }
  HAVLO_LOG(kLogDebug, "LB: Total message size %1", total);
  return total + sizeof(FwLbMsgHeader);
}

// ---- write pass ----

bool LbConfigUpdateCache::DropManMade(const LbConfigUpdateEntry& e) const {
  // A man-made entry gives way when HasPlainEntry finds one for the same type and UUID, since both
  // would describe the same object. For a pool the plain entry lists all linked services, the
  // man-made one a single service.
  if (!e.manMade || !HasPlainEntry(e.type, e.uuid)) return false;
  HAVLO_LOG(kLogDebug, "LB: Skipping man_made msg (%1), uuid %2", LbUpdateTypeName(e.type), LbKeyText(e.uuid));
  return true;
}

// WriteEntries has already put the type and the unswapped UUID into the header; the writers add
// the length and do the swap. Nothing is looked up, so this works after the service has left the
// cache.
bool LbConfigUpdateCache::WriteLbsDeleteEntry(const LbConfigUpdateEntry& e, uint8_t* at) const {
  auto* out = reinterpret_cast<FwLbEntryHeader*>(at);
  out->entryLen = sizeof(FwLbEntryHeader);
  SwapUuidWords(out->uuid);
  HAVLO_LOG(kLogDebug, "LB: (%1): entry_len = %2", LbUpdateTypeName(e.type), out->entryLen);
  return true;
}

bool LbConfigUpdateCache::WriteVsDeleteEntry(const LbConfigUpdateEntry& e, uint8_t* at) const {
  if (DropManMade(e)) return false;
  auto* out = reinterpret_cast<FwLbVsDeleteEntry*>(at);
  // If a plain delete finds no server in the cache, the key stays as initialised here and the
  // entry is still written.
  LbUuidKey lbs{};
  if (e.manMade) {
    // The service has to come from the entry: UpdateServiceServerLink clears the server's
    // serviceId before it queues the delete, so the record can no longer name it.
    lbs = e.lbsUuid;
  } else if (auto it = caches_.virtualServers->find(e.uuid); it != caches_.virtualServers->end()) {
    lbs = it->second.serviceId;
    if (IsZeroKey(lbs)) {
      HAVLO_LOG(kLogError, "LB: Write entry (%1) error - lbs uuid invalid", LbUpdateTypeName(e.type));
      return false;
    }
  }
  PutUuid(out->lbsUuid, lbs);
  out->header.entryLen = sizeof(FwLbVsDeleteEntry);
  SwapUuidWords(out->header.uuid);
  HAVLO_LOG(kLogDebug, "LB: (%1): lbs_uuid = %2", LbUpdateTypeName(e.type), LbKeyText(lbs));
  return true;
}

bool LbConfigUpdateCache::WritePoolDeleteEntry(const LbConfigUpdateEntry& e, uint8_t* at) const {
  if (DropManMade(e)) return false;
  auto* out = reinterpret_cast<FwLbPoolDeleteEntry*>(at);
  uint8_t* lbs = at + sizeof(FwLbPoolDeleteEntry);
  const char* type = LbUpdateTypeName(e.type);
  if (e.manMade) {
    out->lbsCount = 1;
    PutUuid(lbs, e.lbsUuid);
    HAVLO_LOG(kLogDebug, "LB: (%1): lbs [0] = %2", type, LbKeyText(e.lbsUuid));
  } else if (auto it = caches_.pools->find(e.uuid); it != caches_.pools->end()) {
    if (it->second.services.empty()) {
      HAVLO_LOG(kLogError, "LB: pool %1 lbs list is empty", LbKeyText(e.uuid));
      return false;
    }
    out->lbsCount = 0;
    for (const LbUuidKey& service : it->second.services) {
      HAVLO_LOG(kLogDebug, "LB: (%1): lbs [%2] = %3", type, out->lbsCount, LbKeyText(service));
      // The old count picks the slot and is then raised, so the UUIDs lie one after another and
      // the count is right when the loop ends.
      PutUuid(lbs + kUuidBytes * out->lbsCount++, service);
    }
  } else {
    out->lbsCount = 0;
  }
  out->header.entryLen = sizeof(FwLbPoolDeleteEntry) + kUuidBytes * out->lbsCount;
  SwapUuidWords(out->header.uuid);
  HAVLO_LOG(kLogDebug, "LB: (%1): entry_len = %2", type, out->header.entryLen);
  return true;
}

bool LbConfigUpdateCache::WriteLbsUpdateEntry(const LbConfigUpdateEntry& e, uint8_t* at) const {
  if (DropManMade(e)) return false;
  const char* type = LbUpdateTypeName(e.type);
  auto it = caches_.services->find(e.uuid);
  if (it == caches_.services->end() || !it->second.msg) {
    HAVLO_LOG(kLogError, "LB: Write entry (%1) error - lbs not found, uuid %2", type, LbKeyText(e.uuid));
    return false;
  }
  const db::LbServiceMsg& service = *it->second.msg;
  auto* out = reinterpret_cast<FwLbServiceUpdateEntry*>(at);
  if (service.has_display_name()) PutName(out->displayName, service.display_name());
  out->createTime = service.create_time();
  // A service without an attachment is marked as default and gets no port list, in step with
  // GetLbsUpdateSize.
  out->defaultLbs = service.has_attachment() ? 0 : 1;
  switch (service.log_level()) {
    case 1:
      out->logLevel = 6;
      break;
    case 2:
      out->logLevel = 7;
      break;
    case 6:
      out->logLevel = 5;
      break;
    default:
      // An unknown level is logged but does not stop the entry; it gets the same value as level 1.
      out->logLevel = 6;
      HAVLO_LOG(kLogError, "LB: Unsupport log level %1 for LB %2", service.log_level(),
                Outside(service.display_name()));
  }
  out->lspCount = 0;
  if (out->defaultLbs == 0) {
    const LbUuidKey container = ToUuidKey(service.attachment().target_id());
    auto c = caches_.containerLsps->find(container);
    // A container without a port list is no failure: the entry goes out with a count of 0.
    if (c == caches_.containerLsps->end()) {
      HAVLO_LOG(kLogInfo,
                "LB: Write entry (%1) warning - container not found in container-lsp map, lbs uuid %2, container uuid "
                "%3",
                type, LbKeyText(e.uuid), LbKeyText(container));
    } else {
      uint8_t* ids = at + sizeof(FwLbServiceUpdateEntry);
      // Never more than the size pass counted.
      const uint32_t room = (e.size - kLbsHeader) / kUuidBytes;
      for (const LbUuidKey& lsp : c->second) {
        if (out->lspCount == room) break;
        HAVLO_LOG(kLogDebug, "LB: (%1): lsp id [%2] = %3", type, out->lspCount, LbKeyText(lsp));
        PutUuid(ids + kUuidBytes * out->lspCount++, lsp);
      }
    }
  }
  // The 9 stands for the fixed part in units of 16 bytes, 144 in all, and has to agree with
  // sizeof(FwLbServiceUpdateEntry), where the ids begin. Two ids give 16 * 11 = 176.
  out->header.entryLen = kUuidBytes * (out->lspCount + 9);
  SwapUuidWords(out->header.uuid);
  HAVLO_LOG(kLogDebug, "LB: (%1): display_name = %2", type, Outside(service.display_name()));
  HAVLO_LOG(kLogDebug, "LB: (%1): entry_len = %2", type, out->header.entryLen);
  return true;
}

bool LbConfigUpdateCache::WriteVsUpdateEntry(const LbConfigUpdateEntry& e, uint8_t* at) const {
  if (DropManMade(e)) return false;
  const char* type = LbUpdateTypeName(e.type);
  auto it = caches_.virtualServers->find(e.uuid);
  if (it == caches_.virtualServers->end() || !it->second.msg) {
    HAVLO_LOG(kLogError, "LB: Write entry (%1) error - vs not found, uuid %2", type, LbKeyText(e.uuid));
    return false;
  }
  const LbVirtualServerRecord& record = it->second;
  const db::LbVirtualServerMsg& vs = *record.msg;
  // Man-made entries skip this test because they bring their own service UUID. A plain entry for a
  // server that no service has claimed is dropped.
  if (!e.manMade && IsZeroKey(record.serviceId)) {
    HAVLO_LOG(kLogError, "LB: Write entry (%1) error - lbs uuid invalid", type);
    return false;
  }
  if (vs.ip_protocol() != 1 && vs.ip_protocol() != 2) {
    HAVLO_LOG(kLogError, "LB: Write entry (%1) error - invalid protocol", type);
    return false;
  }
  if (!HasAddress(vs.ip_address())) {
    HAVLO_LOG(kLogError, "LB: Write entry (%1) error - invalid IP address", type);
    return false;
  }
  auto* out = reinterpret_cast<FwLbVsUpdateEntry*>(at);
  const LbUuidKey lbs = e.manMade ? e.lbsUuid : record.serviceId;
  PutUuid(out->lbsUuid, lbs);
  // Without a pool the field is not written and keeps the zeros of the buffer. The same goes for a
  // missing name.
  if (vs.has_pool_id()) PutUuid(out->poolUuid, ToUuidKey(vs.pool_id()));
  if (vs.has_display_name()) PutName(out->displayName, vs.display_name());
  // The values written are the IP protocol numbers, 6 for TCP and 17 for UDP. The test above
  // leaves only 1 and 2 to be mapped.
  out->ipProtocol = vs.ip_protocol() == 1 ? 6 : 17;
  out->port = PortOf(vs.port());
  out->isIpv4 = PutAddress(out->addr, vs.ip_address());
  if (out->isIpv4 != 0) {
    HAVLO_LOG(kLogDebug, "LB: (%1): ipv4, addr = %2", type, vs.ip_address().ipv4());
  } else if (vs.ip_address().ipv6().size() == 16) {
    HAVLO_LOG(kLogDebug, "LB: (%1): ipv6, %2", type, Outside(vs.ip_address().ipv6()));
  } else {
    HAVLO_LOG(kLogDebug, "LB: (%1): ipv6, %2, size %3", type, Outside(vs.ip_address().ipv6()),
              static_cast<unsigned long>(vs.ip_address().ipv6().size()));
  }
  if (vs.has_application_profile_id()) {
    auto p = caches_.appProfiles->find(ToUuidKey(vs.application_profile_id()));
    // A profile that is not cached leaves the timeouts unset without failing the entry. As the
    // values are copied in here, a later profile change must send the server again, which
    // HandleProfileUpdate does.
    if (p != caches_.appProfiles->end() && p->second.msg) {
      const db::LbApplicationProfileMsg& profile = *p->second.msg;
      if (profile.type() == 2) {
        // A timeout of 0 counts as not set and is replaced by the default: 1800 and 8 for this
        // type, 300 for the next, which has no close timeout.
        out->idleTimeout = profile.tcp().idle_timeout() != 0 ? profile.tcp().idle_timeout() : 1800;
        out->closeTimeout = profile.tcp().close_timeout() != 0 ? profile.tcp().close_timeout() : 8;
      } else if (profile.type() == 3) {
        out->idleTimeout = profile.udp().idle_timeout() != 0 ? profile.udp().idle_timeout() : 300;
      } else {
        const std::string id = LbIdText(profile.id());
        HAVLO_LOG(kLogError, "LB: Write entry (%1) error - unknown app profile type: %1", id);
      }
    }
  }
  if (vs.has_persistence_profile_id()) {
    auto p = caches_.persistProfiles->find(ToUuidKey(vs.persistence_profile_id()));
    if (p != caches_.persistProfiles->end() && p->second.msg && p->second.msg->type() == 1 &&
        p->second.msg->source_ip().has_timeout())
      out->sipPersistTimeout = static_cast<uint32_t>(DecimalOf(p->second.msg->source_ip().timeout()));
  }
  out->accessLogEnabled = vs.access_log_enabled() ? 1 : 0;
  out->logSignificantEventOnly = vs.log_significant_event_only() ? 1 : 0;
  out->header.entryLen = sizeof(FwLbVsUpdateEntry);
  SwapUuidWords(out->header.uuid);
  HAVLO_LOG(kLogDebug, "LB: (%1): lbs_uuid = %2", type, LbKeyText(lbs));
  HAVLO_LOG(kLogDebug, "LB: (%1): display_name = %2", type, Outside(vs.display_name()));
  HAVLO_LOG(kLogDebug, "LB: (%1): entry_len = %2", type, out->header.entryLen);
  return true;
}

bool LbConfigUpdateCache::WritePoolUpdateEntry(const LbConfigUpdateEntry& e, uint8_t* at) const {
  if (DropManMade(e)) return false;
  const char* type = LbUpdateTypeName(e.type);
  auto it = caches_.pools->find(e.uuid);
  if (it == caches_.pools->end() || !it->second.msg) {
    HAVLO_LOG(kLogError, "LB: Write entry (%1) error - pool not found, uuid %2", type, LbKeyText(e.uuid));
    return false;
  }
  const db::LbPoolMsg& pool = *it->second.msg;
  auto* out = reinterpret_cast<FwLbPoolUpdateEntry*>(at);
  if (pool.has_display_name()) PutName(out->displayName, pool.display_name());
  out->algorithm = pool.has_algorithm() ? pool.algorithm() : 1;
  uint8_t* lbs = at + sizeof(FwLbPoolUpdateEntry);
  if (e.manMade) {
    out->lbsCount = 1;
    PutUuid(lbs, e.lbsUuid);
  } else {
    out->lbsCount = 0;
    for (const LbUuidKey& service : it->second.services) PutUuid(lbs + kUuidBytes * out->lbsCount++, service);
  }
  // Members start right behind the last service UUID, so lbsCount must be final before this line.
  // With two services they begin 32 bytes after lbs.
  uint8_t* members = lbs + kUuidBytes * out->lbsCount;
  // The size pass counted every member and every passing group address: the room is its size.
  const uint32_t room = (e.size - kPoolHeader - kUuidBytes * out->lbsCount) / kMemberBytes;
  uint32_t n = 0;
  // Hands out the member slots in order and raises n only when one is given. Pool members and
  // group addresses share it, so together they form one array without gaps.
  auto next = [&]() -> FwLbPoolMember* {
    return n < room ? reinterpret_cast<FwLbPoolMember*>(members + kMemberBytes * n++) : nullptr;
  };
  for (const db::LbPoolMemberMsg& m : pool.members()) {
    if (!HasAddress(m.ip_address())) continue;
    FwLbPoolMember* pm = next();
    if (pm == nullptr) break;
    // next() has already moved n on, so the slot just filled is n - 1.
    const uint32_t i = n - 1;
    const db::IpAddressMsg& a = m.ip_address();
    pm->isIpv4 = PutAddress(pm->addr, a);
    pm->port = m.has_port() ? PortOf(m.port()) : 0;
    pm->weight = m.has_weight() ? static_cast<uint16_t>(m.weight()) : 1;
    TraceAddress(kMemberTexts, type, i, a);
    HAVLO_LOG(kLogDebug, "LB: (%1): pm [%2]: port = %3", type, i, static_cast<uint32_t>(pm->port));
    HAVLO_LOG(kLogDebug, "LB: (%1): pm [%2]: weight = %3", type, i, static_cast<uint32_t>(pm->weight));
  }
  if (const db::ContainerMsg* container = GroupContainer(pool, *caches_.containers)) {
    const db::LbPoolMemberGroupMsg& group = pool.member_group();
    // Counts positions in the container's list, skipped addresses included. The index in the log
    // can therefore be higher than the member's slot in the message.
    uint32_t index = 0;
    for (const db::IpPrefixMsg& a : container->ip_addresses()) {
      const uint32_t i = index++;
      if (!HasAddress(a)) continue;
      if (!PassesRevision(group, a)) {
        if (a.has_ipv4()) {
          HAVLO_LOG(kLogDebug, "LB: (%1): group-pm [%2]: ipv4, addr = %3 filtered by ip revision", type, i, a.ipv4());
        } else {
          HAVLO_LOG(kLogDebug, "LB: (%1): group-pm [%2]: ipv6, addr = %3, size %4 filtered by ip revision", type, i,
                    Ipv6Text(a.ipv6()), static_cast<unsigned long>(a.ipv6().size()));
        }
        continue;
      }
      FwLbPoolMember* pm = next();
      if (pm == nullptr) break;
      pm->isIpv4 = PutAddress(pm->addr, a);
      // All addresses of the group get the group's single port, or 0 when it has none, and a
      // weight of 1.
      pm->port = group.has_port() ? PortOf(group.port()) : 0;
      pm->weight = 1;
      TraceAddress(kGroupMemberTexts, type, i, a);
      HAVLO_LOG(kLogDebug, "LB: (%1): group-pm [%2]: port = %3", type, i, static_cast<uint32_t>(pm->port));
    }
  }
  out->memberCount = n;
  // Built from what was really written, not from e.size, which may be larger.
  out->header.entryLen = kPoolHeader + kUuidBytes * out->lbsCount + kMemberBytes * n;
  SwapUuidWords(out->header.uuid);
  HAVLO_LOG(kLogDebug, "LB: (%1): entry_len = %2", type, out->header.entryLen);
  return true;
}

// The buffer must be zeroed and at least as long as GetTotalSize returned: writers leave optional
// fields alone, and positions are not checked against length. bufLen keeps the given length, while
// dataLen grows with the entries actually written.
void LbConfigUpdateCache::WriteEntries(uint8_t* buffer, uint32_t length, bool fullSync) {
  auto* header = reinterpret_cast<FwLbMsgHeader*>(buffer);
  header->fullSync = fullSync ? 1 : 0;
  header->bufLen = length;
  header->dataLen = sizeof(FwLbMsgHeader);
  header->entryCount = 0;
  uint32_t position = sizeof(FwLbMsgHeader);
  for (const auto& e : entries_) {
    // The range test relies on LBS_UPDATE and POOL_DELETE being the lowest and highest types. It
    // comes before anything is written, so the switch below needs no default.
    if (e->type < LBS_UPDATE || e->type > POOL_DELETE) {
      HAVLO_LOG(kLogError, "LB: Invalid config update message type %1", static_cast<uint32_t>(e->type));
      continue;
    }
    if (e->size == 0) {
      HAVLO_LOG(kLogError, "LB: Write entry (%1) error - skipping 0-length entry, uuid %2", LbUpdateTypeName(e->type),
                LbKeyText(e->uuid));
      continue;
    }
    uint8_t* at = buffer + position;
    auto* entry = reinterpret_cast<FwLbEntryHeader*>(at);
    entry->type = e->type;
    std::memcpy(entry->uuid, e->uuid.data(), 16);
    HAVLO_LOG(kLogDebug, "LB: (%1): uuid = %2", LbUpdateTypeName(e->type), LbKeyText(e->uuid));
    bool written = false;
    switch (e->type) {
      case LBS_UPDATE:
        written = WriteLbsUpdateEntry(*e, at);
        break;
      case LBS_DELETE:
        written = WriteLbsDeleteEntry(*e, at);
        break;
      case VS_UPDATE:
        written = WriteVsUpdateEntry(*e, at);
        break;
      case VS_DELETE:
        written = WriteVsDeleteEntry(*e, at);
        break;
      case POOL_UPDATE:
        written = WritePoolUpdateEntry(*e, at);
        break;
      case POOL_DELETE:
        written = WritePoolDeleteEntry(*e, at);
        break;
    }
    if (written) {
      ++header->entryCount;
      header->dataLen += entry->entryLen;
      // The next entry follows the written length, not the reserved one. An entry sized 176 bytes
      // but written with 160 puts its successor at 160, so the message has no holes.
      position += entry->entryLen;
    } else {
      // What a dropped writer left is cleared for the next entry.
      std::memset(at, 0, e->size);
    }
  }
}

}  // namespace Havlo
