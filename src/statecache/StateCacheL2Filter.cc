// The filters that keep the node's own overlay entries out of the L2 cache's desired half: a
// desired add of what the runtime half holds is dropped, and a runtime add removes its desired
// twin. Object types differ between the halves and are not compared.
#include "cairndb/decoder/L2Types.h"
#include "link/MessageLogText.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/DelayLogger.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheL2Table.h"
#include "tables/InstrumentFlags.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The desired object type of a runtime one: switch state 25 -> switch table 27, routing-domain
// VTEPs 26 -> routing-domain table 28; 0 for any other.
uint32_t DesiredTypeOf(uint32_t runtimeType) {
  if (runtimeType == L2::LOG_SWITCH_STATE) return L2::LOG_SWITCH_FIB;
  if (runtimeType == L2::ROUTING_DOMAIN_VTEP) return L2::ROUTING_DOMAIN_FIB;
  return 0;
}

}  // namespace

void StateCacheL2Table::FilterRuntime(const Records& updates, Records& kept) const {
  for (const CairnDBUpdateMsg& r : updates) {
    if (r.operation == OPERATION_UPDATE) {
      const uint32_t property = r.propertyType;
      if (property == L2::L2_VM_IP || property == L2::L2_VM_MAC) {
        if (HasRuntimePropertyValue(r.objectId, &property, &r.propertyValue.str())) continue;
      } else if (property == L2::L2_VTEP) {
        uint64_t key[2] = {0, 0};
        GetL2PropertyValueKeyFromString(r.propertyValue, property, key);
        if (HasRuntimePropertyByValueKey128(r.objectId, &property, key)) {
          if (Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo)) {
            db::LogSwitchVtepEntryMsg vtep;
            (void)vtep.ParseFromString(r.propertyValue);
            Logger(kLogInfo, "L2Cache: FilterRuntime object %1 label %2 with filtered message %3",
                   UuidBytesToString(r.objectId), vtep.vtep_label().label(), MessageLogText(vtep));
          }
          continue;
        }
      }
    }
    kept.push_back(r);
  }
}

void StateCacheL2Table::FilterDesiredState(const Records& runtimeUpdates) {
  if (remoteFullSyncVersion_ == 0) return;  // no desired full sync applied yet
  const ScopedDelayLogger delay("L2Cache FilterDesiredState", InstrumentFlags.l2Cache);
  Records removals;
  for (const CairnDBUpdateMsg& r : runtimeUpdates) {
    if (r.propertyType == 0 || r.operation == OPERATION_DELETE) continue;
    const uint32_t property = r.propertyType;
    std::string value = r.propertyValue;
    if (property == L2::L2_VTEP || property == L2::L2_VM_MAC || property == L2::L2_VM_IP) {
      uint64_t key[2] = {0, 0};
      GetL2PropertyValueKeyFromString(r.propertyValue, property, key);
      std::string stored;
      if (!GetDesiredPropertyByValueKey128(r.objectId, &property, key, &stored)) continue;
      value = stored;
      if (property == L2::L2_VTEP && Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogInfo)) {
        db::LogSwitchVtepEntryMsg vtep;
        (void)vtep.ParseFromString(r.propertyValue);
        Logger(kLogInfo, "L2Cache: Filter desired VTEP %1 with filtered message %2", vtep.vtep_label().label(),
               MessageLogText(vtep));
      }
    }
    removals.emplace_back(DesiredTypeOf(r.objectType), r.objectId, OPERATION_DELETE, property, value);
  }
  UpdateDesiredStateInner(removals, false, false);
}

}  // namespace Havlo
