// The kernel's overlay module on the overlay channel (module name "hlx7"): answers the agent's
// mapping-session Open with an Open ACK, reports the module instances, VNIs, local VTEPs, VM
// MACs and routing-domain VTEPs it holds, then Full Sync End; keeps what the agent sets up per
// VNI (join, link state, controller address, MAC limit, subnet access mode, routing domain, and
// the FIB: VTEPs, VM MACs, VM IPs, VTEP groups), the VTEP groups, routing-domain VTEPs and
// groups, the global replication modes, routing-domain memberships and lists (a list whose
// byte 8 is 1 continues in the next one), and the Configure values; answers the out-of-sync
// query and reports VNIs, instances, VTEPs, VM MACs and out-of-sync on command. The BFD
// configuration items and the agent's BFD sessions (held per session) appear in the state text
// as "bfd-config", "evpn-bfd" and "bfd" lines.
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   vni <vni> <switch id>   a VNI the module has joined under that switch id: reported joined
//                           in every session, and at once when a session is open
//   leave <vni>             reports the VNI left (when a session is open) and forgets it
//   instance <switch id>    a module instance: reported in every session, at once when open
//   instance-leave <switch id>  reports the instance gone and forgets it
//   vtep <vni> <ipv4> <label>    a local VTEP of a joined VNI: reported added in every session
//                           (after the VNI's join) and at once when open; vtep-del reports it
//                           removed and forgets it
//   vmmac <vni> <mac> <vtep ipv4>  a VM MAC learnt behind a VTEP, reported like a VTEP;
//                           vmmac-del <vni> <mac>
//   rdvtep <switch id> <ipv4> <label> [global]  a local routing-domain VTEP of an instance,
//                           reported like a VTEP; rdvtep-del with the same arguments
//   query-mac <vni> <mac> ...   asks the agent which VTEPs serve the MACs on the joined VNI;
//   query-arp <vni> <ipv4> ...  query-nd <vni> <ipv6> ...  the same for VM addresses; the
//                           answers are kept ("answer" lines of the state text)
//   tep-alarm <kind> <action> <state> v4|v6 <pyxnic> [<switch name>]  sends a TEP alarm
//   outofsync               sends an out-of-sync report (flag set) now
//                           (the queries, tep-alarm and outofsync send at once: refused with
//                           "hlx7: no agent connected" while no agent is connected, so that
//                           no caller waits for the answer to a message that went nowhere)
//   status sync|outofsync   what the out-of-sync query is answered with (default sync)
//   hold-sync on|off        on: a session's Full Sync End waits for "fullsyncend"
//   fullsyncend             sends Full Sync End of the current session now
//   statefile <path>        keeps the state text there, written a short while after a
//                           change and at the end (StateFile in Module.h)
//   statefile-interval <ms>  the least time between two writes of it (default 50)
//   state <path>            writes the state text there now
//
// Contract: as every module, called on the simulator thread only; StateText may be called
// from a test between calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class Hlx7Module : public Module {
 public:
  // What the agent has set up for one VNI.
  struct VniState {
    uint32_t switchId = 0;
    bool joined = false;     // the module holds it (reported joined)
    bool setUp = false;      // the agent sent its VNI membership join
    std::string link;        // "up", "down" or "sync end"; empty until a Link change
    std::string controller;  // the last Controller IP update's text
    uint32_t macLimit = 0;
    int subnetMode = -1;
    std::string routingDomain;  // the last routing-domain item's id text
    std::set<std::string> fib;  // the agent's VTEP, VM MAC, VM IP and group records, as text
  };
  struct LocalVtep {
    uint32_t ipv4 = 0;
    uint32_t label = 0;
    bool operator<(const LocalVtep& o) const { return ipv4 != o.ipv4 ? ipv4 < o.ipv4 : label < o.label; }
  };

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  ~Hlx7Module() override { stateFile_.Flush(); }

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  StateFile::Clock::time_point WakeAt() const override { return stateFile_.Due(); }
  void OnWake() override { stateFile_.WriteIfDue(); }

  std::string StateText() const;
  std::optional<std::string> CurrentState() const override { return StateText(); }
  uint32_t SessionId() const { return sessionId_; }
  unsigned Sessions() const { return sessions_; }
  const std::map<uint32_t, VniState>& Vnis() const { return vnis_; }
  // VTEP groups the agent has sent: label -> text.
  const std::map<uint32_t, std::string>& Groups() const { return groups_; }

 private:
  void SendToAgent(Bytes msg);
  // Sends a message a command asks for now; false with a reason when no agent is connected.
  bool SendNow(Bytes msg, std::string* error);
  void OpenSession(uint32_t id);
  void ReportVni(uint32_t vni, uint32_t switchId, bool join);
  void ReportInstance(uint32_t switchId, bool join);
  void SendSessionControl(uint8_t kind);
  void HandleConfigure(const Bytes& msg);
  void HandleUpdate(const Bytes& msg);
  void ApplyRecord(uint16_t type, const uint8_t* r, size_t len);
  void ReportVtep(uint32_t vni, const LocalVtep& v, bool add);
  void ReportVmMac(uint32_t vni, uint64_t mac, uint32_t vtep, bool add);
  void ReportRdVtep(uint32_t switchId, bool global, const LocalVtep& v, bool add);
  void ReportHeld();
  bool ConfigureReports(const std::string& key, std::istringstream& in, std::string* error, bool* handled);
  bool ConfigureQueries(const std::string& key, std::istringstream& in, std::string* error, bool* handled);
  void Changed() { stateFile_.Changed(); }

  ChannelPort* port_ = nullptr;
  bool connected_ = false;
  bool sessionOpen_ = false;
  bool holdSync_ = false;
  bool syncEnded_ = false;
  uint32_t sessionId_ = 0;
  unsigned sessions_ = 0;
  bool outOfSync_ = false;
  StateFile stateFile_{[this] { return StateText(); }};
  std::map<uint32_t, VniState> vnis_;
  std::set<uint32_t> instances_;
  std::map<std::string, std::string> config_;           // Configure item name -> value text
  std::map<uint32_t, std::string> globalReplication_;   // switch id -> "enable"/"disable"
  std::map<std::string, std::string> routingDomains_;   // "<id> switch <n>" -> "join"/"leave"
  std::map<uint32_t, std::vector<std::string>> rdLists_;  // switch id -> routing-domain ids
  std::map<uint32_t, bool> rdListMore_;                  // switch id -> a continued list under way
  std::map<uint32_t, std::string> groups_;
  std::map<std::string, std::set<std::string>> rdFib_;   // routing-domain id text -> VTEP and group records
  std::map<uint32_t, std::set<LocalVtep>> localVteps_;   // VNI -> local VTEPs
  std::map<uint32_t, std::map<uint64_t, uint32_t>> vmMacs_;  // VNI -> MAC -> VTEP
  std::map<std::pair<uint32_t, bool>, std::set<LocalVtep>> rdVteps_;  // (switch id, global) -> VTEPs
  std::map<std::string, std::string> bfdConfig_;       // "bfd-config <switch>" / "evpn-bfd" -> values
  std::set<std::string> bfdSessions_;                  // the agent's BFD sessions, as text
  std::vector<std::string> answers_;                     // the agent's ARP and ND answers, oldest first
};

}  // namespace xal::dpsim
