// Havlo::DfwCache: the realised firewall object cache, rebuilt from the message cache on the
// firewall app's request, and the checks the message cache's objects pass before a build.
//
// Contract: the build holds `lock` exclusively, the CLI views hold it shared; the command lists
// run on the app's loop after the build without it. The owner (not counted) receives the
// runtime status of a failed validation or build. Lock order: the app's mutex, then `lock`.
#pragma once

#include <boost/thread/shared_mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "dfw/DfwContainerCache.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwRuleSetBuilder.h"
#include "runtime/RefCount.h"

namespace Havlo {

class DfwMain;

class DfwCache : public xal::RefCounted<DfwCache, xal::IRefCountable> {
 public:
  explicit DfwCache(DfwMain* owner);
  ~DfwCache() override;

  // Every container, section and rule and every chunk added since the last build; the first
  // object that fails is reported with status 1000 and the result is false.
  bool ValidateMsgCache(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                        const DfwChunkTable& ipRepChunks);
  static bool ValidateRule(const ostrad::xal::firewall::LcpRuleMsg& rule);
  static bool ValidateSection(const ostrad::xal::firewall::LcpRuleSectionMsg& section);
  static int ValidateContainer(const ostrad::xal::firewall::LcpContainerMsg& container);  // 0 good, 1 bad
  static int ValidateTimeAttributes(const ostrad::xal::firewall::LcpContainerMsg& container);
  static bool ValidateTimeValue(uint16_t keyId, const std::string& key, const std::string& value);
  static bool ValidateWeekdayValue(const std::string& key, const std::string& value);
  static bool ValidateDateTimeValue(const std::string& key, const std::string& value);
  static bool ValidateIntervalValue(const std::string& key, const std::string& value);
  static bool ValidateTimeZoneValue(const std::string& key, const std::string& value);
  static bool ValidateIpRepChunk(const ostrad::xal::firewall::LcpIpReputationConfigMsg& chunk);

  boost::shared_mutex lock;
  std::unique_ptr<DfwRuleSetBuilder> ruleSetBuilder;
  std::unique_ptr<DfwContainerCache> containerCache;
  std::unique_ptr<DfwLspContainerMap> lspContainerMap;
  uint32_t featureFlags = 0;
  DfwMain* const dfwMain;
  bool ipRepChunksRemoved = false;

 private:
  void ReportInvalid(const std::string& text, const std::list<Uuid>& ids);
};

}  // namespace Havlo
