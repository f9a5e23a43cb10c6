#include "ids/IDSMsgCache.h"

#include <new>

#include "cairndb/decoder/ConfigTypes.h"
#include "ids/IdsLog.h"
#include "link/KernelMsgAlloc.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace idps = ostrad::xal::lcp::idps;

namespace {

enum : uint32_t {
  kRule = 29,
  kRuleSection = 30,
  kBarrier = 110,
  kHostConfig = 128,
  kContextProfile = 129,
  kSignatures = 174,
  kFeatureToggle = 195,
  kThreshold = 239,
};
constexpr uint32_t kUpdate = 1;
constexpr uint32_t kDelete = 2;

uint32_t ToEngineOperation(uint8_t op) { return op == 1 || op == 2 ? op : 0; }
uint32_t ToEngineAction(uint8_t action) { return action == 1 || action == 2 ? action : 0; }

}  // namespace

IDSMsgCache::IDSMsgCache(IdsStateMutex* stateLock, IDSCacheOwner* app)
    : profiles(new IDSProfile()), signatures(new IDSSignature()), stateLock_(stateLock), app_(app) {}

IDSMsgCache::~IDSMsgCache() { IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "~IDSMsgCache"); }

bool IDSMsgCache::initialize(const std::string& confDir, const std::string& ruleFile, const std::string& sigDumpDir) {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Entry confDir %2, ruleFile %3, sigDumpDir: %4\n", "initialize",
          Outside(confDir), Outside(ruleFile), Outside(sigDumpDir));
  profiles->Initialize(sigDumpDir);
  signatures->Initialize(ruleFile, confDir, sigDumpDir);
  return true;
}

bool IDSMsgCache::ApplyTransaction(std::list<CairnDBUpdateMsg>& updates, bool isFullSync,
                                   std::set<std::string>* deleted) {
  // Pass 1: deletions of the objects whose later updates must not be undone by them.
  for (const auto& r : updates) {
    if (r.operation != kDelete) continue;
    switch (r.objectType) {
      case kFeatureToggle: HandleSecurityFeatureToggleMsg(r); break;
      case kHostConfig: HandleQmClusterHostConfigMsg(r); break;
      case kSignatures: HandleIDSSigMsg(r, deleted); break;
      case kThreshold: HandleThresholdConfigMsg(r); break;
      default: break;
    }
  }
  // Pass 2: rule sections (their tenants serve the rules) and new signature bundles.
  for (const auto& r : updates) {
    if (r.objectType == kRuleSection) {
      IDS_LOG(kLogDebug, "ids: IDSMsgCache:UpdateDesiredState Handling Rule Section message\n");
      HandleRuleSectionMsg(r);
    } else if (r.objectType == kSignatures && r.operation == kUpdate) {
      if (!HandleIDSSigMsg(r, deleted)) return false;
    }
  }
  // Pass 3: everything else.
  for (const auto& r : updates) {
    bool ok = true;
    switch (r.objectType) {
      case kContextProfile: ok = HandleContextProfileMsg(r, isFullSync); break;
      case kBarrier: ok = HandleBarrierMsg(r); break;
      case kRule: HandleRuleMsg(r, isFullSync); break;
      case kRuleSection: break;
      case kHostConfig:
        if (r.operation == kUpdate) ok = HandleQmClusterHostConfigMsg(r);
        break;
      case kFeatureToggle:
        if (r.operation == kUpdate) ok = HandleSecurityFeatureToggleMsg(r);
        break;
      case ObjType::GLOBAL_CONFIG: HandleIdsGlobalConfigMsg(r); break;
      case kSignatures: break;
      case kThreshold:
        if (r.operation == kUpdate) HandleThresholdConfigMsg(r);
        break;
      default:
        IDS_LOG(kLogError, "ids: IDSMsgCache: unexpected cairndb object type %1\n", r.objectType)
            .AddTag("errorCode:IDSERR_BAD_CAIRNDB_OBJECT");
        break;
    }
    if (!ok) return false;
  }
  return true;
}

void IDSMsgCache::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  IDS_LOG(kLogInfo, "ids: IDSMsgCache::%1: Start to update idsMsgCache, fullSync: %2, msgs size: %3\n",
          "UpdateDesiredState", isFullSync, static_cast<unsigned long>(updates.size()));
  bool wake = false;
  bool failed = false;
  enum class Escaped { kNone, kMemory, kStd, kOther } escaped = Escaped::kNone;
  std::string what;
  {
    xal::UniqueLock<IdsStateMutex> lock(*stateLock_);
    if (isFullSync) clearCache();
    if (updates.empty()) return;
    try {
      std::set<std::string> deleted;
      if (!ApplyTransaction(updates, isFullSync, &deleted)) {
        failed = true;
        IDS_LOG(kLogError, "ids: Failed to update idsMsgCache, clear current txn data\n")
            .AddTag("errorCode:IDSERR_UPDATE_CONFIG");
        ClearTxnData();
      } else if (isFullSync || flags != 0) {
        wake = true;
      } else {
        IDS_LOG(kLogInfo, "ids: IDSMsgCache::%1: No relevant config in update, do nothing\n", "UpdateDesiredState");
      }
    } catch (const std::bad_alloc&) {
      escaped = Escaped::kMemory;
    } catch (const std::exception& e) {
      escaped = Escaped::kStd;
      what = e.what();
    } catch (...) {
      escaped = Escaped::kOther;
    }
  }
  if (escaped != Escaped::kNone) {
    if (escaped == Escaped::kMemory) {
      app_->updateRuntimeStatus(1, kIdsOutOfMemoryText);
      KernelMsgAllocFailed();
    }
    if (escaped == Escaped::kStd) {
      IDS_LOG(kLogError, "ids: IDSMsgCache::%1: caught exception: %2\n", "UpdateDesiredState", Outside(what))
          .AddTag("errorCode:IDSERR_INTERNAL");
    } else {
      IDS_LOG(kLogError, "ids: IDSMsgCache::%1: unknown exception, not derieved from std::exception\n",
              "UpdateDesiredState")
          .AddTag("errorCode:IDSERR_INTERNAL");
    }
    failed = true;
  }
  if (failed) {
    app_->updateRuntimeStatus(8001, kIdsConfigFailureText);
    return;
  }
  if (wake) app_->setHasUpdate();
}

uint32_t IDSMsgCache::GetFlags() const {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "GetFlags");
  return flags;
}

void IDSMsgCache::ClearFlags() {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "ClearFlags");
  flags = 0;
}

bool IDSMsgCache::GetOversubscriptionToggle() const {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "GetOversubscriptionToggle");
  return oversubscription;
}

bool IDSMsgCache::GetModifiedProfiles(IdsProfileList* list, bool all) {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "GetModifiedProfiles");
  return profiles->GetModifiedProfiles(list, all);
}

bool IDSMsgCache::GetIdsRules(idps::RuleUpdateMsg* out, bool all) {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "GetIdsRules");
  out->Clear();
  if (!all) {
    out->set_update_type(1);
    if (ruleDiffs.empty()) {
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: Rule diff set empty.\n");
      return false;
    }
    for (const RuleDiff& d : ruleDiffs) {
      const uint32_t op = ToEngineOperation(d.operation);
      if (op == 0) continue;
      const uint32_t action = ToEngineAction(d.action);
      if (action == 0 && op != 2) continue;
      auto* e = out->add_rules();
      e->set_rule_id(d.ruleId);
      if (op != 2) e->set_action(static_cast<int32_t>(action));
      e->set_operation(static_cast<int32_t>(op));
    }
  } else {
    out->set_update_type(2);
    if (rules.empty()) {
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: Rules map empty.\n");
      return false;
    }
    for (const auto& [id, a] : rules) {
      const uint32_t action = ToEngineAction(a);
      if (action == 0) continue;
      auto* e = out->add_rules();
      e->set_rule_id(id);
      e->set_action(static_cast<int32_t>(action));
      e->set_operation(1);
    }
  }
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Rule info being sent: %2\n", "GetIdsRules", out->ShortDebugString());
  ruleDiffs.clear();
  return true;
}

void IDSMsgCache::clearCache() {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "clearCache");
  flags |= kIdsFullPush;
  idsStatus = false;
  oversubscription = false;
  rules.clear();
  ruleDiffs.clear();
  hostConfigId.clear();
  featureToggleId.clear();
  systemSignatureId.clear();
  thresholdConfigId.clear();
  profiles->ClearCache();
  signatures->ClearCache();
}

void IDSMsgCache::ClearTxnData() {
  ruleDiffs.clear();
  profiles->DiscardPending();
}

void IDSMsgCache::listProfiles(std::set<std::string>* ids) {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "listProfiles");
  profiles->ListProfileIds(ids);
}

void IDSMsgCache::listRules(std::map<uint32_t, uint8_t>* out) {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "listRules");
  *out = rules;
}

bool IDSMsgCache::dumpSignatures() {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "dumpSignatures");
  return signatures->DumpSignatures();
}

bool IDSMsgCache::dumpProfile(const std::string& profileId) {
  IDS_LOG(kLogDebug, "ids: IDSMsgCache::%1: Invoked\n", "dumpProfile");
  return profiles->DumpProfile(profileId);
}

}  // namespace Havlo
