// What IP discovery needs from the config app that owns it: the converter's port table, the
// config cache's lookups and runtime writes, the runtime hand-over during a datapath full
// sync, and the database client's object query.
//
// Contract: the config app implements it and outlives the IpDiscovery it owns. Port-table and
// cache calls are made with the process-wide recursive mutex held. QueryObjects returns at
// once and calls `done` later, on the database client's reply thread, with a status code
// (0 success) and the objects found.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

// The fields of a converter port-table entry that IP discovery reads.
struct IpDiscPortInfo {
  std::string vifId;
  std::string lswitchId;
  std::string hostSwitchId;
  std::string portId;
  std::string lspId;
  uint8_t vifType = 0;  // 3: container VIF
};

class IpDiscoveryHost {
 public:
  using QueryDone = std::function<void(int status, const std::list<ostrad::xal::cairndb::TypedObjectMsg>& objects)>;

  // Port table (records found by VIF id, LSP id or logical switch id).
  virtual std::optional<IpDiscPortInfo> PortByVif(const std::string& vifId) XAL_REQUIRES(processMutex) = 0;
  virtual std::optional<IpDiscPortInfo> PortByLsp(const std::string& lspId) XAL_REQUIRES(processMutex) = 0;
  virtual std::vector<IpDiscPortInfo> PortsOfLs(const std::string& lsId) XAL_REQUIRES(processMutex) = 0;

  // Config cache: a desired property value; whether a runtime entry exists; the VIFs whose
  // runtime VIF_STATE holds a discovered binding of the given method; runtime writes.
  virtual std::optional<std::string> DesiredProperty(uint32_t objectType, const std::string& objectId,
                                                     uint32_t propertyType) XAL_REQUIRES(processMutex) = 0;
  virtual bool HasRuntimeEntry(uint32_t objectType, const std::string& objectId, uint32_t propertyType) XAL_REQUIRES(processMutex) = 0;
  virtual std::vector<std::string> VifsWithDiscoveryMethod(uint32_t method) XAL_REQUIRES(processMutex) = 0;
  virtual void UpdateRuntimeState(const std::list<CairnDBUpdateMsg>& records) XAL_REQUIRES(processMutex) = 0;

  // Full-sync hand-over (the config app writes these once its full sync is complete).
  virtual void OnIpDiscoveryUpdate(const std::list<CairnDBUpdateMsg>& records, bool vifConnectionUpdate) = 0;

  virtual void QueryObjects(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests, QueryDone done) = 0;

 protected:
  ~IpDiscoveryHost() = default;
};

}  // namespace Havlo
