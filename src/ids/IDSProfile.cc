#include "ids/IDSProfile.h"

#include "ids/IdsLog.h"
#include "ostrad/xal/lcp/idps.pb.h"

namespace Havlo {

IDSProfile::~IDSProfile() { IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked\n", "~IDSProfile"); }

void IDSProfile::Initialize(const std::string& dumpDir) {
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked\n", "Initialize");
  _profileDumpDir = dumpDir;
  _profilesMap.clear();
  _modifiedProfiles.clear();
}

void IDSProfile::ClearCache() {
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked\n", "ClearCache");
  _profilesMap.clear();
  _modifiedProfiles.clear();
}

bool IDSProfile::GetModifiedProfiles(IdsProfileList* out, bool /*all*/) {
  if (_modifiedProfiles.empty()) return false;
  out->splice(out->end(), _modifiedProfiles);
  return true;
}

void IDSProfile::DiscardPending() { _modifiedProfiles.clear(); }

void IDSProfile::ListProfileIds(std::set<std::string>* ids) const {
  for (const auto& [id, map] : _profilesMap) ids->insert(id);
}

void IDSProfile::DumpProfile(const std::string& /*profileId*/) {}

}  // namespace Havlo
