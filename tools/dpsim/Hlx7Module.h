// The kernel's overlay module on the overlay channel (module name "hlx7"): answers the agent's
// mapping-session Open with an Open ACK, reports the module instances and VNIs it holds
// (joined), then Full Sync End; keeps what the agent sets up per VNI (join, link state,
// controller address, MAC limit, subnet access mode, routing domain), the global replication
// modes, routing-domain memberships and lists, and the Configure values; answers the
// out-of-sync query and reports VNIs, instances and out-of-sync on command.
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   vni <vni> <switch id>   a VNI the module has joined under that switch id: reported joined
//                           in every session, and at once when a session is open
//   leave <vni>             reports the VNI left (when a session is open) and forgets it
//   instance <switch id>    a module instance: reported in every session, at once when open
//   instance-leave <switch id>  reports the instance gone and forgets it
//   outofsync               sends an out-of-sync report (flag set) now
//   status sync|outofsync   what the out-of-sync query is answered with (default sync)
//   hold-sync on|off        on: a session's Full Sync End waits for "fullsyncend"
//   fullsyncend             sends Full Sync End of the current session now
//   statefile <path>        writes the state text there after every change
//   state <path>            writes the state text there now
//
// Contract: as every module, called on the simulator thread only; StateText may be called
// from a test between calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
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
  };

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;

  std::string StateText() const;
  uint32_t SessionId() const { return sessionId_; }
  unsigned Sessions() const { return sessions_; }
  const std::map<uint32_t, VniState>& Vnis() const { return vnis_; }

 private:
  void SendToAgent(Bytes msg);
  void OpenSession(uint32_t id);
  void ReportVni(uint32_t vni, uint32_t switchId, bool join);
  void ReportInstance(uint32_t switchId, bool join);
  void SendSessionControl(uint8_t kind);
  void HandleConfigure(const Bytes& msg);
  void HandleUpdate(const Bytes& msg);
  void WriteState(const std::string& path) const;
  void Changed() const;

  ChannelPort* port_ = nullptr;
  bool connected_ = false;
  bool sessionOpen_ = false;
  bool holdSync_ = false;
  bool syncEnded_ = false;
  uint32_t sessionId_ = 0;
  unsigned sessions_ = 0;
  bool outOfSync_ = false;
  std::string stateFile_;
  std::map<uint32_t, VniState> vnis_;
  std::set<uint32_t> instances_;
  std::map<std::string, std::string> config_;           // Configure item name -> value text
  std::map<uint32_t, std::string> globalReplication_;   // switch id -> "enable"/"disable"
  std::map<std::string, std::string> routingDomains_;   // "<id> switch <n>" -> "join"/"leave"
  std::map<uint32_t, std::vector<std::string>> rdLists_;  // switch id -> routing-domain ids
};

}  // namespace xal::dpsim
