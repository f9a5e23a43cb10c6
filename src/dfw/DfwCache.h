// Havlo::DfwCache: the realised firewall object cache, rebuilt from the message cache on the
// firewall app's request: containers with their composite address sets, IP-reputation chunks,
// sections with their converted rules, and the containers of each switch port. From it come
// the command lists of the kernel filters, of the shared address-set filter and of the
// per-vif address-set refresh, and the CLI's views.
//
// Contract: the build holds `lock` exclusively and the CLI views hold it shared; the command
// lists run on the app's loop after the build and take no lock (the build runs on the same
// thread). The owner (not counted) receives the runtime status of a failed validation or build,
// supplies the MAC-set optimisation setting, the generation number its loop took, NTP readiness
// and the filter repository. Lock order: the app's mutex, then `lock`. A command list returned
// here belongs to the caller, who evaluates it through the library (or not) and frees it.
#pragma once

#include <boost/thread/shared_mutex.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dfw/DfwContainerCache.h"
#include "dfw/DfwIpRepChunk.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwRuleSetBuilder.h"
#include "dfw/KernelFilterInfo.h"
#include "platform/pelqfw/PelqCommand.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/RefCount.h"
#include "runtime/Uuid.h"

namespace Havlo {

class DfwOwner;

// One item of a CLI view: its name and the library objects it holds (addresses of an address
// set or a container, attributes of a context profile).
struct DfwCliItem {
  std::string name;
  std::vector<const PelqFirewall::CPelqFWAddress*> addresses;
  std::vector<const PelqFirewall::CPelqFWL7Attribute*> attributes;
};

// A rule the last build kept without library rules because the library cannot express it.
struct DfwUnenforceableRule {
  uint32_t id = 0;
  Uuid uuid;
};

class DfwCache : public xal::RefCounted<DfwCache, xal::IRefCountable> {
 public:
  struct CliVisitor {
    bool (*function)(const DfwCliItem& item, void* context) = nullptr;
    void* context = nullptr;
  };

  explicit DfwCache(DfwOwner* owner);
  ~DfwCache() override;

  // The cache build, category form and bucket form: false when the message cache failed
  // validation (the cache keeps the previous build) or the build failed.
  bool buildCache(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                  const DfwRelationTable& lspGroupRelations, const DfwChunkTable& ipRepChunks,
                  const DfwCategoryMap& categories);
  bool buildCache(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                  const DfwRelationTable& lspGroupRelations, const DfwChunkTable& ipRepChunks,
                  const DfwBucketList& buckets);
  // The build of one loop pass over the message cache (the caller holds its mutex): the bucket
  // form when it holds buckets, else the category form; its chunk marks are reset only after a
  // successful build, so that a failed one builds the same chunks again.
  bool BuildFromMessageCache(DfwMsgCache& msgCache);

  // The rule sets the vif's dfw filter would receive, section by section; false without one.
  bool GetRuleSets(const std::string& vifId, const DfwRuleSetBuilder::RuleSetCallback& callback);

  // ---- validation before a build ----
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

  // ---- command lists ----
  // The filter's full configuration, or null when there is nothing to configure.
  PelqFirewall::CPelqFWCmdList* GetFilterConfig(const std::string& vifId, const DfwKernelFilterRecord& filter,
                                                bool* appliedOut, bool sharedAddrSets, bool* skippedTimeBasedOut);
  // The removal of everything the kernel holds for the filter; never null.
  PelqFirewall::CPelqFWCmdList* GetFilterCleanupConfig(const DfwKernelFilterRecord& filter);
  // The shared address-set filter's configuration and the IP-reputation chunks; never null.
  PelqFirewall::CPelqFWCmdList* GetGlobalContainerConfig();
  // The caller evaluated the last global configuration (applied: it took effect). Queued chunks
  // stop being pending only then. After a removal the list destroys every slot of the kernel's
  // chunks and creates every live chunk again, all in one list.
  void GlobalContainerConfigEvaluated(bool applied);
  // The kernel's chunks are not known (its firewall module came back): the next global
  // configuration destroys every slot and creates every live chunk.
  void ResendIpRepChunks();
  PelqFirewall::CPelqFWCmdList* GetGlobalContainerCleanup(bool checkRef);
  // The refresh of the filter's changed address sets and containers, or null.
  PelqFirewall::CPelqFWCmdList* GetVifAddrSetConfig(const std::string& vifId, const DfwKernelFilterRecord& filter,
                                                    const std::set<std::string>& changedContainers,
                                                    bool* skippedTimeBasedOut);

  // ---- kernel queries ----
  bool GetKernelAddrSets(const DfwKernelFilterRecord& filter, std::set<std::string>& names, bool shared);
  bool GetUnreferencedSharedAddrSets(std::set<std::string>& names);
  bool GetKernelRuleSets(const DfwKernelFilterRecord& filter, std::set<std::string>& names);
  // Adds the composite containers that hold any of the changed containers.
  bool UpdateChangedContainers(std::set<std::string>& changedContainers);

  // ---- CLI views ----
  bool GetAddrSets(const std::string& vifId, const CliVisitor& visitor);
  bool GetProfiles(const std::string& vifId, const CliVisitor& visitor);
  bool GetContainers(const std::string& vifId, const CliVisitor& visitor, bool isAll);

  // The build holds it exclusively, the CLI views shared. The members below are written only
  // by the build, on the app's loop, whose command lists read them without it: the loop never
  // races its own writes, so they carry no guard.
  xal::BasicSharedMutex<boost::shared_mutex> lock;
  std::unique_ptr<DfwRuleSetBuilder> ruleSetBuilder;
  std::unique_ptr<DfwContainerCache> containerCache;
  std::unique_ptr<DfwLspContainerMap> lspContainerMap;
  std::unique_ptr<DfwIpRepChunkList> ipRepChunkList;
  uint32_t featureFlags = 0;
  DfwOwner* const owner;
  bool ipRepChunksRemoved = false;
  std::vector<DfwUnenforceableRule> unenforceableRules;  // of the last build, in section order

 private:
  template <class Place>
  bool Build(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
             const DfwRelationTable& lspGroupRelations, const DfwChunkTable& ipRepChunks, Place place);
  void ReportInvalid(const std::string& text, const std::list<Uuid>& ids);
  void ReportStatus(uint32_t code);
  bool AddrSetNames(const qvs_port_& port, std::set<std::string>& names, bool unreferencedOnly);
  bool ViewRuleSets(const std::string& vifId, const CliVisitor& visitor, bool profiles);

  std::vector<DfwContainerId> queuedChunks_;  // created by the last global configuration
  bool destroyQueued_ = false;                // the last global configuration destroyed the chunks
};

// The port descriptor of the shared address-set filter.
qvs_port_ DfwSharedAddrSetFilterPort();

}  // namespace Havlo
