// Havlo::StateCacheEntry: one entry of the config and L3 caches, and the element of the lists
// their queries and listings return.
//
// Contract: a plain copyable value. Ids and values are byte strings compared byte for byte;
// nothing here parses them.
#pragma once

#include <cstdint>
#include <string>

namespace Havlo {

struct StateCacheEntry {
  std::string objectId;          // the record's objectId (in the desired halves a serialised id message)
  uint32_t objectType = 0;       // database object type
  uint32_t propertyType = 0;     // 0: the object itself
  std::string propertyValue;     // serialised value, possibly empty
  uint32_t fullSyncVersion = 0;  // the half's full-sync version when added or last confirmed

  StateCacheEntry() = default;
  StateCacheEntry(const std::string& id, uint32_t type, uint32_t property, const std::string& value,
                  uint32_t version)
      : objectId(id), objectType(type), propertyType(property), propertyValue(value), fullSyncVersion(version) {}

  bool operator==(const StateCacheEntry&) const = default;
};

}  // namespace Havlo
