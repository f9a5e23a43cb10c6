// Havlo::Demux: the demultiplexer of a SmartNIC host. It keeps a graph of the configuration
// objects the host receives, works out from the host switches and the backing table which card
// vdbs need each object, and queues the database requests that write the objects there (and the
// SmartNIC demux records, type 218, into vdb 1) until the next barrier of the main vdb hands them
// to the database client.
//
// Contract:
// - Every public operation takes the Demux's own recursive mutex for its whole run; the
//   protected operations run only under it (from the public ones, or from a test's subclass
//   holding no other thread's attention). The backing table's and the tracker's locks are taken
//   inside that mutex.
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
#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <unordered_map>

#include "cairndb/ICairndbClient.h"
#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/RefCounted.h"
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

// The object types flushed from the card vdbs at the first full sync, in flush order.
extern const std::vector<uint32_t> kDemuxedObjectTypes;  // 18, the object types of the node types
extern const std::vector<uint32_t> kGlobalObjectTypes;   // 26

class Demux : public xal::RefCounted<Demux, xal::IRefCountable> {
 public:
  static constexpr uint32_t kSmartnicDemuxObjectType = 218;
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

  // ---- Global objects ----
  void DemuxGeneric(uint32_t objectType, uint32_t op, const std::string& key,
                    const ostrad::xal::cairndb::MonitorUpdateMsg& update);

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

  uint32_t FullsyncVersion() const { return _fullsyncVersion.load(); }

 protected:
  using Update = ostrad::xal::cairndb::MonitorUpdateMsg;

  // ---- Graph ----
  bool GetParents(DemuxNodeType childType, const std::string& childId, DemuxNodeType parentType,
                  const std::string& parentKey, bool link, DemuxTypeIdMap& parents, DemuxVdbMap& vdbs);
  void UpdateParentsChildSet(const DemuxNode& node, bool add);
  void UpdateChildrenParentSet(const DemuxNode& node, bool add);
  void UpdateChildrenByCkey(const DemuxNode& parent, DemuxNodeType childType, const std::string& key, bool add);

  // ---- Requests ----
  void GenerateCairndbRequest(uint32_t op, uint32_t objectType, const std::set<uint32_t>& vdbs,
                              const std::string& object, const Update& update);
  void GenerateNodeRequests(uint32_t op, DemuxNodeType type, const DemuxVdbMap& vdbs, const std::string& object,
                            const Update& update);
  void GenerateVdbRequest(uint32_t op, DemuxNodeType type, uint32_t vdb, const std::string& object,
                          const Update& update);
  void GenerateObjectVdbRequest(uint32_t op, uint32_t objectType, uint32_t vdb, const std::string& object,
                                const Update& update);
  void ForwardToAllVdbs(uint32_t op, uint32_t objectType, const Update& update);
  static std::string MakeChildSpanContext(const std::string& parent);

  // ---- Vdb propagation and SmartNIC demux records ----
  void UpdateChildrenVdb(const DemuxNode& parent, const DemuxVdbMap& change, bool add, const Update& update);
  void AddVdbToChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change, DemuxVdbMap& added,
                     const Update& update);
  void DelVdbFromChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change,
                       DemuxVdbMap& removed, const Update& update);
  void UpdateVdbForChildrenByParentCkey(const DemuxNode& parent, DemuxNodeType childType, const std::string& key,
                                        bool add, const Update& update);
  void UpdateNodeCkey(const DemuxNode& node, DemuxNodeType childType, DemuxIdSet oldKeys,
                      const DemuxIdSet& newKeys, const Update& update);
  void GenerateSmartnicDemuxMsg(DemuxNodeType type, const std::string& id, const DemuxVdbMap& vdbs, uint32_t op);
  void GenerateSmartnicDemuxMsgImpl(const std::string& id, uint32_t demuxType, const DemuxVdbMap& vdbs,
                                    uint32_t op);
  void GenerateSmartnicDemuxMsgForVif(const std::string& vifId, const DemuxVdbMap& vdbs, uint32_t op);
  static std::string GetSmartnicDemuxKey(const std::string& id, uint32_t demuxType);
  void UpdateDemuxResultByNode(const DemuxNode& node);
  // The record of a node that lost vdbs: rewritten with the vdbs left, deleted when none is.
  void RewriteSmartnicDemuxMsg(const DemuxNode& node);

  // ---- Full sync ----
  void FlushGlobalConfig(DemuxRequestList& out);
  void FlushDemuxedConfig(DemuxRequestList& out);
  // Remove the nodes, and the global objects, of every version below `current`.
  void DeleteNodeByOldVersion(uint32_t current);
  void DeleteGenericByOldVersion(uint32_t current);

  DemuxNodeTable _nodeTable;
  DemuxGenericTable _genericTable;
  boost::shared_ptr<ISNTable> _snTable;
  DemuxRequestList _pendingRequests;
  boost::recursive_mutex _mutex;
  std::unordered_map<std::string, std::string> _vifAttachments;  // switch port id -> VIF id
  bool _channelUp = false;
  bool _initialFlushDone = false;
  std::atomic<uint32_t> _fullsyncVersion{0};
  boost::intrusive_ptr<IRtf> _rtf;

 private:
  void AppendFlushes(const std::vector<uint32_t>& types, const std::set<uint32_t>& vdbs, DemuxRequestList& out);
};

}  // namespace Havlo
