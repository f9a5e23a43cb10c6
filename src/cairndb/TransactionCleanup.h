// The clean-up of one closed transaction before it goes to the dispatcher: cancelling
// opposite list-entry changes, rebuilding the switch ports' container mapping, and ordering the
// config cache's deletes before its updates.
//
// Contract: plain functions over the transaction's per-component lists, run by the barrier
// callback on the database library's callback thread; the container mapping is the caller's
// and carries over from one transaction to the next. Nothing throws or reports failure; what a
// step cannot use it leaves as it was.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "cairndb/decoder/DecoderFrame.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "objecttable/ConfigCacheObjects.h"
#include "cairndb/decoder/DispatchQueue.h"

namespace Havlo {

// Member (switch port) id -> the ids of the entity-group relations that list it, in the order
// they were added. Ids are serialised UuidMsg bytes.
using LspContainerMap = std::unordered_map<std::string, std::list<std::string>>;

// True for the pairs update/delete and append/remove, either way round.
bool IsOppositeOperation(uint32_t first, uint32_t second);

// In the L2CACHE and L3CACHE lists, drops both records of a forwarding-table or ARP entry
// (types 27, 28, 49, 82) that is changed and changed back (same object id and value, opposite
// operations); the other records keep their order.
void MergeRepeatedUpdates(ComponentUpdateMap& pending);

// Replaces the entity-group member records (type 130, property 500) of the CONFIGCACHE list by
// INTERNAL_CONTAINER records of every member they touched, as the mapping stands after them.
void RevertLSPContainerMapping(ComponentUpdateMap& pending, LspContainerMap& lspContainerMap);
// The same for the member records at members (iterators into list, in list order): erases them
// from list and puts the container records into containers.
void RevertMemberRecords(std::list<CairnDBUpdateMsg>& list,
                         const std::vector<std::list<CairnDBUpdateMsg>::iterator>& members,
                         LspContainerMap& lspContainerMap, std::list<CairnDBUpdateMsg>& containers);

// A delete of an object of this type that DropUnappliedDeletes may drop when nothing earlier
// names its entry: entity-group relations keep theirs (they rebuild the container mapping), and
// so does a record with a span context.
bool DroppableDelete(uint32_t objectType, bool withSpanContext);

// What the staging of a transaction has learnt of its CONFIGCACHE list, a call at a time while
// the call's records are warm, so that the barrier's clean-up touches only the records it
// changes: per object id (every record's, an open-addressing table) the (type, property) pairs
// changed other than by a delete; the entity-group member records (type 130, property 500); and
// the deletes that SortConfigCacheUpdates puts first. Holds iterators into the list: records
// may be appended meanwhile, but only DropUnappliedDeletes may erase any, before they are noted.
//
// As StagingDrops it tells the decoders of a transaction that DropUnappliedDeletes stages what it
// would drop (the client passes it only while that applies): so they need not make those records.
class StagedConfigRecords final : public StagingDrops {
 public:
  // True when a record of the id has been noted.
  bool Holds(std::string_view id) const { return objects_->Find(id) != nullptr; }
  // The property deletes of an object no noted record names, as DropUnappliedDeletes drops them.
  bool DropsPropertyDeletes(uint32_t objectType, std::string_view objectId, bool withSpanContext) const override;
  // Starts fetching the id's slot.
  void Prefetch(std::string_view objectId) const override { objects_->Prefetch(objectId); }
  // The number of object ids noted.
  size_t size() const { return objects_->size(); }

  // Notes the records [first, end of list), just staged.
  void Note(std::list<CairnDBUpdateMsg>& list, std::list<CairnDBUpdateMsg>::iterator first);

  // The list as RevertLSPContainerMapping followed by SortConfigCacheUpdates leave it, when
  // every record of the list was noted: the member records give way to the container records
  // (noted in their turn), then the deletes noted to go first go to the front in their order.
  void Close(std::list<CairnDBUpdateMsg>& list, LspContainerMap& lspContainerMap);

  // The noted deletes that follow no change of their entry (or, for a whole-object delete, of
  // their object) go to the front of list, in their order.
  void PutLeadingDeletesFirst(std::list<CairnDBUpdateMsg>& list);

  // Forgets everything noted.
  void Clear();

 private:
  struct Change {
    uint32_t objectType;
    uint32_t propertyType;
  };
  // An object's changes, most objects' in the element itself.
  using Changes = boost::container::small_vector<Change, 12>;
  std::unique_ptr<ConfigCacheObjects<Changes>> objects_ = std::make_unique<ConfigCacheObjects<Changes>>();
  std::vector<std::list<CairnDBUpdateMsg>::iterator> members_;
  std::vector<std::list<CairnDBUpdateMsg>::iterator> leadingDeletes_;
};

// For a transaction that goes to an empty config cache, staged a call at a time: erases from
// [first, end of list) each property delete (operation 2, property type not 0) that cannot
// change the cache there, because no earlier record of the transaction names its object id (the
// ids of earlier calls are those staged holds; within the range, its id and property type), and
// that carries no span context. Entity-group relations (type 130) stay: their deletes rebuild
// the container mapping. The other records keep their order. Returns the range's first record
// left (the end when none is).
std::list<CairnDBUpdateMsg>::iterator DropUnappliedDeletes(std::list<CairnDBUpdateMsg>& list,
                                                           std::list<CairnDBUpdateMsg>::iterator first,
                                                           const StagedConfigRecords& staged);

// Puts the CONFIGCACHE list's deletes before its updates, except where a delete follows a
// change of the same entry (or, for a whole-object delete, of the same object): there the
// later change stays later, so that it wins. Records otherwise keep their order; entity-group
// member records (which RevertLSPContainerMapping replaces first) stay where they are. The rule
// is StagedConfigRecords' over the whole list.
void SortConfigCacheUpdates(ComponentUpdateMap& pending);

}  // namespace Havlo
