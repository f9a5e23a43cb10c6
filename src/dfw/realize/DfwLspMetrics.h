// The per-vif rule metrics of the firewall, and the transport node's id they are reported
// under.
//
// Contract: one process-wide object, created on first use and never destroyed; every member
// takes the object's own mutex (a leaf lock) and may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Havlo {

struct DfwLspMetricsRecord {
  uint32_t rule_cnt = 0;
  uint32_t url_rule_cnt = 0;
  uint32_t ids_rule_cnt = 0;
  uint32_t idfw_rule_cnt = 0;
  uint32_t appid_rule_cnt = 0;
  uint8_t is_all_dfw = 0;
  uint64_t update_time = 0;  // seconds since the epoch
  bool operator==(const DfwLspMetricsRecord&) const = default;
};

class DfwLspMetrics {
 public:
  static DfwLspMetrics* GetInstance();

  void SetTnUuid(const std::string& tnUuid);
  std::string GetTnUuid() const;
  // Finds or adds the vif's entry and replaces its metrics.
  void DfwSetLspMetrics(const std::string& vifId, DfwLspMetricsRecord record);
  std::optional<DfwLspMetricsRecord> GetLspMetrics(const std::string& vifId) const;
  void Clear();  // every vif and the transport node id (tests)

 private:
  DfwLspMetrics() = default;
  mutable std::mutex mutex_;
  std::string tnUuid_;
  std::map<std::string, DfwLspMetricsRecord> metrics_;
};

}  // namespace Havlo
