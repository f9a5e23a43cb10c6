/*
 * Keeps the latest metrics record of each vif, and the tn uuid, in one process-wide store;
 * `mutex_` guards both, and readers get copies they can use without the lock.
 */
#include "dfw/realize/DfwLspMetrics.h"

#include "dfw/realize/DfwLogLevel.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

DfwLspMetrics* DfwLspMetrics::GetInstance() {
  // Created on first use, which C++ makes thread-safe, and never deleted, so it stays valid during
  // static destruction.
  static DfwLspMetrics* metrics = new DfwLspMetrics();
  return metrics;
}

void DfwLspMetrics::SetTnUuid(const std::string& tnUuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tnUuid_ != tnUuid) tnUuid_ = tnUuid;
}

std::string DfwLspMetrics::GetTnUuid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tnUuid_;
}

void DfwLspMetrics::DfwSetLspMetrics(const std::string& vifId, DfwLspMetricsRecord record) {
  HAVLO_LOG_AT(DfwLogLevel, kLogTrace, "dfw: %1: setting metrics for vif %2.\n", "DfwSetLspMetrics",
               LogText(vifId));
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the vif's whole record; nothing is merged with the earlier one.
  metrics_[vifId] = record;
}

std::optional<DfwLspMetricsRecord> DfwLspMetrics::GetLspMetrics(const std::string& vifId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = metrics_.find(vifId);
  if (it == metrics_.end()) return std::nullopt;
  return it->second;
}

void DfwLspMetrics::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  tnUuid_.clear();
  metrics_.clear();
}

}  // namespace Havlo
