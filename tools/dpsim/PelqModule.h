// The kernel's firewall module (module name "pelq"): its channel "xal_pelq_pyxlink", on which
// it only sends, and its devices, the firewall device "/dev/xal-pelq" and the packet-filter
// framework's tables "/dev/hkfilter", served under XAL_ROOT with the state they keep: the
// firewall device model of platform/pelqfw (kernel filters, their rule sets and rules, address
// sets and containers, IP-reputation chunks, the packet-log limit, the load balancer's
// configuration of command 43, the filter queries) and the framework model of platform/hkf
// (include and exclude tables, revalidations), the same models the unit tests run in process.
//
// Kernel filters: each VIF the switch module connects on a logical switch port (its LSP a UUID
// text: not a host NIC, not a container channel's port) gets a filter of the firewall agent
// ("ostrad-sfw", named "sfw-<vif>", on that LSP, its VM's UUID derived from the VIF id) and
// loses it, with what was realised on it, when the VIF goes; each change sends the filter's
// notification (type 1, with the VIF) so that the agent reads the filter list at once.
//
// Settings (script "module <channel> ..." lines, the control socket's module command, or the
// channel's options separated by ','):
//   notify <flags> <agent> <filter> [<vif>]               a filter notification (flags: 2 the
//                                                          filter's state was imported; no vif:
//                                                          the filter has none)
//   travant <filter> <lsp id>                             a travant failure
//   flood <raise|clear> <filter> <vif> <protocol> <severity>  a flood-limit report
//   filter add <vif> <lsp id> [agent=<agent>] [name=<filter>] [flags=<n>]
//                                                          a kernel filter for the VIF (default
//                                                          the firewall agent's), notified
//   filter remove <vif>                                   the VIF's filters go, notified
//   statefile <path>, statefile-interval <ms>, state <path>   the state text (StateFile)
// Messages are sent now, or at the next connect when the channel has no connection.
//
// Question (the control socket's module command, answered on one line):
//   verdict <vif> <in|out> <protocol> <source> <destination> [<destination port>]
//                                                          the first rule of the VIF's firewall
//                                                          filter the packet meets, none, or
//                                                          where the model cannot tell
//                                                          (PelqVerdict.h)
//
// Contract: as every module, called on the simulator thread only; the models may be read from
// another thread (they have their own mutexes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hkf/HkfApi.h"
#include "platform/pelqfw/PelqDevice.h"
#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class PelqModule : public Module {
 public:
  static constexpr const char* kFirewallAgent = "ostrad-sfw";

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  ~PelqModule() override { stateFile_.Flush(); }

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::optional<std::string> Answer(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  void OnVif(const VifEvent& event) override;
  std::vector<std::string> Devices() const override;
  kdev::Reply OnDeviceRequest(size_t device, const kdev::Request& request) override;
  StateFile::Clock::time_point WakeAt() const override { return stateFile_.Due(); }
  void OnWake() override { stateFile_.WriteIfDue(); }

  uint64_t Sent() const { return sent_; }
  PelqFirewall::FwDevice& Firewall() { return firewall_; }
  PacketFilter::Framework& Tables() { return tables_; }
  // The VM UUID of the filters of a VIF: "00000000-0000-4000-8000-" and twelve hexadecimal
  // digits of a hash of the VIF id.
  static std::string VmUuidOf(const std::string& vif);
  // The kernel filters (vif, agent, filter, LSP, port number, VM), then the firewall device's
  // dump, the load balancer's configuration, the queries received and the framework's tables.
  std::string StateText() const;
  std::optional<std::string> CurrentState() const override { return StateText(); }

 private:
  struct Filter {
    std::string vif;
    std::string agent;
    std::string name;
    std::string lsp;
    uint32_t flags = 0;
  };
  void Send(Bytes msg);
  void AddFilter(const Filter& filter);
  // Removes the VIF's filters; false when it had none.
  bool RemoveFilters(const std::string& vif);
  void Changed() { stateFile_.Changed(); }

  ChannelPort* port_ = nullptr;
  std::vector<Bytes> pending_;
  uint64_t sent_ = 0;
  PelqFirewall::FwDevice firewall_;
  PacketFilter::Framework tables_;
  uint32_t nextPortNumber_ = 1;
  std::map<std::string, std::vector<Filter>> filtersByVif_;
  StateFile stateFile_{[this] { return StateText(); }};
};

}  // namespace xal::dpsim
