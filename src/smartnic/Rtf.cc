/*
 * Tracks two kinds of report from the host and its cards: which barriers each vdb has processed,
 * and which errors each component has. A new barrier opens a set of expected vdbs and an empty set
 * of marks per vertical; reports, local or from a card, fill the marks until both sets are equal,
 * and the writer is then told once. Marks are accepted only from expected vdbs, so comparing set
 * sizes is enough to detect completion. Errors are kept per component and vdb, and a new report
 * rewrites the component's joined list. Removing a vdb shrinks both sides and can itself complete
 * a barrier.
 */
#include "smartnic/Rtf.h"

#include "cairndb/decoder/PBOpType.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

unsigned long long Number(uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

Rtf::Rtf(IFanoutWriter& writer) : _writer(writer) {}

void Rtf::VerticalIdToString(uint32_t verticalId, std::string& text) {
  switch (verticalId) {
    case VERTICAL_ID_DFW:
      text = "VERTICAL_ID_DFW";
      return;
    case VERTICAL_ID_L3:
      text = "VERTICAL_ID_L3";
      return;
    case VERTICAL_ID_IDS:
      text = "VERTICAL_ID_IDS";
      return;
    default:
      text = "VERTICAL_ID_UNKNOW";
  }
}

void Rtf::ComponentIdToString(uint32_t componentId, std::string& text) {
  text = componentId == COMPONENT_ID_DFW_HAVLO ? "COMPONENT_ID_DFW_HAVLO" : "COMPONENT_ID_UNKNOWN";
}

// Opens a barrier for the given cards plus the host. With vdbIds {2, 3} the expected set is {1, 2,
// 3}; with no cards it is {1}, and the host's report alone completes it.
void Rtf::UpdateCairndbBarrier(const db::MonitorUpdateMsg& barrierUpdate, const std::set<uint32_t>& vdbIds) {
  db::BarrierMsg barrier;
  if (!barrier.ParseFromString(barrierUpdate.object_body()) || !barrier.has_barrier_number()) {
    HAVLO_LOG(kLogInfo, "RTF: Bad cairndb barrier");
    return;
  }
  const uint64_t number = barrier.barrier_number();
  xal::LockGuard lock(_mutex);
  // Checked before inserting, so a new number keeps the map at the limit: with 100 held, the
  // lowest is dropped and the new one makes 100 again. Later reports for the dropped barrier find
  // no entry and are ignored.
  if (_receivedBarrierMap.size() >= _maxReceivedBarrierMapSize) {
    const uint64_t least = _receivedBarrierMap.begin()->first;
    HAVLO_LOG(kLogInfo, "RTF: The size of _receivedBarrierMap %1 reaches the max %2, least barrier number %3",
              static_cast<unsigned long>(_receivedBarrierMap.size()), static_cast<unsigned long>(_maxReceivedBarrierMapSize),
              Number(least));
    _receivedBarrierMap.erase(least);
    _processedBarrierMap.erase(least);
  }
  HAVLO_LOG(kLogInfo, "RTF: Updating cairndb barrier: %1 to %2 vdbs", Number(number),
            static_cast<unsigned long>(vdbIds.size()));
  VdbSet& received = _receivedBarrierMap[number];
  // Assignment, not merging: a barrier number that arrives again gets the new recipients, and its
  // marks start from empty below.
  received = vdbIds;
  received.insert(kHostVdb);
  // Only these three verticals are awaited. HandleProcessedBarrier drops a report for any other,
  // and the barrier stays open until all three have completed.
  _processedBarrierMap[number] = {{VERTICAL_ID_DFW, {}}, {VERTICAL_ID_IDS, {}}, {VERTICAL_ID_L3, {}}};
}

void Rtf::HandleLocalProcessedBarrierMsg(uint32_t verticalId, uint64_t barrierNum) {
  HAVLO_LOG(kLogInfo, "RTF: HandleLocalProcessedBarrierMsg: vertical id %1 with barrierNum %2", verticalId,
            Number(barrierNum));
  HandleProcessedBarrier(verticalId, barrierNum, kHostVdb);
}

void Rtf::HandleLocalRuntimeErrorMsg(uint32_t componentId, const std::vector<db::RealizationErrorMsg>& errors) {
  HandleRuntimeErrorMsg(componentId, errors, kHostVdb);
}

// Adds one vdb's mark and closes what it completes. With {1, 2, 3} expected and {1, 2} marked, a
// report from 3 writes the vertical; a duplicate from 2 changes nothing, since the marks are a
// set.
void Rtf::HandleProcessedBarrier(uint32_t verticalId, uint64_t barrierNum, uint32_t vdbId) {
  xal::LockGuard lock(_mutex);
  auto received = _receivedBarrierMap.find(barrierNum);
  if (received == _receivedBarrierMap.end()) {
    HAVLO_LOG(kLogInfo, "RTF: Cannot find barrierNum %1 in _receivedBarrierMap", Number(barrierNum));
    return;
  }
  auto processed = _processedBarrierMap.find(barrierNum);
  if (processed == _processedBarrierMap.end()) {
    HAVLO_LOG(kLogInfo, "RTF: Cannot find barrierNum %1 in _processedBarrierMap", Number(barrierNum));
    return;
  }
  auto vertical = processed->second.find(verticalId);
  if (vertical == processed->second.end()) {
    HAVLO_LOG(kLogInfo, "RTF: Cannot find barrierNum %1 verticalId %2 in _processedBarrierMap", Number(barrierNum),
              verticalId);
    return;
  }
  HAVLO_LOG(kLogInfo, "RTF: BarrierNum %1 verticalId %2 vdbId %3 processed", Number(barrierNum), verticalId, vdbId);
  // Keeps the marks a subset of the expected vdbs. Without this test a stranger's mark could make
  // the sizes equal while an expected vdb was still missing.
  if (received->second.count(vdbId) != 0) {
    vertical->second.insert(vdbId);
  } else {
    HAVLO_LOG(kLogInfo, "RTF: vdbId %1 is not contained in _receivedBarrierMap!", vdbId);
  }
  if (vertical->second.size() != received->second.size()) return;
  HAVLO_LOG(kLogInfo, "RTF: All vdbs for barrierNum %1 verticalId %2 are processed", Number(barrierNum), verticalId);
  _writer.WriteProcessedBarrier(verticalId, barrierNum);
  // Removing the vertical makes its write happen once: a late or repeated report no longer finds
  // it and returns above.
  processed->second.erase(vertical);
  if (!processed->second.empty()) return;
  HAVLO_LOG(kLogInfo, "RTF: All verticalIds for barrierNum %1 are processed", Number(barrierNum));
  _processedBarrierMap.erase(processed);
  // Older barriers are done with this one: both of their entries go.
  while (!_receivedBarrierMap.empty() && _receivedBarrierMap.begin()->first <= barrierNum) {
    // Copied because the next erase destroys the node holding the key, which the second map still
    // needs. If 7 completes while 5 and 9 are open, 5 is dropped without a write and 9 stays.
    const uint64_t key = _receivedBarrierMap.begin()->first;
    HAVLO_LOG(kLogInfo, "RTF: Erase barrierNum %1 from _receivedBarrierMap", Number(key));
    _receivedBarrierMap.erase(_receivedBarrierMap.begin());
    _processedBarrierMap.erase(key);
  }
}

void Rtf::HandleProcessedBarrierUpdate(const db::MonitorUpdateMsg& update, uint32_t vdbId) {
  db::ProcessedBarrierOpMsg op;
  db::ProcessedBarrierMsg barrier;
  (void)op.ParseFromString(update.op_body());
  (void)barrier.ParseFromString(update.object_body());
  // Either field missing drops the report, since a default value could otherwise be taken for a
  // real vertical or barrier number.
  if (!barrier.has_vertical_id() || !barrier.has_barrier_number()) {
    HAVLO_LOG(kLogInfo,
              "RTF: Received error ProcessedBarrierMsg from vdbId %1 has_vertical_id: %2, has_barrier_num: %3", vdbId,
              barrier.has_vertical_id(), barrier.has_barrier_number());
    return;
  }
  HAVLO_LOG(kLogInfo, "RTF: Update PROCESSED_BARRIER (Operation %1): vertical id %2 with vdb %3",
            PBOpTypeToString(static_cast<uint32_t>(op.op().op())), barrier.vertical_id(), vdbId);
  HandleProcessedBarrier(barrier.vertical_id(), barrier.barrier_number(), vdbId);
}

void Rtf::HandleRuntimeErrorMsg(uint32_t componentId, const std::vector<db::RealizationErrorMsg>& errors,
                                uint32_t vdbId) {
  xal::LockGuard lock(_mutex);
  HAVLO_LOG(kLogInfo, "RTF: RealizationErrorMsg form componentId %1 vdbId %2", componentId, vdbId);
  // Replaces this vdb's previous list rather than adding to it, so an empty list clears its
  // errors. If vdb 1 holds one error and vdb 2 two, an empty report from 2 leaves one error to
  // write.
  _runtimeErrorMap[componentId][vdbId] = errors;
  WriteComponentErrors(componentId);
}

// Always hands over the component's full list, ordered by vdb number, and an empty one when no
// errors remain.
void Rtf::WriteComponentErrors(uint32_t componentId) {
  std::vector<db::RealizationErrorMsg> all;
  for (const auto& [vdb, errors] : _runtimeErrorMap[componentId]) all.insert(all.end(), errors.begin(), errors.end());
  _writer.WriteRuntimeStatus(componentId, all);
}

void Rtf::HandleRuntimeStatusUpdate(const db::MonitorUpdateMsg& update, uint32_t vdbId) {
  db::RuntimeStatusOpMsg op;
  db::RuntimeStatusMsg status;
  (void)op.ParseFromString(update.op_body());
  (void)status.ParseFromString(update.object_body());
  if (!status.has_component_id()) {
    HAVLO_LOG(kLogInfo, "RTF: Received RUNTIME_STATUS from vdbId %1 without component_id", vdbId);
    return;
  }
  HAVLO_LOG(kLogInfo, "RTF: Update RUNTIME_STATUS (Operation %1): %2 with vdb %3, error size %4",
            PBOpTypeToString(static_cast<uint32_t>(op.op().op())), status.component_id(), vdbId, status.errors_size());
  HandleRuntimeErrorMsg(status.component_id(), {status.errors().begin(), status.errors().end()}, vdbId);
}

// The expected sets keep the vdb, so open verticals wait for it again. Marks only shrink here, so
// nothing can become complete. Verticals already written are gone from the map, and a repeated
// mark for them is ignored.
void Rtf::FlushVdbReports(uint32_t vdbId) {
  if (vdbId == kHostVdb) return;
  HAVLO_LOG(kLogInfo, "RTF: Flushing ProcessedBarrierMsg and RuntimeErrorMsg reported by vdbId %1", vdbId);
  xal::LockGuard lock(_mutex);
  for (auto& [barrier, verticals] : _processedBarrierMap) {
    for (auto& [vertical, vdbs] : verticals) vdbs.erase(vdbId);
  }
  for (auto& [component, vdbs] : _runtimeErrorMap) vdbs.erase(vdbId);
}

// Unlike a flush, this also stops waiting for the vdb. With {1, 2, 3} expected and {1, 2} marked,
// deleting 3 makes both sets {1, 2}, and the vertical is written here because no further report
// may come to trigger it.
void Rtf::DeleteVdbId(uint32_t vdbId) {
  HAVLO_LOG(kLogInfo, "RTF: Deleting vdbId %1", vdbId);
  xal::LockGuard lock(_mutex);
  // Both maps are stripped completely before any sizes are compared; otherwise a barrier would be
  // judged with the vdb on one side only.
  for (auto& [barrier, vdbs] : _receivedBarrierMap) vdbs.erase(vdbId);
  for (auto& [barrier, verticals] : _processedBarrierMap) {
    for (auto& [vertical, vdbs] : verticals) vdbs.erase(vdbId);
  }
  for (auto processed = _processedBarrierMap.begin(); processed != _processedBarrierMap.end();) {
    const uint64_t barrier = processed->first;
    auto received = _receivedBarrierMap.find(barrier);
    if (received == _receivedBarrierMap.end()) {
      HAVLO_LOG(kLogInfo, "RTF: DeleteVdbId: cannot find barrierNum %1 in _receivedBarrierMap", Number(barrier));
      processed = _processedBarrierMap.erase(processed);
      continue;
    }
    auto& verticals = processed->second;
    for (auto vertical = verticals.begin(); vertical != verticals.end();) {
      if (vertical->second.size() != received->second.size()) {
        ++vertical;
        continue;
      }
      HAVLO_LOG(kLogInfo, "RTF: DeleteVdbId: all vdbs for barrierNum %1 verticalId %2 are processed", Number(barrier),
                vertical->first);
      _writer.WriteProcessedBarrier(vertical->first, barrier);
      vertical = verticals.erase(vertical);
    }
    ++processed;
  }
  // A second pass removes barriers with no vertical left. Only the finished barrier's own entries
  // go; lower numbers that still have open verticals stay.
  for (auto processed = _processedBarrierMap.begin(); processed != _processedBarrierMap.end();) {
    if (!processed->second.empty()) {
      ++processed;
      continue;
    }
    HAVLO_LOG(kLogInfo, "RTF: All verticalIds for barrierNum %1 are processed", Number(processed->first));
    // Must precede the erase below, which destroys the key used here.
    _receivedBarrierMap.erase(processed->first);
    processed = _processedBarrierMap.erase(processed);
  }
  for (auto& [component, vdbs] : _runtimeErrorMap) {
    // Components the vdb never reported on are not rewritten. The write looks up a key that
    // already exists, so it inserts nothing into the map being walked.
    if (vdbs.erase(vdbId) == 0) continue;
    HAVLO_LOG(kLogInfo, "RTF: DeleteVdbId: Clear runtime error reported by component %1, vdbId %2", component, vdbId);
    WriteComponentErrors(component);
  }
}

// The counters count rows, not barriers: a barrier expected from three vdbs adds 3 to received. A
// vertical without marks or a vdb with an empty error list gives no row.
void Rtf::GetRtfTable(std::list<RtfTableRow>& rows) {
  xal::LockGuard lock(_mutex);
  const std::string na = "N/A";
  unsigned long received = 0, processed = 0, errors = 0;
  for (const auto& [barrier, vdbs] : _receivedBarrierMap) {
    for (uint32_t vdb : vdbs) {
      rows.push_back({"ReceivedBarrierMap", std::to_string(barrier), na, na, std::to_string(vdb), na});
      ++received;
    }
  }
  for (const auto& [barrier, verticals] : _processedBarrierMap) {
    for (const auto& [vertical, vdbs] : verticals) {
      std::string text;
      VerticalIdToString(vertical, text);
      for (uint32_t vdb : vdbs) {
        rows.push_back({"ProcessedBarrierMap", std::to_string(barrier), text, na, std::to_string(vdb), na});
        ++processed;
      }
    }
  }
  for (const auto& [component, vdbs] : _runtimeErrorMap) {
    std::string text;
    ComponentIdToString(component, text);
    for (const auto& [vdb, list] : vdbs) {
      for (const db::RealizationErrorMsg& e : list) {
        rows.push_back({"RuntimeErrorMap", na, na, text, std::to_string(vdb), e.DebugString()});
        ++errors;
      }
    }
  }
  HAVLO_LOG(kLogInfo, "RTF: Get RTF table receivedBarrierMapSize %1, processedBarrierMapSize %2, runtimeErrorMapSize %3.",
            received, processed, errors);
}

}  // namespace Havlo
