#include "configapp/propconv/mirrorbind/CacheQueries.h"

#include "runtime/GlobalLock.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {
namespace db = ostrad::xal::cairndb;

ConfigQueries ConfigCacheQueries(const StateCacheConfigTable& table) {
  const StateCacheConfigTable* t = &table;
  ConfigQueries q;
  q.hasObject = [t](uint32_t objectType, const db::UuidMsg& id) {
    AssertGlobalLockHeld();  // the binding asks under the process-wide mutex
    return t->HasObjectById(id, objectType);
  };
  q.queryObjectPropertyByType = [t](uint32_t objectType, uint32_t propType, ConfigQueries::IdValues* out) {
    AssertGlobalLockHeld();  // the binding asks under the process-wide mutex
    std::list<StateCacheEntry> entries;
    if (!t->QueryObjectPropertyByType(objectType, propType, &entries)) return false;
    for (const auto& e : entries) {
      db::UuidMsg id;
      if (id.ParseFromString(e.objectId)) out->emplace_back(id, e.propertyValue);
    }
    return !out->empty();
  };
  q.transportZonesOfHostSwitch = [t](const std::string& hostSwitchId, std::vector<db::UuidMsg>* zones) {
    AssertGlobalLockHeld();  // the binding asks under the process-wide mutex
    std::list<db::UuidMsg> list;
    if (!t->GetTransportZoneIdsOfHostSwitch(hostSwitchId, &list)) return false;
    zones->assign(list.begin(), list.end());
    return true;
  };
  q.transportZoneOfLogSwitch = [t](const db::UuidMsg& ls, db::UuidMsg* zone) {
    AssertGlobalLockHeld();  // the binding asks under the process-wide mutex
    return t->GetTransportZoneIdOfLogSwitch(ls.SerializeAsString(), zone);
  };
  q.hostSwitchOfZone = [t](const db::UuidMsg& zone, std::string* hostSwitchId) {
    AssertGlobalLockHeld();  // the binding asks under the process-wide mutex
    return t->GetTransportSwitchByTransportZone(zone, hostSwitchId);
  };
  q.objectProperties = [t](uint32_t objectType, const db::UuidMsg& id, ConfigQueries::TypeValues* out) {
    AssertGlobalLockHeld();  // the binding asks under the process-wide mutex
    std::list<StateCacheEntry> entries;
    if (!t->QueryObjectPropertiesById(id, objectType, &entries)) return false;
    for (const auto& e : entries) out->emplace_back(e.propertyType, e.propertyValue);
    return !out->empty();
  };
  return q;
}

}  // namespace Havlo
