// Havlo::DfwLspMetrics: the rule counts last realised on each vif's filter and the node's
// summary derived from them (rules on the transport node, vifs that carry metrics), as the
// firewall CLI reads them. Fed by the message cache (the transport node's UUID), the firewall
// cache (a vif's counts, each time it builds the vif's command list) and the process loop (the
// repository's dfw filters of each pass); metrics of a vif that is no longer active are dropped
// at the next read.
//
// Contract: one process-wide instance, created on first use, living until process exit. Any
// thread may call in. `_metricsMutex` and `_vifTableMutex` are leaves, never held together.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "dfw/DfwFilterRecord.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

// The rule counts of one vif as the firewall cache hands them over.
struct DfwLspMetricsData {
  uint32_t rule_cnt = 0;
  uint32_t url_rule_cnt = 0;
  uint32_t ids_rule_cnt = 0;
  uint32_t idfw_rule_cnt = 0;
  uint32_t appid_rule_cnt = 0;
  bool is_all_dfw = false;
  time_t update_time = 0;  // seconds since the epoch
  bool operator==(const DfwLspMetricsData&) const = default;
};

// A vif's metrics as read: the three texts are filled at the read that finds the vif active.
struct DfwLspMetricsEntry {
  std::string tn_uuid;
  std::string lsp_uuid;
  std::string vm_uuid;
  DfwLspMetricsData data;
  bool operator==(const DfwLspMetricsEntry&) const = default;
};

// The node's summary.
struct DfwTnMetrics {
  std::string tn_uuid;
  uint32_t rule_cnt = 0;
  uint32_t lsp_w_rule_cnt = 0;
  time_t update_time = 0;
  bool operator==(const DfwTnMetrics&) const = default;
};

class DfwLspMetrics {
 public:
  // The summary is recounted when it is older than this.
  static constexpr time_t kSummaryMaxAge = 120;

  static DfwLspMetrics* GetInstance();

  void SetTnUuid(const std::string& uuid);
  void DfwSetLspMetrics(const std::string& vif, const DfwLspMetricsData& data);
  void DfwSyncVifTable(const DfwFilterMap& table);
  // False (output untouched) until a transport node UUID is known.
  bool GetDfwLspMetrics(std::map<std::string, DfwLspMetricsEntry>& output);
  bool GetDfwTnMetrics(DfwTnMetrics& output);

 private:
  friend class DfwLspMetricsTestPeer;
  DfwLspMetrics() = default;
  time_t Now() XAL_REQUIRES(_metricsMutex);

  xal::Mutex _metricsMutex;
  xal::Mutex _vifTableMutex;
  std::string _tnUuid XAL_GUARDED_BY(_metricsMutex);
  std::map<std::string, DfwLspMetricsEntry> _lspMetrics XAL_GUARDED_BY(_metricsMutex);
  std::string _summaryTnUuid XAL_GUARDED_BY(_metricsMutex);
  uint32_t _summaryRuleCnt XAL_GUARDED_BY(_metricsMutex) = 0;
  uint32_t _summaryLspCnt XAL_GUARDED_BY(_metricsMutex) = 0;
  time_t _lastUpdate XAL_GUARDED_BY(_metricsMutex) = 0;
  DfwFilterMap _activeVifs XAL_GUARDED_BY(_vifTableMutex);
  std::function<time_t()> _now XAL_GUARDED_BY(_metricsMutex);  // empty: time()
};

}  // namespace Havlo
