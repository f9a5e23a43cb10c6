// Test doubles of what the firewall model asks of the firewall app: a span configuration and a
// filter repository that record what they are told, and an owner that records its wake-ups,
// runtime statuses and rule-alarm counts.
//
// Contract: header-only. Calls may come from any thread; every record is kept under a mutex.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dfw/DfwFilterRepo.h"
#include "dfw/DfwOwner.h"
#include "dfw/DfwSpanConfig.h"
#include "runtime/RefCount.h"

namespace Havlo::test {

class RecordingSpanConfig : public DfwSpanConfig {
 public:
  void EnableDfw() override { Add("enable dfw"); }
  void DisableDfw() override { Add("disable dfw"); }
  void EnableSi() override { Add("enable si"); }
  void DisableSi() override { Add("disable si"); }
  void UpdateExcludedVifs(const std::set<std::string>& vifIds, RuleComponentType type) override {
    std::string call = std::string("exclude ") + (type == RULE_COMPONENT_SI ? "si" : "dfw") + " {";
    for (const std::string& v : vifIds) call += (call.back() == '{' ? "" : ",") + v;
    Add(call + "}");
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class FakeFilterRepo : public DfwFilterRepo {
 public:
  // The dfw (type 0) or si (type 1) filter of a vif, with its LSP id.
  void Set(const std::string& vifId, RuleComponentType type, const std::string& lspId) {
    std::lock_guard<std::mutex> lock(mu_);
    filters_[{vifId, type == RULE_COMPONENT_SI ? 1u : 0u}] = lspId;
  }
  bool GetFilterOfVif(const std::string& vifId, RuleComponentType type, std::string* lspIdOut) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = filters_.find({vifId, type == RULE_COMPONENT_SI ? 1u : 0u});
    if (it == filters_.end()) return false;
    *lspIdOut = it->second;
    return true;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, uint32_t>, std::string> filters_;
};

struct RecordedStatus {
  uint32_t code;
  std::string text;
  std::list<Uuid> ids;
};

// An owner for the model's objects.
class FakeDfwOwner : public xal::RefCounted<FakeDfwOwner, xal::IRefCountable>, public DfwOwner {
 public:
  void NotifyUpdate() override { ++notifications; }
  void UpdateRuntimeStatus(uint32_t errorCode, const std::string& errorText, const std::list<Uuid>& ids) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back({errorCode, errorText, ids});
  }
  bool IsNtpReady() override { return ntpReady.load(); }
  DfwSpanConfig& GetSpanConfig() override { return spans; }
  DfwFilterRepo& GetFilterRepo() override { return filters; }
  bool GetMacsetOptimization() const override { return macsetOptimization.load(); }
  uint64_t GetGenerationNumber() const override { return generationNumber.load(); }
  void SetRuleAlarmCount(const std::string& vifId, uint32_t ruleCount) override {
    std::lock_guard<std::mutex> lock(mu_);
    ruleAlarmCounts_[vifId] = ruleCount;
  }

  std::vector<RecordedStatus> Statuses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  // The last rule-alarm count of a vif; nullopt when none came (since ClearRuleAlarmCounts).
  std::optional<uint32_t> RuleAlarmCount(const std::string& vifId) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = ruleAlarmCounts_.find(vifId);
    if (it == ruleAlarmCounts_.end()) return std::nullopt;
    return it->second;
  }
  void ClearRuleAlarmCounts() {
    std::lock_guard<std::mutex> lock(mu_);
    ruleAlarmCounts_.clear();
  }

  std::atomic<int> notifications{0};
  std::atomic<bool> ntpReady{true};
  std::atomic<bool> macsetOptimization{false};
  std::atomic<uint64_t> generationNumber{0};
  RecordingSpanConfig spans;
  FakeFilterRepo filters;

 private:
  mutable std::mutex mu_;
  std::vector<RecordedStatus> statuses_;
  std::map<std::string, uint32_t> ruleAlarmCounts_;
};

}  // namespace Havlo::test
