// The settings records of a firewall transaction (global config, cluster host config, security
// feature toggle, barrier, transport node) and their commit.
#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwMsgCacheBatch.h"
#include "dfw/DfwText.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The mode value that turns a feature on; any other value in a host config turns it off.
constexpr uint32_t kModeEnabled = 2;
// Feature types as the toggle message carries them, not bits of the flags word; CollectSettings
// maps them to kDfwFeatureIds and kDfwFeatureIdfw.
constexpr uint32_t kFeatureIds = 4;
constexpr uint32_t kFeatureIdfw = 5;

// One feature bit of the batch's word set or cleared by a record.
void Toggle(uint32_t& flags, uint32_t bit, bool wanted, uint32_t operation, const char* updateLog,
            const char* deleteLog) {
  // Read from the pending word, so a second record in the same transaction is judged against what
  // the first one left.
  const bool set = (flags & bit) != 0;
  // A delete clears the bit whatever `wanted` says.
  if (operation == OPERATION_DELETE) {
    DFW_LOG(kLogDebug, deleteLog);
    flags &= ~bit;
    return;
  }
  if (set == wanted) return;
  // Only the log depends on the operation being an update; the bit is changed for any operation
  // other than a delete.
  if (operation == OPERATION_UPDATE) {
    DFW_LOG(kLogDebug, updateLog, wanted);
  }
  // With flags 0x2 and bit 0x4, a wanted feature gives 0x6 and an unwanted one would have returned
  // above.
  flags = wanted ? flags | bit : flags & ~bit;
}

}  // namespace

// Writes only to the pending settings, so the cache's own values stay as they are until
// CommitSettings. Records of one transaction build on each other, the later one winning. False
// comes only from a bad barrier; other records that cannot be used are passed over with true.
bool DfwMsgCache::CollectSettings(const CairnDBUpdateMsg& record, PendingSettings& settings) {
  switch (record.objectType) {
    case ObjType::GLOBAL_CONFIG: {
      DFW_LOG(kLogTrace, "dfw: get a global config update\n");
      db::GlobalConfigMsg config;
      if (record.operation != OPERATION_UPDATE || !config.ParseFromString(record.propertyValue)) return true;
      if (settings.globalConfigSeen) {
        DFW_LOG(kLogWarn, "dfw: received two global config updates in one cairndb transaction\n");
      }
      // Each optional field overwrites its pending value only when present, so a config carrying
      // just the fast path leaves the version and the macset mode as they were.
      if (config.has_mp_version()) {
        settings.mpVersionMajor = config.mp_version().major();
        settings.mpVersionMinor = config.mp_version().minor();
        DFW_LOG(kLogDebug, "dfw: mp version %1.%2\n", settings.mpVersionMajor, settings.mpVersionMinor);
      }
      if (config.has_firewall_settings()) {
        const db::FirewallGlobalSettingsMsg& fw = config.firewall_settings();
        if (fw.has_fast_path()) {
          settings.fastPath = fw.fast_path();
          DFW_LOG(kLogDebug, "dfw: fastpath lookup mode: %1\n", settings.fastPath);
        }
        if (fw.has_macset_optimization()) {
          settings.macsetOptimization = fw.macset_optimization();
          DFW_LOG(kLogDebug, "dfw: macset optimization mode: %1\n", settings.macsetOptimization);
        }
      }
      // Opens the global part of CommitSettings, even when the config carried none of the fields
      // read here.
      settings.globalConfigSeen = true;
      return true;
    }
    case ObjType::QM_CLUSTER_HOST_CONFIG: {
      DFW_LOG(kLogTrace, "dfw: get a QM cluster host confg update\n");
      db::QmClusterHostConfigMsg config;
      if (!config.ParseFromString(record.propertyValue)) {
        DFW_LOG(kLogWarn, "dfw: failed to parse host config with update type: %1\n", record.operation);
      }
      // A host config touches only the bits of the modes it carries, and each mode is handled on
      // its own.
      if (config.has_idfw_mode()) {
        Toggle(settings.flags, kDfwFeatureIdfw, config.idfw_mode() == kModeEnabled, record.operation,
               "dfw: DfwMsgCache: Updating qm host config: idfw_mode = %1\n", "dfw: DfwMsgCache: Deleting qm host config\n");
      }
      if (config.has_ids_mode()) {
        Toggle(settings.flags, kDfwFeatureIds, config.ids_mode() == kModeEnabled, record.operation,
               "dfw: DfwMsgCache: Updating qm host config: ids_mode = %1\n", "dfw: DfwMsgCache: Deleting qm host config\n");
      }
      return true;
    }
    case ObjType::SECURITY_FEATURE_TOGGLE: {
      DFW_LOG(kLogTrace, "dfw: get a SECURITY_FEATURE_TOGGLE update\n");
      db::SecurityFeatureToggleMsg toggle;
      if (!toggle.ParseFromString(record.propertyValue)) {
        DFW_LOG(kLogWarn, "dfw: failed to parse SecurityFeatureToggleMsg with update type: %1\n", record.operation);
      }
      if (toggle.has_troubleshoot_config() && toggle.troubleshoot_config().has_packet_log_rate_limit()) {
        const uint32_t limit = toggle.troubleshoot_config().packet_log_rate_limit();
        // Compares with the limit set earlier in this transaction, or else with the one it started
        // from. This decides only the log: starting at 100, records of 200 and then 100 log two
        // changes, and the pending limit ends at 100.
        if (limit != settings.packetLogRateLimit.value_or(settings.startPacketLogRateLimit)) {
          DFW_LOG(kLogDebug, "dfw: DfwMsgCache: packet log rate limit changed to %1 per sec.\n", limit);
        }
        settings.packetLogRateLimit = limit;
      }
      // Gathered before any bit is touched, so a feature listed twice is toggled once with its
      // last value. An empty optional means not mentioned and leaves the bit alone, whereas false
      // clears it.
      std::optional<bool> idfw, ids;
      for (const db::FeatureMsg& f : toggle.features()) {
        if (!f.has_feature_type() || !f.has_enabled()) continue;
        if (f.feature_type() == kFeatureIdfw) idfw = f.enabled();
        if (f.feature_type() == kFeatureIds) ids = f.enabled();
      }
      if (idfw) {
        Toggle(settings.flags, kDfwFeatureIdfw, *idfw, record.operation,
               "dfw: DfwMsgCache: Updating SecurityFeatureToggle: idfw_mode = %1\n",
               "dfw: DfwMsgCache: Deleting SecurityFeatureToggle\n");
      }
      if (ids) {
        Toggle(settings.flags, kDfwFeatureIds, *ids, record.operation,
               "dfw: DfwMsgCache: Updating SecurityFeatureToggle: ids_mode = %1\n",
               "dfw: DfwMsgCache: Deleting SecurityFeatureToggle\n");
      }
      return true;
    }
    case ObjType::BARRIER: {
      DFW_LOG(kLogTrace, "dfw: get a barrier update\n");
      // A barrier of another operation or property type is only warned about and reported as
      // success; a malformed one below fails.
      if (record.operation != OPERATION_UPDATE || record.propertyType != 0) {
        DFW_LOG(kLogWarn, "dfw: unexpected barrier update type: %1\n", record.operation);
        return true;
      }
      db::BarrierMsg barrier;
      if (!barrier.ParseFromString(record.propertyValue) || !barrier.has_barrier_number()) {
        DFW_LOG(kLogError, "dfw: bad cairndb barrier\n").AddTag("errorCode:LCP01153");
        return false;
      }
      // With several barriers in a transaction the last one stays pending.
      settings.barrier = barrier.barrier_number();
      DFW_LOG(kLogDebug, "dfw: Updating cairndb barrier: %1\n", static_cast<unsigned long long>(settings.barrier));
      return true;
    }
    case ObjType::TRANSPORT_NODE_CONFIG: {
      DFW_LOG(kLogDebug, "dfw: get a transport node config update\n");
      if (record.operation == OPERATION_UPDATE) {
        db::UuidMsg id;
        (void)id.ParseFromString(record.objectId);
        // The node id is read from the record's object id, not from its value.
        settings.transportNodeId = DfwIdText(id);
      }
      return true;
    }
    default:
      return true;
  }
}

// Moves the pending settings into the cache. Each value is compared with the current one first, so
// that a change bit is raised and a counter advanced only for a real change. Bits are added to
// `changeMask` and none are cleared here.
void DfwMsgCache::CommitSettings(Batch& batch) {
  PendingSettings& s = batch.settings;
  // A pending barrier of 0 is never committed, nor is one equal to the current number.
  if (s.barrier != 0 && s.barrier != barrierNumber) {
    barrierNumber = s.barrier;
    changeMask |= kDfwBarrierChanged;
    ++barrierUpdateCounter;
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: updated barrier number %1\n", static_cast<unsigned long long>(barrierNumber));
  }
  // Keeps the bits this batch changed since its start that also still differ from the cache. With
  // start 0x2, pending 0x6 and a cache at 0x0 the result is 0x4: the batch did not change 0x2, so
  // the cache's own value of that bit stands.
  const uint32_t featureChange = (featureFlags ^ s.flags) & (s.flags ^ s.startFlags);
  if (featureChange & kDfwFeatureIdfw) {
    // Flipping is enough to assign the pending value, because the mask holds only bits that differ
    // from it.
    featureFlags ^= kDfwFeatureIdfw;
    ++idfwUpdateCounter;
    changeMask |= kDfwIdfwChanged;
  }
  if (featureChange & kDfwFeatureIds) {
    featureFlags ^= kDfwFeatureIds;
    ++idsUpdateCounter;
    changeMask |= kDfwIdsChanged;
  }
  // An empty optional means no record carried a limit, so a limit of 0 can still be applied.
  if (s.packetLogRateLimit && *s.packetLogRateLimit != packetLogRateLimit) {
    packetLogRateLimit = *s.packetLogRateLimit;
    ++packetLogRateLimitUpdateCounter;
    changeMask |= kDfwPacketLogChanged;
  }
  // Without a global config in the batch the pending values below are not compared at all. Each
  // has its own change bit, so a new fast path mode does not announce a version change.
  if (s.globalConfigSeen) {
    // Major and minor are compared and stored as a pair, so a change in either raises one version
    // change.
    if (s.mpVersionMajor != globalSettings.mpVersionMajor || s.mpVersionMinor != globalSettings.mpVersionMinor) {
      globalSettings.mpVersionMajor = s.mpVersionMajor;
      globalSettings.mpVersionMinor = s.mpVersionMinor;
      changeMask |= kDfwMpVersionChanged;
      DFW_LOG(kLogInfo, "dfw: DfwMsgCache: mp version updated to %1.%2\n", s.mpVersionMajor, s.mpVersionMinor);
    }
    if (s.fastPath != globalSettings.fastPath) {
      globalSettings.fastPath = s.fastPath;
      changeMask |= kDfwFastPathChanged;
      ++fastpathUpdateCounter;
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: fastpath lookup mode turned %1\n", s.fastPath ? "on" : "off");
    }
    if (s.macsetOptimization != globalSettings.macsetOptimization) {
      globalSettings.macsetOptimization = s.macsetOptimization;
      changeMask |= kDfwGlobalTogglesChanged;
      ++macsetOptimizationUpdateCounter;
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: macset optimization mode turned %1\n",
              s.macsetOptimization ? "on" : "off");
    }
  }
  // The batch's containers replace the current ones whole, without a merge, and are moved from, so
  // the batch's copies must not be read afterwards. Otherwise the current categories and buckets
  // stay.
  if (batch.dfwSpanUpdated) {
    categories = std::move(batch.categories);
    buckets = std::move(batch.buckets);
  }
}

}  // namespace Havlo
