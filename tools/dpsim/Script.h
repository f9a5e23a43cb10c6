// Scripts of the datapath simulator: what each kernel module sends and when it disconnects.
//
// One rule or module setting per line; '#' starts a comment:
//   [once] <channel> start|connect [+<ms>] send <hex bytes> | disconnect
//   [once] <channel> message <type>[/<data type>] [+<ms>] send <hex bytes> | disconnect
//   module <channel> <setting for the channel's module>
// "start" counts from the moment the channel listens, "connect" from each accepted connection
// and "message" from each message of that type from the agent (the data type is the first
// TLV's: bytes 5-6 of an Update, 4-5 of the others). "once" plays a rule the first time only.
//
// Contract: plain values and a pure parser; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/dpsim/Hex.h"

namespace xal::dpsim {

struct Rule {
  enum class Event { kStart, kConnect, kMessage };
  enum class Action { kSend, kDisconnect };

  bool once = false;
  std::string channel;
  Event event = Event::kConnect;
  int msgType = -1;   // kMessage: the message type to match
  int dataType = -1;  // kMessage: the first TLV's type to match, -1 for any
  std::chrono::milliseconds delay{0};
  Action action = Action::kSend;
  Bytes payload;

  // Whether a message from the agent triggers this rule.
  bool Matches(const Bytes& msg) const;
};

struct ModuleSetting {
  std::string channel;
  std::string line;
};

struct Script {
  std::vector<Rule> rules;
  std::vector<ModuleSetting> settings;
};

// Parses a whole script; on error nullopt and "line N: reason".
std::optional<Script> ParseScript(const std::string& text, std::string* error);

}  // namespace xal::dpsim
