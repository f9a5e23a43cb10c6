#include "platform/rpc/Endpoint.h"

#include <arpa/inet.h>

#include <sstream>

namespace xal::net {

std::atomic<int32_t> library_log_level{4};

bool Endpoint::Parse(const std::string& text, Endpoint& out) {
  static const std::string kScheme = "tcp://";
  if (text.size() > 64 || text.compare(0, kScheme.size(), kScheme) != 0) return false;
  const std::string rest = text.substr(kScheme.size());
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string address = rest.substr(0, colon);
  const std::string portText = rest.substr(colon + 1);
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  if (portText.empty() || portText.size() > 5) return false;
  uint32_t port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return false;
  out = Endpoint(address, static_cast<uint16_t>(port));
  return true;
}

std::string Endpoint::ToString() const { return "tcp://" + address_ + ":" + std::to_string(port_); }

std::string ConnectionOptions::to_string() const {
  std::ostringstream s;
  s << "connectTimeoutMs=" << connectTimeoutMs << " keepalive=" << (keepaliveEnable ? "on" : "off");
  if (keepaliveEnable)
    s << " idle=" << keepaliveIdleSec << " interval=" << keepaliveIntervalSec << " probes=" << keepaliveProbes;
  if (!ipStack.empty()) s << " stack=" << ipStack;
  return s.str();
}

}  // namespace xal::net
