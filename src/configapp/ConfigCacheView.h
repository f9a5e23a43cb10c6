// The config cache (statecache/StateCacheConfigTable.h) as the property converter reads it.
//
// Contract: as IConfigTableView; a thin forwarding layer, no state of its own.
#pragma once

#include "configapp/propconv/ConfigTableView.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

// A forward declaration is enough because the header only stores a pointer; the source file
// includes the full type.
class StateCacheConfigTable;

// Each override requires the caller to hold processMutex already, and the class takes no lock
// itself. A sequence of calls therefore sees one consistent table only while the caller keeps the
// mutex across all of them.
class ConfigCacheView : public IConfigTableView {
 public:
  // Only stores the pointer, so no mutex is needed to construct the view.
  explicit ConfigCacheView(StateCacheConfigTable* table) : table_(table) {}

  bool GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType,
                        std::string* value) override XAL_REQUIRES(processMutex);
  bool GetPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType, std::string* value) override XAL_REQUIRES(processMutex);
  const std::string* FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) override XAL_REQUIRES(processMutex);
  // The object is found once for all of them.
  void FindPropertyValues(uint64_t hi, uint64_t lo, const uint32_t* types, size_t n, const std::string** out) override XAL_REQUIRES(processMutex);
  void PrefetchObject(uint64_t hi, uint64_t lo, int depth) override XAL_REQUIRES(processMutex);
  bool FindLogSwitchPortIdByAttachment(const std::string& attachmentId,
                                       ostrad::xal::cairndb::UuidMsg* lspId) override XAL_REQUIRES(processMutex);
  std::string GetVifIdByLsp(const ostrad::xal::cairndb::UuidMsg& lspId) override XAL_REQUIRES(processMutex);
  // records is a non-const reference handed on as it is, so the table works on the caller's own
  // list.
  void UpdateRuntimeState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override XAL_REQUIRES(processMutex);
  uint32_t FullSyncVersion() override XAL_REQUIRES(processMutex);
  bool HasDesiredEntries() override XAL_REQUIRES(processMutex);
  bool QueryObjectPropertyByType(uint32_t objectType, uint32_t propertyType, IdValues* out) override XAL_REQUIRES(processMutex);
  bool QueryObjectIdsByType(uint32_t objectType, std::set<std::string>* out) override XAL_REQUIRES(processMutex);

 private:
  // Not owned: the view never deletes it. Each method dereferences it without a null check, so it
  // must be non-null and outlive the view.
  StateCacheConfigTable* table_;
};

}  // namespace Havlo
