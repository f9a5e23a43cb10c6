/*
 * Builds byte-exact KCP messages in memory, and nothing here sends them or keeps state between
 * calls. Each complete message is a value wrapped once by OneTlv, which writes the message header,
 * the optional flags byte and the TLV header. The VIF property builders return bare TLVs instead;
 * a caller concatenates them into VifEntry::properties before VifUpdate copies them in behind the
 * entry's fixed fields.
 */
#include "tools/dpsim/KcpKernelMessages.h"

#include <algorithm>
#include <cstring>

#include "link/KcpMessage.h"

namespace xal::dpsim::kcp {
namespace {

using namespace Havlo::kcp;

void Be16(Bytes& b, size_t at, uint16_t v) { PutBe16(b.data() + at, v); }

// The buffer must already reach at + width. Shorter text leaves the rest of the field as it was,
// zero in freshly sized buffers; text that fills the width gets no terminating NUL.
void TextField(Bytes& b, size_t at, const std::string& text, size_t width) {
  std::memcpy(b.data() + at, text.data(), std::min(text.size(), width));
}

// A message of `type` whose body is one TLV; `flags` adds the Update flags byte.
Bytes OneTlv(uint16_t type, bool withFlags, uint8_t flags, uint16_t tlvType, const Bytes& value) {
  // The flags byte sits between the message length and the TLV, so the TLV starts at 5 instead of
  // 4.
  const size_t head = withFlags ? 5 : 4;
  Bytes b(head + kTlvHeaderSize + value.size());
  Be16(b, 0, type);
  // The length counts the whole message, headers included: a session control is 4 + 4 + 7 = 15.
  // Callers must keep the total within 65535, since the field holds 16 bits.
  Be16(b, 2, static_cast<uint16_t>(b.size()));
  if (withFlags) b[4] = flags;
  Be16(b, head, tlvType);
  Be16(b, head + 2, static_cast<uint16_t>(kTlvHeaderSize + value.size()));
  std::copy(value.begin(), value.end(), b.begin() + static_cast<long>(head + kTlvHeaderSize));
  return b;
}

Bytes Tlv(uint16_t type, const Bytes& value) {
  Bytes b(kTlvHeaderSize + value.size());
  Be16(b, 0, type);
  Be16(b, 2, static_cast<uint16_t>(b.size()));
  std::copy(value.begin(), value.end(), b.begin() + kTlvHeaderSize);
  return b;
}

Bytes Text(const std::string& text, size_t width) {
  Bytes b(width);
  TextField(b, 0, text, width);
  return b;
}

}  // namespace

Bytes SessionControl(uint8_t kind, uint32_t sessionId, uint16_t maxMsgLength) {
  Bytes v(7);
  v[0] = kind;
  PutBe32(v.data() + 1, sessionId);
  PutBe16(v.data() + 5, maxMsgLength);
  return OneTlv(kMsgSessionControl, false, 0, kSessionTlvType, v);
}

Bytes DpStatusNotification(uint8_t status) { return OneTlv(kMsgNotification, false, 0, kNotifyDpStatus, {status}); }

Bytes PortPropertyOutOfSync(const std::string& vifId) {
  return OneTlv(kMsgNotification, false, 0, kNotifyPortPropertyOutOfSync, Text(vifId, kVifIdSize));
}

Bytes PyxnicPropertyOutOfSync(const std::string& pyxnicName) {
  return OneTlv(kMsgNotification, false, 0, kNotifyPyxnicPropertyOutOfSync, Text(pyxnicName, kPyxnicNameSize));
}

Bytes PortContainerTravantSync(const std::string& vifId, uint16_t syncType) {
  Bytes v = Text(vifId, kVifIdSize);
  // Growing the vector keeps the padded id and appends two bytes for the sync type.
  v.resize(kVifIdSize + 2);
  PutBe16(v.data() + kVifIdSize, syncType);
  return OneTlv(kMsgNotification, false, 0, kNotifyPortContainerTravantSync, v);
}

Bytes Init(uint16_t maxMsgLength) {
  Bytes v(2);
  PutBe16(v.data(), maxMsgLength);
  return OneTlv(kMsgInit, false, 0, kInitMaxMsgLength, v);
}

Bytes VifStatusProperty(uint8_t status, const Mac& fixedMac) {
  // Braces make a one-byte vector holding the status; parentheses would take it as a size.
  Bytes v{status};
  v.insert(v.end(), fixedMac.begin(), fixedMac.end());
  return Tlv(kVifPropStatus, v);
}

Bytes VifMacProperty(const std::vector<Mac>& macs) {
  Bytes v;
  for (const Mac& m : macs) v.insert(v.end(), m.begin(), m.end());
  return Tlv(kVifPropMac, v);
}

Bytes VifBindingsProperty(const std::vector<DiscoveredBinding>& bindings) {
  Bytes v;
  for (const auto& d : bindings) {
    Bytes e(kDiscoveredBindingSize);
    e[0] = d.kind;
    std::copy(d.address.begin(), d.address.end(), e.begin() + 1);
    std::copy(d.mac.begin(), d.mac.end(), e.begin() + 17);
    PutBe16(e.data() + 23, d.vlan);
    e[25] = d.method;
    // The preceding fields end at 1 + 16 + 6 + 2 + 1 = 26, and this one fills bytes 26 to 33.
    std::memcpy(e.data() + 26, &d.timestamp, sizeof d.timestamp);
    v.insert(v.end(), e.begin(), e.end());
  }
  return Tlv(kVifPropDiscoveredBindings, v);
}

Bytes VifUpdate(uint8_t op, const std::vector<VifEntry>& vifs, bool more) {
  Bytes value{op};
  for (const auto& vif : vifs) {
    Bytes e(kVifEntryHeader);
    TextField(e, 0, vif.vifId, 48);
    TextField(e, 48, vif.portId, 48);
    TextField(e, 96, vif.switchId, 64);
    TextField(e, 160, vif.parentVifId, 48);
    e[208] = vif.type;
    e[209] = vif.smartNic;
    e[210] = vif.travant;
    // Entries vary in size with their properties, so each carries its own length, fixed part
    // included.
    PutBe16(e.data() + 211, static_cast<uint16_t>(kVifEntryHeader + vif.properties.size()));
    e.insert(e.end(), vif.properties.begin(), vif.properties.end());
    value.insert(value.end(), e.begin(), e.end());
  }
  // The flag only marks the message; splitting a long VIF list is left to the caller.
  return OneTlv(kMsgUpdate, true, more ? kMoreFlag : 0, kVifUpdate, value);
}

Bytes UplinkUpdate(uint8_t op, const std::vector<Uplink>& uplinks) {
  Bytes value{op};
  for (const auto& u : uplinks) {
    Bytes e(kUplinkEntrySize);
    TextField(e, 0, u.portId, 48);
    TextField(e, 48, u.switchId, 64);
    TextField(e, 112, u.clientName, 20);
    // The widths 48 + 64 + 20 + 81 add up to the 213-byte record, which needs no length of its
    // own.
    TextField(e, 132, u.alias, 81);
    value.insert(value.end(), e.begin(), e.end());
  }
  return OneTlv(kMsgUpdate, true, 0, kUplinkUpdate, value);
}

}  // namespace xal::dpsim::kcp
