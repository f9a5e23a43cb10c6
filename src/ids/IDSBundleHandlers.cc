// The IDS message cache's handlers of context profiles, signature bundles and the threshold
// configuration.
#include <optional>

#include "ids/IDSMsgCache.h"
#include "ids/IdsLog.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

bool IDSMsgCache::HandleContextProfileMsg(const CairnDBUpdateMsg& record, bool isFullSync) {
  if (record.objectType != 129) return true;
  db::ContextProfileMsg msg;
  if (!msg.ParseFromString(record.propertyValue)) {
    IDS_LOG(kLogError, "ids: IDSMsgCache: Failed to parse IDS Context message\n")
        .AddTag("errorCode:IDSERR_FAIL_PARSE_CAIRNDB");
    return record.operation != 1;
  }
  const std::string profileId = Uuid(msg.id()).ToString();
  IDS_LOG(kLogDebug, "ids: IDSMsgCache: got a context profile msg, op: %1, ID: %2\n", record.operation, profileId);
  if (msg.attributes_size() == 0) {
    IDS_LOG(kLogWarn, "ids: IDSMsgCache: discarding profile %1 as attr size is 0\n", profileId);
    return true;
  }
  // The first value of the last attribute with each key; an attribute without values counts
  // as absent.
  std::optional<std::string> ids;
  std::optional<std::string> pcap;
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
  std::optional<ScopedTenancy> tenant;
  TenancyContext ctx;
  db::TenantContextMsg context;
  if (!record.tenantContext.empty() && context.ParseFromString(record.tenantContext)) {
    FillTenantContext(&context, &ctx);
    if (ctx.org != nullptr) {
      tenant.emplace(&ctx);
      IDS_LOG(kLogDebug, "ids: IDSMsgCache: Received ContextProfileMsg with Tenant Context\n");
    }
  }
  try {
    if (record.operation == 1) {
      if (!pcap) {
        pcap = "false:0:0";
        IDS_LOG(kLogWarn, "ids: IDSMsgCache: issue in profile %1, attr keys contain \"IDS\" but not \"IDS_PCAP\"\n",
                profileId);
      }
      if (!profiles->UpdateProfilePcapInfo(profileId, *pcap)) return false;
      if (ids->empty() || *ids == "[]") {
        *ids = "[0:0:alert]";
        IDS_LOG(kLogWarn, "ids: IDSMsgCache: received idps profile %1 with 0 signature action details\n", profileId);
      }
      if (!profiles->UpdateProfileAttributes(profileId, *ids, isFullSync)) return false;
      flags |= kIdsProfiles;
    } else if (record.operation == 2) {
      if (!profiles->DeleteProfile(profileId)) return false;
      flags |= kIdsProfiles;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    IDS_LOG(kLogWarn, "ids: Caught exception in HandleContextProfileMsg. Ignored.\n");
  }
  return true;
}

bool IDSMsgCache::HandleSignatureMsg(const CairnDBUpdateMsg& /*record*/, std::set<std::string>* /*deletedBundles*/) {
  return true;
}

bool IDSMsgCache::HandleThresholdMsg(const CairnDBUpdateMsg& /*record*/) { return true; }

}  // namespace Havlo
