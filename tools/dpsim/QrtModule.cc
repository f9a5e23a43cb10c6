/*
 * Receives framed binary messages from a channel, folds them into tables keyed by instance id or
 * by name, and renders those tables as text. OnMessage picks a handler by message type, and
 * HandleUpdate cuts an update into length-prefixed items for the item handlers. Interfaces, routes
 * and bridge endpoints are resynchronised by mark and sweep: a flush or start marker notes what is
 * held, a resent entry loses its note, and the end marker erases what is still noted. Handled
 * messages end in Changed(), which rewrites the state file if one is set. Configure sends reports
 * through the port that OnConnect stores and OnDisconnect clears.
 */
#include "tools/dpsim/QrtModule.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "runtime/AddressText.h"

namespace xal::dpsim {
namespace {

// Message types, read from the first two bytes of a message. The item types further down share the
// same small numbers but live in a separate space, the two bytes that start each item of an
// update.
constexpr uint16_t kMsgUpdate = 4;
constexpr uint16_t kMsgGenericFlush = 6;
constexpr uint16_t kMsgInstanceList = 8;
constexpr uint16_t kMsgInstanceSync = 11;
constexpr uint16_t kMsgFullSyncEnd = 12;
constexpr uint16_t kMsgBridgeEndpointSync = 13;
constexpr uint16_t kItemTunable = 18;
constexpr uint16_t kItemGlobal = 26;
constexpr uint16_t kItemDadStatus = 27;
constexpr uint16_t kItemMulticast = 29;
constexpr uint16_t kItemMulticastRoute = 31;
constexpr uint16_t kItemBridgeAdd = 32;
constexpr uint16_t kItemBridgeDelete = 33;
// A 64-byte name and its 32-bit value.
constexpr size_t kTunableEntry = 68;
// A 16-byte IPv6 address, one state byte and a 64-byte version text.
constexpr size_t kDadEntry = 81;
constexpr size_t kBridgeAddSize = 338;
constexpr size_t kBridgeDeleteSize = 132;
// This item and kItemDadReport are the ones sent from here; the other item types are received.
constexpr uint16_t kItemInstanceReport = 3;
constexpr uint16_t kItemLif = 4;
constexpr uint16_t kItemRoute = 5;
constexpr uint16_t kItemNextHop = 20;
constexpr uint16_t kItemArp = 25;
constexpr uint16_t kItemPrefixList = 30;
constexpr uint8_t kCmdAllFib = 1;
constexpr uint8_t kFamilyIpv4 = 2;
constexpr uint16_t kItemDadReport = 28;
// The last field read, 64 bytes at offset 345, ends exactly here, so one check covers every read
// of the handler.
constexpr size_t kInstanceListSize = 409;
// The alias, 128 bytes at offset 163, ends at 291. An item may be longer; its full length is kept
// in Lif::length.
constexpr size_t kLifAddFixed = 291;
constexpr size_t kLifDeleteSize = 132;
constexpr uint8_t kCmdAllLif = 2;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift: a uint8_t promotes to int, and a top byte of 0x80 or more
// shifted by 24 would reach the sign bit. Reading byte by byte also lets the fields sit at odd
// offsets, as many here do.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

// Reads a fixed-width text field that ends at its first zero byte or, when completely filled, at
// its width, so no terminator is required. Bytes outside printable ASCII become '?', which keeps
// line breaks and control characters out of the line-based state text. Bytes of 128 and up are
// caught whether char is signed (negative, below 32) or unsigned (above 126).
std::string FieldText(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c < 32 || c > 126) c = '?';
  return s;
}

// The text of an address of the family at p (4 or 16 bytes, which the caller has checked).
std::string Address(uint8_t family, const uint8_t* p) {
  return family == kFamilyIpv4 ? Havlo::Ipv4BytesText(p) : Havlo::Ipv6BytesText(p, Havlo::Ipv6Form::kCompressed);
}

// Takes the value in the host's byte order, unlike U32. The memcpy is needed because the pointer
// may be unaligned.
uint32_t HostU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string Ipv4(const uint8_t* p) { return Address(kFamilyIpv4, p); }

std::string Ipv6(const uint8_t* p) { return Havlo::Ipv6BytesText(p, Havlo::Ipv6Form::kCompressed); }

std::string Mac(const uint8_t* p) { return Havlo::MacBytesText(p); }

// The message's length as framed, bounded by its bytes.
size_t End(const Bytes& msg) { return msg.size() < 4 ? msg.size() : std::min<size_t>(msg.size(), U16(&msg[2])); }

}  // namespace

// When an option is refused the module is destroyed on return and the caller gets null, with the
// reason left to the error string.
std::unique_ptr<Module> QrtModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<QrtModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

// Builds an update of one item: 4 bytes of message header, then an item of 25 that counts its own
// 4-byte header, 29 in all. The bytes between the item header and the id stay zero. The id
// 0xFFFFFFFF is what the "report all" setting sends.
Bytes QrtModule::InstanceReport(uint32_t qrtId, uint8_t change) {
  Bytes b(29);
  Put16(&b[0], kMsgUpdate);
  Put16(&b[2], 29);
  Put16(&b[4], kItemInstanceReport);
  Put16(&b[6], 25);
  Put32(&b[24], qrtId);
  b[28] = change;
  return b;
}

// Builds an update of one item whose version text closes the message with a terminating zero. A
// version of 3 characters gives 89 + 3 + 1 = 93 bytes and an item length of 89. Both lengths are
// 16-bit fields, so the version must be short enough to fit; Configure admits at most 999
// characters.
Bytes QrtModule::DadReport(const std::string& lifName, const uint8_t (&ipv6)[16], uint8_t status,
                           const std::string& version) {
  const size_t total = 89 + version.size() + 1;
  Bytes b(total);
  Put16(&b[0], kMsgUpdate);
  Put16(&b[2], static_cast<uint16_t>(total));
  Put16(&b[4], kItemDadReport);
  Put16(&b[6], static_cast<uint16_t>(total - 4));
  // At most 63 of the field's 64 bytes are copied, so byte 71 stays zero and ends the name.
  std::memcpy(&b[8], lifName.data(), std::min<size_t>(lifName.size(), 63));
  std::memcpy(&b[72], ipv6, 16);
  b[88] = status;
  std::memcpy(&b[89], version.data(), version.size());
  return b;
}

// The port is borrowed, not owned: it is kept so that Configure can send later, and OnDisconnect
// must clear it before it goes away.
void QrtModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  if (syncOnConnect_) port.Send(InstanceReport(0xFFFFFFFF, 2));
}

void QrtModule::OnDisconnect(ChannelPort&) { port_ = nullptr; }

void QrtModule::OnMessage(ChannelPort&, const Bytes& msg) {
  // Type and length take 4 bytes; anything shorter is dropped without touching the counters or the
  // state file.
  if (msg.size() < 4) return;
  switch (U16(&msg[0])) {
    case kMsgUpdate:
      HandleUpdate(msg);
      break;
    case kMsgInstanceList:
      HandleInstanceList(msg);
      break;
    case kMsgGenericFlush:
      HandleFlush(msg);
      break;
    case kMsgInstanceSync:
      // The byte after the header tells a start (0) from an end (anything else). End() is compared
      // rather than msg.size(), so the byte must lie within the framed length too.
      if (End(msg) >= 5) (msg[4] == 0 ? syncStarts_ : syncEnds_)++;
      break;
    case kMsgFullSyncEnd:
      ++fullSyncEnds_;
      break;
    case kMsgBridgeEndpointSync:
      HandleBridgeSync(msg);
      break;
    default:
      return;
  }
  // Reached for malformed messages of a known type as well, since the malformed count is part of
  // the state text. Unknown types return earlier and cause no write.
  Changed();
}

void QrtModule::HandleBridgeSync(const Bytes& msg) {
  if (End(msg) < 5) {
    ++malformed_;
    return;
  }
  if (msg[4] == 0) {
    ++bridgeSyncStarts_;
    // A new start replaces any unfinished marking with an empty set, then marks everything held
    // now. The entries themselves stay visible until the end marker.
    staleBridgeEndpoints_.emplace();
    for (const auto& [lif, be] : bridgeEndpoints_) staleBridgeEndpoints_->insert(lif);
    return;
  }
  ++bridgeSyncEnds_;
  if (staleBridgeEndpoints_)
    for (const std::string& lif : *staleBridgeEndpoints_) bridgeEndpoints_.erase(lif);
  // An empty optional means no sync is running, so a second end marker, or one without a start,
  // erases nothing.
  staleBridgeEndpoints_.reset();
}

void QrtModule::HandleInstanceList(const Bytes& msg) {
  if (End(msg) < kInstanceListSize) {
    ++malformed_;
    return;
  }
  const uint8_t* m = msg.data();
  const uint32_t qrtId = U32(m + 8);
  // Any operation other than 1 removes the instance along with every table keyed by its id,
  // including the pending marks. A new per-instance table needs its line here, or its rows would
  // outlive the instance. Prefix lists and bridge endpoints are not keyed by instance and stay.
  if (U16(m + 4) != 1) {
    instances_.erase(qrtId);
    lifs_.erase(qrtId);
    staleLifs_.erase(qrtId);
    routes_.erase(qrtId);
    staleRoutes_.erase(qrtId);
    arp_.erase(qrtId);
    tunables_.erase(qrtId);
    dad_.erase(qrtId);
    multicast_.erase(qrtId);
    multicastRoutes_.erase(qrtId);
    return;
  }
  Instance& i = instances_[qrtId];
  i.name = FieldText(m + 12, 64);
  i.dadMode = m[76];
  i.dadWait = U32(m + 77);
  i.dadRetries = U32(m + 81);
  i.policyPath = FieldText(m + 85, 256);
  // This field is little-endian, unlike the other numbers of the message, so U32 cannot be used:
  // bytes 01 00 00 00 mean role 1.
  i.role = static_cast<uint32_t>(m[341]) | static_cast<uint32_t>(m[342]) << 8 | static_cast<uint32_t>(m[343]) << 16 |
           static_cast<uint32_t>(m[344]) << 24;
  i.tgwId = FieldText(m + 345, 64);
}

// Deletes nothing: it marks the instance's interfaces or routes as stale, and the item with both
// counts zero later sweeps those not resent. Marks of repeated flushes add up, and other commands
// are ignored.
void QrtModule::HandleFlush(const Bytes& msg) {
  if (End(msg) < 14) {
    ++malformed_;
    return;
  }
  const uint32_t qrtId = U32(&msg[8]);
  if (msg[12] == kCmdAllLif) {
    auto& stale = staleLifs_[qrtId];
    for (const auto& [name, lif] : lifs_[qrtId]) stale.insert(name);
  } else if (msg[12] == kCmdAllFib) {
    auto& stale = staleRoutes_[qrtId];
    for (const auto& [prefix, route] : routes_[qrtId]) stale.insert(prefix);
  }
}

// Walks the items from offset 4, each starting with a 16-bit type and a 16-bit length that
// includes this 4-byte header. Handlers get a pointer to the item's header, so their offsets count
// from there, and they must check len before reading further. Types without a handler are stepped
// over by their length.
void QrtModule::HandleUpdate(const Bytes& msg) {
  ++updates_;
  const size_t end = End(msg);
  for (size_t at = 4; at + 4 <= end;) {
    const uint16_t type = U16(&msg[at]);
    const uint16_t len = U16(&msg[at + 2]);
    // A length under 4 could stall the walk and one past the end would read outside the message.
    // The next item cannot be located after either, so the rest is given up, while items already
    // applied stay.
    if (len < 4 || at + len > end) {
      ++malformed_;
      return;
    }
    if (type == kItemLif) HandleLifItem(&msg[at], len);
    if (type == kItemRoute) HandleRouteItem(&msg[at], len);
    if (type == kItemNextHop) HandleNextHopItem(&msg[at], len);
    if (type == kItemArp) HandleArpItem(&msg[at], len);
    if (type == kItemPrefixList) HandlePrefixListItem(&msg[at], len);
    if (type == kItemTunable) HandleTunableItem(&msg[at], len);
    if (type == kItemGlobal) HandleGlobalItem(&msg[at], len);
    if (type == kItemDadStatus) HandleDadItem(&msg[at], len);
    if (type == kItemMulticast) HandleMulticastItem(&msg[at], len);
    if (type == kItemMulticastRoute) HandleMulticastRouteItem(&msg[at], len);
    if (type == kItemBridgeAdd) HandleBridgeAddItem(&msg[at], len);
    if (type == kItemBridgeDelete) HandleBridgeDeleteItem(&msg[at], len);
    at += len;
  }
}

// Bytes 8 and 9 choose the case: both zero end a sync, a removal of 1 deletes by name, an addition
// of 1 stores. The removal is tested first, so it wins if both are 1 and the item is long enough.
void QrtModule::HandleLifItem(const uint8_t* item, size_t len) {
  if (len < 12) {
    ++malformed_;
    return;
  }
  const uint32_t qrtId = U32(item + 4);
  const uint8_t added = item[8];
  const uint8_t removed = item[9];
  if (added == 0 && removed == 0) {
    // The end of the instance's interface sync: what the flush marked and nobody resent goes.
    auto stale = staleLifs_.find(qrtId);
    if (stale == staleLifs_.end()) return;
    for (const std::string& name : stale->second) lifs_[qrtId].erase(name);
    staleLifs_.erase(stale);
    return;
  }
  if (removed == 1 && len >= kLifDeleteSize) {
    const std::string name = FieldText(item + 12, 64);
    lifs_[qrtId].erase(name);
    // Dropping the mark as well keeps the two tables in step: a name deleted during a sync is no
    // longer waiting for the sweep.
    staleLifs_[qrtId].erase(name);
    return;
  }
  if (added != 1 || len < kLifAddFixed) {
    ++malformed_;
    return;
  }
  const std::string name = FieldText(item + 12, 64);
  Lif& lif = lifs_[qrtId][name];
  lif.qvs = FieldText(item + 76, 48);
  lif.type = item[124];
  lif.numIp = item[125];
  lif.flags = U16(item + 126);
  lif.id = U32(item + 128);
  lif.mtu = U32(item + 132);
  lif.alias = FieldText(item + 163, 128);
  lif.length = static_cast<uint16_t>(len);
  // The interface has been resent, so the sweep must spare it.
  staleLifs_[qrtId].erase(name);
}

void QrtModule::HandleRouteItem(const uint8_t* item, size_t len) {
  if (len < 12) {
    ++malformed_;
    return;
  }
  const uint32_t qrtId = U32(item + 4);
  const uint16_t removed = U16(item + 8);
  const uint16_t added = U16(item + 10);
  if (removed == 0 && added == 0) {
    auto stale = staleRoutes_.find(qrtId);
    if (stale == staleRoutes_.end()) return;
    for (const std::string& prefix : stale->second) routes_[qrtId].erase(prefix);
    staleRoutes_.erase(stale);
    return;
  }
  if (removed == 1 && len >= 20) {
    const bool v4 = item[13] == kFamilyIpv4;
    // The address starts at 16 and takes 4 or 16 bytes, hence 20 or 32. Any family other than IPv4
    // is read as IPv6, here and in Address().
    if (len < (v4 ? 20u : 32u)) {
      ++malformed_;
      return;
    }
    const std::string prefix = Address(item[13], item + 16) + "/" + std::to_string(item[15]);
    routes_[qrtId].erase(prefix);
    staleRoutes_[qrtId].erase(prefix);
    return;
  }
  // The length is tested first so that the family byte is read only when present. Items under 31
  // bytes then take the IPv6 head of 43 and fail the check below.
  const bool v4 = len >= 31 && item[14] == kFamilyIpv4;
  const size_t head = v4 ? 31 : 43;
  // One type byte, 64 bytes of egress name, one byte not read, then the address at offset 66: 70
  // bytes for IPv4, 82 for IPv6.
  const size_t entry = v4 ? 70 : 82;
  if (added != 1 || len < head) {
    ++malformed_;
    return;
  }
  const std::string prefix = Address(item[14], item + 23) + "/" + std::to_string(item[18]);
  Route& route = routes_[qrtId][prefix];
  route.scopeFlag = U32(item + 19);
  // A route item carries the complete list of next hops, so the old ones go first. Their number
  // follows from the length: an IPv4 item of 171 bytes holds (171 - 31) / 70 = 2, and a remainder
  // shorter than an entry is ignored.
  route.nextHops.clear();
  for (size_t at = head; at + entry <= len; at += entry) {
    NextHop nh;
    nh.type = item[at];
    nh.egress = FieldText(item + at + 1, 64);
    nh.address = Address(item[14], item + at + 66);
    route.nextHops.push_back(nh);
  }
  staleRoutes_[qrtId].erase(prefix);
}

// Changes the next hops of one route in place, where HandleRouteItem replaces them all. Byte 16
// counts the additions and byte 17 the deletions, which follow them in the same entry layout. One
// of each for IPv4 needs 24 + 70 * 2 = 164 bytes.
void QrtModule::HandleNextHopItem(const uint8_t* item, size_t len) {
  if (len < 24) {
    ++malformed_;
    return;
  }
  const uint32_t qrtId = U32(item + 4);
  const bool v4 = item[13] == kFamilyIpv4;
  const size_t head = v4 ? 24 : 36;
  const size_t entry = v4 ? 70 : 82;
  const size_t a = item[16];
  const size_t d = item[17];
  if (len < head + entry * (a + d)) {
    ++malformed_;
    return;
  }
  const std::string prefix = Address(item[13], item + 20) + "/" + std::to_string(item[15]);
  // Creates the route if it is not held yet.
  auto& hops = routes_[qrtId][prefix].nextHops;
  for (size_t i = 0; i < a + d; ++i) {
    const uint8_t* e = item + head + entry * i;
    const std::string address = Address(item[13], e + 66);
    // Additions also remove the address first, so a repeated one replaces its entry and moves to
    // the end instead of appearing twice. As deletions come last, an address in both groups ends
    // up absent.
    std::erase_if(hops, [&](const NextHop& nh) { return nh.address == address; });
    if (i < a) hops.push_back(NextHop{e[0], FieldText(e + 1, 64), address});
  }
}

// Each entry is 23 bytes: a family byte, 16 bytes of address of which IPv4 uses the first 4, and a
// 6-byte MAC. Removals precede additions, so an address listed in both ends up with the added MAC.
void QrtModule::HandleArpItem(const uint8_t* item, size_t len) {
  if (len < 76) {
    ++malformed_;
    return;
  }
  const uint32_t qrtId = U32(item + 4);
  const std::string lif = FieldText(item + 8, 64);
  const size_t removed = U16(item + 72);
  const size_t added = U16(item + 74);
  if (len < 76 + 23 * (removed + added)) {
    ++malformed_;
    return;
  }
  auto& entries = arp_[qrtId][lif];
  for (size_t i = 0; i < removed + added; ++i) {
    const uint8_t* e = item + 76 + 23 * i;
    const std::string ip = Address(e[0], e + 1);
    if (i < removed) {
      entries.erase(ip);
    } else {
      entries[ip] = Mac(e + 17);
    }
  }
}

// Keeps just the index and the count. The 19-byte entries are checked to be present but are not
// stored.
void QrtModule::HandlePrefixListItem(const uint8_t* item, size_t len) {
  if (len < 74 || len < 74 + 19 * size_t{U16(item + 72)}) {
    ++malformed_;
    return;
  }
  PrefixList& list = prefixLists_[FieldText(item + 4, 64)];
  list.index = U32(item + 68);
  list.entries = U16(item + 72);
}

void QrtModule::HandleTunableItem(const uint8_t* item, size_t len) {
  // The entries must fill the item exactly: 8 + 68 * 2 = 144 bytes hold two, while 145 is rejected
  // before anything is stored. A bare 8 bytes is a valid item without entries.
  if (len < 8 || (len - 8) % kTunableEntry != 0) {
    ++malformed_;
    return;
  }
  auto& tunables = tunables_[U32(item + 4)];
  // Merges by name: tunables absent from this item keep their earlier values.
  for (size_t at = 8; at < len; at += kTunableEntry) tunables[FieldText(item + at, 64)] = U32(item + at + 64);
}

void QrtModule::HandleGlobalItem(const uint8_t* item, size_t len) {
  if (len < 15) {
    ++malformed_;
    return;
  }
  // Its two 32-bit values are in the host's byte order, the rest big-endian.
  global_ = Global{item[4], HostU32(item + 5), HostU32(item + 9), item[13], item[14]};
}

void QrtModule::HandleDadItem(const uint8_t* item, size_t len) {
  if (len < 73 || len < 73 + kDadEntry * size_t{item[72]}) {
    ++malformed_;
    return;
  }
  auto& entries = dad_[U32(item + 4)][FieldText(item + 8, 64)];
  entries.clear();  // one item holds every entry of its interface
  for (size_t i = 0; i < item[72]; ++i) {
    const uint8_t* e = item + 73 + kDadEntry * i;
    // The version text is the key, so a later entry with the same version replaces the earlier
    // one.
    entries[FieldText(e + 17, 64)] = DadEntry{Ipv6(e), e[16]};
  }
}

// The instance id sits behind the 48-byte router name, at offset 52, not at offset 4 as in most
// other items. A repeated item overwrites every field.
void QrtModule::HandleMulticastItem(const uint8_t* item, size_t len) {
  if (len < 70) {
    ++malformed_;
    return;
  }
  Multicast& m = multicast_[U32(item + 52)];
  m.router = FieldText(item + 4, 48);
  m.enabled = item[56];
  m.group = Ipv4(item + 57) + "/" + std::to_string(item[61]);
  m.querierInterval = U16(item + 62);
  m.maxResponse = U16(item + 64);
  m.lastMemberInterval = U16(item + 66);
  m.robustness = U16(item + 68);
}

// The item holds the instance's whole list: a count of zero removes the row, any other count
// replaces it. Addresses start at 11, so three of them need 11 + 4 * 3 = 23 bytes.
void QrtModule::HandleMulticastRouteItem(const uint8_t* item, size_t len) {
  if (len < 11 || len < 11 + 4 * size_t{U16(item + 8)}) {
    ++malformed_;
    return;
  }
  const uint32_t qrtId = U32(item + 4);
  const size_t n = U16(item + 8);
  if (n == 0) {
    multicastRoutes_.erase(qrtId);
    return;
  }
  auto& hops = multicastRoutes_[qrtId];
  hops.clear();
  for (size_t i = 0; i < n; ++i) hops.push_back(Ipv4(item + 11 + 4 * i));
}

void QrtModule::HandleBridgeAddItem(const uint8_t* item, size_t len) {
  if (len < kBridgeAddSize) {
    ++malformed_;
    return;
  }
  const std::string lif = FieldText(item + 4, 64);
  // The initialiser is positional: the offsets must stay in the order in which BridgeEndpoint
  // declares its fields. The last one, 2 bytes at 336, ends at kBridgeAddSize.
  bridgeEndpoints_[lif] = BridgeEndpoint{FieldText(item + 68, 64), FieldText(item + 132, 64),
                                         FieldText(item + 196, 64), FieldText(item + 260, 64),
                                         U16(item + 324),           U32(item + 326),
                                         U32(item + 330),           U16(item + 334),
                                         U16(item + 336)};
  // Marks exist only between a start and an end marker; outside a sync there is nothing to clear.
  if (staleBridgeEndpoints_) staleBridgeEndpoints_->erase(lif);
}

void QrtModule::HandleBridgeDeleteItem(const uint8_t* item, size_t len) {
  if (len < kBridgeDeleteSize) {
    ++malformed_;
    return;
  }
  const std::string lif = FieldText(item + 4, 64);
  bridgeEndpoints_.erase(lif);
  if (staleBridgeEndpoints_) staleBridgeEndpoints_->erase(lif);
}

// Handles one setting per call, its key being the first word. A known key with missing or
// out-of-range arguments falls through to the common error at the end, which quotes the whole
// line.
bool QrtModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "report") {
    std::string who;
    unsigned change = 0;
    if (in >> who >> change && change <= 255) {
      uint32_t qrtId = 0xFFFFFFFF;
      if (who != "all") {
        try {
          qrtId = static_cast<uint32_t>(std::stoul(who));
        } catch (const std::exception&) {
          *error = "qrt: bad instance id: " + who;
          return false;
        }
      }
      // Without a connection nothing is sent or queued, yet the setting counts as accepted.
      if (port_) port_->Send(InstanceReport(qrtId, static_cast<uint8_t>(change)));
      return true;
    }
  } else if (key == "dad") {
    std::string lif, ip, version;
    unsigned status = 0;
    uint8_t addr[16];
    // The name limit matches the 63 characters DadReport copies, so an accepted name is not cut.
    // inet_pton comes last and must return 1, so addr is used only once it has been filled. A
    // version of "-" stands for an empty one, which the word-wise reading could not express.
    if (in >> lif >> ip >> status >> version && status <= 255 && lif.size() < 64 && version.size() < 1000 &&
        inet_pton(AF_INET6, ip.c_str(), addr) == 1) {
      if (port_) port_->Send(DadReport(lif, addr, static_cast<uint8_t>(status), version == "-" ? "" : version));
      return true;
    }
  } else if (key == "sync-on-connect") {
    syncOnConnect_ = true;
    return true;
  } else if (key == "statefile") {
    std::string path;
    if (in >> path) {
      stateFile_ = path;
      // Writes the file at once, so it exists before the first message arrives.
      Changed();
      return true;
    }
  } else if (key == "state") {
    std::string path;
    if (in >> path) {
      // Writes a single snapshot and reports failure, whereas the writes made through Changed()
      // drop the result.
      if (WriteStateFile(path, StateText())) return true;
      *error = "qrt: state: cannot write " + path + " (a regular file or a new one)";
      return false;
    }
  }
  *error = "qrt: unknown setting: " + line;
  return false;
}

// Puts a message into one line without changing any state. It checks lengths itself, because it
// may be given messages no handler has accepted.
std::string QrtModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const uint16_t type = U16(&msg[0]);
  const size_t end = End(msg);
  std::ostringstream out;
  switch (type) {
    case kMsgInstanceList:
      if (end < kInstanceListSize) return "malformed instance list";
      out << "instance list " << (U16(&msg[4]) == 1 ? "add" : "delete") << " qrt " << U32(&msg[8]) << " "
          << FieldText(&msg[12], 64);
      return out.str();
    case kMsgInstanceSync:
      return end >= 5 ? std::string("instance sync ") + (msg[4] == 0 ? "start" : "end") : "malformed marker";
    case kMsgBridgeEndpointSync:
      return end >= 5 ? std::string("bridge endpoint sync ") + (msg[4] == 0 ? "start" : "end") : "malformed marker";
    case kMsgFullSyncEnd:
      return "full sync end";
    case kMsgGenericFlush:
      if (end < 14) return "malformed flush";
      out << "flush qrt " << U32(&msg[8]) << " cmd " << unsigned(msg[12]);
      return out.str();
    case kMsgUpdate: {
      out << "update";
      for (size_t at = 4; at + 4 <= end;) {
        const uint16_t len = U16(&msg[at + 2]);
        out << " item " << U16(&msg[at]) << "/" << len;
        // The length is printed before the walk stops, so the bad value shows. A length of 0 would
        // otherwise keep the loop at the same offset for good.
        if (len < 4) break;
        at += len;
      }
      return out.str();
    }
    default:
      out << "type " << type << " length " << msg.size();
      return out.str();
  }
}

// Renders the counters and then each table, one row per line. The uint8_t fields are cast to
// unsigned because a stream would print them as characters.
std::string QrtModule::StateText() const {
  std::ostringstream os;
  os << "markers sync-start " << syncStarts_ << " sync-end " << syncEnds_ << " full-sync-end " << fullSyncEnds_
     << " bridge-sync-start " << bridgeSyncStarts_ << " bridge-sync-end " << bridgeSyncEnds_ << "\nupdates "
     << updates_ << " malformed " << malformed_ << "\n";
  if (global_) {
    os << "global forwarding-mode " << unsigned(global_->forwardingMode) << " lrp-mtu " << global_->lrpMtu
       << " arp-limit " << global_->arpLimit << " ecmp " << unsigned(global_->ecmpMode) << " soft-rss "
       << unsigned(global_->softRss) << "\n";
  }
  for (const auto& [qrtId, i] : instances_) {
    os << "instance " << qrtId << " " << i.name << " role " << i.role << " dad " << unsigned(i.dadMode) << "/"
       << i.dadWait << "/" << i.dadRetries << " policy \"" << i.policyPath << "\" tgw \"" << i.tgwId << "\"\n";
  }
  for (const auto& [qrtId, routes] : routes_) {
    for (const auto& [prefix, r] : routes) {
      os << "route " << qrtId << " " << prefix << " flag " << r.scopeFlag << " nh";
      for (const NextHop& nh : r.nextHops)
        os << " " << unsigned(nh.type) << ":" << (nh.egress.empty() ? "-" : nh.egress) << "@" << nh.address;
      os << "\n";
    }
  }
  for (const auto& [qrtId, lifs] : arp_) {
    for (const auto& [lif, entries] : lifs) {
      for (const auto& [ip, mac] : entries) os << "arp " << qrtId << " " << lif << " " << ip << " " << mac << "\n";
    }
  }
  for (const auto& [name, list] : prefixLists_) {
    os << "prefix-list " << name << " index " << list.index << " entries " << list.entries << "\n";
  }
  for (const auto& [qrtId, tunables] : tunables_)
    for (const auto& [name, value] : tunables) os << "tunable " << qrtId << " " << name << " " << value << "\n";
  for (const auto& [qrtId, lifs] : dad_) {
    for (const auto& [lif, entries] : lifs) {
      for (const auto& [version, e] : entries)
        os << "dad " << qrtId << " " << lif << " " << e.address << " state " << unsigned(e.state) << " version "
           << version << "\n";
    }
  }
  for (const auto& [qrtId, m] : multicast_) {
    os << "multicast " << qrtId << " " << m.router << " enabled " << unsigned(m.enabled) << " group " << m.group
       << " querier " << m.querierInterval << " max-response " << m.maxResponse << " last-member "
       << m.lastMemberInterval << " robustness " << m.robustness << "\n";
  }
  for (const auto& [qrtId, hops] : multicastRoutes_) {
    os << "multicast-route " << qrtId << " nh";
    for (const std::string& h : hops) os << " " << h;
    os << "\n";
  }
  for (const auto& [lif, b] : bridgeEndpoints_) {
    os << "bridge-endpoint " << lif << " ls " << b.logicalSwitch << " qvs " << b.qvs << " be " << b.endpoint
       << " cluster " << b.cluster << " vlan " << b.vlan << " vni-type " << b.vniType << " vni " << b.vni
       << " guest-vlan " << b.guestVlan << " ha " << b.ha << "\n";
  }
  for (const auto& [qrtId, lifs] : lifs_) {
    for (const auto& [name, l] : lifs) {
      char flags[8];
      // The flags are read as 16 bits, so the text is at most "0xffff", 6 characters and the
      // terminator, which fits the 8 bytes.
      std::snprintf(flags, sizeof flags, "0x%04x", l.flags);
      os << "lif " << qrtId << " " << name << " type " << unsigned(l.type) << " ip " << unsigned(l.numIp) << " flags "
         << flags << " id " << l.id << " mtu " << l.mtu << " qvs \"" << l.qvs << "\" alias \"" << l.alias << "\" len "
         << l.length << "\n";
    }
  }
  return os.str();
}

void QrtModule::WriteState(const std::string& path) const { WriteStateFile(path, StateText()); }

void QrtModule::Changed() const {
  if (!stateFile_.empty()) WriteState(stateFile_);
}

}  // namespace xal::dpsim
