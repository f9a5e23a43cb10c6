// Havlo::IDSProfile: the profile store of the IDS message cache: each profile's SID-to-action
// map and capture settings, the pending change messages for the engine, full snapshots and
// dump files.
//
// Contract: owned by the message cache; every member is called with the IDS state lock held.
// The attribute texts are outside input: the conversions of their numbers throw
// std::invalid_argument or std::out_of_range, which the cache's handler catches.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "ids/IDSEngine.h"

namespace Havlo {

struct ProfilePcapInfo {
  uint32_t byteCount = 0;
  uint32_t packetCount = 0;
  bool enabled = false;
  bool operator==(const ProfilePcapInfo&) const = default;
};

class IDSProfile {
 public:
  using SidMap = std::unordered_map<uint32_t, uint8_t>;

  IDSProfile() = default;
  ~IDSProfile();

  void Initialize(const std::string& dumpDir);
  void ClearCache();
  bool UpdateProfilePcapInfo(const std::string& profileId, const std::string& pcapAttr);
  bool UpdateProfileAttributes(const std::string& profileId, const std::string& idsAttr, bool fullSync);
  bool DeleteProfile(const std::string& profileId);
  // The pending changes (fullSync false) or a full snapshot (true); false when there is
  // nothing to send.
  bool GetModifiedProfiles(IdsProfileList* out, bool fullSync);
  // Drops the pending change messages (a failed transaction).
  void DiscardPending();
  void ListProfileIds(std::set<std::string>* ids) const;
  // Writes the profile's dump file (neither the directory nor the file followed when a link);
  // false, after an error record, when the file is refused. A profile or directory that is not
  // there is logged and answers true, as a dump request always has.
  bool DumpProfile(const std::string& profileId);
  bool DumpProfileToFile(const std::string& profileId, const std::string& dir);
  static uint32_t ToSignInfoAction(uint8_t code);

  const std::unordered_map<std::string, SidMap>& profiles() const { return _profilesMap; }
  const std::unordered_map<std::string, ProfilePcapInfo>& pcapInfo() const { return _pcapInfoMap; }
  size_t pendingCount() const { return _modifiedProfiles.size(); }

 private:
  std::string _profileDumpDir;
  IdsProfileList _modifiedProfiles;
  std::unordered_map<std::string, SidMap> _profilesMap;
  std::unordered_map<std::string, ProfilePcapInfo> _pcapInfoMap;
};

// "[...]" -> "..."; any other text as it is.
std::string IdsBracketed(const std::string& text);
// An unsigned 32-bit decimal number the way strtoul reads it: leading white space skipped,
// trailing text ignored; throws std::invalid_argument without digits, std::out_of_range above
// 4294967295.
uint32_t IdsToU32(const std::string& text);

}  // namespace Havlo
