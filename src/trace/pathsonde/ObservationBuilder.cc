// Observation building: the dispatch by record type, the common header, the forward, drop,
// receive, logical replication and logical relay builders, and the cache lookups.
#include "trace/pathsonde/ObservationBuilder.h"

#include <boost/thread/recursive_mutex.hpp>
#include <cstdio>
#include <mutex>

#include "configapp/propconv/Collaborators.h"
#include "runtime/AddressText.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "trace/pathsonde/RecordFields.h"

namespace Havlo {

using namespace record;

namespace {

constexpr size_t kUplinkWidth = 48;
constexpr size_t kVifWidth = 48;
constexpr size_t kComponentNameWidth = 16;

// The debug text of an address: the host-order number for IPv4, the 16 bytes for IPv6.
std::string AddressText(const unsigned char* b, size_t at, bool ipv6) {
  return ipv6 ? Hex16(b, at) : std::to_string(U32(b, at));
}

void SetAddress(const unsigned char* b, size_t at, bool ipv6, ostrad::xal::IpAddressMsg* out) {
  if (ipv6) {
    SetIpv6(b, at, out);
  } else {
    SetIpv4(b, at, out);
  }
}

}  // namespace

ObservationBuilder::ObservationBuilder(std::string name, StateCacheConfigTable* configTable,
                                       std::shared_ptr<ICIFConfig> cifConfig)
    : name_(std::move(name)), configTable_(configTable), cifConfig_(std::move(cifConfig)) {}

size_t ObservationBuilder::BodyLength(uint32_t type) {
  switch (type) {
    case kForward: return 123;
    case kDrop: return 46;
    case kReceive: return 115;
    case kDeliver: return 152;
    case kLogicalForward: return 271;
    case kLogicalReceive: return 203;
    case kLogicalDrop: return 162;
    case kLogicalReplication: return 84;
    case kLogicalRelay: return 78;
    default: return 0;
  }
}

bool ObservationBuilder::BuildObservation(const unsigned char* record, size_t length,
                                          ostrad::xal::lcp::LcpDpMsg& out) const {
  auto* request = out.mutable_pathsonde_msg()->mutable_packet_in_request();
  ps::PathsondeObservationMsg* observation = request->mutable_observation();
  ps::PathsondePacketMetadataMsg* metadata = request->mutable_metadata();
  if (length < kFramingLength) {
    HAVLO_LOG(kLogError, "%1: drop pathsonde msg of %2 bytes, shorter than its header", name_,
              static_cast<unsigned long>(length))
        .AddTag("errorCode:LCP01005");
    return false;
  }
  const uint32_t type = U16(record, 0);
  HAVLO_LOG(kLogDebug, "%1: reply internal message %2", name_, GetObservationName(type));
  if (type < kForward || type > kLogicalRelay) {
    HAVLO_LOG(kLogError, "%1: error pathsonde msg type %2", name_, type).AddTag("errorCode:LCP01005");
    return false;
  }
  if (length < kFramingLength + BodyLength(type)) {
    HAVLO_LOG(kLogError, "%1: drop pathsonde msg type %2 of %3 bytes, shorter than its %4", name_, type,
              static_cast<unsigned long>(length), static_cast<unsigned long>(kFramingLength + BodyLength(type)))
        .AddTag("errorCode:LCP01005");
    return false;
  }
  const unsigned char* body = record + kFramingLength;
  SetObservationMetadata(body, metadata);
  SetObservationTimestamp(U64(body, 16), observation);
  SetObservationComponent(Raw16(body, 24), observation);
  switch (type) {
    case kForward: BuildForwardObservation(body, observation->mutable_forwarded()); break;
    case kDrop: BuildDropObservation(body, observation->mutable_dropped()); break;
    case kReceive: BuildReceiveObservation(body, observation->mutable_received()); break;
    case kDeliver: BuildDeliverObservation(body, observation->mutable_delivered()); break;
    case kLogicalForward: BuildLogicalForwardObservation(body, observation->mutable_logical_forwarded()); break;
    case kLogicalReceive:
      if (!BuildLogicalReceiveObservation(body, observation->mutable_logical_received())) {
        HAVLO_LOG(kLogInfo, "%1: skip invalid logical received message", name_);
        return false;
      }
      break;
    case kLogicalDrop: BuildLogicalDropObservation(body, observation->mutable_logical_dropped()); break;
    case kLogicalReplication:
      BuildLogicalReplicationObservation(body, observation->mutable_logical_replication());
      break;
    case kLogicalRelay: BuildLogicalRelayObservation(body, observation->mutable_logical_relayed()); break;
  }
  return true;
}

void ObservationBuilder::SetObservationMetadata(const unsigned char* body,
                                                ps::PathsondePacketMetadataMsg* metadata) const {
  SetUuid(body, 0, metadata->mutable_round_id());
  HAVLO_LOG(kLogDebug, "%1: set metadata round ID %2", name_, UuidTextOf(metadata->round_id()));
}

void ObservationBuilder::SetObservationTimestamp(uint64_t value, ps::PathsondeObservationMsg* observation) const {
  observation->set_timestamp(value);
  HAVLO_LOG(kLogDebug, "%1: set timestamp %2", name_, value);
}

void ObservationBuilder::BuildForwardObservation(const unsigned char* body,
                                                 ps::PathsondeObservationForwardedMsg* out) const {
  const std::string uplink = Text(body, 74, kUplinkWidth);
  if (!uplink.empty()) {
    out->set_uplink_name(uplink);
    HAVLO_LOG(kLogDebug, "%1: set forward uplink name %2", name_, Outside(uplink));
  }
  const uint16_t to = U16(body, 26);
  const bool ipv6 = body[122] != 0;
  if (to == 1) {
    SetAddress(body, 44, ipv6, out->mutable_remote_ip());
    HAVLO_LOG(kLogDebug, ipv6 ? "%1: set forward remote IPv6 %2" : "%1: set forward remote IP %2", name_,
              AddressText(body, 44, ipv6));
    SetAddress(body, 28, ipv6, out->mutable_local_ip());
    HAVLO_LOG(kLogDebug, ipv6 ? "%1: set forward local IPv6 %2" : "%1: set forward local IP %2", name_,
              AddressText(body, 28, ipv6));
    out->set_vtep_label(U32(body, 60));
    HAVLO_LOG(kLogDebug, "%1: set forward vtep label %2", name_, out->vtep_label());
  } else if (to == 2) {
    out->set_sequence_no(U16(body, 72));
    HAVLO_LOG(kLogDebug, "%1: set forward sequence number %2", name_, out->sequence_no());
  } else {
    HAVLO_LOG(kLogError, "%1: unknown pathsonde forward to type %2", name_, to);
  }
}

void ObservationBuilder::BuildDropObservation(const unsigned char* body, ps::PathsondeObservationDroppedMsg* out) const {
  const uint32_t reason = U32(body, 26);
  if (reason != 0) {
    HAVLO_LOG(kLogError, "%1: unknown pathsonde drop reason %2", name_, reason);
    return;
  }
  out->set_reason(ps::DROP_REASON_PORT);
  HAVLO_LOG(kLogDebug, "%1: set drop reason %2", name_, reason);
  SetUuid(body, 30, out->mutable_qvport());
  HAVLO_LOG(kLogDebug, "%1: set drop QVPort %2", name_, UuidTextOf(out->qvport()));
}

void ObservationBuilder::BuildReceiveObservation(const unsigned char* body,
                                                 ps::PathsondeObservationReceivedMsg* out) const {
  const uint16_t from = U16(body, 26);
  const bool ipv6 = body[114] != 0;
  auto uplink = [&] {
    const std::string name = Text(body, 66, kUplinkWidth);
    if (name.empty()) return;
    out->set_uplink_name(name);
    HAVLO_LOG(kLogDebug, "%1: set receive uplink name %2", name_, Outside(name));
  };
  if (from == 2) {
    SetAddress(body, 44, ipv6, out->mutable_remote_ip());
    HAVLO_LOG(kLogDebug, ipv6 ? "%1: set receive remote IPv6 %2" : "%1: set receive remote IP %2", name_,
              AddressText(body, 44, ipv6));
    SetAddress(body, 28, ipv6, out->mutable_local_ip());
    HAVLO_LOG(kLogDebug, ipv6 ? "%1: set receive local IPv6 %2" : "%1: set receive local IP %2", name_,
              AddressText(body, 28, ipv6));
    out->set_vtep_label(U32(body, 60));
    HAVLO_LOG(kLogDebug, "%1: set receive vtep label %2", name_, out->vtep_label());
    uplink();
  } else if (from == 3) {
    out->set_sequence_no(U16(body, 64));
    HAVLO_LOG(kLogDebug, "%1: set receive sequence number %2", name_, out->sequence_no());
    uplink();
  } else if (from != 1) {
    HAVLO_LOG(kLogError, "%1: unknown pathsonde receive from type %2", name_, from);
  }
}

void ObservationBuilder::BuildLogicalReplicationObservation(const unsigned char* body,
                                                            ps::PathsondeObservationLogicalReplicationMsg* out) const {
  out->mutable_local_ip()->set_ipv4(U32(body, 28));
  HAVLO_LOG(kLogDebug, "%1: set local IP %2", name_, Ipv4ToString(U32(body, 28)));
  out->set_vtep_label(U32(body, 32));
  HAVLO_LOG(kLogDebug, "%1: set vtep label %2", name_, out->vtep_label());
  SetReplicationType(Raw16(body, 26), out);
  const std::string uplink = Text(body, 36, kUplinkWidth);
  if (!uplink.empty()) {
    out->set_uplink_name(uplink);
    HAVLO_LOG(kLogDebug, "%1, set uplink name %2", name_, Outside(uplink));
  }
}

void ObservationBuilder::BuildLogicalRelayObservation(const unsigned char* body,
                                                      ps::PathsondeObservationLogicalRelayedMsg* out) const {
  const bool ipv6 = body[26] != 1;
  SetAddress(body, 28, ipv6, out->mutable_relay_server_ip());
  SetAddress(body, 44, ipv6, out->mutable_dst_server_ip());
  if (body[27] != 0) {
    SetUuid(body, 60, out->mutable_component_id());
    HAVLO_LOG(kLogDebug, "%1: set relay component %2", name_, UuidTextOf(out->component_id()));
  } else if (const std::string name = Text(body, 60, kComponentNameWidth); !name.empty()) {
    out->set_component_name(name);
    HAVLO_LOG(kLogDebug, "%1: set relay component %2", name_, Outside(name));
  }
  const uint16_t relay = U16(body, 76);
  if (relay == 0) {
    out->set_relay_type(ps::RELAY_TYPE_1);
  } else if (relay == 1) {
    out->set_relay_type(ps::RELAY_TYPE_2);
  } else {
    HAVLO_LOG(kLogError, "%1: incorrect component %2", name_, relay);
  }
}

std::string ObservationBuilder::MacToString(uint64_t value) { return MacText(value); }

std::string ObservationBuilder::Ipv4ToString(uint32_t a) { return Ipv4Text(a); }

bool ObservationBuilder::FindLogSwitchUuid(uint32_t key, ostrad::xal::UuidMsg* out) const {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ostrad::xal::cairndb::UuidMsg found;
  if (key & 0x80000000u) {
    const uint32_t vlan = key & 0x7fffffffu;
    if (configTable_ == nullptr || !configTable_->FindLogSwitchIdByVlan(vlan, &found)) {
      HAVLO_LOG(kLogInfo, "%1: Failed to find LS UUID for VLAN ID %2", name_, vlan);
      return false;
    }
  } else if (configTable_ == nullptr || !configTable_->FindLogSwitchIdByVni(key, &found)) {
    HAVLO_LOG(kLogInfo, "%1: Failed to find LS UUID for VNI %2", name_, key);
    return false;
  }
  out->set_hi(found.hi());
  out->set_lo(found.lo());
  return true;
}

bool ObservationBuilder::FindLogSwitchPortUuidByVif(const unsigned char* vifId, ostrad::xal::UuidMsg* out) const {
  const std::string vif = Text(vifId, 0, kVifWidth);
  if (vif.empty()) return false;
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ostrad::xal::cairndb::UuidMsg found;
  if (configTable_ == nullptr || !configTable_->FindLogSwitchPortIdByAttachment(vif, &found)) {
    HAVLO_LOG(kLogError, "%1: Failed to find LSP UUID for VIF ID %2", name_, Outside(vif));
    return false;
  }
  out->set_hi(found.hi());
  out->set_lo(found.lo());
  return true;
}

bool ObservationBuilder::ChildSegmentSwitch(const std::string& qvportId, std::string* childSwitch) const {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  if (!cifConfig_ || !cifConfig_->IsChildSegmentPort(qvportId)) {
    HAVLO_LOG(kLogInfo, "%1: the given port is not a CIF port, qvport ID is %2", name_, Outside(qvportId));
    return false;
  }
  *childSwitch = cifConfig_->ChildSegmentSwitch(qvportId);
  if (childSwitch->empty()) {
    HAVLO_LOG(kLogInfo, "%1: cannot find the child logical switch based on the given port, qvport ID is %2", name_,
              Outside(qvportId));
    return false;
  }
  return true;
}

}  // namespace Havlo
