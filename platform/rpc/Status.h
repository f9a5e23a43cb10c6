// Call status of the platform's RPC library.
//
// Contract: plain values. Code 0 is success, -1 a call that is still open, positive codes are
// the application status codes of AppStatus.
#pragma once

#include <string>

namespace xal::rpc {

struct Status {
  int code = 0;
  std::string text;

  bool ok() const { return code == 0; }
  std::string ToString() const;  // "OK", or "<name> (<code>): <text>"

  static Status Ok() { return Status{}; }
  static Status Open() { return Status{-1, std::string()}; }
};

// Application status codes; each, applied to a text, gives a finishing status.
struct AppStatus {
  enum Code {
    kCancelled = 1,
    kInvalidArgument = 3,
    kDeadlineExceeded = 4,
    kNotFound = 5,
    kResourceExhausted = 8,
    kFailedPrecondition = 9,
    kUnimplemented = 12,
    kInternal = 13,
    kUnavailable = 14,
  };
  static Status CANCELLED(const std::string& text) { return {kCancelled, text}; }
  static Status INVALID_ARGUMENT(const std::string& text) { return {kInvalidArgument, text}; }
  static Status DEADLINE_EXCEEDED(const std::string& text) { return {kDeadlineExceeded, text}; }
  static Status NOT_FOUND(const std::string& text) { return {kNotFound, text}; }
  static Status RESOURCE_EXHAUSTED(const std::string& text) { return {kResourceExhausted, text}; }
  static Status FAILED_PRECONDITION(const std::string& text) { return {kFailedPrecondition, text}; }
  static Status UNIMPLEMENTED(const std::string& text) { return {kUnimplemented, text}; }
  static Status INTERNAL(const std::string& text) { return {kInternal, text}; }
  static Status UNAVAILABLE(const std::string& text) { return {kUnavailable, text}; }
};

}  // namespace xal::rpc
