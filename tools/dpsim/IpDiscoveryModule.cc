#include "tools/dpsim/IpDiscoveryModule.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "runtime/AddressText.h"

namespace xal::dpsim {
namespace {

constexpr unsigned kGuestBindings = 1;
constexpr unsigned kSolicitation = 2;
constexpr unsigned kDdhcp = 3;
constexpr size_t kGuestRecordSize = 23;
constexpr size_t kConfigSize = 15;        // the config TLV's value
constexpr size_t kBindingFixedSize = 11;  // the binding TLV's value before its options
constexpr size_t kOptionHeaderSize = 6;   // code, length, u32 kind

unsigned U16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }
uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Reads a TLV at *at; false when it does not fit the message.
bool NextTlv(const Bytes& msg, size_t* at, unsigned* type, size_t* valueAt, size_t* valueLen) {
  if (*at + 4 > msg.size()) return false;
  const unsigned len = U16(msg, *at + 2);
  if (len < 4 || *at + len > msg.size()) return false;
  *type = U16(msg, *at);
  *valueAt = *at + 4;
  *valueLen = len - 4;
  *at += len;
  return true;
}

std::string Text(const Bytes& msg, size_t at, size_t len) {
  std::string s(msg.begin() + at, msg.begin() + at + len);
  if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

std::string Ipv4(const Bytes& b, size_t at) { return Havlo::Ipv4BytesText(b.data() + at); }

std::string Mac(const Bytes& b, size_t at) { return Havlo::MacBytesText(b.data() + at); }

// The port id and host switch of a message that opens with the two text TLVs (and where its
// own TLVs begin); nullopt when it does not.
std::optional<std::pair<std::string, std::string>> PortOf(const Bytes& msg, size_t* after) {
  size_t at = 4, v1, l1, v2, l2;
  unsigned t1, t2;
  if (msg.size() < 4 || !NextTlv(msg, &at, &t1, &v1, &l1) || t1 != 1 || !NextTlv(msg, &at, &t2, &v2, &l2) || t2 != 2)
    return std::nullopt;
  *after = at;
  return std::make_pair(Text(msg, v1, l1), Text(msg, v2, l2));
}

// "port/switch" of such a message; empty when it is none.
std::string PortKey(const Bytes& msg, size_t* after) {
  const auto port = PortOf(msg, after);
  return port ? port->first + "/" + port->second : std::string();
}

std::string Quoted(const Bytes& b, size_t at, size_t len) {
  std::string out = "\"";
  for (size_t i = at; i < at + len; ++i) {
    const unsigned char c = b[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out + "\"";
}

// RFC 3442 routes ("10.1.0.0/16 via 10.2.0.254, ..."); empty when the bytes are no such list.
std::string Routes(const Bytes& b, size_t at, size_t len) {
  std::string out;
  for (size_t i = at, end = at + len; i < end;) {
    const unsigned prefix = b[i];
    const size_t octets = (prefix + 7) / 8;
    if (prefix > 32 || i + 1 + octets + 4 > end) return {};
    uint8_t dest[4] = {};
    std::copy(b.begin() + i + 1, b.begin() + i + 1 + octets, dest);
    if (!out.empty()) out += ", ";
    out += Havlo::Ipv4BytesText(dest) + "/" + std::to_string(prefix) + " via " + Ipv4(b, i + 1 + octets);
    i += 1 + octets + 4;
  }
  return out;
}

// One option's value by its kind (DhcpOptionKind: 0 u32, 1 u16, 2 u8, 5 ip, 6 text, 7 domain
// list, 8 ip list or classless routes, 9 u16 list); hex when it does not fit the kind.
std::string OptionValue(unsigned code, uint32_t kind, const Bytes& b, size_t at, size_t len) {
  std::ostringstream out;
  if (kind == 0 && len == 4) {
    out << "u32 " << Be32(b, at);
  } else if (kind == 1 && len == 2) {
    out << "u16 " << U16(b, at);
  } else if (kind == 2 && len == 1) {
    out << "u8 " << unsigned(b[at]);
  } else if (kind == 5 && len == 4) {
    out << "ip " << Ipv4(b, at);
  } else if (kind == 6) {
    out << "text " << Quoted(b, at, len);
  } else if (kind == 8 && (code == 121 || code == 249) && !Routes(b, at, len).empty()) {
    out << "routes " << Routes(b, at, len);
  } else if (kind == 8 && len % 4 == 0 && len > 0) {
    out << "ips";
    for (size_t i = at; i < at + len; i += 4) out << ' ' << Ipv4(b, i);
  } else if (kind == 9 && len % 2 == 0 && len > 0) {
    out << "u16s";
    for (size_t i = at; i < at + len; i += 2) out << ' ' << U16(b, i);
  } else {
    out << "kind " << kind << " bytes " << (len ? ToHex(b.data() + at, len) : std::string("none"));
  }
  return out.str();
}

// " address@mac ..." of the guest-tools binding records from at for len bytes, " none" without.
std::string GuestRecords(const Bytes& b, size_t at, size_t len) {
  std::string out;
  for (size_t r = at; r + kGuestRecordSize <= at + len; r += kGuestRecordSize) {
    out += ' ';
    out += b[r] ? Ipv4(b, r + 1) : Havlo::Ipv6BytesText(b.data() + r + 1, Havlo::Ipv6Form::kCompressed);
    out += '@' + Mac(b, r + 17);
  }
  return len == 0 ? " none" : out;
}

// "enabled E server A mask M mac X" of the config TLV's value at at (15 bytes).
std::string ConfigFields(const Bytes& b, size_t at) {
  std::ostringstream out;
  out << "enabled " << unsigned(b[at]) << " server " << Ipv4(b, at + 1) << " mask " << Ipv4(b, at + 5) << " mac "
      << Mac(b, at + 9);
  return out.str();
}

// "client A mac X options N" of the binding TLV's fixed value at at (11 bytes).
std::string BindingHead(const Bytes& b, size_t at) {
  std::ostringstream out;
  out << "client " << Ipv4(b, at) << " mac " << Mac(b, at + 4) << " options " << unsigned(b[at + 10]);
  return out.str();
}

// The binding TLV's value (fixed part and packed options) with the options' lines; false when
// an option runs past the message.
bool BindingText(const Bytes& v, std::string* out) {
  if (v.size() < kBindingFixedSize) return false;
  const unsigned count = v[10];
  std::ostringstream text;
  text << "ddhcp-binding " << BindingHead(v, 0) << "\n";
  size_t at = kBindingFixedSize;
  for (unsigned i = 0; i < count; ++i) {
    if (at + kOptionHeaderSize > v.size() || at + kOptionHeaderSize + v[at + 1] > v.size()) return false;
    const unsigned code = v[at];
    const size_t len = v[at + 1];
    const uint32_t kind = uint32_t(v[at + 2]) | uint32_t(v[at + 3]) << 8 | uint32_t(v[at + 4]) << 16 |
                          uint32_t(v[at + 5]) << 24;
    text << "    option " << code << ' ' << OptionValue(code, kind, v, at + kOptionHeaderSize, len) << "\n";
    at += kOptionHeaderSize + len;
  }
  *out = text.str();
  return true;
}

}  // namespace

std::unique_ptr<Module> IpDiscoveryModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<IpDiscoveryModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

Bytes IpDiscoveryModule::Solicitation(const std::string& vifId) {
  // Sized once and filled in place: the id's NUL is the last, zero-initialised byte.
  const size_t total = 4 + vifId.size() + 1;
  Bytes b(total);
  b[1] = kSolicitation;
  b[2] = static_cast<uint8_t>(total >> 8);
  b[3] = static_cast<uint8_t>(total);
  std::copy(vifId.begin(), vifId.end(), b.begin() + 4);
  return b;
}

bool IpDiscoveryModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key, value;
  in >> key;
  std::getline(in >> std::ws, value);
  if (key == "solicit" && !value.empty() && value.size() < 1000) {
    solicits_.push_back(value);
    return true;
  }
  if (key == "clear-solicits" && value.empty()) {
    solicits_.clear();
    return true;
  }
  if (const auto taken = stateFile_.Configure(key, value, error)) return *taken;
  *error = "swsec: unknown setting: " + line;
  return false;
}

void IpDiscoveryModule::OnConnect(ChannelPort& port) {
  for (const auto& vif : solicits_) port.Send(Solicitation(vif));
}

void IpDiscoveryModule::OnMessage(ChannelPort&, const Bytes& msg) {
  ++messages_;
  stateFile_.Changed();
  size_t at = 0;
  const auto key = PortOf(msg, &at);
  unsigned t = 0;
  size_t v = 0, l = 0;
  if (!key || !NextTlv(msg, &at, &t, &v, &l)) {
    ++malformed_;
    return;
  }
  const unsigned type = U16(msg, 0);
  const Bytes value(msg.begin() + v, msg.begin() + v + l);
  if (type == kGuestBindings && t == 3 && l % kGuestRecordSize == 0) {
    ports_[*key].guestBindings = value;
  } else if (type == kDdhcp && t == 3 && l == kConfigSize) {
    ports_[*key].ddhcpConfig = value;
  } else if (type == kDdhcp && t == 4 && l == kBindingFixedSize) {
    // The options follow the TLV; the message's zero fill behind them is no option.
    Bytes binding(msg.begin() + v, msg.end());
    std::string text;
    if (!BindingText(binding, &text)) {
      ++malformed_;
      return;
    }
    ports_[*key].ddhcpBinding = std::move(binding);
  } else if (type == kDdhcp && t == 5 && l == 0) {
    auto it = ports_.find(*key);
    if (it == ports_.end()) return;
    it->second.ddhcpConfig.reset();
    it->second.ddhcpBinding.reset();
    if (!it->second.guestBindings) ports_.erase(it);
  } else {
    ++malformed_;
  }
}

std::string IpDiscoveryModule::StateText() const {
  std::ostringstream out;
  out << "messages " << messages_ << " malformed " << malformed_ << "\n";
  for (const auto& [key, p] : ports_) {
    out << "port " << key.first << " switch " << key.second << "\n";
    if (p.guestBindings) out << "  guest-bindings" << GuestRecords(*p.guestBindings, 0, p.guestBindings->size()) << "\n";
    if (p.ddhcpConfig) out << "  ddhcp-config " << ConfigFields(*p.ddhcpConfig, 0) << "\n";
    std::string binding;
    if (p.ddhcpBinding && BindingText(*p.ddhcpBinding, &binding)) out << "  " << binding;
  }
  return out.str();
}

std::string IpDiscoveryModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const unsigned type = U16(msg, 0);
  std::ostringstream out;
  if (type == kSolicitation) {
    out << "binding solicitation vif " << Text(msg, 4, msg.size() - 4);
    return out.str();
  }
  size_t at = 0;
  const std::string key = PortKey(msg, &at);
  if ((type != kGuestBindings && type != kDdhcp) || key.empty()) {
    out << "type " << type << " length " << msg.size();
    return out.str();
  }
  unsigned t;
  size_t v, l;
  if (!NextTlv(msg, &at, &t, &v, &l)) return "malformed message for " + key;
  if (type == kGuestBindings && t == 3) {
    out << "guest-tools bindings for " << key << ":" << GuestRecords(msg, v, l);
  } else if (type == kDdhcp && t == 3 && l == kConfigSize) {
    out << "ddhcp config for " << key << ": " << ConfigFields(msg, v);
  } else if (type == kDdhcp && t == 4 && l == kBindingFixedSize) {
    out << "ddhcp binding for " << key << ": " << BindingHead(msg, v);
  } else if (type == kDdhcp && t == 5) {
    out << "ddhcp delete for " << key;
  } else {
    out << "type " << type << " tlv " << t << " for " << key;
  }
  return out.str();
}

}  // namespace xal::dpsim
