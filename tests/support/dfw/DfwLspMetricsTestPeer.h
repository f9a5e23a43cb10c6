// Test access to the firewall's per-vif rule metrics: the clock of the summary's stamps, the
// transport node's id, a vif's counts and the active vifs as kept, and a reset of them all.
//
// Contract: header-only; any thread, under the metrics' own locks (the process-wide instance
// by default).
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "dfw/DfwLspMetrics.h"

namespace Havlo {

class DfwLspMetricsTestPeer {
 public:
  explicit DfwLspMetricsTestPeer(DfwLspMetrics& metrics = *DfwLspMetrics::GetInstance()) : m_(metrics) {}

  // Seconds since the epoch of the summary's stamps; nullptr restores time().
  void SetClock(std::function<time_t()> now) {
    xal::LockGuard lock(m_._metricsMutex);
    m_._now = std::move(now);
  }
  std::string GetTnUuid() {
    xal::LockGuard lock(m_._metricsMutex);
    return m_._tnUuid;
  }
  std::optional<DfwLspMetricsData> GetLspMetrics(const std::string& vif) {
    xal::LockGuard lock(m_._metricsMutex);
    auto it = m_._lspMetrics.find(vif);
    if (it == m_._lspMetrics.end()) return std::nullopt;
    return it->second.data;
  }
  std::set<std::string> ActiveVifs() {
    std::set<std::string> vifs;
    xal::LockGuard lock(m_._vifTableMutex);
    for (const auto& entry : m_._activeVifs) vifs.insert(entry.first);
    return vifs;
  }
  // Every vif, the summary and the transport node id.
  void Clear() {
    {
      xal::LockGuard lock(m_._vifTableMutex);
      m_._activeVifs.clear();
    }
    xal::LockGuard lock(m_._metricsMutex);
    m_._tnUuid.clear();
    m_._lspMetrics.clear();
    m_._summaryTnUuid.clear();
    m_._summaryRuleCnt = 0;
    m_._summaryLspCnt = 0;
    m_._lastUpdate = 0;
  }

 private:
  DfwLspMetrics& m_;
};

}  // namespace Havlo
