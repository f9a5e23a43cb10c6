// What the switch-configuration code reads of the config cache's desired half and writes into
// its runtime half.
//
// Contract: the callers hold the process-wide recursive mutex (the queries take no lock of
// their own); a miss is a false or empty result, never an exception. Object ids are the
// serialised UuidMsg of the database unless a parameter says text. The implementation over
// the state cache lives in the config app (ConfigCacheView); tests give their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class IConfigTableView {
 public:
  virtual ~IConfigTableView() = default;

  // The desired value of one property of one object.
  virtual bool GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType,
                                std::string* value) XAL_REQUIRES(processMutex) = 0;
  // The same by the id's halves.
  virtual bool GetPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType, std::string* value) XAL_REQUIRES(processMutex) {
    ostrad::xal::cairndb::UuidMsg id;
    id.set_hi(hi);
    id.set_lo(lo);
    return GetPropertyValue(id, propertyType, value);
  }
  // The same in place, or null where GetPropertyValue is false (the misses log alike); valid
  // until the desired half changes.
  virtual const std::string* FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) XAL_REQUIRES(processMutex) = 0;
  // The same for n properties of one object: out[i] is FindPropertyValue(hi, lo, types[i]).
  virtual void FindPropertyValues(uint64_t hi, uint64_t lo, const uint32_t* types, size_t n, const std::string** out) XAL_REQUIRES(processMutex) {
    for (size_t i = 0; i < n; ++i) out[i] = FindPropertyValue(hi, lo, types[i]);
  }
  // A hint for a lookup of the object to come (StateCacheConfigTable::PrefetchDesiredObject);
  // changes and answers nothing.
  virtual void PrefetchObject(uint64_t /*hi*/, uint64_t /*lo*/, int /*depth*/) XAL_REQUIRES(processMutex) {}
  // The first switch port whose LSP_ATTACHMENT names attachmentId.
  virtual bool FindLogSwitchPortIdByAttachment(const std::string& attachmentId,
                                               ostrad::xal::cairndb::UuidMsg* lspId) XAL_REQUIRES(processMutex) = 0;
  // The attachment (VIF) id of the port's LSP_ATTACHMENT; empty when none.
  virtual std::string GetVifIdByLsp(const ostrad::xal::cairndb::UuidMsg& lspId) XAL_REQUIRES(processMutex) = 0;

  // Applies runtime records (VIF_STATE, TRAVANT_STATUS) to the runtime half.
  virtual void UpdateRuntimeState(std::list<CairnDBUpdateMsg>& records, bool isFullSync) XAL_REQUIRES(processMutex) = 0;
  // Desired-state full syncs taken from the database so far (0 before the first).
  virtual uint32_t FullSyncVersion() XAL_REQUIRES(processMutex) = 0;
  // Whether the desired half holds any entry.
  virtual bool HasDesiredEntries() XAL_REQUIRES(processMutex) = 0;

  // Every object of the type that has the property: (object id, value), in the cache's order.
  // False when there is none.
  using IdValues = std::vector<std::pair<std::string, std::string>>;
  virtual bool QueryObjectPropertyByType(uint32_t /*objectType*/, uint32_t /*propertyType*/, IdValues* /*out*/) XAL_REQUIRES(processMutex) {
    return false;
  }
  // The distinct object ids of every object of the type (as the records carry them).
  virtual bool QueryObjectIdsByType(uint32_t /*objectType*/, std::set<std::string>* /*out*/) XAL_REQUIRES(processMutex) { return false; }
};

}  // namespace Havlo
