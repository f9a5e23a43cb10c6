// The containers of a cache build by id, with the composite containers of the build, and the
// map from logical switch ports to the containers (groups) they belong to.
//
// Contract: no locks of their own; written only by a cache build, which holds the object
// cache's lock exclusively, and read by the firewall app's loop between builds and by the CLI
// under that lock shared. Both own what they hold.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dfw/DfwCompositeStore.h"
#include "dfw/DfwContainer.h"
#include "dfw/DfwContainerId.h"
#include "dfw/DfwMsgCache.h"

namespace Havlo {

class DfwContainerCache {
 public:
  using Map = std::map<DfwContainerId, std::unique_ptr<DfwContainer>>;

  DfwContainerCache() = default;
  ~DfwContainerCache() { Clear(); }
  DfwContainerCache(const DfwContainerCache&) = delete;
  DfwContainerCache& operator=(const DfwContainerCache&) = delete;

  void Clear();
  // Builds the container's record and holds it under its id, replacing one held there; a
  // container that fails to build throws and changes nothing.
  bool AddContainer(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  Map::const_iterator Find(const DfwContainerId& id) const { return containers_.find(id); }
  Map::const_iterator End() const { return containers_.end(); }
  bool Lookup(uint64_t hi, uint64_t lo, DfwContainer** out) const;
  void SetMacSetOptimization(bool on);

  // The addresses, exclude addresses or attributes of the listed containers: true when at
  // least one of them was found.
  bool GetRuleAddresses(const std::set<DfwContainerId>& ids, PelqFirewall::FWAddressSet& out) const;
  bool GetRuleExcludeAddresses(const std::set<DfwContainerId>& ids,
                               PelqFirewall::FWAddressSet& out) const;
  bool GetRuleAttributes(const std::set<DfwContainerId>& ids, PelqFirewall::FWAttributeSet& out) const;
  // Sorts the listed containers into those with exclude addresses and the IP-reputation ones;
  // false when every one was found and is neither.
  bool ClassifyExcludeContainers(const std::set<DfwContainerId>& ids, std::set<DfwContainerId>& excludeIds,
                                 std::set<DfwContainerId>& ipReputationIds) const;

  const Map& containers() const { return containers_; }
  DfwCompositeStore& composites() { return composites_; }
  const DfwCompositeStore& composites() const { return composites_; }

 private:
  template <class Collect>
  bool ForEachListed(const std::set<DfwContainerId>& ids, Collect collect) const;

  Map containers_;
  DfwCompositeStore composites_;
};

class DfwLspContainerMap {
 public:
  void Clear() { lsps_.clear(); }
  // One entry per LSP whose relation lists at least one container, in the relation's order.
  void Build(const DfwRelationTable& relations);
  // Adds the LSP's container ids; true when it has an entry.
  bool GetContainerIds(const std::string& lspId, std::set<DfwContainerId>& out) const;
  const std::map<std::string, std::vector<DfwContainerId>>& lsps() const { return lsps_; }

 private:
  std::map<std::string, std::vector<DfwContainerId>> lsps_;
};

}  // namespace Havlo
