// Layer-7 and time-based attributes of the firewall library, and its table of attribute keys.
//
// Contract: str2attrkey and dpID2str read a constant table (any thread). An attribute is a
// plain value owned by its maker and destroyed through its virtual destructor; copies are
// whole. A constructor whose key id is not in the table throws CInvalidAttrKey; one whose
// value form does not fit the key's category (or a time key's range) throws CInvalidAttrValue.
//
// Categories: 1 a number, 2 a text, 3 two numbers and a text, 5 a daily interval text
// ("h:m,h:m" or "h:m,h:m,day"). Key ids 12 to 16 are the time keys: 12 weekday (0 Sunday to
// 6 Saturday), 13 and 14 start and end time (seconds since the epoch), 15 daily interval,
// 16 time zone.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/pelqfw/CreationOrder.h"

namespace PelqFirewall {

using FWAttrKeyID = uint16_t;
using FwAttrOperator = uint32_t;

enum FWAttrCategory : uint16_t {
  kFwAttrNumber = 1,
  kFwAttrText = 2,
  kFwAttrNumbersAndText = 3,
  kFwAttrInterval = 5,
};

struct FWAttrKeyDesc {
  uint16_t category;
  FWAttrKeyID keyId;
  const char* name;
};

// The descriptor of a key text (exact, case-sensitive), or null.
const FWAttrKeyDesc* str2attrkey(const char* key);
// The key text of a key id, or null.
const char* dpID2str(FWAttrKeyID keyId);

class CPelqFWL7Attribute {
 public:
  CPelqFWL7Attribute(FWAttrKeyID keyId, uint64_t number, FwAttrOperator op);
  CPelqFWL7Attribute(FWAttrKeyID keyId, const char* text, FwAttrOperator op);
  CPelqFWL7Attribute(FWAttrKeyID keyId, uint64_t first, uint64_t second, const char* text, FwAttrOperator op);
  CPelqFWL7Attribute(const CPelqFWL7Attribute&) = default;
  virtual ~CPelqFWL7Attribute() = default;

  FWAttrKeyID keyId() const { return keyId_; }
  uint16_t category() const { return category_; }
  uint64_t number() const { return first_; }
  uint64_t second() const { return second_; }
  const std::string& text() const { return text_; }
  FwAttrOperator op() const { return op_; }
  // "KEY=value": the number, the text, or (first,second,text).
  std::string toString() const;
  uint64_t creationOrder() const { return order_.value(); }

 private:
  FWAttrKeyID keyId_;
  uint16_t category_;
  uint64_t first_ = 0;
  uint64_t second_ = 0;
  std::string text_;
  FwAttrOperator op_;
  CreationOrder order_;
};

// Attribute objects in the order they were made.
using FWAttributeSet = std::set<CPelqFWL7Attribute*, ByCreation>;

}  // namespace PelqFirewall
