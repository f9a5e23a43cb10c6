/*
 * Keeps the uplink table in step with the datapath's reports, either one change at a time or by
 * reconciling with a full list, and calls the mirror and span hooks for the changes.
 */
#include "configapp/propconv/hostswitch/Uplinks.h"

#include <set>

#include "runtime/Logger.h"

namespace Havlo {

void UplinkTracker::Update(const UplinkRecord& u, uint32_t op) {
  auto it = uplinks_.find(u.clientName);
  if (op == 1) {
    if (it == uplinks_.end()) {
      HAVLO_LOG(kLogInfo, "Add uplink %1 (alias %2 port %3 switch %4)", Outside(u.clientName), Outside(u.alias),
                Outside(u.portId), Outside(u.switchId));
      uplinks_.emplace(u.clientName, u);
    }
  } else if (it != uplinks_.end()) {
    HAVLO_LOG(kLogInfo, "Delete uplink %1 (alias %2 port %3 switch %4)", Outside(u.clientName), Outside(u.alias),
              Outside(u.portId), Outside(u.switchId));
    uplinks_.erase(it);
  }
  const uint8_t kcpOp = op == 2 ? 2 : 1;
  // The hooks run even when the table did not change, for example on a repeated add. The span
  // update goes out only if the mirror hook returns true.
  if (mirror_ && mirror_(u, op) && span_) span_(u.switchId, kcpOp);
}

void UplinkTracker::FullSync(const std::list<UplinkRecord>& reported) {
  std::set<std::string> added, deleted;
  std::map<std::string, const UplinkRecord*> byName;
  // emplace keeps the first record of a repeated client name, the same one the add loop below
  // stores.
  for (const auto& u : reported) byName.emplace(u.clientName, &u);

  // Entries no report equals in all four fields go first, so a changed uplink is replaced.
  for (auto it = uplinks_.begin(); it != uplinks_.end();) {
    auto r = byName.find(it->first);
    if (r != byName.end() && *r->second == it->second) {
      ++it;
      continue;
    }
    // Copied because the log, the deleted set and the mirror hook need the record around and after
    // the erase.
    const UplinkRecord old = it->second;
    HAVLO_LOG(kLogInfo, "Delete uplink %1 (alias %2 port %3 switch %4) during full sync", Outside(old.clientName),
              Outside(old.alias), Outside(old.portId), Outside(old.switchId));
    deleted.insert(old.switchId);
    it = uplinks_.erase(it);
    if (mirror_) mirror_(old, 2);
  }
  for (const auto& u : reported) {
    if (uplinks_.count(u.clientName)) continue;
    HAVLO_LOG(kLogInfo, "Add uplink %1 (alias %2 port %3 switch %4) during full sync", Outside(u.clientName),
              Outside(u.alias), Outside(u.portId), Outside(u.switchId));
    uplinks_.emplace(u.clientName, u);
    added.insert(u.switchId);
    if (mirror_) mirror_(u, 1);
  }
  if (!span_) return;
  // Deletes precede adds, so a switch in both sets gets 2 and then 1 and ends with its span
  // properties set. The sets limit this to one call per switch and operation, and the mirror
  // hook's answer is not consulted here.
  for (const auto& s : deleted) span_(s, 2);
  for (const auto& s : added) span_(s, 1);
}

}  // namespace Havlo
