// The datapath simulator: plays the kernel side of the agent's kernel channels. Each served
// channel listens at xal::pyxlink::ChannelPath(name); the messages of a connection are framed
// by their big-endian u16 type and u16 total length, recorded with a time stamp, handed to
// the channel's module, and the module's answers, scripted reports and disconnects go back.
// The devices of a channel's module (Module::Devices) are served at their paths under XAL_ROOT
// while the channel is, each request of the device wire answered by the module at once; the
// VIFs the switch module connects are told to every other module (Module.h, ModuleHost).
//
// Contract: one thread of its own runs every socket, module and script action; the public
// operations may be called from any thread (they post to that thread and wait where they
// return a result). A channel holds at most one connection: a new one replaces the old.
// Records are kept in arrival order until cleared. Stop (or the destructor) closes every
// socket and removes the endpoint files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/dpsim/Hex.h"
#include "tools/dpsim/Script.h"

namespace xal::dpsim {

enum class Direction { kFromAgent, kToAgent };

struct Record {
  std::chrono::system_clock::time_point time;
  std::string channel;
  Direction direction;
  Bytes bytes;
};

struct ChannelConfig {
  std::string name;
  std::string module = "raw";
  std::string options;
};

// "name", "name=module" or "name=module:options".
std::optional<ChannelConfig> ParseChannelSpec(const std::string& spec, std::string* error);

class Simulator {
 public:
  using RecordCallback = std::function<void(const Record&, const std::string& description)>;

  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Called on the simulator thread for every record, with the module's text of it, and for
  // every connection event (connected, closed, malformed frame, ...) with a record without
  // bytes and the event's text. Without withText a message's text is left empty (the module
  // does not describe it).
  void SetRecordCallback(RecordCallback cb, bool withText = true);
  // Called on the simulator thread each time it has handled what one wait brought (messages,
  // connections, tasks, timers), before it waits again: a program that buffers what the
  // record callback wrote flushes it here, once per batch rather than once per record.
  void SetBatchEndCallback(std::function<void()> cb);
  // Whether records are kept for Records and WaitFor (default); a program that only streams
  // them through the callback turns this off so memory stays flat.
  void SetKeepRecords(bool keep);
  // Rules played on every channel they name; may be given before or after Start.
  void SetScript(Script script);

  // Starts the thread; channels may be added before or after.
  bool Start(std::string* error);
  void Stop();

  // Listens for the channel and its module's devices (replacing stale endpoint files). False
  // with a reason when the module is unknown or an endpoint cannot be bound.
  bool AddChannel(const ChannelConfig& config, std::string* error);
  // Stops listening and drops the connection: the endpoint and the module's devices disappear,
  // and the VIFs the module connected are told gone.
  void RemoveChannel(const std::string& name);
  // Hands a script line to the channel's module.
  bool ConfigureModule(const std::string& channel, const std::string& line, std::string* error);
  // A control-socket line for the channel's module: a question it answers (the text in
  // *answer) or else a setting (*answer left empty); false with a reason when neither.
  bool CommandModule(const std::string& channel, const std::string& line, std::string* answer, std::string* error);
  // The state text of the channel's module now; nullopt with a reason when there is no such
  // channel or its module keeps no state.
  std::optional<std::string> ModuleState(const std::string& channel, std::string* error);

  // Sends a message to the agent on the channel's connection; false when not connected.
  bool Inject(const std::string& channel, const Bytes& msg);
  // Sends the messages in order in one go; false when not connected.
  bool InjectAll(const std::string& channel, const std::vector<Bytes>& msgs);
  // Closes the channel's connection; false when not connected.
  bool Disconnect(const std::string& channel);

  bool Connected(const std::string& channel) const;
  // Connections accepted on the channel so far.
  unsigned ConnectionCount(const std::string& channel) const;

  std::vector<Record> Records() const;
  std::vector<Record> Records(const std::string& channel, Direction direction) const;
  void ClearRecords();
  // Waits until pred holds for the records (checked after every change) or the deadline;
  // pred runs under the records' lock and must not call the simulator.
  bool WaitFor(const std::function<bool(const std::vector<Record>&)>& pred, std::chrono::milliseconds deadline);
  // Waits until the channel has accepted at least `count` connections and holds one.
  bool WaitForConnection(const std::string& channel, unsigned count, std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xal::dpsim
