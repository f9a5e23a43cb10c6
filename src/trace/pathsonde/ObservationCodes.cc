// The code tables of the observation records: names for log records and the mapping of each
// kernel code to the message's enumeration value.
#include <arpa/inet.h>

#include <array>

#include "runtime/Logger.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace Havlo {
namespace {

struct Code {
  const char* name;  // null: no name
  int value;         // -1: no value
};

template <size_t N>
const Code* Find(const std::array<Code, N>& table, unsigned code) {
  return code < N ? &table[code] : nullptr;
}

constexpr std::array<Code, 14> kComponents{{{"unknown", 0},
                                            {"logical switch", 3},
                                            {"logical router", 2},
                                            {"firewall", 4},
                                            {"physical", 1},
                                            {"bridge", 5},
                                            {"service insertion", 12},
                                            {"lurewatch", 14},
                                            {"dlb", 15},
                                            {"host_switch", 17},
                                            {"parent_logical_switch", 3},
                                            {"child_logical_switch", 3},
                                            {"nat", 10},
                                            {"dhcp", 18}}};

constexpr std::array<Code, 11> kObservations{{{nullptr, -1},
                                              {nullptr, -1},
                                              {"forward", 0},
                                              {"drop", 0},
                                              {"receive", 0},
                                              {"deliver", 0},
                                              {"logical forward", 0},
                                              {"logical receive", 0},
                                              {"logical drop", 0},
                                              {"logical replication", 0},
                                              {"logical relay", 0}}};

constexpr std::array<Code, 17> kLogicalDropReasons{{{"unknown", 1},
                                                    {"no route", 3},
                                                    {"firewall rule", 2},
                                                    {"ttl zero", 4},
                                                    {"arp fail", 5},
                                                    {nullptr, 28},
                                                    {nullptr, 31},
                                                    {"service insertion", 8},
                                                    {nullptr, 32},
                                                    {nullptr, 36},
                                                    {"firewall state", 37},
                                                    {"no mac", 38},
                                                    {nullptr, 39},
                                                    {nullptr, 40},
                                                    {nullptr, 41},
                                                    {nullptr, 42},
                                                    {nullptr, 43}}};

constexpr std::array<Code, 4> kResendTypes{{{nullptr, -1},
                                            {"unknown", 1},
                                            {"unknown ARP query result from CP", 2},
                                            {"unknown ND (NS) query result from CP", 3}}};

constexpr std::array<Code, 6> kArpResolutionTypes{{{"unknown", -1},
                                                   {"port cache", 2},
                                                   {"ARP table", 3},
                                                   {"CP query", 4},
                                                   {"VM", 5},
                                                   {"logical router port", 6}}};

constexpr std::array<Code, 4> kReplicationTypes{{{"unknown", 1}, {"Tx VTEP", 2}, {"Tx MTEP", 3}, {"Rx", 4}}};

template <size_t N>
std::string NameOf(const std::array<Code, N>& table, unsigned code, const char* failure, const std::string& name) {
  const Code* c = Find(table, code);
  if (c != nullptr && c->name != nullptr) return c->name;
  HAVLO_LOG(kLogError, failure, name, static_cast<int>(code));
  return {};
}

// The value of a code, -1 when it has none.
template <size_t N>
int ValueOf(const std::array<Code, N>& table, unsigned code) {
  const Code* c = Find(table, code);
  return c != nullptr ? c->value : -1;
}

}  // namespace

std::string ObservationBuilder::GetComponentName(uint16_t raw) const {
  return NameOf(kComponents, ntohs(raw), "%1: fail to get component name %2", name_);
}

std::string ObservationBuilder::GetObservationName(uint32_t type) const {
  const unsigned code = type < kObservations.size() ? type : 0;
  if (type < kObservations.size() && kObservations[code].name != nullptr) return kObservations[code].name;
  HAVLO_LOG(kLogError, "%1: fail to get observation name %2", name_, static_cast<int>(type));
  return {};
}

std::string ObservationBuilder::GetLogicalDropReasonName(uint16_t raw) const {
  return NameOf(kLogicalDropReasons, ntohs(raw), "%1: fail to get logical drop reason name %2", name_);
}

std::string ObservationBuilder::GetLogicalResendTypeName(uint16_t raw) const {
  return NameOf(kResendTypes, ntohs(raw), "%1: fail to get logical resend type name %2", name_);
}

std::string ObservationBuilder::GetArpResolveTypeName(uint16_t raw) const {
  return NameOf(kArpResolutionTypes, ntohs(raw), "%1: fail to get ARP resolve type name %2", name_);
}

std::string ObservationBuilder::GetReplicationTypeName(uint16_t raw) const {
  return NameOf(kReplicationTypes, ntohs(raw), "%1: fail to get replication type name %2", name_);
}

void ObservationBuilder::SetObservationComponent(uint16_t raw, ps::PathsondeObservationMsg* out) const {
  const int value = ValueOf(kComponents, ntohs(raw));
  if (value < 0) {
    HAVLO_LOG(kLogError, "%1: incorrect component %2", name_, static_cast<int>(ntohs(raw)));
    return;
  }
  out->set_component(static_cast<ps::PathsondeComponent>(value));
  HAVLO_LOG(kLogDebug, "%1: set component %2", name_, GetComponentName(raw));
}

void ObservationBuilder::SetLogicalDropReason(uint16_t raw, ps::PathsondeObservationLogicalDroppedMsg* out) const {
  const int value = ValueOf(kLogicalDropReasons, ntohs(raw));
  if (value < 0) {
    HAVLO_LOG(kLogError, "%1: incorrect drop reason %2", name_, static_cast<int>(ntohs(raw)));
    return;
  }
  out->set_reason(static_cast<ps::PathsondeLogicalDropReason>(value));
  HAVLO_LOG(kLogDebug, "%1: set drop reason %2", name_, GetLogicalDropReasonName(raw));
}

bool ObservationBuilder::SetLogicalResendType(uint16_t raw, ps::PathsondeObservationLogicalForwardedMsg* out) const {
  const unsigned code = ntohs(raw);
  if (code == 0) return false;
  const int value = ValueOf(kResendTypes, code);
  if (value < 0) {
    HAVLO_LOG(kLogError, "%1: incorrect resend type %2", name_, static_cast<int>(code));
    return false;
  }
  out->set_resend_type(static_cast<ps::PathsondeResendType>(value));
  HAVLO_LOG(kLogDebug, "%1: set resend type %2", name_, GetLogicalResendTypeName(raw));
  return true;
}

void ObservationBuilder::SetArpResolutionType(uint16_t raw, ps::PathsondeObservationDeliveredMsg* out) const {
  const int value = ValueOf(kArpResolutionTypes, ntohs(raw));
  if (value < 0) {
    HAVLO_LOG(kLogError, "%1: incorrect ARP resolution type %2", name_, static_cast<int>(ntohs(raw)));
    return;
  }
  out->set_arp_resolution_type(static_cast<ps::PathsondeArpResolutionType>(value));
  HAVLO_LOG(kLogDebug, "%1: set ARP resolution type %2", name_, GetArpResolveTypeName(raw));
}

void ObservationBuilder::SetReplicationType(uint16_t raw, ps::PathsondeObservationLogicalReplicationMsg* out) const {
  const int value = ValueOf(kReplicationTypes, ntohs(raw));
  if (value < 0) {
    HAVLO_LOG(kLogDebug, "%1: incorrect replication type %2", name_, static_cast<int>(ntohs(raw)));
    return;
  }
  out->set_replication_type(static_cast<ps::PathsondeReplicationType>(value));
  HAVLO_LOG(kLogDebug, "%1: set replication type %2", name_, GetReplicationTypeName(raw));
}

void ObservationBuilder::SetArpFailReason(uint16_t raw, ps::PathsondeObservationLogicalDroppedMsg* out) const {
  const unsigned code = ntohs(raw);
  if (code > 6) {
    HAVLO_LOG(kLogError, "%1: incorrect ARP fail reason %2", name_, static_cast<int>(code));
    return;
  }
  out->set_arp_fail_reason(static_cast<ps::PathsondeArpFailReason>(code + 1));
}

}  // namespace Havlo
