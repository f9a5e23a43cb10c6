// One half of the config cache: a Boost multi-index table of entries with six ordered,
// non-unique indices. Equal keys keep their order of insertion.
//
// Contract: internal to the config cache (statecache/StateCacheConfigTable*.cc), guarded by the
// process-wide recursive mutex like the rest of the table. Ids and values are byte strings,
// ordered byte-wise; the value is part of no key, so it changes in place.
#pragma once

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <string>
#include <tuple>

#include "statecache/StateCacheEntry.h"

namespace Havlo {

struct ConfigCacheEntry {
  std::string objectId;
  uint32_t objectType = 0;
  uint32_t propertyType = 0;
  mutable std::string propertyValue;  // no index reads it
  uint32_t fullSyncVersion = 0;

  ConfigCacheEntry(const std::string& id, uint32_t type, uint32_t property, const std::string& value,
                   uint32_t version)
      : objectId(id), objectType(type), propertyType(property), propertyValue(value), fullSyncVersion(version) {}

  StateCacheEntry ToEntry() const {
    return StateCacheEntry(objectId, objectType, propertyType, propertyValue, fullSyncVersion);
  }
};

namespace config_cache_index {

namespace mi = boost::multi_index;

struct ById {};               // 1: the order of the dumps
struct ByIdAndType {};        // 2: all entries of one object
struct ByIdAndProperty {};    // 3: one property of one object
struct ByTypeAndProperty {};  // 4: one property across a type
struct ByFullSyncVersion {};  // 5: what a full sync did not refresh
struct ByType {};             // 6: all entries of a type

using E = ConfigCacheEntry;
using Id = mi::member<E, std::string, &E::objectId>;
using Type = mi::member<E, uint32_t, &E::objectType>;
using Property = mi::member<E, uint32_t, &E::propertyType>;
using Version = mi::member<E, uint32_t, &E::fullSyncVersion>;

using Table = mi::multi_index_container<
    E, mi::indexed_by<mi::ordered_non_unique<mi::tag<ById>, Id>,
                      mi::ordered_non_unique<mi::tag<ByIdAndType>, mi::composite_key<E, Id, Type>>,
                      mi::ordered_non_unique<mi::tag<ByIdAndProperty>, mi::composite_key<E, Id, Property>>,
                      mi::ordered_non_unique<mi::tag<ByTypeAndProperty>, mi::composite_key<E, Type, Property>>,
                      mi::ordered_non_unique<mi::tag<ByFullSyncVersion>, Version>,
                      mi::ordered_non_unique<mi::tag<ByType>, Type>>>;

}  // namespace config_cache_index

class ConfigCacheHalf : public config_cache_index::Table {};

}  // namespace Havlo
