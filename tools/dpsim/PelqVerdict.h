// Which rule of a kernel filter a packet meets: the firewall module's "verdict" question.
//
// The rules of the filter's root layer-3 rule set are walked in their order, each read from
// the text the device keeps of it (CPelqFWRule::toString()), and the first that matches is the
// answer. Matched: direction, address family, protocol (negation too), source and destination
// sides (a single address or prefix, an address set of the filter or, in shared mode, of the
// shared address-set filter; "except" sets; negation; IP reputation: the address lies within
// an entry of one of the device's IP-reputation chunks, whatever its bucket, for the rule names
// no chunk; threat and reputation are not weighed), and destination ports. A field the model
// cannot decide for the packet (source ports, ICMP types, TCP flags, ALGs, profiles, the
// extended source and its IP, IDS profiles, tenancy, load-balancer rules, an element that is no
// IP address, a set the filter does not hold, a set beside IP reputation unless both agree)
// ends the walk at that rule, undecided, unless a field the model decides misses. A root
// layer-2 rule set with rules is not walked: the answer is then undecided.
//
// Contract: pure functions of the states given; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/pelqfw/PelqDevice.h"

namespace xal::dpsim::pelq {

struct Packet {
  bool in = true;  // towards the VIF
  uint8_t protocol = 0;
  bool inet6 = false;
  std::array<uint8_t, 16> source{}, destination{};  // network order; IPv4 in the first 4 bytes
  std::optional<uint16_t> destinationPort;          // TCP, UDP and SCTP only
};

// "<in|out> <protocol> <source> <destination> [<destination port>]": the protocol a number
// up to 255 or tcp, udp, sctp, icmp, icmp6; both addresses of one family; the port given
// exactly for TCP, UDP and SCTP. Nullopt with a reason for anything else.
std::optional<Packet> ParsePacket(const std::string& words, std::string* error);

// One line: "verdict rule <id> <action>" (with ", <side> in chunk <id> bucket <n>" when an
// IP-reputation side decided it), "verdict none of <n> rules", or "verdict undecided at rule
// <id>: <why>" ("verdict undecided: <why>" before any rule).
std::string Verdict(const PelqFirewall::FwPortState& filter, const PelqFirewall::FwPortState& shared,
                    const std::map<uint32_t, PelqFirewall::FwIpRepChunkState>& chunks, const Packet& packet);

}  // namespace xal::dpsim::pelq
