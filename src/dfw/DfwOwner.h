// What the firewall model (the message cache, the object cache and its rule-set builder) asks
// of the app that owns it: the realisation implements it (DfwMain), tests record it.
//
// Contract: the model holds a plain pointer that outlives it and may be null (then it asks
// nothing). Calls come from the dispatcher thread (NotifyUpdate, UpdateRuntimeStatus,
// GetSpanConfig) and from the owner's loop and CLI threads (the others); NotifyUpdate takes only
// the loop's wake-up lock, the others no lock of the owner.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "runtime/Uuid.h"

namespace Havlo {

class DfwSpanConfig;
class DfwFilterRepo;

class DfwOwner {
 public:
  // Wakes the process loop: the message cache has changes.
  virtual void NotifyUpdate() = 0;
  // Keeps the code as the firewall's last status; a code other than 0 is written to the
  // configuration database as a realisation error with the text and the object ids.
  virtual void UpdateRuntimeStatus(uint32_t errorCode, const std::string& errorText, const std::list<Uuid>& ids) = 0;
  // True when NTP is up, or its check is switched off.
  virtual bool IsNtpReady() = 0;
  virtual DfwSpanConfig& GetSpanConfig() = 0;
  virtual DfwFilterRepo& GetFilterRepo() = 0;
  // The MAC-set optimisation setting and the message cache's generation number as the process
  // loop took them at the start of its current pass.
  virtual bool GetMacsetOptimization() const = 0;
  virtual uint64_t GetGenerationNumber() const = 0;
  // The rules (layer 3 and layer 2) the command list of a vif's dfw filter holds, for the
  // rule-limit alarms.
  virtual void SetRuleAlarmCount(const std::string& vifId, uint32_t ruleCount) = 0;

 protected:
  ~DfwOwner() = default;
};

}  // namespace Havlo
