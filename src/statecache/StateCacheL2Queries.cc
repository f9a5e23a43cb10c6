// The L2 cache's queries: dumps, lookups by object, type, property and value key, and the size.
// Equal-range searches on one index of one half; the caller holds the process-wide mutex
// (GetCacheSize takes it itself).
#include <boost/thread/recursive_mutex.hpp>
#include <tuple>

#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"
#include "statecache/L2CacheStore.h"

namespace Havlo {

using namespace l2store;

namespace {

// The common ending of the entry queries. An empty range gives false and leaves out untouched;
// otherwise copies go behind what out already holds, so a caller can gather several queries in one
// list and clears it itself when it wants only the latest result.
template <class Range>
bool AppendEntries(const Range& range, std::list<L2StateCacheEntry>* out) {
  if (range.first == range.second) return false;
  out->insert(out->end(), range.first, range.second);
  return true;
}

// The same for values alone. A hit is judged by the range, not by the text: an entry with an empty
// propertyValue still gives true and appends an empty string, and equal values are not merged.
template <class Range>
bool AppendValues(const Range& range, std::list<std::string>* values) {
  if (range.first == range.second) return false;
  for (auto it = range.first; it != range.second; ++it) values->push_back(it->propertyValue);
  return true;
}

// The tuple must keep the order of the index key: id, property, first key word, second key word.
// The result points into the table, so it has to be read before that half changes.
auto KeyRange(const Table& entries, const std::string& id, uint32_t property, uint64_t part1, uint64_t part2) {
  return entries.get<ByKey>().equal_range(std::make_tuple(id, property, part1, part2));
}

// Logged at debug level because a miss is an ordinary answer: FilterRuntime keeps a MAC or IP
// record precisely when HasRuntimePropertyValue misses.
void LogPropertyMiss(const std::string& id, uint32_t property) {
  HAVLO_LOG(kLogDebug, "L2Cache: property does not exist: objectID : %1 , type: %2", UuidBytesToString(id),
            PropertyTypeToString(property));
}

// An estimate, not a measurement: string capacities (not lengths) plus a flat 28 per entry,
// without what the indexes take. Capacities of 40 and 100 count as 40 + 100 + 28 = 168.
uint32_t Bytes(const Table& entries) {
  uint32_t bytes = 0;
  for (const L2StateCacheEntry& e : entries.get<ById>()) {
    // The sum is cut to 32 bits and the total wraps modulo 2^32.
    bytes += static_cast<uint32_t>(e.objectId.capacity() + e.propertyValue.capacity() + 28);
  }
  return bytes;
}

}  // namespace

// Unlike the queries below, a dump returns true for an empty half too. Walking the id index keeps
// the entries of one object together.
bool StateCacheL2Table::GetRuntimeStateEntries(Entries* out) const {
  const auto& byId = runtime_->entries.get<ById>();
  out->insert(out->end(), byId.begin(), byId.end());
  return true;
}

bool StateCacheL2Table::GetDesiredStateEntries(Entries* out) const {
  const auto& byId = desired_->entries.get<ById>();
  out->insert(out->end(), byId.begin(), byId.end());
  return true;
}

// The type is looked up as unsigned but logged as passed: -1 searches for 4294967295 and the log
// line shows -1.
bool StateCacheL2Table::QueryDesiredObjectsByType(int32_t objectType, Entries* out) const {
  if (AppendEntries(desired_->entries.get<ByType>().equal_range(static_cast<uint32_t>(objectType)), out)) return true;
  HAVLO_LOG(kLogDebug, "L2Cache: object type %1 does not exists in desired cache", objectType);
  return false;
}

// The type must be one the runtime half uses: switch state is 25 here, while its desired
// counterpart is 27.
bool StateCacheL2Table::QueryRuntimeObjectsByType(int32_t objectType, Entries* out) const {
  if (AppendEntries(runtime_->entries.get<ByType>().equal_range(static_cast<uint32_t>(objectType)), out)) return true;
  HAVLO_LOG(kLogDebug, "L2Cache: object type %1 does not exists in runtime cache", objectType);
  return false;
}

// Both type and property must match; propertyType is read unconditionally, so it must not be null.
bool StateCacheL2Table::QueryRuntimeObjectsByTypeAndProperty(int32_t objectType, const uint32_t* propertyType,
                                                             Entries* out) const {
  const auto range =
      runtime_->entries.get<ByTypeProperty>().equal_range(std::make_tuple(static_cast<uint32_t>(objectType), *propertyType));
  if (AppendEntries(range, out)) return true;
  HAVLO_LOG(kLogDebug, "L2Cache: object type %1 does not exist in runtime cache", objectType);
  return false;
}

// Searches across objects by a one-word key, with the second key word fixed at 0: valueKey 5001
// finds entries keyed (5001, 0) but not one keyed (5001, 7).
bool StateCacheL2Table::QueryDesiredObjectsByValueKey(int32_t objectType, uint32_t propertyType, uint64_t valueKey,
                                                      Entries* out) const {
  const auto range = desired_->entries.get<ByTypeKey>().equal_range(
      std::make_tuple(static_cast<uint32_t>(objectType), propertyType, valueKey, uint64_t{0}));
  if (AppendEntries(range, out)) return true;
  HAVLO_LOG(kLogDebug, "L2Cache: object type %1 does not exists in desired cache with type: %2, valueKey: %3",
            objectType, PropertyTypeToString(propertyType), valueKey);
  return false;
}

// Matches on the id bytes alone, so the result can mix properties; the id is turned into text only
// for the log.
bool StateCacheL2Table::QueryDesiredObject(const std::string& objectId, Entries* out) const {
  if (AppendEntries(desired_->entries.get<ById>().equal_range(objectId), out)) return true;
  HAVLO_LOG(kLogDebug, "L2Cache: object %1 does not exists in desired cache", UuidBytesToString(objectId));
  return false;
}

// One object can hold several values of a property, hence a list. The strings are copies and stay
// usable after the mutex is released.
bool StateCacheL2Table::QueryDesiredProperties(const std::string& objectId, const uint32_t* propertyType,
                                               std::list<std::string>* values) const {
  const auto range = desired_->entries.get<ByProperty>().equal_range(std::make_tuple(objectId, *propertyType));
  if (AppendValues(range, values)) return true;
  LogPropertyMiss(objectId, *propertyType);
  return false;
}

bool StateCacheL2Table::QueryRuntimeProperties(const std::string& objectId, const uint32_t* propertyType,
                                               std::list<std::string>* values) const {
  const auto range = runtime_->entries.get<ByProperty>().equal_range(std::make_tuple(objectId, *propertyType));
  if (AppendValues(range, values)) return true;
  LogPropertyMiss(objectId, *propertyType);
  return false;
}

// For keys that fit in one word; the second word is taken as 0. value is overwritten on a hit and
// left alone on a miss.
bool StateCacheL2Table::GetDesiredPropertyByValueKey(const std::string& objectId, const uint32_t* propertyType,
                                                     const uint64_t* valueKey, std::string* value) const {
  const auto range = KeyRange(desired_->entries, objectId, *propertyType, *valueKey, 0);
  // Should several entries share the key, the first of the range answers.
  if (range.first != range.second) {
    *value = range.first->propertyValue;
    return true;
  }
  HAVLO_LOG(kLogDebug, "L2Cache: property does not exist: objectID : %1 , type: %2, valueKey: %3",
            UuidBytesToString(objectId), PropertyTypeToString(*propertyType), *valueKey);
  return false;
}

// FilterDesiredState relies on getting the stored text back: its delete record carries the desired
// half's own value, which may differ in bytes from the runtime value that gave the same key.
bool StateCacheL2Table::GetDesiredPropertyByValueKey128(const std::string& objectId, const uint32_t* propertyType,
                                                        const uint64_t valueKey128[2], std::string* value) const {
  const auto range = KeyRange(desired_->entries, objectId, *propertyType, valueKey128[0], valueKey128[1]);
  if (range.first != range.second) {
    *value = range.first->propertyValue;
    return true;
  }
  HAVLO_LOG(kLogDebug,
            "L2Cache: property does not exist: objectID : %1 , type: %2, valueKey128.part1 : %3, valueKey128.part2 : %4",
            UuidBytesToString(objectId), PropertyTypeToString(*propertyType), valueKey128[0], valueKey128[1]);
  return false;
}

// Gives the same answer as the 128-bit form called with {*valueKey, 0}.
bool StateCacheL2Table::HasRuntimePropertyByValueKey(const std::string& objectId, const uint32_t* propertyType,
                                                     const uint64_t* valueKey) const {
  const auto range = KeyRange(runtime_->entries, objectId, *propertyType, *valueKey, 0);
  if (range.first != range.second) return true;
  HAVLO_LOG(kLogDebug, "L2Cache: property does not exist: objectID : %1 , type: %2, valueKey: %3",
            UuidBytesToString(objectId), PropertyTypeToString(*propertyType), *valueKey);
  return false;
}

// FilterRuntime drops a desired VTEP update when this is true. Only the key is compared, so VTEP
// messages that differ elsewhere but yield the same two words count as the same entry.
bool StateCacheL2Table::HasRuntimePropertyByValueKey128(const std::string& objectId, const uint32_t* propertyType,
                                                        const uint64_t valueKey128[2]) const {
  const auto range = KeyRange(runtime_->entries, objectId, *propertyType, valueKey128[0], valueKey128[1]);
  if (range.first != range.second) return true;
  HAVLO_LOG(kLogDebug,
            "L2Cache: runtime property does not exist: objectID : %1 , type: %2, valueKey128.part1 : %3, "
            "valueKey128.part2 : %4",
            UuidBytesToString(objectId), PropertyTypeToString(*propertyType), valueKey128[0], valueKey128[1]);
  return false;
}

// Compares the whole serialised value instead of a derived key, so a value that differs in any
// byte is a miss.
bool StateCacheL2Table::HasRuntimePropertyValue(const std::string& objectId, const uint32_t* propertyType,
                                                const std::string* value) const {
  const auto range = runtime_->entries.get<ByValue>().equal_range(std::make_tuple(objectId, *propertyType, *value));
  if (range.first != range.second) return true;
  LogPropertyMiss(objectId, *propertyType);
  return false;
}

// Adds to the counters, so the caller sets them beforehand. The byte log lines show the running
// total: a counter entering at 1000 with a half of 500 logs 1500.
void StateCacheL2Table::GetCacheSize(uint32_t* runtimeBytes, uint32_t* desiredBytes) const {
  // Held to the end so that both sizes and the entry count describe the same state; being
  // recursive, it also admits a caller that already holds it.
  GlobalLock lock(*GlobalRecursiveMutex());
  *runtimeBytes += Bytes(runtime_->entries);
  HAVLO_LOG(kLogInfo, "L2Cache: L2 runtime cache size(bytes): %1", *runtimeBytes);
  *desiredBytes += Bytes(desired_->entries);
  HAVLO_LOG(kLogInfo, "L2Cache: L2 desired cache size(bytes): %1", *desiredBytes);
  // Counts entries, not objects: an object with three stored properties adds at least three.
  HAVLO_LOG(kLogInfo, "L2Cache: L2 desired cache size(number): %1",
            static_cast<unsigned long>(desired_->entries.size()));
}

}  // namespace Havlo
