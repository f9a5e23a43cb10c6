// What the demultiplexer uses of its two neighbours in the fan-out: the SmartNIC backing table
// and the realisation-barrier tracker.
//
// Contract: both are called with the Demux mutex held and take their own locks inside it, never
// around it; neither calls back into the Demux. Ids of SmartNICs are serialized UuidMsg bytes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/RefCounted.h"

namespace Havlo {

// active SmartNIC id -> (standby SmartNIC id, current-active SmartNIC id, possibly empty)
using SmartnicPairMap = std::unordered_map<std::string, std::pair<std::string, std::string>>;

class ISNTable {
 public:
  virtual ~ISNTable() = default;
  // Adds the vdb id of every backing entry.
  virtual void GetVdbIdSet(std::set<uint32_t>& vdbs) = 0;
  // Found: writes the entry's vdb and returns true; otherwise leaves vdb unchanged.
  virtual bool GetVdbIdByHostSwitchId(const std::string& hostSwitchId, uint32_t& vdb) = 0;
  // The host switch of the first entry with that vdb.
  virtual bool GetHostSwitchIdByVdb(uint32_t vdb, std::string& hostSwitchId) = 0;
  // Adds the SmartNICs of the first entry with that vdb.
  virtual bool GetSmartnicsByVdb(uint32_t vdb, SmartnicPairMap& smartnics) = 0;
};

class IRtf : public xal::IRefCountable {
 public:
  // Forgets the vdb: its received and processed barriers and its runtime errors.
  virtual void DeleteVdbId(uint32_t vdb) = 0;
  // Records the BARRIER object of the update's body as received and sent to those vdbs.
  virtual void HandleCairndbBarrier(const ostrad::xal::cairndb::MonitorUpdateMsg& update,
                                    const std::set<uint32_t>& vdbs) = 0;

  friend void intrusive_ptr_add_ref(const IRtf* p) { p->AddRef(); }
  friend void intrusive_ptr_release(const IRtf* p) { p->Release(); }
};

}  // namespace Havlo
