// What the demultiplexer uses of its two neighbours in the fan-out: the SmartNIC backing table
// and the realisation-barrier tracker.
//
// Contract: both are called with the Demux mutex held and take their own locks inside it, never
// around it; neither calls back into the Demux. Ids of SmartNICs are serialized UuidMsg bytes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <functional>
#include <unordered_set>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/RefCounted.h"

namespace Havlo {

// The cards behind one vdb: ids are serialized UuidMsg bytes; the current-active id may be empty.
struct SmartNicIds {
  std::string activeSn;
  std::string standbySn;
  std::string currentActiveSn;
};
// Equal when the active and the standby card are; the current-active card plays no part.
struct SmartNicIdsEqual {
  bool operator()(const SmartNicIds& a, const SmartNicIds& b) const {
    return a.activeSn == b.activeSn && a.standbySn == b.standbySn;
  }
};
struct SmartNicIdsHash {
  size_t operator()(const SmartNicIds& ids) const {
    size_t seed = std::hash<std::string>()(ids.activeSn);
    return seed ^ (std::hash<std::string>()(ids.standbySn) + 0x9e3779b9 + (seed << 6) + (seed >> 2));
  }
};
using SmartNicIdsSet = std::unordered_set<SmartNicIds, SmartNicIdsHash, SmartNicIdsEqual>;

// A vdb that can be a card's: vdb 1 is the host's own, 0 none, and the database library takes
// 16 bits.
inline bool IsCardVdb(uint32_t vdbId) { return vdbId >= 2 && vdbId <= 0xFFFF; }

class ISNTable {
 public:
  virtual ~ISNTable() = default;
  // Adds the vdb id of every backing entry that names a card vdb.
  virtual void GetAllVdbIds(std::set<uint32_t>& vdbIds) = 0;
  // Found: writes the entry's vdb and returns true; otherwise leaves vdbId unchanged.
  virtual bool GetVdbIdByHostSwitchId(const std::string& hostSwitchId, uint32_t& vdbId) = 0;
  // The host switch of the entry that holds the vdb.
  virtual bool GetHostSwitchIdByVdbId(uint32_t vdbId, std::string& hostSwitchId) = 0;
  // Adds the cards of the entry that holds the vdb (an element equal to one present changes nothing).
  virtual bool GetSmartNicsByVdbId(uint32_t vdbId, SmartNicIdsSet& cards) = 0;
};

class IRtf : public xal::IRefCountable {
 public:
  // Forgets the vdb: its received and processed barriers and its runtime errors.
  virtual void DeleteVdbId(uint32_t vdb) = 0;
  // Records the BARRIER object of the update's body as received and sent to those vdbs.
  virtual void UpdateCairndbBarrier(const ostrad::xal::cairndb::MonitorUpdateMsg& barrierUpdate,
                                    const std::set<uint32_t>& vdbIds) = 0;

  friend void intrusive_ptr_add_ref(const IRtf* p) { p->AddRef(); }
  friend void intrusive_ptr_release(const IRtf* p) { p->Release(); }
};

}  // namespace Havlo
