// The object cache and its build from the message cache's tables.
#include "dfw/DfwCache.h"

#include <optional>

#include "dfw/DfwFilterRepo.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwOwner.h"
#include "dfw/DfwText.h"
#include "link/KernelMsgAlloc.h"
#include "link/MessageLogText.h"
#include "platform/pelqfw/PelqException.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

namespace {

// Runtime status codes reported by Build: 1 when memory runs out, 1102 for other exceptions caught
// there.
constexpr uint32_t kStatusNoMemory = 1;
constexpr uint32_t kStatusLibraryFailure = 1102;

// The span of one object of a build, from the span context its message carries.
class ObjectSpan {
 public:
  // Made at the top of a loop body or callback, so that the span object lives as long as the work
  // on that one message. A message without a context gets no span. A context that fails to parse
  // does not stop the build.
  explicit ObjectSpan(const fw::LcpFirewallMsg& msg) {
    if (!msg.has_span_context()) return;
    ostrad::xal::cairndb::SpanContextMsg ctx;
    (void)ctx.ParseFromString(msg.span_context());
    span_.emplace(xal::wft::WorkflowUtil::GetTraceInfoFromString(ctx), "buildCache");
  }

 private:
  std::optional<xal::wft::WorkflowUtil> span_;
};

// Sections of other types skip the category or bucket lookup and get the default placement.
bool IsFirewallSection(const fw::LcpFirewallMsg& msg) {
  const int32_t type = msg.section().type();
  return type == 0 || type == 6;
}

}  // namespace

DfwCache::DfwCache(DfwOwner* o) : owner(o) {
  containerCache = std::make_unique<DfwContainerCache>();
  // The builder keeps working with the raw container cache pointer it receives here, so the cache
  // has to exist first.
  ruleSetBuilder = std::make_unique<DfwRuleSetBuilder>(containerCache.get(), owner);
  lspContainerMap = std::make_unique<DfwLspContainerMap>();
  ipRepChunkList = std::make_unique<DfwIpRepChunkList>();
}

DfwCache::~DfwCache() {
  // The builder goes before the container cache it was given a pointer to, whatever order the
  // members are declared in.
  ruleSetBuilder.reset();
  containerCache.reset();
  lspContainerMap.reset();
  ipRepChunkList.reset();
}

// The cache can work without an owner; the status is then dropped.
void DfwCache::ReportStatus(uint32_t code) {
  if (owner != nullptr) owner->UpdateRuntimeStatus(code, std::string(), {});
}

// Common body of both buildCache overloads, which differ only in place, the callback that puts a
// section into its bucket. Returns false when validation fails or an exception is caught; after an
// exception the cache holds what was built up to that point.
template <class Place>
bool DfwCache::Build(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                     const DfwRelationTable& lspGroupRelations, const DfwChunkTable& ipRepChunks, Place place) {
  // Runs before the lock and the clearing, so a rejected set of messages does not discard the
  // objects of the previous build.
  if (!ValidateMsgCache(sections, containers, rules, ipRepChunks)) {
    DFW_LOG(kLogInfo, "dfw: validate DfwMsgCache failed\n");
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: validate DfwMsgCache succeed\n");
  // Keeps GetRuleSets, which takes the same lock shared, from seeing a half-built cache. It is
  // declared outside the try block, so the handlers below still hold it while they report the
  // status.
  xal::LockGuard exclusive(lock);
  // The reputation chunk list is not cleared with the rest. It is updated by marks: 0 leaves a
  // chunk as an earlier build had it, 2 records a removal, and other marks add the chunk from its
  // message.
  containerCache->Clear();
  ruleSetBuilder->Clear();
  unenforceableRules.clear();
  try {
    for (const auto& [key, msg] : containers) {
      ObjectSpan span(*msg);
      containerCache->AddContainer(*msg);
      DFW_LOG(kLogTrace, "dfw: build container: %1\n", key);
    }
    containerCache->SetMacSetOptimization(owner != nullptr && owner->GetMacsetOptimization());
    for (const auto& [key, entry] : ipRepChunks) {
      if (entry.mark == 0) continue;
      if (entry.mark == 2) {
        // Every entry is built: a removed one only notes that the kernel's chunks must go.
        ipRepChunksRemoved = true;
        Uuid id;
        // A key that is not a UUID marks no single chunk, but the general removal flag is already
        // set.
        if (DfwUuidFromText(key.c_str(), &id)) ipRepChunkList->MarkRemoved(DfwMakeContainerId(id.high, id.low));
        continue;
      }
      if (entry.msg == nullptr) continue;
      ObjectSpan span(*entry.msg);
      ipRepChunkList->AddChunk(*entry.msg);
      DFW_LOG(kLogTrace, "dfw: build ip reputation chunk: %1\n", key);
    }
    // Sections must be in place before the rules, because each rule looks up its section below. A
    // rule without one is skipped with a warning and does not fail the build.
    for (const auto& [key, msg] : sections) place(key, *msg);
    for (const auto& [key, msg] : rules) {
      ObjectSpan span(*msg);
      const fw::LcpRuleMsg& rule = msg->rule();
      if (ruleSetBuilder->FindSectionOfRule(*msg) == nullptr) {
        DFW_LOG(kLogWarn, "dfw: cannot find section of rule: %1\n", rule.id());
        continue;
      }
      ruleSetBuilder->AddRule(rule.section_id().hi(), rule.section_id().lo(), *msg);
      DFW_LOG(kLogTrace, "dfw: build rule: %1, id %2, sect: %3\n", key, rule.id(), DfwIdText(rule.section_id()));
    }
    // Gathered only after the last rule is added. The list was emptied under the same lock, so it
    // describes this build alone.
    for (const auto& section : ruleSetBuilder->sections())
      for (const DfwRule* r : section->rules)
        if (r->unenforceable) unenforceableRules.push_back({r->id, Uuid(r->uuidHigh, r->uuidLow)});
    // Comes last, so an exception further up leaves the previous port-to-container map in place.
    lspContainerMap->Build(lspGroupRelations);
    DFW_LOG(kLogDebug, "dfw: build dfw object cache succeed\n");
    return true;
  } catch (const PelqFirewall::CPelqFWException& e) {
    ReportStatus(kStatusLibraryFailure);
    DFW_LOG(kLogError, "dfw: build DfwCache failed: DFW exception ret code: %1, error: %2.\n", e.retcode(),
            LogText(e.what()))
        .AddTag("errorCode:LCP01158");
  } catch (const std::bad_alloc&) {
    // Reported before the allocation failure call, so the status goes out even if that call does
    // not return.
    ReportStatus(kStatusNoMemory);
    KernelMsgAllocFailed();
  } catch (...) {
    ReportStatus(kStatusLibraryFailure);
    DFW_LOG(kLogError, "dfw: build DfwCache failed: unknown issue.\n").AddTag("errorCode:LCP01158");
  }
  return false;
}

// Places sections by category. The callback runs inside Build with the lock held, and its
// reference captures are valid because Build finishes before this returns.
bool DfwCache::buildCache(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                          const DfwRelationTable& lspGroupRelations, const DfwChunkTable& ipRepChunks,
                          const DfwCategoryMap& categories) {
  DFW_LOG(kLogDebug, "dfw: build dfw object cache (%1, %2, %3, %4)\n", static_cast<unsigned long>(sections.size()),
          static_cast<unsigned long>(containers.size()), static_cast<unsigned long>(rules.size()),
          static_cast<unsigned long>(lspGroupRelations.size()));
  return Build(sections, containers, rules, lspGroupRelations, ipRepChunks,
               [&](const std::string& key, const fw::LcpFirewallMsg& msg) {
                 if (!IsFirewallSection(msg)) {
                   ruleSetBuilder->AddSection(msg, 0u, uint8_t{0});
                   DFW_LOG(kLogTrace, "dfw: Non-DFW section found, build default section: %1 to bucket 0\n", key);
                   return;
                 }
                 ObjectSpan span(msg);
                 if (const DfwCategoryRecord* c = DfwFindCategoryOfSection(categories, msg)) {
                   // A category with priority 3 and bucket 2 places the section with exactly these
                   // values. The bucket is narrowed to 8 bits, so it has to lie within 0 to 255.
                   ruleSetBuilder->AddSection(msg, c->priority, static_cast<uint8_t>(c->bucket));
                   DFW_LOG(kLogTrace, "dfw: build custom section: %1 to bucket %2\n", key, c->bucket);
                 } else {
                   DFW_LOG(kLogWarn, "dfw: No category found connected to section: %1, adding to FILTER bucket\n", key);
                   // An unmatched section is kept, with the same priority 0 and bucket 0 as a
                   // non-firewall one, so its rules still find it.
                   ruleSetBuilder->AddSection(msg, 0u, uint8_t{0});
                 }
               });
}

// Same flow, but sections are placed by bucket name; those without a match are added with no name.
bool DfwCache::buildCache(const DfwMsgTable& sections, const DfwMsgTable& containers, const DfwMsgTable& rules,
                          const DfwRelationTable& lspGroupRelations, const DfwChunkTable& ipRepChunks,
                          const DfwBucketList& buckets) {
  DFW_LOG(kLogDebug, "dfw: build dfw object cache (%1, %2, %3, %4 %5)\n", static_cast<unsigned long>(sections.size()),
          static_cast<unsigned long>(containers.size()), static_cast<unsigned long>(rules.size()),
          static_cast<unsigned long>(lspGroupRelations.size()), static_cast<unsigned long>(ipRepChunks.size()));
  return Build(sections, containers, rules, lspGroupRelations, ipRepChunks,
               [&](const std::string& key, const fw::LcpFirewallMsg& msg) {
                 if (!IsFirewallSection(msg)) {
                   ruleSetBuilder->AddSection(msg, std::string());
                   DFW_LOG(kLogTrace, "dfw: Non-DFW section found, build default section: %1 to bucket 0\n", key);
                   return;
                 }
                 ObjectSpan span(msg);
                 if (const DfwBucketRecord* b = DfwFindBucketOfSection(buckets, msg)) {
                   ruleSetBuilder->AddSection(msg, b->name);
                   DFW_LOG(kLogTrace, "dfw: build custom section: %1 to bucket %2\n", key, LogText(b->name));
                 } else {
                   ruleSetBuilder->AddSection(msg, std::string());
                   DFW_LOG(kLogTrace, "dfw: No corresponding bucket found, build default section: %1 to bucket 0\n",
                           key);
                 }
               });
}

bool DfwCache::BuildFromMessageCache(DfwMsgCache& m) {
  // Buckets take precedence: as soon as one exists, the categories are not consulted.
  const bool built = m.buckets.empty()
                         ? buildCache(m.sections, m.containers, m.rules, m.lspGroupRelations, m.ipRepChunks, m.categories)
                         : buildCache(m.sections, m.containers, m.rules, m.lspGroupRelations, m.ipRepChunks, m.buckets);
  // Marks are reset only after success, so a failed build leaves them for the next attempt to
  // apply again.
  if (built && m.chunkMarksPending) m.ResetUpdateMarks();
  return built;
}

bool DfwCache::GetRuleSets(const std::string& vifId, const DfwRuleSetBuilder::RuleSetCallback& callback) {
  std::string lspId;
  // Without an owner or a filter for this VIF the result is false and the callback is not called.
  // The lookup also yields the port ID that selects the containers.
  if (owner == nullptr || !owner->GetFilterRepo().GetFilterOfVif(vifId, RULE_COMPONENT_DFW, &lspId)) return false;
  // Readers may run side by side, but a build waits for them. A callback invoked from
  // BuildRuleSets runs under this lock and must not start a build of this cache.
  xal::SharedLock shared(lock);
  std::set<DfwContainerId> ids;
  lspContainerMap->GetContainerIds(lspId, ids);
  return ruleSetBuilder->BuildRuleSets(lspId, RULE_COMPONENT_DFW, ids, featureFlags, callback);
}

}  // namespace Havlo
