/*
 * Serialises the agent's messages for the IP-discovery channel into byte vectors. A builder first
 * works out the full size from Head and its own TLV, then Open allocates the buffer and writes the
 * header and both text TLVs, and the builder appends its part and takes the buffer. The size
 * computed up front and the bytes written afterwards must agree, because the writer neither grows
 * nor checks its buffer. Integers go out big-endian, except the option kind in a DHCP binding.
 */
#include "configapp/ipdisc/IpDiscMessages.h"

#include <algorithm>
#include <cstring>

#include "runtime/Logger.h"

namespace Havlo {
namespace {

class Writer {
 public:
  // The zero fill matters: BuildDdhcpBindingMsg reserves more than it writes, and the rest goes
  // out as zeros.
  explicit Writer(size_t total) : out_(total, 0) {}
  void U8(uint8_t v) { out_[pos_++] = v; }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  // Writes the low 48 bits, highest byte first: 0x001122334455 becomes 00 11 22 33 44 55.
  void Mac(uint64_t mac) {
    for (int i = 5; i >= 0; --i) U8(static_cast<uint8_t>(mac >> (8 * i)));
  }
  void Raw(const void* p, size_t n) {
    std::memcpy(out_.data() + pos_, p, n);
    pos_ += n;
  }
  void TextTlv(uint16_t type, const std::string& s) {
    U16(type);
    // The length counts the four header bytes and the NUL: a 36-character id gives 41.
    U16(static_cast<uint16_t>(s.size() + 5));
    Raw(s.data(), s.size());
    U8(0);
  }
  MsgBytes Take() { return std::move(out_); }

 private:
  MsgBytes out_;
  size_t pos_ = 0;
};

// Header and the port and switch TLVs.
Writer Open(uint16_t type, size_t total, const std::string& portId, const std::string& switchId) {
  Writer w(total);
  w.U16(type);
  w.U16(static_cast<uint16_t>(total));
  w.TextTlv(1, portId);
  w.TextTlv(2, switchId);
  return w;
}

// Must match what Open writes: with two 36-character ids it is 4 + 41 + 41 = 86.
size_t Head(const std::string& portId, const std::string& switchId) { return 4 + portId.size() + 5 + switchId.size() + 5; }

}  // namespace

MsgBytes BuildGkitBindingsMsg(const std::string& portId, const std::string& switchId,
                              const std::vector<GkitBindingRecord>& records) {
  // The u16 length fields bound the message: what does not fit is left out, not wrapped.
  const size_t room = (0xFFFF - Head(portId, switchId) - 4) / sizeof(GkitBindingRecord);
  const size_t count = std::min(records.size(), room);
  if (count < records.size()) {
    HAVLO_LOG(kLogError, "IpDiscovery: %1 guest-tools bindings do not fit one message, the last %2 left out",
              records.size(), records.size() - count)
        .AddTag("errorCode:LCP00001");
  }
  const size_t body = count * sizeof(GkitBindingRecord);
  Writer w = Open(kIpDiscGkitBindings, Head(portId, switchId) + 4 + body, portId, switchId);
  w.U16(3);
  // With no records the TLV is just its 4-byte header; UpdateDesiredState has such a message sent
  // for VIFs missing from a full sync.
  w.U16(static_cast<uint16_t>(body + 4));
  for (size_t i = 0; i < count; ++i) w.Raw(records[i].data(), records[i].size());
  return w.Take();
}

std::optional<uint32_t> PrefixToNetmask(uint32_t prefixLen) {
  if (prefixLen > 32) return std::nullopt;
  // Handled apart because shifting a 32-bit value by 32 is undefined. For 24 the line below gives
  // 0xFFFFFF00.
  if (prefixLen == 0) return 0u;
  return ~0u << (32 - prefixLen);
}

MsgBytes BuildDdhcpConfigMsg(const std::string& portId, const std::string& switchId, bool enabled, uint32_t serverIp,
                             uint32_t netmask, uint64_t serverMac) {
  Writer w = Open(kIpDiscDdhcp, Head(portId, switchId) + 19, portId, switchId);
  w.U16(3);
  // 4 header bytes, 1 flag, 4 server address, 4 netmask and 6 MAC; the size passed to Open uses
  // the same 19.
  w.U16(19);
  w.U8(enabled ? 1 : 0);
  w.U32(serverIp);
  w.U32(netmask);
  w.Mac(serverMac);
  return w.Take();
}

MsgBytes BuildDdhcpBindingMsg(const std::string& portId, const std::string& switchId, const DhcpOptionMap& options,
                              uint32_t clientIp, uint64_t clientMac) {
  Writer w = Open(kIpDiscDdhcp, Head(portId, switchId) + 15 + 261 * options.size(), portId, switchId);
  w.U16(4);
  // Covers the fixed part only: 4 header, 4 address, 6 MAC, 1 option count. The options follow
  // outside this length, packed without gaps, so two options with 4-byte values fill 20 of the 522
  // bytes reserved and the zeros collect at the end.
  w.U16(15);
  w.U32(clientIp);
  w.Mac(clientMac);
  w.U8(static_cast<uint8_t>(options.size()));
  for (const auto& [code, value] : options) {
    w.U8(static_cast<uint8_t>(code));
    w.U8(value.length);
    for (int i = 0; i < 4; ++i) w.U8(static_cast<uint8_t>(value.kind >> (8 * i)));  // little-endian
    w.Raw(value.data, value.length);
  }
  return w.Take();
}

MsgBytes BuildDdhcpDeleteMsg(const std::string& portId, const std::string& switchId) {
  Writer w = Open(kIpDiscDdhcp, Head(portId, switchId) + 4, portId, switchId);
  w.U16(5);
  w.U16(4);
  return w.Take();
}

}  // namespace Havlo
