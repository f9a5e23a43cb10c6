// The text of a database message for log records.
//
// Contract: pure functions, any thread. The text is the protobuf text format on one line, with
// every string escaped and bounded by the logger's one helper for outside texts (AppendLogText,
// runtime/Logger.h), so texts taken from the database cannot break a log line or imitate its
// fields. Secret fields (certificates,
// private keys, passwords) print as "<redacted>" whatever they hold.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>

namespace Havlo {

// The one-line, escaped and redacted text of message.
std::string MessageLogText(const google::protobuf::Message& message);

// True for the fields whose values never reach a log record.
bool IsSecretField(const google::protobuf::FieldDescriptor* field);

}  // namespace Havlo
