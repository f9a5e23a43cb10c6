// Havlo::IDSProfile: the profile store of the IDS message cache: each profile's SID-to-action
// map and capture settings, the pending change messages for the engine, full snapshots and
// dumps.
//
// Contract: owned by the message cache; every member is called with the IDS state lock held.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "ids/IDSEngine.h"

namespace Havlo {

class IDSProfile {
 public:
  IDSProfile() = default;
  ~IDSProfile();

  void Initialize(const std::string& dumpDir);
  void ClearCache();
  // The pending changes (all false) or a full snapshot (all true); false when there is nothing
  // to send.
  bool GetModifiedProfiles(IdsProfileList* out, bool all);
  // Drops the pending change messages (a failed transaction).
  void DiscardPending();
  void ListProfileIds(std::set<std::string>* ids) const;
  void DumpProfile(const std::string& profileId);

 private:
  std::string _profileDumpDir;
  IdsProfileList _modifiedProfiles;
  std::unordered_map<std::string, std::unordered_map<uint32_t, uint8_t>> _profilesMap;
};

}  // namespace Havlo
