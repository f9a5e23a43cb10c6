// The config cache (statecache/StateCacheConfigTable.h) as the property converter reads it.
//
// Contract: as IConfigTableView; a thin forwarding layer, no state of its own.
#pragma once

#include "configapp/propconv/ConfigTableView.h"

namespace Havlo {

class StateCacheConfigTable;

class ConfigCacheView : public IConfigTableView {
 public:
  explicit ConfigCacheView(StateCacheConfigTable* table) : table_(table) {}

  bool GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType,
                        std::string* value) override;
  bool GetPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType, std::string* value) override;
  const std::string* FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) override;
  // The object is found once for all of them.
  void FindPropertyValues(uint64_t hi, uint64_t lo, const uint32_t* types, size_t n, const std::string** out) override;
  void PrefetchObject(uint64_t hi, uint64_t lo, int depth) override;
  bool FindLogSwitchPortIdByAttachment(const std::string& attachmentId,
                                       ostrad::xal::cairndb::UuidMsg* lspId) override;
  std::string GetVifIdByLsp(const ostrad::xal::cairndb::UuidMsg& lspId) override;
  void UpdateRuntimeState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) override;
  uint32_t FullSyncVersion() override;
  bool HasDesiredEntries() override;
  bool QueryObjectPropertyByType(uint32_t objectType, uint32_t propertyType, IdValues* out) override;
  bool QueryObjectIdsByType(uint32_t objectType, std::set<std::string>* out) override;

 private:
  StateCacheConfigTable* table_;
};

}  // namespace Havlo
