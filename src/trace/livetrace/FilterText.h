// The capture-filter text of a live-trace session: a fields filter (address prefixes, protocol,
// ports) as a pcap-filter expression, its terms joined by " and ".
//
// Contract: pure functions of their arguments but for the error records (`name` is their
// "%1"); any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ostrad/xal.pb.h"
#include "ostrad/xal/livetrace.pb.h"
#include "ostrad/xal/rcf.pb.h"

namespace Havlo {

// One address term ("src host 10.1.1.1", "dst net 2001:0db8:...:0000/32"); empty when the
// prefix cannot be written. Sets sawIpv4 or sawIpv6, never clears them.
std::string BuildPrefixFilter(const std::string& name, const ostrad::xal::IpPrefixMsg& prefix,
                              const std::string& hostKeyword, const std::string& netKeyword, bool& sawIpv4,
                              bool& sawIpv6);

// The terms of a filter expression, which its compile's cost grows with (faster than their
// square): its words (keywords, names, numbers, addresses, runs of letters, digits, '_', '.'
// and ':') and each of its other signs (operators, brackets, '-', '/'), white space aside.
size_t FilterTermCount(std::string_view text);

// Sets the rule's text; false (the rule untouched) when a prefix or the protocol cannot be
// written.
bool BuildFilterRule(const std::string& name, const ostrad::xal::livetrace::LivetraceFieldsFilterMsg& filter,
                     ostrad::xal::rcf::RcfRuleMsg& rule);

}  // namespace Havlo
