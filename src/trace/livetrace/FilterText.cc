/*
 * Turns the fields of a live-trace filter into one capture filter expression. BuildFilterRule
 * collects terms for prefixes, protocol and ports, in that order, and joins them with " and ".
 * BuildPrefixFilter supplies the address terms and reports the address family through two flags,
 * which decide the family term when no protocol is asked for. FilterTermCount stands apart and
 * counts the terms of any text.
 */
#include "trace/livetrace/FilterText.h"

#include <google/protobuf/unknown_field_set.h>

#include <vector>

#include "runtime/AddressText.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace lt = ostrad::xal::livetrace;

namespace {

// A protocol outside the enumeration arrives among the message's unknown fields: the filter
// asked for one all the same, and it must not widen to every protocol.
bool HoldsUnknownProtocol(const lt::LivetraceFieldsFilterMsg& filter) {
  const google::protobuf::UnknownFieldSet& unknown = filter.unknown_fields();
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (unknown.field(i).number() == lt::LivetraceFieldsFilterMsg::kProtocolFieldNumber) return true;
  }
  return false;
}

}  // namespace

// An empty result means failure. The flags are only ever set, never cleared, so one pair can
// gather the families of both prefixes.
std::string BuildPrefixFilter(const std::string& name, const ostrad::xal::IpPrefixMsg& prefix,
                              const std::string& hostKeyword, const std::string& netKeyword, bool& sawIpv4,
                              bool& sawIpv6) {
  if (!prefix.has_prefix_length()) {
    HAVLO_LOG(kLogError, "%1: can't find prefix_length field at IpPrefixMsg", name);
    return {};
  }
  std::string address;
  uint32_t hostLength;
  if (prefix.has_ipv4()) {
    sawIpv4 = true;
    address = Ipv4Text(prefix.ipv4());
    hostLength = 32;
  } else if (prefix.has_ipv6()) {
    sawIpv6 = true;
    address = Ipv6Text(prefix.ipv6(), Ipv6Form::kFull);
    hostLength = 128;
  } else {
    HAVLO_LOG(kLogError, "%1: can't find ipv4 or ipv6 field at IpPrefixMsg", name);
    return {};
  }
  if (prefix.prefix_length() == hostLength) return hostKeyword + address;
  return netKeyword + address + "/" + std::to_string(prefix.prefix_length());
}

size_t FilterTermCount(std::string_view text) {
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':';
  };
  size_t terms = 0;
  // The loop header has no increment, so each branch must advance i itself.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
    } else if (word(c)) {
      while (i < text.size() && word(text[i])) ++i;
      ++terms;
    } else {
      ++i;
      ++terms;
    }
  }
  return terms;
}

// On false the rule is left untouched, because its text is set only after every term has been
// built.
bool BuildFilterRule(const std::string& name, const lt::LivetraceFieldsFilterMsg& filter,
                     ostrad::xal::rcf::RcfRuleMsg& rule) {
  std::vector<std::string> terms;
  bool sawIpv4 = false, sawIpv6 = false;
  if (filter.has_src_prefix()) {
    terms.push_back(BuildPrefixFilter(name, filter.src_prefix(), "src host ", "src net ", sawIpv4, sawIpv6));
    if (terms.back().empty()) return false;
  }
  if (filter.has_dst_prefix()) {
    terms.push_back(BuildPrefixFilter(name, filter.dst_prefix(), "dst host ", "dst net ", sawIpv4, sawIpv6));
    if (terms.back().empty()) return false;
  }
  if (filter.has_protocol() || HoldsUnknownProtocol(filter)) {
    // A protocol found only among the unknown fields is mapped to PROTOCOL_NONE, which takes the
    // default branch and rejects the filter.
    switch (filter.has_protocol() ? filter.protocol() : lt::PROTOCOL_NONE) {
      case lt::PROTOCOL_TCP: terms.emplace_back("tcp"); break;
      case lt::PROTOCOL_UDP: terms.emplace_back("udp"); break;
      case lt::PROTOCOL_ICMP: terms.emplace_back("icmp"); break;
      case lt::PROTOCOL_ICMPV6: terms.emplace_back("icmp6"); break;
      default: HAVLO_LOG(kLogError, "%1: protocol type unknown at IpPrefixMsg", name); return false;
    }
  } else if (sawIpv4) {
    terms.emplace_back("ip");
  } else if (sawIpv6) {
    terms.emplace_back("ip6");
  }
  if (filter.has_src_port()) terms.push_back("src port " + std::to_string(filter.src_port()));
  if (filter.has_dst_port()) terms.push_back("dst port " + std::to_string(filter.dst_port()));
  std::string text;
  for (const std::string& t : terms) text += (text.empty() ? "" : " and ") + t;
  rule.set_text(text);
  return true;
}

}  // namespace Havlo
