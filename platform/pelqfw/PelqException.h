// Exceptions of the firewall library's classes.
//
// Contract: every library exception is a CPelqFWException: a message text and a signed 32-bit
// return code (an FWStatus_t). Thrown by constructors and setters that are given values the
// library does not accept; nothing else of the library throws.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace PelqFirewall {

class CPelqFWException : public std::exception {
 public:
  CPelqFWException(const std::string& message, int32_t retcode) : message_(message), retcode_(retcode) {}
  ~CPelqFWException() override = default;
  const char* what() const noexcept override { return message_.c_str(); }
  virtual int32_t retcode() const noexcept { return retcode_; }

 private:
  std::string message_;
  int32_t retcode_;
};

// An attribute key the library does not know; the message is the key text.
class CInvalidAttrKey : public CPelqFWException {
 public:
  explicit CInvalidAttrKey(const char* key) : CPelqFWException(key ? key : "", 1) {}
};

// An attribute value the library does not accept for its key; the message is the key text.
class CInvalidAttrValue : public CPelqFWException {
 public:
  explicit CInvalidAttrValue(const char* key) : CPelqFWException(key ? key : "", 1) {}
};

}  // namespace PelqFirewall
