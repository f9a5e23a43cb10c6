// The state of one DfwMsgCache::UpdateDesiredState call: what its records will change, kept
// apart from the cache until the whole transaction has been collected.
//
// Contract: private to the message cache's update; local to one call on the dispatcher thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dfw/DfwMsgCache.h"

namespace Havlo {

using DfwPendingMap = std::map<std::string, std::unique_ptr<ostrad::xal::firewall::LcpFirewallMsg>>;
using DfwPendingRelations = std::map<std::string, std::unique_ptr<ostrad::xal::cairndb::EntityGroupRelationMsg>>;

// The settings of a batch. The feature bits, the packet-log rate limit and the transport node's
// id are written to the cache only when the whole batch was collected; whether a setting
// changed is the difference between the batch's last word and what the cache holds.
struct DfwMsgCache::PendingSettings {
  uint64_t barrier = 0;
  bool globalConfigSeen = false;
  uint32_t mpVersionMajor = 0;
  uint32_t mpVersionMinor = 0;
  bool fastPath = true;
  bool macsetOptimization = false;
  uint32_t startFlags = 0;  // the feature word when the batch began
  uint32_t flags = 0;       // the feature word as the batch's records leave it
  uint32_t startPacketLogRateLimit = 0;
  std::optional<uint32_t> packetLogRateLimit;
  std::optional<std::string> transportNodeId;

  bool IdfwChanged() const { return ((flags ^ startFlags) & kDfwFeatureIdfw) != 0; }
  bool IdsChanged() const { return ((flags ^ startFlags) & kDfwFeatureIds) != 0; }
  bool PacketLogChanged() const { return packetLogRateLimit && *packetLogRateLimit != startPacketLogRateLimit; }
};

struct DfwMsgCache::Batch {
  DfwPendingMap ruleAdds, ruleRemovals;
  DfwPendingMap sectionAdds, sectionRemovals;
  DfwPendingMap containerAdds, containerRemovals;  // containers and context profiles
  DfwPendingMap chunkAdds, chunkRemovals;
  DfwPendingRelations relationAdds, relationRemovals;
  bool dfwDisabled = false;
  bool siDisabled = false;
  std::set<std::string> dfwVifs;
  std::set<std::string> siVifs;
  bool dfwSpanUpdated = false;
  bool siSpanUpdated = false;
  // The category tables as the batch's DFW config spans leave them.
  DfwCategoryMap categories;
  DfwBucketList buckets;
  PendingSettings settings;

  bool HasObjectChanges() const {
    return !ruleAdds.empty() || !ruleRemovals.empty() || !sectionAdds.empty() || !sectionRemovals.empty() ||
           !containerAdds.empty() || !containerRemovals.empty() || !chunkAdds.empty() || !chunkRemovals.empty() ||
           !relationAdds.empty() || !relationRemovals.empty();
  }
};

}  // namespace Havlo
