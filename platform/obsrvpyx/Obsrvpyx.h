// The datapath's live-trace statistics sessions: the counters the datapath keeps for a session
// and side (0 forward, 1 backward), read as one list and ended after reading.
//
// List layout (host byte order, no padding): u32 number of groups, then 80-byte groups: name
// (64 bytes, NUL-terminated), u32 number of module counters, 4 unused bytes, the address of
// the array of module counters; a module counter is 76 bytes: name (64, NUL-terminated), u64
// value, 4 unused bytes.
//
// Contract: thread-safe (one leaf mutex). A list from GetAllCounters belongs to the caller
// until FreeLTASessionCountersList. The model's sessions are set by the datapath side
// (SetSessionCounters: the simulator or a test).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {

struct LTASessionCountersList;

// 0 and the list through `list`; non-zero (list untouched) when the session and side have no
// statistics session.
uint32_t OBSRVPYX_LTASessionGetAllCounters(uint64_t sessionId, uint8_t side, LTASessionCountersList** list);
void OBSRVPYX_FreeLTASessionCountersList(LTASessionCountersList* list);
void OBSRVPYX_LTASessionDel(uint64_t sessionId, uint8_t side);
}

namespace xal::obsrvpyx {

inline constexpr uint32_t kNoSession = 2;
inline constexpr size_t kNameLength = 64;
inline constexpr size_t kGroupLength = 80;
inline constexpr size_t kModuleCounterLength = 76;

struct CounterGroup {
  std::string name;
  std::vector<std::pair<std::string, uint64_t>> counters;
};

// Starts (or replaces) the statistics session of a session and side.
void SetSessionCounters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup> groups);
bool HasSession(uint64_t sessionId, uint8_t side);
// Lists handed out and not yet freed.
size_t OpenLists();
void Reset();

}  // namespace xal::obsrvpyx
