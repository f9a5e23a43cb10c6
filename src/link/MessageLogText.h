// The text of a database message for log records.
//
// Contract: pure functions, any thread. The text is the protobuf text format on one line, with
// every string escaped and bounded by the logger's one helper for outside texts (AppendLogText,
// runtime/Logger.h), so texts taken from the database cannot break a log line or imitate its
// fields. Secret fields (certificates, private keys, passwords) print as "<redacted>" whatever
// they hold. A whole message's text is bounded as each of its texts is: past
// kMessageLogTextLimit bytes it is cut once, between escape sequences, and ends in
// "...(cut from N bytes)", N the message's encoded size; the walk stops there, so a message of
// any size costs no more than the bound.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <string>

namespace Havlo {

// The most bytes of a whole message's text in a record, its cut mark aside.
inline constexpr size_t kMessageLogTextLimit = 2048;

// The one-line, escaped, redacted and bounded text of message.
std::string MessageLogText(const google::protobuf::Message& message);

// Cuts the text of message (one of the two printers') to kMessageLogTextLimit bytes between
// escape sequences, marked; a text within the bound stays as it is.
void BoundMessageLogText(std::string& text, const google::protobuf::Message& message);

// True for the fields whose values never reach a log record.
bool IsSecretField(const google::protobuf::FieldDescriptor* field);

}  // namespace Havlo
