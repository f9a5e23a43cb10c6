#include "tools/dpsim/IpDiscoveryModule.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "runtime/AddressText.h"

namespace xal::dpsim {
namespace {

unsigned U16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }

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

// "port/switch" of a message that opens with the two text TLVs; empty when it does not.
std::string PortKey(const Bytes& msg, size_t* after) {
  size_t at = 4, v1, l1, v2, l2;
  unsigned t1, t2;
  if (!NextTlv(msg, &at, &t1, &v1, &l1) || t1 != 1 || !NextTlv(msg, &at, &t2, &v2, &l2) || t2 != 2) return {};
  *after = at;
  return Text(msg, v1, l1) + "/" + Text(msg, v2, l2);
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
  b[1] = 2;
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
  *error = "swsec: unknown setting: " + line;
  return false;
}

void IpDiscoveryModule::OnConnect(ChannelPort& port) {
  for (const auto& vif : solicits_) port.Send(Solicitation(vif));
}

void IpDiscoveryModule::OnMessage(ChannelPort&, const Bytes& msg) {
  size_t after = 0;
  if (msg.size() < 4) return;
  const std::string key = PortKey(msg, &after);
  if (!key.empty()) lastByPort_[key] = msg;
}

std::string IpDiscoveryModule::Describe(const Bytes& msg) const {
  if (msg.size() < 4) return "short message";
  const unsigned type = U16(msg, 0);
  std::ostringstream out;
  if (type == 2) {
    out << "binding solicitation vif " << Text(msg, 4, msg.size() - 4);
    return out.str();
  }
  size_t at = 0;
  const std::string key = PortKey(msg, &at);
  if ((type != 1 && type != 3) || key.empty()) {
    out << "type " << type << " length " << msg.size();
    return out.str();
  }
  unsigned t;
  size_t v, l;
  if (!NextTlv(msg, &at, &t, &v, &l)) return "malformed message for " + key;
  if (type == 1 && t == 3) {
    out << "guest-tools bindings for " << key << ":";
    for (size_t r = v; r + 23 <= v + l; r += 23) {
      out << " " << (msg[r] ? Ipv4(msg, r + 1) : std::string("ipv6")) << "@" << Mac(msg, r + 17);
    }
    if (l == 0) out << " none";
  } else if (type == 3 && t == 3 && l == 15) {
    out << "ddhcp config for " << key << ": enabled " << unsigned(msg[v]) << " server " << Ipv4(msg, v + 1)
        << " mask " << Ipv4(msg, v + 5) << " mac " << Mac(msg, v + 9);
  } else if (type == 3 && t == 4 && l == 11) {
    out << "ddhcp binding for " << key << ": client " << Ipv4(msg, v) << " mac " << Mac(msg, v + 4) << " options "
        << unsigned(msg[v + 10]);
  } else if (type == 3 && t == 5) {
    out << "ddhcp delete for " << key;
  } else {
    out << "type " << type << " tlv " << t << " for " << key;
  }
  return out.str();
}

}  // namespace xal::dpsim
