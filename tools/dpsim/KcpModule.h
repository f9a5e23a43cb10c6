// The kernel switch module on the configuration channel (module name "kcp"): answers each
// Session Open with an Open ACK, the session's reports and a Full Sync End carrying the
// session id, and each DP status query with a DP status notification.
//
// Settings (script "module <channel> ..." lines, or the channel's options separated by ','):
//   status sync|outofsync   what the status notification reports (default sync)
//   answer on|off           whether sessions and queries are answered (default on)
//   report <hex>            a message sent after every Open ACK, before the Full Sync End
//   clear-reports           forgets the reports
//
// Contract: as every module, called on the simulator thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class KcpModule : public Module {
 public:
  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);

  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;

 private:
  uint8_t status_ = 2;
  bool answer_ = true;
  std::vector<Bytes> reports_;
};

}  // namespace xal::dpsim
