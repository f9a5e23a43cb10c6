// Full-sync versions, the one-time flush of the card vdbs, the clean-up of what a full sync did
// not refresh, and the hand-over of the pending requests at each barrier.
#include "cairndb/decoder/PBOpType.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace log = demux_log;

namespace {

// Passed where a helper wants the update behind a change: the clean-up below is set off by a
// barrier, not by a received object.
const ostrad::xal::cairndb::MonitorUpdateMsg kNoUpdate;

}  // namespace

void Demux::ChannelStatusChangeCB(bool up) {
  xal::LockGuard lock(_mutex);
  // Only the change from down to up starts a new version; a repeated up report leaves it alone.
  if (up && !_channelUp) {
    // fetch_add returns the value before the addition, hence the + 1: from 4 the counter goes to 5
    // and 5 is logged.
    const uint32_t version = _fullsyncVersion.fetch_add(1) + 1;
    HAVLO_LOG(kLogInfo, "Demux: Cairndb channel turns to up, change fullsync version to %1", version);
  }
  _channelUp = up;
}

void Demux::HandleBarrier(bool fullSync, ICairndbClient* client) {
  xal::LockGuard lock(_mutex);
  if (fullSync) {
    if (!_initialFlushDone) {
      // The flushes go first: the database empties every object of a flushed type, so flushes
      // after the transaction's puts would wipe what they just wrote.
      DemuxRequestList flushes;
      FlushGlobalConfig(flushes);
      FlushDemuxedConfig(flushes);
      // Splicing at the front keeps both orders: flushes F1, F2 and pending P1, P2 become F1, F2,
      // P1, P2.
      _pendingRequests.splice(_pendingRequests.begin(), flushes);
      _initialFlushDone = true;
    }
    const uint32_t current = _fullsyncVersion.load();
    // The clean-up comes before the hand-over, so that what it adds to the pending requests leaves
    // with this barrier.
    DeleteNodeByOldVersion(current);
    DeleteGenericByOldVersion(current);
  }
  if (client != nullptr) client->WriteMessageList(std::move(_pendingRequests));
  // A moved-from list has no promised content, so it is emptied explicitly. With no client the
  // requests are discarded here.
  _pendingRequests.clear();
}

// Makes one request per object type, naming all the vdbs: 3 types and 2 vdbs give 3 requests with
// 2 vdb ids each.
void Demux::AppendFlushes(const std::vector<uint32_t>& types, const std::set<uint32_t>& vdbs, DemuxRequestList& out) {
  for (uint32_t type : types) {
    ostrad::xal::cairndb::ModifyRequestMsg request;
    ostrad::xal::cairndb::FlushMsg* flush = request.add_modify()->mutable_flush_msg();
    flush->set_object_type(type);
    for (uint32_t vdb : vdbs) {
      HAVLO_LOG(kLogInfo, "Demux: Generate flush message with cairndb type %1, vdb %2.", type, vdb);
      flush->add_vdb_ids(vdb);
    }
    out.push_back(std::move(request));
  }
}

void Demux::FlushGlobalConfig(DemuxRequestList& out) {
  std::set<uint32_t> vdbs;
  _snTable->GetAllVdbIds(vdbs);
  // With no vdbs no request is made, rather than flushes that name none.
  if (vdbs.empty()) {
    HAVLO_LOG(kLogDebug, "Demux: Flush global config with empty vdb map.");
    return;
  }
  HAVLO_LOG(kLogDebug, "Demux: Flush global config.");
  AppendFlushes(kGlobalObjectTypes, vdbs, out);
}

void Demux::FlushDemuxedConfig(DemuxRequestList& out) {
  std::set<uint32_t> vdbs;
  _snTable->GetAllVdbIds(vdbs);
  if (vdbs.empty()) {
    HAVLO_LOG(kLogDebug, "Demux: Flush demuxed config with empty vdb map.");
    return;
  }
  HAVLO_LOG(kLogDebug, "Demux: Flush demuxed config.");
  AppendFlushes(kDemuxedObjectTypes, vdbs, out);
}

void Demux::DeleteNodeByOldVersion(uint32_t current) {
  HAVLO_LOG(kLogDebug, "Demux: Delete node by old version %1", current - 1);
  // OlderThan returns copied keys, not pointers or iterators, so erasing nodes inside the loop is
  // possible. With current at 5, nodes of version 4 and below are taken.
  for (const DemuxNodeKey& key : _nodeTable.OlderThan(current)) {
    const DemuxNode* node = _nodeTable.Find(key.first, key.second);
    if (node == nullptr) continue;
    if (node->type == NODE_TRANSPORT_NODE_CONFIG) {
      // A transport node is in every card vdb rather than in vdbs of its own.
      std::set<uint32_t> vdbs;
      _snTable->GetAllVdbIds(vdbs);
      GenerateCairndbRequest(PB_OP_CLEAR, GetObjectType(node->type), vdbs, node->message, kNoUpdate);
    } else {
      GenerateNodeRequests(PB_OP_CLEAR, node->type, node->vdbs, node->message, kNoUpdate);
    }
    GenerateSmartnicDemuxMsg(node->type, node->id, node->vdbs, PB_OP_CLEAR);
    if (node->type == NODE_LOG_SWITCH_PORT_CONFIG) _vifAttachments.erase(node->id);
    // The links are undone while the node is still stored, because these calls read its parents,
    // children and vdbs.
    UpdateParentsChildSet(*node, false);
    UpdateChildrenParentSet(*node, false);
    UpdateChildrenVdb(*node, node->vdbs, false, kNoUpdate);
    HAVLO_LOG(kLogInfo, "Demux: Delete node with type %1, id %2, version %3", static_cast<int32_t>(node->type),
              log::Id(node->id, node->type), node->version);
    // Has to be last: node points into the table and is gone after this.
    _nodeTable.Erase(*node);
  }
}

void Demux::DeleteGenericByOldVersion(uint32_t current) {
  auto& byVersion = _genericTable.get<1>();
  // Entries of the current version lie at or after this bound and stay. Erasing entries before it
  // does not invalidate it.
  const auto end = byVersion.lower_bound(current);
  for (auto it = byVersion.begin(); it != end;) {
    // Sent before the erase, which destroys the stored update that is read here.
    ForwardToAllVdbs(PB_OP_CLEAR, static_cast<uint32_t>(it->objectType), it->update);
    it = byVersion.erase(it);
  }
}

}  // namespace Havlo
