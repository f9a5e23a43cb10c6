/*
 * Serves the datapath's statistics sessions through C calls, either from an in-process map or from
 * the device's socket. OBSRVPYX_LTASessionGetAllCounters first fetches the groups into a vector,
 * then BuildList lays them out in raw heap blocks, which OBSRVPYX_FreeLTASessionCountersList walks
 * and frees. Both must agree on the offsets 64 and 72 and on the length constants. openLists
 * counts the lists between those two calls.
 */
#include "platform/obsrvpyx/Obsrvpyx.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/kdev/DeviceClient.h"
#include "platform/obsrvpyx/ObsrvpyxDevice.h"

namespace xal::obsrvpyx {
namespace {

std::atomic<size_t> openLists{0};

// Copies at most 63 bytes and writes no NUL itself, so `at` must lie in zeroed memory; a
// 70-character name keeps its first 63.
void PutName(unsigned char* at, const std::string& name) {
  std::memcpy(at, name.data(), std::min(name.size(), kNameLength - 1));  // the rest stays NUL
}

// The list block holds the header and groups; each group's module array is a block of its own,
// its address stored in the group.
LTASessionCountersList* BuildList(const std::vector<CounterGroup>& groups) {
  // Two groups take 4 + 80 * 2 = 164 bytes; the second starts at offset 84 and its array address
  // at 156. calloc zeroes the name ends and the unused bytes.
  auto* block = static_cast<unsigned char*>(std::calloc(1, 4 + kGroupLength * groups.size()));
  if (block == nullptr) std::abort();
  const uint32_t n = static_cast<uint32_t>(groups.size());
  std::memcpy(block, &n, 4);
  for (size_t i = 0; i < groups.size(); ++i) {
    unsigned char* g = block + 4 + kGroupLength * i;
    PutName(g, groups[i].name);
    const uint32_t count = static_cast<uint32_t>(groups[i].counters.size());
    std::memcpy(g + 64, &count, 4);
    unsigned char* array = nullptr;
    if (count != 0) {
      array = static_cast<unsigned char*>(std::calloc(count, kModuleCounterLength));
      if (array == nullptr) std::abort();
      for (uint32_t j = 0; j < count; ++j) {
        PutName(array + kModuleCounterLength * j, groups[i].counters[j].first);
        std::memcpy(array + kModuleCounterLength * j + 64, &groups[i].counters[j].second, 8);
      }
    }
    // The 4-byte count at the front puts this address off an 8-byte boundary, hence memcpy rather
    // than a pointer store. It stays null for a group without counters, which free accepts.
    std::memcpy(g + 72, &array, sizeof array);
  }
  ++openLists;
  return reinterpret_cast<LTASessionCountersList*>(block);
}

}  // namespace

Statistics& Statistics::Instance() {
  static Statistics* statistics = new Statistics();
  // Runs on each call, so merely asking for the instance moves the C calls onto the in-process
  // model.
  kdev::UseInProcessModels();
  return *statistics;
}

void Statistics::Set(uint64_t sessionId, uint8_t side, std::vector<CounterGroup> groups) {
  xal::LockGuard lock(mu_);
  sessions_[{sessionId, side}] = std::move(groups);
}

bool Statistics::Has(uint64_t sessionId, uint8_t side) const {
  xal::LockGuard lock(mu_);
  return sessions_.count({sessionId, side}) != 0;
}

uint32_t Statistics::Counters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup>* groups) const {
  xal::LockGuard lock(mu_);
  auto it = sessions_.find({sessionId, side});
  if (it == sessions_.end()) return kNoSession;
  *groups = it->second;
  return 0;
}

void Statistics::Delete(uint64_t sessionId, uint8_t side) {
  xal::LockGuard lock(mu_);
  sessions_.erase({sessionId, side});
}

void Statistics::Reset() {
  xal::LockGuard lock(mu_);
  sessions_.clear();
}

std::map<std::pair<uint64_t, uint8_t>, std::vector<CounterGroup>> Statistics::Sessions() const {
  xal::LockGuard lock(mu_);
  return sessions_;
}

void SetSessionCounters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup> groups) {
  Statistics::Instance().Set(sessionId, side, std::move(groups));
}

bool HasSession(uint64_t sessionId, uint8_t side) { return Statistics::Instance().Has(sessionId, side); }

size_t OpenLists() { return openLists.load(); }

void Reset() { Statistics::Instance().Reset(); }

}  // namespace xal::obsrvpyx

using namespace xal::obsrvpyx;

extern "C" uint32_t OBSRVPYX_LTASessionGetAllCounters(uint64_t sessionId, uint8_t side, LTASessionCountersList** list) {
  if (list == nullptr) return kNoSession;
  std::vector<CounterGroup> groups;
  // The mode is tested before Instance() is touched, since Instance() would itself switch the
  // process to the in-process model.
  const uint32_t status = xal::kdev::InProcessModels() ? Statistics::Instance().Counters(sessionId, side, &groups)
                                                       : DeviceCounters(sessionId, side, &groups);
  // *list is written only past this point, so a failed call leaves the caller's pointer as it was.
  if (status != 0) return status;
  *list = BuildList(groups);
  return 0;
}

extern "C" void OBSRVPYX_FreeLTASessionCountersList(LTASessionCountersList* list) {
  if (list == nullptr) return;
  auto* block = reinterpret_cast<unsigned char*>(list);
  uint32_t n = 0;
  std::memcpy(&n, block, 4);
  // The group arrays go first because their addresses are stored in the block freed last.
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char* array = nullptr;
    std::memcpy(&array, block + 4 + kGroupLength * i + 72, sizeof array);
    std::free(array);
  }
  std::free(block);
  --openLists;
}

extern "C" void OBSRVPYX_LTASessionDel(uint64_t sessionId, uint8_t side) {
  if (xal::kdev::InProcessModels()) {
    Statistics::Instance().Delete(sessionId, side);
  } else {
    DeviceDelete(sessionId, side);
  }
}
