// The IDS message cache's handlers of host configuration, feature toggle, barrier, rule, rule
// section and global configuration records.
#include <optional>

#include "ids/IDSMsgCache.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "ids/IdsLog.h"
#include "ids/IdsTenantScope.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr const char* kParseTag = "errorCode:IDSERR_FAIL_PARSE_CAIRNDB";
// Compared with record.operation. Any other value is handled differently by each handler: host
// configuration and toggle records change nothing and return true, a barrier is refused, and a
// rule section is stored as if it were an update.
constexpr uint32_t kUpdate = 1;
constexpr uint32_t kDelete = 2;

}  // namespace

// The pointers put into out refer to the member buffers orgText_, projectText_ and vpcText_, not
// to the message. They outlive this call, but the next call overwrites the text behind them.
void IDSMsgCache::FillTenantContext(const db::TenantContextMsg* context, TenancyContext* out) {
  // Keeps at most 8 bytes plus the terminator, so each buffer needs room for 9: "0a1b2c3d-4e5f"
  // becomes "0a1b2c3d". An absent field gives null, while a present but empty one gives a pointer
  // to "".
  const auto fill = [](bool has, const std::string& value, char* buf) -> const char* {
    buf[0] = '\0';
    if (!has) return nullptr;
    const size_t n = std::min<size_t>(value.size(), 8);
    value.copy(buf, n);
    buf[n] = '\0';
    return buf;
  };
  // Stands in for a null context, so that all three fields come out as null. It must live as long
  // as the reference c below.
  const db::TenantContextMsg empty;
  const db::TenantContextMsg& c = context != nullptr ? *context : empty;
  out->org = fill(c.has_org(), c.org(), orgText_);
  out->proj = fill(c.has_project(), c.project(), projectText_);
  out->vpc = fill(c.has_vpc(), c.vpc(), vpcText_);
}

// The scope object belongs to the caller, so it lasts beyond this call, to the end of the block
// that handles the record.
void IDSMsgCache::EnterTenant(const db::TenantContextMsg& context, const char* messageName, IdsTenantScope* scope) {
  TenancyContext ctx;
  FillTenantContext(&context, &ctx);
  scope->Enter(ctx);
  if (scope->Entered()) {
    IDS_LOG(kLogDebug, "ids: IDSMsgCache: Received %1 with Tenant Context\n", messageName);
  }
}

// Returns false only for an update that cannot be parsed. A record of another type, an ignored one
// and an unparsable delete all return true, with the state left as it was.
bool IDSMsgCache::HandleQmClusterHostConfigMsg(const CairnDBUpdateMsg& record) {
  if (record.objectType != ObjType::QM_CLUSTER_HOST_CONFIG) return true;
  const std::string id = UuidBytesToString(record.objectId);
  IDS_LOG(kLogTrace, "ids: IDSMsgCache: got qm cluster host cfg msg: op %1, ID: %2\n", record.operation, id);
  db::QmClusterHostConfigMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Failed to parse host cfg message\n").AddTag(kParseTag);
    return record.operation != kUpdate;
  }
  if (record.operation == kDelete) {
    // Only the configuration stored last can switch the status off. After updates for A and then
    // B, a late delete of A is ignored, because hostConfigId already holds B.
    if (id == hostConfigId) {
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: Deleting qm host config, msgID: %1\n", hostConfigId);
      idsStatus = false;
      flags |= kIdsStatusChanged;
      hostConfigId.clear();
    } else {
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: Ignore deleting host cfg as ID mismatch stored ID: %1, recv msg ID: %2\n",
              hostConfigId, id);
    }
    return true;
  }
  // An absent or zero mode leaves both the stored ID and the status alone. Mode 1 gives false and
  // any other value true; the change flag is raised only if that differs from idsStatus, though
  // the ID is stored either way.
  if (record.operation == kUpdate && msg.has_ids_mode() && msg.ids_mode() != 0) {
    hostConfigId = id;
    const bool status = msg.ids_mode() != 1;
    if (status != idsStatus) {
      idsStatus = status;
      flags |= kIdsStatusChanged;
    }
    IDS_LOG(kLogInfo, "ids: IDSMsgCache: Update qm host cfg, ids status: %1, ID: %2\n", idsStatus, hostConfigId);
  }
  return true;
}

// Writes the same idsStatus as HandleQmClusterHostConfigMsg, so whichever record is handled last
// decides it. The stored IDs are separate: deleting a toggle is checked against featureToggleId
// only.
bool IDSMsgCache::HandleSecurityFeatureToggleMsg(const CairnDBUpdateMsg& record) {
  if (record.objectType != ObjType::SECURITY_FEATURE_TOGGLE) return true;
  const std::string id = UuidBytesToString(record.objectId);
  IDS_LOG(kLogTrace, "ids: IDSMsgCache: got SecurityFeatureToggleMsg: op %1, ID: %2\n", record.operation, id);
  db::SecurityFeatureToggleMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Failed to parse SecurityFeatureToggleMsg\n").AddTag(kParseTag);
    return record.operation != kUpdate;
  }
  try {
    IdsTenantScope tenant;
    if (msg.has_tenant_context()) EnterTenant(msg.tenant_context(), "SecurityFeatureToggleMsg", &tenant);
    if (record.operation == kDelete) {
      if (id == featureToggleId) {
        IDS_LOG(kLogInfo, "ids: IDSMsgCache: Deleting SecurityFeatureToggleMsg, msgID: %1\n", featureToggleId);
        idsStatus = false;
        flags |= kIdsStatusChanged;
        featureToggleId.clear();
      } else {
        IDS_LOG(kLogInfo,
                "ids: IDSMsgCache: Ignore delete SecurityFeatureToggleMsg as ID mismatch stored ID: %1, recv msg ID: "
                "%2\n",
                featureToggleId, id);
      }
    } else if (record.operation == kUpdate) {
      // Starts as false, so an update with no usable entry of feature type 4 switches the status
      // off. An entry lacking its type or enabled field is skipped, and the first complete match
      // wins.
      bool status = false;
      for (const auto& f : msg.features()) {
        if (f.has_feature_type() && f.has_enabled() && f.feature_type() == 4) {
          status = f.enabled();
          break;
        }
      }
      featureToggleId = id;
      if (status != idsStatus) {
        idsStatus = status;
        flags |= kIdsStatusChanged;
      }
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: Update SecurityFeatureToggleMsg, ids status: %1, ID: %2\n", idsStatus,
              featureToggleId);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on to the caller; every other exception is logged and the
    // record counts as handled, keeping whatever was changed before the throw.
    throw;
  } catch (...) {
    IDS_LOG(kLogWarn, "ids: Caught exception in HandleSecurityFeatureToggleMsg. Ignored.\n");
  }
  return true;
}

// Stricter than the other handlers that return a result: any operation but an update is refused,
// as is a message that cannot be parsed. A later barrier replaces the number of an earlier one.
bool IDSMsgCache::HandleBarrierMsg(const CairnDBUpdateMsg& record) {
  if (record.objectType != ObjType::BARRIER) return true;
  if (record.operation != kUpdate) {
    IDS_LOG(kLogWarn, "ids: IDSMsgCache: unexpected barrier update type: %1\n", record.operation);
    return false;
  }
  db::BarrierMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: Unable to parse the cairndb barrier\n").AddTag(kParseTag);
    return false;
  }
  IDS_LOG(kLogInfo, "ids: IDSMsgCache: Updating cairndb barrier: %1, ID: %2\n", Outside(msg.ShortDebugString()),
          UuidBytesToString(record.objectId));
  flags |= kIdsBarrier;
  barrier = msg.barrier_number();
  return true;
}

// Keeps rules, a map from rule ID to action, and records the changes in ruleDiffs. Nothing is
// returned, so a rejected record shows only in the log.
void IDSMsgCache::HandleRuleMsg(const CairnDBUpdateMsg& record, bool isFullSync) {
  if (record.objectType != ObjType::RULE) return;
  db::RuleMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: Failed to parse the cairndb rule\n").AddTag(kParseTag);
    return;
  }
  if (!msg.has_rule_id() || !msg.has_type()) {
    IDS_LOG(kLogWarn, "ids: IDSMsgCache: rule missing type, ID or action, return\n");
    return;
  }
  if (msg.type() != db::RULE_TYPE_IDS) return;
  try {
    // The key is the serialized section ID, the same form HandleRuleSectionMsg stores. A section
    // not yet known gets an empty entry here, which makes all tenant fields null; a section record
    // arriving later does not revisit the rule.
    const db::TenantContextMsg& section = sectionTenants[msg.section_id().SerializeAsString()];
    TenancyContext ctx;
    FillTenantContext(&section, &ctx);
    // Records a removal only if the rule was held, so a repeated delete adds no diff and raises no
    // flag. Unlike additions, removals are recorded during a full sync too.
    const auto removed = [&] {
      if (rules.erase(msg.rule_id()) != 0) {
        ruleDiffs.insert(RuleDiff{2, 0, msg.rule_id()});
        flags |= kIdsRules;
      }
    };
    // Tested before the operation, so an update that carries activation 0 also removes the rule.
    if (msg.ids_activation() == 0) return removed();
    IDS_LOG(kLogDebug, "ids: IDSMsgCache: got a rule, type: %1, op: %2, ID: %3\n", static_cast<int>(msg.type()),
            record.operation, UuidBytesToString(record.objectId));
    if (record.operation == kDelete) return removed();
    IdsTenantScope tenant;
    tenant.Enter(ctx);
    if (!msg.has_action() || record.operation != kUpdate) {
      IDS_LOG(kLogWarn, "ids: IDSMsgCache: rule missing action or wrong op, return\n");
      return;
    }
    // Zero means no supported action was found. Such an update is dropped, and a rule already
    // stored keeps its earlier action.
    uint8_t action = 0;
    if (msg.action() == db::RULE_ACTION_DETECT) action = 1;
    if (msg.action() == db::RULE_ACTION_DETECT_PREVENT) action = 2;
    if (action == 0) {
      IDS_LOG(kLogWarn, "ids: IDSMsgCache: unsupported action %1\n", static_cast<int>(msg.action()));
      return;
    }
    // Repeating the stored action is no change. With rule 1001 held as 1, another detect update
    // stops here, while a detect-prevent update stores 2 and, outside a full sync, adds the diff
    // {1, 2, 1001}.
    auto it = rules.find(msg.rule_id());
    if (it != rules.end() && it->second == action) {
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: not updating rule: %1, action: %2\n", msg.rule_id(),
              static_cast<int>(msg.action()));
      return;
    }
    rules[msg.rule_id()] = action;
    // A full sync still fills the map and raises the flag, but leaves no diff for each rule added
    // or changed.
    if (!isFullSync) ruleDiffs.insert(RuleDiff{1, action, msg.rule_id()});
    flags |= kIdsRules;
    IDS_LOG(kLogInfo, "ids: IDSMsgCache: updating rule: %1, action: %2 in map\n", msg.rule_id(),
            static_cast<int>(msg.action()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    IDS_LOG(kLogWarn, "ids: Caught exception in HandleRuleMsg. Ignored.\n");
  }
}

// Maintains the tenant contexts that HandleRuleMsg looks up. Deleting a section drops only its
// context; rules already stored under it stay.
void IDSMsgCache::HandleRuleSectionMsg(const CairnDBUpdateMsg& record) {
  if (record.objectType != ObjType::RULE_SECTION) {
    IDS_LOG(kLogWarn, "ids: IDSMsgCache:HandleRuleSectionMsg objectType is not RULE_SECTION\n");
    return;
  }
  db::RuleSectionMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: Failed to parse the cairndb rule\n").AddTag(kParseTag);
    return;
  }
  if (msg.type() != 5) {
    IDS_LOG(kLogDebug, "ids: IDSMsgCache:HandleRuleSectionMs: rule section is not of type IDS. Skipping\n");
    return;
  }
  IDS_LOG(kLogInfo, "ids: IDSMsgCache:HandleRuleSectionMsg got a ids rule section, op: %1, ID: %2\n",
          record.operation, UuidBytesToString(record.objectId));
  const std::string key = msg.id().SerializeAsString();
  if (record.operation == kDelete) {
    if (sectionTenants.erase(key) != 0) {
      IDS_LOG(kLogInfo, "ids: IDSMsgCache:HandleRuleSectionMsg erased Section with ID: %1\n",
              Uuid(msg.id()).ToString());
    }
    return;
  }
  // Without a tenant context the record changes nothing, and an entry stored earlier for this
  // section remains.
  if (msg.has_tenant_context()) {
    sectionTenants[key] = msg.tenant_context();
    IDS_LOG(kLogDebug, "ids: IDSMsgCache:HandleRuleSectionMsg Adding a Section with ID: %1\n",
            Uuid(msg.id()).ToString());
  }
}

// The operation is not examined: any record that parses and carries the IDS part is applied.
void IDSMsgCache::HandleIdsGlobalConfigMsg(const CairnDBUpdateMsg& record) {
  if (record.objectType != ObjType::GLOBAL_CONFIG) return;
  IDS_LOG(kLogDebug, "ids: IDSMsgCache: got a global config message\n");
  db::GlobalConfigMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: Failed to parse Global Config message\n").AddTag(kParseTag);
    return;
  }
  if (!msg.has_ids_global_config()) {
    IDS_LOG(kLogTrace, "ids: IDSMsgCache: ids global config absent from message\n");
    return;
  }
  try {
    const db::IdsGlobalConfigMsg& ids = msg.ids_global_config();
    IdsTenantScope tenant;
    if (ids.has_tenant_context()) EnterTenant(ids.tenant_context(), "IdsGlobalConfigMsg", &tenant);
    if (ids.has_oversubscription()) {
      // Only the value 2 gives false; 1, for example, gives true. The flag below is raised even if
      // the value is unchanged, whereas a message without the field keeps the previous setting and
      // raises nothing.
      oversubscription = ids.oversubscription() != 2;
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: ids oversubscription value: %1\n", oversubscription);
      flags |= kIdsOversubscription;
    } else {
      IDS_LOG(kLogWarn, "ids: IDSMsgCache: ids global cfg does not contain oversubscription toggle info\n");
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    IDS_LOG(kLogWarn, "ids: Caught exception in IdsGlobalConfigMsg. Ignored.\n");
  }
}

}  // namespace Havlo
