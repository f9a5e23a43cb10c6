// The kernel service-insertion module on the channel "xal_pelq_si_pyxlink" (module name "si"):
// it reports the instance endpoints of service VMs by VIF id, type 2 (the endpoint is down),
// 3 (up) and 4 (gone); each message is the 4-byte header and the VIF id with its NUL.
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   report up|down|delete <vif id>   sends that report now, or at the next connection
//
// Contract: as every module, called on the simulator thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class SiModule : public Module {
 public:
  static constexpr unsigned kEndpointDown = 2;
  static constexpr unsigned kEndpointUp = 3;
  static constexpr unsigned kEndpointDeleted = 4;

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  // One report: type, length, the id and its NUL.
  static Bytes Report(unsigned type, const std::string& vifId);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;

 private:
  ChannelPort* port_ = nullptr;
  std::vector<Bytes> pending_;
};

}  // namespace xal::dpsim
