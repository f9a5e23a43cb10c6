// The two halves of the L2 cache (private to StateCacheL2*.cc): the entries of one half under
// eight ordered indices that all allow equal keys; among equal keys entries keep the order in
// which they were inserted.
#pragma once

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <string>

#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace l2store {

namespace mi = boost::multi_index;

struct ById {};             // 1: all entries of an object; the order of the dumps
struct ByType {};           // 2: queries by object type
struct ByValue {};          // 3: (id, property, value): exact values, the object entry
struct ByProperty {};       // 4: (id, property): the values of one property
struct ByVersion {};        // 5: the entries a full sync did not refresh
struct ByKey {};            // 6: (id, property, key part1, key part2): value-key lookups
struct ByTypeProperty {};   // 7: (object type, property)
struct ByTypeKey {};        // 8: (object type, property, key part1, key part2): the users of a label

struct KeyPart1 {
  using result_type = uint64_t;
  uint64_t operator()(const L2StateCacheEntry& e) const { return e.valueKey128.part1; }
};
struct KeyPart2 {
  using result_type = uint64_t;
  uint64_t operator()(const L2StateCacheEntry& e) const { return e.valueKey128.part2; }
};

using Id = mi::member<L2StateCacheEntry, std::string, &L2StateCacheEntry::objectId>;
using Type = mi::member<L2StateCacheEntry, uint32_t, &L2StateCacheEntry::objectType>;
using Property = mi::member<L2StateCacheEntry, uint32_t, &L2StateCacheEntry::propertyType>;
using Value = mi::member<L2StateCacheEntry, std::string, &L2StateCacheEntry::propertyValue>;
using Version = mi::member<L2StateCacheEntry, uint32_t, &L2StateCacheEntry::fullSyncVersion>;

using Table = mi::multi_index_container<
    L2StateCacheEntry,
    mi::indexed_by<mi::ordered_non_unique<mi::tag<ById>, Id>, mi::ordered_non_unique<mi::tag<ByType>, Type>,
                   mi::ordered_non_unique<mi::tag<ByValue>, mi::composite_key<L2StateCacheEntry, Id, Property, Value>>,
                   mi::ordered_non_unique<mi::tag<ByProperty>, mi::composite_key<L2StateCacheEntry, Id, Property>>,
                   mi::ordered_non_unique<mi::tag<ByVersion>, Version>,
                   mi::ordered_non_unique<mi::tag<ByKey>,
                                          mi::composite_key<L2StateCacheEntry, Id, Property, KeyPart1, KeyPart2>>,
                   mi::ordered_non_unique<mi::tag<ByTypeProperty>, mi::composite_key<L2StateCacheEntry, Type, Property>>,
                   mi::ordered_non_unique<mi::tag<ByTypeKey>,
                                          mi::composite_key<L2StateCacheEntry, Type, Property, KeyPart1, KeyPart2>>>>;

}  // namespace l2store

struct StateCacheL2Table::Half {
  l2store::Table entries;
};

}  // namespace Havlo
