/*
 * Turns port security and MAC management settings into the byte records and property lists that go
 * to the datapath. A handler parses the stored value, FromMessage flattens the message into a
 * plain spec, and a builder encodes that spec into a string that becomes a property value. The
 * switch-security record is a 32-byte header followed by lists without separators, so the counts
 * in the header and the order of the lists must agree for a reader to find its way. Nothing is
 * kept between calls, and a handler that returns false has added nothing to its output.
 */
#include "configapp/propconv/switchsec/SwitchSecurity.h"

#include <cstdlib>
#include <cstring>

#include "link/KernelMsgAlloc.h"
#include "runtime/AddressText.h"
#include "runtime/Logger.h"

namespace Havlo::switchsec {
namespace {

// The copy goes through memcpy because some fields lie at odd offsets, such as 3 and 7 in the MAC
// management record, where a store through a uint32_t pointer would be undefined. The bytes keep
// host order.
template <class T>
void Put(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Counterpart of Put for the dump functions. T must be named at the call, since the arguments
// cannot deduce it.
template <class T>
T Get(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

const char* OnOff(bool b) { return b ? "On" : "Off"; }

// Writes the most significant octet first, whatever the host order. For 0x001122334455 the first
// step shifts by 40 and stores 00, the last shifts by 0 and stores 55. Bits 48 to 63 are dropped.
void PutMac(unsigned char* p, uint64_t mac) {
  for (int i = 0; i < 6; ++i) p[i] = static_cast<unsigned char>(mac >> (8 * (5 - i)));
}

// Entries that pass FillAddressEntry, each 32 bytes.
std::string Entries(const std::vector<AddressEntrySpec>& list) {
  std::string out;
  for (const auto& e : list) {
    // A fresh zeroed buffer for each entry, because FillAddressEntry writes only the fields that
    // are present. A rejected entry adds no bytes, so callers must derive the count from the
    // length of the result and not from the input list.
    unsigned char rec[kAddressEntrySize] = {};
    if (FillAddressEntry(e, rec)) {
      out.append(reinterpret_cast<const char*>(rec), sizeof rec);
    } else {
      HAVLO_LOG(kLogError, "whitelist IPv6 address of %1 bytes left out", e.ipv6 ? e.ipv6->size() : 0)
          .AddTag("errorCode:LCP00001");
    }
  }
  return out;
}

void DumpEntries(const char* label, const unsigned char* p, uint32_t count) {
  // The address texts cost more than the record itself: only at debug level.
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug)) return;
  for (uint32_t i = 0; i < count; ++i, p += kAddressEntrySize) {
    const uint32_t flags = Get<uint32_t>(p);
    HAVLO_LOG(kLogDebug, "[%1]:flags %2, vlanId %3, mac %4", i, flags, Get<uint16_t>(p + 4), MacBytesText(p + 6));
    // Both address families start at offset 12, so only the flags tell how to read those bytes. An
    // entry with neither bit, such as one with only a MAC, prints just the line above.
    if (flags & 0x1) {
      HAVLO_LOG(kLogDebug, "%1[%2]:ipv4 %3/%4", label, i, Ipv4BytesText(p + 12), Get<uint32_t>(p + 28));
    } else if (flags & 0x2) {
      HAVLO_LOG(kLogDebug, "%1[%2]:ipv6 %3/%4", label, i, Ipv6BytesText(p + 12, Ipv6Form::kGroups),
                Get<uint32_t>(p + 28));
    }
  }
}

// Decodes the finished bytes instead of the spec, so the log shows what the record really holds,
// after entries were left out. The header counts steer the pointer through the lists, so all lists
// must be appended before the call.
void DumpSwitchSecurityRecord(const std::string& rec) {
  const auto* h = reinterpret_cast<const unsigned char*>(rec.data());
  const uint32_t f = Get<uint32_t>(h);
  HAVLO_LOG(kLogInfo,
            "Switch Security DP Msg: Lure Watch = %1, WhiteList size = %2, Port Lure Watch = %3, Port WhiteList size = "
            "%4, BPDU filter = %5, BPDU filter size = %6, DHCP Client block = %7, DHCP Server block = %8, Block "
            "Non-IP traffic = %9",
            OnOff(f & 0x1), Get<uint32_t>(h + 20), OnOff(f & 0x40), Get<uint32_t>(h + 24), OnOff(f & 0x4),
            Get<uint32_t>(h + 28), OnOff(f & 0x80), OnOff(f & 0x20), OnOff(f & 0x400));
  HAVLO_LOG(kLogInfo,
            "Switch Security Rate limit DP Msg: Bcast Rx = %1, Bcast Tx = %2, Mcast Rx = %3, Mcast Tx = %4DHCPv6 "
            "Client block = %5, DHCPv6 Server block = %6, RA Guard = %7",
            OnOff(f & 0x8), OnOff(f & 0x100), OnOff(f & 0x10), OnOff(f & 0x200), OnOff(f & 0x1000), OnOff(f & 0x800),
            OnOff(f & 0x2000));
  // The lists follow the header without padding. With two switch entries and one port entry, the
  // port list starts at 32 + 64 = 96 and the BPDU addresses at 128.
  const unsigned char* p = h + kSecurityHeaderSize;
  DumpEntries("whiteListEntry", p, Get<uint32_t>(h + 20));
  p += kAddressEntrySize * Get<uint32_t>(h + 20);
  DumpEntries("portWhiteListEntry", p, Get<uint32_t>(h + 24));
  p += kAddressEntrySize * Get<uint32_t>(h + 24);
  for (uint32_t i = 0; i < Get<uint32_t>(h + 28); ++i, p += 6) {
    HAVLO_LOG(kLogDebug, "\tbpdu[%1] : %2", i, MacBytesText(p));
  }
}

}  // namespace

// Layout: flags at 0, VLAN at 4, MAC at 6, address at 12, prefix length at 28. The caller passes
// 32 zeroed bytes, since absent fields are not touched here and their flag bit stays clear.
bool FillAddressEntry(const AddressEntrySpec& in, unsigned char* out) {
  // Checked before the first write, so a false return leaves the buffer as it was. When both
  // families are given IPv4 wins and the IPv6 length no longer matters; an entry without an
  // address is accepted.
  if (!in.ipv4 && in.ipv6 && in.ipv6->size() != 16) return false;
  uint32_t flags = 0;
  if (in.vlan) {
    flags |= 0x4;
    Put<uint16_t>(out + 4, static_cast<uint16_t>(*in.vlan));
  }
  if (in.mac) {
    flags |= 0x8;
    PutMac(out + 6, *in.mac);
  }
  if (in.ipv4) {
    flags |= 0x1;
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<unsigned char>(*in.ipv4 >> (8 * (3 - i)));
    // An absent prefix length means one single address. A given length of 0 is kept, because
    // value_or replaces only a missing value.
    Put<uint32_t>(out + 28, in.prefixLength.value_or(32));
  } else if (in.ipv6) {
    flags |= 0x2;
    std::memcpy(out + 12, in.ipv6->data(), 16);
    Put<uint32_t>(out + 28, in.prefixLength.value_or(128));
  }
  Put<uint32_t>(out, flags);
  return true;
}

// Encodes the whitelists first, then fills the header from the results, then joins the parts.
// Misplaced lists are only logged, and the record is still built without them.
std::string BuildSwitchSecurityRecord(const SwitchSecuritySpec& in) {
  // The two enable switches count only when the spec carries a lurewatch section at all.
  const bool sw = in.lurewatchPresent && in.switchLurewatch;
  const bool port = in.lurewatchPresent && in.portLurewatch;
  if (!sw && !in.switchWhitelist.empty()) {
    HAVLO_LOG(kLogError, "lurewatch not enabled but whitelist size = %1", in.switchWhitelist.size())
        .AddTag("errorCode:LCP00001");
  }
  if (!port && !in.portWhitelist.empty()) {
    HAVLO_LOG(kLogError, "lurewatch port not enabled but whitelist size = %1", in.portWhitelist.size())
        .AddTag("errorCode:LCP00001");
  }
  if (!in.bpduFilter && !in.bpduExceptions.empty()) {
    HAVLO_LOG(kLogError, "no bpdu filter but bpdu exceptions size = %1", in.bpduExceptions.size())
        .AddTag("errorCode:LCP00001");
  }
  const std::string swEntries = sw ? Entries(in.switchWhitelist) : std::string();
  const std::string portEntries = port ? Entries(in.portWhitelist) : std::string();
  if (sw && in.switchWhitelist.empty()) {
    HAVLO_LOG(kLogDebug, "Switch lurewatch enabled, but no whitelist is configured.");
  }
  if (port && in.portWhitelist.empty()) {
    HAVLO_LOG(kLogDebug, "Port lurewatch enabled, but no whitelist is configured.");
  }

  // Starting from zeros matters: a feature that is off leaves its count at 0, and readers then
  // step over its list.
  std::string rec(kSecurityHeaderSize, '\0');
  auto* h = reinterpret_cast<unsigned char*>(rec.data());
  uint32_t flags = 0;
  if (in.dhcpServerBlock) flags |= 0x20;
  if (in.dhcpClientBlock) flags |= 0x80;
  if (in.dhcpv6ServerBlock) flags |= 0x800;
  if (in.dhcpv6ClientBlock) flags |= 0x1000;
  if (in.raGuard) flags |= 0x2000;
  if (in.blockNonIp) flags |= 0x400;
  // All four rates are written, but a flag is set only for a nonzero one. With bcastRx 1000 and
  // the others 0, only 0x8 is added, so a rate of 0 means no limit is switched on.
  Put<uint32_t>(h + 4, in.bcastRx);
  Put<uint32_t>(h + 8, in.bcastTx);
  Put<uint32_t>(h + 12, in.mcastRx);
  Put<uint32_t>(h + 16, in.mcastTx);
  if (in.bcastRx) flags |= 0x8;
  if (in.bcastTx) flags |= 0x100;
  if (in.mcastRx) flags |= 0x10;
  if (in.mcastTx) flags |= 0x200;
  if (sw) {
    flags |= 0x1;
    // Counted from the encoded bytes: three configured entries of which one was rejected give 64 /
    // 32 = 2, matching what is appended below.
    Put<uint32_t>(h + 20, static_cast<uint32_t>(swEntries.size() / kAddressEntrySize));
  }
  if (port) {
    flags |= 0x40;
    Put<uint32_t>(h + 24, static_cast<uint32_t>(portEntries.size() / kAddressEntrySize));
  }
  std::string bpdu;
  if (in.bpduFilter) {
    flags |= 0x4;
    // No address can be rejected here, so the list size is the count. The filter may be on with no
    // exceptions, which gives the flag and a count of 0.
    Put<uint32_t>(h + 28, static_cast<uint32_t>(in.bpduExceptions.size()));
    for (uint64_t mac : in.bpduExceptions) {
      unsigned char m[6];
      PutMac(m, mac);
      bpdu.append(reinterpret_cast<const char*>(m), 6);
    }
  }
  // Stored last, once each feature has added its bit. Switch lurewatch, BPDU filter and DHCP
  // server block together give 0x1 | 0x4 | 0x20 = 0x25.
  Put<uint32_t>(h, flags);
  rec += swEntries;
  rec += portEntries;
  rec += bpdu;
  DumpSwitchSecurityRecord(rec);
  return rec;
}

// The added zero is part of the string's size, so "true" becomes a value of 5 bytes.
std::string TextValue(const std::string& text) { return text + '\0'; }

// The enabling property is sent even when the spec turns everything off; the record is then a bare
// header of 32 zero bytes.
std::list<KCPProperty> BuildSwitchSecurityProperties(const SwitchSecuritySpec& in) {
  return {{kPropSecurityEnabled, TextValue("true")}, {kPropSwitchSecurity, BuildSwitchSecurityRecord(in)}};
}

std::optional<std::string> BuildMacManagementRecord(const MacManagementSpec& in, const std::string& portText) {
  if (!in.learningPresent) {
    // Only UPDATE builds a record; 58 is LSP_MAC_MANAGEMENT.
    HAVLO_LOG(kLogDebug, "Invalid MAC mgmt config [%1]: op = %2 propType = %3", portText, 1, 58);
    return std::nullopt;
  }
  // Without a configured limit the record equals one with limit 4096 and policy 1.
  uint32_t limit = kMaxMacLimit;
  uint32_t code = 0;
  if (in.limit) {
    // The bound is inclusive: 4096 passes, 4097 rejects the whole record.
    if (in.limit->limit > kMaxMacLimit) {
      HAVLO_LOG(kLogError, "Invalid MAC Limit value [%1]. Max value is [%2]", in.limit->limit, kMaxMacLimit)
          .AddTag("errorCode:LCP00001");
      return std::nullopt;
    }
    if (in.limit->policy != 1 && in.limit->policy != 2) {
      HAVLO_LOG(kLogError, "Unsupported MAC Limit Policy [%1]", in.limit->policy).AddTag("errorCode:LCP00001");
      return std::nullopt;
    }
    limit = in.limit->limit;
    code = in.limit->policy == 2 ? 1 : 0;
  } else {
    HAVLO_LOG(kLogDebug, "Setting default MAC limit[%1] and MAC limit policy[%2] values", kMaxMacLimit, 0);
  }
  std::string rec(kMacManagementSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(rec.data());
  // The byte order is m, b, a, which differs from the order of the fields in the spec. Absent
  // options are written as 0.
  p[0] = in.m.value_or(false) ? 1 : 0;
  p[1] = in.b.value_or(false) ? 1 : 0;
  p[2] = in.a.value_or(false) ? 1 : 0;
  Put<uint32_t>(p + 3, limit);
  Put<uint32_t>(p + 7, code);
  return rec;
}

std::string DefaultMacManagementRecord() {
  MacManagementSpec d;
  d.m = d.a = d.b = true;
  d.learningPresent = true;
  // Dereferencing is sound because learning is marked present and no limit is set, which rules out
  // each path that returns nullopt.
  return *BuildMacManagementRecord(d, {});
}

QSWPropertyItem MakeQswItem(const std::string& switchId, uint16_t type, const std::string& value) {
  QSWPropertyItem item;
  item.switchId = switchId;
  // The length covers the TLV header as well as the value. Its field on the wire has 16 bits, so
  // both together must stay below 65536.
  item.tlvLength = static_cast<uint32_t>(kcp::kTlvHeaderSize + value.size());
  item.tlv = AllocKernelMsg(item.tlvLength);
  kcp::PutBe16(item.tlv, type);
  kcp::PutBe16(item.tlv + 2, static_cast<uint16_t>(item.tlvLength));
  if (!value.empty()) std::memcpy(item.tlv + kcp::kTlvHeaderSize, value.data(), value.size());
  return item;
}

QSWPropertyItem BuildMacLearnStaticItem(const std::string& hostSwitchId, bool enable) {
  return MakeQswItem(hostSwitchId, kQswMacLearnStatic, TextValue(enable ? "true" : "false"));
}

bool SwitchSecurityUpdate(const std::string& portText, uint32_t op, const std::string& value,
                          std::list<KCPProperty>* props) {
  HAVLO_LOG(kLogDebug, "Switch Security [%1]: op = %2 propType = %3", portText, op, 53);
  if (op == 2) {
    HAVLO_LOG(kLogDebug, "Switch Security [%1]: Delete is a NOOP.", portText);
    return false;
  }
  if (op != 1) {
    HAVLO_LOG(kLogDebug, "Unsupported operation input");
    return false;
  }
  ostrad::xal::cairndb::LogSwitchPortConfigMsg msg;
  if (!msg.ParseFromString(value)) {
    HAVLO_LOG(kLogError, "Switch Security [%1]: value does not parse", portText).AddTag("errorCode:LCP00001");
    return false;
  }
  // An absent switch_security section is not an error: protobuf then hands out the default
  // message, and the record is built from the field defaults.
  const SwitchSecuritySpec spec = FromMessage(msg.switch_security());
  HAVLO_LOG(kLogDebug,
            "Switch Security proto message [%1]: Switch Lure Watch = %2 Switch WhiteList size %3, Port Lure Watch = %4 "
            "Port WhiteList size %5, BPDU filter = %6 BPDU filter size %7, DHCP Client block = %8, DHCP Server block = "
            "%9",
            portText, OnOff(spec.switchLurewatch), spec.switchWhitelist.size(), OnOff(spec.portLurewatch),
            spec.portWhitelist.size(), OnOff(spec.bpduFilter), spec.bpduExceptions.size(), OnOff(spec.dhcpClientBlock),
            OnOff(spec.dhcpServerBlock));
  HAVLO_LOG(kLogDebug,
            "Switch security config for blocking Non-IP traffic = %1DHCP Clientv6 block = %2, DHCPv6 Server block = "
            "%3, RA Guard = %4",
            OnOff(spec.blockNonIp), OnOff(spec.dhcpv6ClientBlock), OnOff(spec.dhcpv6ServerBlock), OnOff(spec.raGuard));
  HAVLO_LOG(kLogDebug, "Switch Security Rate Limit Config [%1]: Bcast Rx = %2, Bcast Tx = %3, Mcast Rx = %4, Mcast Tx = %5 ",
            portText, spec.bcastRx, spec.bcastTx, spec.mcastRx, spec.mcastTx);
  *props = BuildSwitchSecurityProperties(spec);
  return true;
}

// Unlike switch security, a DELETE is sent here, as the property with an empty value. Properties
// are appended to the list, and kcpOp is set only when the result is true.
bool MacManagementUpdate(const std::string& portText, uint32_t op, const std::string& value,
                         std::list<KCPProperty>* props, uint8_t* kcpOp) {
  HAVLO_LOG(kLogDebug, "MAC mgmt config [%1]: op = %2 propType = %3", portText, op, 58);
  if (op == 2) {
    props->push_back({kPropMacManagement, {}});
    *kcpOp = kcp::kOpDelete;
    return true;
  }
  if (op != 1) {
    HAVLO_LOG(kLogError, "Unsupported operation input").AddTag("errorCode:LCP00512");
    return false;
  }
  ostrad::xal::cairndb::LogSwitchPortConfigMsg msg;
  // A value without the mac_management section sends nothing, so the port's present setting is not
  // overwritten with defaults.
  if (!msg.ParseFromString(value) || !msg.has_mac_management()) {
    HAVLO_LOG(kLogDebug, "Invalid MAC mgmt config [%1]: op = %2 propType = %3", portText, op, 58);
    return false;
  }
  auto rec = BuildMacManagementRecord(FromMessage(msg.mac_management()), portText);
  if (!rec) return false;
  props->push_back({kPropMacManagement, *rec});
  *kcpOp = kcp::kOpUpdate;
  return true;
}

namespace {

// Serves both whitelists. Each field is copied only if present, so a missing VLAN stays distinct
// from VLAN 0 and sets no flag in the record.
template <class W>
AddressEntrySpec EntryOf(const W& w) {
  AddressEntrySpec e;
  if (w.has_vlan()) e.vlan = w.vlan();
  if (w.has_mac()) e.mac = w.mac().mac();
  if (w.has_ip()) {
    if (w.ip().has_ipv4()) {
      e.ipv4 = w.ip().ipv4();
    } else if (w.ip().has_ipv6()) {
      e.ipv6 = w.ip().ipv6();
    }
    if (w.ip().has_prefix_length()) e.prefixLength = w.ip().prefix_length();
  }
  return e;
}

}  // namespace

SwitchSecuritySpec FromMessage(const ostrad::xal::cairndb::SwitchSecurityConfigMsg& msg) {
  SwitchSecuritySpec s;
  s.bpduFilter = msg.bpdu_filter();
  s.dhcpServerBlock = msg.dhcp_server_block();
  s.dhcpClientBlock = msg.dhcp_client_block();
  s.blockNonIp = msg.block_non_ip_traffic();
  s.dhcpv6ClientBlock = msg.dhcpv6_client_block();
  s.dhcpv6ServerBlock = msg.dhcpv6_server_block();
  s.raGuard = msg.ra_guard();
  // The nested limits win. The flat fields are read only when the nested message is absent and the
  // enable field is set, and they carry broadcast rates alone, so multicast stays 0.
  if (msg.has_rate_limits()) {
    s.bcastRx = msg.rate_limits().rx_broadcast();
    s.bcastTx = msg.rate_limits().tx_broadcast();
    s.mcastRx = msg.rate_limits().rx_multicast();
    s.mcastTx = msg.rate_limits().tx_multicast();
  } else if (msg.rate_limits_enabled()) {
    s.bcastRx = msg.rx_broadcast_limit();
    s.bcastTx = msg.tx_broadcast_limit();
  }
  if (msg.has_lurewatch()) {
    const auto& l = msg.lurewatch();
    s.lurewatchPresent = true;
    s.switchLurewatch = l.switch_lurewatch_enabled();
    s.portLurewatch = l.port_lurewatch_enabled();
    // Lists are copied even when their switch is off, which lets the record builder report them.
    for (const auto& w : l.switch_whitelist()) s.switchWhitelist.push_back(EntryOf(w));
    for (const auto& w : l.port_whitelist()) s.portWhitelist.push_back(EntryOf(w));
  }
  for (const auto& b : msg.bpdu_exceptions()) s.bpduExceptions.push_back(b.mac().mac());
  return s;
}

// A nested learning message takes precedence, and the flat learning fields are then ignored.
MacManagementSpec FromMessage(const ostrad::xal::cairndb::MacManagementConfigMsg& msg) {
  MacManagementSpec s;
  if (msg.has_mac_change_allowed()) s.m = msg.mac_change_allowed();
  if (msg.has_learning()) {
    const auto& l = msg.learning();
    s.learningPresent = true;
    if (l.has_enabled()) s.a = l.enabled();
    if (l.has_unknown_unicast_flooding()) s.b = l.unknown_unicast_flooding();
    if (l.has_mac_limit())
      s.limit = MacLimitSpec{l.mac_limit().mac_limit(), l.mac_limit().limit_policy()};
    return s;
  }
  // One flat field is enough to count as learning. A message with only a limit of 100 gives limit
  // 100, policy 1 and three zero flag bytes.
  s.learningPresent = msg.has_mac_learning() || msg.has_unknown_unicast_flooding() || msg.has_mac_limit();
  if (msg.has_mac_learning()) s.a = msg.mac_learning();
  if (msg.has_unknown_unicast_flooding()) s.b = msg.unknown_unicast_flooding();
  if (msg.has_mac_limit()) s.limit = MacLimitSpec{msg.mac_limit(), msg.has_mac_limit_policy() ? msg.mac_limit_policy() : 1};
  return s;
}

}  // namespace Havlo::switchsec
