// The mirror session blob the datapath's switch module reads (port property 81, switch
// property 2): a 20-byte header, 232-byte session records, 52-byte entity records, 21-byte
// filter records and 20-byte filter addresses. Integers are in host byte order; MAC and IP
// addresses in network order. Also the session builders that turn one mirroring
// configuration into sessions of a blob.
//
// Contract: plain values, no lock, any thread. A MirrorBlob grows by appending sessions;
// Serialize() writes the whole blob. The builders read the configuration they are given and
// the collaborators in MirrorContext, nothing else.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Havlo::mirror {

enum SessionKind : uint32_t {
  kSessionLocalSpan = 1,  // local port SPAN and local uplink SPAN
  kSessionRspanSrc = 2,
  kSessionRspanDst = 3,
  kSessionErspanSrc = 4,
  kSessionLogicalLocalSpan = 5,
};

enum EntityKind : uint32_t {
  kEntityPort = 0,  // port ID or uplink alias
  kEntityNic = 1,
  kEntityVlan = 2,
  kEntityIp = 3,
  kEntityMac = 5,
};

constexpr uint32_t kBlobMagic = 0xFACEBEEF;
constexpr size_t kHeaderSize = 20;
constexpr size_t kSessionSize = 232;
constexpr size_t kEntitySize = 52;
constexpr size_t kFilterSize = 21;
constexpr size_t kFilterAddressSize = 20;

using Mac = std::array<uint8_t, 6>;

// An IPv4 address sits in network order in the first 4 bytes, the rest zero.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  static IpAddress V4(uint32_t hostOrder);
  static IpAddress V6(const std::array<uint8_t, 16>& b);
  auto operator<=>(const IpAddress&) const = default;
};

struct PortRange {
  uint16_t start = 0;
  std::optional<uint16_t> end;
};

struct FilterAddressSpec {
  IpAddress ip;
  std::optional<uint8_t> prefixLength;
};

struct MirrorFilterSpec {
  std::vector<FilterAddressSpec> srcIps;
  std::vector<FilterAddressSpec> dstIps;
  std::optional<PortRange> srcPorts;
  std::optional<PortRange> dstPorts;
  std::optional<uint16_t> ipProtocol;
  uint8_t filterAction = 0;
};

// One entity record before it is written.
struct MirrorEntity {
  uint32_t kind = kEntityPort;
  std::string name;  // kinds 0 and 1
  uint16_t vlan = 0;
  IpAddress ip;
  Mac mac{};
  static MirrorEntity Port(const std::string& id) { return {kEntityPort, id, 0, {}, {}}; }
  static MirrorEntity Nic(const std::string& nic) { return {kEntityNic, nic, 0, {}, {}}; }
  static MirrorEntity Vlan(uint16_t v) { return {kEntityVlan, {}, v, {}, {}}; }
  static MirrorEntity Ip(const IpAddress& a) { return {kEntityIp, {}, 0, a, {}}; }
  static MirrorEntity MacAddr(const Mac& m) { return {kEntityMac, {}, 0, {}, m}; }
};

// One session record with its entities; the writer computes the counts and indexes.
struct MirrorSession {
  std::string shortName;  // at most 31 characters are kept
  std::string name;       // at most 80 characters are kept
  uint32_t kind = kSessionLocalSpan;
  uint32_t snapLength = 0;  // 0 goes out as 0xFFFFFFFF
  uint32_t mode = 7;
  uint16_t encapVlan = 0;
  uint32_t key = 0;
  uint32_t field144 = 1;  // 5 encapsulated uplink session, 0 ERSPAN source
  uint8_t mirrorStack = 0;
  uint32_t erspanType = 0;
  uint16_t erspanId = 0;
  std::vector<MirrorEntity> destinations;
  std::vector<MirrorEntity> dir2Sources;
  std::vector<MirrorEntity> dir1Sources;
};

// "Once per direction group": a direction-2 record unless the direction is 1, then a
// direction-1 record unless it is 2.
void AddSourceByDirection(MirrorSession& s, uint32_t direction, const MirrorEntity& e);

class MirrorBlob {
 public:
  // Appends a session: its entities after the entities so far, then reservedZeroEntities
  // zero records counted in the header; its filters (if any) after the filters so far.
  void AppendSession(const MirrorSession& s, const std::vector<MirrorFilterSpec>& filters = {},
                     size_t reservedZeroEntities = 0);
  // Gives the last session these filter records and their addresses; each record's first
  // address index is set to the running address index.
  void AppendRawFilters(const std::vector<std::array<uint8_t, kFilterSize>>& records,
                        const std::vector<std::array<uint8_t, kFilterAddressSize>>& addresses);
  // Appends every section of another blob (its indexes shifted).
  void Append(const MirrorBlob& other);

  size_t SessionCount() const { return sessions_.size(); }
  size_t EntityCount() const { return entities_.size(); }
  size_t FilterCount() const { return filters_.size(); }
  size_t FilterAddressCount() const { return addresses_.size(); }
  bool Empty() const { return sessions_.empty(); }
  // 20 + 232 n + 52 m + 21 f + 20 a bytes.
  std::string Serialize() const;

 private:
  std::vector<std::array<uint8_t, kSessionSize>> sessions_;
  std::vector<std::array<uint8_t, kEntitySize>> entities_;
  std::vector<std::array<uint8_t, kFilterSize>> filters_;
  std::vector<std::array<uint8_t, kFilterAddressSize>> addresses_;
};

// Writes a kind 0 or kind 1 entity; any other kind logs LCP00513 and leaves rec unchanged.
void FillMirrorEntity(const std::string& name, uint8_t* rec, uint32_t kind);
// One 21-byte filter record and its 20-byte addresses (source first, then destination);
// firstAddress is the record's address index.
void BuildFilterRecords(const std::vector<MirrorFilterSpec>& filters, uint16_t firstAddress,
                        std::vector<std::array<uint8_t, kFilterSize>>& records,
                        std::vector<std::array<uint8_t, kFilterAddressSize>>& addresses);

// ---- The mirroring configuration, by role ----

struct LogicalPortSessionEntry {
  std::string sourcePortId;
  uint32_t direction = 3;
  uint32_t snapLength = 0;
  std::string destinationPortId;
  bool logicalLspan = false;
  std::vector<Mac> destinationMacs;
};

struct UplinkSessionEntry {
  std::string sourcePnic;
  uint32_t direction = 3;
  uint32_t snapLength = 0;
  std::string destinationPortId;
  bool encapsulated = false;
};

struct RspanSrcEntry {
  std::string sourcePortId;
  uint32_t direction = 3;
  uint32_t snapLength = 0;
  std::string destinationPnic;
  uint16_t encapsulationVlan = 0;
  bool preserveOriginalVlan = false;
};

struct RspanDstEntry {
  std::string destinationPortId;
  uint32_t direction = 3;
  uint16_t sourceVlan = 0;
  uint32_t snapLength = 0;
};

struct L3SpanEntry {
  uint32_t type = 0;
  uint32_t direction = 3;
  std::optional<std::string> sourcePortId;
  std::optional<std::string> sourceSwitchId;
  IpAddress destination;
  std::optional<uint32_t> key;
  uint32_t snapLength = 0;
  std::optional<uint16_t> erspanId;
  std::optional<uint8_t> mirrorStack;
};

struct PortMirrorSession {
  std::vector<LogicalPortSessionEntry> logicalPort;
  std::vector<UplinkSessionEntry> uplinkPort;
  std::vector<RspanSrcEntry> rspanSrc;
  std::vector<RspanDstEntry> rspanDst;
  std::vector<L3SpanEntry> l3span;
  std::vector<MirrorFilterSpec> filters;
};

// One mirror target of a port's own configuration.
struct MirrorTarget {
  uint32_t targetType = 0;
  uint32_t direction = 0;
  IpAddress destination;
  std::optional<uint32_t> key;
  std::optional<uint32_t> snapLength;
  std::optional<uint16_t> erspanId;
};

struct MirrorContext {
  // Whether the config cache holds a logical switch port with this ID.
  std::function<bool(const std::string& portId)> isKnownPort;
  // The SmartNIC mapping of a host NIC name; false without a mapping.
  std::function<bool(const std::string& hostPnic, std::string& snPnic)> mapPnic;
};

// ---- Session builders: each appends its sessions to blob ----
void BuildLocalPortSpan(const std::string& portId, const PortMirrorSession& msg, const MirrorContext& ctx,
                        MirrorBlob& blob);
void BuildLogicalLocalSpan(const std::string& portId, const PortMirrorSession& msg, const std::vector<Mac>& macs,
                           MirrorBlob& blob);
void BuildRspanSrcSession(const std::string& portId, const PortMirrorSession& msg, const MirrorContext& ctx,
                          MirrorBlob& blob);
void BuildRspanDstSession(const std::string& sessionId, const PortMirrorSession& msg, MirrorBlob& blob);
void BuildErspanSourceSession(const std::string& portId, const PortMirrorSession& msg, MirrorBlob& blob);
void BuildMirrorTargetSessions(const std::string& portId, const std::vector<MirrorTarget>& targets, MirrorBlob& blob);

// Everything that mirrors one switch port, as BuildPortMirrorProperty gathers it.
struct PortMirrorInputs {
  std::string portId;
  // The first session (ascending UUID) that touches the port, by its property.
  const PortMirrorSession* logicalPortSession = nullptr;  // 150
  const PortMirrorSession* rspanSrcSession = nullptr;     // 152
  const PortMirrorSession* l3spanSession = nullptr;       // 154
  // RSPAN destination sessions naming the port: (session UUID text, message).
  std::vector<std::pair<std::string, const PortMirrorSession*>> rspanDstSessions;
  // The L3SPAN session that names the port's logical switch (non-pyxnic ports only).
  const PortMirrorSession* l3spanBySwitch = nullptr;
  // The port's own mirror targets; nullopt when the port has no property 55.
  std::optional<std::vector<MirrorTarget>> mirrorTargets;
};

// The blob of one port; an empty blob when nothing mirrors it.
MirrorBlob AssemblePortMirrorBlob(const PortMirrorInputs& in, const MirrorContext& ctx);

}  // namespace Havlo::mirror
