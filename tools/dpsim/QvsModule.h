// The kernel's switch module on the configuration channel, with state (module name "qvs"):
// opens VIF sessions (Open ACK, the VIFs it holds reported connected, Full Sync End), keeps
// the ports, pyxnics, switches and lists the agent sends it (reassembling updates split with
// the more flag), answers the DP status query, and reports VIFs connecting and disconnecting
// and out-of-sync on command. Port properties are taken only for the ports of the VIFs it holds
// (an entity named by a held VIF's id or port id); others are counted and dropped, and a VIF's
// port goes with its disconnection.
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   vif <vif> <port> <host switch> [type=N] [mac=aa:bb:cc:dd:ee:ff] [ip=a.b.c.d] [vlan=N]
//       [ts=N] [lsp=<id>]  a VIF this datapath holds: reported connected in every session,
//                          and at once when a session is open; ip: the address it discovered
//                          on the VIF (by guest tools), reported after the connection as its
//                          binding with the vlan and the time stamp ts; lsp: the logical
//                          switch port it is attached to, when that is not the port (the
//                          other modules hear of it)
//   disconnect <vif> [travant]   reports the VIF deleted (travant flag set) and forgets it
//   split <bytes>          discovered bindings of a VIF with ip= are reported after its
//                          connection in pieces of at most this many property bytes (0: whole)
//   outofsync              sends a DP status OutOfSync notification now (refused while no
//                          agent is connected)
//   status sync|outofsync  what the status query is answered with (default sync)
//   statefile <path>       keeps the state text there, written a short while after a
//                          change and at the end (StateFile in Module.h)
//   statefile-interval <ms>  the least time between two writes of it (default 50)
//   state <path>           writes the state text there now
//   progress <path>        writes one line of counts there (ports with a VNI, blocked ports,
//                          updates, sessions, the current wave's counts and the waves begun,
//                          the first being 1) whenever the blocked count changes or the VNI
//                          count reaches a multiple of 1000 or the number of VIFs held, with
//                          the wall time of the last update applied (microseconds since 1970)
//   progress-now           writes the progress line now
//
// The controller session state the agent reports (switch property 1 of the all-zero switch
// ID, "up" or "down") is also kept as a history, in arrival order: LinkStates() and the
// state text's "link-states" line.
//
// The flow cache: the module serves the flow-cache device "/dev/fc" under XAL_ROOT with the model
// of platform/flowcache (the flow expiry time and aging interval the agent sets at its start);
// the state text's "flow-cache" line shows what was set.
//
// The VIFs it holds are the datapath's: each is announced connected to the other modules when
// it is given (or when the module is attached) and gone at its disconnect (ModuleHost).
//
// Contract: as every module, called on the simulator thread only; StateText may be called
// from a test between calls, by one reader at a time (the simulator serialises module calls,
// not readers; StateText brings its sorted index of the names up to date).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/flowcache/FlowCacheDevice.h"
#include "tools/dpsim/KcpKernelMessages.h"
#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class QvsModule : public Module {
 public:
  // Pieces of one split update the module keeps at most; a longer run is dropped whole.
  static constexpr size_t kMaxPieces = 1024;

  struct Vif {
    std::string vifId;
    std::string portId;
    std::string hostSwitch;
    uint8_t type = 1;
    kcp::Mac mac{};
    bool hasMac = false;
    uint32_t ip = 0;  // first octet most significant; 0: none
    uint16_t vlan = 0;  // of the discovered binding
    uint64_t timestamp = 0;  // of the discovered binding
    std::string lsp;    // the logical switch port, when not the port id
  };
  // Properties of one entity, by ascending type. A value taken away keeps its slot and its
  // capacity for the next value of its type, so restating an entity allocates nothing.
  class Properties {
   public:
    // The value of type; null when none.
    const std::string* Find(uint16_t type) const;
    // The value of type, made present (empty when it was not).
    std::string& Set(uint16_t type);
    void Erase(uint16_t type);
    void Clear();
    bool Empty() const { return live_ == 0; }
    template <class F>
    void ForEach(F&& f) const {
      for (const Slot& s : slots_)
        if (s.live) f(s.type, s.value);
    }

   private:
    struct Slot {
      uint16_t type;
      bool live;
      std::string value;
    };
    std::vector<Slot> slots_;
    size_t live_ = 0;
  };

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  ~QvsModule() override { stateFile_.Flush(); }

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  void Attach(ModuleHost& host) override;
  std::vector<std::string> Devices() const override { return {FlowCache::kDevicePath}; }
  kdev::Reply OnDeviceRequest(size_t device, const kdev::Request& request) override;
  StateFile::Clock::time_point WakeAt() const override { return stateFile_.Due(); }
  void OnWake() override { stateFile_.WriteIfDue(); }

  std::string StateText() const;
  std::optional<std::string> CurrentState() const override { return StateText(); }
  const std::map<std::string, Properties>& Switches() const { return switches_; }
  const std::vector<std::string>& PortList() const { return portList_; }
  uint32_t SessionId() const { return sessionId_; }
  unsigned Sessions() const { return sessions_; }
  size_t PendingPieces() const { return pieces_.size(); }
  uint64_t UpdatesApplied() const { return updatesApplied_; }
  size_t PortsWithVni() const { return portsWithVni_; }
  size_t PortsBlocked() const { return portsBlocked_; }
  const std::vector<std::string>& LinkStates() const { return linkStates_; }
  // Port entities dropped because they named no port of a held VIF.
  uint64_t IgnoredEntities() const { return ignoredEntities_; }
  FlowCache::FlowCacheKernel& FlowCacheModel() { return flowCache_; }

 private:
  // A name a held VIF's port goes by (its VIF id or its port id), and the port entity of that
  // name. Kept once a VIF named it, held or not: a port entity is only ever made for a held
  // name, and the wave's marks outlive a VIF's going and coming back.
  struct Name {
    std::string text;
    unsigned held = 0;     // VIFs naming it
    bool present = false;  // the module holds a port entity of this id
    Properties entity;     // empty unless present
    uint64_t writtenWave = 0;   // the last wave that wrote the port
    uint64_t restatedWave = 0;  // the last wave whose full-sync entity restated it
    uint64_t listed = 0;        // the last port list that named it
    Name* next = nullptr;       // the port looked up after this one the last time
  };

  void HandleUpdate(const Bytes& msg);
  void ApplyUpdate(std::span<const Bytes> pieces);
  void ApplyEntities(std::span<const Bytes> pieces, bool port);
  void ApplyQsw(std::span<const Bytes> pieces);
  void ApplyList(std::span<const Bytes> pieces, uint16_t dataType);
  void ReportConnect(const Vif& vif);
  void Announce(const Vif& vif, bool connected);
  void SendToAgent(Bytes msg);
  void Changed() { stateFile_.Changed(); }
  // Keeps the progress counts of one port entity across a change of its properties.
  void CountPort(const Properties& entity, int sign);
  Name* FindName(std::string_view text) const;
  // The name of a port entity or port list entry. The agent lists and writes its ports in the
  // same order every time, so the port that followed the last one the previous time is tried
  // before the hash.
  Name* FindPort(std::string_view id);
  void HoldName(const std::string& text);
  void ForgetName(const std::string& text);
  // Drops the port entity of the name, if any.
  void RemovePort(Name& name);
  void WriteProgress(bool force);

  // The port of the connection, kept from its connection to its close so that settings can
  // report at once; the simulator keeps one port per channel for the channel's life.
  ChannelPort* port_ = nullptr;
  ModuleHost* host_ = nullptr;
  bool connected_ = false;
  bool sessionOpen_ = false;
  uint32_t sessionId_ = 0;
  unsigned sessions_ = 0;
  uint8_t status_ = 2;
  size_t split_ = 0;
  StateFile stateFile_{[this] { return StateText(); }};
  std::map<std::string, Vif> vifs_;
  std::deque<Name> names_;
  std::unordered_map<std::string_view, Name*> byName_;  // keys are the names' own text
  Name* lastPort_ = nullptr;                            // the port looked up last
  // Every name by text, for the state text: names_ not yet in it are merged in by StateText.
  mutable std::vector<const Name*> sortedNames_;
  uint64_t ignoredEntities_ = 0;
  std::vector<Bytes> pieces_;  // of the update under way
  std::map<std::string, Properties, std::less<>> pyxnics_;
  std::map<std::string, Properties> switches_;
  std::vector<std::string> portList_, pyxnicList_, containerList_, switchList_;
  std::vector<std::string> linkStates_;  // the controller session states received, oldest first
  uint64_t updatesApplied_ = 0;
  std::string progressFile_;
  size_t portsWithVni_ = 0;
  size_t portsBlocked_ = 0;
  size_t lastVni_ = 0;
  size_t lastBlocked_ = 0;
  std::chrono::system_clock::time_point lastUpdate_{};
  // Messages and bytes received since the last container list began (the current wave).
  uint64_t waveMessages_ = 0;
  uint64_t waveBytes_ = 0;
  uint64_t wave_ = 1;
  size_t waveRestated_ = 0;  // held ports a full-sync entity restated in the wave
  size_t waveWritten_ = 0;   // held ports any entity wrote in the wave
  uint64_t portLists_ = 0;   // port lists applied
  std::string line_;         // the progress line under way
  FlowCache::FlowCacheKernel flowCache_;
};

}  // namespace xal::dpsim
