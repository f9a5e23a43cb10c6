/*
 * Stores rule counts per vif and joins them with the active filter table when they are read.
 * Writers only replace their part under its mutex; GetDfwLspMetrics drops inactive vifs, fills in
 * the UUID texts and refreshes the node summary. GetDfwTnMetrics serves that summary and triggers
 * the same read when it is too old.
 */
#include "dfw/DfwLspMetrics.h"

#include <cstring>

#include "dfw/DfwLog.h"
#include "runtime/Logger.h"

namespace Havlo {

DfwLspMetrics* DfwLspMetrics::GetInstance() {
  static DfwLspMetrics metrics;
  return &metrics;
}

time_t DfwLspMetrics::Now() { return _now ? _now() : time(nullptr); }

void DfwLspMetrics::SetTnUuid(const std::string& uuid) {
  xal::LockGuard lock(_metricsMutex);
  if (uuid == _tnUuid) return;
  DFW_LOG(kLogInfo, "dfw: %1: Setting TN uuid %2\n", "SetTnUuid", Outside(uuid));
  _tnUuid = uuid;
}

void DfwLspMetrics::DfwSetLspMetrics(const std::string& vif, const DfwLspMetricsData& data) {
  DFW_LOG(kLogTrace, "dfw: %1: setting metrics for vif %2.\n", "DfwSetLspMetrics", Outside(vif));
  xal::LockGuard lock(_metricsMutex);
  _lspMetrics[vif].data = data;
}

void DfwLspMetrics::DfwSyncVifTable(const DfwFilterMap& table) {
  DFW_LOG(kLogTrace, "dfw: %1: vif list size: %2.\n", "DfwSyncVifTable", static_cast<uint64_t>(table.size()));
  // Copied before locking and swapped under the lock; the old table is destroyed after the lock is
  // released, because `copy` is declared first.
  DfwFilterMap copy = table;
  xal::LockGuard lock(_vifTableMutex);
  _activeVifs.swap(copy);
}

bool DfwLspMetrics::GetDfwLspMetrics(std::map<std::string, DfwLspMetricsEntry>& output) {
  DfwFilterMap active;
  {
    // Works on a copy so that this mutex is released before the metrics mutex is taken.
    xal::LockGuard lock(_vifTableMutex);
    active = _activeVifs;
  }
  std::string tnUuid;
  uint32_t ruleSum = 0, count = 0;
  {
    xal::LockGuard lock(_metricsMutex);
    tnUuid = _tnUuid;
    if (tnUuid.empty()) {
      DFW_LOG(kLogInfo, "dfw: %1: TN uuid is not valid. Skipped.\n", "GetDfwLspMetrics");
      return false;
    }
    for (auto it = _lspMetrics.begin(); it != _lspMetrics.end();) {
      DFW_LOG(kLogDebug, "dfw: %1: processing vif: %2.\n", "GetDfwLspMetrics", Outside(it->first));
      auto filter = active.find(it->first);
      if (filter == active.end()) {
        // Counts stored before their vif appears in the synced table are dropped here too, and
        // return only with the next DfwSetLspMetrics.
        it = _lspMetrics.erase(it);
        DFW_LOG(kLogDebug, "dfw: %1: This was not an active vif.\n", "GetDfwLspMetrics");
        continue;
      }
      // Two active vifs with 3 and 5 rules give a summary of 8 rules on 2 vifs.
      ruleSum += it->second.data.rule_cnt;
      ++count;
      it->second.tn_uuid = tnUuid;
      it->second.lsp_uuid = KernelFilterText(filter->second.info.lspId);
      it->second.vm_uuid = KernelFilterText(filter->second.info.vmUuid);
      ++it;
    }
    output = _lspMetrics;
  }
  xal::LockGuard lock(_metricsMutex);
  _summaryTnUuid = tnUuid;
  _summaryRuleCnt = ruleSum;
  _summaryLspCnt = count;
  _lastUpdate = Now();
  return true;
}

bool DfwLspMetrics::GetDfwTnMetrics(DfwTnMetrics& output) {
  bool recount = false;
  {
    xal::LockGuard lock(_metricsMutex);
    // `_lastUpdate` starts at 0, so the first call recounts; a summary exactly 120 seconds old is
    // still served.
    recount = Now() - _lastUpdate > kSummaryMaxAge;
  }
  if (recount) {
    std::map<std::string, DfwLspMetricsEntry> scratch;
    // Called with the mutex released, because the read locks it itself. Without a transport node
    // UUID it fails, and `output` stays untouched.
    if (!GetDfwLspMetrics(scratch)) return false;
  }
  xal::LockGuard lock(_metricsMutex);
  output.tn_uuid = _summaryTnUuid;
  output.rule_cnt = _summaryRuleCnt;
  output.lsp_w_rule_cnt = _summaryLspCnt;
  output.update_time = _lastUpdate;
  return true;
}

}  // namespace Havlo
