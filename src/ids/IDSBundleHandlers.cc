// The IDS message cache's handlers of context profiles, signature bundles and the threshold
// configuration.
#include <new>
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
constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";
// These are the operation codes compared with record.operation. HandleContextProfileMsg compares
// with the bare numbers 1 and 2 instead, so a change here has to be made there too.
constexpr uint32_t kUpdate = 1;
constexpr uint32_t kDelete = 2;

}  // namespace

// Returns false when the record could not be applied and true when it was applied or deliberately
// skipped. A record of another object type counts as skipped, so records of mixed types can be
// passed in.
bool IDSMsgCache::HandleContextProfileMsg(const CairnDBUpdateMsg& record, bool isFullSync) {
  if (record.objectType != ObjType::CONTEXT_PROFILE) return true;
  db::ContextProfileMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Failed to parse IDS Context message\n")
        .AddTag("errorCode:IDSERR_FAIL_PARSE_CAIRNDB");
    // Only an unreadable update fails. An unreadable record with another operation counts as
    // handled and leaves the profile store as it was.
    return record.operation != 1;
  }
  const std::string profileId = Uuid(msg.id()).ToString();
  IDS_LOG(kLogDebug, "ids: IDSMsgCache: got a context profile msg, op: %1, ID: %2\n", record.operation, profileId);
  // This check and the one for the "IDS" key come before the operation is looked at, so a delete
  // too must carry an "IDS" attribute with a value to reach DeleteProfile.
  if (msg.attributes_size() == 0) {
    IDS_LOG(kLogWarn, "ids: IDSMsgCache: discarding profile %1 as attr size is 0\n", profileId);
    return true;
  }
  // The first value of the last attribute with each key; an attribute without values counts
  // as absent.
  std::optional<std::string> ids;
  std::optional<std::string> pcap;
  // For example, "IDS" with values x and y, then "IDS" with no values, then "IDS" with z leaves
  // ids at z; without the last one it would be x.
  for (const auto& a : msg.attributes()) {
    if (a.values_size() == 0) continue;
    if (a.key() == "IDS") ids = a.values(0).text();
    if (a.key() == "IDS_PCAP") pcap = a.values(0).text();
  }
  if (!ids) {
    IDS_LOG(kLogDebug, "ids: IDSMsgCache: discarding profile %1 as attr keys do not contain \"IDS\"\n", profileId);
    return true;
  }
  // The profile's tenant context comes with the record.
  IdsTenantScope tenant;
  db::TenantContextMsg context;
  // The context is optional: when it is empty or does not parse, the profile is still processed,
  // just without entering a tenant.
  if (!record.tenantContext.empty() && context.ParseFromString(record.tenantContext)) {
    EnterTenant(context, "ContextProfileMsg", &tenant);
  }
  try {
    if (record.operation == 1) {
      if (!pcap) {
        pcap = "false:0:0";
        IDS_LOG(kLogWarn, "ids: IDSMsgCache: issue in profile %1, attr keys contain \"IDS\" but not \"IDS_PCAP\"\n",
                profileId);
      }
      if (!profiles->UpdateProfilePcapInfo(profileId, *pcap)) return false;
      // An empty list is replaced by one default entry, so UpdateProfileAttributes is not handed
      // an empty string or "[]".
      if (ids->empty() || *ids == "[]") {
        *ids = "[0:0:alert]";
        IDS_LOG(kLogWarn, "ids: IDSMsgCache: received idps profile %1 with 0 signature action details\n", profileId);
      }
      if (!profiles->UpdateProfileAttributes(profileId, *ids, isFullSync)) return false;
      // The flag is raised only after both updates succeeded. If the second one fails, the capture
      // info has already been passed to the store, but no change is announced.
      flags |= kIdsProfiles;
    } else if (record.operation == 2) {
      if (!profiles->DeleteProfile(profileId)) return false;
      flags |= kIdsProfiles;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory must reach the caller. Without this clause the catch-all below would
    // swallow it and report the record as handled.
    throw;
  } catch (...) {
    IDS_LOG(kLogWarn, "ids: Caught exception in HandleContextProfileMsg. Ignored.\n");
  }
  return true;
}

// deletedBundles belongs to the caller and carries state from one call to the next: a delete adds
// its ID, and a later custom bundle update with that ID is skipped. The order matters, since an
// update that comes before the delete is stored first and then removed.
bool IDSMsgCache::HandleIDSSigMsg(const CairnDBUpdateMsg& record, std::set<std::string>* deletedBundles) {
  if (record.objectType != ObjType::IDS_SIGNATURES) return true;
  const std::string id = UuidBytesToString(record.objectId);
  IDS_LOG(kLogDebug, "ids: IDSMsgCache: got a IDS Signature msg, op: %1, ID: %2\n", record.operation, id);
  db::IdsSignaturesMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Failed to parse IDS Signature message\n").AddTag(kParseTag);
    return record.operation != kUpdate;
  }
  if (record.operation == kDelete) {
    // A delete names only an ID, so the ID remembered when the system signatures were stored tells
    // them from a custom bundle. ClearSystemSignatures can throw, and no try block covers this
    // call; the exception then leaves the handler with the flag not raised and the ID kept, so a
    // repeated delete still matches.
    if (id == systemSignatureId) {
      signatures->ClearSystemSignatures();
      flags |= kIdsSignatures;
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: cleared IDS system signatures, ID: %1\n", id);
      systemSignatureId.clear();
      return true;
    }
    // The ID is noted before the removal is tried, so a later update is skipped even if no such
    // bundle was found.
    deletedBundles->insert(id);
    if (signatures->RemoveCustomSignatures(id)) {
      flags |= kIdsSignatures;
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: cleared IDS custom signatures, ID: %1\n", id);
      return true;
    }
    IDS_LOG(kLogInfo, "ids: IDSMsgCache: failed to clear IDS custom signatures, msgID (%1) missing in cache\n", id);
    return false;
  }
  if (record.operation != kUpdate) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Unknown op: %1 in IDS Sign msg\n", record.operation).AddTag(kInternal);
    return true;
  }
  // A signature list takes precedence: a message that also holds a bundle never gets to the bundle
  // branches, because this block always returns.
  if (msg.has_signature_list()) {
    const bool ok = signatures->DecompressAndParseSignatures(msg.signature_list());
    if (ok) {
      flags |= kIdsSignatures;
      systemSignatureId = id;
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: stored IDS Signatures, ID: %1\n", id);
    }
    // A classification file not written fails the record as its signatures would.
    if (msg.has_classification_config() && !signatures->StoreClassificationConfig(msg.classification_config()))
      return false;
    return ok;
  }
  IdsTenantScope tenant;
  if (msg.has_tenant_context()) EnterTenant(msg.tenant_context(), "IdsSignaturesMsg", &tenant);
  try {
    if (msg.has_system_bundle()) {
      const bool ok = signatures->StoreSignatureBundle(msg.system_bundle(), true, id);
      if (ok) {
        flags |= kIdsSignatures;
        systemSignatureId = id;
        IDS_LOG(kLogInfo, "ids: IDSMsgCache: stored IDS tgz signatures, ID: %1\n", id);
      }
      // The classification text is stored even when the bundle failed. If the bundle succeeded and
      // this write fails, the record fails, but the flag and the new system ID stay set.
      if (msg.has_classification_config() && !signatures->StoreClassificationConfig(msg.classification_config()))
        return false;
      return ok;
    }
    if (msg.has_custom_bundle()) {
      if (deletedBundles->count(id) != 0) {
        IDS_LOG(kLogInfo,
                "ids: IDSMsgCache: ignore processing delete and update for same sig bundle: %1 in this transaction\n",
                id);
        return true;
      }
      const bool ok = signatures->StoreSignatureBundle(msg.custom_bundle(), false, id);
      if (ok) flags |= kIdsSignatures;
      return ok;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The scope is declared outside the try block, so it still exists here and can be left before
    // the warning is logged.
    tenant.Leave();
    IDS_LOG(kLogWarn, "ids: Caught exception in HandleIDSSigMsg. Ignored.\n");
    return true;
  }
  return true;
}

// Nothing is returned, so parse and storage failures show only in the log and in the flag that
// stays unset.
void IDSMsgCache::HandleThresholdConfigMsg(const CairnDBUpdateMsg& record) {
  if (record.objectType != ObjType::IDS_THRESHOLD_CONFIG) return;
  db::IdsThresholdConfigMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: Failed to parse threshold config message\n").AddTag(kParseTag);
    return;
  }
  const std::string id = UuidBytesToString(record.objectId);
  IDS_LOG(kLogDebug, "ids: IDSMsgCache: got a threshold config msg, op: %1, ID: %2\n", record.operation, id);
  if (record.operation == kDelete) {
    // Only the configuration stored last can be cleared. If A was stored and then B, a late delete
    // of A is ignored and B stays in force.
    if (id != thresholdConfigId) return;
    signatures->ClearThresholdConfig();
    flags |= kIdsSignatures;
    IDS_LOG(kLogInfo, "ids: IDSMsgCache: cleared threshold config, ID: %1\n", id);
    thresholdConfigId.clear();
    return;
  }
  if (record.operation != kUpdate) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Unknown op: %1 in threshold config msg\n", record.operation)
        .AddTag(kInternal);
    return;
  }
  if (!msg.has_threshold_bundle()) {
    IDS_LOG(kLogTrace, "ids: IDSMsgCache: threshold config absent from message\n");
    return;
  }
  IdsTenantScope tenant;
  if (msg.has_tenant_context()) EnterTenant(msg.tenant_context(), "IdsThresholdConfigMsg", &tenant);
  try {
    // The ID changes only on success. After a failed store it still names the earlier
    // configuration, whose delete is therefore still honoured.
    if (signatures->StoreThresholdBundle(msg.threshold_bundle())) {
      flags |= kIdsSignatures;
      thresholdConfigId = id;
      IDS_LOG(kLogInfo, "ids: IDSMsgCache: stored threshold config file, ID: %1\n", id);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    IDS_LOG(kLogWarn, "ids: Caught exception in HandleThresholdConfigMsg. Ignored.\n");
  }
}

}  // namespace Havlo
