// The vtep label map of the transport node: pyxnic name -> label and owning host switch, and the
// pyxnic property 1001 updates its changes call for; also the packet-filter port property.
//
// Contract: no lock; the converter calls it under the process-wide recursive mutex. Results are
// pyxnic name -> property list, ready for the pyxnic entity update (entity type 2).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

struct VtepInfo {
  std::string device;
  uint32_t label = 0;
};
struct VtepSwitch {
  std::string hostSwitchId;
  std::vector<VtepInfo> vteps;
};
using PyxnicProps = std::map<std::string, std::list<KCPProperty>>;

// The transport switches of a TransportNodeConfigMsg with their vteps; vteps whose device name
// is empty or longer than the 16-byte pyxnic name field are left out (logged).
std::vector<VtepSwitch> VtepSwitchesFromMessage(const ostrad::xal::cairndb::TransportNodeConfigMsg& tn);

// Property 1001: the label as u32 big-endian; an empty value removes it.
KCPProperty VtepLabelProperty(std::optional<uint32_t> label);
// Property 21: the packet-filter specification of a port.
KCPProperty HkfilterProperty();

class VtepLabelMap {
 public:
  struct Entry {
    std::string tnId;
    std::string hostSwitchId;
    uint32_t label = 0;
    bool reSync = false;
  };
  struct Result {
    PyxnicProps main;                      // goes with the record's operation
    PyxnicProps stale;                     // sent at once with DELETE
    std::vector<PyxnicProps> offloaded;    // one DELETE update per offloaded host switch
  };

  // One TN_TRANSPORT_SWITCHES record. Offloaded host switches lose their labels; a label is sent
  // only when it changes; vteps no longer listed for their switch are cleared.
  Result HandleUpdate(const std::string& tnId, bool isDelete, const std::vector<VtepSwitch>& switches,
                      const std::set<std::string>& offloaded);
  // Removes every label of one host switch; their clearing properties.
  PyxnicProps DropOffloadedSwitchLabels(const std::string& hostSwitchId);
  // Every vtep's label (offloaded switches included), from the cache's record; nullopt without
  // any vtep. The map is not consulted.
  static std::optional<PyxnicProps> BuildResync(const std::vector<VtepSwitch>& switches);

  const std::map<std::string, Entry>& Entries() const { return map_; }
  std::map<std::string, Entry>& MutableEntries() { return map_; }

 private:
  std::map<std::string, Entry> map_;
};

}  // namespace Havlo
