/*
 * Turns one routing channel message into tab-indented text for the debug dump. FormatQrtMsg reads
 * the type and length from the header, limits a View to the bytes that are both received and
 * claimed, and passes it to the function for that message type. Messages made of items are walked
 * by ForEachItem, whose callback prints one item and returns false to end the walk. All text goes
 * through one DumpText, whose Put turns false once the budget is reached, so chained calls stop
 * there.
 */
#include "l3app/QrtDump.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "l3app/QrtMessage.h"
#include "runtime/Logger.h"

namespace Havlo {

using namespace qrt;

namespace {

// Pieces of text within the budget; Put returns false once the budget is used up.
class DumpText {
 public:
  // The result tells whether there is room for more, not whether this piece fitted: a piece that
  // exactly fills the budget is stored whole and still gives false.
  bool Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (Full()) return false;
    char piece[kQrtDumpBudget + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, which may exceed what piece
    // holds, so the remaining budget caps the copy. With 480 characters stored, a piece of 30 adds
    // 20. A negative result, an encoding error, adds nothing.
    if (n > 0) text_.append(piece, std::min<size_t>(static_cast<size_t>(n), kQrtDumpBudget - text_.size()));
    return !Full();
  }
  bool Full() const { return text_.size() >= kQrtDumpBudget; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// The message's bytes as far as they were received and its header claims.
struct View {
  // The U8, U16 and U32 readers do no bounds check; callers first ask Has for the whole span they
  // are about to read.
  const unsigned char* p;
  size_t end;
  bool Has(size_t at, size_t width) const { return at + width <= end; }
  uint8_t U8(size_t at) const { return p[at]; }
  uint16_t U16(size_t at) const { return GetBe16(p + at); }
  uint32_t U32(size_t at) const { return GetBe32(p + at); }
  // A NUL-ended text of at most width bytes, escaped.
  std::string Text(size_t at, size_t width) const {
    // Checks the end itself, so a name cut off by the end of the message, or lacking its NUL,
    // still gives the part that is there.
    size_t n = 0;
    while (n < width && at + n < end && p[at + n] != 0) ++n;
    return LogText(std::string(reinterpret_cast<const char*>(p + at), n));
  }
};

// Calls item(at, type, itemLength) for every item from byte 4 while its header fits; stops when
// item returns false or the budget is used up.
template <class F>
void ForEachItem(const View& v, DumpText& out, F item) {
  // Only the four header bytes are checked here; the callback must check the rest of its item. An
  // item of length 0 does not move at, so it is printed again until the budget ends the loop. Each
  // callback must therefore write some text or return false.
  for (size_t at = kHeaderSize; v.Has(at, 4) && !out.Full();) {
    const uint16_t type = v.U16(at);
    const uint16_t len = v.U16(at + 2);
    if (!item(at, type, len)) return;
    at += len;
  }
}

// For a known type the heading comes first and the size check second, so a truncated item shows
// its heading without fields and ends the walk. Some headings print the message's length and
// others the item's own len.
void UpdateItems(const View& v, uint16_t length, DumpText& out) {
  ForEachItem(v, out, [&](size_t at, uint16_t type, uint16_t len) {
    switch (type) {
      case kItemInstanceReport:
        if (!out.Put("\tINSTANCE REPORT: len = %u\n", length) || !v.Has(at, 25)) return false;
        return out.Put("\tQRTID: %u, Change: %s\n", v.U32(at + 20), v.U8(at + 24) == kChangeLeave ? "LEAVE" : "JOIN");
      case kItemLifUpdate:
        if (!out.Put("\tLIF UPDATE: len = %u\n", length) || !v.Has(at, 10)) return false;
        return out.Put("\tQrtID:%u \n", v.U32(at + 4)) && out.Put("\tNum of removed entries: %u\n", v.U8(at + 9)) &&
               out.Put("\tNum of added entries: %d\n", v.U8(at + 8));
      case kItemRouteUpdate:
        if (!out.Put("\tROUTE UPDATE: len = %u\n", length) || !v.Has(at, 12)) return false;
        return out.Put("\tQrtID:%u \n", v.U32(at + 4)) && out.Put("\tNum of removed entries: %u\n", v.U16(at + 8)) &&
               out.Put("\tNum of added entries: %d\n", v.U16(at + 10));
      case kItemConnectionUpdate:
        if (!out.Put("\tCONNECTION UPDATE: len = %u\n", len) || !v.Has(at, 6)) return false;
        return out.Put("\tNum of removed entries: %u\n", v.U8(at + 5)) &&
               out.Put("\tNum of added entries: %d\n\n", v.U8(at + 4));
      case kItemTunableUpdate: {
        if (!out.Put("\tTunable UPDATE: len = %u\n", len) || !v.Has(at, 8)) return false;
        // An 8-byte head is followed by entries of 68 bytes, a 64-byte name and a u32 value. A len
        // of 144 gives (144 - 8) / 68 = 2 entries; a leftover part is not counted.
        const size_t n = len >= 8 ? (len - 8) / 68 : 0;
        if (!out.Put("\tQrtID:%u\n", v.U32(at + 4)) || !out.Put("\tCount :%d \n", static_cast<int>(n)) ||
            !out.Put("\tEntries: \n"))
          return false;
        for (size_t i = 0; i < n; ++i) {
          const size_t e = at + 8 + 68 * i;
          // The count comes from the item's own length, which may claim more than was received, so
          // each entry is checked again.
          if (!v.Has(e, 68)) return false;
          if (!out.Put("Tunable name: %s, Value: %u", v.Text(e, 64).c_str(), v.U32(e + 64))) return false;
        }
        return out.Put("\n");
      }
      case kItemGlobalUpdate:
        if (!out.Put("\tGLOBAL UPDATE: len = %u\n", length) || !v.Has(at, 14)) return false;
        // The value at bytes 5 to 8 is little-endian, unlike the other integers printed here, so
        // U32 would show it with its bytes reversed.
        return out.Put("\tL3FORWARDINGMODE:%u \n", v.U8(at + 4)) && out.Put("\tLRPMTU:%u \n", GetLe32(v.p + at + 5)) &&
               out.Put("\tECMP MODE:%u \n", v.U8(at + 13));
      case kItemMulticastUpdate:
        if (!out.Put("\tMulticast UPDATE: len = %u\n", len) || !v.Has(at, 70)) return false;
        return out.Put("\tQrtID:%u\n", v.U32(at + 52)) && out.Put("\tEnabled status :%d\n", v.U8(at + 56)) &&
               out.Put("\tOuter Multicast Group Start Address : %u.%u.%u.%u\n", v.U8(at + 57), v.U8(at + 58),
                       v.U8(at + 59), v.U8(at + 60)) &&
               out.Put("\tOuter Multicast Group Prefix Length :%d\n", v.U8(at + 61)) &&
               out.Put("\tQuerier Interval :%d\n", v.U16(at + 62)) &&
               out.Put("\tQuery Max Response Time :%d\n", v.U16(at + 64)) &&
               out.Put("\tLast MBR Query Interval :%d\n", v.U16(at + 66)) &&
               out.Put("\tRobustness Variable :%d\n", v.U16(at + 68));
      case kItemPrefixListUpdate:
        // The fixed head is 74 bytes: name at 4 to 67, index at 68, entry count at 72. The entries
        // behind it are counted but not printed.
        if (!out.Put("\tPrefixList UPDATE: len = %u\n", len) || !v.Has(at, 74)) return false;
        return out.Put("\tPrefix index: %u\n", v.U32(at + 68)) &&
               out.Put("\tPrefix name: %s\n", v.Text(at + 4, 64).c_str()) &&
               out.Put("\tNum of entries: %d\n", v.U16(at + 72));
      default:
        // An unknown item does not end the walk; its len leads to the next one.
        return out.Put("\tUpdate: unsupported data type %u, len %u", type, len);
    }
  });
}

void QueryItems(const View& v, uint16_t length, DumpText& out) {
  ForEachItem(v, out, [&](size_t at, uint16_t type, uint16_t len) {
    if (type != kItemGenericQuery) return out.Put("\tQuery: unsupported data type %u, len %u", type, len);
    if (!out.Put("\tGENERIC QUERY: len = %u\n", length) || !v.Has(at, 9)) return false;
    if (!out.Put("\tQrtID:%u \n", v.U32(at + 4))) return false;
    switch (v.U8(at + 8)) {
      case kCmdAllFib:
        return out.Put("\tCmd: ALL FIB\n");
      case kCmdAllLif:
        return out.Put("\tCmd: ALL LIF\n");
      case kCmdAllArp:
        return out.Put("\tCmd: ALL ARP\n");
      default:
        return out.Put("\tCmd: UNSPECIFIED\n");
    }
  });
}

void FlushItems(const View& v, uint16_t length, DumpText& out) {
  ForEachItem(v, out, [&](size_t at, uint16_t type, uint16_t len) {
    if (type != kItemGenericFlush) return out.Put("\tFlush: unsupported data type %u, len %u", type, len);
    if (!out.Put("\tGENERIC FLUSH: len = %u\n", length) || !v.Has(at, 10)) return false;
    // Item byte 9 is byte 13 of the message, which BuildGenericFlushMsg sets to 1, so its flushes
    // show as Soft.
    return out.Put("\tQrtID:%u \n", v.U32(at + 4)) &&
           out.Put("\tCmd: %s\n", v.U8(at + 8) == kCmdAllFib ? "ALL FIB" : "UNSPECIFIED") &&
           out.Put("\tType:%s\n", v.U8(at + 9) != 0 ? "Soft" : "Hard");
  });
}

void ConfigureItems(const View& v, DumpText& out) {
  ForEachItem(v, out, [&](size_t at, uint16_t type, uint16_t len) {
    if (type == 1) return out.Put("\tConfigure max message length: len = %u\n", len);
    if (type != 2) return out.Put("\tConfigure: unsupported item type %u, len %u", type, len);
    // Covers the fields up to the operation in byte 12.
    if (!v.Has(at, 13)) return false;
    return out.Put("\tQRTID:%u Controller IP: %u.%u.%u.%u Operation:%s \n", v.U32(at + 4), v.U8(at + 8), v.U8(at + 9),
                   v.U8(at + 10), v.U8(at + 11), v.U8(at + 12) == 0 ? "ADD" : "DEL");
  });
}

void LinkChange(const View& v, uint16_t length, DumpText& out) {
  if (!out.Put("\tLINK CHANGE: len = %u\n", length) || !v.Has(8, 1)) return;
  // No items here: an operation byte at 8, then 8-byte entries of id and IPv4 address. A view of
  // 25 bytes gives (25 - 9) / 8 = 2. The check for byte 8 above keeps the subtraction from
  // wrapping.
  const size_t n = (v.end - 9) / 8;
  if (!out.Put("\tOP:%s\n", v.U8(8) == 0 ? "UP" : "DOWN") || !out.Put("\tNumber of QRTs: %u\n", unsigned(n)) ||
      !out.Put("\tQRTs:"))
    return;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = 9 + 8 * i;
    if (!v.Has(e, 8) || !out.Put("\tQRT ID :%u", v.U32(e)) ||
        !out.Put("\tIP: %u.%u.%u.%u \n", v.U8(e + 4), v.U8(e + 5), v.U8(e + 6), v.U8(e + 7)))
      return;
  }
}

void InstanceList(const View& v, uint16_t length, DumpText& out) {
  if (!out.Put("\tQRT INSTANCE LIST: len = %u\n", length) || !v.Has(4, 2)) return;
  // The check above proves only 6 bytes, and with 6 or 7 the unsigned subtraction would wrap to a
  // huge count. A message of kInstanceListSize gives (409 - 8) / 401 = 1.
  const size_t n = v.end >= 8 ? (v.end - 8) / kInstanceEntrySize : 0;
  if (!out.Put("\tTYPE:%s\n", v.U16(4) == 1 ? "ADD" : "DELETE") || !out.Put("\tNumber of QRTs: %u\n", unsigned(n)) ||
      !out.Put("\tQRTs:"))
    return;
  for (size_t i = 0; i < n; ++i) {
    // Whole entries only were counted from v.end, so the id needs no further check.
    const size_t e = 8 + kInstanceEntrySize * i;
    if (!out.Put("\tQRT NAME : %s, QRT ID :%u\n", v.Text(e + 4, 64).c_str(), v.U32(e))) return;
  }
}

}  // namespace

std::string FormatQrtMsg(const unsigned char* msg, size_t size) {
  DumpText out;
  out.Put("QRT Message\n");
  // Too short for a header: only the title line is returned.
  if (size < kHeaderSize) return out.Take();
  const uint16_t type = GetBe16(msg);
  const uint16_t length = GetBe16(msg + 2);
  // The smaller value wins: 20 bytes received under a claimed length of 100 are read up to 20, and
  // 100 received under a claimed 20 also up to 20.
  const View v{msg, std::min<size_t>(size, length)};
  switch (type) {
    case kMsgInit:
      out.Put("\tINIT: len = %u\n", length);
      break;
    case kMsgConfigure:
      if (out.Put("\tCONFIGURE: len = %u\n", length)) ConfigureItems(v, out);
      break;
    case kMsgLinkChange:
      LinkChange(v, length, out);
      break;
    case kMsgUpdate:
      UpdateItems(v, length, out);
      break;
    case kMsgGenericQuery:
      QueryItems(v, length, out);
      break;
    case kMsgGenericFlush:
      FlushItems(v, length, out);
      break;
    case kMsgErrorNotification:
      out.Put("\tERROR NOTIFICATION: len = %u\n", length);
      break;
    case kMsgInstanceList:
      InstanceList(v, length, out);
      break;
    // Types without a case, such as the sync markers and the full-sync end, show just the title.
    default:
      break;
  }
  return out.Take();
}

}  // namespace Havlo
