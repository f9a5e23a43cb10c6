// The store of the L3 cache (private to StateCacheL3Table*.cc): its entries under five ordered
// indices and one hashed index, all allowing equal keys. Among equal keys the ordered indices
// keep the order in which entries were added (or re-keyed); the hashed one, which finds the
// entries of one object and property (single values, queries by object and property), is read
// through Store::OfProperty, which gives them in that order (by place).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "cairndb/decoder/L3Types.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace l3store {

namespace mi = boost::multi_index;

// An entry as the store keeps it: with the place it entered in and, for the two properties
// whose value names a router (a route's router) or a router port (an ARP table's port), that
// uuid parsed. The value changes only through SetValue, which parses it again.
struct StoredEntry : StateCacheEntry {
  uint64_t sequence = 0;  // unique, ascending in the order entries were added
  uint64_t refHi = 0;     // the named uuid; 0 for other properties
  uint64_t refLo = 0;
  // The object id's bytes once more in the entry itself when they fit (a serialised uuid takes
  // 18), so that a lookup compares ids without reaching for the string's own block.
  uint8_t idSize = 0;
  std::array<char, 23> idBytes{};

  StoredEntry(StateCacheEntry entry, uint64_t place) : StateCacheEntry(std::move(entry)), sequence(place) {
    if (objectId.size() <= idBytes.size()) {
      idSize = static_cast<uint8_t>(objectId.size());
      std::copy(objectId.begin(), objectId.end(), idBytes.begin());
    }
    Parse();
  }
  std::string_view IdView() const {
    return objectId.size() <= idBytes.size() ? std::string_view(idBytes.data(), idSize) : std::string_view(objectId);
  }
  void SetValue(const std::string& value) {
    propertyValue = value;
    Parse();
  }
  static bool NamesAUuid(uint32_t type, uint32_t property) {
    return (type == L3::FIB && property == L3::L3_FIB_ROUTER_ID) ||
           (type == L3::ARP_TABLE_CONFIG && property == L3::L3_ARP_ROUTER_PORT_ID);
  }

 private:
  void Parse() {
    refHi = refLo = 0;
    if (!NamesAUuid(objectType, propertyType)) return;
    ostrad::xal::cairndb::UuidMsg id;
    (void)id.ParseFromString(propertyValue);
    refHi = id.hi();
    refLo = id.lo();
  }
};

struct ByVersion {};   // the entries a full sync did not confirm
struct ByValue {};     // (object id, property, value): one value of a list-valued property
struct ByType {};      // (object type, property): queries by type
struct ByProperty {};  // (object id, group), hashed: single values, queries by object and property
struct ById {};        // object id: queries by object, listing, dump, size
struct ByReference {}; // (object type, property, named uuid, place): routes of a router, ARP tables of a port

// The group of an entry in the hashed index: its object's id (a view: lookups copy no id) and
// 0, so that a route's router, prefix, next hops and scope lie in one group and the getters of
// one route find them with one search; an ARP table's entries, which may be many, form a group
// of their own (property 404), so that its router port is found without a walk over them.
using IdGroup = std::pair<std::string_view, uint32_t>;
inline uint32_t GroupOf(uint32_t propertyType) {
  return propertyType == L3::L3_ARP_ENTRY ? L3::L3_ARP_ENTRY : 0;
}
struct IdGroupOf {
  using result_type = IdGroup;
  IdGroup operator()(const StoredEntry& e) const { return {e.IdView(), GroupOf(e.propertyType)}; }
};
struct IdGroupHash {
  size_t operator()(const IdGroup& key) const {
    return std::hash<std::string_view>{}(key.first) ^ (size_t{key.second} * 0x9e3779b97f4a7c15ull);
  }
};

using Entries = mi::multi_index_container<
    StoredEntry,
    mi::indexed_by<
        mi::ordered_non_unique<mi::tag<ByVersion>,
                               mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::fullSyncVersion>>,
        mi::ordered_non_unique<
            mi::tag<ByValue>,
            mi::composite_key<StateCacheEntry, mi::member<StateCacheEntry, std::string, &StateCacheEntry::objectId>,
                              mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::propertyType>,
                              mi::member<StateCacheEntry, std::string, &StateCacheEntry::propertyValue>>>,
        mi::ordered_non_unique<
            mi::tag<ByType>,
            mi::composite_key<StateCacheEntry, mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::objectType>,
                              mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::propertyType>>>,
        mi::hashed_non_unique<mi::tag<ByProperty>, IdGroupOf, IdGroupHash>,
        mi::ordered_non_unique<mi::tag<ById>, mi::member<StateCacheEntry, std::string, &StateCacheEntry::objectId>>,
        mi::ordered_non_unique<
            mi::tag<ByReference>,
            mi::composite_key<StoredEntry, mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::objectType>,
                              mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::propertyType>,
                              mi::member<StoredEntry, uint64_t, &StoredEntry::refHi>,
                              mi::member<StoredEntry, uint64_t, &StoredEntry::refLo>,
                              mi::member<StoredEntry, uint64_t, &StoredEntry::sequence>>>>>;

}  // namespace l3store

struct StateCacheL3Table::Store {
  l3store::Entries entries;
  uint64_t nextPlace = 0;

  void Add(StateCacheEntry entry) { entries.insert(l3store::StoredEntry(std::move(entry), nextPlace++)); }
  // The entries of one (object id, property), in the order they were added.
  Found OfProperty(std::string_view objectId, uint32_t propertyType) const {
    Found found;
    const auto [first, last] =
        entries.get<l3store::ByProperty>().equal_range(l3store::IdGroup(objectId, l3store::GroupOf(propertyType)));
    for (auto it = first; it != last; ++it)
      if (it->propertyType == propertyType) found.push_back(&*it);
    if (found.size() > 1) {
      std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
    }
    return found;
  }
};

}  // namespace Havlo
