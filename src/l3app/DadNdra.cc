// Duplicate-address detection of router-port addresses: the FIB DAD states and DAD requests of
// the database as DAD STATUS UPDATE items, the module's DAD reports kept per port and version and
// written back as the port's DAD state (object 153); and NDRA profile changes that resend the
// router ports using them.
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>

#include "l3app/DadRecords.h"
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "link/MessageLogText.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

template <class From, class To>
void CopyEntries(const From& from, To* to) {
  *to->mutable_id() = from.id();
  for (const db::DadStateMsg& e : from.entries()) {
    db::DadStateMsg* copy = to->add_entries();
    if (e.has_ip()) *copy->mutable_ip() = e.ip();
    if (e.has_state()) copy->set_state(e.state());
    if (e.has_version()) *copy->mutable_version() = e.version();
  }
}

}  // namespace

void L3AppImpl::CopyDadRequestToFibDadState(const db::LogRouterPortDadRequestMsg& request,
                                            db::LogRouterPortFibDadStateMsg* state) {
  CopyEntries(request, state);
}

void L3AppImpl::CopyFibDadStateToDadState(const db::LogRouterPortFibDadStateMsg& fibState,
                                          db::LogRouterPortDadStateMsg* state) {
  CopyEntries(fibState, state);
}

bool L3AppImpl::DadItemQrtId(const db::UuidMsg& lrpId, uint32_t* qrtId) {
  if (_l3Table && _l3Table->GetQrtIdOfLogRouterPort(lrpId, qrtId)) return true;
  HAVLO_LOG(kLogError, "%1: LR of LRP %2 not found, its dad status is not sent", _name, l3::IdText(lrpId))
      .AddTag(l3::kErrMissing);
  return false;
}

void L3AppImpl::SendFibDadStates(std::list<db::LogRouterPortFibDadStateMsg>& states, QrtMsgBatch& batch,
                                 bool sendOnly) {
  for (const db::LogRouterPortFibDadStateMsg& state : states) {
    uint32_t qrtId = 0;
    if (DadItemQrtId(state.id(), &qrtId)) {
      if (unsigned char* item = QRTDadStatusUpdatePB2TLV(qrtId, state)) AppendToBatch(item, batch);
    }
    if (sendOnly) continue;
    if (state.entries_size() == 0) {
      UpdateLifDadState(state.id(), 0, nullptr);
      continue;
    }
    for (const db::DadStateMsg& e : state.entries())
      if (e.state() != 1) RemoveLifDadStateVersion(state.id(), e.version());
  }
}

void L3AppImpl::SendDadRequests(std::list<db::LogRouterPortDadRequestMsg>& requests, QrtMsgBatch& batch) {
  for (const db::LogRouterPortDadRequestMsg& request : requests) {
    uint32_t qrtId = 0;
    if (!DadItemQrtId(request.id(), &qrtId)) continue;
    db::LogRouterPortFibDadStateMsg state;
    CopyDadRequestToFibDadState(request, &state);
    if (unsigned char* item = QRTDadStatusUpdatePB2TLV(qrtId, state)) AppendToBatch(item, batch);
  }
}

void L3AppImpl::DeleteFibDadStates(std::list<db::LogRouterPortFibDadStateMsg>& states) {
  for (const db::LogRouterPortFibDadStateMsg& fibState : states) {
    db::LogRouterPortDadStateMsg state;
    CopyFibDadStateToDadState(fibState, &state);
    HAVLO_LOG(kLogInfo, "To be Deleted: DadStatusMsg : %1", MessageLogText(state));
    if (_cairndbClient.deleteDadState) _cairndbClient.deleteDadState(state);
    UpdateLifDadState(fibState.id(), 0, nullptr);
  }
}

void L3AppImpl::FullSyncDadForRouter(uint32_t qrtId, const std::list<db::LogRouterPortConfigMsg>& ports,
                                     QrtMsgBatch& batch) {
  HAVLO_LOG(kLogInfo, "%1: full sync dad for qrt %2", _name, qrtId);
  if (!_l3Table) return;
  std::list<db::LogRouterPortFibDadStateMsg> states;
  std::list<db::LogRouterPortDadRequestMsg> requests;
  for (const db::LogRouterPortConfigMsg& port : ports) {
    db::LogRouterPortFibDadStateMsg state;
    if (_l3Table->GetFibDadState(port.id(), &state)) states.push_back(std::move(state));
    _l3Table->GetDadRequests(port.id(), &requests);
  }
  if (!states.empty()) SendFibDadStates(states, batch, true);
  if (!requests.empty()) SendDadRequests(requests, batch);
}

void L3AppImpl::HandleDadReport(const DadReport& report) {
  GlobalLock lock(*GlobalRecursiveMutex());
  HAVLO_LOG(kLogInfo, "%1:Got the report. lifName: %2, version: %3, status: %4", _name,
            Outside(report.lifName), Outside(report.version), report.status);
  if (report.version.empty()) {
    HAVLO_LOG(kLogError, "Empty version").AddTag(l3::kErrDadReport);
    return;
  }
  Uuid lrp;
  if (!lrp.FromString(report.lifName)) {
    HAVLO_LOG(kLogError, "LS UUID invalid %1", Outside(report.lifName)).AddTag(l3::kErrDadReport);
    return;
  }
  db::UuidMsg lrpId;
  lrpId.set_hi(lrp.high);
  lrpId.set_lo(lrp.low);
  UpdateLifDadState(lrpId, 1, &report);
  db::LogRouterPortDadStateMsg state;
  QRTDadStatusUpdateTLV2PB(lrpId, &state);
  HAVLO_LOG(kLogDebug, "DadStatusMsg : %1", MessageLogText(state));
  if (_cairndbClient.putDadState) _cairndbClient.putDadState(state);
}

void L3AppImpl::UpdateLifDadState(const db::UuidMsg& lrpId, int op, const DadReport* report) {
  const std::string key = l3::IdKey(lrpId);
  if (op == 1 && report != nullptr) {
    LifDadEntry& entry = _lifDadStateMap[key][report->version];
    entry.version = report->version;
    entry.status = report->status;
    entry.address = report->address;
    return;
  }
  if (op != 0) return;
  db::LogRouterPortDadStateMsg state;
  QRTDadStatusUpdateTLV2PB(lrpId, &state);
  auto it = _lifDadStateMap.find(key);
  if (it == _lifDadStateMap.end() || it->second.empty()) return;
  HAVLO_LOG(kLogInfo, "Delete Entire Dad state for Lif %1", MessageLogText(state));
  if (_cairndbClient.deleteDadState) _cairndbClient.deleteDadState(state);
  _lifDadStateMap.erase(it);
}

void L3AppImpl::RemoveLifDadStateVersion(const db::UuidMsg& lrpId, const db::UuidMsg& version) {
  auto port = _lifDadStateMap.find(l3::IdKey(lrpId));
  if (port == _lifDadStateMap.end()) return;
  auto entry = port->second.find(l3::IdText(version));
  if (entry == port->second.end()) return;
  db::LogRouterPortDadStateMsg patch;
  *patch.mutable_id() = lrpId;
  db::DadStateMsg* e = patch.add_entries();
  e->mutable_ip()->set_ipv6(std::string(entry->second.address.begin(), entry->second.address.end()));
  e->set_state(entry->second.status);
  *e->mutable_version() = version;
  HAVLO_LOG(kLogInfo, "To Delete (Patch): %1", MessageLogText(patch));
  if (_cairndbClient.removeDadStateEntries) _cairndbClient.removeDadStateEntries(patch);
  port->second.erase(entry);
  if (!port->second.empty()) return;
  _lifDadStateMap.erase(port);
  db::LogRouterPortDadStateMsg empty;
  *empty.mutable_id() = lrpId;
  HAVLO_LOG(kLogInfo, "To Delete (Empty): %1", MessageLogText(empty));
  if (_cairndbClient.deleteDadState) _cairndbClient.deleteDadState(empty);
}

void L3AppImpl::QRTDadStatusUpdateTLV2PB(const db::UuidMsg& lrpId, db::LogRouterPortDadStateMsg* out) {
  auto port = _lifDadStateMap.find(l3::IdKey(lrpId));
  if (port == _lifDadStateMap.end()) return;
  HAVLO_LOG(kLogInfo, "QRTDadStatusUpdateTLV2PB Found LRP");
  *out->mutable_id() = lrpId;
  for (const auto& [versionText, entry] : port->second) {
    db::DadStateMsg* e = out->add_entries();
    e->mutable_ip()->set_ipv6(std::string(entry.address.begin(), entry.address.end()));
    e->set_state(entry.status);
    Uuid version;
    if (!version.FromString(versionText)) {
      HAVLO_LOG(kLogError, "Version UUID invalid").AddTag(l3::kErrDadReport);
      return;
    }
    e->mutable_version()->set_hi(version.high);
    e->mutable_version()->set_lo(version.low);
  }
}

void L3AppImpl::ProcessNdraProfileUpdates(std::list<db::NdraProfileConfigMsg>& profiles, QrtMsgBatch& batch) {
  for (const db::NdraProfileConfigMsg& profile : profiles) {
    auto it = _ndraProfileLrpMap.find(l3::IdKey(profile.id()));
    if (it == _ndraProfileLrpMap.end()) continue;
    // HandleLogRouterPort files the port again: walk a copy.
    const std::set<std::string> ports = it->second;
    for (const std::string& key : ports) {
      db::UuidMsg lrpId;
      l3::IdFromKey(key, &lrpId);
      db::LogRouterPortConfigMsg port;
      if (!_l3Table || !_l3Table->GetLogRouterPortConfig(lrpId, &port)) {
        HAVLO_LOG(kLogError, "%1: process ndra config update LRP %2 not found", _name, l3::IdText(lrpId))
            .AddTag(l3::kErrMissing);
        continue;
      }
      if (!IsLrpAdminUp(port)) {
        HAVLO_LOG(kLogInfo, "%1: update ndra config, LRP %2, admin down", _name, l3::IdText(lrpId));
        continue;
      }
      HandleLogRouterPort(port, true, batch);
    }
  }
}

void L3AppImpl::ProcessLrNdraProfileUpdates(std::list<db::LogRouterConfigMsg>& routers, QrtMsgBatch& batch) {
  for (const db::LogRouterConfigMsg& router : routers) {
    const std::string lrText = l3::IdText(router.id());
    auto it = _lrInfoMap.find(l3::IdKey(router.id()));
    if (it == _lrInfoMap.end()) {
      HAVLO_LOG(kLogError, "%1: LR %2 not found in LR info map when process LR ndra", _name, lrText)
          .AddTag(l3::kErrMissing);
      continue;
    }
    if (!router.has_ndra_profile_id()) continue;
    LrInfo& info = it->second;
    const std::string newId = l3::IdKey(router.ndra_profile_id());
    const auto text = [](const std::string& key) { return key.empty() ? std::string("NA") : UuidBytesToString(key); };
    HAVLO_LOG(kLogDebug, "%1: LR %2, old ndra profile ID %3, new ndra profile ID %4", _name, lrText,
              text(info.ndraProfileId), text(newId));
    if (info.ndraProfileId == newId) continue;
    db::NdraProfileConfigMsg profile;
    const bool exists = _l3Table && _l3Table->GetNdraProfileConfig(router.ndra_profile_id(), &profile);
    for (const std::string& key : info.lrpSet) {
      db::UuidMsg lrpId;
      l3::IdFromKey(key, &lrpId);
      db::LogRouterPortConfigMsg port;
      if (!_l3Table || !_l3Table->GetLogRouterPortConfig(lrpId, &port)) {
        HAVLO_LOG(kLogError, "%1: update LR ndra LRP %2 not found", _name, l3::IdText(lrpId)).AddTag(l3::kErrMissing);
        continue;
      }
      if (port.has_ndra_profile_id() || !exists) continue;
      if (IsLrpAdminUp(port)) {
        HandleLogRouterPort(port, true, batch);
      } else {
        HAVLO_LOG(kLogInfo, "%1: update LR ndra profile, LRP %2, admin down", _name, l3::IdText(lrpId));
      }
    }
    info.ndraProfileId = newId;
  }
}

}  // namespace Havlo
