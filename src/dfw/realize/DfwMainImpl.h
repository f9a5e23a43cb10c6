// Havlo::DfwMainImpl: the distributed-firewall app. It owns the firewall message cache
// (component 4 of the dispatcher), the firewall cache, the span configuration and the filter
// repository, and runs the process loop: each pass takes the message cache's changes, rebuilds
// the firewall cache, configures the kernel's filters through the firewall library and reports
// the runtime status (component 1), the processed barrier (vertical 1) and the generation
// number to the configuration database.
//
// Contract: the constructor, Start and Stop run on the main thread. The process loop occupies
// one work-group worker from Start until it wakes to find `_running` clear (Stop wakes it); a
// pass in progress at Stop starts no further device call and reports nothing. Locks: `_processMutex` (the firewall data mutex, shared with the message cache and
// the CLI) is held by the loop only while it takes the changes and rebuilds; `_loopMutex` is a
// leaf over the wake-up flags and the request tables; `_statusMutex` guards the runtime status
// members and is held across the status's hand-over to the database client, whose own locks
// come after it (UpdateRuntimeStatus runs on the loop, on the repository's threads and within
// the build under `_processMutex`). No lock is held while filters are configured.
// Out of memory ends the process with status 1 (runtime/ProcessExit.h) after the system-log line.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dfw/DfwCache.h"
#include "dfw/DfwFilterRecord.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwCliView.h"
#include "dfw/realize/DfwFilterConfig.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "dfw/realize/DfwMain.h"
#include "dfw/realize/DfwNtpConfig.h"
#include "dfw/realize/DfwSpanConfigImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/rpc/Status.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class DfwMainImpl : public xal::RefCounted<DfwMainImpl, DfwMain>,
                    public DfwCliView,
                    public DfwRepoOwner,
                    public DfwNtpOwner,
                    public DfwFilterConfig::Owner {
 public:
  // Runtime status codes of the firewall.
  static constexpr uint32_t kStatusOk = 0;
  static constexpr uint32_t kStatusNoMemory = 1;
  static constexpr uint32_t kStatusNtpNotUp = 1001;
  // A rule the kernel does not hold because the library cannot express it (an entity error, as
  // an object that fails validation is).
  static constexpr uint32_t kStatusBadConfig = 1000;
  static constexpr const char* kUnenforceableRuleText = " Bad rule (cannot be enforced): ";
  static constexpr uint32_t kStatusNoSuchPort = 1100;
  static constexpr uint32_t kStatusPortBusy = 1101;
  static constexpr uint32_t kStatusLibraryFailure = 1102;
  static constexpr int32_t kFirewallComponent = 1;  // runtime status component
  static constexpr int32_t kFirewallVertical = 1;   // processed barrier vertical
  static constexpr uint32_t kExportVersion = 1100;

  DfwMainImpl(StateCacheConfigTable* configTable, MsgDispatcher* dispatcher, CairndbClient* client,
              const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService);
  ~DfwMainImpl() override;

  // ---- DfwMain, DfwOwner ----
  void Start(const boost::property_tree::ptree& config) override;
  // Reads and keeps the app's settings (Start's first step); returns the query interval key's
  // value (0 when absent).
  int ApplySettings(const boost::property_tree::ptree& config);
  void Stop() override;
  void AddComebackListener(std::function<void()> listener) override XAL_EXCLUDES(_comebackMutex);
  // The firewall module's channel came back: RestoreDatapath is posted on the work group.
  void ChannelCameBack();
  // The packet-filter tables written again, then the comeback listeners called.
  void RestoreDatapath() XAL_EXCLUDES(_comebackMutex);
  void NotifyUpdate() override;
  void UpdateRuntimeStatus(uint32_t errorCode, const std::string& errorText, const std::list<Uuid>& ids) override;
  bool IsNtpReady() override;
  DfwSpanConfig& GetSpanConfig() override { return *_spanConfig; }
  DfwFilterRepo& GetFilterRepo() override { return *_filterRepo; }
  bool GetMacsetOptimization() const override { return _macsetOptimization.load(); }
  uint64_t GetGenerationNumber() const override { return _generation.load(); }
  void SetRuleAlarmCount(const std::string& vifId, uint32_t ruleCount) override;
  DfwCliView* CliView() override { return this; }

  // ---- DfwRepoOwner ----
  void RequestVifConfig(const std::string& vif, const DfwFilterRecord& record, bool update,
                        RuleComponentType type) override;
  bool CleanupFilter(const DfwFilterRecord& record) override;
  void NotifyFilterUpdate() override;
  bool SetVifMac(const std::string& vif, const DfwFilterRecord& record) override;
  void UpdateVifList(const std::string& vif, const DfwFilterRecord& record, bool added) override {
    _filterConfig->UpdateVifList(vif, record, added);
  }
  void FirewallModuleConnected() override;

  // ---- DfwFilterConfig::Owner, DfwCliView ----
  void GetDfwFilters(DfwFilterMap& out) override { _filterRepo->GetFilters(out, RULE_COMPONENT_DFW); }

  // ---- the process loop (DfwProcessLoop.cc) ----
  void ProcessLoop();
  // One pass: waits for work, then does it. Tests drive the loop pass by pass.
  void ProcessOnePass();

  // ---- per-filter realisation (DfwRealizeFilter.cc) ----
  // *importCleared is set when an imported filter's flag may go: its configuration was applied
  // (its rules matched an applied-to scope or the import time-out passed).
  bool RealizeFilter(const std::string& vif, DfwFilterRecord& record, bool sharedAddrSet, int64_t importTime,
                     bool* importCleared, bool* timeBasedSkipped);
  bool RefreshVifAddrSets(const std::string& vif, DfwFilterRecord& record,
                          const std::set<std::string>& changedContainers, bool* timeBasedSkipped);
  bool ApplyGlobalAddrSets(bool apply, bool checkRef);
  bool ActivateGlobalAddrSets();
  bool CleanupGlobalAddrSets();
  void UpdateExportVersion(const DfwFilterMap& filters, uint32_t version);
  void UpdateFastPath(const DfwFilterMap& filters, bool flag);
  uint64_t findFilterMacAddr(const std::string& vif);

  // ---- status, NTP and generation number ----
  void SetNtpState(bool up) override;
  void UpdateLcpL7(uint64_t generation);
  void QueryLcpL7Generation();
  void OnLcpL7Query(const std::list<ostrad::xal::cairndb::TypedObjectMsg>& objects, const xal::rpc::Status& status);

  // ---- DfwCliView (DfwAccessors.cc; the library's levels in DfwMain.cc) ----
  void GetDfwVifs(DfwFilterMap& out) override { _filterRepo->GetVifs(RULE_COMPONENT_DFW, out); }
  void GetDfwExcludedVifs(std::set<std::string>& out) override;
  bool IsDfwEnabled() override;
  bool GetRules(const std::string& vif, const DfwRuleSetBuilder::RuleSetCallback& callback) override;
  bool GetAddrSets(const std::string& vif, const DfwCache::CliVisitor& callback) override;
  bool GetProfiles(const std::string& vif, const DfwCache::CliVisitor& callback) override;
  bool GetContainers(const std::string& vif, const DfwCache::CliVisitor& callback, bool isAll) override;
  bool GetCounters(const CounterCallback& callback) override;
  void SetHostMaxRuleCnt(uint32_t count) override;
  void SetVnicMaxRuleCnt(uint32_t count) override;
  bool GetVnicRuleCountTable(const ResultCallback<std::map<std::string, uint32_t>>& callback) override;
  bool GetVnicRuleAlarmState(const ResultCallback<std::map<std::string, DfwVnicRuleAlarmState>>& callback) override;
  bool GetHostRuleAlarmState(const ResultCallback<DfwHostRuleAlarmState>& callback) override;
  bool GetRuleAlarmConfigData(const ResultCallback<DfwRuleAlarmConfig>& callback) override;
  bool GetLspMetrics(std::map<std::string, DfwLspMetricsEntry>& metrics) override;
  bool GetTnMetrics(DfwTnMetrics& metrics) override;
  void GetLogLevel(uint8_t& out) override;
  void SetLogLevel(const uint8_t& level) override;
  void GetLibLogLevels(std::map<uint8_t, uint8_t>& levels) override;
  void GetLibLogLevel(const uint8_t& component, uint32_t* level) override;
  void SetLibLogLevel(const uint8_t& component, const uint8_t& level) override;
  void SetMacsetOptimization(bool on) override { _macsetOptimization.store(on); }
  uint32_t GetFeature() override;
  void SetFeature(uint32_t bits, bool on) override;

  static std::string GlobalFlagsToString(const DfwGlobalSettings& flags);

  // ---- DfwRepoOwner: the span tables and the clock ----
  DfwSpanConfigImpl& Spans() override { return *_spanConfig; }
  // Seconds since the epoch, for the import time-out.
  int64_t Now() const override { return _now(); }
  // Where the runtime status goes in place of the database client (tests record it); called
  // under the status lock, in the order the statuses are decided.
  using StatusWriter = std::function<void(const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors)>;

 private:
  friend class DfwMainImplTestPeer;
  struct Pass;
  bool LastStatusOk() const XAL_EXCLUDES(_statusMutex);
  uint32_t LastStatusCode() const XAL_EXCLUDES(_statusMutex);
  // The status of a pass that realised the configuration: success, or 1001 when time-based
  // rules waited for NTP, with an entity error for each rule the last build could not enforce.
  void ReportRealised(bool timeBasedSkipped);
  // Keeps the code as the last status and writes the errors (none: success).
  void WriteStatus(uint32_t errorCode, const std::vector<ostrad::xal::cairndb::RealizationErrorMsg>& errors)
      XAL_EXCLUDES(_statusMutex);
  void DirtyBranch(Pass& pass);
  bool RequestBranch(Pass& pass);
  bool FeatureFlagBranch(Pass& pass);
  // A dfw filter's rules (rules true) or else its address sets (without shared sets), with the
  // time-based flag collected and the import flag cleared when the realisation allows it.
  bool ApplyDfwFilter(Pass& pass, const std::string& vif, DfwFilterRecord& record, bool rules);
  // After `count` dfw filters were applied: the log line and the shared sets' cleanup.
  void DfwFiltersApplied(Pass& pass, uint64_t count, const char* format);
  void Finish(Pass& pass);
  // Evaluates and frees a command list on a port: 0 and 21 succeed; 8 ends the process; any
  // other status reports its runtime status and returns it.
  int32_t Evaluate(PelqFirewall::CPelqFWCmdList* list, const qvs_port_& port);
  void ReportLibraryFailure(int32_t status);
  [[noreturn]] void OutOfMemory();

  boost::intrusive_ptr<DfwSpanConfigImpl> _spanConfig;
  boost::intrusive_ptr<DfwFilterRepoImpl> _filterRepo;
  xal::Mutex _comebackMutex;  // leaf: the listeners
  std::vector<std::function<void()>> _comebackListeners XAL_GUARDED_BY(_comebackMutex);
  boost::intrusive_ptr<DfwNtpConfig> _ntpConfig;
  boost::intrusive_ptr<DfwFilterConfig> _filterConfig;
  StateCacheConfigTable* const _configTable;
  MsgDispatcher* const _msgDispatcher;
  CairndbClient* const _cairndbClient;
  bool _configOptimization = false;
  bool _skipNtpCheck = false;
  DfwDataMutex _processMutex;
  boost::intrusive_ptr<DfwMsgCache> _msgCache XAL_PT_GUARDED_BY(_processMutex);
  boost::intrusive_ptr<DfwCache> _dfwCache;
  bool _cacheValid = true;
  bool _cacheBuilt = false;  // a build succeeded since the start (loop thread)
  bool _ntpReapply XAL_GUARDED_BY(_loopMutex) = false;
  std::atomic<bool> _ntpUp{false};
  std::atomic<bool> _ntpWait{false};
  std::atomic<bool> _running{true};
  xal::Mutex _loopMutex;  // leaf
  std::condition_variable _loopCond;
  bool _updatePending XAL_GUARDED_BY(_loopMutex) = false;
  DfwFilterMap _dfwUpdateRequests XAL_GUARDED_BY(_loopMutex);
  DfwFilterMap _dfwClearRequests XAL_GUARDED_BY(_loopMutex);
  int32_t _filterImportClearTimeout = 0;
  DfwFilterMap _siUpdateRequests XAL_GUARDED_BY(_loopMutex);
  DfwFilterMap _siClearRequests XAL_GUARDED_BY(_loopMutex);
  bool _filtersChanged XAL_GUARDED_BY(_loopMutex) = false;
  bool _moduleConnected XAL_GUARDED_BY(_loopMutex) = false;  // the kernel's chunks are to be given again
  std::atomic<uint64_t> _generation{0};
  std::atomic<uint32_t> _maxProcessTimeMs{0};
  std::atomic<uint32_t> _lastProcessTimeMs{0};
  // The status members and their write to the database (held across it).
  mutable xal::Mutex _statusMutex XAL_ACQUIRED_AFTER(_processMutex);
  StatusWriter _statusWriter;  // set before Start (tests)
  bool _lastStatusOk XAL_GUARDED_BY(_statusMutex) = true;
  uint32_t _lastStatusCode XAL_GUARDED_BY(_statusMutex) = 0;
  std::atomic<bool> _macsetOptimization{false};
  bool _started = false;
  std::atomic<bool> _loopActive{false};
  std::function<int64_t()> _now;  // set before Start (tests)
};

}  // namespace Havlo
