// Uplink mirror sessions of the host switches (switch property 2) and the switch property
// items of mirroring (2 uplink span, 4 mirror dispatch, 1 link state).
//
// Contract: UplinkMirrorSessions is a plain table guarded by its owner's lock (the converter's
// process-wide mutex); no lock of its own. The uplink table it reads is the converter's, by
// NIC (client) name.
#pragma once

#include <list>
#include <map>
#include <set>
#include <string>

#include "configapp/propconv/PortInfo.h"
#include "configapp/propconv/mirror/MirrorBlob.h"
#include "configapp/propconv/mirror/MirrorMessages.h"
#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::mirror {

using UplinkTable = std::map<std::string, UplinkRecord>;  // by client name

struct UplinkMirrorSessionRecord {
  std::set<std::string> sources;       // mapped NIC names
  std::set<std::string> destinations;  // port ID texts
  uint32_t direction = 3;
  uint32_t snapLength = 0;
  bool encapsulated = false;
  std::vector<std::array<uint8_t, kFilterSize>> filters;
  std::vector<std::array<uint8_t, kFilterAddressSize>> filterAddresses;
};

class UplinkMirrorSessions {
 public:
  // The handler of property 151: op 2 deletes, any other adds. Returns the host switch whose
  // property 2 is to be sent (with UPDATE), or empty when nothing changed.
  std::string HandleUpdate(const std::string& sessionId, uint32_t op, const PortMirrorSession& msg,
                           const UplinkTable& uplinks, const MirrorContext& ctx);
  // Stores the session under the uplink's host switch; false when none of its NICs maps.
  bool Add(const std::string& sessionId, const PortMirrorSession& msg, const UplinkRecord& uplink, bool change,
           const MirrorContext& ctx);
  // An uplink appeared (op 1) or went away (op 2): true when the caller is to send property 2
  // of uplink.switchId. sessions: every port mirror session object (UUID text, message).
  bool UpdateForUplink(const UplinkRecord& uplink, uint32_t op,
                       const std::vector<std::pair<std::string, PortMirrorSession>>& sessions,
                       const UplinkTable& uplinks, const MirrorContext& ctx);
  // The value of property 2 for one host switch; empty when it has no usable session.
  std::string BuildUplinkSpanBlob(const std::string& hostSwitchId, const UplinkTable& uplinks) const;
  // {hostSwitchId, property 2} appended to items.
  void BuildUplinkSpanProperty(const std::string& hostSwitchId, const UplinkTable& uplinks,
                               std::list<QSWPropertyItem>& items) const;
  // BuildUplinkSpanProperty for every host switch, ascending.
  void AppendUplinkSpanProperties(const UplinkTable& uplinks, std::list<QSWPropertyItem>& items) const;

  const std::map<std::string, std::map<std::string, UplinkMirrorSessionRecord>>& Sessions() const {
    return sessions_;
  }

 private:
  std::map<std::string, std::map<std::string, UplinkMirrorSessionRecord>> sessions_;
};

// The switch property 2 item (TLV type 2, value blob; header only when blob is empty).
QSWPropertyItem MakeUplinkSpanItem(const std::string& hostSwitchId, const std::string& blob);
// Mirror dispatch, switch property 4: one value byte 1 (on) or 0.
QSWPropertyItem MakeMirrorDispatchItem(const std::string& hostSwitchId, bool on);
// Link state, switch property 1: "up" or "down" with the zero byte, for every host switch.
QSWPropertyItem MakeLinkStateItem(bool up);

}  // namespace Havlo::mirror
