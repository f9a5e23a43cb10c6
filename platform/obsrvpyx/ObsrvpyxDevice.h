// The datapath's statistics device "/dev/obsrvpyx" on its socket (platform/kdev/DeviceWire.h).
//
// Requests, payload u64 session id and u8 side:
//   kStatisticsCounters  reply result 0 or kNoSession; payload the groups: count, per group a
//                        text name, a count and per counter a text name and a u64 value
//   kStatisticsDelete    reply result 0, no payload
//
// Contract: the caller's side keeps one connection per process (any thread, calls one at a
// time); the device's side reads a request only within its bytes and answers a malformed one
// with -1 and EINVAL.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kdev/DeviceWire.h"
#include "platform/obsrvpyx/Obsrvpyx.h"

namespace xal::obsrvpyx {

enum : uint32_t { kStatisticsCounters = 1, kStatisticsDelete = 2 };

// The caller's side: kNoDevice when the device did not answer (or not as it should).
uint32_t DeviceCounters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup>* groups);
void DeviceDelete(uint64_t sessionId, uint8_t side);

kdev::Reply ServeStatistics(Statistics& statistics, const kdev::Request& request);

}  // namespace xal::obsrvpyx
