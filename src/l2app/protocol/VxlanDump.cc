/*
 * Renders an overlay message as indented text for the log. FormatVxlanMsg limits the readable size
 * to the smaller of the buffer and the declared length, then a Dumper picks a layout by message
 * type and appends to a fixed-size text buffer. Messages made of records are walked one at a time
 * by type and length, each record going to the handler for its kind. Handlers check the length
 * before reading fixed fields and derive entry counts from the bytes present, so a cut-off message
 * ends the text early instead of being read past its end.
 */
#include "l2app/protocol/VxlanDump.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "l2app/protocol/VxlanMessage.h"
#include "link/BoundedText.h"
#include "link/MessageLogText.h"

namespace Havlo::vxlan {
namespace {

constexpr const char kTitle[] = "VXLAN Message\n";
// Sixteen byte conversions grouped 4-2-2-2-6, the usual UUID form. IdArgs supplies them by reusing
// the IPv6 argument list, which also expands to sixteen bytes.
#define ID_FMT "%02hhx%02hhx%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx"
#define IPV4_FMT "%u.%u.%u.%u"
// The argument is pasted without parentheses, so it must be a plain pointer name: with e + 4 the
// index would bind to the 4. That is why callers first store such offsets in locals. IdArgs adds
// parentheses and does accept expressions.
#define IPV4_ARGS(a) a[0], a[1], a[2], a[3]
#define MAC_ARGS(a) a[0], a[1], a[2], a[3], a[4], a[5]
#define IdArgs(p) HAVLO_IPV6_ARGS((p))

using Text = BoundedText<kDumpBufferSize>;

// The codes are those VtepEntryToRecord stores in byte 18 of a VTEP record.
const char* EncapName(uint8_t code) {
  switch (code) {
    case 0: return "vxlan";
    case 1: return "vxstt";
    case 2: return "geneve";
    default: return "invalid";
  }
}

// Kinds count from 1 and the table from 0, so kind 3 gives kNames[2], "Session Full Sync End". The
// range test comes before the lookup, so 0 or 5 never indexes the table.
const char* SessionKindName(uint8_t kind) {
  static const char* const kNames[] = {"Session Open", "Session Open ACK", "Session Full Sync End", "Session Close"};
  return kind >= 1 && kind <= 4 ? kNames[kind - 1] : "Invalid";
}

// The text of a zero-ended field of at most `width` bytes, escaped for the log.
std::string FieldText(const unsigned char* p, size_t width) {
  // The width limit is tested before the byte is read, so a field filled to its last byte without
  // a closing zero stays within its bounds.
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return LogText(std::string(reinterpret_cast<const char*>(p), n));
}

// Keeps a reference to the caller's text buffer and no other state, so it must not outlive that
// buffer. FormatVxlanMsg uses it as a temporary.
class Dumper {
 public:
  explicit Dumper(Text& t) : t_(t) {}

  // m holds `size` readable bytes; `declared` is the message's own length.
  void Message(const unsigned char* m, size_t size, uint16_t declared) {
    // The type is read without a size check; the caller must already have made sure that a whole
    // header is present.
    const uint16_t type = MsgType(m);
    switch (type) {
      case kMsgInit:
        t_.Add("\tInit: len = %u\n", declared);
        break;
      case kMsgConfigure:
      case kMsgUpdate:
      case kMsgQuery:
      case kMsgOutOfSyncQuery:
      case kMsgOutOfSyncReport:
        WalkRecords(m, size, type);
        break;
      case kMsgVniMbrChange:
        // Fixed layouts are checked against their full size before a byte of the body is read. A
        // message that is too short adds nothing, leaving just the title in the output.
        if (size < kVniMbrChangeMsgSize) return;
        t_.Add("\tVNI membership change: len = %u\n", declared);
        t_.Add("\tSwitchID:%u, VNI:%u, OP:%s\n", GetBe32(m + 4), GetBe32(m + 8), m[12] == 1 ? "join" : "leave");
        break;
      case kMsgLinkChange:
        LinkChange(m, size, declared);
        break;
      case kMsgNotification:
        // Two 16-bit codes at 4 and 6 follow the header, hence 8 bytes.
        if (size < 8) return;
        t_.Add("\tNotification: len = %u\n", declared);
        t_.Add("\tErr Code:%u, Err Sub Code:%u\n", GetBe16(m + 4), GetBe16(m + 6));
        break;
      case kMsgSessionCtrl:
        SessionCtrl(m, size);
        break;
      case kMsgRoutingDomainMbrChange:
        if (size < kRoutingDomainMbrMsgSize) return;
        t_.Add("\tRouting domain membership change: len = %u\n", declared);
        t_.Add("\tSwitchID:%u, RoutingDomain:" ID_FMT ", OP:%s, Global routing domain:%s\n", GetBe32(m + 4),
               IdArgs(m + 9), m[8] == 1 ? "join" : "leave", m[25] == 1 ? "true" : "false");
        break;
      case kMsgInstanceChange:
        if (size < kInstanceChangeMsgSize) return;
        t_.Add("\tInstance change: len = %u\n", declared);
        t_.Add("\tSwitchID:%u, OP:%s\n", GetBe32(m + 4), m[8] == 1 ? "join" : "leave");
        break;
      case kMsgGlobalReplicationChange:
        if (size < kGlobalReplicationMsgSize) return;
        t_.Add("\tGlobal replication change: len = %u\n", declared);
        t_.Add("\tSwitchID:%u, OP:%s\n", GetBe32(m + 4), m[8] != 0 ? "enable" : "disable");
        break;
      case kMsgCtlrIpUpdate: {
        if (size < kCtlrIpUpdateMsgSize) return;
        const unsigned char* v4 = m + 12;
        const unsigned char* v6 = m + 20;
        t_.Add("\tController IP Update: len = %u\n", declared);
        // Both address fields are printed whatever the type says, so an address that was not set
        // shows up as the raw bytes of its field. The type itself is in host order, as
        // BuildCtlrIPUpdateMsg writes it.
        t_.Add("\tSwitchID:%u VNI:%u controller address type: %d \n\tcontroller IP:" IPV4_FMT
               "\n\tcontroller IPv6:" HAVLO_IPV6_FMT "\n",
               GetBe32(m + 4), GetBe32(m + 8), static_cast<int>(GetHost32(m + 16)), IPV4_ARGS(v4),
               HAVLO_IPV6_ARGS(v6));
        break;
      }
      default:
        t_.Add("Unsupported message type %u, len %u", type, declared);
    }
  }

 private:
  // Steps through the type-and-length records behind the header. The walk ends at the end of the
  // data, at a record whose length cannot be right, or when a handler returns false; text added up
  // to then stays in the output.
  void WalkRecords(const unsigned char* m, size_t size, uint16_t type) {
    for (size_t pos = kHeaderSize; pos < size;) {
      // The subtraction cannot wrap because pos is below size here. Four bytes are needed to read
      // the record's type and length.
      if (size - pos < 4) return;
      const unsigned char* r = m + pos;
      const uint16_t len = GetBe16(r + 2);
      // The lower bound guarantees progress: a length of 0 would leave pos where it is and loop
      // forever. The upper bound keeps the record inside the message, so handlers may read up to
      // len bytes. With 20 bytes left, a record claiming 24 stops the walk.
      if (len < 4 || len > size - pos) return;
      bool go = true;
      switch (type) {
        case kMsgConfigure: go = ConfigureItem(r, len); break;
        case kMsgUpdate: go = UpdateRecord(r, len); break;
        case kMsgQuery: go = QueryRecord(r, len); break;
        case kMsgOutOfSyncQuery: go = OutOfSyncQuery(r, len); break;
        // Of the five types that Message sends here, just the out-of-sync report is left for the
        // default branch.
        default: go = OutOfSyncReport(r, len); break;
      }
      if (!go) return;
      pos += len;
    }
  }

  // Returns false when the item is too short for its fields, which ends the walk. The cases below
  // leave the line open, and the shared newline after the switch closes it.
  bool ConfigureItem(const unsigned char* r, uint16_t len) {
    const uint16_t item = GetBe16(r);
    struct Plain {
      uint16_t item;
      const char* header;
      const char* value;
    };
    // Items that carry a single 16-bit value. The strings are used directly as formats, so each
    // one must contain exactly one conversion for an unsigned value.
    static const Plain kPlain[] = {
        {kCfgMaxMsgLength, "\tConfigure max message length: len = %u\n", "\tMax length: %u bytes"},
        {kCfgFreqPeriod, "\tConfigure freq control period: len = %u\n", "\tFreq control period: %u ms"},
        {kCfgFreqQuery, "\tConfigure freq control query: len = %u\n", "\tQuery limitation: %u times"},
        {kCfgFreqUpdate, "\tConfigure freq control update: len = %u\n", "\tUpdate limitation: %u times"},
        {kCfgBteAgeing, "\tConfigure BTE ageing time: len = %u\n", "\tBTE ageing time: %u s"},
        {kCfgArpAgeing, "\tConfigure ARP ageing time: len = %u\n", "\tARP ageing time: %us"},
    };
    for (const Plain& p : kPlain) {
      if (p.item != item) continue;
      // Four bytes of type and length plus the 16-bit value, the same 6 bytes that PutItem writes.
      if (len < 6) return false;
      t_.Add(p.header, len);
      t_.Add(p.value, GetBe16(r + 4));
      t_.Add("\n");
      return true;
    }
    switch (item) {
      case kCfgBfd:
        // The last field read is the 32-bit multiplier at 61, so the item must reach byte 65. The
        // name before it occupies bytes 4 to 51.
        if (len < 65) return false;
        t_.Add("\tConfigure BFD: len = %u\n", len);
        t_.Add("\tQVSUUID:%s, Flags:%u, Enable:%u, vtep_health_interval:%u, multiplier:%u, latency_enable:%u",
               FieldText(r + 4, 48).c_str(), r[53], r[54], GetBe32(r + 57), GetBe32(r + 61), r[52]);
        break;
      case kCfgEvpnGlobalBfd:
        // The multiplier at 16 is the last field and ends at 20. The type at 4 is read in host
        // order, the two 32-bit values after it as big-endian.
        if (len < 20) return false;
        t_.Add("\tConfigure EVPN Global BFD: len = %u\n", len);
        t_.Add("\tType:%u, Flags:%u, Enable:%u, vtep_health_interval:%u, mult:%u", GetHost32(r + 4), r[8], r[9],
               GetBe32(r + 12), GetBe32(r + 16));
        break;
      case kCfgMcastProxy:
      case kCfgArpProxy:
        if (len < 13) return false;
        t_.Add(item == kCfgMcastProxy ? "\tConfigure mcast proxy enable: len = %u\n"
                                      : "\tConfigure ARP proxy enable: len = %u\n",
               len);
        t_.Add("\tSwitchID:%u, VNI:%u, OP:%s", GetBe32(r + 4), GetBe32(r + 8), r[12] != 0 ? "enabled" : "disabled");
        break;
      case kCfgRoutingDomain:
        // Switch id, VNI and a 16-byte UUID starting at 12 end at 28. BuildRoutingDomainItemMsg
        // writes the same item.
        if (len < 28) return false;
        t_.Add("\tConfigure routing domain ID: len = %u\n", len);
        t_.Add("\tSwitchID:%u, VNI:%u, RoutingDomainID:" ID_FMT, GetBe32(r + 4), GetBe32(r + 8), IdArgs(r + 12));
        break;
      case kCfgMacLimit:
        if (len < 16) return false;
        t_.Add("\tConfigure MacLimit: len = %u\n", len);
        t_.Add("\tSwitchID:%u, VNI:%u, MacLimit:%u", GetBe32(r + 4), GetBe32(r + 8), GetBe32(r + 12));
        break;
      default:
        // An unknown item does not stop the walk: its length has been checked already, so the next
        // item can still be found.
        t_.Add("\tConfigure: unsupported item type %u, len %u", item, len);
        break;
    }
    t_.Add("\n");
    return true;
  }

  // The entry count of a record whose entries of `size` bytes start at `from`: whole entries
  // inside the record only.
  static size_t WholeEntries(uint16_t len, size_t from, size_t size) { return len > from ? (len - from) / size : 0; }

  void VmIpEntry(unsigned n, const unsigned char* e, bool v6) {
    // The MAC comes straight after the address, which is 16 bytes for IPv6 and 4 for IPv4.
    const unsigned char* mac = e + (v6 ? 16 : 4);
    if (v6)
      t_.Add("\t\t#%u\tVM IP:" HAVLO_IPV6_FMT "\tVM MAC:" HAVLO_MAC_FMT "\n", n, HAVLO_IPV6_ARGS(e), MAC_ARGS(mac));
    else
      t_.Add("\t\t#%u\tVM IP:" IPV4_FMT "\tVM MAC:" HAVLO_MAC_FMT "\n", n, IPV4_ARGS(e), MAC_ARGS(mac));
  }

  // Uses the same offsets as VMMACEntryTLV2PB, but prints both address fields without regard to
  // the type.
  void VmMacEntry(unsigned n, const unsigned char* e) {
    const unsigned char* v4 = e + 12;
    const unsigned char* v6 = e + 24;
    const unsigned char* tepMac = e + 6;
    t_.Add("\t\t#%u\tVM MAC:" HAVLO_MAC_FMT "\tVTEP address type: %d \tVTEP IP:" IPV4_FMT "\tVTEP IPv6:" HAVLO_IPV6_FMT
           "\tVTEP MAC:" HAVLO_MAC_FMT "\n",
           n, MAC_ARGS(e), static_cast<int>(GetHost32(e + 20)), IPV4_ARGS(v4), HAVLO_IPV6_ARGS(v6), MAC_ARGS(tepMac));
  }

  // Reads the layout that VtepEntryToRecord fills. The capability at 19 and the node flag at 20
  // are not printed, and neither family is left out, so the unused one normally appears as zeros.
  void VtepEntry(unsigned n, const unsigned char* e) {
    const unsigned char* seg = e + 8;
    const unsigned char* v6 = e + 25;
    const unsigned char* seg6 = e + 41;
    const unsigned char* mac = e + 12;
    t_.Add("\t\t#%u\tVTEP address type: %d \tVTEP IP:" IPV4_FMT "\tVTEP IPv6:" HAVLO_IPV6_FMT
           "\tVTEP label:%X\tSegment ID:" IPV4_FMT "\tSegment IDv6:" HAVLO_IPV6_FMT "\tVTEP MAC:" HAVLO_MAC_FMT
           "\tEncap type: %s\n",
           n, static_cast<int>(GetHost32(e + 21)), IPV4_ARGS(e), HAVLO_IPV6_ARGS(v6), GetBe32(e + 4), IPV4_ARGS(seg),
           HAVLO_IPV6_ARGS(seg6), MAC_ARGS(mac), EncapName(e[18]));
  }

  // The two addresses start 16 bytes apart, but just the first four bytes of each are printed, as
  // IPv4. The 32-bit fields at 33 and 53 are unaligned and go through GetBe32 for that reason too.
  void BfdEntry(unsigned n, const unsigned char* e) {
    const unsigned char* local = e;
    const unsigned char* remote = e + 16;
    t_.Add("\t\t#%u\tLocal VTEP IP:" IPV4_FMT "\tRemote VTEP IP:" IPV4_FMT "\tVNI: %u\tRoutingDomainID: " ID_FMT
           "\tvgLabel: %u\n",
           n, IPV4_ARGS(local), IPV4_ARGS(remote), GetBe32(e + 33), IdArgs(e + 37), GetBe32(e + 53));
  }

  // Removed entries, the added count, then added entries; `signedCount` picks "%d" or "%u".
  template <class F>
  void RemovedThenAdded(const unsigned char* r, uint16_t len, size_t countAt, size_t from, size_t size,
                        bool signedCount, F entry) {
    // The number of entries comes from the record length; the stored count just splits them. For
    // len 34, from 14 and size 10 there are two whole entries, so a count of 1 gives one removed
    // and one added.
    const size_t whole = WholeEntries(len, from, size);
    // The stored count is capped at the entries really present. With two entries and a count of 5,
    // the text still reports 5 removed, but two are listed and the added number is 0; without the
    // cap the loop would run past the record and the subtraction below would wrap.
    const size_t removed = std::min<size_t>(GetBe16(r + countAt), whole);
    t_.Add("\tNum of removed entries: %u\n", GetBe16(r + countAt));
    for (size_t i = 0; i < removed; ++i) entry(static_cast<unsigned>(i), r + from + i * size);
    const size_t added = whole - removed;
    if (signedCount)
      t_.Add("\tNum of added entries: %d\n", static_cast<int>(added));
    else
      t_.Add("\tNum of added entries: %u\n", static_cast<unsigned>(added));
    // Numbering starts again at 0 for the added entries, while the read position skips the removed
    // ones.
    for (size_t i = 0; i < added; ++i) entry(static_cast<unsigned>(i), r + from + (removed + i) * size);
  }

  // Dispatches one record of an update by its data type. False means too short for the fixed head
  // and ends the walk; an unknown type gets a line of its own and the walk goes on.
  bool UpdateRecord(const unsigned char* r, uint16_t len) {
    const uint16_t type = GetBe16(r);
    switch (type) {
      case kDataVmIpv4:
      case kDataVmIpv6: {
        // The head is type, length, switch id, VNI and the 16-bit removed count at 12, so entries
        // start at 14. BuildVmIpRecord writes this form.
        if (len < 14) return false;
        const bool v6 = type == kDataVmIpv6;
        t_.Add(v6 ? "\tVM IP (v6) Update: len = %u\n" : "\tVM IP (v4) Update: len = %u\n", len);
        t_.Add("\tSwitchID:%u, VNI:%u\n", GetBe32(r + 4), GetBe32(r + 8));
        RemovedThenAdded(r, len, 12, 14, v6 ? kVmIpv6EntrySize : kVmIpv4EntrySize, true,
                         [&](unsigned n, const unsigned char* e) { VmIpEntry(n, e, v6); });
        return true;
      }
      case kDataVmMac:
        if (len < 14) return false;
        t_.Add("\tVM MAC Update: len = %u\n", len);
        t_.Add("\tSwitchID:%u, VNI:%u\n", GetBe32(r + 4), GetBe32(r + 8));
        RemovedThenAdded(r, len, 12, 14, kVmMacEntrySize, true,
                         [&](unsigned n, const unsigned char* e) { VmMacEntry(n, e); });
        return true;
      case kDataVtepMbr:
        if (len < 14) return false;
        t_.Add("\tVTEP Membership Update: len = %u\n", len);
        t_.Add("\tSwitchID:%u, VNI:%u\n", GetBe32(r + 4), GetBe32(r + 8));
        RemovedThenAdded(r, len, 12, 14, kVtepRecordSize, false,
                         [&](unsigned n, const unsigned char* e) { VtepEntry(n, e); });
        return true;
      case kDataArpv4:
      case kDataNdv6: {
        // Neighbour records have no removed count: entries start right after the VNI at 12, and
        // their number follows from the length alone.
        if (len < 12) return false;
        const bool nd = type == kDataNdv6;
        const size_t size = nd ? kNdEntrySize : kArpEntrySize;
        const size_t n = WholeEntries(len, 12, size);
        t_.Add(nd ? "\tND (v6) Update: len = %u\n" : "\tARP (v4) Update: len = %u\n", len);
        t_.Add("\tSwitchID:%u, VNI:%u\n", GetBe32(r + 4), GetBe32(r + 8));
        t_.Add("\tNum of entries: %u\n", static_cast<unsigned>(n));
        for (size_t i = 0; i < n; ++i) NeighbourEntry(static_cast<unsigned>(i), r + 12 + i * size, nd);
        return true;
      }
      case kDataVif: {
        // The status byte at 4 completes the head, and the fixed-width ids start at 5. Bytes too
        // few for a whole id at the end are ignored.
        if (len < 5) return false;
        const size_t n = WholeEntries(len, 5, kVifEntrySize);
        t_.Add("\tVIF Update: len = %u\n", len);
        t_.Add("\tVIF status: %s\n", r[4] == 1 ? "Connected" : "Disconnected");
        t_.Add("\tNum of entries: %u\n", static_cast<unsigned>(n));
        for (size_t i = 0; i < n; ++i)
          t_.Add("\t\t#%u\tVIF ID: %s\n", static_cast<unsigned>(i), FieldText(r + 5 + i * kVifEntrySize, kVifEntrySize).c_str());
        return true;
      }
      case kDataRdVtepMbr:
        // The head is longer here: UUID at 4, switch id at 20, global flag at 24 and removed count
        // at 25, which puts the first VTEP record at 27.
        if (len < 27) return false;
        t_.Add("\tRouting Domain VTEP Membership Update: len = %u\n", len);
        t_.Add("\tSwitchID: %u, Routing Domain ID: " ID_FMT ", Global routing domain: %s\n", GetBe32(r + 20),
               IdArgs(r + 4), r[24] != 0 ? "true" : "false");
        RemovedThenAdded(r, len, 25, 27, kVtepRecordSize, false,
                         [&](unsigned n, const unsigned char* e) { VtepEntry(n, e); });
        return true;
      case kDataRdList: {
        // The ids start at 9; the byte at 8, between them and the switch id, is not printed.
        if (len < 9) return false;
        const size_t n = WholeEntries(len, 9, kRoutingDomainIdSize);
        t_.Add("\tRouting Domain List Update: num = %u len = %u\n", static_cast<unsigned>(n), len);
        t_.Add("\tSwitchID: %u\n", GetBe32(r + 4));
        for (size_t i = 0; i < n; ++i) t_.Add("\t\tDomain ID: " ID_FMT "\n", IdArgs(r + 9 + i * kRoutingDomainIdSize));
        return true;
      }
      case kDataBfdSession:
        // Without a VNI in the head, the removed count moves up to 8 and the entries to 10.
        if (len < 10) return false;
        t_.Add("\tBFD Session Update: len = %u\n", len);
        t_.Add("\tSwitchID:%u\n", GetBe32(r + 4));
        RemovedThenAdded(r, len, 8, 10, kBfdEntrySize, false, [&](unsigned n, const unsigned char* e) { BfdEntry(n, e); });
        return true;
      default:
        t_.Add("\tUpdate: unsupported data type %u, len %u\n", type, len);
        return true;
    }
  }

  // ARP (v4) and ND (v6) entries: the VM IP, then the same fields in the same order.
  void NeighbourEntry(unsigned n, const unsigned char* e, bool nd) {
    // Once past the VM address, both kinds share one layout, so the other pointers are relative to
    // this one. The VM MAC, for instance, is at entry offset 8 for ARP and 20 for ND.
    const unsigned char* tep = e + (nd ? 16 : 4);
    const unsigned char* vmMac = tep + 4;
    const unsigned char* tepMac = tep + 10;
    const unsigned char* tep6 = tep + 20;
    const int addrType = static_cast<int>(GetHost32(tep + 16));
    if (nd)
      t_.Add("\t\t#%u\tVM IP:" HAVLO_IPV6_FMT "\tVM MAC:" HAVLO_MAC_FMT "\tVTEP address type: %d \tVTEP IP:" IPV4_FMT
             "\tVTEP IPv6:" HAVLO_IPV6_FMT "\tVTEP MAC:" HAVLO_MAC_FMT "\n",
             n, HAVLO_IPV6_ARGS(e), MAC_ARGS(vmMac), addrType, IPV4_ARGS(tep), HAVLO_IPV6_ARGS(tep6),
             MAC_ARGS(tepMac));
    else
      t_.Add("\t\t#%u\tVM IP:" IPV4_FMT "\tVM MAC:" HAVLO_MAC_FMT "\tVTEP address type: %d \tVTEP IP:" IPV4_FMT
             "\tVTEP IPv6:" HAVLO_IPV6_FMT "\tVTEP MAC:" HAVLO_MAC_FMT "\n",
             n, IPV4_ARGS(e), MAC_ARGS(vmMac), addrType, IPV4_ARGS(tep), HAVLO_IPV6_ARGS(tep6), MAC_ARGS(tepMac));
  }

  // A query carries bare lookup keys instead of full entries: a MAC of 6 bytes, or an address of 4
  // or 16. The switch sets the key size, which later serves as the stride through the record.
  bool QueryRecord(const unsigned char* r, uint16_t len) {
    const uint16_t type = GetBe16(r);
    const char* title = nullptr;
    size_t key = 0;
    switch (type) {
      case kDataVmMac: title = "\tVM MAC Query: len = %u\n", key = 6; break;
      case kDataArpv4: title = "\tARP (v4) Query: len = %u\n", key = 4; break;
      case kDataNdv6: title = "\tND (v6) Query: len = %u\n", key = 16; break;
      default:
        t_.Add("\tQuery: unsupported data type %u, len %u\n", type, len);
        return true;
    }
    if (len < 12) return false;
    // An ARP query of length 24 has 12 bytes behind its head and so lists three addresses.
    // Leftover bytes that do not fill a key are dropped.
    const size_t n = WholeEntries(len, 12, key);
    t_.Add(title, len);
    t_.Add("\tSwitchID:%u, VNI:%u\n", GetBe32(r + 4), GetBe32(r + 8));
    t_.Add("\tNum of entries: %u\n", static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* k = r + 12 + i * key;
      const unsigned u = static_cast<unsigned>(i);
      if (type == kDataVmMac)
        t_.Add("\t\t#%u\tVM MAC:" HAVLO_MAC_FMT "\n", u, MAC_ARGS(k));
      else if (type == kDataArpv4)
        t_.Add("\t\t#%u\tVM IP:" IPV4_FMT "\n", u, IPV4_ARGS(k));
      else
        t_.Add("\t\t#%u\tVM IP:" HAVLO_IPV6_FMT "\n", u, HAVLO_IPV6_ARGS(k));
    }
    return true;
  }

  // Needs no length check of its own, as it reads just the type, which WalkRecords has already
  // found to be present.
  bool OutOfSyncQuery(const unsigned char* r, uint16_t len) {
    if (GetBe16(r) == kOutOfSyncRecord)
      t_.Add("\tOutOfSync Query: len = %u\n", len);
    else
      t_.Add("\tState query: unsupported data type %u, len %u\n", GetBe16(r), len);
    return true;
  }

  bool OutOfSyncReport(const unsigned char* r, uint16_t len) {
    if (GetBe16(r) != kOutOfSyncRecord) {
      t_.Add("\tState report: unsupported data type %u, len %u\n", GetBe16(r), len);
      return true;
    }
    // The state byte at 4 is the one field behind the record's type and length.
    if (len < 5) return false;
    t_.Add("\tOutOfSync Report: len = %u\n", len);
    t_.Add("\tControl plane OutOfSync:%s\n", r[4] != 0 ? "True" : "False");
    return true;
  }

  void LinkChange(const unsigned char* m, size_t size, uint16_t declared) {
    if (size < 9) return;
    const uint8_t op = m[8];
    // Entries of 6 bytes follow the operation byte. A message of 21 bytes holds two, and the 15
    // bytes implied by the fields of BuildLinkChangeMsg hold one.
    const size_t n = (size - 9) / 6;
    t_.Add("\tLink change: len = %u\n", declared);
    t_.Add("\tSwitchID:%u, OP:%s\n", GetBe32(m + 4), op == 0 ? "up" : op == 1 ? "down" : "sync end");
    t_.Add("\tNumber of VNIs: %u\n", static_cast<unsigned>(n));
    // The proxy flags are printed for an up change alone; the other operations list the VNIs on
    // one line, separated by commas.
    if (op == 0) {
      for (size_t i = 0; i < n; ++i) {
        const unsigned char* e = m + 9 + 6 * i;
        t_.Add("\tVNI: %u (McastProxy: %s, ArpProxy: %s)\n", GetBe32(e), e[4] ? "Enabled" : "Disabled",
               e[5] ? "Enabled" : "Disabled");
      }
      return;
    }
    t_.Add("\tVNIs:");
    for (size_t i = 0; i < n; ++i) t_.Add(i == 0 ? "%u" : ",%u", GetBe32(m + 9 + 6 * i));
    t_.Add("\n");
  }

  // Handles its record directly instead of through WalkRecords, because the message is read as
  // holding a single one. The session id behind the kind byte is not printed.
  void SessionCtrl(const unsigned char* m, size_t size) {
    if (size < 8) return;
    const uint16_t sub = GetBe16(m + 4);
    const uint16_t len = GetBe16(m + 6);
    if (sub != kSessionCtrlRecord) {
      t_.Add("\tL2 Mapping Session control: unsupported data type %u, len %u\n", sub, len);
      return;
    }
    // Two limits protect the kind byte at 8: the data must reach it, and the record, which starts
    // at 4, must be long enough to include it.
    if (size < 9 || len < 5) return;
    t_.Add("\tL2 Mapping Session control: len = %u\n", len);
    t_.Add("\tL2 Mapping Session control type: %s\n", SessionKindName(m[8]));
  }

  Text& t_;
};

}  // namespace

// Returns the title alone for a null pointer or for fewer bytes than a header. The text is built
// in a stack buffer of kDumpBufferSize bytes and copied out by its used length.
std::string FormatVxlanMsg(const unsigned char* msg, size_t size) {
  char buf[kDumpBufferSize];
  Text t(buf);
  t.Add("%s", kTitle);
  if (msg != nullptr && size >= kHeaderSize) {
    const uint16_t declared = MsgLength(msg);
    // The smaller size wins in both directions. With 40 bytes in hand and a declared length of 24,
    // the last 16 are ignored; with 24 in hand and 40 declared, reading stops at 24 while the text
    // still shows 40.
    Dumper(t).Message(msg, std::min<size_t>(size, declared), declared);
  }
  return std::string(buf, t.used());
}

// Takes the size from the message itself, so the caller must have as many readable bytes as the
// header declares. A buffer that may be cut short belongs with the overload that takes a size.
void DumpVxlanMsg(LogLevel level, const unsigned char* msg) {
  if (msg == nullptr) return;
  DumpVxlanMsg(level, msg, MsgLength(msg));
}

void DumpVxlanMsg(LogLevel level, const unsigned char* msg, size_t size) {
  // The level is tested before formatting, so a dump that would not be logged costs one relaxed
  // load. Higher numbers mean more detail: a level above the current setting is skipped.
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(level)) return;
  const std::string text = FormatVxlanMsg(msg, size);
  HAVLO_LOG(level, "%1", text);
}

}  // namespace Havlo::vxlan
