#include "lattix/ProtocolVersion.h"

#include "lattix/LattixLog.h"

namespace xal::Lattix {

ProtocolVersion::ProtocolVersion(uint32_t major, uint32_t minor) : current_(VersionMsg(major, minor)) {
  runtimeVersions_.max_load_factor(1.0f);
  LX_LOG(kLxInfo, "Set current protocol major version %u, minor version %u.", major, minor);
  supported_.emplace_back(current_, VersionTypeOf(major, minor));
  if (!(major == 1 && minor == 0)) {
    LX_LOG(kLxInfo, "Add support protocol major version %u, minor version %u.", 1u, 0u);
    supported_.emplace_back(VersionMsg(1, 0), VERSION_1_0);
  }
}

uint32_t ProtocolVersion::VersionTypeOf(uint32_t major, uint32_t minor) {
  if (major == 1 && minor == 0) return VERSION_1_0;
  if (major == 1 && minor == 1) return VERSION_1_1;
  return VERSION_INVALID;
}

ostrad::xal::ProductVersionMsg ProtocolVersion::VersionMsg(uint32_t major, uint32_t minor) {
  ostrad::xal::ProductVersionMsg m;
  m.set_major_version(major);
  m.set_minor_version(minor);
  m.set_update_version(0);
  m.set_patch_version(0);
  m.set_build_tag("0");
  m.set_build_number(0);
  return m;
}

std::string ProtocolVersion::VersionTypeName(uint32_t type) {
  switch (type) {
    case VERSION_1_0: return "VERSION_1_0";
    case VERSION_1_1: return "VERSION_1_1";
    default: return "VERSION_INVALID";
  }
}

void ProtocolVersion::SupportedVersionsText(std::string& out) const {
  for (const auto& [msg, type] : supported_) out += msg.DebugString() + "/";
}

bool ProtocolVersion::FindCompatible(const ostrad::xal::ProductVersionMsg& peer,
                                     ostrad::xal::ProductVersionMsg* negotiated, uint32_t* type) const {
  const std::string bytes = peer.SerializeAsString();
  for (const auto& [msg, t] : supported_) {
    if (msg.SerializeAsString() != bytes) continue;
    LX_LOG(kLxInfo, "Validate protocol successfully with major version %u, minor version %u.", msg.major_version(),
           msg.minor_version());
    *type = t;
    *negotiated = msg;
    return true;
  }
  *type = VERSION_NONE;
  return false;
}

void ProtocolVersion::SetRuntimeVersion(const std::string& endpoint, uint32_t type) {
  xal::LockGuard lock(lock_);
  auto it = runtimeVersions_.find(endpoint);
  if (it != runtimeVersions_.end()) {
    LX_LOG(kLxInfo, "Update existed runtime version with endpoint %s and type %d", Text(endpoint).c_str(),
           static_cast<int>(type));
    it->second = type;
    return;
  }
  LX_LOG(kLxInfo, "Add runtime version with endpoint %s and type %d", Text(endpoint).c_str(), static_cast<int>(type));
  runtimeVersions_.emplace(endpoint, type);
}

uint32_t ProtocolVersion::GetRuntimeVersion(const std::string& endpoint) {
  xal::LockGuard lock(lock_);
  auto it = runtimeVersions_.find(endpoint);
  if (it == runtimeVersions_.end()) {
    LX_LOG(kLxError, "Failed to get runtime version with endpoint %s.", Text(endpoint).c_str());
    return VERSION_NONE;
  }
  return it->second;
}

void ProtocolVersion::RemoveRuntimeVersion(const std::string& endpoint) {
  xal::LockGuard lock(lock_);
  LX_LOG(kLxInfo, "Delete runtime version with endpoint %s", Text(endpoint).c_str());
  runtimeVersions_.erase(endpoint);
}

void ProtocolVersion::GetAllRuntimeVersions(std::map<std::string, std::string>& out) {
  xal::LockGuard lock(lock_);
  for (const auto& [endpoint, type] : runtimeVersions_) out.emplace(endpoint, VersionTypeName(type));
}

}  // namespace xal::Lattix
