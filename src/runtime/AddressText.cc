#include "runtime/AddressText.h"

#include <arpa/inet.h>

#include <cstdio>

namespace Havlo {

std::string Ipv4Text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                address & 0xff);
  return text;
}

std::string Ipv4BytesText(const unsigned char* b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string Ipv6BytesText(const unsigned char* b, Ipv6Form form) {
  char text[INET6_ADDRSTRLEN > 40 ? INET6_ADDRSTRLEN : 40];
  switch (form) {
    case Ipv6Form::kCompressed:
      if (inet_ntop(AF_INET6, b, text, sizeof text) == nullptr) return {};
      return text;
    case Ipv6Form::kGroups: {
      std::string out;
      for (int i = 0; i < 16; i += 2) {
        std::snprintf(text, sizeof text, i ? ":%x" : "%x", static_cast<unsigned>(b[i] << 8 | b[i + 1]));
        out += text;
      }
      return out;
    }
    case Ipv6Form::kFull: break;
  }
  std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string Ipv6Text(std::string_view bytes, Ipv6Form form) {
  if (bytes.size() != 16) return {};
  return Ipv6BytesText(reinterpret_cast<const unsigned char*>(bytes.data()), form);
}

std::string MacText(uint64_t mac) {
  const unsigned char b[6] = {static_cast<unsigned char>(mac >> 40), static_cast<unsigned char>(mac >> 32),
                              static_cast<unsigned char>(mac >> 24), static_cast<unsigned char>(mac >> 16),
                              static_cast<unsigned char>(mac >> 8),  static_cast<unsigned char>(mac)};
  return MacBytesText(b);
}

std::string MacBytesText(const unsigned char* b) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

}  // namespace Havlo
