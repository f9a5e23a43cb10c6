// The kernel switch-security module on the IP-discovery channel (module name "swsec"): it
// receives guest-tools bindings (type 1) and distributed DHCP messages (type 3) and sends
// binding solicitations (type 2), and keeps the last state each port was given.
//
// Settings (script "module <channel> ..." lines, or the channel's options separated by ','):
//   solicit <vif id>   a VIF whose bindings are solicited after every connect
//   clear-solicits     forgets them
//
// Contract: as every module, called on the simulator thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class IpDiscoveryModule : public Module {
 public:
  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  // A binding solicitation for a VIF: type 2, length, the id and its NUL.
  static Bytes Solicitation(const std::string& vifId);

  void OnConnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;

 private:
  std::vector<std::string> solicits_;
  std::map<std::string, Bytes> lastByPort_;  // "port/switch" -> the last message for it
};

}  // namespace xal::dpsim
