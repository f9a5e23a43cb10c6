/*
 * Turns script text into rules and module settings, and tells whether a message from the agent
 * triggers a rule. ParseScript reads line by line, stores "module" lines as settings and hands the
 * others to ParseRule, which takes its words in a fixed order from one stream. The first bad line
 * ends the parse with its number and reason, and nothing parsed so far is returned.
 */
#include "tools/dpsim/Script.h"

#include <sstream>

namespace xal::dpsim {
namespace {

// Plain decimal digits only. Nine digits at most keep the value at or below 999999999, so the int
// cannot overflow; out is written only on success.
bool ParseNumber(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool Fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const size_t b = rest.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : rest.substr(b);
}

bool ParseRule(std::istringstream& in, std::string word, Rule* rule, std::string* error) {
  if (word == "once") {
    rule->once = true;
    if (!(in >> word)) return Fail(error, "channel expected after once");
  }
  rule->channel = word;
  std::string event;
  if (!(in >> event)) return Fail(error, "event expected");
  if (event == "start") {
    rule->event = Rule::Event::kStart;
  } else if (event == "connect") {
    rule->event = Rule::Event::kConnect;
  } else if (event == "message") {
    rule->event = Rule::Event::kMessage;
    std::string match;
    if (!(in >> match)) return Fail(error, "message type expected");
    // "2/16" gives type 2 and data type 16. Without a slash the whole word is the type and
    // dataType stays -1, which matches any.
    const size_t slash = match.find('/');
    if (!ParseNumber(match.substr(0, slash), &rule->msgType) || rule->msgType > 65535 ||
        (slash != std::string::npos && (!ParseNumber(match.substr(slash + 1), &rule->dataType) || rule->dataType > 65535)))
      return Fail(error, "bad message type: " + match);
  } else {
    return Fail(error, "unknown event: " + event);
  }
  std::string action;
  if (!(in >> action)) return Fail(error, "action expected");
  // The delay is optional: "+250" sets 250 ms and the action is then read from the next word.
  if (action[0] == '+') {
    int ms;
    if (!ParseNumber(action.substr(1), &ms)) return Fail(error, "bad delay: " + action);
    rule->delay = std::chrono::milliseconds(ms);
    if (!(in >> action)) return Fail(error, "action expected");
  }
  if (action == "disconnect") {
    rule->action = Rule::Action::kDisconnect;
    if (!Rest(in).empty()) return Fail(error, "nothing expected after disconnect");
    return true;
  }
  if (action != "send") return Fail(error, "unknown action: " + action);
  rule->action = Rule::Action::kSend;
  auto bytes = ParseHex(Rest(in));
  if (!bytes || bytes->size() < 4) return Fail(error, "send needs a message of at least 4 hex bytes");
  rule->payload = std::move(*bytes);
  return true;
}

}  // namespace

bool Rule::Matches(const Bytes& msg) const {
  if (event != Event::kMessage || msg.size() < 4) return false;
  if ((msg[0] << 8 | msg[1]) != msgType) return false;
  if (dataType < 0) return true;
  // A type 2 message has one more byte before its first TLV, so it needs 7 bytes to match a data
  // type where the others need 6.
  const size_t at = msgType == 2 ? 5 : 4;
  return msg.size() >= at + 2 && (msg[at] << 8 | msg[at + 1]) == dataType;
}

std::optional<Script> ParseScript(const std::string& text, std::string* error) {
  Script script;
  std::istringstream lines(text);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    const size_t hash = line.find('#');
    // The cut is made before any parsing, so a module setting cannot contain '#' either.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string word;
    // Blank and comment-only lines are skipped but still counted in n, which keeps the reported
    // line numbers right.
    if (!(in >> word)) continue;
    std::string reason;
    if (word == "module") {
      ModuleSetting s;
      if (!(in >> s.channel) || (s.line = Rest(in)).empty()) {
        *error = "line " + std::to_string(n) + ": module <channel> <setting> expected";
        return std::nullopt;
      }
      script.settings.push_back(std::move(s));
      continue;
    }
    Rule rule;
    if (!ParseRule(in, word, &rule, &reason)) {
      *error = "line " + std::to_string(n) + ": " + reason;
      return std::nullopt;
    }
    script.rules.push_back(std::move(rule));
  }
  return script;
}

}  // namespace xal::dpsim
