// What the control-socket CLI reads and sets of the firewall app (the "dfw/" commands): the
// dfw filters, the span state, the firewall cache's views and counters, the rule limits and
// alarm tables, the metrics, the log and library levels, the MAC-set flag and the feature bits.
//
// Contract: implemented by the app (DfwMain::CliView), called on the CLI server's thread.
// Results are copies, or go to the caller's function before the call returns. The cache views,
// the counters and the feature word are taken under the firewall data mutex; the filters, the
// span state, the alarm tables and the metrics under their owners' leaf locks; the levels and
// the MAC-set flag without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "dfw/DfwCache.h"
#include "dfw/DfwFilterRecord.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwRuleSetBuilder.h"
#include "dfw/realize/DfwRuleLimitAlarms.h"

namespace Havlo {

class DfwCliView {
 public:
  // A result handed to the caller's function with its context.
  template <class T>
  struct ResultCallback {
    void (*function)(const T& result, void* context) = nullptr;
    void* context = nullptr;
  };
  struct CounterCallback {
    void (*function)(const std::string& name, uint64_t value, void* context) = nullptr;
    void* context = nullptr;
  };
  // The library component that stands for all of them.
  static constexpr uint8_t kAllLibComponents = 255;

  // ---- filters and spans ----
  // The repository's dfw filters by vif id: GetDfwVifs the map of the vif table's view,
  // GetDfwFilters every dfw filter.
  virtual void GetDfwVifs(DfwFilterMap& out) = 0;
  virtual void GetDfwFilters(DfwFilterMap& out) = 0;
  // The vifs of the dfw component's kernel exclusion table; whether the component is on.
  virtual void GetDfwExcludedVifs(std::set<std::string>& out) = 0;
  virtual bool IsDfwEnabled() = 0;

  // ---- the firewall cache ----
  // The items of a vif's dfw filter, each to the caller's function; false when the vif has no
  // dfw filter or the function refused an item. GetContainers with isAll: every container.
  virtual bool GetRules(const std::string& vif, const DfwRuleSetBuilder::RuleSetCallback& callback) = 0;
  virtual bool GetAddrSets(const std::string& vif, const DfwCache::CliVisitor& callback) = 0;
  virtual bool GetProfiles(const std::string& vif, const DfwCache::CliVisitor& callback) = 0;
  virtual bool GetContainers(const std::string& vif, const DfwCache::CliVisitor& callback, bool isAll) = 0;
  // The ten counters, each as (name, value), in the order the CLI shows them.
  virtual bool GetCounters(const CounterCallback& callback) = 0;

  // ---- rule limits, alarm tables and metrics ----
  virtual void SetHostMaxRuleCnt(uint32_t count) = 0;
  virtual void SetVnicMaxRuleCnt(uint32_t count) = 0;
  virtual bool GetVnicRuleCountTable(const ResultCallback<std::map<std::string, uint32_t>>& callback) = 0;
  virtual bool GetVnicRuleAlarmState(const ResultCallback<std::map<std::string, DfwVnicRuleAlarmState>>& callback) = 0;
  virtual bool GetHostRuleAlarmState(const ResultCallback<DfwHostRuleAlarmState>& callback) = 0;
  virtual bool GetRuleAlarmConfigData(const ResultCallback<DfwRuleAlarmConfig>& callback) = 0;
  // False (output untouched) until the transport node's id is known.
  virtual bool GetLspMetrics(std::map<std::string, DfwLspMetricsEntry>& metrics) = 0;
  virtual bool GetTnMetrics(DfwTnMetrics& metrics) = 0;

  // ---- levels and settings ----
  virtual void GetLogLevel(uint8_t& out) = 0;
  virtual void SetLogLevel(const uint8_t& level) = 0;
  // Every component's level, or one component's.
  virtual void GetLibLogLevels(std::map<uint8_t, uint8_t>& levels) = 0;
  virtual void GetLibLogLevel(const uint8_t& component, uint32_t* level) = 0;
  // Component kAllLibComponents sets every component of the library.
  virtual void SetLibLogLevel(const uint8_t& component, const uint8_t& level) = 0;
  virtual bool GetMacsetOptimization() const = 0;
  virtual void SetMacsetOptimization(bool on) = 0;
  // The message cache's feature word; SetFeature sets (on) or clears exactly the bits given.
  virtual uint32_t GetFeature() = 0;
  virtual void SetFeature(uint32_t bits, bool on) = 0;

 protected:
  ~DfwCliView() = default;
};

}  // namespace Havlo
