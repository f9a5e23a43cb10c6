// Havlo::StateCacheL2Table: the L2 cache, component 2 (L2CACHE) of the dispatcher. Two halves
// of one shape: the desired ("remote") half holds what the database publishes for the
// forwarding tables of logical switches (27) and routing domains (28) and for VTEP groups (162);
// the runtime ("local") half holds what the node's datapath reports for logical switches (25)
// and routing domains (26), written by the overlay app. Each half keeps one entry per object and
// one per value of a property (VTEPs, VM IPs and MACs, VTEP-group labels, one VTEP group), and
// tells its own observers exactly what changed.
//
// Contract:
// - UpdateDesiredState (dispatcher thread) and UpdateRuntimeState (the overlay app) hold the
//   process-wide recursive mutex from before applying until the observers returned; observers
//   run under it and may re-enter the cache. RemoveLocalL2ForwardingTable and the queries take
//   no lock: the caller holds the mutex. GetCacheSize takes it itself.
// - A delta applies each record as a change; a full sync is the half's whole new content, and
//   entries it neither brings nor refreshes are removed and reported as removals. Records that
//   cannot be applied are skipped (debug records at most); nothing fails.
// - Observers hear isFullSync true at most once per half: at its first update that tells them
//   anything, when that update is a full sync (then even with an empty list). A delta that
//   changes nothing (an empty one among them) tells nothing and leaves that report in place.
// - The halves filter each other: a desired add of what the runtime half already holds is
//   dropped, and a runtime add removes its desired twin (desired observers hear that first).
// - Observer registration takes no lock (start-up and shutdown); observers are neither owned
//   nor counted and are compared by pointer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "runtime/GlobalLock.h"
#include "statecache/Component.h"
#include "statecache/L2StateCacheEntry.h"
#include "statecache/SCL2TableObserver.h"

namespace Havlo {

class StateCacheL2Table : public xal::RefCounted<StateCacheL2Table, Component> {
 public:
  using Records = std::list<CairnDBUpdateMsg>;
  using Entries = std::list<L2StateCacheEntry>;

  StateCacheL2Table();
  ~StateCacheL2Table() override;
  StateCacheL2Table(const StateCacheL2Table&) = delete;
  StateCacheL2Table& operator=(const StateCacheL2Table&) = delete;

  // ---- Updates ----
  void UpdateDesiredState(Records& updates, bool isFullSync) override;
  // filterRuntime: drop the adds that the runtime half already covers (FilterRuntime) first.
  void UpdateDesiredStateInner(Records& updates, bool isFullSync, bool filterRuntime);
  void UpdateRuntimeState(Records& updates, bool isFullSync);
  // Removes every runtime entry of the object and tells the runtime observers (not a full sync).
  void RemoveLocalL2ForwardingTable(const std::string& objectId) XAL_REQUIRES(processMutex);

  // ---- Observers ----
  void RegisterDesiredStateObserver(SCL2TableObserver* observer);
  bool RegisterRuntimeStateObserver(SCL2TableObserver* observer);
  bool UnregisterDesiredStateObserver(SCL2TableObserver* observer);
  bool UnregisterRuntimeStateObserver(SCL2TableObserver* observer);
  void NotifyDesiredStateObservers(Records& list, bool isFullSync) XAL_REQUIRES(processMutex);
  void NotifyRuntimeStateObservers(Records& list, bool isFullSync) XAL_REQUIRES(processMutex);

  // ---- Filtering of one half by the other ----
  // Appends every record of updates that passes to kept, in order.
  void FilterRuntime(const Records& updates, Records& kept) const XAL_REQUIRES(processMutex);
  // Removes from the desired half what the runtime records bring (after the first desired full
  // sync only) and tells the desired observers.
  void FilterDesiredState(const Records& runtimeUpdates) XAL_REQUIRES(processMutex);

  // The value key of a value of a property type, into key[0] (part1) and key[1] (part2); the
  // caller sets both to 0 first, and a part the property does not use keeps it.
  static void GetL2PropertyValueKeyFromString(const std::string& value, uint32_t propertyType, uint64_t key[2]);

  // ---- Queries: append to the caller's list in index order (equal keys: insertion order); a
  // miss writes one debug record and returns false. ----
  bool GetRuntimeStateEntries(Entries* out) const XAL_REQUIRES(processMutex);
  bool GetDesiredStateEntries(Entries* out) const XAL_REQUIRES(processMutex);
  bool QueryDesiredObjectsByType(int32_t objectType, Entries* out) const XAL_REQUIRES(processMutex);
  bool QueryRuntimeObjectsByType(int32_t objectType, Entries* out) const XAL_REQUIRES(processMutex);
  bool QueryRuntimeObjectsByTypeAndProperty(int32_t objectType, const uint32_t* propertyType, Entries* out) const XAL_REQUIRES(processMutex);
  // The desired entries of every object of the type whose property has the value key (part2
  // 0): the logical switches or routing domains that name one VTEP-group label, say.
  bool QueryDesiredObjectsByValueKey(int32_t objectType, uint32_t propertyType, uint64_t valueKey,
                                     Entries* out) const XAL_REQUIRES(processMutex);
  bool QueryDesiredObject(const std::string& objectId, Entries* out) const XAL_REQUIRES(processMutex);
  bool QueryDesiredProperties(const std::string& objectId, const uint32_t* propertyType,
                              std::list<std::string>* values) const XAL_REQUIRES(processMutex);
  bool QueryRuntimeProperties(const std::string& objectId, const uint32_t* propertyType,
                              std::list<std::string>* values) const XAL_REQUIRES(processMutex);
  // The 64-bit forms look for part2 0: never an L2_VTEP (whose part2 is 4 or 6).
  bool GetDesiredPropertyByValueKey(const std::string& objectId, const uint32_t* propertyType,
                                    const uint64_t* valueKey, std::string* value) const XAL_REQUIRES(processMutex);
  bool GetDesiredPropertyByValueKey128(const std::string& objectId, const uint32_t* propertyType,
                                       const uint64_t valueKey128[2], std::string* value) const XAL_REQUIRES(processMutex);
  bool HasRuntimePropertyByValueKey(const std::string& objectId, const uint32_t* propertyType,
                                    const uint64_t* valueKey) const XAL_REQUIRES(processMutex);
  bool HasRuntimePropertyByValueKey128(const std::string& objectId, const uint32_t* propertyType,
                                       const uint64_t valueKey128[2]) const XAL_REQUIRES(processMutex);
  bool HasRuntimePropertyValue(const std::string& objectId, const uint32_t* propertyType,
                               const std::string* value) const XAL_REQUIRES(processMutex);
  // Adds the bytes of each half to the counters (which the caller set, usually to 0).
  void GetCacheSize(uint32_t* runtimeBytes, uint32_t* desiredBytes) const;

  uint32_t LocalFullSyncVersion() const XAL_REQUIRES(processMutex) { return localFullSyncVersion_; }
  uint32_t RemoteFullSyncVersion() const XAL_REQUIRES(processMutex) { return remoteFullSyncVersion_; }

 private:
  struct Half;
  enum class Side { kRuntime, kDesired };

  void UpdateL2CacheTable(const Records& updates, bool isFullSync, Half& half, uint32_t& version, Records& out)
      XAL_REQUIRES(processMutex);
  void ApplyDelta(const CairnDBUpdateMsg& record, Half& half, uint32_t version, Records& out);
  void ApplyFullSyncRecord(const CairnDBUpdateMsg& record, Half& half, uint32_t version, Records& out);
  void Sweep(Half& half, uint32_t version, Records& out);
  void Notify(Side side, bool& reported, Records& list, bool isFullSync) XAL_REQUIRES(processMutex);

  uint32_t localFullSyncVersion_ XAL_GUARDED_BY(processMutex) = 0;
  uint32_t remoteFullSyncVersion_ XAL_GUARDED_BY(processMutex) = 0;
  std::unique_ptr<Half> runtime_ XAL_GUARDED_BY(processMutex);
  std::unique_ptr<Half> desired_ XAL_GUARDED_BY(processMutex);
  std::list<SCL2TableObserver*> runtimeObservers_;
  std::list<SCL2TableObserver*> desiredObservers_;
  bool runtimeSyncReported_ XAL_GUARDED_BY(processMutex) = false;
  bool desiredSyncReported_ XAL_GUARDED_BY(processMutex) = false;
};

}  // namespace Havlo
