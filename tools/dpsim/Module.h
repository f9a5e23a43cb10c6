// Kernel module behaviour of the datapath simulator: one handler per served channel, chosen
// by module name from a registry, so that modules are added without changing the core.
//
// Contract: a handler is created by the simulator for one channel and called only on the
// simulator's own thread, one call at a time; it answers through the ChannelPort it is
// given, which is valid during the call only. The registry is filled before simulators
// start (RegisterStandardModules, or a test's own Register) and read-only while they run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/dpsim/Hex.h"

namespace xal::dpsim {

// What a module sees of its channel.
class ChannelPort {
 public:
  virtual const std::string& Name() const = 0;
  // Queues a message for the agent on the current connection (dropped when none).
  virtual void Send(Bytes msg) = 0;
  // Closes the current connection; the agent's channel goes down and reopens.
  virtual void Disconnect() = 0;

 protected:
  ~ChannelPort() = default;
};

class Module {
 public:
  virtual ~Module() = default;
  virtual void OnConnect(ChannelPort& /*port*/) {}
  virtual void OnDisconnect(ChannelPort& /*port*/) {}
  // One whole message from the agent (header included).
  virtual void OnMessage(ChannelPort& /*port*/, const Bytes& /*msg*/) {}
  // A script line addressed to this module ("module <channel> <line>"); false with a reason
  // when the line is not understood.
  virtual bool Configure(const std::string& line, std::string* error) {
    *error = "module takes no settings: " + line;
    return false;
  }
  // Readable text of a message of this channel for the record dump; empty when none.
  virtual std::string Describe(const Bytes& /*msg*/) const { return {}; }
};

// Writes text to path through a temporary file renamed into place, so a reader never sees half
// a state; nothing when the file cannot be written.
void WriteStateFile(const std::string& path, const std::string& text);

// Applies comma-separated settings ("a,b=1") to a module, one Configure each; false with the
// first refusal's reason.
bool ConfigureFromOptions(Module& module, const std::string& options, std::string* error);

class ModuleRegistry {
 public:
  // Creates a module from its settings text ("" for defaults); null with a reason on error.
  using Factory = std::function<std::unique_ptr<Module>(const std::string& options, std::string* error)>;

  // `plays` says in a line which kernel module and channel the module plays, for --help.
  static void Register(const std::string& name, Factory factory, const std::string& plays = "");
  static std::unique_ptr<Module> Create(const std::string& name, const std::string& options, std::string* error);
  static std::vector<std::string> Names();
  static std::string Plays(const std::string& name);  // "" when none was given
};

// Registers the modules this simulator plays ("raw", "kcp", ...). Idempotent.
void RegisterStandardModules();

}  // namespace xal::dpsim
