// QoS marking and shaping (port properties 62, 63, 61, 3, 181) and the realtime features
// PROFINET (361-363), latency (365) and PRP (364).
//
// Contract: pure functions over plain values (the handlers read LogSwitchPortConfigMsg into
// them); any thread. u64 and u32 values are in host byte order, MAC addresses most
// significant byte first. Validation failures are logged with "errorCode:LCP00001".
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "link/KcpMessage.h"

namespace Havlo {

struct QosShaper {
  std::optional<uint32_t> type;  // 1, 2 or 3
  uint32_t average = 0;
  std::optional<uint32_t> peak;
  uint32_t burst = 0;
};

struct QosConfig {
  std::optional<uint32_t> cos;
  bool hasDscp = false;
  std::optional<uint32_t> dscpMode;  // 1 trusted, 2 untrusted
  std::optional<uint32_t> dscpPriority;
  std::optional<uint32_t> legacyAverage, legacyPeak, legacyBurst;
  std::vector<QosShaper> shapers;
};

struct QosTag {
  uint8_t trusted = 1;
  uint8_t priority = 0xFF;
  uint8_t cos = 0xFF;  // 0xFF: none
};

struct ShaperEntry {
  uint32_t average = 0, peak = 0, burst = 0;
};
using ShaperTable = std::array<ShaperEntry, 3>;  // by shaper type - 1

bool ParseQosConfig(const QosConfig& cfg, QosTag& tag, ShaperTable& shapers);

// The QoS properties of one port; nullopt when an UPDATE's configuration is invalid (nothing is
// to be sent). A DELETE sends the defaults whatever the configuration.
std::optional<std::list<KCPProperty>> BuildQosProperties(bool isDelete, const QosConfig& cfg, bool servicePlane);

// The properties of one realtime update and the KCP operation they go with; nullopt when the
// update is not to be sent.
struct RealtimeUpdate {
  std::list<KCPProperty> props;
  uint8_t op = 1;
};

struct ProfinetConfig {
  std::optional<bool> enabled;
  std::optional<bool> keepVlanPriority;
  std::vector<uint64_t> dcpMulticast;  // 48-bit MACs
};
std::optional<RealtimeUpdate> BuildProfinetUpdate(const std::string& portKey, bool isDelete,
                                                  const std::optional<ProfinetConfig>& cfg);

struct RealtimeLatencyConfig {
  std::optional<bool> enabled;
  std::optional<uint8_t> flag;
  std::optional<uint16_t> value;
};
RealtimeUpdate BuildRealtimeLatencyUpdate(bool isDelete, const std::optional<RealtimeLatencyConfig>& cfg);

RealtimeUpdate BuildPrpUpdate(bool isDelete, const std::optional<bool>& prpEnabled);

}  // namespace Havlo
