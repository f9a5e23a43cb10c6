#include "link/KcpDump.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "link/BoundedText.h"
#include "link/KcpMessage.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

using namespace kcp;

// Bounded view of bytes: reads beyond the end give zeros.
class Bytes {
 public:
  Bytes(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  size_t size() const { return n_; }
  uint8_t U8(size_t off) const { return off < n_ ? p_[off] : 0; }
  uint16_t Be16(size_t off) const { return static_cast<uint16_t>(U8(off) << 8 | U8(off + 1)); }
  uint32_t Be32(size_t off) const { return static_cast<uint32_t>(Be16(off)) << 16 | Be16(off + 2); }
  void Copy(size_t off, void* out, size_t width) const {
    auto* o = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < width; ++i) o[i] = U8(off + i);
  }
  Bytes Sub(size_t off, size_t len) const {
    if (off >= n_) return Bytes(p_, 0);
    return Bytes(p_ + off, len < n_ - off ? len : n_ - off);
  }

 private:
  const unsigned char* p_;
  size_t n_;
};

// A text field: up to its first zero byte, never beyond its width, escaped as every outside
// text of a record is (a line break in a VIF ID cannot start a line of its own).
struct Text {
  static constexpr size_t kMaxWidth = 81;
  static constexpr size_t kMaxEscaped = 4 * kMaxWidth;  // every byte escaped to four
  char s[kMaxEscaped + 1];
  Text(const Bytes& b, size_t off, size_t width) {
    if (width > kMaxWidth) width = kMaxWidth;
    char raw[kMaxWidth];
    b.Copy(off, raw, width);
    std::string escaped;
    AppendLogText(escaped, std::string_view(raw, strnlen(raw, width)), LogTextIn::kMessage, kMaxEscaped, false);
    std::memcpy(s, escaped.data(), escaped.size());
    s[escaped.size()] = '\0';
  }
  operator const char*() const { return s; }
};

struct Mac {
  unsigned char m[6];
  Mac(const Bytes& b, size_t off) { b.Copy(off, m, sizeof m); }
};

const char* OpName(uint8_t op) {
  switch (op) {
    case kOpUpdate: return "UPDATE";
    case kOpDelete: return "DELETE";
    case kOpFullSync: return "FULL SYNC";
    default: return "Invalid";
  }
}

const char* VifTypeName(uint8_t t) {
  static const char* const kNames[] = {"VNIC", "pyxnic", "container", "QPXPort", "SRIOV", "QVPGPort"};
  return t >= 1 && t <= 6 ? kNames[t - 1] : "unknown";
}

const char* SessionKindName(uint8_t k) {
  static const char* const kNames[] = {"Session Open", "Session Open ACK", "Session Full Sync End", "Session Close"};
  return k >= 1 && k <= 4 ? kNames[k - 1] : "Invalid";
}

const char* SyncTypeName(uint16_t t) {
  switch (t) {
    case 1: return "Sync port properties";
    case 2: return "Sync port container list";
    case 3: return "Sync both port container list and port properties";
    default: return "Invalid";
  }
}

// Calls f(type, tlv) for each whole TLV of region; stops at a TLV that does not fit or
// whose length would not advance the walk.
template <class F>
void ForEachTlv(const Bytes& region, F f) {
  size_t pos = 0;
  while (pos + kTlvHeaderSize <= region.size()) {
    const uint16_t type = region.Be16(pos);
    const uint16_t len = region.Be16(pos + 2);
    if (len < kTlvHeaderSize || len > region.size() - pos) return;
    f(type, region.Sub(pos, len));
    pos += len;
  }
}

// Calls f(entity) for each entity of a TLV whose entities start at byte 5 and carry their
// u16 length at lengthOffset; an entity shorter than its header or past the TLV ends it.
template <class F>
void ForEachEntity(const Bytes& tlv, size_t header, size_t lengthOffset, F f) {
  size_t pos = 5;
  if (tlv.size() < 4 || tlv.size() - 4 <= header) return;
  while (pos + header <= tlv.size()) {
    const uint16_t len = tlv.Be16(pos + lengthOffset);
    if (len < header || len > tlv.size() - pos) return;
    f(tlv.Sub(pos, len));
    pos += len;
  }
}

class Writer : public BoundedText<kKcpDumpBufferSize> {
 public:
  using BoundedText::BoundedText;
  void AddMac(const char* fmt, const Mac& m) { Add(fmt, m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]); }
};

class Dumper {
 public:
  explicit Dumper(Writer& w) : w_(w) {}

  void Message(const Bytes& m, uint16_t type, uint16_t declared) {
    switch (type) {
      case kMsgInit:
        w_.Add("\tInit: len = %u\n", declared);
        ForEachTlv(m.Sub(4, m.size()), [&](uint16_t t, const Bytes& tlv) { Init(t, tlv); });
        break;
      case kMsgUpdate:
        if (m.size() > 5 && m.size() - 5 >= kTlvHeaderSize && m.Be16(7) <= m.size() - 5)
          ForEachTlv(m.Sub(5, m.size()), [&](uint16_t t, const Bytes& tlv) { Update(t, tlv); });
        break;
      case kMsgNotification:
        ForEachTlv(m.Sub(4, m.size()), [&](uint16_t t, const Bytes& tlv) { Notification(t, tlv); });
        break;
      case kMsgQuery:
        ForEachTlv(m.Sub(4, m.size()), [&](uint16_t t, const Bytes& tlv) {
          if (t == kQueryDpStatus)
            w_.Add("\tDP Status Query: len = %u\n", static_cast<unsigned>(tlv.size()));
          else
            w_.Add("\tQuery: unsupported data type %u, len %u", t, static_cast<unsigned>(tlv.size()));
        });
        break;
      case kMsgSessionControl:
        if (m.Be16(4) == kSessionTlvType) {
          w_.Add("\tVIF Session control: len = %u\n", m.Be16(6));
          w_.Add("\tVIF Session control type: %s, sessionID: %u\n", SessionKindName(m.U8(8)), m.Be32(9));
        } else {
          w_.Add("\tVIF Session control: unsupported data type %u, len %u\n", m.Be16(4), m.Be16(6));
        }
        break;
      default:
        w_.Add("Unsupported message type %u, len %u", type, declared);
    }
  }

 private:
  void Init(uint16_t t, const Bytes& tlv) {
    if (t == kInitMaxMsgLength)
      w_.Add("\tMax message length: %u\n", tlv.Be16(4));
    else
      w_.Add("\tInit: unsupported data type %u, len %u", t, static_cast<unsigned>(tlv.size()));
  }

  void Update(uint16_t t, const Bytes& tlv) {
    const unsigned len = static_cast<unsigned>(tlv.size());
    switch (t) {
      case kVifUpdate:
        w_.Add("\tVIF Update: len = %u\n", len);
        w_.Add("\tOperation: %s\n", OpName(tlv.U8(4)));
        ForEachEntity(tlv, kVifEntryHeader, 211, [&](const Bytes& e) { VifEntry(e); });
        break;
      case kPortPropertyUpdate:
      case kPyxnicPropertyUpdate: {
        const bool port = t == kPortPropertyUpdate;
        const size_t idSize = port ? kPortIdSize : kPyxnicNameSize;
        w_.Add(port ? "\tPort Property Update: len = %u\n" : "\tPyxnic Property Update: len = %u\n", len);
        w_.Add("\tOperation: %s\n", OpName(tlv.U8(4)));
        ForEachEntity(tlv, idSize + 2, idSize, [&](const Bytes& e) {
          w_.Add(port ? "\tVIF ID: %s\n" : "\tPyxnic name: %s\n", static_cast<const char*>(Text(e, 0, idSize)));
          Properties(e.Sub(idSize + 2, e.size()));
        });
        break;
      }
      case kPortListUpdate:
        IdList(tlv, "\tPortList Update: num = %u len = %u\n", "\t\tVIF ID: %s\n", kPortIdSize);
        break;
      case kPyxnicListUpdate:
        IdList(tlv, "\tPyxnicList Update: num = %u len = %u\n", "\t\tPyxnic name: %s\n", kPyxnicNameSize);
        break;
      case kContainerListUpdate:
        IdList(tlv, "\tContainerList Update: num = %u len = %u\n", "\t\tVIF ID: %s\n", kVifIdSize);
        break;
      case kQswListUpdate:
        IdList(tlv, "\tQSW List Update: num = %u len = %u\n", "\tQSW ID: %s\n", kSwitchIdSize);
        break;
      case kQswPropertyUpdate: {
        w_.Add("\tQSW Property Update: len = %u\n", len);
        w_.Add("\tQSW ID: %s Operation: %s\n", static_cast<const char*>(Text(tlv, 4, kSwitchIdSize)),
               OpName(tlv.U8(4 + kSwitchIdSize)));
        const uint16_t entityLen = tlv.Be16(4 + kSwitchIdSize + 1);
        if (entityLen > kQswEntityHeader)
          Properties(tlv.Sub(4, entityLen).Sub(kQswEntityHeader, entityLen));
        break;
      }
      case kContainerUpdate:
        w_.Add("\tContainer Update: len = %u\n", len);
        Containers(tlv);
        break;
      case kPortContainerListUpdate: {
        w_.Add("\tPort ContainerList Update: len = %u\n", len);
        w_.Add("\tVIF ID: %s\n", static_cast<const char*>(Text(tlv, 4, kVifIdSize)));
        const size_t count = len >= 4 + kVifIdSize ? (len - 4 - kVifIdSize) / kVifIdSize : 0;
        for (size_t i = 0; i < count; ++i)
          w_.Add("\tContainer VIF ID: %s\n", static_cast<const char*>(Text(tlv, 52 + i * kVifIdSize, kVifIdSize)));
        break;
      }
      case kUplinkUpdate:
        w_.Add("\tUplink Update: len = %u\n", len);
        w_.Add("\tOperation: %s\n", OpName(tlv.U8(4)));
        if (len - 4 > kUplinkEntrySize) {
          for (size_t pos = 5; pos + kUplinkEntrySize <= len; pos += kUplinkEntrySize) {
            w_.Add("\tUplink Port ID: %s\n", static_cast<const char*>(Text(tlv, pos, 48)));
            w_.Add("\tSwitch ID %s\n", static_cast<const char*>(Text(tlv, pos + 48, 64)));
            w_.Add("\tClient Name %s\n", static_cast<const char*>(Text(tlv, pos + 112, 20)));
            w_.Add("\tAlias: %s\n", static_cast<const char*>(Text(tlv, pos + 132, 81)));
          }
        }
        break;
      default:
        w_.Add("\tUpdate: unsupported data type %u, len %u", t, len);
    }
  }

  void IdList(const Bytes& tlv, const char* head, const char* line, size_t width) {
    const unsigned len = static_cast<unsigned>(tlv.size());
    const unsigned num = static_cast<unsigned>((len - 4) / width);
    w_.Add(head, num, len);
    for (unsigned i = 0; i < num; ++i) w_.Add(line, static_cast<const char*>(Text(tlv, 4 + i * width, width)));
  }

  void Properties(const Bytes& region) {
    ForEachTlv(region, [&](uint16_t t, const Bytes& p) {
      w_.Add("\t\tProperty: len = %u key = %u\n", static_cast<unsigned>(p.size()), t);
    });
  }

  void VifEntry(const Bytes& e) {
    const uint8_t type = e.U8(208);
    w_.Add("\tVIF ID: %s\n", static_cast<const char*>(Text(e, 0, 48)));
    w_.Add("\tType: %s\n", VifTypeName(type));
    w_.Add("\tSmartNic flag: %u\n", e.U8(209));
    w_.Add("\tTravant: %u\n", e.U8(210));
    w_.Add("\tPort ID: %s\n", static_cast<const char*>(Text(e, 48, 48)));
    w_.Add("\tSwitch ID: %s\n", static_cast<const char*>(Text(e, 96, 64)));
    if (type == 3) w_.Add("\tParent VIF ID: %s\n", static_cast<const char*>(Text(e, 160, 48)));
    ForEachTlv(e.Sub(kVifEntryHeader, e.size()), [&](uint16_t t, const Bytes& p) { VifProperty(t, p); });
  }

  void VifProperty(uint16_t t, const Bytes& p) {
    const unsigned len = static_cast<unsigned>(p.size());
    switch (t) {
      case kVifPropMac: {
        const unsigned n = (len - 4) / kMacEntrySize;
        w_.Add("\t\tMAC property: len = %u, MAC number = %u\n", len, n);
        for (unsigned i = 0; i < n; ++i) w_.AddMac("\t\tMAC: " HAVLO_MAC_FMT "\n", Mac(p, 4 + i * kMacEntrySize));
        break;
      }
      case kVifPropDiscoveredBindings: {
        const unsigned n = (len - 4) / kDiscoveredBindingSize;
        w_.Add("\tDiscovered Bindings property: len = %u, total number = %u\n", len, n);
        for (unsigned i = 0; i < n; ++i) Binding(p.Sub(4 + i * kDiscoveredBindingSize, kDiscoveredBindingSize));
        break;
      }
      case kVifPropStatus: {
        const uint8_t s = p.U8(4);
        const Mac m(p, 5);
        w_.Add("\t\tStatus property: len = %u, status = %s, Fixed HW MAC: " HAVLO_MAC_FMT "\n", len,
               s == 1 ? "CONNECT" : s == 2 ? "DISCONNECT" : "Invalid", m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5]);
        break;
      }
      default:
        w_.Add("\tVIF Update: unsupported property type %u, len %u", t, len);
    }
  }

  void Binding(const Bytes& b) {
    unsigned char a[16];
    b.Copy(1, a, sizeof a);
    const Mac m(b, 17);
    const int vlan = b.Be16(23);
    const int method = b.U8(25);
    unsigned long ts = 0;
    static_assert(sizeof ts == 8);
    b.Copy(26, &ts, sizeof ts);
    if (b.U8(0) == 0)
      w_.Add("\tIP: " HAVLO_IPV6_FMT "\tMAC: " HAVLO_MAC_FMT "\tVLAN: %d\t, DISCOVERYMETHOD: %d\t,TIMESTAMP: %lu\n",
             HAVLO_IPV6_ARGS(a), m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5], vlan, method, ts);
    else
      w_.Add("\tIP: %u.%u.%u.%u\tMAC: " HAVLO_MAC_FMT "\tVLAN: %d\t, DISCOVERYMETHOD: %d\t,TIMESTAMP: %lu\n", a[0], a[1],
             a[2], a[3], m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5], vlan, method, ts);
  }

  void Containers(const Bytes& tlv) {
    size_t pos = 4;
    while (pos + kContainerEntrySize <= tlv.size()) {
      const uint16_t n = tlv.Be16(pos + 200);
      const size_t entry = kContainerEntrySize + size_t{kIpMacEntrySize} * n;
      if (entry > tlv.size() - pos) return;
      const Bytes e = tlv.Sub(pos, entry);
      w_.Add("\tCIF ID: %s\n", static_cast<const char*>(Text(e, 0, 48)));
      w_.Add("\tPort ID: %s\n", static_cast<const char*>(Text(e, 48, 48)));
      w_.Add("\tVM port ID: %s\n", static_cast<const char*>(Text(e, 96, 48)));
      w_.Add("\tVM VIF ID: %s\n", static_cast<const char*>(Text(e, 144, 48)));
      w_.Add("\tVLAN ID: %u\n", e.Be16(192));
      w_.AddMac("\tMAC: " HAVLO_MAC_FMT "\n", Mac(e, 194));
      w_.Add("\tIP MAC number: %u\n", n);
      for (size_t i = 0; i < n; ++i) {
        const Bytes item = e.Sub(kContainerEntrySize + i * kIpMacEntrySize, kIpMacEntrySize);
        unsigned char a[16];
        item.Copy(1, a, sizeof a);
        if (item.U8(0) == 0)
          w_.Add("\tIP: " HAVLO_IPV6_FMT "\t", HAVLO_IPV6_ARGS(a));
        else
          w_.Add("\tIP: %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
        w_.AddMac(" MAC: " HAVLO_MAC_FMT "\n", Mac(item, 17));
      }
      pos += entry;
    }
  }

  void Notification(uint16_t t, const Bytes& tlv) {
    const unsigned len = static_cast<unsigned>(tlv.size());
    switch (t) {
      case kNotifyDpStatus:
        w_.Add("\tDP Status Notification: len = %u\n", len);
        w_.Add("\tStatus: %s\n", tlv.U8(4) == kDpStatusOutOfSync ? "OutOfSync" : "Sync");
        break;
      case kNotifyPortPropertyOutOfSync:
        w_.Add("\tPort Property OutOfSync Notification: len = %u\n", len);
        w_.Add("\tVIF ID: %s\n", static_cast<const char*>(Text(tlv, 4, kVifIdSize)));
        break;
      case kNotifyPyxnicPropertyOutOfSync:
        w_.Add("\tPyxnic Property OutOfSync Notification: len = %u\n", len);
        w_.Add("\tPyxnic name: %s\n", static_cast<const char*>(Text(tlv, 4, kPyxnicNameSize)));
        break;
      case kNotifyPortContainerTravantSync: {
        const uint16_t sync = tlv.Be16(4 + kVifIdSize);
        w_.Add("\tPort container Travant fullSync Notification: len = %u\n", len);
        w_.Add("\tVIF ID: %s\n", static_cast<const char*>(Text(tlv, 4, kVifIdSize)));
        w_.Add("\tSync type: %s(%u)\n", SyncTypeName(sync), sync);
        break;
      }
      default:
        w_.Add("\tNotification: unsupported data type %u, len %u", t, len);
    }
  }

  Writer& w_;
};

}  // namespace

size_t FormatKCPMsg(const unsigned char* msg, size_t size, char (&out)[kKcpDumpBufferSize]) {
  Writer w(out);
  w.Add("KCP Message\n");
  if (msg == nullptr) return w.used();
  const Bytes header(msg, size);
  const uint16_t declared = header.Be16(2);
  Dumper(w).Message(header.Sub(0, declared), header.Be16(0), declared);
  return w.used();
}

std::string FormatKCPMsg(const unsigned char* msg, size_t size) {
  char buf[kKcpDumpBufferSize];
  const size_t n = FormatKCPMsg(msg, size, buf);
  return std::string(buf, n);
}

void DumpKCPMsg(LogLevel level, const unsigned char* msg, size_t size) {
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(level)) return;
  char buf[kKcpDumpBufferSize];
  FormatKCPMsg(msg, size, buf);
  Logger(level, "%1", static_cast<const char*>(buf));
}

void DumpKCPMsg(LogLevel level, const unsigned char* msg) {
  // The caller's buffer holds the whole message, and at least its header.
  const size_t len = msg ? kcp::MsgLength(msg) : 0;
  DumpKCPMsg(level, msg, len < kcp::kHeaderSize ? kcp::kHeaderSize : len);
}

}  // namespace Havlo
