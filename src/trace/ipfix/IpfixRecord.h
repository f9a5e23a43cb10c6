// The IPFIX port configuration record (the value of port property 121) and the host firewall's
// IPFIX rule-set document, built from IPFIX switch profiles.
//
// Contract: pure functions, any thread; they read nothing but their arguments and log through
// the process logger.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::ipfix {

inline constexpr uint32_t kPortIpfixProperty = 121;
inline constexpr size_t kRecordHeaderSize = 24;
inline constexpr size_t kCollectorSlotSize = 20;
inline constexpr size_t kCollectorSlots = 8;
inline constexpr size_t kRecordFixedSize = kRecordHeaderSize + kCollectorSlots * kCollectorSlotSize;  // 184
inline constexpr uint32_t kEveryPacket = 100000;  // thousandths of a percent

// Sampling probability in thousandths of a percent: from `sampling_rate` (one in N) when it
// is present and not 0, otherwise from `sampling_probability` (percent), otherwise 0. A rate
// of 0 is logged and counts as absent.
uint32_t SamplingProbability(const ostrad::xal::cairndb::IpfixSwitchProfileMsg& profile);

// 2 when the locations hold 1 and not 2; 0 otherwise (an unknown value is logged and gives 0).
uint8_t SamplingLocation(const ostrad::xal::cairndb::IpfixSwitchProfileMsg& profile);

struct PortRecordFields {
  uint32_t idleTimeout = 0;
  uint32_t activeTimeout = 0;
  uint32_t probability = 0;
  uint8_t location = 0;
  uint32_t domainId = 0;
  // How many collectors the profile lists, when the list given was cut to the slots before.
  size_t listedCollectors = 0;
};

// The record: 184 + portText.size() bytes, little-endian integers, the first eight
// collectors in their slots (more are logged and left out). A port text longer than 65535
// bytes cannot be described and gives an empty string (logged). Ends the process when the
// record cannot be allocated.
std::string BuildPortRecord(const std::string& portText,
                            const std::vector<ostrad::xal::cairndb::IpfixCollectorMsg>& collectors,
                            const PortRecordFields& fields);

// The rule-set document for the collector ports, in ascending order, rule ids "0000", "0001"...
std::string RuleSetDocument(const std::set<int>& ports);

}  // namespace Havlo::ipfix
