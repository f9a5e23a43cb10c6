// The IDS message cache's handlers of context profiles, signature bundles and the threshold
// configuration.
#include "ids/IDSMsgCache.h"

namespace Havlo {

bool IDSMsgCache::HandleContextProfileMsg(const CairnDBUpdateMsg& /*record*/, bool /*isFullSync*/) { return true; }

bool IDSMsgCache::HandleSignatureMsg(const CairnDBUpdateMsg& /*record*/, std::set<std::string>* /*deletedBundles*/) {
  return true;
}

bool IDSMsgCache::HandleThresholdMsg(const CairnDBUpdateMsg& /*record*/) { return true; }

}  // namespace Havlo
