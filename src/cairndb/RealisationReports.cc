// What apps report back to the database (processed barriers, runtime statuses) and the few
// objects they own there (L7 value, service-VM status, duplicate-address-detection state), with
// the builders of their requests and the thin forwarders to the library and the profile service.
#include <boost/thread/locks.hpp>

#include "cairndb/CairndbClient.h"
#include "cairndb/ReportBuilders.h"
#include "platform/cairndb/Requests.h"
#include "platform/upm/UPMService.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Vdb 0 gives an empty list and vdb 5 gives {5}, so a node whose main vdb is still 0 sends a
// request that names no vdb instead of one addressed to vdb 0.
std::vector<uint32_t> VdbList(int32_t vdbId) {
  if (vdbId == 0) return {};
  return {static_cast<uint32_t>(vdbId)};
}

// The realisation tracker of a SmartNIC host's fan-out, when it has one.
RealisationSink* TrackerOf(const boost::shared_ptr<SmartNicFanout>& fanout) {
  // A cross-cast, since SmartNicFanout does not derive from RealisationSink. It yields null both
  // without a fan-out and when the fan-out's object does not implement the sink, so callers test
  // the result first.
  return dynamic_cast<RealisationSink*>(fanout.get());
}

}  // namespace

void BuildProcessedBarrierPut(db::ModifyRequestMsg& out, uint32_t verticalId, uint64_t barrierNum, int32_t vdbId) {
  db::ProcessedBarrierMsg barrier;
  barrier.set_vertical_id(verticalId);
  barrier.set_barrier_number(barrierNum);
  out = xal::cairndb::PutRequest(barrier, VdbList(vdbId));
}

// An empty error vector still yields a request, holding a status with the component id and no
// error entries, so a component without errors is reported too.
void BuildRuntimeStatusPut(db::ModifyRequestMsg& out, uint32_t componentId,
                           const std::vector<db::RealizationErrorMsg>& errors, int32_t vdbId) {
  db::RuntimeStatusMsg status;
  status.set_component_id(componentId);
  for (const db::RealizationErrorMsg& e : errors) *status.add_errors() = e;
  out = xal::cairndb::PutRequest(status, VdbList(vdbId));
}

// The id is constant, so each call addresses the same object, and no vdb list is passed.
void BuildLcpL7Put(db::ModifyRequestMsg& out, uint64_t value) {
  db::LcpL7Msg l7;
  l7.mutable_id()->set_hi(0);
  l7.mutable_id()->set_lo(1);
  l7.set_value(value);
  out = xal::cairndb::PutRequest(l7);
}

void BuildSiServiceVmStatusPut(db::ModifyRequestMsg& out, const std::string& id, bool status) {
  db::SiServiceVmStatusMsg vm;
  vm.set_id(id);
  vm.set_status(status);
  out = xal::cairndb::PutRequest(vm);
}

void BuildSiServiceVmStatusDelete(db::ModifyRequestMsg& out, const std::string& id) {
  db::SiServiceVmStatusMsg key;
  key.set_id(id);
  key.set_status(false);
  out = xal::cairndb::DeleteRequest(key);
}

void BuildDadStatePut(db::ModifyRequestMsg& out, const db::LogRouterPortDadStateMsg& state) {
  out = xal::cairndb::PutRequest(state);
}

void BuildDadStateDelete(db::ModifyRequestMsg& out, const db::LogRouterPortDadStateMsg& key) {
  out = xal::cairndb::DeleteRequest(key);
}

void BuildDadStateRemovePatch(db::ModifyRequestMsg& out, const db::LogRouterPortDadStateMsg& msg) {
  // The database pairs the n-th entry operation with the n-th entry of the object: one REMOVE
  // per entry given, so that none of them stays behind.
  db::LogRouterPortDadStateOpMsg op;
  // The count has a floor of one: a message with three entries gives three REMOVE marks, while a
  // message without entries still gives one.
  const int count = msg.entries_size() > 1 ? msg.entries_size() : 1;
  for (int i = 0; i < count; ++i) op.add_entries()->mutable_op()->set_op(db::OpMsg::REMOVE);
  out = xal::cairndb::PatchRequest(op, msg);
}

// Routes a report by persona: a SmartNIC host hands it to its tracker, a card stores it and writes
// it if it may, and any other node writes it at once. The id is reinterpreted as unsigned, so -1
// would become 4294967295.
void CairndbClient::UpdateProcessedBarrier(int32_t verticalId, uint64_t barrierNum) {
  const uint32_t vertical = static_cast<uint32_t>(verticalId);
  switch (persona_) {
    case kPersonaSmartnicHost:
      // The host writes nothing itself here; without a tracker the report is dropped.
      if (RealisationSink* tracker = TrackerOf(smartNic)) tracker->HandleLocalProcessedBarrierMsg(vertical, barrierNum);
      return;
    case kPersonaSmartnic: {
      // Kept while the card cannot write: the activation flush writes the latest one.
      xal::LockGuard lock(cardReports.mutex);
      // Stored before the write check, one value per vertical: barrier 7 followed by 9 leaves 9.
      // The lock is held across the store, the check and the write. Because smartnicActive also
      // changes under this mutex, a report is either in the map when the activation flush replays
      // it or arrives after the card became active.
      cardReports.barriers[vertical] = barrierNum;
      if (!CardWrites()) return;
      HAVLO_LOG(kLogInfo, "CairndbClient: Update processed barrier update with main vdb[%1], verticalId[%2], barrierNum[%3].",
                mainVdbId.load(), verticalId, barrierNum);
      WriteProcessedBarrier(vertical, barrierNum);
      return;
    }
    default:
      HAVLO_LOG(kLogInfo,
                "CairndbClient: Get processed barrier update when main vdb is %1, caching for verticalId %2, barrierNum "
                "%3.",
                mainVdbId.load(), verticalId, barrierNum);
      // Whatever the log text says, this branch stores nothing in cardReports; the request is
      // built and passed on right away.
      WriteProcessedBarrier(vertical, barrierNum);
      return;
  }
}

void CairndbClient::WriteProcessedBarrier(uint32_t verticalId, uint64_t barrierNum) {
  db::ModifyRequestMsg request;
  // The main vdb is read when the request is built, not when the report came in. A report kept
  // while the card had no vdb therefore goes to the one FlushRuntimeMsgQueue has just set.
  BuildProcessedBarrierPut(request, verticalId, barrierNum, static_cast<int32_t>(mainVdbId.load()));
  WriteMessageList(OneRequest(std::move(request)));
}

// Follows the same persona routing as UpdateProcessedBarrier, with the component id as key.
void CairndbClient::UpdateRuntimeStatus(int32_t componentId, const std::vector<db::RealizationErrorMsg>& errors) {
  const uint32_t component = static_cast<uint32_t>(componentId);
  switch (persona_) {
    case kPersonaSmartnicHost:
      if (RealisationSink* tracker = TrackerOf(smartNic)) tracker->HandleLocalRuntimeErrorMsg(component, errors);
      return;
    case kPersonaSmartnic: {
      xal::LockGuard lock(cardReports.mutex);
      // The whole error list is replaced, not merged: three errors followed by an empty list leave
      // an empty list, so errors that are gone do not come back when the flush replays the
      // statuses.
      cardReports.statuses[component] = errors;
      if (!CardWrites()) return;
      HAVLO_LOG(kLogInfo, "CairndbClient: Update runtime status with main vdb[%1], componentId [%2], error size [%3].",
                mainVdbId.load(), componentId, errors.size());
      WriteRuntimeStatus(component, errors);
      return;
    }
    default:
      HAVLO_LOG(kLogInfo,
                "CairndbClient: Get runtime status update when main vdb is %1, caching for componentId %2, error size "
                "%3.",
                mainVdbId.load(), componentId, errors.size());
      WriteRuntimeStatus(component, errors);
      return;
  }
}

void CairndbClient::WriteRuntimeStatus(uint32_t componentId, const std::vector<db::RealizationErrorMsg>& errors) {
  db::ModifyRequestMsg request;
  BuildRuntimeStatusPut(request, componentId, errors, static_cast<int32_t>(mainVdbId.load()));
  WriteMessageList(OneRequest(std::move(request)));
}

void CairndbClient::UpdateLcpL7(uint64_t value) { PutLcpL7(value); }

void CairndbClient::PutLcpL7(uint64_t value) {
  db::ModifyRequestMsg request;
  BuildLcpL7Put(request, value);
  WriteMessageList(OneRequest(std::move(request)));
}

void CairndbClient::PutSiServiceVmStatus(const std::string& id, bool status) {
  db::ModifyRequestMsg request;
  BuildSiServiceVmStatusPut(request, id, status);
  WriteMessageList(OneRequest(std::move(request)));
}

void CairndbClient::DeleteSiServiceVmStatus(const std::string& id) {
  db::ModifyRequestMsg request;
  BuildSiServiceVmStatusDelete(request, id);
  WriteMessageList(OneRequest(std::move(request)));
}

// The three writers of this state go through WriteIfActive, whereas the L7 value and the
// service-VM status go through WriteMessageList. Keep put, delete and entry removal on the same
// call, or they would no longer follow the same write condition.
void CairndbClient::PutLogRouterPortDadState(const db::LogRouterPortDadStateMsg& state) {
  db::ModifyRequestMsg request;
  BuildDadStatePut(request, state);
  WriteIfActive(OneRequest(std::move(request)));
}

void CairndbClient::DeleteLogRouterPortDadState(const db::LogRouterPortDadStateMsg& key) {
  db::ModifyRequestMsg request;
  BuildDadStateDelete(request, key);
  WriteIfActive(OneRequest(std::move(request)));
}

// Unlike DeleteLogRouterPortDadState, which sends a delete for the object, this sends a patch that
// takes out the entries listed in msg.
void CairndbClient::RemoveDadStateEntries(const db::LogRouterPortDadStateMsg& msg) {
  db::ModifyRequestMsg request;
  BuildDadStateRemovePatch(request, msg);
  WriteIfActive(OneRequest(std::move(request)));
}

void CairndbClient::SubscribeProfileUpdates(const ProfileUpdateCallback& callback, uint32_t entityType,
                                            const std::list<int>& profileTypes) {
  upmService->Subscribe(callback, static_cast<int32_t>(entityType), profileTypes, true);
}

// The result tells whether the request was sent; EndProcessAfterDrain waits for the answer only
// when it is true.
bool CairndbClient::Echo(const std::string& request, const DbEchoCallback& done) {
  return cairndbClient->Echo(request, done);
}

void CairndbClient::QueryObjects(const std::list<db::ObjectRequestMsg>& requests, const DbQueryCallback& done) {
  // The narrowing to 16 bits fits the range ProcessSmartnicBacking accepts for a card's vdb, which
  // ends at 65535.
  cairndbClient->Query(requests, done, static_cast<uint16_t>(GetMainVdbId()));
}

}  // namespace Havlo
