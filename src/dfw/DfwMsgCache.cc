/*
 * Covers the part of the message cache that hands changes to its consumer, empties the tables and
 * checks config spans. Changes are taken once: the mask and the change sets are cleared as they
 * are handed out, so the taker must act on what it got. Emptying the tables also discards the
 * change sets, and `_all_lsp` then stands in for them by asking for every port to be rebuilt.
 * Category and bucket checks are passed on to free functions, with the cache's own tables as the
 * side compared against.
 */
#include "dfw/DfwMsgCache.h"

#include "dfw/DfwLog.h"
#include "link/MessageLogText.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

DfwMsgCache::DfwMsgCache(DfwDataMutex* m, DfwOwner* o) : mutex(m), owner(o) {}

DfwMsgCache::~DfwMsgCache() { ClearObjects(); }

uint32_t DfwMsgCache::TakeUpdateFlags() {
  const uint32_t mask = changeMask;
  changeMask = 0;
  return mask;
}

bool DfwMsgCache::TakeChangedSets(std::set<std::string>& lspsOut, std::set<std::string>& containersOut) {
  // Read before the reset below; when it is true, the sets alone do not describe everything to
  // rebuild.
  const bool all = _all_lsp;
  lspsOut = changedLsps;
  containersOut = changedContainers;
  _all_lsp = false;
  changedLsps.clear();
  changedContainers.clear();
  return all;
}

void DfwMsgCache::ResetUpdateMarks() {
  for (auto& [id, entry] : ipRepChunks) {
    // A message marked 1 is no longer needed after the build, so its memory is released while the
    // entry stays in the table.
    if (entry.mark == 1) entry.msg.reset();
    entry.mark = 0;
  }
  chunkMarksPending = false;
}

void DfwMsgCache::ClearObjects() {
  // Emptied first, so the marking loop in the call below finds no chunk and marks nothing as
  // removed.
  ipRepChunks.clear();
  ClearObjectsForFullSync();
}

void DfwMsgCache::ClearObjectsForFullSync() {
  sections.clear();
  containers.clear();
  rules.clear();
  for (auto& [id, entry] : ipRepChunks) {
    entry.mark = 2;
    entry.msg.reset();
    // Set inside the loop, so an empty chunk table leaves no marks to process.
    chunkMarksPending = true;
  }
  changedLsps.clear();
  changedContainers.clear();
  _all_lsp = true;
}

std::vector<std::pair<const char*, uint64_t>> DfwMsgCache::Counters() const {
  return {{"dfw update counter", dfwUpdateCounter},
          {"barrier update counter", barrierUpdateCounter},
          {"global address update counter", globalAddressUpdateCounter},
          {"fastpath update counter", fastpathUpdateCounter},
          {"macset optimization mode update counter", macsetOptimizationUpdateCounter},
          {"idfw update counter", idfwUpdateCounter},
          {"ids update counter", idsUpdateCounter},
          {"packet log rate limit update counter", packetLogRateLimitUpdateCounter}};
}

bool DfwMsgCache::ValidateCategories(const fw::LcpConfigSpanMsg& span) { return DfwValidateCategories(span); }
bool DfwMsgCache::ValidateBuckets(const fw::LcpConfigSpanMsg& span) { return DfwValidateBuckets(span); }
bool DfwMsgCache::CategoriesChanged(const fw::LcpConfigSpanMsg& span) const {
  return DfwCategoriesChanged(categories, span);
}
bool DfwMsgCache::BucketsChanged(const fw::LcpConfigSpanMsg& span) const { return DfwBucketsChanged(buckets, span); }

// False means either a malformed span or one of another filter type, so a caller cannot treat it
// as an error by itself; only types 1 and 3 pass.
bool DfwMsgCache::ValidateConfigSpan(const fw::LcpConfigSpanMsg& span) {
  DFW_LOG(kLogTrace, "dfw: validating config_span message\n");
  if (!span.has_filter_type()) {
    DFW_LOG(kLogError, "dfw:     bad dfw/si config_span: no filter type\n").AddTag("errorCode:LCP01123");
    return false;
  }
  if (span.filter_type() != 1 && span.filter_type() != 3) {
    DFW_LOG(kLogDebug, "dfw: skip config_span of non dfw/si type\n");
    return false;
  }
  if (span.has_span_container()) {
    const ostrad::xal::cairndb::SpanContainerMsg& members = span.span_container();
    DFW_LOG(kLogTrace, "dfw:   validated message of span container (%1:%2:%3 members)\n",
            members.transport_node_ids_size(), members.logical_switch_ids_size(), members.vif_ids_size());
  }
  // Either form may be present, or neither, but a span carrying both is refused.
  if (span.category_buckets_size() != 0 && span.categories_size() != 0) {
    DFW_LOG(kLogInfo, "dfw: config span message should never have both category bucket and list.\n");
    return false;
  }
  return true;
}

void DfwMsgCache::CollectSpanVifs(const ostrad::xal::cairndb::SpanContainerMsg& vifPart, std::set<std::string>& spanVifs) {
  for (const std::string& vif : vifPart.vif_ids()) {
    // Adds to what the set already holds, so several spans can be gathered into one set and
    // repeated ids collapse.
    spanVifs.insert(vif);
    DFW_LOG(kLogTrace, "dfw:   spanconfig: %1 vif %2\n\n", "new span", LogText(vif));
  }
}

}  // namespace Havlo
