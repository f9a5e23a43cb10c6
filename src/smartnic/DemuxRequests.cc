// The Demux's database requests, its table of global objects and the merging of repeated
// property records.
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <map>
#include <utility>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"
#include "runtime/TypeNames.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

const std::vector<uint32_t> kDemuxedObjectTypes = {1, 2, 56, 162, 27, 28, 3, 4, 49, 82, 189, 176, 154, 12, 151, 150, 179, 200};
const std::vector<uint32_t> kGlobalObjectTypes = {5,  6,  22, 23, 105, 31,  129, 174, 29,  30,  32,  108, 109,
                                                  140, 141, 110, 136, 72, 63, 69, 64, 68, 128, 195, 214, 130};

namespace {

// The vdbs of a put or delete and the child span context the requests built for an update carry.
template <class Msg>
void FillVdbsAndContext(Msg& m, const char* vdbLine, const char* traceLine, uint32_t objectType,
                        const std::set<uint32_t>& vdbs, const db::MonitorUpdateMsg& update, const std::string& child) {
  // A set yields each vdb id once and in ascending order, so {7, 3} is logged and added as 3, then
  // 7.
  for (uint32_t vdb : vdbs) {
    HAVLO_LOG(kLogInfo, vdbLine, objectType, vdb);
    m.add_vdb_ids(vdb);
  }
  if (!update.has_span_context()) return;
  // Taking the mutable field already marks it present. An update that has a span context therefore
  // gives a request that has one too, with default ids when no child context could be made.
  db::SpanContextMsg& ctx = *m.mutable_span_context();
  // A failed parse can leave some fields filled in, so the context is cleared rather than sent
  // half read.
  if (!child.empty() && !ctx.ParseFromString(child)) ctx.Clear();
  HAVLO_LOG(kLogDebug, traceLine, static_cast<unsigned long>(ctx.trace_id_high()),
            static_cast<unsigned long>(ctx.trace_id_low()), static_cast<unsigned long>(ctx.span_id()),
            static_cast<unsigned long>(ctx.parent_span_id()));
}

// The order of the arguments does not matter, but the pairs do not mix: update cancels delete and
// append cancels remove, while update and remove are not opposites.
bool Opposite(uint32_t a, uint32_t b) {
  return (a == OPERATION_UPDATE && b == OPERATION_DELETE) || (a == OPERATION_DELETE && b == OPERATION_UPDATE) ||
         (a == OPERATION_APPEND && b == OPERATION_REMOVE) || (a == OPERATION_REMOVE && b == OPERATION_APPEND);
}

}  // namespace

// Queues at most one request, holding one modification for all the given vdbs. The meaning of
// object depends on op: for a clear it becomes the key of the delete, for a set it becomes the
// body of the put. Each early return leaves the queue as it was.
void Demux::GenerateCairndbRequest(uint32_t op, uint32_t objectType, const std::set<uint32_t>& vdbs,
                                   const std::string& object, const Update& update) {
  HAVLO_LOG(kLogDebug, "Demux: Generate cairndb request with cairndb type %1, op %2.", objectType,
            PBOpTypeToString(op));
  if (vdbs.empty()) {
    HAVLO_LOG(kLogDebug, "Demux: Generate cairndb request with empty vdb Set.");
    return;
  }
  if (objectType == 0) return;
  if (op != PB_OP_SET && op != PB_OP_CLEAR) {
    // A request without a modification would make the database refuse the whole barrier's list.
    HAVLO_LOG(kLogDebug, "Demux: No cairndb request for cairndb type %1, op %2.", objectType, PBOpTypeToString(op));
    return;
  }
  // Made once per request. It stays empty when the update has no context or when
  // MakeChildSpanContext declines.
  const std::string child = update.has_span_context() ? MakeChildSpanContext(update.span_context().SerializeAsString())
                                                      : std::string();
  db::ModifyRequestMsg request;
  db::ModifyMsg* modify = request.add_modify();
  if (op == PB_OP_CLEAR) {
    db::DeleteMsg& del = *modify->mutable_delete_msg();
    del.mutable_object()->set_object_type(objectType);
    del.mutable_object()->set_key(object);
    FillVdbsAndContext(del, "Demux: Generate delete cairndb request with cairndb type %1, vdb %2.",
                       "Demux: delete msg to cairndb with workflow tracing info: high trace id %1, low trace id %2, "
                       "span id %3, parent id %4",
                       objectType, vdbs, update, child);
  } else {
    db::PutMsg& put = *modify->mutable_put_msg();
    put.mutable_object()->set_object_type(objectType);
    put.mutable_object()->set_object_body(object);
    FillVdbsAndContext(put, "Demux: Generate put cairndb request with cairndb type %1, vdb %2.",
                       "Demux: put msg to cairndb with workflow tracing info: high trace id %1, low trace id %2, "
                       "span id %3, parent id %4",
                       objectType, vdbs, update, child);
  }
  _pendingRequests.push_back(std::move(request));
}

void Demux::GenerateNodeRequests(uint32_t op, DemuxNodeType type, const DemuxVdbMap& vdbs, const std::string& object,
                                 const Update& update) {
  // Host switch nodes serve as parents in the node table and get no database request of their own.
  if (type == NODE_HOST_SWITCH) return;
  std::set<uint32_t> ids;
  // Just the vdb ids matter here; the values stored with them in the map are ignored.
  for (const auto& entry : vdbs) ids.insert(entry.first);
  GenerateCairndbRequest(op, GetObjectType(type), ids, object, update);
}

void Demux::GenerateVdbRequest(uint32_t op, DemuxNodeType type, uint32_t vdb, const std::string& object,
                               const Update& update) {
  // Vdb 0 stands for no vdb, so nothing is queued for it. The one-entry map below can have an
  // empty value because GenerateNodeRequests reads the ids alone.
  if (vdb == 0) return;
  GenerateNodeRequests(op, type, DemuxVdbMap{{vdb, {}}}, object, update);
}

void Demux::GenerateObjectVdbRequest(uint32_t op, uint32_t objectType, uint32_t vdb, const std::string& object,
                                     const Update& update) {
  if (vdb == 0) return;
  GenerateCairndbRequest(op, objectType, {vdb}, object, update);
}

void Demux::ForwardToAllVdbs(uint32_t op, uint32_t objectType, const Update& update) {
  std::set<uint32_t> vdbs;
  _snTable->GetAllVdbIds(vdbs);
  GenerateCairndbRequest(op, objectType, vdbs, update.object_body(), update);
  // This runs after the barrier's request has been queued, and also when there are no vdbs and
  // nothing was queued.
  if (objectType == ObjType::BARRIER && op == PB_OP_SET && _rtf) _rtf->UpdateCairndbBarrier(update, vdbs);
}

std::string Demux::MakeChildSpanContext(const std::string& parent) {
  bool configured = false;
  boost::shared_ptr<xal::wft::Tracer> tracer;
  {
    // The flag and the tracer pointer are copied under one shared lock, so they belong to the same
    // state. The lock is released before any parsing starts.
    xal::SharedLock<xal::wft::TracerMutex> lock(xal::wft::WorkflowUtil::rwLock_);
    configured = xal::wft::WorkflowUtil::trace_config_.load() != 0;
    tracer = xal::wft::WorkflowUtil::tracer_;
  }
  // An empty result means no child context. The empty parent is tested here because protobuf can
  // parse an empty string successfully, which would give a context with default ids.
  if (!configured || !tracer || parent.empty()) return {};
  db::SpanContextMsg in;
  if (!in.ParseFromString(parent)) return {};
  xal::wft::TraceInfo from{in.trace_id_high(), in.trace_id_low(), in.span_id(), 1};
  xal::wft::TraceInfo child;
  if (!xal::wft::WorkflowUtil::GetCurTraceInfo(from, &child)) return {};
  db::SpanContextMsg out;
  out.set_trace_id_low(child.traceIdLow);
  out.set_trace_id_high(child.traceIdHigh);
  out.set_span_id(child.spanId);
  // The child points at the span it came from, not at that span's own parent: incoming span 7 with
  // parent 3 gives a child whose parent is 7.
  out.set_parent_span_id(in.span_id());
  out.set_flags(child.flags);
  return out.SerializeAsString();
}

void Demux::DemuxGeneric(uint32_t objectType, uint32_t op, const std::string& key, const Update& update) {
  // The lock is held through the forwarding at the end, so requests are queued in the same order
  // as the table changes.
  xal::LockGuard lock(_mutex);
  auto& byKey = _genericTable.get<0>();
  auto found = byKey.find(std::make_tuple(static_cast<int32_t>(objectType), key));
  if (op == PB_OP_CLEAR) {
    // Clearing a key that is not in the table changes nothing here, yet the clear is still
    // forwarded below.
    if (found != byKey.end()) byKey.erase(found);
  } else if (op == PB_OP_SET) {
    const uint32_t version = _fullsyncVersion.load();
    if (found != byKey.end()) {
      // Elements of a multi-index container are const through its iterators. Going through modify
      // lets the container keep its indexes in step with the new values.
      byKey.modify(found, [&](DemuxGenericObject& o) {
        o.update = update;
        o.version = version;
      });
    } else {
      byKey.insert(DemuxGenericObject{static_cast<int32_t>(objectType), key, update, version});
    }
  }
  ForwardToAllVdbs(op, objectType, update);
}

void Demux::MergeRepeatedMessages(std::list<CairnDBUpdateMsg>& msgList) {
  HAVLO_LOG(kLogDebug, "Demux: MergeRepeatedMessages with msgList size %1", static_cast<unsigned long>(msgList.size()));
  using Pair = std::pair<std::string, std::string>;
  // Holds, for each object id and value, the latest record still in the list. List iterators stay
  // valid while other elements are erased, which is what allows them to be stored here.
  std::map<Pair, std::list<CairnDBUpdateMsg>::iterator> kept;
  for (auto it = msgList.begin(); it != msgList.end();) {
    Pair pair{it->objectId, it->propertyValue};
    auto k = kept.find(pair);
    if (k == kept.end()) {
      kept.emplace(std::move(pair), it);
      ++it;
      continue;
    }
    // Opposite records for the same object and value cancel out, so an append of X followed by a
    // remove of X takes both out of the list.
    if (Opposite(k->second->operation, it->operation)) {
      HAVLO_LOG(kLogDebug, "Demux: merge %1 msg (object id %2) property %3 operation %4",
                ObjTypeToString(it->objectType), log::Uuid(it->objectId), PropertyTypeToString(it->propertyType),
                it->operation);
      // The earlier record must be erased while k is still valid, since k holds its position. It
      // always lies before the current one, so the loop's iterator is unaffected.
      msgList.erase(k->second);
      // With the pair forgotten, a third record starts afresh: append, remove, append leaves the
      // last append.
      kept.erase(k);
      it = msgList.erase(it);
      continue;
    }
    // A repeated operation is reported, but both records stay in the list.
    if (k->second->operation == it->operation) {
      HAVLO_LOG(kLogError, "Demux: find the same cairndb update %1 msg (object id %2) property %3 operation %4",
                ObjTypeToString(it->objectType), log::Uuid(it->objectId), PropertyTypeToString(it->propertyType),
                it->operation)
          .AddTag("errorCode:LCP00028");
    }
    // From here on, a later opposite record is matched against the nearest earlier one.
    k->second = it;
    ++it;
  }
  HAVLO_LOG(kLogDebug, "Demux: After MergeRepeatedMessages, msgList size %1",
            static_cast<unsigned long>(msgList.size()));
}

}  // namespace Havlo
