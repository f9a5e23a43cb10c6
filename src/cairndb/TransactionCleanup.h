// The clean-up of one closed transaction before it goes to the dispatcher: cancelling
// opposite list-entry changes, rebuilding the switch ports' container mapping, and ordering the
// config cache's deletes before its updates.
//
// Contract: plain functions over the transaction's per-component lists, run by the barrier
// callback on the database library's callback thread; the container mapping is the caller's
// and carries over from one transaction to the next. Nothing throws or reports failure; what a
// step cannot use it leaves as it was.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "statecache/ConfigCacheId.h"
#include "statecache/DispatchQueue.h"

namespace Havlo {

// Member (switch port) id -> the ids of the entity-group relations that list it, in the order
// they were added. Ids are serialised UuidMsg bytes.
using LspContainerMap = std::unordered_map<std::string, std::list<std::string>>;

inline constexpr uint32_t kObjectTypeEntityGroupRelation = 130;
inline constexpr uint32_t kObjectTypeInternalContainer = 11111;
inline constexpr uint32_t kPropertyContainerLogicalSwitchPort = 500;

// True for the pairs update/delete and append/remove, either way round.
bool IsOppositeOperation(uint32_t first, uint32_t second);

// In the L2CACHE and L3CACHE lists, drops both records of a forwarding-table or ARP entry
// (types 27, 28, 49, 82) that is changed and changed back (same object id and value, opposite
// operations); the other records keep their order.
void MergeRepeatedUpdates(ComponentUpdateMap& pending);

// Replaces the entity-group member records (type 130, property 500) of the CONFIGCACHE list by
// INTERNAL_CONTAINER records of every member they touched, as the mapping stands after them.
void RevertLSPContainerMapping(ComponentUpdateMap& pending, LspContainerMap& lspContainerMap);

// The object ids of the CONFIGCACHE records a transaction has staged so far.
using StagedObjectIds = std::unordered_set<ConfigCacheId, ConfigCacheIdHash, std::equal_to<>>;

// For a transaction that goes to an empty config cache, staged a call at a time: erases from
// [first, end of list) each property delete (operation 2, property type not 0) that cannot
// change the cache there, because no earlier record of the transaction names its object id (the
// ids of earlier calls are in staged; within the range, its id and property type), and that
// carries no span context. Entity-group relations (type 130) stay: their deletes rebuild the
// container mapping. Then adds the range's ids to staged. The other records keep their order.
void DropUnappliedDeletes(std::list<CairnDBUpdateMsg>& list, std::list<CairnDBUpdateMsg>::iterator first,
                          StagedObjectIds& staged);

// Puts the CONFIGCACHE list's deletes before its updates, except where a delete follows a
// change of the same entry (or, for a whole-object delete, of the same object): there the
// later change stays later, so that it wins. Records otherwise keep their order.
void SortConfigCacheUpdates(ComponentUpdateMap& pending);

}  // namespace Havlo
