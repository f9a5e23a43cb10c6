// DfwMsgCache::UpdateDesiredState: collection of a transaction, the span hand-off, the
// no-change test and the apply step under the owner's mutex.
#include <boost/thread/lock_guard.hpp>
#include <new>

#include "dfw/DfwLog.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwMsgCacheBatch.h"
#include "dfw/DfwOwner.h"
#include "dfw/DfwSpanConfig.h"
#include "dfw/DfwText.h"
#include "link/KernelMsgAlloc.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace fw = ostrad::xal::firewall;

namespace {

// Compared with entity_group_type in CollectRelation. A relation with another value is skipped and
// does not fail the batch.
constexpr uint32_t kLspEntity = 1;
// The two filter types CollectConfigSpan acts on. A span with another value is accepted and leaves
// the batch as it was.
constexpr int32_t kFilterDfw = 1;
constexpr int32_t kFilterSi = 3;

// The value is moved in, so the caller's pointer is empty afterwards and anything still needed
// from the message, such as its key, has to be read first.
template <class Map, class Value>
void Put(Map& map, const std::string& key, Value value) {
  map[key] = std::move(value);  // a later record with the same key replaces the earlier one
}

// The id text an object is kept under.
std::string KeyOf(uint32_t type, const fw::LcpFirewallMsg& msg) {
  // Context profiles take the default branch together with the containers, because both are
  // carried in the container part of the message. The same text keys the batch maps and the cache
  // maps, so a change of the key form has to reach both.
  switch (type) {
    case ObjType::RULE: return DfwIdText(msg.rule().uuid());
    case ObjType::RULE_SECTION: return DfwIdText(msg.section().id());
    case ObjType::IP_REPUTATION_CONFIG: return DfwIdText(msg.ip_reputation_config().id());
    default: return DfwIdText(msg.container().id());
  }
}

uint64_t LastModified(const fw::LcpFirewallMsg& msg) { return msg.container().last_modified_time(); }

}  // namespace

// Sorts one rule, section, container or context profile record into the add or removal map of its
// kind. The cache maps are only read here; ApplyObjects changes them later. Any operation other
// than an update is handled as a delete.
bool DfwMsgCache::CollectObject(const CairnDBUpdateMsg& record, Batch& batch) {
  static const char* const kGetTrace[] = {"dfw: get a rule update\n", "dfw: get a section update\n",
                                          "dfw: get a container update\n", "dfw: get a context profile update\n"};
  const uint32_t type = record.objectType;
  // 0 is a rule, 1 a section, 2 a container and 3 a context profile. The number also indexes
  // kGetTrace, so the two orders must stay the same.
  const int kind = type == ObjType::RULE ? 0 : type == ObjType::RULE_SECTION ? 1 : type == ObjType::CONTAINER ? 2 : 3;
  DFW_LOG(kLogTrace, kGetTrace[kind]);
  const bool isUpdate = record.operation == OPERATION_UPDATE;
  std::unique_ptr<fw::LcpFirewallMsg> msg;
  const int32_t status = cairndb2dfw(type, record.propertyValue, &msg);
  // A delete that cannot be converted is passed over and the batch goes on. An update that cannot
  // be converted returns false, and UpdateDesiredState then gives up the whole batch.
  if (status == kDfwConvertFailed) return !isUpdate;
  // Kinds 2 and 3 share the container maps. ApplyObjects relies on this when it looks up the
  // context profiles of a rule in containers.
  DfwPendingMap& adds = kind == 0 ? batch.ruleAdds : kind == 1 ? batch.sectionAdds : batch.containerAdds;
  DfwPendingMap& removals = kind == 0 ? batch.ruleRemovals : kind == 1 ? batch.sectionRemovals : batch.containerRemovals;
  if (status == kDfwNotForFirewall) {
    // An object the firewall does not enforce: a stored version of it goes, as its delete
    // would make it; one never stored is ignored.
    std::string key;
    if (kind == 0) {
      DFW_LOG(kLogDebug, "dfw: ignoring/deleting a rule that shouldn't be enforced on dfw\n");
      key = KeyOf(type, *msg);
    } else {
      DFW_LOG(kLogDebug, "dfw: ignoring a context profile\n");
      // Kept under the id its body names, as a profile the firewall enforces is.
      db::ContextProfileMsg profile;
      (void)profile.ParseFromString(record.propertyValue);
      // The replacement message carries the id alone, which is what KeyOf reads and what the
      // removal is keyed by.
      msg = std::make_unique<fw::LcpFirewallMsg>();
      msg->mutable_container()->mutable_id()->set_hi(profile.id().hi());
      msg->mutable_container()->mutable_id()->set_lo(profile.id().lo());
      key = KeyOf(type, *msg);
    }
    // An earlier record of this batch may have queued the same object as an addition. It has to
    // go, because ApplyObjects ignores a removal whose key is also being added.
    adds.erase(key);
    const bool stored = (kind == 0 ? rules : containers).count(key) != 0;
    // A delete of a rule is queued whether or not the rule is stored. An update of a rule, and
    // either operation on a profile, is queued only when the cache holds the key.
    if ((kind == 0 && !isUpdate) || stored) {
      if (kind == 0) {
        DFW_LOG(kLogDebug, "dfw: deleting a rule. id: %1, uuid: %2\n", msg->rule().id(), key);
      } else {
        DFW_LOG(kLogDebug, "dfw: deleting a context profile. uuid: %1\n", key);
      }
      Put(removals, key, std::move(msg));
    }
    return true;
  }
  if (!record.spanContext.empty()) {
    // An empty result leaves the converted message's own span context untouched.
    std::string derived = DfwDeriveSpanContext(record.spanContext);
    if (!derived.empty()) msg->set_span_context(std::move(derived));
  }
  const std::string key = KeyOf(type, *msg);
  switch (kind) {
    case 0:
      DFW_LOG(kLogDebug, isUpdate ? "dfw: adding a rule. id: %1, uuid: %2\n" : "dfw: deleting a rule. id: %1, uuid: %2\n",
              msg->rule().id(), key);
      break;
    case 1:
      DFW_LOG(kLogDebug, isUpdate ? "dfw: adding a section. uuid: %1\n" : "dfw: deleting a section. uuid: %1\n", key);
      break;
    case 2:
      DFW_LOG(kLogDebug, isUpdate ? "dfw: adding a container. uuid: %1\n" : "dfw: deleting a container. uuid: %1\n",
              key);
      break;
    default:
      DFW_LOG(kLogDebug,
              isUpdate ? "dfw: adding a context profile. uuid: %1\n" : "dfw: deleting a context profile. uuid: %1\n", key);
  }
  // The add and the removal map can both end up with this key. ApplyObjects then lets the addition
  // win, whichever of the two records came first.
  Put(isUpdate ? adds : removals, key, std::move(msg));
  return true;
}

// Collects one IP reputation chunk. The converted message supplies both the key and the stored
// value, and CollectObject's rule for failures applies: a failed delete is skipped, a failed
// update ends the batch.
bool DfwMsgCache::CollectChunk(const CairnDBUpdateMsg& record, Batch& batch) {
  DFW_LOG(kLogDebug, "dfw: Received ip reputation chunk update\n");
  db::IpReputationConfigMsg parsed;
  // This parse serves the warning only; whether the record is used is decided by cairndb2dfw
  // below.
  if (!parsed.ParseFromString(record.propertyValue)) {
    DFW_LOG(kLogWarn, "dfw: failed to parse IPReputationConfigMsg with update type: %1\n", record.operation);
  }
  const bool isUpdate = record.operation == OPERATION_UPDATE;
  std::unique_ptr<fw::LcpFirewallMsg> msg;
  // The test is for anything but kDfwConverted, so a kDfwNotForFirewall result counts as a failure
  // here, unlike in CollectObject.
  if (cairndb2dfw(ObjType::IP_REPUTATION_CONFIG, record.propertyValue, &msg) != kDfwConverted) return !isUpdate;
  const std::string key = KeyOf(ObjType::IP_REPUTATION_CONFIG, *msg);
  DFW_LOG(kLogDebug,
          isUpdate ? "dfw: adding a ip reputation chunk. uuid %1\n" : "dfw: deleting a ip reputation chunk. uuid %1\n",
          key);
  Put(isUpdate ? batch.chunkAdds : batch.chunkRemovals, key, std::move(msg));
  return true;
}

// Copies the state of a config span into the batch, where HandOffSpans picks it up. Nothing
// reaches the owner's span configuration from here, so a later record that fails still leaves that
// configuration unchanged.
bool DfwMsgCache::CollectConfigSpan(const CairnDBUpdateMsg& record, Batch& batch) {
  DFW_LOG(kLogTrace, "dfw: get a config span update\n");
  const bool isUpdate = record.operation == OPERATION_UPDATE;
  std::unique_ptr<fw::LcpFirewallMsg> msg;
  if (cairndb2dfw(ObjType::CONFIG_SPAN, record.propertyValue, &msg) != kDfwConverted) return !isUpdate;
  const fw::LcpConfigSpanMsg& span = msg->config_span();
  // A delete, or a span that does not validate, is accepted without effect. Only a valid update
  // sets one of the span-updated flags.
  if (!ValidateConfigSpan(span) || !isUpdate) return true;
  if (span.filter_type() == kFilterDfw) {
    // A later span of the same filter type in the batch overwrites this value, so the last one
    // decides.
    batch.dfwDisabled = span.disabled();
    if (span.has_span_container()) CollectSpanVifs(span.span_container(), batch.dfwVifs);
    DfwApplySpanCategories(batch.categories, batch.buckets, span);
    batch.dfwSpanUpdated = true;
  } else if (span.filter_type() == kFilterSi) {
    batch.siDisabled = span.disabled();
    if (span.has_span_container()) CollectSpanVifs(span.span_container(), batch.siVifs);
    batch.siSpanUpdated = true;
  }
  return true;
}

// Returns nothing because no relation record can fail the batch: one that does not parse or is of
// another entity type is dropped with a trace line.
void DfwMsgCache::CollectRelation(const CairnDBUpdateMsg& record, Batch& batch) {
  DFW_LOG(kLogTrace, "dfw: get an entity group relation update\n");
  auto relation = std::make_unique<db::EntityGroupRelationMsg>();
  if (!relation->ParseFromString(record.propertyValue)) {
    DFW_LOG(kLogTrace, "dfw: faild to pasrse an entity group relation msg\n");
    return;
  }
  if (relation->entity_group_type() != kLspEntity) {
    DFW_LOG(kLogTrace, "dfw: ignore non lsp entity group relation msg\n");
    return;
  }
  // ApplyObjects puts this same key into changedLsps, so it has to remain the text by which an LSP
  // is identified there.
  const std::string key = DfwIdText(relation->id());
  // Update and delete are tested one by one, so a record with some other operation is ignored
  // here, whereas CollectObject would take it for a delete.
  if (record.operation == OPERATION_UPDATE) {
    DFW_LOG(kLogDebug, "dfw: adding a lsp group relation. lsp id: %1\n", key);
    Put(batch.relationAdds, key, std::move(relation));
  } else if (record.operation == OPERATION_DELETE) {
    DFW_LOG(kLogDebug, "dfw: deleting a lsp group relation. lsp id: %1\n", key);
    Put(batch.relationRemovals, key, std::move(relation));
  }
}

// Routes a record by its object type. False stops the batch; relation records and unknown types
// give true, so they cannot hold up the other records.
bool DfwMsgCache::Collect(const CairnDBUpdateMsg& record, Batch& batch) {
  switch (record.objectType) {
    case ObjType::RULE:
    case ObjType::RULE_SECTION:
    case ObjType::CONTAINER:
    case ObjType::CONTEXT_PROFILE:
      return CollectObject(record, batch);
    case ObjType::IP_REPUTATION_CONFIG:
      return CollectChunk(record, batch);
    case ObjType::CONFIG_SPAN:
      return CollectConfigSpan(record, batch);
    case ObjType::ENTITY_GROUP_RELATION:
      CollectRelation(record, batch);
      return true;
    case ObjType::GLOBAL_CONFIG:
    case ObjType::QM_CLUSTER_HOST_CONFIG:
    case ObjType::SECURITY_FEATURE_TOGGLE:
    case ObjType::BARRIER:
    case ObjType::TRANSPORT_NODE_CONFIG:
      return CollectSettings(record, batch.settings);
    default:
      DFW_LOG(kLogError, "dfw: unexpected cairndb object type %1\n", record.objectType).AddTag("errorCode:LCP01154");
      return true;
  }
}

// Passes the collected span state to the owner's span configuration, separately for dfw and si. On
// a full sync both parts run even if the batch held no span record, and then the batch's initial
// values are sent.
void DfwMsgCache::HandOffSpans(const Batch& batch, bool isFullSync) {
  DfwSpanConfig& spans = owner->GetSpanConfig();
  if (isFullSync || batch.dfwSpanUpdated) {
    // Enable and disable are called only when the state flips. With dfwSpanDisabled false and two
    // batches in a row that disable, DisableDfw runs for the first one only, while the excluded
    // vifs are sent both times.
    if (dfwSpanDisabled != batch.dfwDisabled) {
      batch.dfwDisabled ? spans.DisableDfw() : spans.EnableDfw();
      dfwSpanDisabled = batch.dfwDisabled;
    }
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: excluding %1 vifs(dfw). Full sync case: %2\n",
            static_cast<unsigned long>(batch.dfwVifs.size()), isFullSync);
    spans.UpdateExcludedVifs(batch.dfwVifs, RULE_COMPONENT_DFW);
  }
  if (isFullSync || batch.siSpanUpdated) {
    if (siSpanDisabled != batch.siDisabled) {
      batch.siDisabled ? spans.DisableSi() : spans.EnableSi();
      siSpanDisabled = batch.siDisabled;
    }
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: excluding %1 vifs(si). Full sync case: %2\n",
            static_cast<unsigned long>(batch.siVifs.size()), isFullSync);
    spans.UpdateExcludedVifs(batch.siVifs, RULE_COMPONENT_SI);
  }
}

// Works in three stages: collect every record into a local batch, hand the spans over, then commit
// settings and objects under the mutex. Conversion is done before that lock is taken, so readers
// of the cache are not held up by parsing, and a record that fails ends the update before the
// object maps are changed.
void DfwMsgCache::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  try {
    xal::wft::WorkflowUtil span("DFW..UpdateDesiredState", xal::wft::TraceLevel{2});
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: Start to update, fullSync: %1, msgs size: %2\n", isFullSync,
            static_cast<unsigned long>(updates.size()));
    Batch batch;
    {
      xal::LockGuard lock(*mutex);
      // flags and startFlags both begin with the current features, so the batch works on a copy
      // and still knows the value it started from.
      batch.settings.startFlags = batch.settings.flags = featureFlags;
      batch.settings.startPacketLogRateLimit = packetLogRateLimit;
    }
    for (const CairnDBUpdateMsg& record : updates) {
      if (!Collect(record, batch)) {
        DFW_LOG(kLogError, "dfw: Failed to update DfwMsgCache, prepare failure\n").AddTag("errorCode:LCP01105");
        return;
      }
    }
    // Done ahead of the no-change test below, so a batch that brings nothing but the node id still
    // delivers it.
    if (batch.settings.transportNodeId) DfwLspMetrics::GetInstance()->SetTnUuid(*batch.settings.transportNodeId);
    HandOffSpans(batch, isFullSync);
    const PendingSettings& s = batch.settings;
    const bool settingsChange = s.IdfwChanged() || s.IdsChanged() || s.PacketLogChanged();
    // A batch with only an si span ends here, as HandOffSpans has already delivered it. A dfw span
    // goes on, because its categories and buckets still have to be applied.
    if (!batch.HasObjectChanges() && !settingsChange && s.barrier == 0 && !s.globalConfigSeen &&
        !batch.dfwSpanUpdated && !isFullSync) {
      DFW_LOG(kLogDebug, "dfw: No config apart from config span, do nothing\n");
      return;
    }
    bool notify = false;
    {
      xal::LockGuard lock(*mutex);
      CommitSettings(batch);
      // Set before ApplyObjects, which logs changeMask as part of its summary.
      if (isFullSync) changeMask |= kDfwGlobalTogglesChanged;
      // A batch with only a barrier or an unchanged global config gets as far as CommitSettings
      // but skips this step, so it does not count as an object change.
      if (isFullSync || batch.HasObjectChanges() || settingsChange || batch.dfwSpanUpdated) ApplyObjects(batch, isFullSync);
      // The mask is read while the mutex is held. It may also carry bits left from an earlier
      // batch, and those cause a wake-up as well.
      notify = changeMask != 0;
    }
    // Called after the mutex is released, since NotifyUpdate takes the loop's wake-up lock and the
    // two should not be nested.
    if (notify) owner->NotifyUpdate();
  } catch (const std::bad_alloc&) {
    // Unwinding has already released any lock guard when this runs, so the owner is called without
    // the cache mutex.
    owner->UpdateRuntimeStatus(1, std::string(), {});
    KernelMsgAllocFailed();
  }
}

// Moves the batch into the cache maps; the caller holds the mutex. The order matters: the changed
// sets first, then removals, then additions, with rules last because their stamp depends on the
// newest container time of the whole batch.
void DfwMsgCache::ApplyObjects(Batch& batch, bool isFullSync) {
  DFW_LOG(kLogInfo,
          "dfw: DfwMsgCache: msg to update: sect(%1, %2), rule(%3, %4), cont(%5, %6), group(%7, %8), flags(%9)\n",
          static_cast<unsigned long>(batch.sectionAdds.size()), static_cast<unsigned long>(batch.sectionRemovals.size()),
          static_cast<unsigned long>(batch.ruleAdds.size()), static_cast<unsigned long>(batch.ruleRemovals.size()),
          static_cast<unsigned long>(batch.containerAdds.size()),
          static_cast<unsigned long>(batch.containerRemovals.size()),
          static_cast<unsigned long>(batch.relationAdds.size()),
          static_cast<unsigned long>(batch.relationRemovals.size()), changeMask);
  DFW_LOG(kLogInfo, "dfw: DfwMsgCache: ip reputation chunks to update: chunk(%1, %2)\n",
          static_cast<unsigned long>(batch.chunkAdds.size()), static_cast<unsigned long>(batch.chunkRemovals.size()));
  ++dfwUpdateCounter;
  changeMask |= kDfwObjectsChanged;

  const bool onlyGroups = batch.sectionAdds.empty() && batch.sectionRemovals.empty() && batch.ruleAdds.empty() &&
                          batch.ruleRemovals.empty() && batch.chunkAdds.empty() && batch.chunkRemovals.empty();
  // With only containers and relations in the batch, the change can be narrowed to the keys named
  // in it. A settings-only batch also passes, as all its maps are empty, and adds no key. Once
  // _all_lsp is set the narrow sets are no longer filled.
  if (!_all_lsp && !isFullSync && onlyGroups) {
    for (const auto* m : {&batch.containerAdds, &batch.containerRemovals})
      for (const auto& [key, msg] : *m) changedContainers.insert(key);
    for (const auto* m : {&batch.relationAdds, &batch.relationRemovals})
      for (const auto& [key, msg] : *m) changedLsps.insert(key);
  } else {
    changedLsps.clear();
    changedContainers.clear();
    _all_lsp = true;
    // Has to come before the loops below, so that the clearing cannot touch what this batch
    // stores.
    if (isFullSync) ClearObjectsForFullSync();
  }

  // Removals: a key that the batch also adds is an update and keeps its entry.
  uint64_t highestModified = 0;
  for (auto& [key, msg] : batch.ruleRemovals) {
    if (batch.ruleAdds.count(key)) {
      DFW_LOG(kLogTrace, "dfw: ignore deleting rule for update case: id %1\n", msg->rule().id());
    } else if (rules.erase(key)) {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: deleted rule. id: %1, from section: %2\n", msg->rule().id(),
              DfwIdText(msg->rule().section_id()));
    } else {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: no rule to delete, no uuid match\n");
    }
  }
  for (auto& [key, msg] : batch.containerRemovals) {
    // A removed container counts towards the newest time too, so a batch that only deletes can
    // raise the generation number.
    highestModified = std::max(highestModified, LastModified(*msg));
    if (batch.containerAdds.count(key)) {
      DFW_LOG(kLogTrace, "dfw: ignore deleting container for update case: %1\n", key);
    } else if (containers.erase(key)) {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: deleted container. uuid: %1\n", key);
    } else {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: no container to delete, no uuid match\n");
    }
  }
  for (auto& [key, msg] : batch.sectionRemovals) {
    if (batch.sectionAdds.count(key)) {
      DFW_LOG(kLogTrace, "dfw: ignore deleting section for update case: %1\n", key);
    } else if (sections.erase(key)) {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: deleted section. uuid: %1\n", key);
    } else {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: no section to delete, no uuid match\n");
    }
  }
  for (auto& [key, msg] : batch.chunkRemovals) {
    auto stored = ipRepChunks.find(key);
    if (batch.chunkAdds.count(key)) {
      DFW_LOG(kLogTrace, "dfw: ignore deleting ip rep chunk for update case: %1\n", key);
    } else if (stored != ipRepChunks.end()) {
      // The entry is marked instead of erased, so it stays in the map and in the size logged at
      // the end. Erasing it here would leave the next build nothing to note.
      stored->second.mark = 2;
      chunkMarksPending = true;  // the next build notes the removal once, then the mark is reset
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: deleted ip rep chunk. uuid: %1\n", key);
    } else {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: no ip rep chunk to delete, no uuid match\n");
    }
  }
  for (auto& [key, msg] : batch.relationRemovals) {
    if (batch.relationAdds.count(key)) {
      DFW_LOG(kLogTrace, "dfw: ignore deleting lsp group relation for update case: %1\n", key);
    } else if (lspGroupRelations.erase(key)) {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: deleted lsp group relation. uuid: %1\n", key);
    } else {
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: no lsp group relation to delete, uuid: %1\n", key);
    }
  }

  // Additions.
  for (auto& [key, msg] : batch.sectionAdds) {
    sections[key] = std::move(msg);
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: added section. uuid: %1\n", key);
  }
  for (auto& [key, msg] : batch.containerAdds) {
    auto stored = containers.find(key);
    if (stored != containers.end()) {
      const fw::LcpContainerMsg& was = stored->second->container();
      const fw::LcpContainerMsg& now = msg->container();
      // Only a change between empty and non-empty counts. Going from 0 to 3 addresses, or from 3
      // to 0, widens the update to all LSPs; going from 2 to 5 does not. Both messages must be
      // read before the move below replaces the stored one.
      if ((was.ip_addresses_size() == 0) != (now.ip_addresses_size() == 0)) {
        _all_lsp = true;
        changedLsps.clear();
        changedContainers.clear();
        DFW_LOG(kLogTrace, "dfw: setting _all_lsp true due to container uuid: %1\n", key);
      }
      if ((was.exclude_addresses_size() == 0) != (now.exclude_addresses_size() == 0)) {
        _all_lsp = true;
        changedLsps.clear();
        changedContainers.clear();
        DFW_LOG(kLogTrace, "dfw: Setting _all_lsp to true due to malicious containeruuid: %1\n", key);
      }
    }
    highestModified = std::max(highestModified, LastModified(*msg));
    containers[key] = std::move(msg);
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: added container. uuid: %1\n", key);
  }
  for (auto& [key, msg] : batch.chunkAdds) {
    // Creates the entry or reuses the stored one. Reuse overwrites a mark of 2 left by an earlier
    // removal, so a chunk that returns before the next build counts as added.
    DfwChunkEntry& entry = ipRepChunks[key];
    entry.mark = 1;
    entry.msg = std::move(msg);
    chunkMarksPending = true;
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: added ip reputation chunk. uuid: %1\n", key);
  }
  for (auto& [key, relation] : batch.relationAdds) {
    lspGroupRelations[key] = std::move(relation);
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: added lsp group relation. uuid: %1\n", key);
  }

  // Generation number: raised to the newest container, or the next stamp for the profiles of
  // layer-3 rules.
  uint64_t stamp;
  // With generationNumber 100 and a newest container of 120, both the number and the stamp become
  // 120. With a newest container of 90 or 100 the stamp is 101, and the number stays at 100 unless
  // a profile is stamped below.
  if (generationNumber < highestModified) {
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: Updated generation number from %1 to %2\n",
            static_cast<unsigned long long>(generationNumber), static_cast<unsigned long long>(highestModified));
    generationNumber = highestModified;
    stamp = highestModified;
  } else {
    stamp = generationNumber + 1;
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: Prepare l7 generation number %1\n", static_cast<unsigned long long>(stamp));
  }
  bool stamped = false;
  for (auto& [key, msg] : batch.ruleAdds) {
    const fw::LcpRuleMsg& rule = msg->rule();
    const bool layer3Profiles = !isFullSync && rule.has_type() && rule.type() == 1 && rule.context_profiles_size() > 0;
    // The reference rule stays valid after this move, because only the pointer changes hands and
    // the message itself stays where it is.
    rules[key] = std::move(msg);
    if (!layer3Profiles) continue;
    for (const ostrad::xal::UuidMsg& profile : rule.context_profiles()) {
      const std::string profileKey = DfwIdText(profile);
      // Containers of this batch are already stored at this point, so a profile that arrives
      // together with its rule is found. An unknown profile is skipped.
      auto stored = containers.find(profileKey);
      if (stored == containers.end()) continue;
      stored->second->mutable_container()->set_last_modified_time(stamp);
      stamped = true;
      DFW_LOG(kLogDebug, "dfw: DfwMsgCache: Update ctx profile uuid %1, set last modified time as %2\n", profileKey,
              static_cast<unsigned long long>(stamp));
    }
  }
  // True only for the raised-by-one stamp: in the 120 case above the number already equals the
  // stamp, so neither the number nor kDfwGenerationRaised is touched.
  if (stamped && generationNumber < stamp) {
    DFW_LOG(kLogDebug, "dfw: DfwMsgCache: Update generation number from %1 to %2, and need notify L7\n",
            static_cast<unsigned long long>(generationNumber), static_cast<unsigned long long>(stamp));
    changeMask |= kDfwGenerationRaised;
    generationNumber = stamp;
  }
  if (isFullSync) changeMask |= kDfwFullSyncApplied;
  DFW_LOG(kLogInfo, "dfw: DfwMsgCache: Update done. %1 sections, %2 rules, %3 containers, %4 lsp group relations\n",
          static_cast<unsigned long>(sections.size()), static_cast<unsigned long>(rules.size()),
          static_cast<unsigned long>(containers.size()), static_cast<unsigned long>(lspGroupRelations.size()));
  DFW_LOG(kLogInfo, "dfw: DfwMsgCache: Updated Ip reputation %1\n", static_cast<unsigned long>(ipRepChunks.size()));
}

}  // namespace Havlo
