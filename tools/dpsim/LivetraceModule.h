// The kernel's live-trace module on the live-trace channel (module name "livetrace"): it
// records the session creates (type 1) and deletes (type 2) it receives and sends the reports
// it is told to: counter, trace and capture results, fragments, barriers, invalidations. It
// serves the datapath's statistics device "/dev/obsrvpyx" under XAL_ROOT with the sessions'
// counters (platform/obsrvpyx's model), which the agent reads and ends at a barrier.
//
// Settings (script "module <channel> ..." lines, or the channel's options separated by ','):
//   emit <type> <hex body>        sends one message of that type with that body (framing added)
//                                 now, or at the next connect when the channel has no connection
//   captures <n> <length> [fragment <bytes>] [frame <hex>]
//                                 answers each create that has a packet-capture block with n
//                                 captured packets of that many bytes (packet ids 1..n, stamped
//                                 with the time of capture, each sent
//                                 as fragments of at most <bytes> data bytes when given), then a
//                                 barrier for the session and the create's direction; each packet
//                                 is the frame's bytes (cut, or padded with zeros, to the length;
//                                 a length of 0 is the frame's own), else bytes 0, 1, 2, ...
// A create with a datapath-statistics block (type 5) is answered with a barrier (after the
// captures, if any) whose datapathStatsEnabled flag is set, so that the agent reads the
// session's statistics; any other barrier has the flag clear.
//   counters <session id> <side> <group> [<counter>=<value> ...]
//                                 the datapath statistics of a session and side (0 forward,
//                                 1 backward): this group added, or replacing the group of
//                                 that name
//   statefile <path>              writes the creates and deletes and the statistics there
//                                 after each change
//   state <path>                  writes them there now
//
// Contract: as every module, called on the simulator thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/obsrvpyx/Obsrvpyx.h"
#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class LivetraceModule : public Module {
 public:
  static constexpr size_t kKeptMessages = 64;

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  static Bytes Message(unsigned type, const Bytes& body);
  // A capture result (type 22) of session/packet with `length` bytes of packet data.
  static Bytes Capture(uint64_t sessionId, uint32_t packetId, bool reverse, uint64_t timestamp, const Bytes& packet);
  // The fragments (type 50) of a message's body under chain id `chain`, at most `size` data bytes each.
  static std::vector<Bytes> Fragments(uint8_t chain, const Bytes& msg, size_t size);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  void OnMessage(ChannelPort& port, const Bytes& msg) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  std::vector<std::string> Devices() const override;
  kdev::Reply OnDeviceRequest(size_t device, const kdev::Request& request) override;

  // "creates N", "deletes N", then each kept create or delete, then each statistics group.
  std::string StateText() const;
  std::optional<std::string> CurrentState() const override { return StateText(); }
  obsrvpyx::Statistics& DatapathStatistics() { return statistics_; }

 private:
  void Changed() const;
  void Queue(Bytes msg);
  void AnswerCreate(const Bytes& msg);

  ChannelPort* port_ = nullptr;
  bool connected_ = false;
  std::vector<Bytes> pending_;
  std::deque<Bytes> kept_;
  size_t creates_ = 0, deletes_ = 0;
  unsigned captures_ = 0;
  size_t captureLength_ = 0, fragmentSize_ = 0;
  Bytes frame_;  // the captured packets' bytes; empty: bytes 0, 1, 2, ...
  uint8_t nextChain_ = 0;
  std::string stateFile_;
  obsrvpyx::Statistics statistics_;
};

}  // namespace xal::dpsim
