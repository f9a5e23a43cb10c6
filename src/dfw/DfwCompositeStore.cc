/*
 * Finds address groups of equal content so that rules can share one composite container. A group
 * is turned into a key: a kind, a sorted set of container ids, a sorted set of address entries and
 * a hash of each set. The FindOrCreate methods build such a key, look for an equal one and either
 * return its name or record the key under the new name. Three maps are kept in step by Insert and
 * Clear: the keys by name, the names by container, and the names by kind and hashes, which narrows
 * the search before full sets are compared.
 */
#include "dfw/DfwCompositeStore.h"

#include <algorithm>
#include <cstring>

#include "dfw/DfwLog.h"
#include "platform/convert/Convert.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

namespace {

// Each element's hash seeds the next, so the result depends on the order. The callers pass
// std::set, whose sorted order gives equal sets the same hash however the message listed them. An
// empty set gives 0.
template <class Set>
uint64_t HashOf(const Set& set) {
  uint64_t h = 0;
  for (const auto& element : set) h = jhash64(element.data(), element.size(), h);
  return h;
}

// A null leaveOut keeps all containers. Repeated ids collapse in the set, and the hash is taken
// after the loop because it must cover the final content.
void AddContainers(const google::protobuf::RepeatedPtrField<ostrad::xal::UuidMsg>& containers,
                   const std::set<DfwContainerId>* leaveOut, DfwCompositeKey& key) {
  for (const ostrad::xal::UuidMsg& c : containers) {
    const DfwContainerId id = DfwContainerIdOf(c);
    if (leaveOut == nullptr || leaveOut->count(id) == 0) key.containerIds.insert(id);
  }
  key.containersHash = HashOf(key.containerIds);
}

// IP and MAC members share one set, so their hash is taken only after both loops.
std::unique_ptr<DfwCompositeKey> GroupKey(const fw::AddressGroupMsg& group, const std::set<DfwContainerId>* leaveOut) {
  auto key = std::make_unique<DfwCompositeKey>();
  key->kind = kDfwCompositeGroup;
  AddContainers(group.containers(), leaveOut, *key);
  for (const fw::IpAddrMsg& a : group.ip_addresses()) key->addresses.insert(DfwAddressEntryOf(a));
  for (const fw::MacAddrMsg& m : group.mac_addresses()) key->addresses.insert(DfwMacEntryOf(m));
  key->addressesHash = HashOf(key->addresses);
  DFW_LOG(kLogDebug, "dfw: Potential composite container has %1 containers (hash %2) %3 addresses (hash %4)\n",
          static_cast<unsigned long>(key->containerIds.size()), static_cast<unsigned long long>(key->containersHash),
          static_cast<unsigned long>(key->addresses.size()), static_cast<unsigned long long>(key->addressesHash));
  return key;
}

}  // namespace

// Bytes 0 to 15 hold the address and 16 to 19 the prefix length. The array starts zeroed, so
// unused bytes compare equal. A missing prefix becomes the full length, which makes an IPv4
// address without one equal to the same address with 32.
DfwAddressEntry DfwAddressEntryOf(const fw::IpAddrMsg& address) {
  DfwAddressEntry e{};
  uint32_t prefix;
  if (address.has_ipv4()) {
    const uint32_t v4 = address.ipv4();
    std::memcpy(e.data(), &v4, 4);
    prefix = address.has_prefix_length() ? address.prefix_length() : 32;
  } else {
    const std::string& v6 = address.ipv6();
    // The cap of 16 keeps a longer string out of the prefix bytes; a shorter one leaves zeros
    // behind it.
    std::memcpy(e.data(), v6.data(), std::min<std::size_t>(v6.size(), 16));
    prefix = address.has_prefix_length() ? address.prefix_length() : 128;
  }
  std::memcpy(e.data() + 16, &prefix, 4);
  return e;
}

// The MAC fills the first 8 bytes as a 64-bit number and the other 12 stay zero.
DfwAddressEntry DfwMacEntryOf(const fw::MacAddrMsg& mac) {
  DfwAddressEntry e{};
  const uint64_t v = mac.mac();
  std::memcpy(e.data(), &v, 8);
  return e;
}

// The maps must be emptied together: FindMatching looks up each name from byHash_ with at, which
// throws if byName_ lacks it.
void DfwCompositeStore::Clear() {
  DFW_LOG(kLogDebug, "dfw: Clearing %1 composite container\n", static_cast<unsigned long>(byName_.size()));
  byName_.clear();
  byContainer_.clear();
  byHash_.clear();
}

std::unique_ptr<DfwCompositeKey> DfwCompositeStore::MakeKey(const fw::AddressGroupMsg& group) {
  return GroupKey(group, nullptr);
}

std::unique_ptr<DfwCompositeKey> DfwCompositeStore::MakeKeyExcluding(const fw::AddressGroupMsg& group,
                                                                     const std::set<DfwContainerId>& leaveOut) {
  return GroupKey(group, &leaveOut);
}

// The kind stays the default group kind and the address hash 0, the hash of an empty set. The key
// therefore also equals a plain group that has the same containers and no addresses.
std::unique_ptr<DfwCompositeKey> DfwCompositeStore::MakeContainerSetKey(const std::set<DfwContainerId>& ids) {
  auto key = std::make_unique<DfwCompositeKey>();
  key->containerIds = ids;
  key->containersHash = HashOf(key->containerIds);
  DFW_LOG(kLogDebug, "dfw: Potential composite container has %1 containers (hash %2) \n",
          static_cast<unsigned long>(key->containerIds.size()), static_cast<unsigned long long>(key->containersHash));
  return key;
}

std::unique_ptr<DfwCompositeKey> DfwCompositeStore::MakeExtSrcKey(const fw::ExtendedSourceMsg& list, bool isExtSrcIp) {
  auto key = std::make_unique<DfwCompositeKey>();
  // The kind is part of the comparison, so the same containers listed as ExtSrc and as ExtSrcIp
  // remain two composites.
  key->kind = isExtSrcIp ? kDfwCompositeExtSrcIp : kDfwCompositeExtSrc;
  AddContainers(list.containers(), nullptr, *key);
  DFW_LOG(kLogDebug, "dfw: Potential composite container has %1 containers, (hash %2), isExtSrcIp: %3\n",
          static_cast<unsigned long>(key->containerIds.size()), static_cast<unsigned long long>(key->containersHash),
          isExtSrcIp);
  return key;
}

// The cheap fields are compared first; the sets decide, since different content can have the same
// hash.
bool DfwCompositeStore::KeysEqual(const DfwCompositeKey& a, const DfwCompositeKey& b) {
  return a.kind == b.kind && a.containersHash == b.containersHash && a.addressesHash == b.addressesHash &&
         a.containerIds == b.containerIds && a.addresses == b.addresses;
}

// The output name is written only on a match and is left untouched otherwise.
bool DfwCompositeStore::FindMatching(const DfwCompositeKey& key, std::string* name) const {
  auto candidates = byHash_.find({key.kind, key.containersHash, key.addressesHash});
  if (candidates == byHash_.end()) return false;
  for (const std::string& n : candidates->second) {
    if (KeysEqual(*byName_.at(n), key)) {
      *name = n;
      return true;
    }
  }
  return false;
}

bool DfwCompositeStore::Insert(const std::string& name, std::unique_ptr<DfwCompositeKey> key) {
  // Indexed by id text, the form in which GetCompositesOfContainers is asked.
  for (const DfwContainerId& id : key->containerIds) byContainer_[DfwContainerIdText(id)].insert(name);
  // A name recorded before is taken out of the slot of its old hashes while the old key is still
  // there to compute that slot; otherwise FindMatching would go on visiting it under them.
  if (auto old = byName_.find(name); old != byName_.end()) {
    const DfwCompositeKey& k = *old->second;
    byHash_[{k.kind, k.containersHash, k.addressesHash}].erase(name);
  }
  // Has to precede the move below, which leaves key null.
  byHash_[{key->kind, key->containersHash, key->addressesHash}].insert(name);
  byName_[name] = std::move(key);
  DFW_LOG(kLogTrace, "dfw: Inserted composite container %1\n", name);
  return true;
}

// False means that an equal composite exists and its name is in existing; the new name is then not
// recorded.
bool DfwCompositeStore::MatchOrInsert(const std::string& name, std::unique_ptr<DfwCompositeKey> key,
                                      std::string* existing) {
  if (FindMatching(*key, existing)) {
    DFW_LOG(kLogDebug, "dfw: Composite container %1 matches existing %2\n", name, *existing);
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Creating new composite container %1\n", name);
  return Insert(name, std::move(key));
}

bool DfwCompositeStore::FindOrCreate(const std::string& name, const fw::AddressGroupMsg& group,
                                     std::string* existing) {
  return MatchOrInsert(name, MakeKey(group), existing);
}

// Handles a group without its excluded containers and, on request, those containers as a second
// composite. True means that nothing matched. False can come from either part: with a new group
// but a known exclude set, existing stays untouched and existingExclude is set. An empty name
// skips the first part.
bool DfwCompositeStore::FindOrCreateWithExclude(const std::string& name, const std::string& excludeName,
                                                const fw::AddressGroupMsg& group, std::string* existing,
                                                std::string* existingExclude,
                                                const std::set<DfwContainerId>& excludeIds, bool withExclude) {
  bool created = true;
  if (!name.empty()) created = MatchOrInsert(name, MakeKeyExcluding(group, excludeIds), existing);
  if (withExclude) {
    std::unique_ptr<DfwCompositeKey> key = MakeContainerSetKey(excludeIds);
    if (FindMatching(*key, existingExclude)) {
      DFW_LOG(kLogDebug, "dfw: Exclude Composite container %1 matches existing %2\n", excludeName, *existingExclude);
      created = false;
    } else {
      DFW_LOG(kLogDebug, "dfw: Creating new exclude composite container %1\n", excludeName);
      // Recorded even when the group itself matched an existing composite, as the two parts are
      // shared independently.
      Insert(excludeName, std::move(key));
    }
  }
  return created;
}

// Follows the same steps as MatchOrInsert but logs which of the two kinds was asked for.
bool DfwCompositeStore::FindOrCreateExtSrc(const std::string& name, const fw::ExtendedSourceMsg& list,
                                           std::string* existing, bool isExtSrcIp) {
  std::unique_ptr<DfwCompositeKey> key = MakeExtSrcKey(list, isExtSrcIp);
  if (FindMatching(*key, existing)) {
    DFW_LOG(kLogDebug, "dfw: Composite container %1 matches existing %2 isExtSrcIp %3\n", name, *existing, isExtSrcIp);
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Creating new composite container %1 isExtSrcIp %2\n", name, isExtSrcIp);
  return Insert(name, std::move(key));
}

// Adds to names without clearing it, and skips ids that no composite holds. If X holds A and B and
// Y holds B, asking for A and B adds X and Y once each.
void DfwCompositeStore::GetCompositesOfContainers(const std::set<std::string>& ids,
                                                  std::set<std::string>& names) const {
  for (const std::string& id : ids) {
    auto it = byContainer_.find(id);
    if (it != byContainer_.end()) names.insert(it->second.begin(), it->second.end());
  }
  // The second number is the size of the whole result, including names that were there before the
  // call.
  DFW_LOG(kLogTrace, "dfw: Get composite container %1, %2\n", static_cast<unsigned long>(ids.size()),
          static_cast<unsigned long>(names.size()));
}

}  // namespace Havlo
