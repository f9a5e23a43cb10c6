// Composite containers: the address groups of rules, each made one library container named
// after the rule, shared between rules of one cache build whose groups have equal content.
//
// Contract: no lock of its own; filled during a cache build (which holds the object cache
// exclusively) and read by the firewall app's loop between builds. The store owns its keys.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "dfw/DfwContainerId.h"
#include "ostrad/xal/firewall.pb.h"

namespace Havlo {

// One member address or MAC, compared and hashed as its 20 bytes.
using DfwAddressEntry = std::array<uint8_t, 20>;

enum : uint32_t { kDfwCompositeGroup = 1, kDfwCompositeExtSrc = 2, kDfwCompositeExtSrcIp = 3 };

struct DfwCompositeKey {
  uint32_t kind = kDfwCompositeGroup;
  std::set<DfwContainerId> containerIds;
  uint64_t containersHash = 0;
  std::set<DfwAddressEntry> addresses;
  uint64_t addressesHash = 0;
};

DfwAddressEntry DfwAddressEntryOf(const ostrad::xal::firewall::IpAddrMsg& address);
DfwAddressEntry DfwMacEntryOf(const ostrad::xal::firewall::MacAddrMsg& mac);

class DfwCompositeStore {
 public:
  DfwCompositeStore() = default;
  ~DfwCompositeStore() { Clear(); }
  DfwCompositeStore(const DfwCompositeStore&) = delete;
  DfwCompositeStore& operator=(const DfwCompositeStore&) = delete;

  void Clear();

  static std::unique_ptr<DfwCompositeKey> MakeKey(const ostrad::xal::firewall::AddressGroupMsg& group);
  static std::unique_ptr<DfwCompositeKey> MakeKeyExcluding(const ostrad::xal::firewall::AddressGroupMsg& group,
                                                           const std::set<DfwContainerId>& leaveOut);
  static std::unique_ptr<DfwCompositeKey> MakeContainerSetKey(const std::set<DfwContainerId>& ids);
  static std::unique_ptr<DfwCompositeKey> MakeExtSrcKey(const ostrad::xal::firewall::ExtendedSourceMsg& list,
                                                        bool isExtSrcIp);
  static bool KeysEqual(const DfwCompositeKey& a, const DfwCompositeKey& b);

  // The first composite, in name order, equal to key.
  bool FindMatching(const DfwCompositeKey& key, std::string* name) const;
  bool Insert(const std::string& name, std::unique_ptr<DfwCompositeKey> key);
  // True when a new composite was recorded under name; false with the equal one's name.
  bool FindOrCreate(const std::string& name, const ostrad::xal::firewall::AddressGroupMsg& group,
                    std::string* existing);
  bool FindOrCreateWithExclude(const std::string& name, const std::string& excludeName,
                               const ostrad::xal::firewall::AddressGroupMsg& group, std::string* existing,
                               std::string* existingExclude, const std::set<DfwContainerId>& excludeIds,
                               bool withExclude);
  bool FindOrCreateExtSrc(const std::string& name, const ostrad::xal::firewall::ExtendedSourceMsg& list,
                          std::string* existing, bool isExtSrcIp);
  // Adds the names of every composite that holds one of the containers (id texts).
  void GetCompositesOfContainers(const std::set<std::string>& ids, std::set<std::string>& names) const;

  const std::map<std::string, std::unique_ptr<DfwCompositeKey>>& byName() const { return byName_; }

 private:
  bool MatchOrInsert(const std::string& name, std::unique_ptr<DfwCompositeKey> key, std::string* existing);

  std::map<std::string, std::unique_ptr<DfwCompositeKey>> byName_;
  std::map<std::string, std::set<std::string>> byContainer_;
  // The names of the composites by kind and hashes: only those can equal a key, so a match
  // walks these names (in name order, as a walk over every composite would meet them).
  std::map<std::tuple<uint32_t, uint64_t, uint64_t>, std::set<std::string>> byHash_;
};

}  // namespace Havlo
