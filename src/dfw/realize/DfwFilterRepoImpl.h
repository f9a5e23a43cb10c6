// Havlo::DfwFilterRepoImpl: the firewall realisation's picture of the kernel's firewall
// filters, one record per vif for each component (agent "ostrad-sfw": dfw, "ostrad-si": si),
// with the kernel channel "xal_pelq_pyxlink" over which the kernel reports filter changes.
//
// Contract: any thread. `_filterLock` (shared) guards the filter maps, the import list and the
// vifs whose filter was filed or erased since the VIF_STATE observer last looked:
// lookups copy under it shared, changes take it exclusively; nothing outside is called while it
// is held except where a member says so. Lock order: the process-wide recursive mutex, then
// `_filterLock`, then the owner's request mutex, the span tables' lock and the alarm reporter's
// mutexes. The owner (not counted) outlives the repository's use. Start starts the channel;
// Stop stops it and does not wait for anything else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <vector>
#include <boost/intrusive_ptr.hpp>
#include <set>
#include <string>

#include "dfw/DfwComponentType.h"
#include "dfw/DfwFilterRecord.h"
#include "dfw/DfwFilterRepo.h"
#include "dfw/realize/DfwSpanConfigImpl.h"
#include "link/DataplaneLink.h"
#include "link/OwnLinkStatus.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"
#include "runtime/RefCount.h"
#include "statecache/SCConfigTableObserver.h"

namespace Havlo {

// One filter query of the firewall device (commands 20, 21, 30); `payload` is in and out.
bool DfwFilterIoctl(uint32_t command, FwFilterQueryPayload& payload);

// What the repository asks of the firewall app.
class DfwRepoOwner {
 public:
  virtual void RequestVifConfig(const std::string& vif, const DfwFilterRecord& record, bool update,
                                RuleComponentType type) = 0;
  virtual bool CleanupFilter(const DfwFilterRecord& record) = 0;
  virtual void NotifyFilterUpdate() = 0;
  virtual bool SetVifMac(const std::string& vif, const DfwFilterRecord& record) = 0;
  // A dfw filter the query found new (added) or without its vif, for the per-port features.
  virtual void UpdateVifList(const std::string& vif, const DfwFilterRecord& record, bool added) = 0;
  virtual DfwSpanConfigImpl& Spans() = 0;
  virtual int64_t Now() const = 0;  // seconds since the epoch
  // The firewall module's channel came up: what the kernel holds (a new module holds nothing)
  // is given again. Nothing by default.
  virtual void FirewallModuleConnected() {}

 protected:
  ~DfwRepoOwner() = default;
};

class DfwFilterRepoImpl : public xal::RefCounted<DfwFilterRepoImpl, xal::IRefCountable>,
                          public SCConfigTableObserver,
                          public DfwFilterRepo {
 public:
  static constexpr const char* kChannelName = "xal_pelq_pyxlink";
  static constexpr unsigned kChannelBufferSize = 4096;
  static constexpr uint32_t kDefaultQueryInterval = 10;  // seconds
  // The most filters one import reads: a firewall and a service-insertion filter on each of
  // 32768 ports (a buffer of about 62 MB); a larger count from the kernel is refused.
  static constexpr uint32_t kMaxKernelFilters = 65536;

  explicit DfwFilterRepoImpl(DfwRepoOwner* owner);
  ~DfwFilterRepoImpl() override;

  // A positive interval (seconds) replaces the query interval; then the query timer and the
  // query loop are posted to the work group and the channel starts.
  void Start(int queryInterval);
  // Ends the timer's sleep and the query loop's wait (each ends after its current pass) and
  // stops the channel; waits for nothing.
  void Stop();
  uint32_t QueryInterval() const { return _queryInterval; }

  // ---- the kernel filter import ----
  void QueryTimerLoop();
  void QueryLoop();
  // Wakes the query loop; wake-ups during a pass start one more pass.
  void WakeQuery();
  // One pass of the query loop: read and reconcile the kernel's filters, then the requests.
  void QueryPass();
  bool ReadKernelFilters(DfwFilterMap& newDfw, DfwFilterMap& newSi);
  // Clears the alarms of a filter the reconcile erases (under `_filterLock`).
  static void ClearAlarms(const DfwFilterRecord& record);
  // Loops of the repository still running on their workers.
  int LoopsActive() const { return _loopsActive.load(); }

  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status);
  // Called each time the channel comes up again after it went down (the firewall module's side
  // came back, maybe restarted and empty), from the status callback with the channel mutex
  // held: it only hands the work on. Set before Start.
  void SetComebackCallback(std::function<void()> callback) { _onComeback = std::move(callback); }
  // The kernel channel (not started until Start).
  DataplaneLink* Link() const { return _link.get(); }
  // A kernel channel message: a filter notification changes the maps or cleans up a filter
  // without a vif and wakes the query loop; travant and flood reports go to the alarm reporter.
  // Unknown types and messages shorter than their type's minimum are dropped with a record.
  void DataplanePktHandler(const unsigned char* msg, int len);

  // ---- lookups (copies under the shared lock) ----
  // The si map for type 1, the dfw map for any other type.
  void GetVifs(RuleComponentType type, DfwFilterMap& out);
  // Adds the dfw (0) or si (1) map to out, replacing equal keys; any other type adds nothing.
  void GetFilters(DfwFilterMap& out, RuleComponentType type);
  bool GetFilterOfVif(const std::string& vifId, RuleComponentType type, std::string* lspIdOut) override;
  void GetFilterVifs(std::set<std::string>& out);
  // The first vif of the map whose filter has the name (over at most 100 bytes); the caller
  // holds the lock.
  static std::string FindVifOfFilter(const std::string& filterName, const DfwFilterMap& filters);

  // ---- changes (exclusive lock) ----
  void UpdateFilterMac(const std::string& vif, const uint64_t* mac);
  void ClearImportedFilter(const std::string& vif);
  // Files the record under its vif id in the map of its agent; false (nothing filed) for a
  // record without a vif id or of another agent. An imported dfw filter joins the import list.
  bool PutFilter(const DfwFilterRecord& record, int64_t now);

  // ---- SCConfigTableObserver: the vifs of VIF_STATE (DfwVifTracking.cc) ----
  void ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  // Keeps the vif table; when it and the filters' vifs disagree, asks the update loop to have
  // the kernel update its filters' configuration (command 30).
  void ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex);
  // True when the vif table was rebuilt or changed. MAC changes of dfw filters' vifs are queued
  // for the update loop.
  bool ProcessVifUpdates(const std::list<CairnDBUpdateMsg>& updates, bool isFullSync) XAL_REQUIRES(processMutex);
  // The filters' vifs the vif table lacks, and the table's vifs without a filter that are not
  // excluded for both components, as of now: what changed since the last call is looked at
  // again (the vifs of the table's updates and of the filters filed or erased), or everything
  // after a full sync, a change of the excluded vifs or a bulk change of the filters.
  void Recount() XAL_REQUIRES(processMutex);

  // ---- the update loop ----
  // Requests of the update loop, kept as bits: a refresh does not drop a MAC update not yet
  // taken, and queued MAC changes stay until a MAC pass applies them.
  enum UpdateRequest : uint8_t { kUpdateNone = 0, kRefreshFilters = 1, kUpdateMac = 2 };
  void UpdateLoop();
  // One pass over the requests taken (the loop waits for them first).
  void UpdatePass(uint8_t requests);
  // Waits for requests or Stop; false at Stop.
  bool TakeUpdateRequests(uint8_t* requests);

 private:
  friend class DfwFilterRepoImplTestPeer;
  // Reconciles one component's map with the kernel's records.
  void updateFilterMap(const char* agentName, const std::vector<KernelFilterInfo>& records, DfwFilterMap& filters,
                       DfwFilterMap& newFilters, bool* removed) XAL_REQUIRES(_filterLock);

  uint32_t _queryInterval = kDefaultQueryInterval;
  std::atomic<bool> _queryRunning{true};
  std::atomic<bool> _updateRunning{true};
  xal::SharedMutex _filterLock XAL_ACQUIRED_AFTER(processMutex);
  // Held by the query loop while it is not waiting.
  xal::Mutex _queryMutex XAL_ACQUIRED_BEFORE(_wakeMutex, _filterLock);
  xal::Mutex _wakeMutex;  // leaf: the wake-up flag of the query loop and the timer's sleep
  std::condition_variable _queryCond;
  bool _queryWake XAL_GUARDED_BY(_wakeMutex) = false;
  std::condition_variable _timerCond;
  // How the timer sleeps between wake-ups when set (tests); unset, it waits on `_timerCond`,
  // which ends at once at Stop.
  std::function<void(uint32_t seconds)> _timerSleep;
  std::atomic<int> _loopsActive{0};
  boost::intrusive_ptr<DataplaneLink> _link;
  LinkComeback _comeback;
  std::function<void()> _onComeback;
  DfwFilterMap _dfwFilters XAL_GUARDED_BY(_filterLock);
  DfwFilterMap _siFilters XAL_GUARDED_BY(_filterLock);
  std::map<std::string, int64_t> _importList XAL_GUARDED_BY(_filterLock);
  // A filter of the vif was filed or erased.
  void NoteFilterVif(const std::string& vif) XAL_REQUIRES(_filterLock);
  bool VifNeedsNoFilter(const std::string& vif);

  // The vifs of VIF_STATE and what the observer knows of their disagreement with the filters;
  // only the observer calls use them.
  std::set<std::string> _vifTable XAL_GUARDED_BY(processMutex);
  std::set<std::string> _filtersWithoutVif XAL_GUARDED_BY(processMutex);
  std::set<std::string> _vifsWithoutFilter XAL_GUARDED_BY(processMutex);
  // Added to or removed from the table since the last recount.
  std::set<std::string> _vifsTouched XAL_GUARDED_BY(processMutex);
  bool _recountAll XAL_GUARDED_BY(processMutex) = true;
  // The span tables' version of the excluded vifs last looked at.
  uint64_t _exclusionsSeen XAL_GUARDED_BY(processMutex) = 0;
  // The vifs whose filter was filed or erased since the last recount, or all of them.
  std::set<std::string> _filterVifsChanged XAL_GUARDED_BY(_filterLock);
  bool _allFilterVifsChanged XAL_GUARDED_BY(_filterLock) = true;
  DfwFilterMap _pendingMacUpdates XAL_GUARDED_BY(_filterLock);
  xal::Mutex _updateMutex;  // leaf: the update requests
  std::condition_variable _updateCond;
  uint8_t _updateRequests XAL_GUARDED_BY(_updateMutex) = kUpdateNone;
  DfwRepoOwner* const _dfwMain;
};

}  // namespace Havlo
