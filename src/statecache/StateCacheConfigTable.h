// Havlo::StateCacheConfigTable: the config cache. Its desired half holds the switch-level
// configuration the controllers publish (logical switches, switch ports, transport node, bridges,
// mirror sessions, IPFIX, profiles, containers, NSG membership, SmartNIC backing); its runtime
// half what the datapath reports for the node's VIFs. Each half keeps one entry per object and
// one per property with the value as the record carried it, and tells its observers exactly
// what changed.
//
// Contract:
// - UpdateDesiredState (the dispatcher, component 1) and UpdateRuntimeState (the switch
//   configuration app) take the process-wide recursive mutex (runtime/GlobalLock.h) and hold it
//   from the first record to the return of the last observer callback. A record the cache
//   cannot apply (object type 0, an operation other than update and delete) is logged and
//   skipped; the rest of the list is applied and notified.
// - Every other operation takes no lock: the caller holds the mutex (observer callbacks do;
//   CLI handlers and datapath receive paths take it first). GetCacheSize takes it itself.
// - Observers are registered per half and per object type during start-up and unregistered at
//   shutdown; the registries have no lock of their own and do not own the observers.
// - Lookups of one object or property cost index lookups, never a scan; only a full sync's
//   sweep visits the entries it did not refresh. Reverse lookups and collections walk every
//   value of one property of one type.
#pragma once

#include <google/protobuf/message.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"
#include "runtime/TypeNames.h"
#include "statecache/Component.h"
#include "statecache/IStateCacheConfigTable.h"
#include "statecache/SCConfigTableObserver.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

class ConfigCacheHalf;           // the entries and lists of one half (ConfigCacheHalf.h)
class ConfigCacheObjectEntries;  // the entries of one object id in a half (ConfigCacheHalf.h)
struct ConfigCacheEntry;

class StateCacheConfigTable : public xal::RefCounted<StateCacheConfigTable, Component>, public IStateCacheConfigTable {
 public:
  StateCacheConfigTable();
  ~StateCacheConfigTable() override;
  StateCacheConfigTable(const StateCacheConfigTable&) = delete;
  StateCacheConfigTable& operator=(const StateCacheConfigTable&) = delete;

  // Updates (ConfigCacheUpdate.cc). UpdateDesiredState consumes updates: a record that is
  // itself a change goes on to the observers, any other is freed once applied; updates is
  // empty on return.
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  void UpdateRuntimeState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;
  // Give each observer of the half a list of the records of its types; the records are handed
  // over, so updates is left holding at most the records no observer took.
  void NotifyDesiredStateObservers(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex);
  void NotifyRuntimeStateObservers(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex);
  // From an observer under call that has read its list for the last time, that list: does now
  // what the notification does after the call (and then no more): the records no later
  // observer receives are freed, those lent go back; list is left empty. Nothing for any other
  // list than that of the innermost observer call under way (the caller's own, an outer call's
  // while a nested notification calls its observers). The caller holds the mutex.
  void ReleaseRecords(std::list<CairnDBUpdateMsg>& list) XAL_REQUIRES(processMutex);
  // The same for the records of list before upTo (a place in it, or its end), which leaves list
  // holding the rest: an observer that reads its records once, in order, hands them back as it
  // goes. A later ReleaseRecords of the list hands back what is left.
  void ReleaseRecords(std::list<CairnDBUpdateMsg>& list, std::list<CairnDBUpdateMsg>::iterator upTo) XAL_REQUIRES(processMutex);
  // Appends to out what a changed value of one property means to the observers: one record
  // per list element that went or came (extra configs, transport switches, VLAN attachments),
  // a removal and an addition for a switch type, nothing for container membership, else the
  // new value (ConfigCacheDiff.cc). Called only when the values differ. The records share the
  // id, the tenant and a value given whole.
  static void DiffLogSwitchConfig(uint32_t objectType, const SharedText& objectId, uint32_t propertyType,
                                  const SharedText& oldValue, const SharedText& newValue,
                                  const std::string& spanContext, const SharedText& tenantContext,
                                  std::list<CairnDBUpdateMsg>& out);

  // Observer registries. Register: false for a null observer or a (type, observer) pair that
  // exists. Unregister: removes every pair of the observer; false only for a null observer.
  bool RegisterDesiredStateObserver(ObjectType objectType, SCConfigTableObserver* observer);
  bool RegisterRuntimeStateObserver(ObjectType objectType, SCConfigTableObserver* observer);
  bool UnregisterDesiredStateObserver(SCConfigTableObserver* observer);
  bool UnregisterRuntimeStateObserver(SCConfigTableObserver* observer);

  // Whole-half dumps in object-id order (within one id, insertion order); append to out.
  bool GetDesiredStateEntries(std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  bool GetRuntimeStateEntries(std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);

  // Queries of the desired half (ConfigCacheQueries.cc). Lists are appended to; outputs are
  // written only on success.
  bool QueryObjectPropertyByType(uint32_t objectType, uint32_t propertyType, std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  bool QueryObjectsByType(uint32_t objectType, std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  bool QueryObjectProperties(const std::string& objectId, uint32_t objectType, std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  bool QueryObjectPropertiesById(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t objectType,
                                 std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  // Whether QueryObjectPropertiesById would find entries (and its log lines), without copying them.
  bool HasObjectById(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t objectType) const XAL_REQUIRES(processMutex);
  bool GetPropertyValue(const ostrad::xal::cairndb::UuidMsg& objectId, uint32_t propertyType, std::string* value) const XAL_REQUIRES(processMutex);
  // The same by the id's halves (both set), without a message.
  bool GetPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType, std::string* value) const XAL_REQUIRES(processMutex);
  // The desired value of (id, property) in place, or null where GetPropertyValue is false (and
  // logs as it does); valid while the caller holds the mutex and the half is not updated.
  const std::string* FindPropertyValue(uint64_t hi, uint64_t lo, uint32_t propertyType) const XAL_REQUIRES(processMutex);

  // The desired entries of one object (by its uuid halves, of every type) found in one lookup:
  // Value(property) is what FindPropertyValue(hi, lo, property) gives, and logs as it does,
  // without finding the object again; for a missing object Exists() is false and every
  // Value() null. Valid while the caller holds the mutex and the desired half is not updated
  // (a handle taken before an update must be taken again after it).
  class DesiredObject {
   public:
    bool Exists() const { return entries_ != nullptr; }
    const std::string* Value(uint32_t propertyType) const XAL_REQUIRES(processMutex);

   private:
    friend class StateCacheConfigTable;
    DesiredObject(const ConfigCacheHalf* half, const ConfigCacheObjectEntries* entries, uint64_t hi, uint64_t lo)
        : half_(half), entries_(entries), hi_(hi), lo_(lo) {}
    const ConfigCacheHalf* half_;
    const ConfigCacheObjectEntries* entries_;
    uint64_t hi_;
    uint64_t lo_;
  };
  DesiredObject FindDesiredObject(uint64_t hi, uint64_t lo) const XAL_REQUIRES(processMutex);
  // A hint for a lookup of the desired object (hi, lo) and reads of its values to come; changes
  // nothing and answers nothing. It starts fetching the object's slot in the index (depth 0),
  // its entries in place (1, reading the slot), the entries' values (2, reading those), the
  // values' blocks (3, reading the entries) or their texts (4, reading the blocks): a walk over
  // many objects asks for depth 0 of one some steps ahead and each next depth a step later.
  void PrefetchDesiredObject(uint64_t hi, uint64_t lo, int depth) const XAL_REQUIRES(processMutex);
  // The same for the object of a record's id (its serialised id message).
  void PrefetchDesiredObject(std::string_view id, int depth) const XAL_REQUIRES(processMutex);
  // Runtime half; property type 0 asks whether the object is there (true, value untouched).
  bool GetRuntimePropertyValue(const std::string& objectId, uint32_t propertyType, std::string* value) const XAL_REQUIRES(processMutex);

  bool GetLogSwitchIdOfPort(const ostrad::xal::cairndb::UuidMsg& lspId, ostrad::xal::cairndb::UuidMsg* lsId) const XAL_REQUIRES(processMutex);
  bool GetLogSwitchVlan(const ostrad::xal::cairndb::UuidMsg& lsId, uint32_t* vlan) const XAL_REQUIRES(processMutex);
  bool GetLogSwitchVni(const ostrad::xal::cairndb::UuidMsg& lsId, uint32_t* vni) const XAL_REQUIRES(processMutex);
  bool GetTransportZoneIdOfLogSwitch(const std::string& lsId, ostrad::xal::cairndb::UuidMsg* tzId) const XAL_REQUIRES(processMutex);
  // The datapath port id of the port's VIF attachment, else the port's own uuid text.
  std::string GetPortIdByLsp(const std::string& lspId) const XAL_REQUIRES(processMutex);
  // The VIF id of the port's VIF attachment, else empty.
  std::string GetVifIdByLsp(const std::string& lspId) const XAL_REQUIRES(processMutex);

  bool FindLogSwitchIdByVni(uint32_t vni, ostrad::xal::cairndb::UuidMsg* lsId) const XAL_REQUIRES(processMutex);
  bool FindLogSwitchIdByVlan(uint32_t vlan, ostrad::xal::cairndb::UuidMsg* lsId) const XAL_REQUIRES(processMutex);
  bool FindLogSwitchPortIdByAttachment(const std::string& attachmentId, ostrad::xal::cairndb::UuidMsg* lspId) const XAL_REQUIRES(processMutex);
  bool FindLogSwitchPortIdByLinkAttachment(const ostrad::xal::cairndb::UuidMsg& linkId,
                                           ostrad::xal::cairndb::UuidMsg* lspId) const XAL_REQUIRES(processMutex);
  bool GetTransportZoneIdsOfHostSwitch(const std::string& hostSwitchId,
                                       std::list<ostrad::xal::cairndb::UuidMsg>* tzIds) const XAL_REQUIRES(processMutex);
  void GetAllLogSwitchPortIds(std::vector<std::string>* out) const XAL_REQUIRES(processMutex);
  void GetAllAttachmentIds(std::set<std::string>* ids) const XAL_REQUIRES(processMutex);

  // Transport-switch and VIF queries (ConfigCacheQueries.cc).
  bool GetTransportSwitchByTransportZone(const ostrad::xal::cairndb::UuidMsg& transportZoneId,
                                         std::string* hostSwitchId) const XAL_REQUIRES(processMutex);
  bool GetTransportSwitchByLsp(const std::string& lspId, std::string* hostSwitchId) const XAL_REQUIRES(processMutex);
  // VIFs of the runtime half with a binding discovered by source 4.
  void GetVifDiscoveredBindings(std::list<std::string>* vifIds) const XAL_REQUIRES(processMutex);

  // The message class of an object type with value parsed into it; null (and an error record)
  // for a type the cache does not hold.
  static std::unique_ptr<google::protobuf::Message> NewMessageByObjectType(const std::string& value,
                                                                           uint32_t objectType);
  // Adds the bytes of each half to the counters (they wrap at 32 bits). Takes the mutex.
  void GetCacheSize(uint32_t* runtimeBytes, uint32_t* desiredBytes) const;

  uint32_t DesiredFullSyncVersion() const XAL_REQUIRES(processMutex) { return desiredFullSyncVersion_; }
  uint32_t RuntimeFullSyncVersion() const XAL_REQUIRES(processMutex) { return runtimeFullSyncVersion_; }
  // Notifications of desired records begun (each after its records were applied); only grows.
  uint64_t DesiredNotifications() const XAL_REQUIRES(processMutex) { return desiredNotifications_; }
  // When the desired update under way (else the last one) began: its records' arrival.
  std::chrono::steady_clock::time_point DesiredUpdateStart() const XAL_REQUIRES(processMutex) { return desiredUpdateStart_; }

 private:
  struct ObserverRegistry {
    std::multimap<int32_t, SCConfigTableObserver*> byType;
    std::vector<SCConfigTableObserver*> order;  // first registration first
  };

  static bool Register(ObserverRegistry& registry, ObjectType objectType, SCConfigTableObserver* observer,
                       const char* half);
  static bool Unregister(ObserverRegistry& registry, SCConfigTableObserver* observer, const char* half);
  // The value of (key, property) of the desired half, or null (logged with hi and lo).
  const std::string* DesiredValue(std::string_view key, uint64_t hi, uint64_t lo, uint32_t propertyType) const
      XAL_REQUIRES(processMutex);
  // The value of entry (the first of its property of an object, or null) as DesiredValue gives it.
  static const std::string* DesiredValueOf(const ConfigCacheEntry* entry, uint64_t hi, uint64_t lo,
                                           uint32_t propertyType);

 public:
  // Runs of neighbours of one object type in a record list, in the list's order, together
  // covering it; the notification finds each record's observers from them.
  struct TypeRun {
    std::list<CairnDBUpdateMsg>::iterator first;
    size_t count;
    uint32_t type;
  };
  using TypeRuns = std::vector<TypeRun>;

 private:
  // Hands each observer of the registry its records (a record's last recipient takes its node);
  // runs are those of updates; runtime selects the callback.
  void Notify(const ObserverRegistry& registry, std::list<CairnDBUpdateMsg>& updates, const TypeRuns& runs,
              bool isFullSync, bool runtime) XAL_REQUIRES(processMutex);
  // An observer call under way (StateCacheConfigTable.cc): its list and what hands it back.
  struct ObserverCall;
  // NotifyDesiredStateObservers with the runs of updates at hand.
  void NotifyDesired(std::list<CairnDBUpdateMsg>& updates, const TypeRuns& runs, bool isFullSync) XAL_REQUIRES(processMutex);

  uint32_t runtimeFullSyncVersion_ XAL_GUARDED_BY(processMutex) = 0;
  uint32_t desiredFullSyncVersion_ XAL_GUARDED_BY(processMutex) = 0;
  uint64_t desiredNotifications_ XAL_GUARDED_BY(processMutex) = 0;
  std::chrono::steady_clock::time_point desiredUpdateStart_ XAL_GUARDED_BY(processMutex){};
  std::unique_ptr<ConfigCacheHalf> runtime_ XAL_GUARDED_BY(processMutex);
  std::unique_ptr<ConfigCacheHalf> desired_ XAL_GUARDED_BY(processMutex);
  ObserverRegistry desiredObservers_;
  ObserverRegistry runtimeObservers_;
  bool runtimeSyncReported_ XAL_GUARDED_BY(processMutex) = false;
  bool desiredSyncReported_ XAL_GUARDED_BY(processMutex) = false;
  // The innermost observer call under way (a call may cause a nested notification), linked to
  // the one it is nested in.
  ObserverCall* calls_ XAL_GUARDED_BY(processMutex) = nullptr;
};

}  // namespace Havlo
