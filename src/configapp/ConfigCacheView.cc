#include "configapp/ConfigCacheView.h"

#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

bool ConfigCacheView::GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType,
                                       std::string* value) {
  return table_->GetPropertyValue(objectId, propertyType, value);
}

bool ConfigCacheView::FindLogSwitchPortIdByAttachment(const std::string& attachmentId,
                                                      ostrad::xal::cairndb::UuidMsg* lspId) {
  return table_->FindLogSwitchPortIdByAttachment(attachmentId, lspId);
}

std::string ConfigCacheView::GetVifIdByLsp(const ostrad::xal::cairndb::UuidMsg& lspId) {
  return table_->GetVifIdByLsp(lspId.SerializeAsString());
}

void ConfigCacheView::UpdateRuntimeState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) {
  table_->UpdateRuntimeState(records, isFullSync);
}

uint32_t ConfigCacheView::FullSyncVersion() { return table_->DesiredFullSyncVersion(); }

bool ConfigCacheView::HasDesiredEntries() {
  uint32_t runtimeBytes = 0, desiredBytes = 0;
  table_->GetCacheSize(&runtimeBytes, &desiredBytes);
  return desiredBytes != 0;
}

}  // namespace Havlo
