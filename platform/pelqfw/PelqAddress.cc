/*
 * Builds the address objects and turns them back into text. Constructors normalise what they are
 * given, clearing bits beyond the prefix or cutting a long name, so toString() works on stored
 * values without checking again. The IP and MAC texts pass through AddressText, which adds the
 * negation mark and any prefix length.
 */
#include "platform/pelqfw/PelqAddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/PelqException.h"

namespace PelqFirewall {

namespace {

std::string Text4(in_addr a) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string("?");
}

std::string Text6(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &a, buf, sizeof buf) ? std::string(buf) : std::string("?");
}

// The text of an address with its negation mark and prefix length, built by appends.
std::string AddressText(bool negate, const std::string& address, int prefix = -1) {
  std::string out;
  if (negate) out += '!';
  out += address;
  // Zero is a real prefix and prints as /0; the default of -1 leaves the suffix off.
  if (prefix >= 0) {
    out += '/';
    out += std::to_string(prefix);
  }
  return out;
}

void CheckPrefix(unsigned prefix, unsigned width) {
  if (prefix > width) {
    throw CPelqFWException("prefix length " + std::to_string(prefix) + " beyond " + std::to_string(width),
                           FW_STATUS_INVALID_ARG);
  }
}

}  // namespace

CPelqFWAddressIPv4::CPelqFWAddressIPv4(in_addr address, bool negate) : CPelqFWAddress(negate), address_(address) {}

std::string CPelqFWAddressIPv4::toString() const { return AddressText(isNegated(), Text4(address_)); }

CPelqFWAddressIPv4CIDR::CPelqFWAddressIPv4CIDR(in_addr address, uint8_t prefix, bool negate)
    : CPelqFWAddress(negate), prefix_(prefix) {
  // Has to precede the mask, since a prefix of 33 would make the shift count negative.
  CheckPrefix(prefix, 32);
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  address_.s_addr = htonl(ntohl(address.s_addr) & mask);
}

std::string CPelqFWAddressIPv4CIDR::toString() const {
  return AddressText(isNegated(), Text4(address_), prefix_);
}

CPelqFWAddressIPv6::CPelqFWAddressIPv6(const in6_addr& address, bool negate)
    : CPelqFWAddress(negate), address_(address) {}

std::string CPelqFWAddressIPv6::toString() const { return AddressText(isNegated(), Text6(address_)); }

CPelqFWAddressIPv6CIDR::CPelqFWAddressIPv6CIDR(const in6_addr& address, uint8_t prefix, bool negate)
    : CPelqFWAddress(negate), address_(address), prefix_(prefix) {
  CheckPrefix(prefix, 128);
  for (unsigned i = 0; i < 16; ++i) {
    // Bits of byte i inside the prefix; the test stops the unsigned subtraction from wrapping. For
    // prefix 20, byte 2 has 4 and is masked with 0xf0, and later bytes have 0 and are cleared.
    const unsigned kept = prefix > i * 8 ? prefix - i * 8 : 0;
    if (kept < 8) address_.s6_addr[i] &= static_cast<uint8_t>(0xff00u >> kept);
  }
}

std::string CPelqFWAddressIPv6CIDR::toString() const {
  return AddressText(isNegated(), Text6(address_), prefix_);
}

CPelqFWAddressEther::CPelqFWAddressEther(const fw_ether_& mac, bool negate) : CPelqFWAddress(negate), mac_(mac) {}

std::string CPelqFWAddressEther::toString() const {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac_.octet[0], mac_.octet[1], mac_.octet[2],
                mac_.octet[3], mac_.octet[4], mac_.octet[5]);
  return AddressText(isNegated(), buf);
}

// strnlen allows a name field that fills all 37 bytes without a terminator; null gives an empty
// name.
CPelqFWContainerID::CPelqFWContainerID(const char* name)
    : CPelqFWAddress(false), name_(name ? std::string(name, strnlen(name, kFwAddrSetNameMax)) : std::string()) {}

}  // namespace PelqFirewall
