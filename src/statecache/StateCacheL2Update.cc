// The L2 cache's updates: applying a list of records to one half (a delta, or a full sync with
// its sweep), the desired and runtime entry points and the notification of each half's observers.
#include <boost/thread/recursive_mutex.hpp>
#include <tuple>
#include <vector>

#include "cairndb/decoder/L2Types.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/DelayLogger.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"
#include "statecache/L2CacheStore.h"
#include "tables/InstrumentFlags.h"

namespace Havlo {

using namespace l2store;

namespace {

// The record of a removed entry; the span context of the record that caused it, if any.
CairnDBUpdateMsg Removal(const L2StateCacheEntry& e, const std::string& spanContext) {
  // Carries the stored value, so observers learn what was removed even when the causing record
  // named only an object or a property. Build it before the entry is erased, since it reads from
  // the entry.
  return CairnDBUpdateMsg(e.objectType, e.objectId, OPERATION_DELETE, e.propertyType, e.propertyValue, spanContext);
}

// The key starts at {0, 0} because the key function leaves unused parts untouched. Type 0 marks an
// object entry, which has no value key, so the function is not called for it. The version passed
// in decides whether the entry survives the next sweep.
L2StateCacheEntry NewEntry(const CairnDBUpdateMsg& r, uint32_t version) {
  L2StateCacheEntry e;
  e.objectId = r.objectId;
  e.objectType = r.objectType;
  e.propertyType = r.propertyType;
  e.propertyValue = r.propertyValue;
  uint64_t key[2] = {0, 0};
  if (r.propertyType != 0) StateCacheL2Table::GetL2PropertyValueKeyFromString(r.propertyValue, r.propertyType, key);
  e.valueKey128 = {key[0], key[1]};
  e.fullSyncVersion = version;
  return e;
}

// Leaves the property type and value at their defaults. HasObjectEntry finds the entry by property
// type 0 and an empty value, so the defaults must stay equal to those.
L2StateCacheEntry ObjectEntry(const CairnDBUpdateMsg& r, uint32_t version) {
  L2StateCacheEntry e;
  e.objectId = r.objectId;
  e.objectType = r.objectType;
  e.fullSyncVersion = version;
  return e;
}

// Looks up the whole triple of id, property type and value. The stored bytes are compared, not the
// value key, so two values with equal keys remain distinct entries.
auto ExactRange(Table& entries, const std::string& id, uint32_t property, const std::string& value) {
  return entries.get<ByValue>().equal_range(std::make_tuple(id, property, value));
}

bool HasObjectEntry(Table& entries, const std::string& id) {
  const auto range = ExactRange(entries, id, 0, std::string());
  return range.first != range.second;
}

// Sets the version of every entry in [first, last) of the exact-value index.
template <class It>
void Refresh(Table& entries, It first, It last, uint32_t version) {
  auto& index = entries.get<ByValue>();
  // The version is itself the key of an index, so it has to be changed through modify, which moves
  // the entry to its new place there. The walk stays valid because the version is not part of the
  // exact-value key being iterated.
  for (auto it = first; it != last; ++it) index.modify(it, [version](L2StateCacheEntry& e) { e.fullSyncVersion = version; });
}

// An L2_VTEP_GROUP value replaces the group's previous one.
void ReplaceGroup(Table& entries, const CairnDBUpdateMsg& r, uint32_t version) {
  auto& byProperty = entries.get<ByProperty>();
  const auto it = byProperty.find(std::make_tuple(r.objectId, r.propertyType));
  // Removing a single entry suffices because group values are stored through this function alone,
  // which keeps at most one per object and property type.
  if (it != byProperty.end()) byProperty.erase(it);
  entries.insert(NewEntry(r, version));
}

}  // namespace

void StateCacheL2Table::UpdateDesiredState(Records& updates, bool isFullSync) {
  const xal::wft::WorkflowUtil span("StateCacheL2Table.UpdateDesiredState", kSpanLevel);
  UpdateDesiredStateInner(updates, isFullSync, true);
}

void StateCacheL2Table::UpdateDesiredStateInner(Records& updates, bool isFullSync, bool filterRuntime) {
  const xal::wft::WorkflowUtil span("StateCacheL2Table.UpdateDesiredStateInner", kSpanLevel);
  GlobalLock lock(*GlobalRecursiveMutex());
  const ScopedDelayLogger delay("L2Cache UpdateDesiredState", InstrumentFlags.l2Cache);
  Records changes;
  if (filterRuntime) {
    Records kept;
    // The runtime half is read here, so the filter has to run under the lock taken above. In a
    // full sync a dropped add also does not refresh its stored entry, which the sweep then removes
    // from the desired half.
    FilterRuntime(updates, kept);
    UpdateL2CacheTable(kept, isFullSync, *desired_, remoteFullSyncVersion_, changes);
  } else {
    UpdateL2CacheTable(updates, isFullSync, *desired_, remoteFullSyncVersion_, changes);
  }
  Notify(Side::kDesired, desiredSyncReported_, changes, isFullSync);
}

void StateCacheL2Table::UpdateRuntimeState(Records& updates, bool isFullSync) {
  GlobalLock lock(*GlobalRecursiveMutex());
  const ScopedDelayLogger delay("L2Cache UpdateRuntimeState", InstrumentFlags.l2Cache);
  Records changes;
  UpdateL2CacheTable(updates, isFullSync, *runtime_, localFullSyncVersion_, changes);
  // Gets the incoming records and not the computed changes, so a runtime record that changed
  // nothing in its own half still clears its desired twin. It runs before the runtime
  // notification, so by the time runtime observers are called the desired half no longer holds the
  // twin.
  FilterDesiredState(updates);
  Notify(Side::kRuntime, runtimeSyncReported_, changes, isFullSync);
}

void StateCacheL2Table::RemoveLocalL2ForwardingTable(const std::string& objectId) {
  HAVLO_LOG(kLogDebug, "L2Cache: remove local L2 forwarding table for object %1", UuidBytesToString(objectId));
  auto& byId = runtime_->entries.get<ById>();
  const auto range = byId.equal_range(objectId);
  if (range.first == range.second) {
    HAVLO_LOG(kLogDebug, "L2Cache: object %1 does not exists in runtime cache", UuidBytesToString(objectId));
    return;
  }
  Records changes;
  uint32_t objectType = 0;
  std::string objectEntryId;
  for (auto it = range.first; it != range.second; ++it) {
    // Property removals are queued during the walk, while the object's type and id are only copied
    // out. The object removal can then be appended last, wherever its entry stands in the index,
    // and after the entries themselves have been erased.
    if (it->propertyType != 0) {
      changes.push_back(Removal(*it, std::string()));
    } else {
      objectType = it->objectType;
      objectEntryId = it->objectId;
    }
  }
  byId.erase(range.first, range.second);
  changes.emplace_back(objectType, objectEntryId, OPERATION_DELETE, std::string(), std::string());
  NotifyRuntimeStateObservers(changes, false);
}

// The version parameter refers to the half's own counter. Between updates every entry carries the
// current version: a delta stores with it, and a full sync raises it, restamps what it brings and
// sweeps the rest. A new entry stored with another version would escape the next sweep, which
// looks at one version only.
void StateCacheL2Table::UpdateL2CacheTable(const Records& updates, bool isFullSync, Half& half, uint32_t& version,
                                           Records& out) {
  if (!isFullSync) {
    if (updates.empty()) {
      HAVLO_LOG(kLogDebug, "L2Cache: UpdateL2CacheTable : empty msg");
      return;
    }
    for (const CairnDBUpdateMsg& record : updates) ApplyDelta(record, half, version, out);
    return;
  }
  // Raised before any record is applied, so that records stamp the new version and untouched
  // entries stay one behind. From version 3, the sync stores and refreshes with 4 and sweeps 3. An
  // empty full sync still comes through here and so empties the half.
  ++version;
  if (&half == runtime_.get()) {
    HAVLO_LOG(kLogDebug, "L2Cache: local l2 fullSync version is %1", version);
  } else {
    HAVLO_LOG(kLogDebug, "L2Cache: remote l2 fullSync version is %1", version);
  }
  for (const CairnDBUpdateMsg& record : updates) ApplyFullSyncRecord(record, half, version, out);
  Sweep(half, version, out);
}

void StateCacheL2Table::ApplyDelta(const CairnDBUpdateMsg& r, Half& half, uint32_t version, Records& out) {
  Table& entries = half.entries;
  // An empty value makes the record address a whole object or a whole property. Delete with type 0
  // removes the object and all its properties, delete with another type removes every value of
  // that property, and an update only makes sure that the object entry exists.
  if (r.propertyValue.empty()) {
    if (r.operation == OPERATION_DELETE && r.propertyType == 0) {
      auto& byId = entries.get<ById>();
      const auto range = byId.equal_range(r.objectId);
      if (range.first == range.second) return;
      HAVLO_LOG(kLogInfo, "L2Cache: delete object %1, objectType: %2", UuidBytesToString(r.objectId), r.objectType);
      // Reports each removed entry separately, the object entry included, and must finish before
      // the erase because the records are built from the entries. With an object entry and two
      // VTEPs, observers get three removals.
      for (auto it = range.first; it != range.second; ++it) out.push_back(Removal(*it, r.spanContext));
      byId.erase(range.first, range.second);
    } else if (r.operation == OPERATION_DELETE) {
      auto& byProperty = entries.get<ByProperty>();
      const auto range = byProperty.equal_range(std::make_tuple(r.objectId, r.propertyType));
      for (auto it = range.first; it != range.second; ++it) {
        HAVLO_LOG(kLogDebug, "L2Cache: Object %1 remove property: %2", UuidBytesToString(r.objectId),
                  PropertyTypeToString(r.propertyType));
        out.push_back(Removal(*it, r.spanContext));
      }
      byProperty.erase(range.first, range.second);
    } else if (r.operation == OPERATION_UPDATE) {
      HAVLO_LOG(kLogInfo, "L2Cache: add object %1, objectType: %2", UuidBytesToString(r.objectId), r.objectType);
      // Adding an object that is already there is silent. Its stored version needs no refresh,
      // since outside a full sync it is already the current one.
      if (!HasObjectEntry(entries, r.objectId)) {
        entries.insert(ObjectEntry(r, version));
        out.push_back(r);
      }
    }
    return;
  }
  if (r.operation == OPERATION_UPDATE) {
    // Handled ahead of the object check below, so a group value is stored whether or not the
    // object has an entry of its own.
    if (r.propertyType == L2::L2_VTEP_GROUP) {
      ReplaceGroup(entries, r, version);
      HAVLO_LOG(kLogDebug, "L2Cache: Object %1 add property: %2", UuidBytesToString(r.objectId),
                PropertyTypeToString(r.propertyType));
      out.push_back(r);
      return;
    }
    const auto exact = ExactRange(entries, r.objectId, r.propertyType, r.propertyValue);
    // A value already stored is neither inserted again nor reported, so repeating a delta does not
    // produce a second notification.
    if (exact.first != exact.second) return;
    // Records are applied in list order, so an object's own record has to come before its
    // properties in the same delta; a property that arrives earlier is dropped and not kept for
    // later.
    if (!HasObjectEntry(entries, r.objectId)) {
      HAVLO_LOG(kLogDebug, "L2Cache: Ignore property update since object %1 can't be found",
                UuidBytesToString(r.objectId));
      return;
    }
    const auto inserted = entries.insert(NewEntry(r, version)).first;
    HAVLO_LOG(kLogDebug, "L2Cache: Object %1 add property: %2, valueKey128.part[0]: %3, valueKey128.part[1]: %4",
              UuidBytesToString(r.objectId), PropertyTypeToString(r.propertyType), inserted->valueKey128.part1,
              inserted->valueKey128.part2);
    // A group is left out here: a delta removes it through a delete with an empty value, handled
    // above, and a delete that carries a group value has no effect.
    out.push_back(r);
  } else if (r.operation == OPERATION_DELETE && r.propertyType != L2::L2_VTEP_GROUP) {
    auto& byValue = entries.get<ByValue>();
    const auto range = ExactRange(entries, r.objectId, r.propertyType, r.propertyValue);
    if (range.first == range.second) return;
    for (auto it = range.first; it != range.second; ++it) {
      HAVLO_LOG(kLogDebug, "L2Cache: remove property: %1", PropertyTypeToString(r.propertyType));
    }
    byValue.erase(range.first, range.second);
    out.push_back(r);
  }
}

// Runs up to two steps. A plain object record passes through both, because its type 0 and empty
// value match the object entry in the property step too. It is still reported once: after an add
// the second step merely refreshes the entry, and after a delete it finds nothing.
void StateCacheL2Table::ApplyFullSyncRecord(const CairnDBUpdateMsg& r, Half& half, uint32_t version, Records& out) {
  Table& entries = half.entries;
  auto& byValue = entries.get<ByValue>();
  if (r.propertyValue.empty()) {  // the object step
    const auto object = ExactRange(entries, r.objectId, 0, std::string());
    const bool present = object.first != object.second;
    if (!present && r.operation == OPERATION_UPDATE) {
      entries.insert(ObjectEntry(r, version));
      HAVLO_LOG(kLogInfo, "L2Cache: add object %1, objectType: %2", UuidBytesToString(r.objectId), r.objectType);
      out.push_back(r);
    } else if (present && r.operation == OPERATION_UPDATE) {
      Refresh(entries, object.first, object.second, version);
    } else if (present && r.operation == OPERATION_DELETE) {
      for (auto it = object.first; it != object.second; ++it) {
        HAVLO_LOG(kLogInfo, "L2Cache: remove object: %1, objectType: %2", UuidBytesToString(r.objectId),
                  r.objectType);
      }
      // Removes the object entry alone. The object's properties that this sync does not bring keep
      // the previous version and are removed and reported by the sweep.
      byValue.erase(object.first, object.second);
      out.push_back(r);
    }
  }
  // The property step. A group's new value replaces the old one; a group record that does not
  // bring a value (a removal) finds no exact entry below, so the group goes in the sweep.
  if (r.propertyType == L2::L2_VTEP_GROUP && r.operation == OPERATION_UPDATE) {
    // The replacement is stored with the new version, which is what keeps the group out of the
    // sweep.
    ReplaceGroup(entries, r, version);
    HAVLO_LOG(kLogDebug, "L2Cache: Object %1 update/add property in full sync: %2", UuidBytesToString(r.objectId),
              PropertyTypeToString(r.propertyType));
    out.push_back(r);
    return;
  }
  const auto exact = ExactRange(entries, r.objectId, r.propertyType, r.propertyValue);
  const bool present = exact.first != exact.second;
  // There is no object check here, unlike in a delta, so within a full sync a property may come
  // before the record of its object.
  if (!present && r.operation == OPERATION_UPDATE) {
    entries.insert(NewEntry(r, version));
    HAVLO_LOG(kLogDebug, "L2Cache: Object %1 add property: %2", UuidBytesToString(r.objectId),
              PropertyTypeToString(r.propertyType));
    out.push_back(r);
  } else if (present && r.operation == OPERATION_UPDATE) {
    // A value that was already known is restamped without being reported; without the new version
    // the sweep would remove it as stale.
    Refresh(entries, exact.first, exact.second, version);
  } else if (present && r.operation == OPERATION_DELETE) {
    for (auto it = exact.first; it != exact.second; ++it) {
      HAVLO_LOG(kLogDebug, "L2Cache: Object %1 remove property: %2", UuidBytesToString(r.objectId),
                PropertyTypeToString(r.propertyType));
    }
    byValue.erase(exact.first, exact.second);
    out.push_back(r);
  }
}

// Every entry of the previous version was neither brought nor refreshed by this sync. Their
// removals go to the front of out: the property removals, then the object removals, each in
// the reverse of the version index's order.
void StateCacheL2Table::Sweep(Half& half, uint32_t version, Records& out) {
  auto& byVersion = half.entries.get<ByVersion>();
  // One version back is enough, since each earlier sync swept what was older. The cast keeps the
  // subtraction in 32 bits, so if the counter wraps to 0 the sweep looks for 4294967295.
  const auto range = byVersion.equal_range(static_cast<uint32_t>(version - 1));
  Records properties;
  Records objects;
  for (auto it = range.first; it != range.second; ++it) {
    (it->propertyType != 0 ? properties : objects).push_back(Removal(*it, std::string()));
  }
  byVersion.erase(range.first, range.second);
  // Objects are pushed to the front first so that properties end up before them. With properties
  // P1, P2, objects O1, O2 and an add A already in the list, the result is P2, P1, O2, O1, A:
  // observers read removals before additions.
  for (auto& r : objects) out.push_front(std::move(r));
  for (auto& r : properties) out.push_front(std::move(r));
}

// The flag belongs to one half and is never reset. If a delta with changes comes first, it sets
// the flag, and a later full sync is announced as an ordinary change, or not at all when its list
// is empty.
void StateCacheL2Table::Notify(Side side, bool& reported, Records& list, bool isFullSync) {
  const auto notify = [&](bool fullSync) XAL_REQUIRES(processMutex) {
    if (side == Side::kDesired) {
      NotifyDesiredStateObservers(list, fullSync);
    } else {
      NotifyRuntimeStateObservers(list, fullSync);
    }
  };
  if (!reported && isFullSync) {
    // Set before the observers are called because they may re-enter the cache: an update started
    // from inside a callback would otherwise find the flag still clear and could report a full
    // sync a second time.
    reported = true;
    notify(true);
    return;
  }
  // A delta that tells the observers nothing (an empty list among them) leaves the full-sync
  // report to the half's coming full sync.
  if (list.empty()) return;
  reported = true;
  notify(false);
}

// The observers are called from a copy of the list, so one that unregisters during the call
// leaves the walk intact.
void StateCacheL2Table::NotifyDesiredStateObservers(Records& list, bool isFullSync) {
  // An observer that is unregistered during the walk is still called if its turn has not come, so
  // it must stay alive until the walk ends. One that registers during the walk is first called at
  // the next notification.
  const std::vector<SCL2TableObserver*> observers(desiredObservers_.begin(), desiredObservers_.end());
  for (SCL2TableObserver* observer : observers) {
    const ScopedDelayLogger delay("L2Cache NotifyDesiredStateObservers", InstrumentFlags.l2Cache);
    (void)observer->ProcessL2DesiredStateUpdate(list, isFullSync);
  }
}

void StateCacheL2Table::NotifyRuntimeStateObservers(Records& list, bool isFullSync) {
  // Observers are called one after another in order of registration, each with the same list, and
  // the value they return does not stop the walk.
  const std::vector<SCL2TableObserver*> observers(runtimeObservers_.begin(), runtimeObservers_.end());
  for (SCL2TableObserver* observer : observers) {
    const ScopedDelayLogger delay("L2Cache NotifyRuntimeStateObservers", InstrumentFlags.l2Cache);
    (void)observer->ProcessL2RuntimeStateUpdate(list, isFullSync);
  }
}

}  // namespace Havlo
