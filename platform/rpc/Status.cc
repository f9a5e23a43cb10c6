/*
 * Builds the one-line text of a call status from its code and its text.
 */
#include "platform/rpc/Status.h"

namespace xal::rpc {

namespace {

const char* CodeName(int code) {
  switch (code) {
    case 0: return "OK";
    case -1: return "OPEN";
    case AppStatus::kCancelled: return "CANCELLED";
    case AppStatus::kInvalidArgument: return "INVALID_ARGUMENT";
    case AppStatus::kDeadlineExceeded: return "DEADLINE_EXCEEDED";
    case AppStatus::kNotFound: return "NOT_FOUND";
    case AppStatus::kResourceExhausted: return "RESOURCE_EXHAUSTED";
    case AppStatus::kFailedPrecondition: return "FAILED_PRECONDITION";
    case AppStatus::kUnimplemented: return "UNIMPLEMENTED";
    case AppStatus::kInternal: return "INTERNAL";
    case AppStatus::kUnavailable: return "UNAVAILABLE";
    // Other numbers share this name, which is why ToString prints the number too: code 2 with text
    // "x" gives "UNKNOWN (2): x".
    default: return "UNKNOWN";
  }
}

}  // namespace

std::string Status::ToString() const {
  // Success leaves here, so a text set beside code 0 is not printed.
  if (code == 0) return "OK";
  std::string s = std::string(CodeName(code)) + " (" + std::to_string(code) + ")";
  if (!text.empty()) s += ": " + text;
  return s;
}

}  // namespace xal::rpc
