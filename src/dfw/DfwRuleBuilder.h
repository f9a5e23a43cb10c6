// Havlo::DfwRuleBuilder: one firewall rule message translated into calls of the library's rule
// builder (identity, direction, action, layer, service, family, IDS profile, flags, profiles,
// category, bucket, oversubscription, tag) and its addresses (sides, exclusions, extended
// source and its IP field, with the composite containers behind them).
//
// Contract: used by one thread for one conversion: construction runs the whole sequence, then
// Build, the Has and Take operations, destruction. The full constructor uses the container
// cache and its composite store; the quick one converts further variants of a rule from the
// names its first builder produced. Library exceptions pass out; a builder owns the address
// objects of its sides until they are taken. A rule side the library cannot express (IP-
// reputation groups beside plain containers, a negated extended source, an IPv6 value shorter
// than 16 bytes) makes the rule Unsupported(): rule assembly then installs no library rule.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "dfw/DfwContainerCache.h"
#include "dfw/DfwContainerId.h"
#include "ostrad/xal/firewall.pb.h"
#include "platform/pelqfw/PelqRule.h"

namespace Havlo {

class DfwRuleBuilder : public PelqFirewall::CPelqFWRuleBuilder {
 public:
  using IdSet = std::set<DfwContainerId>;
  using AddressSet = PelqFirewall::FWAddressSet;

  DfwRuleBuilder(const ostrad::xal::firewall::LcpFirewallMsg& msg, DfwContainerCache& containerCache,
                 uint32_t serviceIndex, const std::string& attributeProfileName, const std::string& timeProfileName,
                 uint8_t categoryId, uint8_t bucketId, uint8_t oversubscription);
  DfwRuleBuilder(const ostrad::xal::firewall::LcpFirewallMsg& msg, uint32_t serviceIndex, const std::string& sourceName,
                 const std::string& destinationName, const std::string& sourceExcludeName,
                 const std::string& destinationExcludeName, const std::string& extSrcName,
                 const std::string& extSrcIpName, bool skipExtSrcIp, const IdSet& sourceIpReputation,
                 const IdSet& destinationIpReputation, const std::string& attributeProfileName,
                 const std::string& timeProfileName, uint8_t categoryId, uint8_t bucketId, uint8_t oversubscription);
  ~DfwRuleBuilder() override;

  void SetRuleFields(const ostrad::xal::firewall::LcpFirewallMsg& msg, uint32_t serviceIndex,
                     const std::string& attributeProfileName, const std::string& timeProfileName, uint8_t categoryId,
                     uint8_t bucketId, uint8_t oversubscription);
  // The library rule (owned by the caller), or null.
  PelqFirewall::CPelqFWRule* Build() const { return buildRule(); }

  // Why the library cannot express the rule, and the error code of that; empty when it can.
  const std::string& Unsupported() const { return unsupported_; }
  const char* UnsupportedCode() const { return unsupportedCode_; }

  bool HasSourceContainer() const { return !sourceContainerName_.empty(); }
  bool HasDestinationContainer() const { return !destinationContainerName_.empty(); }
  bool HasExtSrcContainer() const { return !extSrcContainerName_.empty(); }
  bool HasExtSrcIpContainer() const { return !extSrcIpContainerName_.empty(); }
  bool HasExcludeSourceContainer() const { return !sourceExcludeContainerName_.empty(); }
  bool HasExcludeDestinationContainer() const { return !destinationExcludeContainerName_.empty(); }
  bool HasSourceIpReputation() const { return !sourceIpReputation_.empty(); }
  bool HasDestinationIpReputation() const { return !destinationIpReputation_.empty(); }

  std::size_t TakeSourceIpReputation(IdSet& ids);
  std::size_t TakeDestinationIpReputation(IdSet& ids);
  // The container ids move into ids, the address objects (and their ownership) into addresses.
  std::string TakeSourceContainer(IdSet& ids, AddressSet& addresses);
  std::string TakeDestinationContainer(IdSet& ids, AddressSet& addresses);
  std::string TakeExcludeSourceContainer(IdSet& ids);
  std::string TakeExcludeDestinationContainer(IdSet& ids);
  std::string TakeExtSrcContainer(IdSet& ids);
  std::string TakeExtSrcIpContainer(IdSet& ids);

  void PrepareSource(const ostrad::xal::firewall::AddressGroupMsg& group);
  void PrepareDestination(const ostrad::xal::firewall::AddressGroupMsg& group);
  void PrepareExtSrc(const ostrad::xal::firewall::ExtendedSourceMsg& list);
  void PrepareExtSrcIp(const ostrad::xal::firewall::ExtendedSourceMsg& list);
  void QuickSetSource(const std::string& name, const ostrad::xal::firewall::AddressGroupMsg& group);
  void QuickSetDestination(const std::string& name, const ostrad::xal::firewall::AddressGroupMsg& group);
  void QuickSetExcludeSource(const std::string& name, const ostrad::xal::firewall::AddressGroupMsg& group);
  void QuickSetExcludeDestination(const std::string& name, const ostrad::xal::firewall::AddressGroupMsg& group);
  void QuickSetExtSrc(const std::string& name, const ostrad::xal::firewall::ExtendedSourceMsg& list);
  void QuickSetExtSrcIp(const std::string& name, const ostrad::xal::firewall::ExtendedSourceMsg& list);

 private:
  struct Side;  // one rule side: its field, name prefixes and members
  Side SourceSide();
  Side DestinationSide();
  void PrepareAddress(Side side, const ostrad::xal::firewall::AddressGroupMsg& group);
  void NegateStep(const Side& side, const ostrad::xal::firewall::AddressGroupMsg& group);
  // The negation of a side set from an earlier builder's name.
  void QuickNegate(uint32_t field, const char* trace, const ostrad::xal::firewall::AddressGroupMsg& group);
  void Tail(const Side& side, const ostrad::xal::firewall::AddressGroupMsg& group);
  void SetSingleAddress(const Side& side, const ostrad::xal::firewall::AddressGroupMsg& group);
  void FullAddressSteps(const ostrad::xal::firewall::LcpRuleMsg& rule, DfwContainerCache& containerCache);
  void QuickAddressSteps(const ostrad::xal::firewall::LcpRuleMsg& rule, const std::string& sourceName,
                         const std::string& destinationName, const std::string& sourceExcludeName,
                         const std::string& destinationExcludeName, const std::string& extSrcName,
                         const std::string& extSrcIpName, bool skipExtSrcIp, const IdSet& sourceIpReputation,
                         const IdSet& destinationIpReputation);
  void MarkLayer2Containers(const IdSet& ids, DfwContainerCache& containerCache);
  void SetService(const ostrad::xal::firewall::ProtocolSpecMsg& entry);
  void SetAction(int32_t action, const std::string& target);
  std::string CompositeName(const char* prefix) const;
  void Refuse(const std::string& why, const char* code);

  IdSet sourceContainers_, destinationContainers_;
  IdSet extSrcContainers_, extSrcIpContainers_;
  IdSet sourceExcludeGroups_, destinationExcludeGroups_;
  IdSet sourceIpReputation_, destinationIpReputation_;
  AddressSet sourceAddresses_, destinationAddresses_;
  std::string sourceContainerName_, destinationContainerName_, extSrcIpContainerName_;
  std::string attributeProfileName_, timeProfileName_;
  std::string extSrcContainerName_, sourceExcludeContainerName_, destinationExcludeContainerName_;
  bool sourceIsReference_ = false, destinationIsReference_ = false, extSrcIsReference_ = false,
       extSrcIpIsReference_ = false, sourceExcludeIsReference_ = false, destinationExcludeIsReference_ = false;
  uint32_t ruleId_ = 0;
  DfwCompositeStore* compositeStore_ = nullptr;
  std::string unsupported_;
  const char* unsupportedCode_ = "";
};

}  // namespace Havlo
