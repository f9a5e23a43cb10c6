// The kernel switch-security module on the IP-discovery channel (module name "swsec"): it
// receives guest-tools bindings (type 1) and distributed DHCP messages (type 3) and sends
// binding solicitations (type 2), and keeps what each port was last given: its guest-tools
// bindings, the DHCP server's configuration and the client's binding with its options (a
// delete drops both).
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   solicit <vif id>   a VIF whose bindings are solicited after every connect
//   clear-solicits     forgets them
//   statefile <path>, statefile-interval <ms>, state <path>   the state text (StateFile)
//
// State text: "messages N malformed M", then per port (by its port id and host switch) its
// lines, e.g.
//   port 00000000-0000-4000-8000-00000000b006 switch hs-demo
//     guest-bindings 10.0.0.5@02:00:00:00:00:01
//     ddhcp-config enabled 1 server 10.2.0.1 mask 255.255.255.0 mac 02:00:00:00:0d:01
//     ddhcp-binding client 10.2.0.5 mac 02:00:00:00:00:03 options 2
//       option 3 ips 10.2.0.1
//       option 51 u32 86400
// (an option's value by its kind: u32, u16, u8, ip, text, ips, routes, u16s, else its bytes).
//
// Contract: as every module, called on the simulator thread only. Messages are read only
// within their bytes; one that does not parse is counted malformed and changes nothing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class IpDiscoveryModule : public Module {
 public:
  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  // A binding solicitation for a VIF: type 2, length, the id and its NUL.
  static Bytes Solicitation(const std::string& vifId);

  ~IpDiscoveryModule() override { stateFile_.Flush(); }

  void OnConnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  StateFile::Clock::time_point WakeAt() const override { return stateFile_.Due(); }
  void OnWake() override { stateFile_.WriteIfDue(); }
  std::optional<std::string> CurrentState() const override { return StateText(); }

  std::string StateText() const;

 private:
  struct Port {
    std::optional<Bytes> guestBindings;  // the 23-byte records of the last type 1
    std::optional<Bytes> ddhcpConfig;    // the config TLV's 15 bytes
    std::optional<Bytes> ddhcpBinding;   // the binding TLV's 11 bytes and the packed options
  };

  std::vector<std::string> solicits_;
  std::map<std::pair<std::string, std::string>, Port> ports_;  // by port id and host switch
  size_t messages_ = 0;
  size_t malformed_ = 0;
  StateFile stateFile_{[this] { return StateText(); }};
};

}  // namespace xal::dpsim
