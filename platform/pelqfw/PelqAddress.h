// Address objects of the firewall library: single IPv4 and IPv6 addresses and prefixes, MAC
// addresses and container references by name.
//
// Contract: plain values, each owned by whoever made it and destroyed through the virtual
// destructor. Addresses are held in network byte order; a prefix object keeps only the bits of
// its prefix. toString() is the library's text of the object; getName() is the referenced
// name of a container reference and empty for every other address. Constructors throw
// CPelqFWException for a prefix length beyond the family's width.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/pelqfw/CreationOrder.h"

namespace PelqFirewall {

struct fw_ether_ {
  uint8_t octet[6];
};

enum class FWAddressKind : uint8_t { kIPv4, kIPv4CIDR, kIPv6, kIPv6CIDR, kEther, kContainer };

class CPelqFWAddress {
 public:
  virtual ~CPelqFWAddress() = default;
  virtual FWAddressKind kind() const = 0;
  virtual std::string toString() const = 0;
  virtual std::string getName() const { return std::string(); }
  virtual CPelqFWAddress* clone() const = 0;
  bool isNegated() const { return negate_; }
  uint64_t creationOrder() const { return order_.value(); }

 protected:
  explicit CPelqFWAddress(bool negate) : negate_(negate) {}
  CPelqFWAddress(const CPelqFWAddress&) = default;

 private:
  bool negate_;
  CreationOrder order_;
};

// Address objects in the order they were made.
using FWAddressSet = std::set<CPelqFWAddress*, ByCreation>;

class CPelqFWAddressIPv4 : public CPelqFWAddress {
 public:
  CPelqFWAddressIPv4(in_addr address, bool negate);
  FWAddressKind kind() const override { return FWAddressKind::kIPv4; }
  std::string toString() const override;
  CPelqFWAddress* clone() const override { return new CPelqFWAddressIPv4(*this); }
  in_addr address() const { return address_; }

 protected:
  in_addr address_;
};

class CPelqFWAddressIPv4CIDR : public CPelqFWAddress {
 public:
  CPelqFWAddressIPv4CIDR(in_addr address, uint8_t prefix, bool negate);
  FWAddressKind kind() const override { return FWAddressKind::kIPv4CIDR; }
  std::string toString() const override;
  CPelqFWAddress* clone() const override { return new CPelqFWAddressIPv4CIDR(*this); }
  in_addr address() const { return address_; }
  uint8_t prefix() const { return prefix_; }

 private:
  in_addr address_;
  uint8_t prefix_;
};

class CPelqFWAddressIPv6 : public CPelqFWAddress {
 public:
  CPelqFWAddressIPv6(const in6_addr& address, bool negate);
  FWAddressKind kind() const override { return FWAddressKind::kIPv6; }
  std::string toString() const override;
  CPelqFWAddress* clone() const override { return new CPelqFWAddressIPv6(*this); }
  const in6_addr& address() const { return address_; }

 private:
  in6_addr address_;
};

class CPelqFWAddressIPv6CIDR : public CPelqFWAddress {
 public:
  CPelqFWAddressIPv6CIDR(const in6_addr& address, uint8_t prefix, bool negate);
  FWAddressKind kind() const override { return FWAddressKind::kIPv6CIDR; }
  std::string toString() const override;
  CPelqFWAddress* clone() const override { return new CPelqFWAddressIPv6CIDR(*this); }
  const in6_addr& address() const { return address_; }
  uint8_t prefix() const { return prefix_; }

 private:
  in6_addr address_;
  uint8_t prefix_;
};

class CPelqFWAddressEther : public CPelqFWAddress {
 public:
  CPelqFWAddressEther(const fw_ether_& mac, bool negate);
  FWAddressKind kind() const override { return FWAddressKind::kEther; }
  std::string toString() const override;
  CPelqFWAddress* clone() const override { return new CPelqFWAddressEther(*this); }
  const fw_ether_& mac() const { return mac_; }

 private:
  fw_ether_ mac_;
};

// A container or address set by name: the name is cut to 37 characters (the address-set id).
class CPelqFWContainerID : public CPelqFWAddress {
 public:
  explicit CPelqFWContainerID(const char* name);
  FWAddressKind kind() const override { return FWAddressKind::kContainer; }
  std::string toString() const override { return "container " + name_; }
  std::string getName() const override { return name_; }
  const std::string& getContainerID() const { return name_; }
  CPelqFWAddress* clone() const override { return new CPelqFWContainerID(*this); }

 private:
  std::string name_;
};

inline constexpr std::size_t kFwAddrSetNameMax = 37;
inline constexpr std::size_t kFwRuleSetNameMax = 63;

}  // namespace PelqFirewall
