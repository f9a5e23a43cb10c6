// Live-trace reports to the operations agent: counters, trace observations (built with the
// pathsonde builders), invalidations, barriers, onboarding and the datapath statistics of a
// barrier; the closing of a session's capture files that invalidations and barriers ask for.
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>
#include <vector>

#include "link/CfgUdsLink.h"
#include "cairndb/decoder/L2Types.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/obsrvpyx/Obsrvpyx.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL2Table.h"
#include "trace/livetrace/LivetraceAppImpl.h"
#include "trace/livetrace/LtrMessages.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace Havlo {

namespace {

constexpr size_t kRoundIdLength = 16;

uint16_t Raw16(const unsigned char* b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b + at, 2);
  return v;
}

std::string BoundedText(const unsigned char* b, size_t width) {
  size_t n = 0;
  while (n < width && b[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b), n);
}

}  // namespace

bool LivetraceAppImpl::SendReport(ostrad::xal::lcp::LcpDpMsg& msg) {
  if (!agentLink_) return false;
  auto message = boost::make_shared<ostrad::xal::lcp::LcpDpMsg>();
  message->Swap(&msg);
  return agentLink_->Send(message);
}

void LivetraceAppImpl::HandleResultCounterMsg(const unsigned char* body, size_t length) {
  if (!ltr::NeededBodyLength(ltr::kResultCounter, body, length)) {
    HAVLO_LOG(kLogError, "%1: drop counter result of %2 bytes that do not hold its entries", name_,
              static_cast<unsigned long>(length))
        .AddTag("errorCode:LCP02101");
    return;
  }
  ostrad::xal::lcp::LcpDpMsg message;
  BuildCountResponse(body, message);
  if (!SendReport(message)) {
    HAVLO_LOG(kLogError, "%1: failed to send counter LcpDpMsg to opsAgent", name_).AddTag("errorCode:LCP02103");
  }
}

void LivetraceAppImpl::BuildCountResponse(const unsigned char* body, ostrad::xal::lcp::LcpDpMsg& out) {
  auto* response = out.mutable_livetrace_msg()->mutable_response()->mutable_count_response();
  response->mutable_metadata()->set_session_id(ltr::U64(body, 0));
  const unsigned entries = ltr::U16(body, 8);
  for (unsigned i = 0; i < entries; ++i) {
    const unsigned char* e = body + 10 + size_t(i) * ltr::kCounterEntryLength;
    lt::LivetraceCountResultMsg* result = response->add_count_results();
    result->set_count(ltr::U64(e, 88));
    uint16_t hop;
    std::memcpy(&hop, e + 86, 2);  // host order
    result->set_hop(hop);
    const uint16_t checkpoint = ltr::U16(e, 84);
    const bool objectName = checkpoint == 11 || checkpoint == 12 || checkpoint == 16 || checkpoint == 17;
    const std::string text = BoundedText(e, objectName ? 81 : 48);
    if (!text.empty()) {
      if (objectName) {
        result->set_object_name(text);
      } else {
        result->set_port_id(text);
      }
    }
    ltr::SetCheckpoint(name_, Raw16(e, 84), result);
    result->mutable_metadata()->set_is_reverse((e[96] & 4) != 0);
  }
}

void LivetraceAppImpl::HandleResultTraceMsg(const unsigned char* msg, size_t length) {
  ostrad::xal::lcp::LcpDpMsg message;
  if (!BuildLcpDpMsg(msg, length, message)) {
    HAVLO_LOG(kLogError, "%1: failed to build LcpDpMsg", name_);
    return;
  }
  if (!SendReport(message)) {
    HAVLO_LOG(kLogError, "%1: failed to send LcpDpMsg to opsAgent", name_).AddTag("errorCode:LCP02103");
  }
}

void LivetraceAppImpl::HandleInvalidateMsg(const unsigned char* msg, size_t length) {
  const uint64_t sessionId = ltr::U64(msg, 4);
  const uint8_t d = msg[14];
  ReportAndClose(msg, length, sessionId, d, true);
}

void LivetraceAppImpl::HandleBarrierMsg(const unsigned char* msg, size_t length) {
  const uint64_t sessionId = ltr::U64(msg, 4);
  const uint8_t d = msg[12];
  const bool stats = msg[13] & 1;
  HAVLO_LOG(kLogInfo, "%1: received barrier message: (sessionID: %2, direction: %3, datapathStatsEnabled: %4)", name_,
            static_cast<unsigned long>(sessionId), unsigned(d), unsigned(stats));
  if (stats) ReportDatapathStats(sessionId, d);
  ReportAndClose(msg, length, sessionId, d, false);
}

// The report of an invalidation or barrier; once it is sent, the session's files are closed
// (and removed). A report that cannot be built or sent leaves them as they are.
void LivetraceAppImpl::ReportAndClose(const unsigned char* msg, size_t length, uint64_t sessionId, uint8_t d,
                                      bool remove) {
  ostrad::xal::lcp::LcpDpMsg message;
  if (!BuildLcpDpMsg(msg, length, message)) {
    HAVLO_LOG(kLogError, "%1: failed to build LcpDpMsg", name_);
    return;
  }
  if (!SendReport(message)) {
    HAVLO_LOG(kLogError, "%1: failed to send LcpDpMsg to opsAgent", name_).AddTag("errorCode:LCP02103");
    return;
  }
  xal::LockGuard lock(sessionsMutex_);
  CloseSessionFiles(sessionId, d, remove);
}

bool LivetraceAppImpl::BuildLcpDpMsg(const unsigned char* msg, size_t length, ostrad::xal::lcp::LcpDpMsg& out) {
  const uint16_t type = ltr::U16(msg, 0);
  if (Logger::logLevel.load() >= static_cast<int32_t>(kLogDebug)) {
    HAVLO_LOG(kLogDebug, "%1: get LTR_IntMsg of type %2", name_, ltr::TypeName(name_, type));
  }
  lt::LivetraceMsg* live = out.mutable_livetrace_msg();
  const uint64_t sessionId = ltr::U64(msg, 4);
  switch (type) {
    case ltr::kInvalidate: {
      auto* invalidation = live->mutable_invalidation();
      invalidation->mutable_metadata()->set_session_id(sessionId);
      if (msg[14] == 1 || msg[14] == 2) invalidation->mutable_metadata()->set_is_reverse(msg[14] == 2);
      ltr::SetInvalidationReason(name_, Raw16(msg, 12), invalidation);
      return true;
    }
    case ltr::kBarrier: {
      auto* barrier = live->mutable_barrier();
      barrier->mutable_metadata()->set_session_id(sessionId);
      const uint8_t d = msg[12];
      if (d == 1 || d == 2) barrier->mutable_metadata()->set_is_reverse(d == 2);
      xal::LockGuard lock(sessionsMutex_);
      auto it = sessions_.find(sessionId);
      if (it == sessions_.end()) return true;
      if (d == 0 || d == 1 || d == 2) {
        const auto& h = d == 2 ? it->second->backward : it->second->forward;
        if (!h) {
          HAVLO_LOG(kLogError, "%1: retrieve %2 pktcap filename failed,sessionID: %3, direction: %4", name_,
                    d == 2 ? "backward" : "forward", static_cast<unsigned long>(sessionId), unsigned(d))
              .AddTag("errorCode:LCP02107");
          return false;
        }
        barrier->set_pcap_file_name(h->name);
      } else {
        barrier->set_pcap_file_name("");
      }
      return true;
    }
    case ltr::kOnboard: live->mutable_onboarding()->mutable_metadata()->set_session_id(sessionId); return true;
    case ltr::kResultTrace: break;
    default:
      HAVLO_LOG(kLogError, "%1: message type %2 not processed", name_, unsigned(type)).AddTag("errorCode:LCP02101");
      return false;
  }
  lt::LivetraceObservationMsg* observation = live->mutable_response()->mutable_trace_response()->add_observations();
  observation->mutable_metadata();
  const uint16_t obsType = ltr::U16(msg, 4);
  const ObservationBuilder* builder = pathsonde_ ? &pathsonde_->Builder() : nullptr;
  if (builder != nullptr && Logger::logLevel.load() >= static_cast<int32_t>(kLogDebug)) {
    HAVLO_LOG(kLogDebug, "%1: get trace action message of type %2", name_, builder->GetObservationName(obsType));
  }
  const size_t bodyLength = ltr::TraceBodyLength(obsType);
  if (bodyLength == 0 || builder == nullptr) {
    HAVLO_LOG(kLogError, "%1: error livetrace action msg type %2", name_, unsigned(obsType))
        .AddTag("errorCode:LCP02101");
    return false;
  }
  if (length < ltr::kTraceFixedLength + bodyLength) return false;  // checked by OnReceive
  auto* metadata = observation->mutable_metadata();
  metadata->set_session_id(ltr::U64(msg, 8));
  metadata->set_packet_id(ltr::U32(msg, 16));
  metadata->set_is_reverse(msg[20] != 0);
  ltr::SetObservationComponent(name_, Raw16(msg, 30), observation);
  observation->set_timestamp(ltr::U64(msg, 22));
  observation->set_observation_flag(msg[21] != 0);
  // The pathsonde record body: an empty round id, then the observation body (at least as long
  // as the pathsonde layout of the type).
  std::vector<unsigned char> record(
      std::max(kRoundIdLength + bodyLength, ObservationBuilder::BodyLength(obsType)), 0);
  std::memcpy(record.data() + kRoundIdLength, msg + ltr::kTraceFixedLength, bodyLength);
  if (obsType == ObservationBuilder::kReceive && ltr::U32(msg, 66) == 0 && ltr::U16(msg, 32) == 2) {
    SetReceiveVtepLabel(record.data());
  }
  const unsigned char* body = record.data();
  switch (obsType) {
    case ObservationBuilder::kForward: builder->BuildForwardObservation(body, observation->mutable_forwarded()); break;
    case ObservationBuilder::kDrop: builder->BuildDropObservation(body, observation->mutable_dropped()); break;
    case ObservationBuilder::kReceive: builder->BuildReceiveObservation(body, observation->mutable_received()); break;
    case ObservationBuilder::kDeliver: builder->BuildDeliverObservation(body, observation->mutable_delivered()); break;
    case ObservationBuilder::kLogicalForward:
      builder->BuildLogicalForwardObservation(body, observation->mutable_logical_forwarded());
      break;
    case ObservationBuilder::kLogicalReceive:
      return builder->BuildLogicalReceiveObservation(body, observation->mutable_logical_received());
    case ObservationBuilder::kLogicalDrop:
      builder->BuildLogicalDropObservation(body, observation->mutable_logical_dropped());
      break;
    case ObservationBuilder::kLogicalReplication:
      builder->BuildLogicalReplicationObservation(body, observation->mutable_logical_replication());
      break;
    case ObservationBuilder::kLogicalRelay:
      builder->BuildLogicalRelayObservation(body, observation->mutable_logical_relayed());
      break;
  }
  return true;
}

// `record` is a pathsonde receive record body: the local address at 28, the VTEP label at 60,
// the IPv6 flag at 114.
void LivetraceAppImpl::SetReceiveVtepLabel(unsigned char* record) {
  if (l2Table_ == nullptr) return;
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  StateCacheL2Table::Entries entries;
  const uint32_t property = L2::L2_VTEP;
  if (!l2Table_->QueryRuntimeObjectsByTypeAndProperty(L2::LOG_SWITCH_STATE, &property, &entries)) return;
  const bool ipv6 = record[114] != 0;
  for (const auto& entry : entries) {
    ostrad::xal::cairndb::LogSwitchVtepEntryMsg vtep;
    if (!vtep.ParseFromString(entry.propertyValue) || !vtep.has_vtep_ip()) continue;
    const auto& ip = vtep.vtep_ip();
    const bool match = ipv6 ? ip.has_ipv6() && ip.ipv6().size() >= 16 && std::memcmp(ip.ipv6().data(), record + 28, 16) == 0
                            : ip.has_ipv4() && ip.ipv4() == ltr::U32(record, 28);
    if (!match || !vtep.has_vtep_label() || !vtep.vtep_label().has_label()) continue;
    const uint32_t label = vtep.vtep_label().label();
    for (int i = 0; i < 4; ++i) record[60 + i] = static_cast<unsigned char>(label >> (24 - 8 * i));
    HAVLO_LOG(kLogInfo, "%1: set obsvReceive's vtepLabel: %2", name_, label);
    return;
  }
}

void LivetraceAppImpl::CloseSessionFiles(uint64_t sessionId, uint8_t d, bool remove) {
  xal::LockGuard lock(sessionsMutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return;
  const std::shared_ptr<PktcapActionSession> s = it->second;
  const bool f = s->IsFileOpen(true), b = s->IsFileOpen(false);
  if (f && (d == 0 || d == 1)) {
    s->CloseFile(true);
    if (remove) s->RemoveFile(true, directory_);
    if (d == 0 || !b) sessions_.erase(it);
  } else if (b && d == 2) {
    s->CloseFile(false);
    if (remove) s->RemoveFile(false, directory_);
    if (!f) sessions_.erase(it);
  } else {
    HAVLO_LOG(kLogError,
              "%1: cannot find matched PktcapFileHandler to close from the session . Close all PktcapFileHandler in "
              "the session, and remove the session entry to avoid leak issue. sessionID: %2, direction: %3, is "
              "fwdHandleropened: %4, is bakHandler opened: %5",
              name_, static_cast<unsigned long>(sessionId), unsigned(d), f, b)
        .AddTag("errorCode:LCP02107");
    for (bool forward : {true, false}) {
      if (s->IsFileOpen(forward)) s->CloseFile(forward);
      if (remove) s->RemoveFile(forward, directory_);
    }
    sessions_.erase(it);
  }
}

void LivetraceAppImpl::ReportDatapathStats(uint64_t sessionId, uint8_t direction) {
  if (direction == 0 || direction == 1) SendDatapathStats(sessionId, 0);
  if (direction == 0 || direction == 2) SendDatapathStats(sessionId, 1);
}

void LivetraceAppImpl::SendDatapathStats(uint64_t sessionId, uint8_t side) {
  LTASessionCountersList* list = nullptr;
  const uint32_t status = OBSRVPYX_LTASessionGetAllCounters(sessionId, side, &list);
  if (status != 0) {
    HAVLO_LOG(kLogWarn, "%1: failed to get datapath counters for sessionId: %2,direction: %3; status: %4", name_,
              static_cast<unsigned long>(sessionId), unsigned(side), status);
    return;
  }
  ostrad::xal::lcp::LcpDpMsg message;
  auto* response = message.mutable_livetrace_msg()->mutable_response()->mutable_datapath_stats_response();
  response->mutable_metadata()->set_session_id(sessionId);
  response->mutable_metadata()->set_is_reverse(side == 1);
  if (list != nullptr) {
    const auto* block = reinterpret_cast<const unsigned char*>(list);
    uint32_t groups = 0;
    std::memcpy(&groups, block, 4);
    for (uint32_t i = 0; i < groups; ++i) {
      const unsigned char* g = block + 4 + xal::obsrvpyx::kGroupLength * i;
      auto* result = response->add_counter_results();
      result->set_name(BoundedText(g, xal::obsrvpyx::kNameLength));
      uint32_t n = 0;
      const unsigned char* array = nullptr;
      std::memcpy(&n, g + 64, 4);
      std::memcpy(&array, g + 72, sizeof array);
      for (uint32_t j = 0; array != nullptr && j < n; ++j) {
        const unsigned char* c = array + xal::obsrvpyx::kModuleCounterLength * j;
        auto* counter = result->add_module_counters();
        counter->set_name(BoundedText(c, xal::obsrvpyx::kNameLength));
        uint64_t value;
        std::memcpy(&value, c + 64, 8);
        counter->set_value(value);
      }
    }
  }
  OBSRVPYX_FreeLTASessionCountersList(list);
  OBSRVPYX_LTASessionDel(sessionId, side);
  if (!SendReport(message)) {
    HAVLO_LOG(kLogError,
              "%1: failed to send datapath stats LcpDpMsg to opsAgent forsessionId: %2, direction: %3", name_,
              static_cast<unsigned long>(sessionId), unsigned(side))
        .AddTag("errorCode:LCP02103");
  }
}

}  // namespace Havlo
