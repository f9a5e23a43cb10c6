// The kernel's path-tracing module on the pathsonde channel (module name "pathsonde"): it takes
// observation requests (type 1) and the INT setting (type 11), and sends the observation
// records (types 2 to 10) it is told to.
//
// Settings (script "module <channel> ..." lines, or the channel's options separated by ','):
//   emit <type> <hex body>   sends one record of that type with that body (framing added) now,
//                            or at the next connect when the channel has no connection
//   statefile <path>         writes the requests and the INT setting there after each change
//
// Contract: as every module, called on the simulator thread only.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class PathsondeModule : public Module {
 public:
  // Requests the state text keeps (the oldest go first).
  static constexpr size_t kKeptRequests = 64;

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  // A record of the type with the body, framed: type, total length, body.
  static Bytes Record(unsigned type, const Bytes& body);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;

  // "requests N", each request, "int mode M bit B value V" (or "int none").
  std::string StateText() const;
  std::optional<std::string> CurrentState() const override { return StateText(); }

 private:
  void Changed() const;

  ChannelPort* port_ = nullptr;
  bool connected_ = false;
  std::vector<Bytes> pending_;
  std::deque<Bytes> requests_;
  size_t requestCount_ = 0;
  std::optional<Bytes> intSetting_;
  std::string stateFile_;
};

}  // namespace xal::dpsim
