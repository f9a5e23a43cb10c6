// Havlo::Demux: the demultiplexer of a SmartNIC host. It keeps a graph of the configuration
// objects the host receives, works out from the host switches and the backing table which card
// vdbs need each object, and queues the database requests that write the objects there (and the
// SmartNIC demux records, type 218, into vdb 1) until the next barrier of the main vdb hands them
// to the database client.
//
// Contract:
// - Every public operation takes the Demux's own recursive mutex for its whole run; the
//   protected operations run only under it. The backing table's and the tracker's locks are
//   taken inside that mutex.
// - Callers: the database client's callback thread (handlers, DemuxGeneric, the barrier, the
//   channel status, the backing changes) and the CLI thread (the look-ups).
// - Nothing is written to the database before HandleBarrier; a barrier hands over the whole
//   pending list in one WriteMessageList.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <google/protobuf/message.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cairndb/ICairndbClient.h"
#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/RefCounted.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "smartnic/DemuxNode.h"
#include "smartnic/DemuxPeers.h"

namespace Havlo {

// One global object: written to every card vdb, no node of its own.
struct DemuxGenericObject {
  int32_t objectType = 0;
  std::string key;  // the serialized id the database client derived from the object
  ostrad::xal::cairndb::MonitorUpdateMsg update;  // the last update of the object
  uint32_t version = 0;
};

using DemuxGenericTable = boost::multi_index_container<
    DemuxGenericObject,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::composite_key<
            DemuxGenericObject, boost::multi_index::member<DemuxGenericObject, int32_t, &DemuxGenericObject::objectType>,
            boost::multi_index::member<DemuxGenericObject, std::string, &DemuxGenericObject::key>>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::member<DemuxGenericObject, uint32_t, &DemuxGenericObject::version>>>>;

using DemuxRequestList = std::list<ostrad::xal::cairndb::ModifyRequestMsg>;

// The keys an inner node (logical switch, switch port, router, router port) takes from its
// object: the key to its parents and the keys its children refer to it by.
struct DemuxInnerKeys {
  DemuxNodeType parentType = NODE_NONE;
  std::optional<std::string> parentKey;  // absent when the object names no parent
  DemuxTypeIdMap ckeys;                  // the own-id keys and those of the fields present
  std::vector<DemuxNodeType> variable;   // child types whose keys come from fields, in update order

  static DemuxInnerKeys Of(const ostrad::xal::cairndb::LogSwitchConfigMsg& msg, const std::string& key);
  static DemuxInnerKeys Of(const ostrad::xal::cairndb::LogSwitchPortConfigMsg& msg, const std::string& key);
  static DemuxInnerKeys Of(const ostrad::xal::cairndb::LogRouterConfigMsg& msg, const std::string& key);
  static DemuxInnerKeys Of(const ostrad::xal::cairndb::LogRouterPortConfigMsg& msg, const std::string& key);
  // The VIF attachment id of a port, or nullptr when its attachment names none.
  static const std::string* VifAttachmentOf(const ostrad::xal::cairndb::LogSwitchPortConfigMsg& msg);
};

// The object types flushed from the card vdbs at the first full sync, in flush order.
extern const std::vector<uint32_t> kDemuxedObjectTypes;  // 18, the object types of the node types
extern const std::vector<uint32_t> kGlobalObjectTypes;   // 26

class Demux : public xal::RefCounted<Demux, xal::IRefCountable> {
 public:
  using Update = ostrad::xal::cairndb::MonitorUpdateMsg;
  using Records = std::list<CairnDBUpdateMsg>;
  static constexpr uint32_t kMainVdb = 1;

  Demux(const boost::shared_ptr<ISNTable>& snTable, const boost::intrusive_ptr<IRtf>& rtf);
  ~Demux() override;
  Demux(const Demux&) = delete;
  Demux& operator=(const Demux&) = delete;

  // ---- Conversions ----
  // The database object type of a node type; 0 for none (an error record for 22 and above).
  static uint32_t GetObjectType(DemuxNodeType type);
  // The printable form of a node id: host switches, DA_VIFs and VTEP groups as is, others as
  // UUID text. Not escaped: log records escape it.
  static std::string GetNodeIdText(const std::string& id, DemuxNodeType type);
  // Removes the pairs of records of one update that undo each other, in place.
  static void MergeRepeatedMessages(std::list<CairnDBUpdateMsg>& msgList);

  // ---- Handlers: called by the database client's update callback after the type's decoder ----
  // The typed hand-off of the decoder routing: calls the handler of the object type with the
  // decoder's object and op messages (and records for 27, 28, 49 and 82).
  void DemuxTyped(uint32_t objectType, const Update& update, const google::protobuf::Message& object,
                  const google::protobuf::Message& op, Records* records);
  void DemuxGeneric(uint32_t objectType, uint32_t op, const std::string& key, const Update& update);

  void DemuxLogSwitch(const Update& update, const ostrad::xal::cairndb::LogSwitchConfigMsg& msg,
                      const ostrad::xal::cairndb::LogSwitchConfigOpMsg& opMsg);
  void DemuxLogSwitchPort(const Update& update, const ostrad::xal::cairndb::LogSwitchPortConfigMsg& msg,
                          const ostrad::xal::cairndb::LogSwitchPortConfigOpMsg& opMsg);
  void DemuxDaVif(const Update& update, const ostrad::xal::cairndb::DaVifMsg& msg,
                  const ostrad::xal::cairndb::DaVifOpMsg& opMsg);
  void DemuxVtepGroup(const Update& update, const ostrad::xal::cairndb::VtepGroupMsg& msg,
                      const ostrad::xal::cairndb::VtepGroupOpMsg& opMsg);
  void DemuxLogSwitchFib(const Update& update, const ostrad::xal::cairndb::LogSwitchFibMsg& msg,
                         const ostrad::xal::cairndb::LogSwitchFibOpMsg& opMsg, Records& records);
  void DemuxRoutingDomainFib(const Update& update, const ostrad::xal::cairndb::RoutingDomainFibMsg& msg,
                             const ostrad::xal::cairndb::RoutingDomainFibOpMsg& opMsg, Records& records);
  void DemuxTransportNode(const Update& update, const ostrad::xal::cairndb::TransportNodeConfigMsg& msg,
                          const ostrad::xal::cairndb::TransportNodeConfigOpMsg& opMsg);
  void DemuxLogRouter(const Update& update, const ostrad::xal::cairndb::LogRouterConfigMsg& msg,
                      const ostrad::xal::cairndb::LogRouterConfigOpMsg& opMsg);
  void DemuxLogRouterPort(const Update& update, const ostrad::xal::cairndb::LogRouterPortConfigMsg& msg,
                          const ostrad::xal::cairndb::LogRouterPortConfigOpMsg& opMsg);
  void DemuxLogRouterFib(const Update& update, const ostrad::xal::cairndb::FibMsg& msg,
                         const ostrad::xal::cairndb::FibOpMsg& opMsg, Records& records);
  void DemuxArpTable(const Update& update, const ostrad::xal::cairndb::ArpTableConfigMsg& msg,
                     const ostrad::xal::cairndb::ArpTableConfigOpMsg& opMsg, Records& records);
  void DemuxMulticastStaticRoute(const Update& update, const ostrad::xal::cairndb::MulticastStaticRouteMsg& msg,
                                 const ostrad::xal::cairndb::MulticastStaticRouteOpMsg& opMsg);
  void DemuxPrefixList(const Update& update, const ostrad::xal::cairndb::PrefixListMsg& msg,
                       const ostrad::xal::cairndb::PrefixListOpMsg& opMsg);
  void DemuxMulticastConfig(const Update& update, const ostrad::xal::cairndb::MulticastConfigMsg& msg,
                            const ostrad::xal::cairndb::MulticastConfigOpMsg& opMsg);
  void DemuxLogRouterPortFibDadState(const Update& update,
                                     const ostrad::xal::cairndb::LogRouterPortFibDadStateMsg& msg,
                                     const ostrad::xal::cairndb::LogRouterPortFibDadStateOpMsg& opMsg);
  void DemuxLogRouterPortDadRequest(const Update& update, const ostrad::xal::cairndb::LogRouterPortDadRequestMsg& msg,
                                    const ostrad::xal::cairndb::LogRouterPortDadRequestOpMsg& opMsg);
  void DemuxDadProfileConfig(const Update& update, const ostrad::xal::cairndb::DadProfileConfigMsg& msg,
                             const ostrad::xal::cairndb::DadProfileConfigOpMsg& opMsg);
  void DemuxNdraProfileConfig(const Update& update, const ostrad::xal::cairndb::NdraProfileConfigMsg& msg,
                              const ostrad::xal::cairndb::NdraProfileConfigOpMsg& opMsg);
  void DemuxEntityGroupRelation(const Update& update, const ostrad::xal::cairndb::EntityGroupRelationMsg& msg,
                                const ostrad::xal::cairndb::EntityGroupRelationOpMsg& opMsg);
  void DemuxNsgMembershipStatus(const Update& update, const ostrad::xal::cairndb::NsgMembershipStatusMsg& msg,
                                const ostrad::xal::cairndb::NsgMembershipStatusOpMsg& opMsg);

  // ---- Backing changes (from the SmartNIC object's barrier processing) ----
  void SetVdb(uint32_t vdb);
  void DeleteVdb(uint32_t vdb, const std::string& hostSwitchId);
  void UpdateDemuxResultByHostSwitch(const std::string& hostSwitchId);

  // ---- Full sync and barrier ----
  void ChannelStatusChangeCB(bool up);
  // Hands the pending requests to the client (dropped when client is null) and empties them.
  void HandleBarrier(bool fullSync, ICairndbClient* client);

  // ---- CLI look-ups ----
  void GetDemuxNodeByType(int32_t type, std::list<DemuxNode>& nodes);
  bool GetDemuxNodeById(const std::string& id, uint32_t type, DemuxNode& out);
  void GetAllDemuxNodes(std::list<DemuxNodeInfo>& nodes);

 protected:
  // ---- Graph ----
  bool GetParents(DemuxNodeType childType, const std::string& childId, DemuxNodeType parentType,
                  const std::string& parentKey, bool link, DemuxTypeIdMap& parents, DemuxVdbMap& vdbs)
      XAL_REQUIRES(_mutex);
  void UpdateParentsChildSet(const DemuxNode& node, bool add) XAL_REQUIRES(_mutex);
  void UpdateChildrenParentSet(const DemuxNode& node, bool add) XAL_REQUIRES(_mutex);
  void UpdateChildrenByCkey(const DemuxNode& parent, DemuxNodeType childType, const std::string& key, bool add)
      XAL_REQUIRES(_mutex);

  // ---- Requests ----
  void GenerateCairndbRequest(uint32_t op, uint32_t objectType, const std::set<uint32_t>& vdbs,
                              const std::string& object, const Update& update) XAL_REQUIRES(_mutex);
  void GenerateNodeRequests(uint32_t op, DemuxNodeType type, const DemuxVdbMap& vdbs, const std::string& object,
                            const Update& update) XAL_REQUIRES(_mutex);
  void GenerateVdbRequest(uint32_t op, DemuxNodeType type, uint32_t vdb, const std::string& object,
                          const Update& update) XAL_REQUIRES(_mutex);
  void GenerateObjectVdbRequest(uint32_t op, uint32_t objectType, uint32_t vdb, const std::string& object,
                                const Update& update) XAL_REQUIRES(_mutex);
  void ForwardToAllVdbs(uint32_t op, uint32_t objectType, const Update& update) XAL_REQUIRES(_mutex);
  static std::string MakeChildSpanContext(const std::string& parent);

  // ---- Vdb propagation and SmartNIC demux records ----
  void UpdateChildrenVdb(const DemuxNode& parent, const DemuxVdbMap& change, bool add, const Update& update)
      XAL_REQUIRES(_mutex);
  void AddVdbToChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change, DemuxVdbMap& added,
                     const Update& update) XAL_REQUIRES(_mutex);
  void DelVdbFromChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change,
                       DemuxVdbMap& removed, const Update& update) XAL_REQUIRES(_mutex);
  void UpdateVdbForChildrenByParentCkey(const DemuxNode& parent, DemuxNodeType childType, const std::string& key,
                                        bool add, const Update& update) XAL_REQUIRES(_mutex);
  void UpdateNodeCkey(const DemuxNode& node, DemuxNodeType childType, DemuxIdSet oldKeys,
                      const DemuxIdSet& newKeys, const Update& update) XAL_REQUIRES(_mutex);
  void GenerateSmartnicDemuxMsg(DemuxNodeType type, const std::string& id, const DemuxVdbMap& vdbs, uint32_t op)
      XAL_REQUIRES(_mutex);
  void GenerateSmartnicDemuxMsgImpl(const std::string& id, uint32_t demuxType, const DemuxVdbMap& vdbs,
                                    uint32_t op) XAL_REQUIRES(_mutex);
  void GenerateSmartnicDemuxMsgForVif(const std::string& vifId, const DemuxVdbMap& vdbs, uint32_t op)
      XAL_REQUIRES(_mutex);
  static std::string GetSmartnicDemuxKey(const std::string& id, uint32_t demuxType);
  void UpdateDemuxResultByNode(const DemuxNode& node) XAL_REQUIRES(_mutex);
  // The record of a node that lost vdbs: rewritten with the vdbs left, deleted when none is.
  void RewriteSmartnicDemuxMsg(const DemuxNode& node) XAL_REQUIRES(_mutex);

  // ---- Node operations ----
  void InsertLogSwitchNode(DemuxNodeType type, const std::string& key,
                           const ostrad::xal::cairndb::LogSwitchConfigMsg& msg, const Update& update)
      XAL_REQUIRES(_mutex);
  void UpdateLogSwitchNode(const DemuxNode& node, const ostrad::xal::cairndb::LogSwitchConfigMsg& msg,
                           const Update& update) XAL_REQUIRES(_mutex);
  void InsertLogSwitchPortNode(DemuxNodeType type, const std::string& key,
                               const ostrad::xal::cairndb::LogSwitchPortConfigMsg& msg, const Update& update)
      XAL_REQUIRES(_mutex);
  void UpdateLogSwitchPortNode(const DemuxNode& node, const ostrad::xal::cairndb::LogSwitchPortConfigMsg& msg,
                               const Update& update) XAL_REQUIRES(_mutex);
  void InsertLogRouterNode(DemuxNodeType type, const std::string& key,
                           const ostrad::xal::cairndb::LogRouterConfigMsg& msg, const Update& update)
      XAL_REQUIRES(_mutex);
  void UpdateLogRouterNode(const DemuxNode& node, const ostrad::xal::cairndb::LogRouterConfigMsg& msg,
                           const Update& update) XAL_REQUIRES(_mutex);
  void InsertLogRouterPortNode(DemuxNodeType type, const std::string& key,
                               const ostrad::xal::cairndb::LogRouterPortConfigMsg& msg, const Update& update)
      XAL_REQUIRES(_mutex);
  void UpdateLogRouterPortNode(const DemuxNode& node, const ostrad::xal::cairndb::LogRouterPortConfigMsg& msg,
                               const Update& update) XAL_REQUIRES(_mutex);
  void InsertInnerNode(DemuxNodeType type, const std::string& key, const DemuxInnerKeys& keys, const char* text,
                       const Update& update) XAL_REQUIRES(_mutex);
  void UpdateInnerNode(const DemuxNode& node, const DemuxInnerKeys& keys, const char* text, const Update& update)
      XAL_REQUIRES(_mutex);
  // Moves the node to the parents of a new key of one parent type (an absent key is "").
  void UpdateNodePkey(const DemuxNode& node, DemuxNodeType parentType, const std::string& key, const Update& update)
      XAL_REQUIRES(_mutex);
  void UpdateNodeVdb(const DemuxNode& node, const DemuxVdbMap& oldVdbs, const DemuxVdbMap& newVdbs,
                     const Update& update) XAL_REQUIRES(_mutex);
  // Links the nodes that refer to a node about to be inserted by one of its child keys.
  void AttachChildren(DemuxNode& node) XAL_REQUIRES(_mutex);
  void DeleteNode(DemuxNodeType type, const std::string& key, const Update& update) XAL_REQUIRES(_mutex);
  // A leaf: linked under the parents of each (parent type, key), PUT to their vdbs, inserted.
  void AddLeafNode(DemuxNodeType type, const std::string& key,
                   const std::vector<std::pair<DemuxNodeType, std::string>>& parentKeys, const Update& update)
      XAL_REQUIRES(_mutex);
  // A leaf's new body, stamped and PUT to every vdb of the node.
  void RewriteLeafNode(const DemuxNode& node, const std::string& body, const Update& update) XAL_REQUIRES(_mutex);
  void InsertVtepGroupNode(DemuxNodeType type, const std::string& id, const ostrad::xal::cairndb::VtepGroupMsg& msg,
                           const Update& update) XAL_REQUIRES(_mutex);
  void InsertTransportNode(DemuxNodeType type, const std::string& key,
                           const ostrad::xal::cairndb::TransportNodeConfigMsg& msg, const Update& update)
      XAL_REQUIRES(_mutex);
  void UpdateTransportNode(const DemuxNode& node, const ostrad::xal::cairndb::TransportNodeConfigMsg& msg,
                           const Update& update) XAL_REQUIRES(_mutex);
  // A HOST_SWITCH node of one transport switch (not inserted): its zones, its vdb, its parent.
  DemuxNode BuildHostSwitchNode(const std::string& transportNode,
                                const ostrad::xal::cairndb::TransportSwitchMsg& transportSwitch) XAL_REQUIRES(_mutex);
  // A leaf that names its parent in an optional field: added, or moved to the field's parent
  // and rewritten.
  void SetFieldLeaf(DemuxNodeType type, const std::string& key, DemuxNodeType parentType,
                    const std::optional<std::string>& parentKey, const Update& update) XAL_REQUIRES(_mutex);
  // A leaf that its parents reference by its own id: added under each parent type, or rewritten.
  void SetReferencedLeaf(DemuxNodeType type, const std::string& key, std::initializer_list<DemuxNodeType> parentTypes,
                         const Update& update) XAL_REQUIRES(_mutex);
  // The frame of the handlers of referenced leaves: the lock, the first line, CLEAR and SET.
  void HandleReferencedLeaf(const char* firstLine, DemuxNodeType type, const std::string& key, uint32_t op,
                            std::initializer_list<DemuxNodeType> parentTypes, const Update& update);
  // The log texts of a table's whole-object path (del may be null).
  struct TableTexts {
    const char* add;
    const char* update;
    const char* del;
  };
  // A forwarding or ARP table set (added, or moved and rewritten) or cleared as a whole.
  void SetOrClearTable(DemuxNodeType type, const std::string& key, uint32_t op, const TableTexts& texts,
                       DemuxNodeType parentType, const std::optional<std::string>& parentKey, const Update& update)
      XAL_REQUIRES(_mutex);
  // A property record of a leaf's parent-key field (current: the field's bytes, "" when absent):
  // stores the new value (nullptr: clears it) and moves the node.
  void ApplyParentKeyRecord(const DemuxNode& node, DemuxNodeType parentType, const CairnDBUpdateMsg& record,
                            const std::string& current, const char* removedLine, const char* addedLine,
                            const std::function<void(const ostrad::xal::cairndb::UuidMsg*)>& store,
                            const Update& update) XAL_REQUIRES(_mutex);
  // The VIF attachment of a port, kept for the VIF's SmartNIC demux record.
  void SetVifAttachment(const std::string& port, const std::string& vif) XAL_REQUIRES(_mutex);
  // A port's SET names vif (or no VIF): the old VIF's record goes and the entry follows.
  void FollowVifAttachment(const DemuxNode& port, const std::string* vif) XAL_REQUIRES(_mutex);

  // ---- Full sync ----
  void FlushGlobalConfig(DemuxRequestList& out) XAL_REQUIRES(_mutex);
  void FlushDemuxedConfig(DemuxRequestList& out) XAL_REQUIRES(_mutex);
  // Remove the nodes, and the global objects, of every version below `current`.
  void DeleteNodeByOldVersion(uint32_t current) XAL_REQUIRES(_mutex);
  void DeleteGenericByOldVersion(uint32_t current) XAL_REQUIRES(_mutex);

  DemuxNodeTable _nodeTable XAL_GUARDED_BY(_mutex);
  DemuxGenericTable _genericTable XAL_GUARDED_BY(_mutex);
  boost::shared_ptr<ISNTable> _snTable;
  DemuxRequestList _pendingRequests XAL_GUARDED_BY(_mutex);
  xal::BasicMutex<boost::recursive_mutex> _mutex;
  std::unordered_map<std::string, std::string> _vifAttachments XAL_GUARDED_BY(_mutex);  // switch port id -> VIF id
  bool _channelUp XAL_GUARDED_BY(_mutex) = false;
  bool _initialFlushDone XAL_GUARDED_BY(_mutex) = false;
  std::atomic<uint32_t> _fullsyncVersion{0};
  boost::intrusive_ptr<IRtf> _rtf;

 private:
  void AppendFlushes(const std::vector<uint32_t>& types, const std::set<uint32_t>& vdbs, DemuxRequestList& out)
      XAL_REQUIRES(_mutex);
};

}  // namespace Havlo
