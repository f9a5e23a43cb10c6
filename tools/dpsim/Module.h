// Kernel module behaviour of the datapath simulator: one handler per served channel, chosen
// by module name from a registry, so that modules are added without changing the core. A
// module may also serve the kernel module's devices (Devices, OnDeviceRequest: the device
// wire of platform/kdev) and hear of the VIFs the switch module connects (OnVif).
//
// Contract: a handler is created by the simulator for one channel and called only on the
// simulator's own thread, one call at a time; it answers through the ChannelPort it is
// given, which is valid during the call only, and reaches the rest of the simulator through
// the ModuleHost it is attached to, valid for the module's life. The registry is filled
// before simulators start (RegisterStandardModules, or a test's own Register) and read-only
// while they run.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kdev/DeviceWire.h"
#include "tools/dpsim/Hex.h"

namespace xal::dpsim {

class Module;

// A VIF of the datapath's switch connecting or going, as the switch module tells the others.
struct VifEvent {
  bool connected = true;
  std::string vifId;
  std::string portId;  // the port the VIF is on (its QVPort id)
  std::string hostSwitch;
  std::string lsp;  // the logical switch port the VIF is attached to (the port id when not told)
};

// What a module reaches of the simulator beyond its channel.
class ModuleHost {
 public:
  // Tells every other module of a VIF connecting or going. The simulator keeps the connected
  // VIFs, so that a module added later hears of those still there, and a channel removed
  // takes the VIFs its module connected with it.
  virtual void AnnounceVif(const Module& from, const VifEvent& event) = 0;

 protected:
  ~ModuleHost() = default;
};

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
  // A question to the module on the control socket ("module <channel> <line>"): its answer
  // text, or nullopt with a reason. Nullopt with no reason: the line asks nothing of this
  // module and is taken as a setting.
  virtual std::optional<std::string> Answer(const std::string& /*line*/, std::string* /*error*/) {
    return std::nullopt;
  }
  // Readable text of a message of this channel for the record dump; empty when none.
  virtual std::string Describe(const Bytes& /*msg*/) const { return {}; }
  // The state text the module keeps (what its state file holds); nullopt when it keeps none.
  virtual std::optional<std::string> CurrentState() const { return std::nullopt; }
  // When the module wants OnWake called; max() for never. The simulator asks after every
  // call into the module and calls OnWake once that time has come.
  virtual std::chrono::steady_clock::time_point WakeAt() const { return std::chrono::steady_clock::time_point::max(); }
  virtual void OnWake() {}

  // Called once, right after the module is made (its options applied) and before any setting
  // or message; the host outlives the module.
  virtual void Attach(ModuleHost& /*host*/) {}
  // A VIF another module connected or saw go.
  virtual void OnVif(const VifEvent& /*event*/) {}
  // The devices the module serves: absolute paths, each served under XAL_ROOT while the
  // module's channel is, at a socket that takes many connections (platform/kdev/DeviceWire.h).
  virtual std::vector<std::string> Devices() const { return {}; }
  // One request to device `device` (its index in Devices()); the reply goes back at once.
  virtual kdev::Reply OnDeviceRequest(size_t /*device*/, const kdev::Request& /*request*/) {
    return kdev::Reply{-1, ENOTTY, {}};
  }
};

// Writes text to path through a temporary file renamed into place, so a reader never sees half
// a state. False, writing nothing, when the file cannot be written or path names something
// other than a regular file (a device, a link, a directory: "/dev/stdout" is no state file).
bool WriteStateFile(const std::string& path, const std::string& text);

// The message of a module's "emit <type> <hex body>" setting: the type and the body that the
// module frames with its 4-byte header (type, u16 length).
struct EmitSetting {
  unsigned type = 0;
  Bytes body;
};
// Reads the rest of an emit setting `line` from `in` (its key read). nullopt when the type is
// missing or above 0xffff ("<module>: emit takes a type and a hex body: <line>") or the body is
// not hex or too long for the u16 length ("<module>: bad <noun> body: <line>").
std::optional<EmitSetting> ParseEmitSetting(std::istream& in, const std::string& line, const std::string& module,
                                            const std::string& noun, std::string* error);

// A module's state file, kept current without rewriting it on every change: a change is
// written at the module's next wake, at least `interval` after the previous write and at
// least nine times that write's duration after it (writing takes at most a tenth of the
// simulator's thread however large the state grows). The owning module returns Due() from
// WakeAt, calls WriteIfDue from OnWake and Flush from its destructor, so the file holds the
// final state once its channel is removed or the simulator stops.
//
// Settings (Configure): "statefile <path>" (the file, written at the next wake),
// "statefile-interval <ms>" (default 50) and "state <path>" (the text written there now;
// refused when WriteStateFile cannot write it).
class StateFile {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultInterval{50};

  explicit StateFile(std::function<std::string()> text) : text_(std::move(text)) {}

  // Nothing for a key that is not one of the settings above; else whether it was taken (false
  // with a reason).
  std::optional<bool> Configure(const std::string& key, const std::string& value, std::string* error);
  // The state changed: a write is due (when a file is set).
  void Changed();
  // When the pending write is due; max() when none is.
  Clock::time_point Due() const { return pending_ ? due_ : Clock::time_point::max(); }
  void WriteIfDue();
  // Writes the pending change now.
  void Flush();

 private:
  void Write();

  std::function<std::string()> text_;
  std::string path_;
  std::chrono::milliseconds interval_ = kDefaultInterval;
  bool pending_ = false;
  Clock::time_point due_{};
  Clock::time_point quietUntil_{};  // the earliest time of the next write
};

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
