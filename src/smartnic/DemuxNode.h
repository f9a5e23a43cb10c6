// The demultiplexer's graph: node types, the node record and the node table.
//
// Contract: plain data and a table without a lock of its own; the Demux guards both with its
// mutex. Nodes handed out by the table are references into it: they stay valid (and are updated
// in place) until the node is erased. A node in the table changes only through the table's
// modifiers, which keep the table's indexes in step: its lookup by (type, id), its per-type order
// (insertion order), its version order and two key indexes (which parents list a child key, which
// children make a parent key).
#pragma once

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Havlo {

// The numbering of NodeTypeNameMap (tables/NameTables.h).
enum DemuxNodeType : int32_t {
  NODE_NONE = 0,
  NODE_LOG_SWITCH_CONFIG = 1,
  NODE_LOG_SWITCH_PORT_CONFIG = 2,
  NODE_TRANSPORT_NODE_CONFIG = 3,
  NODE_HOST_SWITCH = 4,
  NODE_DA_VIF = 5,
  NODE_VTEP_GROUP = 6,
  NODE_LOG_SWITCH_FIB = 7,
  NODE_ROUTING_DOMAIN_FIB = 8,
  NODE_LOG_ROUTER_CONFIG = 9,
  NODE_LOG_ROUTER_PORT_CONFIG = 10,
  NODE_FIB = 11,
  NODE_ARP_TABLE_CONFIG = 12,
  NODE_MULTICAST_STATIC_ROUTE = 13,
  NODE_MULTICAST_CONFIG = 14,
  NODE_LOG_ROUTER_PORT_FIB_DAD_STATE = 15,
  NODE_PREFIX_LIST = 16,
  NODE_DAD_PROFILE_CONFIG = 17,
  NODE_NDRA_PROFILE_CONFIG = 18,
  NODE_ENTITY_GROUP_RELATION = 19,
  NODE_NSG_MEMBERSHIP_STATUS = 20,
  NODE_LOG_ROUTER_PORT_DAD_REQUEST = 21,
};
inline constexpr int32_t kDemuxNodeTypeCount = 22;  // 0 and the 21 node types

using DemuxIdSet = std::set<std::string>;
// vdb id -> the ids of what brings the node into that vdb. As a change set only the keys count.
using DemuxVdbMap = std::map<uint32_t, DemuxIdSet>;
using DemuxTypeIdMap = std::map<DemuxNodeType, DemuxIdSet>;
using DemuxPkeyMap = std::map<DemuxNodeType, std::string>;

struct DemuxNodeMessage {
  std::string message;
  uint32_t version = 0;
};

struct DemuxNode {
  DemuxNodeType type = NODE_NONE;
  std::string id;           // serialized UuidMsg, or text for host switches, DA_VIFs and VTEP groups
  DemuxTypeIdMap parents;   // parent type -> linked parent ids
  DemuxTypeIdMap children;  // child type -> linked child ids
  DemuxVdbMap vdbs;         // placed in v exactly while an entry for v exists (never empty)
  std::string message;      // the serialized object the node's requests carry
  DemuxPkeyMap pkeys;       // parent type -> the key this node makes to parents of that type
  DemuxTypeIdMap ckeys;     // child type -> the keys by which children of that type refer to it
  uint32_t version = 0;     // full-sync version of the creation or of the last message set

  DemuxNode() = default;
  DemuxNode(DemuxNodeType t, std::string i, std::string m, uint32_t v)
      : type(t), id(std::move(i)), message(std::move(m)), version(v) {}

  bool InVdb(uint32_t vdb) const;
  // The key this node makes to parents of type t, or nullptr.
  const std::string* Pkey(DemuxNodeType t) const;
  // The keys children of type t refer to it by, or nullptr.
  const DemuxIdSet* Ckeys(DemuxNodeType t) const;
  const DemuxIdSet* Children(DemuxNodeType t) const;
  const DemuxIdSet* Parents(DemuxNodeType t) const;
};

// One row of the CLI's node list; the member names are the row's JSON keys.
struct DemuxNodeInfo {
  std::string ID;
  std::string Type;
  std::string VDB;
  std::string Version;
  std::string Message;
  std::string Parents;
  std::string Children;
  std::string ParentsKey;
  std::string ChildrenKey;
};

using DemuxNodeKey = std::pair<DemuxNodeType, std::string>;

class DemuxNodeTable {
 public:
  DemuxNodeTable() = default;
  DemuxNodeTable(const DemuxNodeTable&) = delete;
  DemuxNodeTable& operator=(const DemuxNodeTable&) = delete;

  const DemuxNode* Find(DemuxNodeType type, const std::string& id) const;
  // False, leaving the table unchanged, when a node of that type and id is present.
  bool Insert(DemuxNode node);
  void Erase(const DemuxNode& node);
  size_t Size() const { return nodes_.size(); }

  // The nodes of a type in insertion order.
  std::vector<const DemuxNode*> OfType(DemuxNodeType type) const;
  // Every node, by type and then insertion order.
  std::vector<const DemuxNode*> All() const;
  // The keys of the nodes whose version is below `version`, in version order.
  std::vector<DemuxNodeKey> OlderThan(uint32_t version) const;

  // The ids of the nodes of parentType whose ckeys of childType hold key (nullptr: none).
  const DemuxIdSet* ParentsListing(DemuxNodeType parentType, DemuxNodeType childType, const std::string& key) const;
  // The ids of the nodes of childType whose pkey of parentType is key (nullptr: none).
  const DemuxIdSet* ChildrenReferencing(DemuxNodeType childType, DemuxNodeType parentType,
                                        const std::string& key) const;

  // ---- Modifiers: of a node of this table (others are left alone) ----
  void SetNodeMessage(const DemuxNode& node, DemuxNodeMessage message);
  void AddNodeVdbSource(const DemuxNode& node, uint32_t vdb, const std::string& source);
  void RemoveNodeVdbSource(const DemuxNode& node, uint32_t vdb, const std::string& source);
  void AddNodeParent(const DemuxNode& node, DemuxNodeType type, const std::string& parent);
  void RemoveNodeParent(const DemuxNode& node, DemuxNodeType type, const std::string& parent);
  void AddNodeChild(const DemuxNode& node, DemuxNodeType type, const std::string& child);
  void RemoveNodeChild(const DemuxNode& node, DemuxNodeType type, const std::string& child);
  void SetNodePkey(const DemuxNode& node, DemuxNodeType type, const std::string& key);
  // Takes every key of `removed` out of the ckeys entry of type, then adds every key of `added`
  // (the entry is created when absent).
  void UpdateNodeCkeySet(const DemuxNode& node, DemuxNodeType type, const DemuxIdSet& removed,
                         const std::vector<std::string>& added);

 private:
  struct Entry {
    DemuxNode node;
    uint64_t sequence = 0;  // insertion order
    int32_t Type() const { return node.type; }
    const std::string& Id() const { return node.id; }
    uint32_t Version() const { return node.version; }
  };
  struct ById {};
  struct ByType {};
  struct ByVersion {};
  using Nodes = boost::multi_index_container<
      Entry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<ById>,
              boost::multi_index::composite_key<
                  Entry, boost::multi_index::const_mem_fun<Entry, int32_t, &Entry::Type>,
                  boost::multi_index::const_mem_fun<Entry, const std::string&, &Entry::Id>>>,
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<ByType>,
              boost::multi_index::composite_key<
                  Entry, boost::multi_index::const_mem_fun<Entry, int32_t, &Entry::Type>,
                  boost::multi_index::member<Entry, uint64_t, &Entry::sequence>>>,
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<ByVersion>,
              boost::multi_index::composite_key<
                  Entry, boost::multi_index::const_mem_fun<Entry, uint32_t, &Entry::Version>,
                  boost::multi_index::member<Entry, uint64_t, &Entry::sequence>>>>>;
  // (indexed type, other type, key) -> node ids of the indexed type.
  using KeyIndex = std::map<std::tuple<DemuxNodeType, DemuxNodeType, std::string>, DemuxIdSet>;

  // False when the node given is not this table's node.
  bool Modify(const DemuxNode& node, const std::function<void(DemuxNode&)>& change);
  static void IndexAdd(KeyIndex& index, DemuxNodeType self, DemuxNodeType other, const std::string& key,
                       const std::string& id);
  static void IndexRemove(KeyIndex& index, DemuxNodeType self, DemuxNodeType other, const std::string& key,
                          const std::string& id);
  static const DemuxIdSet* IndexFind(const KeyIndex& index, DemuxNodeType self, DemuxNodeType other,
                                     const std::string& key);

  Nodes nodes_;
  uint64_t nextSequence_ = 1;
  KeyIndex byCkey_;  // (parent type, child type, child key) -> parents listing it
  KeyIndex byPkey_;  // (child type, parent type, parent key) -> children making it
};

}  // namespace Havlo
