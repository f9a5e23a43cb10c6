// The config cache's updates: a transaction of desired state from the dispatcher, a report of
// runtime state from the switch configuration app. Each applies its records to its half, sweeps
// what a full sync did not bring, and tells the half's observers what really changed.
#include <boost/thread/recursive_mutex.hpp>
#include <cstring>
#include <optional>
#include <type_traits>

#include "cairndb/decoder/ConfigTypes.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/DelayLogger.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "runtime/Uuid.h"
#include "statecache/ConfigCacheHalf.h"
#include "statecache/StateCacheConfigTable.h"
#include "tables/InstrumentFlags.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

using Records = std::list<CairnDBUpdateMsg>;
const SharedText kEmpty;

bool Supported(uint32_t operation) { return operation == OPERATION_UPDATE || operation == OPERATION_DELETE; }

void LogUnsupported(const CairnDBUpdateMsg& record) {
  HAVLO_LOG(kLogError, "ConfigCache: unsupported operation %1", record.operation).AddTag("errorCode:LCP00007");
}

// The span context the records built from one input carry: the trace the tracing library
// continues under the input's context, or nothing.
std::string DerivedSpanContext(const std::string& spanContext) {
  if (spanContext.empty() || !xal::wft::WorkflowUtil::HasTracer()) return {};
  db::SpanContextMsg parent;
  if (!parent.ParseFromString(spanContext)) return {};
  xal::wft::TraceInfo current;
  if (!xal::wft::WorkflowUtil::GetCurTraceInfo(xal::wft::WorkflowUtil::GetTraceInfoFromString(parent), &current))
    return {};
  db::SpanContextMsg derived;
  xal::wft::WorkflowUtil::FillSpanContext(current, derived);
  return derived.SerializeAsString();
}

void InsertEntry(ConfigCacheHalf& half, const CairnDBUpdateMsg& record, uint32_t propertyType, const SharedText& value,
                 uint32_t version) {
  half.Add(record.objectId, record.objectType, propertyType, value, version);
}

// The object entry of an object-level add: inserted when the object has no entry; outside a
// full sync an existing object is left alone (logged at existingLevel); inside one its object
// entry is refreshed. True when the entry is new.
bool AddObject(ConfigCacheHalf& half, const CairnDBUpdateMsg& record, uint32_t version, bool isFullSync,
               LogLevel existingLevel) {
  // A new version moves no entry of the object's list.
  const bool exists = half.ForEachOfObject(record.objectId, record.objectType, [&](const ConfigCacheEntry& entry) {
    if (isFullSync && entry.propertyType == Prop::INVALID_PROPERTY) half.SetVersion(entry, version);
  });
  if (!exists) {
    InsertEntry(half, record, Prop::INVALID_PROPERTY, kEmpty, version);
    return true;
  }
  if (!isFullSync) {
    HAVLO_LOG(existingLevel, "ConfigCache: create existing object operation!");
  }
  return false;
}

// Removes every entry of the object (its type and id); appends a removal per property entry
// with its value, built by make.
template <class Make>
void RemoveObjectEntries(ConfigCacheHalf& half, const CairnDBUpdateMsg& record, Records& out, Make&& make) {
  for (const ConfigCacheEntry* entry : half.ObjectEntries(record.objectId, record.objectType)) {
    if (entry->propertyType != Prop::INVALID_PROPERTY) out.push_back(make(entry->propertyType, entry->propertyValue));
    half.Erase(*entry);
  }
}

// Removes every entry of (id, property) with a removal record each.
template <class Make>
void RemoveProperty(ConfigCacheHalf& half, const CairnDBUpdateMsg& record, Records& out, Make&& make,
                    const char* debugText) {
  while (const ConfigCacheEntry* entry = half.Find(record.objectId, record.propertyType)) {
    if (debugText != nullptr) {
      HAVLO_LOG(kLogDebug, debugText, UuidBytesToString(record.objectId), PropertyTypeToString(record.propertyType));
    }
    out.push_back(make(entry->propertyValue));
    half.Erase(*entry);
  }
}

// The entries a full sync did not refresh (they still carry the old version), removed, each
// as a removal record with its last value and no contexts: property removals and object
// removals in the version list's order.
void Sweep(ConfigCacheHalf& half, uint32_t oldVersion, Records& propertyRemovals, Records& objectRemovals) {
  const ConfigCacheHalf::Range entries = half.ByVersion();
  auto it = entries.begin();
  while (it != entries.end() && it->fullSyncVersion < oldVersion) ++it;
  while (it != entries.end() && it->fullSyncVersion == oldVersion) {
    const ConfigCacheEntry& entry = *it;
    ++it;
    Records& list = entry.propertyType == Prop::INVALID_PROPERTY ? objectRemovals : propertyRemovals;
    list.emplace_back(entry.objectType, half.IdOf(entry).Str(), OPERATION_DELETE, entry.propertyType,
                      entry.propertyValue);
    half.Erase(entry);
  }
}

// The full-sync flag the observers see: only at the half's first update.
template <class Notify>
void NotifyOnce(bool& syncReported, bool isFullSync, Records& changes, Notify&& notify) XAL_REQUIRES(processMutex) {
  if (!syncReported) {
    syncReported = true;
    if (isFullSync) {
      notify(changes, true);
      return;
    }
  }
  if (!changes.empty()) notify(changes, false);
}

// The type runs of a list that grows at its ends, noted from the records that joined (just
// made or applied, so at hand) instead of by a walk of the whole list.
class RunNotes {
 public:
  explicit RunNotes(Records& list) : list_(list) {}
  // Notes the records after the first noted ones, which lie at the end.
  void NoteBack(size_t noted) {
    auto record = list_.end();
    for (size_t added = list_.size() - noted; added > 0; --added) --record;
    for (; record != list_.end(); ++record) Join(runs_, record);
  }
  // Notes the records before the last noted ones, which lie at the front.
  void NoteFront(size_t noted) {
    StateCacheConfigTable::TypeRuns front;
    auto record = list_.begin();
    for (size_t added = list_.size() - noted; added > 0; --added, ++record) Join(front, record);
    if (front.empty()) return;
    if (!runs_.empty() && front.back().type == runs_.front().type) {
      front.back().count += runs_.front().count;
      runs_.erase(runs_.begin());
    }
    runs_.insert(runs_.begin(), front.begin(), front.end());
  }
  const StateCacheConfigTable::TypeRuns& runs() const { return runs_; }

 private:
  static void Join(StateCacheConfigTable::TypeRuns& runs, Records::iterator record) {
    if (!runs.empty() && runs.back().type == record->objectType) {
      ++runs.back().count;
    } else {
      runs.push_back({record, 1, record->objectType});
    }
  }

  Records& list_;
  StateCacheConfigTable::TypeRuns runs_;
};

// Starts fetching what the records ahead of the one applied read first: the list's nodes lie
// scattered, each a cache miss, as are their texts and their objects' slots. While record n is
// applied, node n+4 is fetched, the blocks of record n+3 (its node fetched during record n-1),
// the id's text of record n+2 when it names another object than n+1 (its block fetched during
// n-1), and the object slot of record n+1 when it names another object than n (hashing its id,
// fetched during n-1).
void FetchAhead(const ConfigCacheHalf& half, const Records& updates, const CairnDBUpdateMsg& applied) {
  auto record = updates.begin();
  const auto end = updates.end();
  if (record == end) return;
  const CairnDBUpdateMsg& next = *record;
  if (++record != end) {
    if (!record->objectId.SharesWith(next.objectId)) record->objectId.PrefetchText();
    if (++record != end) {
      record->objectId.PrefetchBlock();
      record->propertyValue.PrefetchBlock();
      if (++record != end) __builtin_prefetch(&*record);
    }
  }
  if (!next.objectId.SharesWith(applied.objectId)) half.Prefetch(next.objectId);
}

}  // namespace

void StateCacheConfigTable::UpdateDesiredState(Records& updates, bool isFullSync) {
  const xal::wft::WorkflowUtil span("StateCacheConfigTable.UpdateDesiredState", kSpanLevel);
  GlobalLock lock(*GlobalRecursiveMutex());
  desiredUpdateStart_ = std::chrono::steady_clock::now();
  const ScopedDelayLogger delay("ConfigCache UpdateDesiredState", InstrumentFlags.configCache);
  ConfigCacheHalf& half = *desired_;
  const uint32_t oldVersion = desiredFullSyncVersion_;
  if (isFullSync) desiredFullSyncVersion_ = oldVersion + 1;
  const uint32_t version = desiredFullSyncVersion_;
  const bool tracing = xal::wft::WorkflowUtil::HasTracer();

  Records changes;
  RunNotes runs(changes);
  size_t noted = 0;
  while (!updates.empty()) {
    runs.NoteBack(noted);  // what the last turn added
    noted = changes.size();
    // Each record leaves the list as it is applied: a record that is itself the change (an
    // update of the record's own fields, with the derived span context) moves to changes as it
    // is, any other is freed at the end of its turn, so that the transaction's records do not
    // outlive their application while the observers run.
    Records current;
    current.splice(current.end(), updates, updates.begin());
    CairnDBUpdateMsg& record = current.front();
    FetchAhead(half, updates, record);
    const auto passOn = [&](const std::string& spanContext) {
      record.spanContext = spanContext;
      changes.splice(changes.end(), current, current.begin());
    };
    if (tracing) {
      TagContextSpan(record.spanContext, "objectID", UuidBytesToString(record.objectId));
      TagContextSpan(record.spanContext, "propertyType", std::to_string(record.propertyType));
    }
    const std::string spanContext = DerivedSpanContext(record.spanContext);
    const SharedText& tenant = record.tenantContext;
    if (record.objectType == 0) {
      HAVLO_LOG(kLogError, "ConfigCache: received invalid object from controller");
      continue;
    }
    // An operation the cache cannot apply is skipped; the rest of the transaction still counts.
    if (!Supported(record.operation)) {
      LogUnsupported(record);
      continue;
    }
    if (record.propertyType == Prop::INVALID_PROPERTY && record.operation == OPERATION_DELETE) {
      HAVLO_LOG(kLogInfo, "ConfigCache: Remove object %1 type %2", UuidBytesToString(record.objectId),
                ObjTypeToString(record.objectType));
      RemoveObjectEntries(half, record, changes, [&](uint32_t property, const SharedText& value) {
        return CairnDBUpdateMsg(record.objectType, record.objectId, OPERATION_DELETE, property, value, spanContext,
                                tenant);
      });
      changes.emplace_back(record.objectType, record.objectId, OPERATION_DELETE, spanContext, tenant);
      continue;
    }
    if (record.propertyType == Prop::INVALID_PROPERTY) {
      if (AddObject(half, record, version, isFullSync, kLogTrace)) {
        HAVLO_LOG(kLogInfo, "ConfigCache: Add object %1 type %2", UuidBytesToString(record.objectId),
                  ObjTypeToString(record.objectType));
        record.propertyValue.clear();
        passOn(spanContext);
      }
      continue;
    }
    if (record.operation == OPERATION_DELETE) {
      RemoveProperty(
          half, record, changes,
          [&](const SharedText& value) {
            return CairnDBUpdateMsg(record.objectType, record.objectId, OPERATION_DELETE, record.propertyType, value,
                                    spanContext, tenant);
          },
          "ConfigCache: Remove object %1 property %2");
      continue;
    }
    const ConfigCacheEntry* entry = half.Find(record.objectId, record.propertyType);
    if (entry == nullptr) {
      HAVLO_LOG(kLogDebug, "ConfigCache: Add object %1 property %2", UuidBytesToString(record.objectId),
                PropertyTypeToString(record.propertyType));
      InsertEntry(half, record, record.propertyType, record.propertyValue, version);
      passOn(spanContext);
      continue;
    }
    if (entry->propertyValue != record.propertyValue) {
      DiffLogSwitchConfig(record.objectType, record.objectId, record.propertyType, entry->propertyValue,
                          record.propertyValue, spanContext, tenant, changes);
      HAVLO_LOG(kLogDebug, "ConfigCache: Update object %1 property %2", UuidBytesToString(record.objectId),
                PropertyTypeToString(record.propertyType));
      entry->propertyValue = record.propertyValue;
    }
    if (isFullSync) half.SetVersion(*entry, version);
  }
  runs.NoteBack(noted);

  if (isFullSync) {
    Records propertyRemovals;
    Records objectRemovals;
    Sweep(half, oldVersion, propertyRemovals, objectRemovals);
    // Each removal goes to the front in turn: property removals first, each group reversed.
    noted = changes.size();
    for (CairnDBUpdateMsg& removal : objectRemovals) changes.push_front(std::move(removal));
    for (CairnDBUpdateMsg& removal : propertyRemovals) changes.push_front(std::move(removal));
    runs.NoteFront(noted);
  }
  NotifyOnce(desiredSyncReported_, isFullSync, changes,
             [&](Records& list, bool fullSync) XAL_REQUIRES(processMutex) { NotifyDesired(list, runs.runs(), fullSync); });
}

void StateCacheConfigTable::UpdateRuntimeState(Records& updates, bool isFullSync) {
  const xal::wft::WorkflowUtil span("StateCacheConfigTable.UpdateRuntimeState", kSpanLevel);
  if (updates.empty()) xal::wft::WorkflowUtil::SetCurSpanTag("MsgList", std::string_view("Empty"));
  xal::wft::WorkflowUtil::SetCurSpanTag("isFullSync", std::string_view(isFullSync ? "True" : "False"));
  GlobalLock lock(*GlobalRecursiveMutex());
  const ScopedDelayLogger delay("ConfigCache UpdateRuntimeState", InstrumentFlags.configCache);
  ConfigCacheHalf& half = *runtime_;
  const uint32_t oldVersion = runtimeFullSyncVersion_;
  if (isFullSync && !updates.empty()) runtimeFullSyncVersion_ = oldVersion + 1;
  const uint32_t version = runtimeFullSyncVersion_;

  Records changes;
  for (const CairnDBUpdateMsg& record : updates) {
    if (!Supported(record.operation)) {
      LogUnsupported(record);
      continue;
    }
    const auto removal = [&](uint32_t property, const SharedText& value) {
      return CairnDBUpdateMsg(record.objectType, record.objectId, OPERATION_DELETE, property, value);
    };
    if (record.propertyType == Prop::INVALID_PROPERTY && record.operation == OPERATION_DELETE) {
      RemoveObjectEntries(half, record, changes, removal);
      changes.emplace_back(record.objectType, record.objectId, OPERATION_DELETE, Prop::INVALID_PROPERTY, kEmpty);
      continue;
    }
    if (record.propertyType == Prop::INVALID_PROPERTY) {
      if (AddObject(half, record, version, isFullSync, kLogDebug)) {
        changes.emplace_back(record.objectType, record.objectId, OPERATION_UPDATE, Prop::INVALID_PROPERTY, kEmpty);
      }
      continue;
    }
    if (record.operation == OPERATION_DELETE) {
      RemoveProperty(
          half, record, changes, [&](const SharedText& value) { return removal(record.propertyType, value); },
          nullptr);
      continue;
    }
    const ConfigCacheEntry* entry = half.Find(record.objectId, record.propertyType);
    if (entry == nullptr) {
      // A property only joins an object the half holds (of any type).
      if (half.Find(record.objectId, Prop::INVALID_PROPERTY) == nullptr) continue;
      InsertEntry(half, record, record.propertyType, record.propertyValue, version);
      changes.emplace_back(record.objectType, record.objectId, OPERATION_UPDATE, record.propertyType,
                           record.propertyValue);
      continue;
    }
    if (entry->propertyValue != record.propertyValue) {
      changes.emplace_back(record.objectType, record.objectId, OPERATION_UPDATE, record.propertyType,
                           record.propertyValue);
      entry->propertyValue = record.propertyValue;
    }
    if (isFullSync) half.SetVersion(*entry, version);
  }

  if (isFullSync) {
    Records propertyRemovals;
    Records objectRemovals;
    Sweep(half, oldVersion, propertyRemovals, objectRemovals);
    // Property removals in walk order, then object removals in reverse walk order.
    objectRemovals.reverse();
    propertyRemovals.splice(propertyRemovals.end(), objectRemovals);
    changes.splice(changes.begin(), propertyRemovals);
  }
  NotifyOnce(runtimeSyncReported_, isFullSync, changes,
             [this](Records& list, bool fullSync) XAL_REQUIRES(processMutex) { NotifyRuntimeStateObservers(list, fullSync); });
}

}  // namespace Havlo
