// The container interface service's cache of the node's container-interface configuration: one
// entry per parent VIF, child CIF, independent VIF and router-linked switch port, and one
// record per connected VIF with its host switch.
//
// Contract: intrusively counted, one per process. Every operation takes LattixGlobalLock for
// its whole duration; UpdateCache keeps it while the observers run, so an observer may query
// the cache again (the lock is recursive) but must not wait for a thread that needs it. The
// cache keeps raw observer pointers: an observer unregisters before it is destroyed. Queries
// copy out; a miss is false or nothing, never an exception. Input values are the database's
// serialised messages; a value that does not parse is used as far as the parser filled it.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "lattix/CIFTypes.h"
#include "lattix/LattixGlobalLock.h"
#include "platform/xallog/RefCounted.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

namespace cifindex {
namespace bmi = boost::multi_index;
struct ByCif {};
struct ByApp {};
struct ByLsp {};
struct ByTypeLsp {};
struct ByLrp {};
struct ByTypeLs {};
struct ByVersion {};
template <class Tag, class... Keys>
using Index = bmi::ordered_non_unique<
    bmi::tag<Tag>, bmi::composite_key<CIFConfigEntry, Keys..., bmi::member<CIFConfigEntry, uint64_t, &CIFConfigEntry::seq>>>;
using Type = bmi::member<CIFConfigEntry, uint32_t, &CIFConfigEntry::type>;
using Cif = bmi::member<CIFConfigEntry, std::string, &CIFConfigEntry::cifId>;
using App = bmi::member<CIFConfigEntry, std::string, &CIFConfigEntry::appId>;
using Lsp = bmi::member<CIFConfigEntry, std::string, &CIFConfigEntry::lspId>;
using Lrp = bmi::member<CIFConfigEntry, std::string, &CIFConfigEntry::lrpId>;
using Ls = bmi::member<CIFConfigEntry, std::string, &CIFConfigEntry::lsId>;
using Version = bmi::member<CIFConfigEntry, uint32_t, &CIFConfigEntry::version>;
using Entries = bmi::multi_index_container<
    CIFConfigEntry, bmi::indexed_by<Index<ByCif, Cif>, Index<ByApp, App>, Index<ByLsp, Lsp>, Index<ByTypeLsp, Type, Lsp>,
                                    Index<ByLrp, Lrp>, Index<ByTypeLs, Type, Ls>, Index<ByVersion, Version>>>;
}  // namespace cifindex

class CacheCIFConfigTable : public xal::RefCounted<CacheCIFConfigTable, xal::IRefCountable> {
 public:
  CacheCIFConfigTable() = default;
  ~CacheCIFConfigTable() override = default;
  CacheCIFConfigTable(const CacheCIFConfigTable&) = delete;
  CacheCIFConfigTable& operator=(const CacheCIFConfigTable&) = delete;

  // False for a null observer or a (type, observer) pair that exists ("Observer already exists!").
  bool RegisterObserver(uint16_t updateType, CacheCIFConfigTableObserver* observer);
  // Removes every registration of the observer; false for a null observer or an empty registry.
  bool UnregisterObserver(CacheCIFConfigTableObserver* observer);

  // Applies the updates (ascending type order within an item), then notifies each observer once.
  void UpdateCache(const std::list<CIFConfigUpdateMsg>& updates, bool isFullSync);

  bool QueryByCifId(const std::string& cifId, CIFConfigEntry* out);
  bool QueryByAppId(const std::string& appId, CIFConfigEntry* out);
  bool QueryByLspId(const std::string& lspId, CIFConfigEntry* out);
  bool QueryByLrpId(const std::string& lrpId, CIFConfigEntry* out);
  void GetEntriesByTypeAndLS(const std::string& lsId, uint32_t type, std::list<CIFConfigEntry>* out);
  // Writes out only when exactly one Link LSP entry is on the switch.
  void GetLinkLSPEntryByLS(const std::string& lsId, CIFConfigEntry* out);
  void GetAllEntries(std::list<CIFConfigEntry>* out);
  void GetVifVersions(std::map<std::string, uint32_t>* out);
  void GetVifStateUpdates(std::list<CIFConfigUpdateMsg>* out);

  std::string BridgeName();
  void SetBridgeName(const std::string& name);
  // How many times the content may have changed (UpdateCache, SetBridgeName), without the lock:
  // a reader that saw the same number before its last queries has nothing new to look at.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

  // Progress of one full sync per port (or, for a while, per router port).
  struct LSPSyncFlags {
    bool addressBindingSeen = false;
    bool gatewaySeen = false;
    bool switchIdSeen = false;
    bool lattixEnableSeen = false;
  };
  using Progress = std::map<std::string, LSPSyncFlags>;
  using Notifications = std::list<CIFConfigUpdateMsg>;

 private:
  friend class CacheCIFConfigTableTestPeer;
  using Entries = cifindex::Entries;

  void NotifyCIFConfigCacheObservers(std::list<CIFConfigUpdateMsg>& notifications) XAL_REQUIRES(lattixMutex);
  void HandleMsgUpdate(const std::string& entityId, const std::string& spanContext, uint16_t type,
                       const CIFUpdateInfo& info, bool isFullSync, Notifications& notifications, Progress& progress)
      XAL_REQUIRES(lattixMutex);
  void HandleLSPMsgUpdate(const std::string& entityId, const std::string& spanContext, uint16_t type,
                          const CIFUpdateInfo& info, bool isFullSync, Notifications& notifications,
                          Progress& progress) XAL_REQUIRES(lattixMutex);
  void HandleVifAttachment(const std::string& lspId, const std::string& spanContext, const CIFUpdateInfo& info,
                           bool isFullSync, Notifications& notifications, Progress& progress) XAL_REQUIRES(lattixMutex);
  void HandleAddressBinding(const std::string& lspId, const std::string& spanContext, const CIFUpdateInfo& info,
                            bool isFullSync, Notifications& notifications, Progress& progress)
      XAL_REQUIRES(lattixMutex);
  void HandleLinkAttachment(const std::string& lspId, const std::string& spanContext, const CIFUpdateInfo& info,
                            bool isFullSync, Notifications& notifications, Progress& progress)
      XAL_REQUIRES(lattixMutex);
  void HandleSwitchId(const std::string& lspId, const std::string& spanContext, const CIFUpdateInfo& info,
                      bool isFullSync, Notifications& notifications, Progress& progress) XAL_REQUIRES(lattixMutex);
  void HandleLattixEnable(const std::string& lspId, const std::string& spanContext, const CIFUpdateInfo& info,
                          bool isFullSync, Notifications& notifications, Progress& progress) XAL_REQUIRES(lattixMutex);
  void HandleLRPSubnetUpdate(const std::string& entityId, const CIFUpdateInfo& info, bool isFullSync,
                             Notifications& notifications, Progress& progress) XAL_REQUIRES(lattixMutex);
  void HandleVifStateUpdate(const std::string& entityId, const CIFUpdateInfo& info, bool isFullSync,
                            Notifications& notifications) XAL_REQUIRES(lattixMutex);
  void SweepProperties(const Progress& progress, Notifications& notifications) XAL_REQUIRES(lattixMutex);
  void SweepStaleEntries(uint32_t oldGeneration, Notifications& notifications) XAL_REQUIRES(lattixMutex);
  void SweepVifStates(uint32_t oldGeneration, Notifications& notifications) XAL_REQUIRES(lattixMutex);
  void Insert(CIFConfigEntry entry) XAL_REQUIRES(lattixMutex);
  // The VIF-state item of one recorded VIF.
  static CIFConfigUpdateMsg VifStateItem(const std::string& vifId, const VifStateEntry& state, bool isSet,
                                         const std::string& value);

  std::multimap<uint16_t, CacheCIFConfigTableObserver*> observers_ XAL_GUARDED_BY(lattixMutex);
  uint32_t generation_ XAL_GUARDED_BY(lattixMutex) = 0;
  std::atomic<uint64_t> changes_{0};  // raised under the lock before a change
  Entries entries_ XAL_GUARDED_BY(lattixMutex);
  std::map<std::string, VifStateEntry> vifStates_ XAL_GUARDED_BY(lattixMutex);
  std::string bridgeName_ XAL_GUARDED_BY(lattixMutex);
  uint64_t nextSeq_ XAL_GUARDED_BY(lattixMutex) = 0;
};

// The delete notification of an entry's VIF attachment, as the ordinary delete reports it.
ostrad::xal::cairndb::LogSwitchPortVifAttachmentMsg AttachmentOfEntry(const CIFConfigEntry& entry);

}  // namespace xal::Lattix
