// Havlo::StateCacheL3Table: the L3 cache, component 3 (L3CACHE) of the dispatcher. It keeps the
// desired routing state as the database last described it (routers, router ports, routes and
// their next hops, ARP tables, prefix lists, multicast and neighbour-discovery settings,
// duplicate-address state and requests, the global configuration, the last barrier) and tells
// its observers what each transaction changed.
//
// Contract:
// - Records with operation 1 or 2 keep one value per (object id, property type); records with
//   operation 3 or 4 keep one entry per value. A record that does not fit the store is logged
//   ("errorCode:LCP00922"; a store with more than one entry where one may be:
//   "errorCode:LCP00919") and skipped; nothing reaches the caller.
// - Every entry carries the full-sync version under which it was added or last confirmed. A
//   full sync with records raises the version; after it is applied the entries it did not
//   confirm are removed and reported as removals carrying their last value.
// - UpdateDesiredState and GetCacheSize hold the process-wide recursive mutex (observers run
//   under it). The queries, the listing, the dump and observer registration take no lock: the
//   caller holds the mutex, or calls during start-up or shutdown.
// - Observers are neither owned nor counted.
#pragma once

#include <google/protobuf/message.h>

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "statecache/Component.h"
#include "statecache/SCL3TableObserver.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

namespace l3store {
struct StoredEntry;
}

class StateCacheL3Table : public xal::RefCounted<StateCacheL3Table, Component> {
 public:
  using UuidMsg = ostrad::xal::cairndb::UuidMsg;

  StateCacheL3Table();
  ~StateCacheL3Table() override;
  StateCacheL3Table(const StateCacheL3Table&) = delete;
  StateCacheL3Table& operator=(const StateCacheL3Table&) = delete;

  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;

  // False for a null observer or one already registered.
  bool RegisterDesiredStateObserver(SCL3TableObserver* observer);
  // False for a null observer or one not registered.
  bool UnregisterDesiredStateObserver(SCL3TableObserver* observer);
  void NotifyDesiredStateObservers(std::list<CairnDBUpdateMsg>& changes, bool isFullSync) XAL_REQUIRES(processMutex);

  // Appends a copy of every entry, in object-id order.
  void GetDesiredStateEntries(std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  // Adds the store's size in bytes to *size and logs the total.
  void GetCacheSize(uint32_t* size) const;
  // Writes the whole store to the log at debug level.
  void Dump() const XAL_REQUIRES(processMutex);
  // A new message of the type that (objectType, propertyType) stands for, parsed from value;
  // null for other pairs. The caller deletes it.
  static google::protobuf::Message* NewMessageByType(const std::string& value, int32_t objectType,
                                                     uint32_t propertyType);

  uint32_t FullSyncVersion() const XAL_REQUIRES(processMutex) { return version_; }

  // Base queries: append the matching entries to out, equal keys in the order they entered.
  void QueryObjectsByType(int32_t objectType, uint32_t propertyType, std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  void QueryObjectProperty(const UuidMsg& objectId, uint32_t propertyType, std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);
  void QueryObject(const UuidMsg& objectId, std::list<StateCacheEntry>* out) const XAL_REQUIRES(processMutex);

  // Typed getters of one value: true with the value parsed into out when exactly one entry
  // matches; false when none does; false with an "errorCode:LCP00919" record and a dump when
  // several do.
  bool GetLogRouterPortConfig(const UuidMsg& lrpId, ostrad::xal::cairndb::LogRouterPortConfigMsg* out) const XAL_REQUIRES(processMutex);
  bool GetLogRouterConfig(const UuidMsg& lrId, ostrad::xal::cairndb::LogRouterConfigMsg* out) const XAL_REQUIRES(processMutex);
  bool GetMulticastConfig(const UuidMsg& id, ostrad::xal::cairndb::MulticastConfigMsg* out) const XAL_REQUIRES(processMutex);
  bool GetNdraProfileConfig(const UuidMsg& id, ostrad::xal::cairndb::NdraProfileConfigMsg* out) const XAL_REQUIRES(processMutex);
  bool GetDadProfileConfig(const UuidMsg& id, ostrad::xal::cairndb::DadProfileConfigMsg* out) const XAL_REQUIRES(processMutex);
  bool GetPrefixList(const UuidMsg& id, ostrad::xal::cairndb::PrefixListMsg* out) const XAL_REQUIRES(processMutex);
  bool GetFibRouterId(const UuidMsg& fibId, UuidMsg* lrId) const XAL_REQUIRES(processMutex);
  bool GetFibIpPrefix(const UuidMsg& fibId, ostrad::xal::cairndb::IpPrefixMsg* out) const XAL_REQUIRES(processMutex);
  bool GetFibRouteScope(const UuidMsg& fibId, ostrad::xal::cairndb::RouteScopeMsg* out) const XAL_REQUIRES(processMutex);
  bool GetArpTableRouterPortId(const UuidMsg& arpTableId, UuidMsg* lrpId) const XAL_REQUIRES(processMutex);
  bool GetFibDadState(const UuidMsg& id, ostrad::xal::cairndb::LogRouterPortFibDadStateMsg* out) const XAL_REQUIRES(processMutex);
  bool GetGlobalConfig(ostrad::xal::cairndb::GlobalConfigMsg* out) const XAL_REQUIRES(processMutex);
  bool GetBarrier(ostrad::xal::cairndb::BarrierMsg* out) const XAL_REQUIRES(processMutex);

  // Typed getters of lists: every matching value parsed, appended in store order.
  void GetFibNextHops(const UuidMsg& fibId, std::list<ostrad::xal::cairndb::FibNextHopMsg>* out) const XAL_REQUIRES(processMutex);
  void GetArpEntries(const UuidMsg& arpTableId, std::list<ostrad::xal::cairndb::ArpEntryMsg>* out) const XAL_REQUIRES(processMutex);
  bool GetDadRequests(const UuidMsg& id, std::list<ostrad::xal::cairndb::LogRouterPortDadRequestMsg>* out) const XAL_REQUIRES(processMutex);
  void GetAllLogRouterConfigs(std::list<ostrad::xal::cairndb::LogRouterConfigMsg>* out) const XAL_REQUIRES(processMutex);
  void GetAllLogRouterPortConfigs(std::list<ostrad::xal::cairndb::LogRouterPortConfigMsg>* out) const XAL_REQUIRES(processMutex);
  void GetAllMulticastConfigs(std::list<ostrad::xal::cairndb::MulticastConfigMsg>* out) const XAL_REQUIRES(processMutex);
  void GetAllPrefixLists(std::list<ostrad::xal::cairndb::PrefixListMsg>* out) const XAL_REQUIRES(processMutex);
  // The ids of the routes of a router / of the ARP tables of a router port.
  void GetFibIdsByRouterId(const UuidMsg& lrId, std::list<UuidMsg>* fibIds) const XAL_REQUIRES(processMutex);
  void GetArpTableIdsByRouterPortId(const UuidMsg& lrpId, std::list<UuidMsg>* ids) const XAL_REQUIRES(processMutex);

  // A router's / a router port's router's routing-kernel instance id; false with an
  // "errorCode:LCP00920" record when the message lacks the field it needs.
  bool GetQrtIdOfLogRouter(const UuidMsg& lrId, uint32_t* qrtId) const XAL_REQUIRES(processMutex);
  bool GetQrtIdOfLogRouterPort(const UuidMsg& lrpId, uint32_t* qrtId) const XAL_REQUIRES(processMutex);
  bool GetPrefixListIndex(const UuidMsg& prefixListId, uint32_t* index) const XAL_REQUIRES(processMutex);
  // The first router in store order with that instance id.
  bool FindLogRouterIdByQrtId(uint32_t qrtId, UuidMsg* lrId) const XAL_REQUIRES(processMutex);
  // The first multicast static route in store order that names the router.
  bool GetMulticastStaticRouteByLogRouter(const UuidMsg& lrId,
                                          ostrad::xal::cairndb::MulticastStaticRouteMsg* out) const XAL_REQUIRES(processMutex);

 private:
  struct Store;

  void ApplySingleValue(const CairnDBUpdateMsg& record, bool isFullSync, std::list<CairnDBUpdateMsg>& changes) XAL_REQUIRES(processMutex);
  void ApplyListValue(const CairnDBUpdateMsg& record, bool isFullSync, std::list<CairnDBUpdateMsg>& changes) XAL_REQUIRES(processMutex);
  void Purge(uint32_t version, std::list<CairnDBUpdateMsg>& changes) XAL_REQUIRES(processMutex);
  // The entries of id and property in store order, without copies (valid until the store
  // changes); a miss writes the debug record of QueryObjectProperty.
  using Found = boost::container::small_vector<const l3store::StoredEntry*, 4>;
  Found FindObjectProperty(const UuidMsg& id, uint32_t propertyType) const XAL_REQUIRES(processMutex);
  // Exactly one entry of id and property parsed into out; see the typed getters.
  bool GetOne(const UuidMsg& id, uint32_t propertyType, google::protobuf::Message* out,
              const char* multipleError) const XAL_REQUIRES(processMutex);
  template <class Matches>
  bool ParseOnly(const Matches& found, google::protobuf::Message* out, const char* multipleError,
                 const std::string& idText) const XAL_REQUIRES(processMutex);
  // The ids of the entries of (type, property) whose value is the uuid wanted, in store order.
  void IdsNamingUuid(uint32_t objectType, uint32_t propertyType, const UuidMsg& wanted, std::list<UuidMsg>* ids) const XAL_REQUIRES(processMutex);

  uint32_t version_ XAL_GUARDED_BY(processMutex) = 0;
  std::unique_ptr<Store> store_ XAL_GUARDED_BY(processMutex);
  std::list<SCL3TableObserver*> observers_;
};

}  // namespace Havlo
