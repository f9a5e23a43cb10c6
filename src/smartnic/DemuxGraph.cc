// The Demux's life, its conversions, the graph operations and the CLI look-ups.
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace log = demux_log;

namespace {

// The database object type of each node type, indexed by node type.
constexpr uint32_t kObjectTypeOfNode[kDemuxNodeTypeCount] = {
    0, 1, 2, 5, 0, 56, 162, 27, 28, 3, 4, 49, 82, 189, 176, 154, 12, 151, 150, 130, 179, 200,
};

}  // namespace

Demux::Demux(const boost::shared_ptr<ISNTable>& snTable, const boost::intrusive_ptr<IRtf>& rtf)
    : _snTable(snTable), _rtf(rtf) {}

Demux::~Demux() = default;

// A type outside the array is logged and gives 0. The array itself holds 0 at indexes 0 and 4, so
// a result of 0 does not by itself mean an invalid type.
uint32_t Demux::GetObjectType(DemuxNodeType type) {
  if (type < 0 || type >= kDemuxNodeTypeCount) {
    HAVLO_LOG(kLogError, "Demux: Get object with invalid node type %1.", static_cast<int32_t>(type));
    return 0;
  }
  return kObjectTypeOfNode[type];
}

std::string Demux::GetNodeIdText(const std::string& id, DemuxNodeType type) {
  // The ids of these types are text already; the others are serialized UUIDs and need converting.
  if (type == NODE_HOST_SWITCH || type == NODE_DA_VIF || type == NODE_VTEP_GROUP) return id;
  return UuidBytesToString(id);
}

// Finds the parents whose child keys list parentKey, and adds or removes the child on their side.
// The child's own parent set is not touched; the caller gets the ids in parents for that. Both
// result maps are added to, not cleared. In vdbs each vdb maps to the parents that bring it: A in
// vdbs 1 and 2 and B in vdb 2 give 1: A and 2: A, B.
bool Demux::GetParents(DemuxNodeType childType, const std::string& childId, DemuxNodeType parentType,
                       const std::string& parentKey, bool link, DemuxTypeIdMap& parents, DemuxVdbMap& vdbs) {
  bool found = false;
  if (const DemuxIdSet* listing = _nodeTable.ParentsListing(parentType, childType, parentKey)) {
    // The listing points into the table's index, so a copy is walked while the table is being
    // changed.
    const DemuxIdSet parentIds = *listing;
    for (const std::string& parentId : parentIds) {
      const DemuxNode* parent = _nodeTable.Find(parentType, parentId);
      if (parent == nullptr) continue;
      parents[parentType].insert(parentId);
      if (link) {
        _nodeTable.AddNodeChild(*parent, childType, childId);
      } else {
        _nodeTable.RemoveNodeChild(*parent, childType, childId);
      }
      for (const auto& entry : parent->vdbs) vdbs[entry.first].insert(parentId);
      found = true;
    }
  }
  HAVLO_LOG(kLogInfo, "Demux: Get parents with cType %1, pType %2, pKey %3, ret %4", static_cast<int32_t>(childType),
            static_cast<int32_t>(parentType), log::Uuid(parentKey), found);
  return found;
}

// Changes the other end of each link alone: the node's own parents stay, so it can still be read
// by the steps that follow in a deletion.
void Demux::UpdateParentsChildSet(const DemuxNode& node, bool add) {
  ForEachLinked(_nodeTable, node.parents, kMissingLinkedNode, [&](const DemuxNode& parent) {
    _mutex.AssertHeld();  // run by ForEachLinked, under the caller's hold
    if (add) {
      _nodeTable.AddNodeChild(parent, node.type, node.id);
    } else {
      _nodeTable.RemoveNodeChild(parent, node.type, node.id);
    }
  });
}

// The mirror of UpdateParentsChildSet: the children gain or lose this node as a parent, while the
// node's own children set stays.
void Demux::UpdateChildrenParentSet(const DemuxNode& node, bool add) {
  ForEachLinked(_nodeTable, node.children, kMissingLinkedNode, [&](const DemuxNode& child) {
    _mutex.AssertHeld();  // run by ForEachLinked, under the caller's hold
    if (add) {
      _nodeTable.AddNodeParent(child, node.type, node.id);
    } else {
      _nodeTable.RemoveNodeParent(child, node.type, node.id);
    }
  });
}

// Links or unlinks the children that name key as their parent key, on both sides at once. It does
// not check that key is among the parent's child keys; that is up to the caller.
void Demux::UpdateChildrenByCkey(const DemuxNode& parent, DemuxNodeType childType, const std::string& key,
                                 bool add) {
  // A parent that never had child keys of this type has nothing to link.
  if (parent.Ckeys(childType) == nullptr) return;
  const DemuxIdSet* referencing = _nodeTable.ChildrenReferencing(childType, parent.type, key);
  if (referencing == nullptr) return;
  const DemuxIdSet childIds = *referencing;
  for (const std::string& childId : childIds) {
    const DemuxNode* child = _nodeTable.Find(childType, childId);
    if (child == nullptr) continue;
    if (add) {
      _nodeTable.AddNodeChild(parent, childType, childId);
      _nodeTable.AddNodeParent(*child, parent.type, parent.id);
    } else {
      _nodeTable.RemoveNodeChild(parent, childType, childId);
      _nodeTable.RemoveNodeParent(*child, parent.type, parent.id);
    }
  }
}

// The nodes are copied out, because pointers into the table must not be used once the lock is
// released.
void Demux::GetDemuxNodeByType(int32_t type, std::list<DemuxNode>& nodes) {
  xal::LockGuard lock(_mutex);
  HAVLO_LOG(kLogDebug, "Demux: Get demux node by type %1.", type);
  for (const DemuxNode* node : _nodeTable.OfType(static_cast<DemuxNodeType>(type))) nodes.push_back(*node);
}

// The id is the raw key as stored, not the text that GetNodeIdText makes of it. When nothing is
// found, out is left unchanged.
bool Demux::GetDemuxNodeById(const std::string& id, uint32_t type, DemuxNode& out) {
  xal::LockGuard lock(_mutex);
  const auto nodeType = static_cast<DemuxNodeType>(type);
  HAVLO_LOG(kLogDebug, "Demux: Get demux node by id %1, type %2.", log::Id(id, nodeType), type);
  const DemuxNode* node = _nodeTable.Find(nodeType, id);
  if (node == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: Failed to find demux node with type %1 id %2", type, log::Id(id, nodeType));
    return false;
  }
  out = *node;
  return true;
}

void Demux::GetAllDemuxNodes(std::list<DemuxNodeInfo>& nodes) {
  xal::LockGuard lock(_mutex);
  // The list is grouped in the order of the name map, and a node whose type has no name there does
  // not appear.
  for (const auto& [name, number] : NodeTypeNameMap) {
    for (const DemuxNode* node : _nodeTable.OfType(static_cast<DemuxNodeType>(number))) {
      DemuxNodeInfo info;
      info.ID = GetNodeIdText(node->id, node->type);
      info.Type = name;
      for (const auto& entry : node->vdbs) info.VDB += std::to_string(entry.first);
      info.Version = std::to_string(node->version);
      nodes.push_back(std::move(info));
    }
  }
}

}  // namespace Havlo
