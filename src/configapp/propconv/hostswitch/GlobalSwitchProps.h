// Global switch properties of the host switches: forwarding mode (10), the managed-cloud opaque
// keys (7, 8), the transport switches that receive them, and the fan-out of one global list to
// every transport switch.
//
// Contract: GlobalOpaquePairs has no lock (the converter calls it under the process-wide
// recursive mutex); the rest are pure functions. Every QSWPropertyItem built here owns its TLV
// (kernel-message allocator); lists handed to the sender give their TLVs away.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

inline constexpr const char* kClusterVirtualIpKey = "com.ostrad.xal.extraConfig.qcldaas.management.clusterVirtualIp";
inline constexpr const char* kClusterMasterIpKey = "com.ostrad.xal.extraConfig.qcldaas.management.clusterMasterIp";

// What the global properties read of one TransportSwitchMsg.
struct TransportSwitchInfo {
  std::string hostSwitchId;
  std::optional<uint32_t> forwardingMode;
  bool hasVteps = false;
  std::vector<std::string> transportZones;      // UUID texts
  std::optional<std::string> securityZone;      // UUID text
};

std::vector<TransportSwitchInfo> TransportSwitchInfosFromMessage(
    const ostrad::xal::cairndb::TransportNodeConfigMsg& tn);

// Host switch IDs that receive global properties: a switch whose only transport zone is its
// (non-zero) security transport zone is skipped. False when none is left.
bool GetTransportSwitches(const std::vector<TransportSwitchInfo>& switches, std::list<std::string>& out);

void BuildForwardingModeProperty(const std::vector<TransportSwitchInfo>& switches, std::list<QSWPropertyItem>& out);

struct OpaquePair {
  std::optional<std::string> key, value;
};

OpaquePair OpaquePairFromMessage(const ostrad::xal::cairndb::KeyValuePairMsg& kv);

class GlobalOpaquePairs {
 public:
  // Stores the pair by its key and appends its TLV (type 7 or 8; UPDATE carries the value);
  // an unsupported key appends nothing.
  void BuildGlobalOpaqueProperty(std::list<QSWPropertyItem>& out, uint8_t op, const OpaquePair& pair);
  // Every stored pair with a key: UPDATE when it has a value, DELETE-shaped when not.
  void BuildGlobalOpaqueProperties(std::list<QSWPropertyItem>& out);
  // DELETE TLVs of the stored pairs that have a key and a value, one copy per switch.
  std::list<QSWPropertyItem> CleanItems(const std::list<std::string>& switchIds);

 private:
  OpaquePair virtualIp_, masterIp_;
};

// One list per transport switch: items with an empty switch ID are copied to each, items for
// one switch moved to it; the rest of `global` is freed.
std::list<QSWPropertyItem> DistributeGlobalProperties(std::list<QSWPropertyItem>& global,
                                                      const std::list<std::string>& switchIds);
// Items {switch, no TLV}: a FULL SYNC with no property resets each switch.
std::list<QSWPropertyItem> ResetItems(const std::list<std::string>& switchIds);
void FreeItems(std::list<QSWPropertyItem>& items);

}  // namespace Havlo
