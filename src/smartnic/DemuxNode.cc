/*
 * Stores the nodes in one container that is searched by id, type and version, and keeps two
 * further indexes from parent and child keys to the nodes holding them. Look-ups hand out const
 * pointers into the container, and changes to a stored node go through Modify so that its order
 * stays right. The container knows nothing of the two key indexes, so whatever changes a node's
 * keys must update them in the same step. Parent and child links are one-sided here: a caller that
 * links two nodes has to change both. Nothing here locks, so callers must serialize access.
 */
#include "smartnic/DemuxNode.h"

namespace Havlo {

namespace {

// The result points into the map and must not be used after the entry is erased. Null means the
// key is absent, which differs from an empty value.
template <class Map, class Key>
auto FindIn(const Map& map, const Key& key) -> const typename Map::mapped_type* {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void AddId(DemuxTypeIdMap& map, DemuxNodeType type, const std::string& id) { map[type].insert(id); }

// The set goes with its last id, so a type left in the map has at least one id. An unknown type or
// id is ignored.
void RemoveId(DemuxTypeIdMap& map, DemuxNodeType type, const std::string& id) {
  auto it = map.find(type);
  if (it == map.end()) return;
  it->second.erase(id);
  if (it->second.empty()) map.erase(it);
}

}  // namespace

bool DemuxNode::InVdb(uint32_t vdb) const {
  auto it = vdbs.find(vdb);
  // An entry without sources does not count as membership.
  return it != vdbs.end() && !it->second.empty();
}

const std::string* DemuxNode::Pkey(DemuxNodeType t) const { return FindIn(pkeys, t); }
const DemuxIdSet* DemuxNode::Ckeys(DemuxNodeType t) const { return FindIn(ckeys, t); }
const DemuxIdSet* DemuxNode::Children(DemuxNodeType t) const { return FindIn(children, t); }
const DemuxIdSet* DemuxNode::Parents(DemuxNodeType t) const { return FindIn(parents, t); }

// The pointer stays good while the node is stored, through changes by Modify too, and ends with
// Erase.
const DemuxNode* DemuxNodeTable::Find(DemuxNodeType type, const std::string& id) const {
  const auto& byId = nodes_.get<ById>();
  auto it = byId.find(std::make_tuple(static_cast<int32_t>(type), id));
  return it == byId.end() ? nullptr : &it->node;
}

bool DemuxNodeTable::Insert(DemuxNode node) {
  // Checked before the indexes are touched; otherwise a refused duplicate would leave its keys
  // behind in them.
  if (Find(node.type, node.id) != nullptr) return false;
  // The keys are indexed first because the node is moved into the container below and is empty of
  // them afterwards.
  for (const auto& [parentType, key] : node.pkeys) IndexAdd(byPkey_, node.type, parentType, key, node.id);
  for (const auto& [childType, keys] : node.ckeys) {
    for (const std::string& key : keys) IndexAdd(byCkey_, node.type, childType, key, node.id);
  }
  nodes_.insert(Entry{std::move(node), nextSequence_++});
  return true;
}

void DemuxNodeTable::Erase(const DemuxNode& node) {
  auto& byId = nodes_.get<ById>();
  auto it = byId.find(std::make_tuple(static_cast<int32_t>(node.type), node.id));
  if (it == byId.end()) return;
  // The keys are read from the stored node, not from the argument, which may be a copy with other
  // keys. They must leave the indexes before the erase destroys n.
  const DemuxNode& n = it->node;
  for (const auto& [parentType, key] : n.pkeys) IndexRemove(byPkey_, n.type, parentType, key, n.id);
  for (const auto& [childType, keys] : n.ckeys) {
    for (const std::string& key : keys) IndexRemove(byCkey_, n.type, childType, key, n.id);
  }
  byId.erase(it);
}

std::vector<const DemuxNode*> DemuxNodeTable::OfType(DemuxNodeType type) const {
  std::vector<const DemuxNode*> out;
  const auto& byType = nodes_.get<ByType>();
  auto range = byType.equal_range(std::make_tuple(static_cast<int32_t>(type)));
  for (auto it = range.first; it != range.second; ++it) out.push_back(&it->node);
  return out;
}

std::vector<const DemuxNode*> DemuxNodeTable::All() const {
  std::vector<const DemuxNode*> out;
  out.reserve(nodes_.size());
  for (const Entry& e : nodes_.get<ByType>()) out.push_back(&e.node);
  return out;
}

// The bound excludes the given version: of versions 3, 4 and 5, OlderThan(5) returns 3 and 4. Keys
// are returned so that a caller can erase nodes while walking the result.
std::vector<DemuxNodeKey> DemuxNodeTable::OlderThan(uint32_t version) const {
  std::vector<DemuxNodeKey> out;
  const auto& byVersion = nodes_.get<ByVersion>();
  const auto end = byVersion.lower_bound(std::make_tuple(version));
  for (auto it = byVersion.begin(); it != end; ++it) out.emplace_back(it->node.type, it->node.id);
  return out;
}

// Answers which nodes of parentType hold key among their child keys for childType. The set belongs
// to the index, so copy it before changing any keys.
const DemuxIdSet* DemuxNodeTable::ParentsListing(DemuxNodeType parentType, DemuxNodeType childType,
                                                 const std::string& key) const {
  return IndexFind(byCkey_, parentType, childType, key);
}

// The opposite question: which nodes of childType name key as their parent key.
const DemuxIdSet* DemuxNodeTable::ChildrenReferencing(DemuxNodeType childType, DemuxNodeType parentType,
                                                      const std::string& key) const {
  return IndexFind(byPkey_, childType, parentType, key);
}

bool DemuxNodeTable::Modify(const DemuxNode& node, const std::function<void(DemuxNode&)>& change) {
  auto& byId = nodes_.get<ById>();
  auto it = byId.find(std::make_tuple(static_cast<int32_t>(node.type), node.id));
  // The addresses are compared too, so a copy of a stored node is refused even though its type and
  // id match.
  if (it == byId.end() || &it->node != &node) return false;
  // Changing the version moves the entry in the version order, which a direct write would leave
  // wrong. The change must keep type and id, as the key indexes refer to the node by them.
  byId.modify(it, [&change](Entry& e) { change(e.node); });
  return true;
}

// Message and version change together, so a rewritten node no longer counts as older in OlderThan.
void DemuxNodeTable::SetNodeMessage(const DemuxNode& node, DemuxNodeMessage message) {
  Modify(node, [&message](DemuxNode& n) {
    n.message = std::move(message.message);
    n.version = message.version;
  });
}

void DemuxNodeTable::AddNodeVdbSource(const DemuxNode& node, uint32_t vdb, const std::string& source) {
  Modify(node, [&](DemuxNode& n) { n.vdbs[vdb].insert(source); });
}

// A vdb lasts as long as one source: with sources A and B, removing A keeps it and removing B then
// drops it.
void DemuxNodeTable::RemoveNodeVdbSource(const DemuxNode& node, uint32_t vdb, const std::string& source) {
  Modify(node, [&](DemuxNode& n) {
    auto it = n.vdbs.find(vdb);
    if (it == n.vdbs.end()) return;
    it->second.erase(source);
    if (it->second.empty()) n.vdbs.erase(it);
  });
}

void DemuxNodeTable::AddNodeParent(const DemuxNode& node, DemuxNodeType type, const std::string& parent) {
  Modify(node, [&](DemuxNode& n) { AddId(n.parents, type, parent); });
}

void DemuxNodeTable::RemoveNodeParent(const DemuxNode& node, DemuxNodeType type, const std::string& parent) {
  Modify(node, [&](DemuxNode& n) { RemoveId(n.parents, type, parent); });
}

void DemuxNodeTable::AddNodeChild(const DemuxNode& node, DemuxNodeType type, const std::string& child) {
  Modify(node, [&](DemuxNode& n) { AddId(n.children, type, child); });
}

void DemuxNodeTable::RemoveNodeChild(const DemuxNode& node, DemuxNodeType type, const std::string& child) {
  Modify(node, [&](DemuxNode& n) { RemoveId(n.children, type, child); });
}

void DemuxNodeTable::SetNodePkey(const DemuxNode& node, DemuxNodeType type, const std::string& key) {
  const std::string* old = node.Pkey(type);
  // Copied, because Modify overwrites the string that old points to.
  const std::string previous = old != nullptr ? *old : std::string();
  const bool had = old != nullptr;
  if (!Modify(node, [&](DemuxNode& n) { n.pkeys[type] = key; })) return;
  // Removal comes before adding: if the new key equals the previous one, the reverse order would
  // take out the entry just added. The flag had tells a missing key from an empty one.
  if (had) IndexRemove(byPkey_, node.type, type, previous, node.id);
  IndexAdd(byPkey_, node.type, type, key, node.id);
}

// Removals go first, so a key in both lists stays: a, b with a, b removed and b, c added gives b,
// c. The index loops follow the same order for the same result.
void DemuxNodeTable::UpdateNodeCkeySet(const DemuxNode& node, DemuxNodeType type, const DemuxIdSet& removed,
                                       const std::vector<std::string>& added) {
  const bool changed = Modify(node, [&](DemuxNode& n) {
    // Creates the set if there is none, and it remains when emptied, so Ckeys can return an empty
    // set as well as null.
    DemuxIdSet& keys = n.ckeys[type];
    for (const std::string& key : removed) keys.erase(key);
    keys.insert(added.begin(), added.end());
  });
  if (!changed) return;
  for (const std::string& key : removed) IndexRemove(byCkey_, node.type, type, key, node.id);
  for (const std::string& key : added) IndexAdd(byCkey_, node.type, type, key, node.id);
}

void DemuxNodeTable::IndexAdd(KeyIndex& index, DemuxNodeType self, DemuxNodeType other, const std::string& key,
                              const std::string& id) {
  index[std::make_tuple(self, other, key)].insert(id);
}

void DemuxNodeTable::IndexRemove(KeyIndex& index, DemuxNodeType self, DemuxNodeType other, const std::string& key,
                                 const std::string& id) {
  auto it = index.find(std::make_tuple(self, other, key));
  if (it == index.end()) return;
  it->second.erase(id);
  // Empty sets are dropped, so IndexFind returns null when no node holds the key.
  if (it->second.empty()) index.erase(it);
}

const DemuxIdSet* DemuxNodeTable::IndexFind(const KeyIndex& index, DemuxNodeType self, DemuxNodeType other,
                                            const std::string& key) {
  return FindIn(index, std::make_tuple(self, other, key));
}

}  // namespace Havlo
