// The mirror session handlers of the property converter: which switch ports each port mirror
// session touches, the rebuild of port property 81 of every port whose mirroring may have
// changed, and the mirror dispatch switch property that logical local SPAN needs.
//
// Contract: the tables are guarded by the owner's lock (the converter's process-wide mutex);
// no lock of its own. Everything the handlers read or send goes through IMirrorEnv, which the
// converter implements; the handlers fill the entity update they are given and return true
// when it is to be sent.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortInfo.h"
#include "configapp/propconv/mirror/MirrorBlob.h"
#include "link/KcpMessage.h"
#include "runtime/GlobalLock.h"

namespace Havlo::mirror {

inline constexpr uint16_t kPropPortMirror = 81;

class IMirrorEnv {
 public:
  virtual ~IMirrorEnv() = default;
  // The config cache holds a logical switch port with this ID.
  virtual bool IsKnownPort(const std::string& portId) = 0;
  // The session's desired property (150..154), parsed; false when absent or unreadable.
  virtual bool GetSession(const std::string& sessionId, uint32_t propType, PortMirrorSession* out) XAL_REQUIRES(processMutex) = 0;
  // Every port mirror session object with the property, parsed; false when there is none.
  virtual bool QuerySessions(uint32_t propType, std::vector<std::pair<std::string, PortMirrorSession>>* out) = 0;
  // The port's mirror targets (property 55); false when the port has no such property.
  virtual bool GetMirrorTargets(const std::string& portId, std::vector<MirrorTarget>* out) XAL_REQUIRES(processMutex) = 0;
  // The converter's port list of connected VIFs.
  virtual const PortList& Ports() = 0;
  // Puts a property onto the port's datapath entity in update, in place of a value of the same
  // type already there (nothing when the port does not resolve).
  virtual void AddPortProperty(const std::string& portId, const KCPProperty& prop, QVSEntityUpdate& update) XAL_REQUIRES(processMutex) = 0;
  virtual bool SendEntityUpdate(QVSEntityUpdate& update) = 0;
  virtual bool SendSwitchProperties(uint8_t op, std::list<QSWPropertyItem>& items) = 0;
  virtual bool MapPnic(const std::string& hostPnic, std::string& snPnic) = 0;
};

class MirrorSessions {
 public:
  explicit MirrorSessions(IMirrorEnv& env) : env_(env) {}

  // Property 81 of one port into update; with sendEmpty an empty value when nothing mirrors it.
  bool BuildPortMirrorProperty(const std::string& portId, QVSEntityUpdate& update, bool sendEmpty) XAL_REQUIRES(processMutex);

  // Handlers of properties 55, 150, 152, 153 and 154 (op 2 DELETE, else UPDATE). An empty
  // session message (value) is refused with LCP00001.
  bool HandleLSPMirrorTargetsUpdate(const std::string& portId, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  bool HandleSessionUpdate(uint32_t propType, const std::string& sessionId, uint32_t op, const std::string& rawValue,
                           const PortMirrorSession& msg, QVSEntityUpdate& update) XAL_REQUIRES(processMutex);

  // Re-applies every logical port mirror session naming the port (as source or destination),
  // each sent by itself: when the port joins its switch, and when a port that is not connected
  // leaves it.
  bool RefreshLogicalPortMirrorSessions(const std::string& portId) XAL_REQUIRES(processMutex);
  // One entry {host switch, property 4 = 1} per host switch that needs mirror dispatch.
  void AppendMirrorDispatchProperties(std::list<QSWPropertyItem>& items) const XAL_REQUIRES(processMutex);

  const std::map<std::string, std::vector<std::string>>& SessionPorts() const XAL_REQUIRES(processMutex) { return mirrorSessionPorts; }
  const std::map<std::string, std::vector<std::string>>& RspanDstPortSessions() const XAL_REQUIRES(processMutex) { return rspanDstPortSessions; }
  const std::map<std::string, std::vector<std::string>>& L3SpanSessionSwitches() const XAL_REQUIRES(processMutex) {
    return l3spanSessionSwitches;
  }
  const std::map<std::string, std::vector<std::string>>& DispatchSwitches() const XAL_REQUIRES(processMutex) { return mirrorDispatchSwitches; }
  // Counts the changes of the session tables BuildPortMirrorProperty reads (the sessions' ports
  // and switches): with the config cache and the port list the same, a port builds the same
  // property 81 while the count stays.
  uint64_t Changes() const XAL_REQUIRES(processMutex) { return changes_; }

 private:
  MirrorContext Context();
  void UpdateMirrorSessionPorts(const std::set<std::string>& ports, const std::string& sessionId, uint32_t op,
                                QVSEntityUpdate& update, bool track) XAL_REQUIRES(processMutex);
  void UpdateL3SpanSessionSwitches(const std::set<std::string>& switches, const std::string& sessionId, uint32_t op,
                                   QVSEntityUpdate& update) XAL_REQUIRES(processMutex);
  void UpdateLLSpanDispatch(const std::string& sessionId, uint32_t op, const PortMirrorSession& msg) XAL_REQUIRES(processMutex);
  void UpdateMirrorDispatchSwitch(const std::string& hostSwitchId, const std::string& sessionId, uint32_t op, bool add)
      XAL_REQUIRES(processMutex);
  void SendMirrorDispatchUpdate(const std::string& hostSwitchId, bool on);

  IMirrorEnv& env_;
  std::map<std::string, std::vector<std::string>> mirrorSessionPorts XAL_GUARDED_BY(processMutex);     // session -> port IDs
  std::map<std::string, std::vector<std::string>> rspanDstPortSessions XAL_GUARDED_BY(processMutex);  // port -> RSPAN dst sessions
  std::map<std::string, std::vector<std::string>> l3spanSessionSwitches XAL_GUARDED_BY(processMutex);  // session -> switch IDs
  std::map<std::string, std::vector<std::string>> mirrorDispatchSwitches XAL_GUARDED_BY(processMutex); // host switch -> sessions
  uint64_t changes_ XAL_GUARDED_BY(processMutex) = 0;
};

}  // namespace Havlo::mirror
