// The capture-filter compiler: a pcap-filter expression (an RcfRuleMsg's text) compiled into
// classic packet-filter byte code for Ethernet frames of up to 65535 bytes, the form the
// datapath's live-trace module runs.
//
// Byte code: one 8-byte instruction after the other, each u16 code, u8 jump-if-true, u8
// jump-if-false, u32 operand, multi-byte fields big-endian.
//
// Contract: one compiler per user, not thread-safe (its user serialises the calls). Init
// once before use. FormatBuffer's pointer stays the compiler's and is valid until the next
// SetFilterRules. After a failed compile or an empty result ErrorText says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrad/xal/rcf.pb.h"

namespace xal {

class RcfLib {
 public:
  RcfLib();
  ~RcfLib();
  RcfLib(const RcfLib&) = delete;
  RcfLib& operator=(const RcfLib&) = delete;

  bool Init();
  // Compiles the rule's text; false (with ErrorText) when it is not a valid expression.
  bool SetFilterRules(const ostrad::xal::rcf::RcfRuleMsg& rule);
  // The byte code of the last compile and its length in bytes (0 after a failure).
  uint32_t FormatBuffer(unsigned char*& code);
  const std::string& ErrorText() const { return error_; }

 private:
  struct Dead;
  Dead* dead_ = nullptr;
  std::vector<unsigned char> code_;
  std::string error_;
};

}  // namespace xal
