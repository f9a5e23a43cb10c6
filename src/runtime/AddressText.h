// Text forms of IPv4, IPv6 and MAC addresses shared by logs, dumps and command output.
//
// Contract: pure functions; any thread. Hex digits are lower case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Havlo {

// "a.b.c.d" of an address held in host order, most significant byte first.
std::string Ipv4Text(uint32_t address);
// "a.b.c.d" of four bytes in wire order.
std::string Ipv4BytesText(const unsigned char* bytes);

enum class Ipv6Form {
  kFull,        // eight groups of four hex digits, no compression: "0000:0000:...:0001"
  kCompressed,  // the longest run (first on a tie) of two or more zero groups as "::", leading
                // zeros dropped, IPv4-mapped and IPv4-compatible tails dotted: "::ffff:10.0.0.1"
  kGroups,      // eight groups, leading zeros dropped, no compression: "0:0:0:0:0:0:0:1"
};

// The text of sixteen bytes in wire order.
std::string Ipv6BytesText(const unsigned char* bytes, Ipv6Form form);
// The same of a 16-byte value; empty when the value holds any other count of bytes.
std::string Ipv6Text(std::string_view bytes, Ipv6Form form);

// "aa:bb:cc:dd:ee:ff" of the low 48 bits, most significant byte first.
std::string MacText(uint64_t mac);
// "aa:bb:cc:dd:ee:ff" of six bytes in wire order.
std::string MacBytesText(const unsigned char* bytes);

}  // namespace Havlo
