// One-line text of any protocol-buffer message for log records: "name: value " per set field
// in field-number order, nested messages as "name { ... } ", and compact forms for the MAC,
// IP-address and IP-prefix messages of the platform ("mac: 0a:1b:2c:3d:4e:5f ",
// "ipv4: 10.1.2.0 ", "ipv6: fe80::1 ", "prefix_length: 24 ").
//
// Texts are escaped and bounded like every outside text of a record, and the whole text like
// MessageLogText's (link/MessageLogText.h): cut once past kMessageLogTextLimit, marked.
//
// Contract: pure functions over the message's reflection; any thread, no locks. Indentation
// is indentStep x depth spaces; every caller passes indentStep 2 and depth 0.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}

namespace Havlo {

std::string PBMsgToString(const google::protobuf::Message& msg, int indentStep, int depth);

// The MAC form: "mac: xx:xx:xx:xx:xx:xx " from the 48 low bits of field "mac", or "".
std::string FormatMacAddressMsg(const google::protobuf::Message& msg, const std::string& fullName, int indentStep,
                                int depth);

// The IP form: "prefix_length: n " (prefix messages only), "ipv4: a.b.c.d ", "ipv6: x::y ".
// The usual text of a 16-byte IPv6 address; other byte strings as "invalid(<hex digits>)", at
// most 512 bytes of them and then the cut mark.
std::string Ipv6Text(const std::string& bytes);

std::string FormatIpAddressMsg(const google::protobuf::Message& msg, const std::string& fullName, int indentStep,
                               int depth);

}  // namespace Havlo
