// Havlo::DfwMsgCache: the desired-state cache of the distributed firewall, registered with the
// dispatcher as component 4 (DFW).
//
// It keeps the firewall objects as the database delivered them (sections, rules, containers
// and context profiles, IP-reputation chunks by id text; the group relations of logical switch
// ports by LSP id text), the category map and bucket list, the global settings, the feature-bit
// word, the barrier and generation numbers, the packet-log rate limit and eight counters, and
// tells the firewall app what changed through a change mask and two change sets.
//
// Contract: UpdateDesiredState runs on the dispatcher thread only; it collects a transaction
// without the lock, hands the config spans to the owner's span configuration, then applies the
// whole transaction under the owner's mutex (`mutex`) and wakes the owner after releasing it.
// A transaction that fails to collect changes nothing. The owner's loop takes the mask, builds
// from the tables and takes the change sets while it holds `mutex`; the CLI reads and changes
// `featureFlags` and reads the counters under it. The tables are ordered by id text, so every
// reader walks them in the same order. Locks: `mutex` (the app's, not recursive) is the only
// lock; the process-wide recursive mutex is never taken here.
#pragma once

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dfw/DfwCategories.h"
#include "ostrad/xal/cairndb.pb.h"
#include "ostrad/xal/firewall.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "statecache/Component.h"

namespace Havlo {

class DfwOwner;

// The firewall app's data mutex (plain, not recursive), which the message cache is given.
using DfwDataMutex = xal::BasicMutex<boost::mutex>;

struct DfwGlobalSettings {
  bool globalAddr = true;
  bool fastPath = true;
  bool macsetOptimization = false;
  uint32_t mpVersionMajor = 0;
  uint32_t mpVersionMinor = 0;
  bool operator==(const DfwGlobalSettings&) const = default;
};

// An IP-reputation chunk of the cache: 0 unchanged since the last build, 1 added or replaced,
// 2 removed; the message only while the build still needs it.
struct DfwChunkEntry {
  int32_t mark = 0;
  std::unique_ptr<ostrad::xal::firewall::LcpFirewallMsg> msg;
};

using DfwMsgTable = std::map<std::string, std::unique_ptr<ostrad::xal::firewall::LcpFirewallMsg>>;
using DfwChunkTable = std::map<std::string, DfwChunkEntry>;
using DfwRelationTable = std::map<std::string, std::unique_ptr<ostrad::xal::cairndb::EntityGroupRelationMsg>>;

// Change-mask bits.
enum : uint32_t {
  kDfwObjectsChanged = 0x001,
  kDfwBarrierChanged = 0x002,
  kDfwMpVersionChanged = 0x004,
  kDfwFastPathChanged = 0x010,
  kDfwIdfwChanged = 0x020,
  kDfwIdsChanged = 0x040,
  kDfwGlobalTogglesChanged = 0x080,
  kDfwPacketLogChanged = 0x100,
  kDfwGenerationRaised = 0x200,
  kDfwFullSyncApplied = 0x400,
};

// Feature bits.
enum : uint32_t { kDfwFeatureDfw = 0x1, kDfwFeatureIdfw = 0x2, kDfwFeatureIds = 0x4 };

// Conversion status of a database object.
enum : int32_t { kDfwConverted = 0, kDfwConvertFailed = 1, kDfwNotForFirewall = 2 };

class DfwMsgCache : public xal::RefCounted<DfwMsgCache, Component> {
 public:
  DfwMsgCache(DfwDataMutex* mutex, DfwOwner* owner);
  ~DfwMsgCache() override;

  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;

  // Returns the mask and clears it.
  uint32_t TakeUpdateFlags();
  // Hands out the change sets and empties them; returns whether every port needs rebuilding.
  bool TakeChangedSets(std::set<std::string>& lspsOut, std::set<std::string>& containersOut);
  // Drops the messages of chunks marked 1 and sets every mark to 0.
  void ResetUpdateMarks();
  // Empties the section, container, rule and chunk tables and the change sets.
  void ClearObjects();
  // The same for a full sync, except that the stored chunks are marked removed (2): a chunk the
  // full sync does not carry again then leaves the kernel as a deleted one does.
  void ClearObjectsForFullSync();

  // The database object of a type (29, 30, 31, 32, 129, 221) as a firewall message.
  static int32_t cairndb2dfw(uint32_t objectType, const std::string& value,
                             std::unique_ptr<ostrad::xal::firewall::LcpFirewallMsg>* out);
  // The database rule with its enumerations renumbered; consumes them. Status 2 for a rule the
  // firewall does not enforce; none when the bytes do not parse as a firewall rule.
  static std::unique_ptr<ostrad::xal::firewall::LcpRuleMsg> ConvertRule(ostrad::xal::cairndb::RuleMsg& rule,
                                                                       int32_t& status);

  static bool ValidateConfigSpan(const ostrad::xal::firewall::LcpConfigSpanMsg& span);
  static void CollectSpanVifs(const ostrad::xal::cairndb::SpanContainerMsg& vifPart, std::set<std::string>& spanVifs);
  static bool ValidateCategories(const ostrad::xal::firewall::LcpConfigSpanMsg& span);
  static bool ValidateBuckets(const ostrad::xal::firewall::LcpConfigSpanMsg& span);
  bool CategoriesChanged(const ostrad::xal::firewall::LcpConfigSpanMsg& span) const;
  bool BucketsChanged(const ostrad::xal::firewall::LcpConfigSpanMsg& span) const;

  // The counters with the labels the CLI reports them under, in member order.
  std::vector<std::pair<const char*, uint64_t>> Counters() const;

  // ---- read directly by the owner's loop, the cache build and the CLI (see the contract) ----
  // Written only on the dispatcher thread (the span flags without the lock, the rest under
  // `mutex`), which reads them without it; every other reader holds `mutex`, which the owner
  // checks on its side (it reaches the cache only under its data mutex). No guard here, since
  // the dispatcher's own lock-free reads are sound.
  uint32_t changeMask = 0;
  bool chunkMarksPending = false;
  uint32_t featureFlags = kDfwFeatureDfw;
  DfwDataMutex* const mutex;
  DfwMsgTable sections;
  DfwMsgTable containers;  // containers and context profiles
  DfwMsgTable rules;
  DfwChunkTable ipRepChunks;
  DfwRelationTable lspGroupRelations;
  DfwGlobalSettings globalSettings;
  DfwCategoryMap categories;
  DfwBucketList buckets;
  bool _all_lsp = true;
  std::set<std::string> changedLsps;
  std::set<std::string> changedContainers;
  uint64_t barrierNumber = 0;
  uint64_t generationNumber = 0;
  uint32_t packetLogRateLimit = 0;
  bool dfwSpanDisabled = false;
  bool siSpanDisabled = false;
  uint64_t dfwUpdateCounter = 0;
  uint64_t barrierUpdateCounter = 0;
  uint64_t globalAddressUpdateCounter = 0;
  uint64_t fastpathUpdateCounter = 0;
  uint64_t macsetOptimizationUpdateCounter = 0;
  uint64_t idfwUpdateCounter = 0;
  uint64_t idsUpdateCounter = 0;
  uint64_t packetLogRateLimitUpdateCounter = 0;
  DfwOwner* const owner;

 private:
  struct Batch;
  struct PendingSettings;
  // Collection of one record; false ends the batch in a prepare failure.
  bool Collect(const CairnDBUpdateMsg& record, Batch& batch);
  bool CollectObject(const CairnDBUpdateMsg& record, Batch& batch);
  bool CollectChunk(const CairnDBUpdateMsg& record, Batch& batch);
  bool CollectConfigSpan(const CairnDBUpdateMsg& record, Batch& batch);
  void CollectRelation(const CairnDBUpdateMsg& record, Batch& batch);
  bool CollectSettings(const CairnDBUpdateMsg& record, PendingSettings& settings);
  void HandOffSpans(const Batch& batch, bool isFullSync);
  void CommitSettings(Batch& batch) XAL_REQUIRES(mutex);
  void ApplyObjects(Batch& batch, bool isFullSync) XAL_REQUIRES(mutex);
};

// The serialised span context of the current span, derived from an update's span context;
// empty without tracing, for an empty input, or when the library has no current span.
std::string DfwDeriveSpanContext(const std::string& spanContext);

}  // namespace Havlo
