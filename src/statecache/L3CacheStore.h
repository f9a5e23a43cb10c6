// The store of the L3 cache (private to StateCacheL3Table*.cc): its entries under five ordered
// indices that all allow equal keys; among equal keys entries keep the order in which they were
// added (or re-keyed).
#pragma once

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace l3store {

namespace mi = boost::multi_index;

struct ByVersion {};   // the entries a full sync did not confirm
struct ByValue {};     // (object id, property, value): one value of a list-valued property
struct ByType {};      // (object type, property): queries by type
struct ByProperty {};  // (object id, property): single values, queries by object and property
struct ById {};        // object id: queries by object, listing, dump, size

using Entries = mi::multi_index_container<
    StateCacheEntry,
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
        mi::ordered_non_unique<
            mi::tag<ByProperty>,
            mi::composite_key<StateCacheEntry, mi::member<StateCacheEntry, std::string, &StateCacheEntry::objectId>,
                              mi::member<StateCacheEntry, uint32_t, &StateCacheEntry::propertyType>>>,
        mi::ordered_non_unique<mi::tag<ById>, mi::member<StateCacheEntry, std::string, &StateCacheEntry::objectId>>>>;

}  // namespace l3store

struct StateCacheL3Table::Store {
  l3store::Entries entries;
};

}  // namespace Havlo
