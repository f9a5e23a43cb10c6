// The protocol versions the service supports, the one it calls current, and per endpoint the
// version type that the endpoint's version check produced.
//
// Contract: intrusively counted; current and supported are written by the constructor only and
// read without a lock. The runtime-version operations may come from any thread and take the
// instance's own recursive lock, which may be taken inside LattixGlobalLock, never around it.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/unordered_map.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "ostrad/xal.pb.h"
#include "platform/xallog/RefCounted.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

enum VersionType : uint32_t {
  VERSION_NONE = 0,
  VERSION_1_0 = 1,
  VERSION_1_1 = 2,
  VERSION_INVALID = 100,
};

class ProtocolVersion : public xal::RefCounted<ProtocolVersion, xal::IRefCountable> {
 public:
  ProtocolVersion(uint32_t major, uint32_t minor);

  static uint32_t VersionTypeOf(uint32_t major, uint32_t minor);
  // The six-field message of a version: major, minor, 0, 0, "0", 0.
  static ostrad::xal::ProductVersionMsg VersionMsg(uint32_t major, uint32_t minor);
  static std::string VersionTypeName(uint32_t type);

  const ostrad::xal::ProductVersionMsg& CurrentVersion() const { return current_; }
  void SupportedVersionsText(std::string& out) const;
  // The first supported version whose serialised form equals the peer's.
  bool FindCompatible(const ostrad::xal::ProductVersionMsg& peer, ostrad::xal::ProductVersionMsg* negotiated,
                      uint32_t* type) const;

  void SetRuntimeVersion(const std::string& endpoint, uint32_t type);
  uint32_t GetRuntimeVersion(const std::string& endpoint);
  void RemoveRuntimeVersion(const std::string& endpoint);
  void GetAllRuntimeVersions(std::map<std::string, std::string>& out);

 private:
  ostrad::xal::ProductVersionMsg current_;
  std::list<std::pair<ostrad::xal::ProductVersionMsg, uint32_t>> supported_;
  xal::BasicMutex<boost::recursive_mutex> lock_;
  boost::unordered_map<std::string, uint32_t> runtimeVersions_ XAL_GUARDED_BY(lock_){16};
};

}  // namespace xal::Lattix
