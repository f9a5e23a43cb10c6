// The kernel's firewall module on "xal_pelq_pyxlink" (module name "pelq"): the channel is one
// way, the module only sends. It sends filter notifications, travant failures and flood-limit
// reports when told to.
//
// Settings (script "module <channel> ..." lines, the control socket's module command, or the
// channel's options separated by ','):
//   notify <flags> <agent> <filter> [<vif>]               a filter notification (flags: 2 the
//                                                          filter's state was imported; no vif:
//                                                          the filter has none)
//   travant <filter> <lsp id>                             a travant failure
//   flood <raise|clear> <filter> <vif> <protocol> <severity>  a flood-limit report
// Each is sent now, or at the next connect when the channel has no connection.
//
// Contract: as every module, called on the simulator thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class PelqModule : public Module {
 public:
  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  uint64_t Sent() const { return sent_; }

 private:
  void Send(Bytes msg);

  ChannelPort* port_ = nullptr;
  std::vector<Bytes> pending_;
  uint64_t sent_ = 0;
};

}  // namespace xal::dpsim
