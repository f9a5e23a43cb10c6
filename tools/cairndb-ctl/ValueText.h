// The text of the shared value messages of the database objects (and of the same messages of the
// platform's common package, ostrad.xal, which the agent link's messages carry) as an operator
// writes them:
//
//   MacAddressMsg, and uint64 fields named mac, macs, *_mac, *_macs   02:00:00:00:00:01
//   UuidMsg                                              00000000-0000-4000-8000-00000000a001
//   IpAddressMsg                                         10.0.0.5   2001:db8::5
//   IpPrefixMsg                                          10.0.0.0/24   2001:db8::/64
//
// written in place of the message, as in `id: 00000000-0000-4000-8000-00000000a001` or
// `macs: 02:00:00:00:00:01`. A value is printed this way only when its text reads back as the very
// same message (the fields the text needs are set, no other field and no unknown field is);
// otherwise it keeps the protobuf form `{ ... }`. Reading accepts both forms.
//
// Contract: pure functions; the printer is built once and may be used from any thread.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include <string>

namespace xal::cairndb::ctl {

// A single-line protobuf text printer that writes the values above in their readable form.
const google::protobuf::TextFormat::Printer& ReadablePrinter();

// Appends to out what ReadablePrinter prints of msg, written directly; false (out as it was)
// for a message that holds what it leaves to the printer: unknown fields, floating-point values,
// extensions, groups or maps.
bool AppendReadableLine(const google::protobuf::Message& msg, std::string* out);

// The text of a `type` message with every readable value turned into its protobuf form, for
// google::protobuf::TextFormat::Parser. False with "line L column C: why" when a value given for
// one of these fields is not one (lines counted from firstLine; columns from the text's start
// of line).
bool ToProtobufText(const std::string& text, const google::protobuf::Descriptor* type, int firstLine, std::string* out,
                    std::string* error);

}  // namespace xal::cairndb::ctl
