// Havlo::DfwContainer: one container of a cache build, owning the firewall library's address,
// MAC and attribute objects made from its message (schedules included).
//
// Contract: made from one message and never updated in place; a changed container gets a new
// record. Construction throws PelqFirewall::CPelqFWException for an attribute the library does
// not accept (logged with LCP01160) and passes on the failures of the time normalisation;
// a record that throws releases everything it made. Other code gets non-owning pointers, valid
// until the record is cleared or destroyed. No lock: built and read under the object cache's
// lock or on the firewall app's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrad/xal/firewall.pb.h"
#include "platform/pelqfw/PelqAddress.h"
#include "platform/pelqfw/PelqAttribute.h"

namespace Havlo {

// The library address object of an address message (host-order IPv4 number, or 16 IPv6
// octets, with an optional prefix length); null for an IPv6 value shorter than 16 bytes.
PelqFirewall::CPelqFWAddress* DfwMakeLibraryAddress(const ostrad::xal::firewall::IpAddrMsg& address);

class DfwContainer {
 public:
  explicit DfwContainer(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  ~DfwContainer() { Clear(); }
  DfwContainer(const DfwContainer&) = delete;
  DfwContainer& operator=(const DfwContainer&) = delete;

  void Build(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  void Clear();

  void CollectAddresses(PelqFirewall::FWAddressSet& out) const;
  void ListAddresses(std::vector<PelqFirewall::CPelqFWAddress*>& out) const;
  void CollectExcludeAddresses(PelqFirewall::FWAddressSet& out) const;
  void CollectAttributes(PelqFirewall::FWAttributeSet& out) const;

  const std::string& id() const { return id_; }
  uint64_t lastModifiedTime() const { return lastModifiedTime_; }
  bool ipReputation() const { return ipReputation_; }
  bool usedByLayer2Rule() const { return usedByLayer2Rule_; }
  bool macSetOptimization() const { return macSetOptimization_; }
  void SetUsedByLayer2Rule(bool used) { usedByLayer2Rule_ = used; }
  void SetMacSetOptimization(bool on) { macSetOptimization_ = on; }
  std::size_t IpAddressCount() const { return ipAddresses_.size(); }
  std::size_t MacAddressCount() const { return macAddresses_.size(); }
  std::size_t ExcludeAddressCount() const { return excludeAddresses_.size(); }
  std::size_t AttributeCount() const { return attributes_.size(); }

  // A time-based attribute for a key text and value text, or null (Algorithms of the schedule).
  static PelqFirewall::CPelqFWL7Attribute* MakeTimeAttribute(const std::string& key, const std::string& value,
                                                             const std::string& zone);
  static PelqFirewall::CPelqFWL7Attribute* MakeCalendarAttribute(const PelqFirewall::FWAttrKeyDesc& key,
                                                                 const std::string& value, const std::string& zone);
  static PelqFirewall::CPelqFWL7Attribute* MakeIntervalAttribute(const PelqFirewall::FWAttrKeyDesc& key,
                                                                 const std::string& value);

 private:
  bool MacsSkipped() const { return macSetOptimization_ && !usedByLayer2Rule_; }
  void AddAddresses(const google::protobuf::RepeatedPtrField<ostrad::xal::firewall::IpAddrMsg>& addresses,
                    PelqFirewall::FWAddressSet& out, const char* prefix);
  void BuildAttributes(const ostrad::xal::firewall::LcpContainerMsg& container);

  std::string id_;
  std::set<PelqFirewall::CPelqFWAddressEther*, PelqFirewall::ByCreation> macAddresses_;
  PelqFirewall::FWAddressSet ipAddresses_;
  PelqFirewall::FWAttributeSet attributes_;
  PelqFirewall::FWAddressSet excludeAddresses_;
  uint64_t lastModifiedTime_ = 0;
  bool ipReputation_ = false;
  bool usedByLayer2Rule_ = false;
  bool macSetOptimization_ = false;
};

}  // namespace Havlo
