// Havlo::Rtf: the realisation-barrier tracker of a SmartNIC host. A barrier of the host's vdb is
// reported processed, per vertical, once the host (vdb 1) and every card vdb it was sent to have
// processed it; the realisation errors of one component are written as the lists of every vdb
// together.
//
// Contract: every operation holds the tracker's recursive mutex (a bad barrier is dropped, and
// the flush logs, before it); under it the tracker calls only the logger and its writer, whose
// lock is a leaf. Callers: the demultiplexer (barriers, forgotten vdbs), the multiplexer (card
// reports, flushes), the apps' threads through the database client (local reports) and the CLI.
// Barriers are keyed by their full 64-bit number.
#pragma once

#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "smartnic/DemuxPeers.h"
#include "smartnic/FanoutRows.h"
#include "smartnic/FanoutWriter.h"

namespace Havlo {

class Rtf : public xal::RefCounted<Rtf, IRtf> {
 public:
  enum VerticalId : uint32_t { VERTICAL_ID_DFW = 1, VERTICAL_ID_L3 = 3, VERTICAL_ID_IDS = 10 };
  enum ComponentId : uint32_t { COMPONENT_ID_DFW_HAVLO = 1 };
  static constexpr uint32_t kHostVdb = 1;
  static constexpr size_t kMaxReceivedBarrierMapSize = 100;

  // The writer must outlive the tracker.
  explicit Rtf(IFanoutWriter& writer);
  Rtf(const Rtf&) = delete;
  Rtf& operator=(const Rtf&) = delete;

  void UpdateCairndbBarrier(const ostrad::xal::cairndb::MonitorUpdateMsg& barrierUpdate,
                            const std::set<uint32_t>& vdbIds) override;
  void DeleteVdbId(uint32_t vdbId) override;

  void HandleLocalProcessedBarrierMsg(uint32_t verticalId, uint64_t barrierNum);
  void HandleLocalRuntimeErrorMsg(uint32_t componentId,
                                  const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors);
  void HandleProcessedBarrierUpdate(const ostrad::xal::cairndb::MonitorUpdateMsg& update, uint32_t vdbId);
  void HandleRuntimeStatusUpdate(const ostrad::xal::cairndb::MonitorUpdateMsg& update, uint32_t vdbId);
  void HandleProcessedBarrier(uint32_t verticalId, uint64_t barrierNum, uint32_t vdbId);
  void HandleRuntimeErrorMsg(uint32_t componentId,
                             const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors, uint32_t vdbId);
  // Forgets what the card vdb reported, before its full sync delivers it again: its processed
  // marks and its error lists. Nothing is written; the host's own reports are never flushed.
  void FlushVdbReports(uint32_t vdbId);
  void GetRtfTable(std::list<RtfTableRow>& rows);

  static void VerticalIdToString(uint32_t verticalId, std::string& text);
  static void ComponentIdToString(uint32_t componentId, std::string& text);

 private:
  using VdbSet = std::set<uint32_t>;
  // Writes the concatenated lists of every vdb under the component.
  void WriteComponentErrors(uint32_t componentId) XAL_REQUIRES(_mutex);

  xal::BasicMutex<boost::recursive_mutex> _mutex XAL_ACQUIRED_AFTER(processMutex);
  std::map<uint64_t, VdbSet> _receivedBarrierMap XAL_GUARDED_BY(_mutex);
  std::map<uint64_t, std::map<uint32_t, VdbSet>> _processedBarrierMap XAL_GUARDED_BY(_mutex);
  std::map<uint32_t, std::map<uint32_t, std::vector<ostrad::xal::cairndb::RealizationErrorMsg>>> _runtimeErrorMap
      XAL_GUARDED_BY(_mutex);
  IFanoutWriter& _writer;
  size_t _maxReceivedBarrierMapSize = kMaxReceivedBarrierMapSize;
};

}  // namespace Havlo
