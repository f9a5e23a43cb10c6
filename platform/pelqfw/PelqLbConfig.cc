/*
 * Turns a binary configuration message into changes to an FwLbState and prints that state as text.
 * ApplyLbConfig walks the message twice through ApplyEntry: the first walk passes no state and
 * only checks, the second passes the state and applies the entries in message order, so a later
 * entry acts on what an earlier one left. UUIDs become text before they serve as map keys, so
 * updates, deletes and dumps share one spelling. Nothing here takes a lock; the caller must keep
 * other users of the state out during a call.
 */
#include "platform/pelqfw/PelqLbConfig.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/pelqfw/FwLbAbi.h"

namespace PelqFirewall {

namespace {

constexpr uint8_t kZeroUuid[16] = {};

// The canonical text of a UUID in message form (four 32-bit words, each in host order).
std::string UuidText(const uint8_t* p) {
  // Words 0x11223344 and 0x55667788 begin the text 11223344-5566-7788; the buffer holds 36
  // characters and the terminator.
  uint32_t w[4];
  std::memcpy(w, p, sizeof w);
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", w[0], w[1] >> 16, w[1] & 0xffff, w[2] >> 16,
                w[2] & 0xffff, w[3]);
  return text;
}

// A name that fills its field has no terminating zero, so strnlen bounds the read.
std::string NameText(const char (&field)[kFwLbNameBytes]) { return std::string(field, strnlen(field, kFwLbNameBytes)); }

// The bytes are in network order, and for IPv4 only the first four are read. The zeroed buffer
// turns a failed conversion into an empty string.
std::string AddressText(uint8_t isIpv4, const uint8_t* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(isIpv4 != 0 ? AF_INET : AF_INET6, addr, text, sizeof text);
  return text;
}

// Copies the value out because a position in a byte buffer need not be aligned for T. The caller
// must already know that sizeof(T) bytes are there.
template <class T>
T Read(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Sizes of one entry with n items of `item` bytes after a fixed part.
bool SizedAs(uint32_t entryLen, uint64_t fixed, uint64_t n, uint64_t item) { return entryLen == fixed + n * item; }

// Checks one entry of `len` bytes against its own layout; with a state, applies it after the
// check. Whether an entry fits never depends on the state, so a message checked whole first
// applies whole.
bool ApplyEntry(const uint8_t* p, uint32_t len, FwLbState* s, std::string* why) {
  const auto header = Read<FwLbEntryHeader>(p);
  switch (header.type) {
    case kFwLbServiceDelete:
      // The comma expression stores the reason and then yields false, so why must not be null.
      if (len != sizeof(FwLbEntryHeader)) return *why = "service delete of " + std::to_string(len) + " bytes", false;
      // Virtual servers and pools that name this service are left as they are.
      if (s != nullptr) s->services.erase(UuidText(header.uuid));
      return true;
    case kFwLbVsDelete: {
      if (len != sizeof(FwLbVsDeleteEntry)) return *why = "vs delete of " + std::to_string(len) + " bytes", false;
      if (s == nullptr) return true;
      const auto e = Read<FwLbVsDeleteEntry>(p);
      auto it = s->virtualServers.find(UuidText(header.uuid));
      // An all-zero service UUID deletes the virtual server whoever owns it; otherwise it goes
      // only while it still belongs to the named service. An unknown virtual server is no error.
      const bool any = std::memcmp(e.lbsUuid, kZeroUuid, 16) == 0;
      if (it != s->virtualServers.end() && (any || it->second.service == UuidText(e.lbsUuid)))
        s->virtualServers.erase(it);
      return true;
    }
    case kFwLbPoolDelete: {
      if (len < sizeof(FwLbPoolDeleteEntry)) return *why = "short pool delete", false;
      const auto e = Read<FwLbPoolDeleteEntry>(p);
      // SizedAs calculates in 64 bits: 0x10000000 items of 16 bytes make 2^32, which would wrap to
      // 0 in 32 bits and let a huge count pass.
      if (!SizedAs(len, sizeof e, e.lbsCount, 16)) return *why = "pool delete count does not fit its length", false;
      if (s == nullptr) return true;
      auto it = s->pools.find(UuidText(header.uuid));
      if (it == s->pools.end()) return true;
      for (uint32_t i = 0; i < e.lbsCount; ++i) it->second.services.erase(UuidText(p + sizeof e + 16 * i));
      // A count of 0 removes the pool outright. Otherwise the listed services are detached and the
      // pool goes with its last one: with services A and B, a delete naming A keeps the pool for
      // B.
      if (e.lbsCount == 0 || it->second.services.empty()) s->pools.erase(it);
      return true;
    }
    case kFwLbServiceUpdate: {
      if (len < sizeof(FwLbServiceUpdateEntry)) return *why = "short service update", false;
      const auto e = Read<FwLbServiceUpdateEntry>(p);
      if (!SizedAs(len, sizeof e, e.lspCount, 16)) return *why = "service lsp count does not fit its length", false;
      if (s == nullptr) return true;
      FwLbServiceState service{e.createTime, NameText(e.displayName), e.defaultLbs, e.logLevel, {}};
      for (uint32_t i = 0; i < e.lspCount; ++i) service.lsps.push_back(UuidText(p + sizeof e + 16 * i));
      // Replaces the whole entry, so LSPs from an earlier update do not linger.
      s->services[UuidText(header.uuid)] = std::move(service);
      return true;
    }
    case kFwLbVsUpdate: {
      if (len != sizeof(FwLbVsUpdateEntry)) return *why = "vs update of " + std::to_string(len) + " bytes", false;
      if (s == nullptr) return true;
      const auto e = Read<FwLbVsUpdateEntry>(p);
      FwLbVirtualServerState vs;
      vs.service = UuidText(e.lbsUuid);
      // A zero pool UUID leaves the text empty, which the dump shows as "-".
      if (std::memcmp(e.poolUuid, kZeroUuid, 16) != 0) vs.pool = UuidText(e.poolUuid);
      vs.address = AddressText(e.isIpv4, e.addr);
      vs.port = ntohs(e.port);
      vs.protocol = e.ipProtocol;
      vs.idleTimeout = e.idleTimeout;
      vs.closeTimeout = e.closeTimeout;
      vs.persistTimeout = e.sipPersistTimeout;
      vs.name = NameText(e.displayName);
      vs.accessLog = e.accessLogEnabled;
      vs.significantOnly = e.logSignificantEventOnly;
      s->virtualServers[UuidText(header.uuid)] = std::move(vs);
      return true;
    }
    case kFwLbPoolUpdate: {
      if (len < sizeof(FwLbPoolUpdateEntry)) return *why = "short pool update", false;
      const auto e = Read<FwLbPoolUpdateEntry>(p);
      // The service UUIDs come first and the members after them, so the UUIDs count towards the
      // fixed part here.
      if (!SizedAs(len, sizeof e + 16ull * e.lbsCount, e.memberCount, sizeof(FwLbPoolMember)))
        return *why = "pool counts do not fit its length", false;
      if (s == nullptr) return true;
      // An existing pool is updated in place: services are added to those it already has, while
      // name, algorithm and members are replaced.
      FwLbPoolState& pool = s->pools[UuidText(header.uuid)];
      pool.name = NameText(e.displayName);
      pool.algorithm = e.algorithm;
      for (uint32_t i = 0; i < e.lbsCount; ++i) pool.services.insert(UuidText(p + sizeof e + 16 * i));
      pool.members.clear();
      // The size check above has bounded lbsCount by the entry length, so this 32-bit product
      // cannot wrap.
      const uint8_t* m = p + sizeof e + 16 * e.lbsCount;
      for (uint32_t i = 0; i < e.memberCount; ++i) {
        const auto member = Read<FwLbPoolMember>(m + sizeof(FwLbPoolMember) * i);
        pool.members.push_back({AddressText(member.isIpv4, member.addr), ntohs(member.port), member.weight});
      }
      return true;
    }
    // An unknown type is met in the checking walk, so it refuses the whole message.
    default:
      return *why = "entry type " + std::to_string(header.type), false;
  }
}

}  // namespace

bool ApplyLbConfig(const uint8_t* message, uint32_t length, FwLbState& state, std::string* why) {
  if (message == nullptr || length < sizeof(FwLbMsgHeader)) return *why = "short message", false;
  const auto header = Read<FwLbMsgHeader>(message);
  if (header.bufLen != length) return *why = "buf_len differs from the request length", false;
  // Bytes between dataLen and bufLen are allowed and never read as entries.
  if (header.dataLen < sizeof header || header.dataLen > header.bufLen)
    return *why = "data_len outside the buffer", false;
  // The whole message is checked before anything changes (the state is applied in place,
  // in proportion to the message).
  uint32_t count = 0;
  // at stays below dataLen inside the loop, so the subtractions cannot go below zero.
  for (uint32_t at = sizeof header; at < header.dataLen; ++count) {
    if (header.dataLen - at < sizeof(FwLbEntryHeader)) return *why = "entry header past data_len", false;
    const uint32_t len = Read<FwLbEntryHeader>(message + at).entryLen;
    // The minimum length guarantees progress, since a zero entryLen would loop forever. Comparing
    // with the remaining bytes avoids at + len, which could wrap.
    if (len < sizeof(FwLbEntryHeader) || len % 8 != 0 || len > header.dataLen - at)
      return *why = "entry_len " + std::to_string(len) + " at offset " + std::to_string(at), false;
    if (!ApplyEntry(message + at, len, nullptr, why)) return false;
    at += len;
  }
  if (count != header.entryCount) return *why = "entry_count differs from the entries", false;
  // Clearing waits until every check has passed. A full sync without entries therefore leaves an
  // empty configuration, while the counters carry on.
  if (header.fullSync != 0) {
    state.services.clear();
    state.virtualServers.clear();
    state.pools.clear();
    ++state.fullSyncs;
  }
  for (uint32_t at = sizeof header; at < header.dataLen;) {
    const uint32_t len = Read<FwLbEntryHeader>(message + at).entryLen;
    // The result can be ignored because the same entry passed the same checks in the first walk.
    ApplyEntry(message + at, len, &state, why);
    at += len;
  }
  ++state.updates;
  return true;
}

// The maps iterate in key order, so equal states give equal text. The one-byte numbers are cast to
// int because a stream would print them as characters.
std::string LbDumpText(const FwLbState& s) {
  std::ostringstream out;
  for (const auto& [uuid, v] : s.services) {
    out << "lb-service " << uuid << " name \"" << v.name << "\" created " << v.createTime << " default "
        << int(v.defaultLbs) << " log " << int(v.logLevel) << " lsps [";
    for (size_t i = 0; i < v.lsps.size(); ++i) out << (i ? "," : "") << v.lsps[i];
    out << "]\n";
  }
  for (const auto& [uuid, v] : s.virtualServers) {
    out << "lb-vs " << uuid << " service " << v.service << " pool " << (v.pool.empty() ? "-" : v.pool) << " "
        << v.address << ":" << v.port << " proto " << int(v.protocol) << " idle " << v.idleTimeout << " close "
        << v.closeTimeout << " persist " << v.persistTimeout << " name \"" << v.name << "\" log " << int(v.accessLog)
        << "/" << int(v.significantOnly) << "\n";
  }
  for (const auto& [uuid, v] : s.pools) {
    out << "lb-pool " << uuid << " name \"" << v.name << "\" algorithm " << v.algorithm << " services [";
    bool first = true;
    for (const std::string& service : v.services) out << (first ? "" : ",") << service, first = false;
    out << "] members [";
    for (size_t i = 0; i < v.members.size(); ++i)
      out << (i ? "," : "") << v.members[i].address << ":" << v.members[i].port << "/" << v.members[i].weight;
    out << "]\n";
  }
  return out.str();
}

// Refused messages do not count as updates: if the first message is refused and its reason stored
// in lastRefusal, the text starts with "lb-updates 0 full-syncs 0 refused: ". ApplyLbConfig hands
// the reason out through why and does not store it in the state itself.
std::string LbStatusText(const FwLbState& s) {
  if (s.updates == 0 && s.lastRefusal.empty()) return {};
  std::string out = "lb-updates " + std::to_string(s.updates) + " full-syncs " + std::to_string(s.fullSyncs);
  if (!s.lastRefusal.empty()) out += " refused: " + s.lastRefusal;
  return out;
}

}  // namespace PelqFirewall
