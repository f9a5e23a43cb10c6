// Havlo::IDSMsgCache: the intrusion-detection component of the dispatcher (component 9).
//
// It applies the IDS records of each transaction to the IDS state the app's worker pushes to
// the datapath and the engine: the IDS status, the oversubscription toggle, the IDS rules with
// their pending changes (the rule diff), the last barrier, the tenant contexts of the IDS rule
// sections, and, through its two stores, the profiles and the signature bundles. Every change
// sets a bit of the change flags; after a transaction that changed anything it wakes the app.
//
// Contract: UpdateDesiredState runs on the dispatcher thread and holds the IDS state lock (the
// app's, given to the constructor) for the whole transaction, in three passes (deletions of the
// host configuration, feature toggle, signatures and thresholds; rule sections and new
// signature bundles; everything else). A handler that fails ends the transaction: its pending
// rule and profile changes are dropped, what was applied before stays, status 8001 is reported
// and the app is not woken. Every other member is called by the app with the IDS state lock
// held. The tenant buffers are valid only while the lock is held.
#pragma once

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ids/IDSEngine.h"
#include "ids/IDSProfile.h"
#include "ids/IDSSignature.h"
#include "ids/IdsTenantScope.h"
#include "ostrad/xal/cairndb.pb.h"
#include "ostrad/xal/lcp/idps.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/Logger.h"
#include "statecache/Component.h"

namespace Havlo {

// The IDS state lock: the app's, lent to its cache.
using IdsStateMutex = xal::BasicMutex<boost::mutex>;

// Change flags.
enum : uint32_t {
  kIdsFullPush = 0x1,
  kIdsStatusChanged = 0x2,
  kIdsBarrier = 0x4,
  kIdsProfiles = 0x8,
  kIdsSignatures = 0x10,
  kIdsOversubscription = 0x20,
  kIdsRules = 0x40,
};

// One pending rule change; ordered by rule id, then action, then operation, so that a delete
// (action 0) of a rule comes before an add of it.
struct RuleDiff {
  uint8_t operation = 0;  // 1 add or change, 2 delete
  uint8_t action = 0;     // 0 with a delete, 1 detect, 2 prevent
  uint32_t ruleId = 0;
  bool operator<(const RuleDiff& o) const {
    if (ruleId != o.ruleId) return ruleId < o.ruleId;
    if (action != o.action) return action < o.action;
    return operation < o.operation;
  }
  bool operator==(const RuleDiff&) const = default;
};

// What the cache tells its app.
class IDSCacheOwner {
 public:
  virtual ~IDSCacheOwner() = default;
  virtual void setHasUpdate() = 0;
  virtual void updateRuntimeStatus(uint32_t errorCode, const std::string& message) = 0;
};

inline constexpr const char* kIdsConfigFailureText =
    "failed to process idps config message, to see the failure details, please refer /var/log/xal-syslog.log file on "
    "host";
inline constexpr const char* kIdsOutOfMemoryText = "havlo process on host is out of memory";

class IDSMsgCache : public Component {
 public:
  IDSMsgCache(IdsStateMutex* stateLock, IDSCacheOwner* app);
  ~IDSMsgCache() override;

  bool initialize(const std::string& confDir, const std::string& ruleFile, const std::string& sigDumpDir);
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;

  uint32_t GetFlags() const;
  void ClearFlags();
  bool GetOversubscriptionToggle() const;
  uint64_t GetBarrier() const { return barrier; }
  bool GetModifiedProfiles(IdsProfileList* list, bool all);
  bool GetIdsRules(ostrad::xal::lcp::idps::RuleUpdateMsg* out, bool all);
  void clearCache() XAL_REQUIRES(stateLock_);
  void ClearTxnData() XAL_REQUIRES(stateLock_);
  void listProfiles(std::set<std::string>* ids);
  void listRules(std::map<uint32_t, uint8_t>* out);
  bool dumpSignatures();
  bool dumpProfile(const std::string& profileId);

  // Handlers of one record each.
  bool HandleQmClusterHostConfigMsg(const CairnDBUpdateMsg& record) XAL_REQUIRES(stateLock_);
  bool HandleSecurityFeatureToggleMsg(const CairnDBUpdateMsg& record) XAL_REQUIRES(stateLock_);
  bool HandleBarrierMsg(const CairnDBUpdateMsg& record) XAL_REQUIRES(stateLock_);
  void HandleRuleMsg(const CairnDBUpdateMsg& record, bool isFullSync) XAL_REQUIRES(stateLock_);
  void HandleRuleSectionMsg(const CairnDBUpdateMsg& record) XAL_REQUIRES(stateLock_);
  void HandleIdsGlobalConfigMsg(const CairnDBUpdateMsg& record) XAL_REQUIRES(stateLock_);
  bool HandleContextProfileMsg(const CairnDBUpdateMsg& record, bool isFullSync) XAL_REQUIRES(stateLock_);
  // False for an update whose signatures were not stored; deletes of custom bundles are
  // collected in deletedBundles so that an update of the same id in the transaction is skipped.
  bool HandleIDSSigMsg(const CairnDBUpdateMsg& record, std::set<std::string>* deletedBundles)
      XAL_REQUIRES(stateLock_);
  void HandleThresholdConfigMsg(const CairnDBUpdateMsg& record) XAL_REQUIRES(stateLock_);
  void FillTenantContext(const ostrad::xal::cairndb::TenantContextMsg* context, TenancyContext* out)
      XAL_REQUIRES(stateLock_);
  // Pushes the record's tenant for the scope's life when it has an org, with the debug record
  // "Received <messageName> with Tenant Context".
  void EnterTenant(const ostrad::xal::cairndb::TenantContextMsg& context, const char* messageName,
                   IdsTenantScope* scope) XAL_REQUIRES(stateLock_);

  // State (read by tests under the IDS state lock). Guarded by the IDS state lock, which the app
  // takes by its own name: the analysis cannot see that it is this cache's *stateLock_, so these
  // members and the app's queries above carry no lock attributes; the transaction's own steps do.
  uint32_t flags = 0;
  std::string hostConfigId;
  std::string featureToggleId;
  std::string systemSignatureId;
  std::string thresholdConfigId;
  bool idsStatus = false;
  bool oversubscription = false;
  std::map<uint32_t, uint8_t> rules;
  std::set<RuleDiff> ruleDiffs;
  uint64_t barrier = 0;
  std::unique_ptr<IDSProfile> profiles;
  std::unique_ptr<IDSSignature> signatures;
  std::map<std::string, ostrad::xal::cairndb::TenantContextMsg> sectionTenants;

 private:
  // Passes over the records; false when a handler failed.
  bool ApplyTransaction(std::list<CairnDBUpdateMsg>& updates, bool isFullSync, std::set<std::string>* deleted)
      XAL_REQUIRES(stateLock_);

  IdsStateMutex* const stateLock_;
  IDSCacheOwner* app_;
  // The tenant buffers.
  char orgText_[9] XAL_GUARDED_BY(stateLock_) = {};
  char projectText_[9] XAL_GUARDED_BY(stateLock_) = {};
  char vpcText_[9] XAL_GUARDED_BY(stateLock_) = {};
};

}  // namespace Havlo
