// The datapath's live-trace statistics sessions: the counters the datapath keeps for a session
// and side (0 forward, 1 backward), read as one list and ended after reading.
//
// List layout (host byte order, no padding): u32 number of groups, then 80-byte groups: name
// (64 bytes, NUL-terminated), u32 number of module counters, 4 unused bytes, the address of
// the array of module counters; a module counter is 76 bytes: name (64, NUL-terminated), u64
// value, 4 unused bytes.
//
// Contract: thread-safe. A list from GetAllCounters belongs to the caller until
// FreeLTASessionCountersList. The calls reach the datapath's statistics device
// "/dev/obsrvpyx" at its socket under XAL_ROOT (the datapath simulator's live-trace module
// keeps the sessions, ObsrvpyxDevice.h), or the process-wide in-process model once a test has
// made it (Statistics::Instance(), or any of the functions of xal::obsrvpyx below that act on
// it). Without a device GetAllCounters returns kNoDevice.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

extern "C" {

struct LTASessionCountersList;

// 0 and the list through `list`; non-zero (list untouched) when the session and side have no
// statistics session or the datapath cannot be reached.
uint32_t OBSRVPYX_LTASessionGetAllCounters(uint64_t sessionId, uint8_t side, LTASessionCountersList** list);
void OBSRVPYX_FreeLTASessionCountersList(LTASessionCountersList* list);
void OBSRVPYX_LTASessionDel(uint64_t sessionId, uint8_t side);
}

namespace xal::obsrvpyx {

inline constexpr uint32_t kNoSession = 2;
inline constexpr uint32_t kNoDevice = 3;
inline constexpr size_t kNameLength = 64;
inline constexpr size_t kGroupLength = 80;
inline constexpr size_t kModuleCounterLength = 76;
inline constexpr const char* kStatisticsDevice = "/dev/obsrvpyx";

struct CounterGroup {
  std::string name;
  std::vector<std::pair<std::string, uint64_t>> counters;
  bool operator==(const CounterGroup&) const = default;
};

// The datapath's statistics sessions by session id and side. One mutex, a leaf.
class Statistics {
 public:
  // The process-wide in-process model; making it installs the in-process models.
  static Statistics& Instance();
  Statistics() = default;
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;

  // Starts (or replaces) the statistics session of a session and side.
  void Set(uint64_t sessionId, uint8_t side, std::vector<CounterGroup> groups);
  bool Has(uint64_t sessionId, uint8_t side) const;
  // The session's counters: 0, or kNoSession (groups untouched).
  uint32_t Counters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup>* groups) const;
  void Delete(uint64_t sessionId, uint8_t side);
  void Reset();
  std::map<std::pair<uint64_t, uint8_t>, std::vector<CounterGroup>> Sessions() const;

 private:
  mutable xal::Mutex mu_;
  std::map<std::pair<uint64_t, uint8_t>, std::vector<CounterGroup>> sessions_ XAL_GUARDED_BY(mu_);
};

// The in-process model's sessions (Statistics::Instance()).
void SetSessionCounters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup> groups);
bool HasSession(uint64_t sessionId, uint8_t side);
// Lists handed out and not yet freed.
size_t OpenLists();
void Reset();

}  // namespace xal::obsrvpyx
