/*
 * Turns records that tie a member to a relation into container records keyed by that member. The
 * entry point picks them out of the config cache's pending list; RevertMemberRecords then folds
 * them into the per-member relation lists of lspContainerMap, drops them and builds the
 * replacements. The map outlives the call, so a batch that mentions one relation still yields the
 * member's whole set.
 */
#include <unordered_set>
#include <vector>

#include "cairndb/TransactionCleanup.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The member's container object: its own id and one element per relation that lists it.
db::ContainerMsg MemberContainer(const std::string& memberId, const std::list<std::string>& relationIds) {
  db::ContainerMsg container;
  (void)container.mutable_id()->ParseFromString(memberId);
  for (const std::string& relationId : relationIds) (void)container.add_entity_group_ids()->ParseFromString(relationId);
  return container;
}

}  // namespace

// Applies all records to the map first and writes results second, so a member changed several
// times is reported once. With R1 stored for M, an update of R2 and a delete of R1 leave only R2.
// The iterators must be distinct and point into list.
void RevertMemberRecords(std::list<CairnDBUpdateMsg>& list,
                         const std::vector<std::list<CairnDBUpdateMsg>::iterator>& members,
                         LspContainerMap& lspContainerMap, std::list<CairnDBUpdateMsg>& containers) {
  // Touched members in the order they were first met (the order carries no meaning).
  std::vector<std::string> touched;
  std::unordered_set<std::string> seen;
  for (const auto it : members) {
    const std::string& member = it->propertyValue;
    if (seen.insert(member).second) touched.push_back(member);
    // Creates an empty list for an unknown member, so a lone delete ends in the CLEAR branch,
    // which removes the entry again.
    std::list<std::string>& relations = lspContainerMap[member];
    if (it->operation == OPERATION_UPDATE) {
      relations.push_back(it->objectId);
    } else if (it->operation == OPERATION_DELETE) {
      relations.remove(it->objectId);
    }
    // Ends the life of member, which refers into this record; the other collected iterators stay
    // valid because this is a std::list.
    list.erase(it);
  }

  static const std::string kEmpty;
  for (const std::string& member : touched) {
    auto mapped = lspContainerMap.find(member);
    if (mapped == lspContainerMap.end() || mapped->second.empty()) {
      containers.emplace_back(ObjType::INTERNAL_CONTAINER, member, OPERATION_DELETE, 0, kEmpty);
      if (mapped != lspContainerMap.end()) lspContainerMap.erase(mapped);
      HAVLO_LOG(kLogInfo, "CairndbClient: RevertLSPContainerMapping CLEAR (%1)", UuidBytesToString(member));
      continue;
    }
    const db::ContainerMsg container = MemberContainer(member, mapped->second);
    // The object's own record goes ahead of the one carrying its property.
    containers.emplace_back(ObjType::INTERNAL_CONTAINER, member, OPERATION_UPDATE, 0, kEmpty);
    containers.emplace_back(ObjType::INTERNAL_CONTAINER, member, OPERATION_UPDATE,
                            Prop::CONTAINER_LOGICAL_SWITCH_PORT, container.SerializeAsString());
    HAVLO_LOG(kLogInfo, "CairndbClient: RevertLSPContainerMapping SET (%1) %2", UuidBytesToString(member),
              MessageLogText(container));
  }
}

void RevertLSPContainerMapping(ComponentUpdateMap& pending, LspContainerMap& lspContainerMap) {
  auto entry = pending.find(CONFIGCACHE);
  if (entry == pending.end()) return;
  std::list<CairnDBUpdateMsg>& list = entry->second;
  std::vector<std::list<CairnDBUpdateMsg>::iterator> members;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->objectType == ObjType::ENTITY_GROUP_RELATION && it->propertyType == Prop::CONTAINER_LOGICAL_SWITCH_PORT) {
      members.push_back(it);
    }
  }
  std::list<CairnDBUpdateMsg> containers;
  RevertMemberRecords(list, members, lspContainerMap, containers);
  list.splice(list.end(), containers);
}

}  // namespace Havlo
