#include "platform/obsrvpyx/Obsrvpyx.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace xal::obsrvpyx {
namespace {

struct Model {
  std::mutex mutex;
  std::map<std::pair<uint64_t, uint8_t>, std::vector<CounterGroup>> sessions;
  size_t openLists = 0;
};

Model& TheModel() {
  static Model m;
  return m;
}

void PutName(unsigned char* at, const std::string& name) {
  std::memcpy(at, name.data(), std::min(name.size(), kNameLength - 1));  // the rest stays NUL
}

}  // namespace

void SetSessionCounters(uint64_t sessionId, uint8_t side, std::vector<CounterGroup> groups) {
  std::lock_guard<std::mutex> lock(TheModel().mutex);
  TheModel().sessions[{sessionId, side}] = std::move(groups);
}

bool HasSession(uint64_t sessionId, uint8_t side) {
  std::lock_guard<std::mutex> lock(TheModel().mutex);
  return TheModel().sessions.count({sessionId, side}) != 0;
}

size_t OpenLists() {
  std::lock_guard<std::mutex> lock(TheModel().mutex);
  return TheModel().openLists;
}

void Reset() {
  std::lock_guard<std::mutex> lock(TheModel().mutex);
  TheModel().sessions.clear();
}

}  // namespace xal::obsrvpyx

using namespace xal::obsrvpyx;

// The list block holds the header and groups; each group's module array is a block of its own,
// its address stored in the group.
extern "C" uint32_t OBSRVPYX_LTASessionGetAllCounters(uint64_t sessionId, uint8_t side, LTASessionCountersList** list) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.sessions.find({sessionId, side});
  if (it == m.sessions.end() || list == nullptr) return kNoSession;
  const auto& groups = it->second;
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
    std::memcpy(g + 72, &array, sizeof array);
  }
  ++m.openLists;
  *list = reinterpret_cast<LTASessionCountersList*>(block);
  return 0;
}

extern "C" void OBSRVPYX_FreeLTASessionCountersList(LTASessionCountersList* list) {
  if (list == nullptr) return;
  auto* block = reinterpret_cast<unsigned char*>(list);
  uint32_t n = 0;
  std::memcpy(&n, block, 4);
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char* array = nullptr;
    std::memcpy(&array, block + 4 + kGroupLength * i + 72, sizeof array);
    std::free(array);
  }
  std::free(block);
  std::lock_guard<std::mutex> lock(TheModel().mutex);
  --TheModel().openLists;
}

extern "C" void OBSRVPYX_LTASessionDel(uint64_t sessionId, uint8_t side) {
  std::lock_guard<std::mutex> lock(TheModel().mutex);
  TheModel().sessions.erase({sessionId, side});
}
