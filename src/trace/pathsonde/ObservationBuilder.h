// Observation building: turns one kernel observation record (types 2 to 10 of the pathsonde
// channel, also the bodies of the live trace's trace results) into the path-tracing
// observation message for the controller, with the code tables that map the datapath's codes
// to the message's enumerations.
//
// Contract: stateless between records; any thread. Build takes a whole record and reads only
// within the bytes given: a record shorter than its type's layout is dropped with an error
// record. The Build<Type> operations take a body (the bytes after the 4-byte framing) that the
// caller has checked to hold at least BodyLength(type) bytes. Lookups of the config cache and
// of the container-interface configuration take the process-wide recursive mutex for the
// length of each one lookup; no builder holds it across two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ostrad/xal/lcp.pb.h"
#include "ostrad/xal/pathsonde.pb.h"

namespace Havlo {

class StateCacheConfigTable;
class ICIFConfig;

namespace ps = ostrad::xal::pathsonde;

class ObservationBuilder {
 public:
  // Record types of the pathsonde channel.
  enum RecordType : uint32_t {
    kRequest = 1,
    kForward = 2,
    kDrop = 3,
    kReceive = 4,
    kDeliver = 5,
    kLogicalForward = 6,
    kLogicalReceive = 7,
    kLogicalDrop = 8,
    kLogicalReplication = 9,
    kLogicalRelay = 10,
    kIntConfig = 11,
  };
  static constexpr size_t kFramingLength = 4;

  // name: the "%1" of every record; the table and the container-interface configuration may be
  // null (every lookup then finds nothing).
  ObservationBuilder(std::string name, StateCacheConfigTable* configTable, std::shared_ptr<ICIFConfig> cifConfig);

  // Bytes of body a record of the type needs (0 for a type that is no observation).
  static size_t BodyLength(uint32_t type);

  // One whole record of `length` bytes: false (nothing to send) for a type outside 2..10, a
  // record shorter than its layout or a rejected logical receive.
  bool BuildObservation(const unsigned char* record, size_t length, ostrad::xal::lcp::LcpDpMsg& out) const;

  void SetObservationMetadata(const unsigned char* body, ps::PathsondePacketMetadataMsg* metadata) const;
  void SetObservationTimestamp(uint64_t rawBigEndian, ps::PathsondeObservationMsg* observation) const;

  void BuildForwardObservation(const unsigned char* body, ps::PathsondeObservationForwardedMsg* out) const;
  void BuildDropObservation(const unsigned char* body, ps::PathsondeObservationDroppedMsg* out) const;
  void BuildReceiveObservation(const unsigned char* body, ps::PathsondeObservationReceivedMsg* out) const;
  void BuildDeliverObservation(const unsigned char* body, ps::PathsondeObservationDeliveredMsg* out) const;
  void BuildLogicalForwardObservation(const unsigned char* body, ps::PathsondeObservationLogicalForwardedMsg* out) const;
  // False rejects the record.
  bool BuildLogicalReceiveObservation(const unsigned char* body, ps::PathsondeObservationLogicalReceivedMsg* out) const;
  void BuildLogicalDropObservation(const unsigned char* body, ps::PathsondeObservationLogicalDroppedMsg* out) const;
  void BuildLogicalReplicationObservation(const unsigned char* body,
                                          ps::PathsondeObservationLogicalReplicationMsg* out) const;
  void BuildLogicalRelayObservation(const unsigned char* body, ps::PathsondeObservationLogicalRelayedMsg* out) const;

  // Code tables. Names: empty text (and an error record) for a code without one. Codes are the
  // raw big-endian u16 of the record, except the record type.
  std::string GetComponentName(uint16_t raw) const;
  std::string GetObservationName(uint32_t type) const;
  std::string GetLogicalDropReasonName(uint16_t raw) const;
  std::string GetLogicalResendTypeName(uint16_t raw) const;
  std::string GetArpResolveTypeName(uint16_t raw) const;
  std::string GetReplicationTypeName(uint16_t raw) const;

  void SetObservationComponent(uint16_t raw, ps::PathsondeObservationMsg* out) const;
  void SetLogicalDropReason(uint16_t raw, ps::PathsondeObservationLogicalDroppedMsg* out) const;
  // True when a resend is present (codes 1 to 3).
  bool SetLogicalResendType(uint16_t raw, ps::PathsondeObservationLogicalForwardedMsg* out) const;
  void SetArpResolutionType(uint16_t raw, ps::PathsondeObservationDeliveredMsg* out) const;
  void SetReplicationType(uint16_t raw, ps::PathsondeObservationLogicalReplicationMsg* out) const;
  void SetArpFailReason(uint16_t raw, ps::PathsondeObservationLogicalDroppedMsg* out) const;

  static std::string MacToString(uint64_t value);
  static std::string Ipv4ToString(uint32_t address);

  // Cache lookups (each under the process-wide mutex).
  bool FindLogSwitchUuid(uint32_t key, ostrad::xal::UuidMsg* out) const;
  bool FindLogSwitchPortUuidByVif(const unsigned char* vifId /* 48 bytes */, ostrad::xal::UuidMsg* out) const;

  const std::string& Name() const { return name_; }

 private:
  void SetDeliverLif(const unsigned char* body, ps::PathsondeObservationDeliveredMsg* out) const;
  void SetDeliverQVPort(const unsigned char* body, ps::PathsondeObservationDeliveredMsg* out) const;
  // The child logical switch of a container-interface port, under the process-wide mutex.
  bool ChildSegmentSwitch(const std::string& qvportId, std::string* childSwitch) const;
  // Fills logical_port_id by VIF text (or the UUID when the text is empty and the form byte is
  // 0); false when the VIF lookup failed and the field was removed.
  template <class M>
  bool PortByVif(const unsigned char* body, size_t vifAt, size_t formAt, size_t uuidAt, bool formIsBit0,
                 M* out) const;

  std::string name_;
  StateCacheConfigTable* configTable_;
  std::shared_ptr<ICIFConfig> cifConfig_;
};

}  // namespace Havlo
