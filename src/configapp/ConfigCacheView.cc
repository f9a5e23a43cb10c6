/*
 * Answers the config queries of IConfigTableView by passing each one to the table held in table_.
 * Single lookups go straight through. The batch read resolves its object once and takes the values
 * from it, and the two by-type queries reshape the table's entries into the caller's container.
 * Nothing is cached or locked here, so every call sees the table as it is at that moment.
 */
#include "configapp/ConfigCacheView.h"

#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

bool ConfigCacheView::GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType,
                                       std::string* value) {
  return table_->GetPropertyValue(objectId, propertyType, value);
}

bool ConfigCacheView::GetPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType, std::string* value) {
  return table_->GetPropertyValue(hi, lo, propertyType, value);
}

const std::string* ConfigCacheView::FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) {
  return table_->FindPropertyValue(hi, lo, propertyType);
}

// out needs room for n pointers; out[i] answers types[i]. With n of 0 the object is still looked
// up, but nothing is written.
void ConfigCacheView::FindPropertyValues(uint64_t hi, uint64_t lo, const uint32_t* types, size_t n,
                                         const std::string** out) {
  const StateCacheConfigTable::DesiredObject object = table_->FindDesiredObject(hi, lo);
  for (size_t i = 0; i < n; ++i) out[i] = object.Value(types[i]);
}

void ConfigCacheView::PrefetchObject(uint64_t hi, uint64_t lo, int depth) {
  table_->PrefetchDesiredObject(hi, lo, depth);
}

bool ConfigCacheView::FindLogSwitchPortIdByAttachment(const std::string& attachmentId,
                                                      ostrad::xal::cairndb::UuidMsg* lspId) {
  return table_->FindLogSwitchPortIdByAttachment(attachmentId, lspId);
}

std::string ConfigCacheView::GetVifIdByLsp(const ostrad::xal::cairndb::UuidMsg& lspId) {
  // The table is asked with the serialised bytes of the message, not with a textual UUID.
  return table_->GetVifIdByLsp(lspId.SerializeAsString());
}

void ConfigCacheView::UpdateRuntimeState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) {
  table_->UpdateRuntimeState(records, isFullSync);
}

uint32_t ConfigCacheView::FullSyncVersion() { return table_->DesiredFullSyncVersion(); }

bool ConfigCacheView::HasDesiredEntries() {
  uint32_t runtimeBytes = 0, desiredBytes = 0;
  table_->GetCacheSize(&runtimeBytes, &desiredBytes);
  // Only the desired bytes decide, so a table that holds nothing but runtime state gives false.
  return desiredBytes != 0;
}

bool ConfigCacheView::QueryObjectPropertyByType(uint32_t objectType, uint32_t propertyType, IdValues* out) {
  std::list<StateCacheEntry> entries;
  if (!table_->QueryObjectPropertyByType(objectType, propertyType, &entries)) return false;
  // The entries are a local list, so their strings are moved out rather than copied. Results are
  // appended to whatever out already holds.
  for (auto& e : entries) out->emplace_back(std::move(e.objectId), std::move(e.propertyValue));
  return !out->empty();
}

bool ConfigCacheView::QueryObjectIdsByType(uint32_t objectType, std::set<std::string>* out) {
  std::list<StateCacheEntry> entries;
  if (!table_->QueryObjectsByType(objectType, &entries)) return false;
  // The set merges repeated ids and, like out above, is not cleared first.
  for (const auto& e : entries) out->insert(e.objectId);
  return !out->empty();
}

}  // namespace Havlo
