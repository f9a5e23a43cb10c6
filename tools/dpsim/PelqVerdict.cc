/*
 * Decides which rule of a filter a described packet meets first, working on the rule texts the
 * device model keeps. ParsePacket turns the question into a Packet, and Verdict walks the layer-3
 * rules in order and has MatchRule read each one word by word. Answers are three-valued: a field
 * the model cannot judge gives kUnknown with a reason, which travels up through Side and MatchRule
 * into the verdict text. A rule left undecided ends the walk, so the result does not claim more
 * than the rules show.
 */
#include "tools/dpsim/PelqVerdict.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/pelqfw/PelqCommand.h"

namespace xal::dpsim::pelq {
namespace {

using PelqFirewall::FwAddrSetState;
using PelqFirewall::FwIpRepChunkState;
using PelqFirewall::FwPortState;
using Chunks = std::map<uint32_t, FwIpRepChunkState>;
using Address = std::array<uint8_t, 16>;

// Whether a whole text is a decimal number up to max.
template <class T>
std::optional<T> Number(const std::string& text, unsigned long max) {
  unsigned long v = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, v);
  // from_chars takes no sign or leading space, and the test of "at" refuses trailing characters:
  // "80x", "+80" and "" all fail. max has to fit T, because the cast below does not check.
  if (text.empty() || ec != std::errc() || at != end || v > max) return std::nullopt;
  return static_cast<T>(v);
}

// An IPv4 address uses the first 4 bytes and leaves the rest zero; length counts bits.
struct Prefix {
  bool inet6 = false;
  Address bytes{};
  unsigned length = 0;
};

// "a.b.c.d", an IPv6 text, either with "/<length>"; nullopt for anything else.
std::optional<Prefix> ParsePrefix(const std::string& text) {
  // inet_pton takes a C string and would not see what follows a NUL.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  const auto slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Prefix p;
  if (::inet_pton(AF_INET, address.c_str(), p.bytes.data()) == 1) {
    p.length = 32;
  } else if (::inet_pton(AF_INET6, address.c_str(), p.bytes.data()) == 1) {
    p.inet6 = true;
    p.length = 128;
  } else {
    return std::nullopt;
  }
  if (slash != std::string::npos) {
    auto length = Number<unsigned>(text.substr(slash + 1), p.length);
    if (!length) return std::nullopt;
    p.length = *length;
  }
  return p;
}

// Compares only the first length bits, so host bits set in the prefix do no harm. A length of 0
// skips the loop and holds every address of the family.
bool Contains(const Prefix& p, bool inet6, const Address& a) {
  if (p.inet6 != inet6) return false;
  for (unsigned bit = 0; bit < p.length; bit += 8) {
    const unsigned kept = std::min(8u, p.length - bit);
    // For a /20 the third byte keeps 4 bits: 0xff00 >> 4 is 0xff0, cut to 0xf0. A full byte gives
    // 0xff.
    const uint8_t mask = static_cast<uint8_t>(0xff00u >> kept);
    if ((p.bytes[bit / 8] & mask) != (a[bit / 8] & mask)) return false;
  }
  return true;
}

enum class Hit { kNo, kYes, kUnknown };

struct Outcome {
  // Starts as a hit, so a rule that sets no condition matches; MatchRule builds on this.
  Hit hit = Hit::kYes;
  std::string why;    // what the model cannot decide
  std::string chunk;  // the IP-reputation entry that decided a side
};

Outcome Yes(std::string chunk = {}) { return {Hit::kYes, {}, std::move(chunk)}; }
Outcome No() { return {Hit::kNo, {}, {}}; }
Outcome Unknown(std::string why) { return {Hit::kUnknown, std::move(why), {}}; }
Outcome Is(bool hit) { return hit ? Yes() : No(); }

// Unknown stays unknown with its reason. A turned hit loses its chunk text, as no entry decided it
// any more.
Outcome Not(Outcome o) {
  if (o.hit == Hit::kUnknown) return o;
  return o.hit == Hit::kYes ? No() : Yes();
}

// A certain no wins over an unknown, since the other side cannot change the result; only then does
// an unknown win over a yes.
Outcome And(const Outcome& a, const Outcome& b) {
  if (a.hit == Hit::kNo || b.hit == Hit::kNo) return No();
  if (a.hit == Hit::kUnknown) return a;
  if (b.hit == Hit::kUnknown) return b;
  return Yes(a.chunk.empty() ? b.chunk : a.chunk);
}

// Holds references only, so the states must outlive it; Verdict keeps it for one call.
struct Sets {
  const FwPortState& filter;
  const FwPortState& shared;
  const Chunks& chunks;
};

// An address in one of the filter's address sets (the shared filter's in shared mode).
Outcome InSet(const std::string& name, const Sets& sets, bool inet6, const Address& a) {
  const FwAddrSetState* set = nullptr;
  // The filter's own set hides a shared one of the same name, and the shared ones count only when
  // sharedAddrSets is on.
  if (auto it = sets.filter.addrSets.find(name); it != sets.filter.addrSets.end()) {
    set = &it->second;
  } else if (auto shared = sets.shared.addrSets.find(name);
             sets.filter.sharedAddrSets && shared != sets.shared.addrSets.end()) {
    set = &shared->second;
  }
  if (set == nullptr) return Unknown("the filter holds no address set " + name);
  if (set->container) return Unknown("container " + name + " holds attributes, not addresses");
  // Remembers the first element that is no IP address. It matters only if nothing matches: a later
  // element that holds the address still gives a sure yes.
  std::string other;
  for (const std::string& element : set->elements) {
    auto p = ParsePrefix(element);
    if (!p) {
      if (other.empty()) other = element;
    } else if (Contains(*p, inet6, a)) {
      return Yes();
    }
  }
  if (!other.empty()) return Unknown("address set " + name + " holds " + other + ", no IP address");
  return No();
}

// An address within an entry of a chunk: the entry's u32 (little-endian) is the IPv4 address
// as a number, byte 12 its prefix length.
Outcome InChunks(const Chunks& chunks, bool inet6, const Address& a) {
  if (inet6) return No();
  const uint32_t address = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
  std::string bad;
  for (const auto& [slot, chunk] : chunks) {
    // The condition leaves out an incomplete entry at the end of a chunk.
    for (size_t at = 0; at + PelqFirewall::kFwIpRepEntryBytes <= chunk.entries.size();
         at += PelqFirewall::kFwIpRepEntryBytes) {
      const uint8_t* e = chunk.entries.data() + at;
      const uint32_t value = uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 24;
      const unsigned length = e[12];
      // Such an entry has no valid mask, so it is noted and passed over; the note turns the answer
      // to unknown only if no other entry matches.
      if (length > 32) {
        if (bad.empty())
          bad = "chunk " + PelqFirewall::FwObjectIdText(chunk.id.data()) + " has an entry of prefix length " +
                std::to_string(length);
        continue;
      }
      // Length 0 is a case of its own because shifting a 32-bit value by 32 is undefined. A length
      // of 24 gives 0xffffff00.
      const uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
      if ((value & mask) == (address & mask)) {
        return Yes("in chunk " + PelqFirewall::FwObjectIdText(chunk.id.data()) + " bucket " +
                   std::to_string(chunk.bucket));
      }
    }
  }
  return bad.empty() ? No() : Unknown(bad);
}

// Splits a text at white space and hands the words out in order. Past the end Peek and Take give
// an empty string, so a rule that breaks off early needs no check at each read.
class Words {
 public:
  explicit Words(const std::string& text) {
    std::istringstream in(text);
    for (std::string w; in >> w;) words_.push_back(std::move(w));
  }
  bool Done() const { return at_ >= words_.size(); }
  const std::string& Peek() const {
    static const std::string kNone;
    return Done() ? kNone : words_[at_];
  }
  std::string Take() { return Done() ? std::string() : words_[at_++]; }
  size_t Size() const { return words_.size(); }

 private:
  std::vector<std::string> words_;
  size_t at_ = 0;
};

// One side of a rule ("src ...", "dst ..."): [!] then any, an address, "container <set>",
// "except <set>", "iprep", the last two also after an address or container.
Outcome Side(Words& w, const std::string& side, const Sets& sets, bool inet6, const Address& a) {
  std::string first = w.Take();
  // The mark is glued to the first word, as in "!any", but negates the whole side, so it is
  // applied after the parts are combined.
  const bool negate = !first.empty() && first[0] == '!';
  if (negate) first.erase(0, 1);
  if (first == "any") return negate ? No() : Yes();
  std::optional<Outcome> named, except, reputation;
  if (first == "container") {
    named = InSet(w.Take(), sets, inet6, a);
  } else if (first == "except") {
    except = InSet(w.Take(), sets, inet6, a);
  } else if (first == "iprep") {
    reputation = InChunks(sets.chunks, inet6, a);
  } else if (auto p = ParsePrefix(first)) {
    named = Is(Contains(*p, inet6, a));
  } else {
    named = Unknown("address " + first);
  }
  // Reached with a plain address or a container; a side that began with "except" can still take an
  // "iprep" below, but no second "except".
  if (!except && !reputation && w.Peek() == "except") {
    w.Take();
    except = InSet(w.Take(), sets, inet6, a);
  }
  if (!reputation && w.Peek() == "iprep") {
    w.Take();
    reputation = InChunks(sets.chunks, inet6, a);
  }
  Outcome o;
  // Tested first, so a side with all three parts is undecided as well.
  if (named && except) {
    o = Unknown("a set beside an except set");
  } else if (named && reputation) {
    // How the two combine is not modelled: only when both agree is the side decided.
    o = named->hit == reputation->hit && named->hit != Hit::kUnknown ? *reputation
                                                                     : Unknown("a set beside IP reputation");
  } else if (except) {
    // With both parts the address must be in a chunk and outside the except set; alone, being
    // outside the set is enough.
    o = reputation ? And(*reputation, Not(*except)) : Not(*except);
  } else {
    // With no except set and no reputation, the chain above has filled in named, so the
    // dereference is valid.
    o = reputation ? *reputation : *named;
  }
  if (negate) o = Not(o);
  // Puts the side in front of the reason, so the verdict tells "src: ..." from "dst: ...".
  if (o.hit == Hit::kUnknown) o.why = side + ": " + o.why;
  if (!o.chunk.empty()) o.chunk = side + " " + o.chunk;
  return o;
}

// "[!]<n>[-<m>],..." holding port.
std::optional<bool> InPorts(const std::string& text, uint16_t port) {
  const bool negate = !text.empty() && text[0] == '!';
  std::istringstream ranges(text.substr(negate ? 1 : 0));
  bool in = false;
  for (std::string range; std::getline(ranges, range, ',');) {
    const auto dash = range.find('-');
    auto start = Number<uint16_t>(range.substr(0, dash), 65535);
    // A single number is a range that starts and ends there.
    auto end = dash == std::string::npos ? start : Number<uint16_t>(range.substr(dash + 1), 65535);
    if (!start || !end) return std::nullopt;
    in = in || (*start <= port && port <= *end);
  }
  return in != negate;
}

bool IsAction(const std::string& word) {
  static const char* const kActions[] = {"redirect", "allow",          "drop",          "reject",
                                         "punt",     "skip-redirect",  "copy",          "log-only",
                                         "detect",   "detect-prevent", "allow-inspect", "?"};
  // Cuts what follows an arrow, so "redirect->x" is compared as "redirect".
  const std::string name = word.substr(0, word.find("->"));
  for (const char* a : kActions)
    if (name == a) return true;
  return false;
}

struct RuleOutcome {
  std::string id, action;
  Outcome outcome;
};

// Reads the rule from left to right and folds each field into one outcome. The first field that
// surely fails ends the reading; an unknown one does not, because a later field may still rule the
// match out. For an ICMP packet, "dport 80 proto 6" is first unknown and then a plain no.
RuleOutcome MatchRule(const std::string& text, const Sets& sets, const Packet& packet) {
  Words w(text);
  RuleOutcome r;
  w.Take();  // "rule"
  r.id = w.Take();
  if (w.Take() != "l3") {
    r.outcome = Unknown("a layer-2 rule");
    return r;
  }
  Outcome& acc = r.outcome;
  // Folds one field in; false once the rule cannot match.
  auto take = [&acc](const Outcome& o) {
    if (o.hit == Hit::kNo) {
      acc = No();
      return false;
    }
    // Keeps the first reason; later unknowns do not replace it.
    if (o.hit == Hit::kUnknown && acc.hit != Hit::kUnknown) acc = o;
    if (!o.chunk.empty() && acc.chunk.empty()) acc.chunk = o.chunk;
    return true;
  };
  // The reference stays valid across Take, which copies a word and moves the index without
  // touching the list.
  const std::string& direction = w.Peek();
  if (direction == "in" || direction == "out" || direction == "inout") {
    // "inout" fits both ways; otherwise the rule's "in" has to agree with the packet's, so "out"
    // fits a packet that is not "in".
    if (!take(Is(direction == "inout" || (direction == "in") == packet.in))) return r;
    w.Take();
  }
  if (w.Peek().rfind("nat(", 0) == 0) {
    // The action may contain spaces, so words are joined until one ends in ")" or the rule is
    // over.
    while (!w.Done() && (r.action.empty() || r.action.back() != ')')) {
      if (!r.action.empty()) r.action += ' ';
      r.action += w.Take();
    }
  } else if (IsAction(w.Peek())) {
    // A word that is no action is left in place and read as the first field, with the action
    // empty.
    r.action = w.Take();
  }
  while (!w.Done()) {
    const std::string key = w.Take();
    bool going = true;
    if (key == "inet4" || key == "inet6") {
      going = take(Is((key == "inet6") == packet.inet6));
    } else if (key == "proto") {
      std::string value = w.Take();
      const bool negate = !value.empty() && value[0] == '!';
      auto protocol = Number<unsigned>(value.substr(negate ? 1 : 0), 255);
      // A value that is not a number up to 255 makes the field unknown, negated or not.
      going = take(protocol ? Is((*protocol == packet.protocol) != negate) : Unknown("protocol " + value));
    } else if (key == "src" || key == "dst") {
      going = take(Side(w, key, sets, packet.inet6, key == "src" ? packet.source : packet.destination));
    } else if (key == "dport") {
      const std::string ports = w.Take();
      // A packet without a port leaves the rule open instead of failing it; a "proto" field can
      // still decide it.
      if (!packet.destinationPort) {
        going = take(Unknown("dport " + ports + ": the packet has no port"));
      } else {
        auto in = InPorts(ports, *packet.destinationPort);
        going = take(in ? Is(*in) : Unknown("dport " + ports));
      }
    } else if (key == "extsrcip") {
      // Called only to move past the words of the side; its result is dropped.
      Side(w, key, sets, packet.inet6, packet.source);
      going = take(Unknown("extsrcip is not modelled"));
    } else if (key == "tcpflags") {
      const std::string flags = w.Take();
      if (w.Peek() == "opt") w.Take();
      going = take(Unknown("tcpflags " + flags + " is not modelled"));
    } else if (key == "cat" || key == "bucket" || key == "oversub") {
      w.Take();  // where the rule is placed, not what it matches
    } else if (key == "tag") {
      while (!w.Done() && w.Peek() != "tenant" && w.Peek() != "dport") w.Take();
    } else if (key == "log" || key == "noflow" || key == "stateless" || key == "strict") {
      // what the rule does with a match
    } else {
      // sport, icmp, alg, extsrc, profile, timeprofile, ids, lb, tenant and anything unknown:
      // the packet does not say.
      std::string field = key;
      // These fields have one argument, which must be taken here or the loop would read it as the
      // next key.
      if (key == "sport" || key == "icmp" || key == "alg" || key == "profile" || key == "timeprofile" ||
          key == "extsrc" || key == "ids" || key == "tenant") {
        field += ' ';
        field += w.Take();
      }
      going = take(Unknown(field + " is not modelled"));
    }
    if (!going) return r;
  }
  return r;
}

const char* PacketUsage() { return "<in|out> <protocol> <source> <destination> [<destination port>]"; }

}  // namespace

std::optional<Packet> ParsePacket(const std::string& text, std::string* error) {
  if (text.find('\0') != std::string::npos) {
    *error = "a NUL in the packet";
    return std::nullopt;
  }
  Words w(text);
  // Four words, or five with the port; whether the port belongs there is settled once the protocol
  // is known.
  if (w.Size() < 4 || w.Size() > 5) {
    *error = std::string("a packet is ") + PacketUsage() + ": " + text;
    return std::nullopt;
  }
  Packet p;
  const std::string direction = w.Take();
  if (direction != "in" && direction != "out") {
    *error = "the direction is in or out, not " + direction;
    return std::nullopt;
  }
  p.in = direction == "in";
  const std::string protocol = w.Take();
  static const std::pair<const char*, uint8_t> kNames[] = {
      {"tcp", 6}, {"udp", 17}, {"sctp", 132}, {"icmp", 1}, {"icmp6", 58}};
  auto number = Number<uint8_t>(protocol, 255);
  // Names and numbers lead to the same value: "icmp6" and "58" both give 58.
  for (const auto& [name, value] : kNames)
    if (protocol == name) number = value;
  if (!number) {
    *error = "the protocol is a number up to 255 or tcp, udp, sctp, icmp, icmp6, not " + protocol;
    return std::nullopt;
  }
  p.protocol = *number;
  // The source comes first and sets the family, which the destination is then held against.
  for (Address* address : {&p.source, &p.destination}) {
    const std::string text = w.Take();
    auto prefix = ParsePrefix(text);
    if (!prefix || text.find('/') != std::string::npos) {
      *error = "not an IP address: " + text;
      return std::nullopt;
    }
    if (address == &p.destination && prefix->inet6 != p.inet6) {
      *error = "the addresses are of two families";
      return std::nullopt;
    }
    p.inet6 = prefix->inet6;
    *address = prefix->bytes;
  }
  const bool ports = p.protocol == 6 || p.protocol == 17 || p.protocol == 132;
  // Fails both ways: "tcp" without a fifth word and "icmp" with one. After it, a word is left
  // exactly when a port is needed.
  if (ports != !w.Done()) {
    *error = ports ? "a TCP, UDP or SCTP packet needs a destination port"
                   : "only a TCP, UDP or SCTP packet has a destination port";
    return std::nullopt;
  }
  if (ports) {
    const std::string port = w.Take();
    p.destinationPort = Number<uint16_t>(port, 65535);
    if (!p.destinationPort) {
      *error = "the destination port is a number up to 65535, not " + port;
      return std::nullopt;
    }
  }
  return p;
}

std::string Verdict(const FwPortState& filter, const FwPortState& shared, const Chunks& chunks, const Packet& packet) {
  if (!filter.root) return "verdict none: the filter has no root rule set";
  const auto& [layer3, layer2] = *filter.root;
  // A layer-2 set that is missing or empty cannot affect the packet, so the walk goes on; one with
  // rules could, and they are not evaluated.
  if (auto l2 = filter.ruleSets.find(layer2); l2 != filter.ruleSets.end() && !l2->second.rules.empty()) {
    return "verdict undecided: the layer-2 rule set " + layer2 + " is not walked, and it holds rules";
  }
  auto l3 = filter.ruleSets.find(layer3);
  if (l3 == filter.ruleSets.end()) return "verdict none: the filter holds no rule set " + layer3;
  const Sets sets{filter, shared, chunks};
  // Order decides: the first rule that surely matches is the answer, and rules that surely fail
  // are passed over.
  for (const std::string& text : l3->second.rules) {
    const RuleOutcome r = MatchRule(text, sets, packet);
    if (r.outcome.hit == Hit::kYes) {
      return "verdict rule " + r.id + " " + r.action + (r.outcome.chunk.empty() ? "" : ", " + r.outcome.chunk);
    }
    // Going on would be wrong: a later match counts only if this rule does not apply, and that is
    // open.
    if (r.outcome.hit == Hit::kUnknown) return "verdict undecided at rule " + r.id + ": " + r.outcome.why;
  }
  return "verdict none of " + std::to_string(l3->second.rules.size()) + " rules";
}

}  // namespace xal::dpsim::pelq
