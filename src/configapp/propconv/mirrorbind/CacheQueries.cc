#include "configapp/propconv/mirrorbind/CacheQueries.h"

#include "statecache/StateCacheConfigTable.h"

namespace Havlo {
namespace db = ostrad::xal::cairndb;

ConfigQueries ConfigCacheQueries(const StateCacheConfigTable& table) {
  const StateCacheConfigTable* t = &table;
  ConfigQueries q;
  q.hasObject = [t](uint32_t objectType, const db::UuidMsg& id) { return t->HasObjectById(id, objectType); };
  q.queryObjectPropertyByType = [t](uint32_t objectType, uint32_t propType, ConfigQueries::IdValues* out) {
    std::list<StateCacheEntry> entries;
    if (!t->QueryObjectPropertyByType(objectType, propType, &entries)) return false;
    for (const auto& e : entries) {
      db::UuidMsg id;
      if (id.ParseFromString(e.objectId)) out->emplace_back(id, e.propertyValue);
    }
    return !out->empty();
  };
  q.transportZonesOfHostSwitch = [t](const std::string& hostSwitchId, std::vector<db::UuidMsg>* zones) {
    std::list<db::UuidMsg> list;
    if (!t->GetTransportZoneIdsOfHostSwitch(hostSwitchId, &list)) return false;
    zones->assign(list.begin(), list.end());
    return true;
  };
  q.transportZoneOfLogSwitch = [t](const db::UuidMsg& ls, db::UuidMsg* zone) {
    return t->GetTransportZoneIdOfLogSwitch(ls.SerializeAsString(), zone);
  };
  return q;
}

}  // namespace Havlo
