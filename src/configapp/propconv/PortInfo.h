// The converter's port list: one entry per VIF the datapath reported connected, with the
// indexes the handlers look entries up by; and the kernel's VIF record as the config app
// hands it over.
//
// Contract: plain values; the list is guarded by the process-wide recursive mutex of its
// owner (the property converter).
#pragma once

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/Uuid.h"

namespace Havlo {

enum VifType : uint8_t {
  kVifVnic = 1,
  kVifPyxnic = 2,
  kVifContainer = 3,
  kVifQpxPort = 4,
  kVifSriov = 5,
  kVifQvpgPort = 6,
};

// A yes/no the config cache gave for one record during one pass of the converter over many
// records (the cache does not change during a pass); pass 0 is none.
struct PassAnswer {
  bool value = false;
  uint32_t pass = 0;
};

// The switch text of a port-list record, the key of the list's ordered switch index. It orders
// as std::string does; when both texts are canonical UUID texts (36 characters, lower-case hex
// in the 8-4-4-4-12 form UuidText writes) their order is that of their 128-bit values (the
// hyphens stand at the same places and '0'-'9' < 'a'-'f'), so such a compare reads two values
// held in the record instead of the texts.
class PortListText {
 public:
  PortListText() = default;
  PortListText(std::string text) : text_(std::move(text)) { Derive(); }  // NOLINT: a text
  PortListText(const char* text) : PortListText(std::string(text)) {}   // NOLINT: a text
  PortListText& operator=(std::string text) {
    text_ = std::move(text);
    Derive();
    return *this;
  }
  PortListText& operator=(const char* text) { return *this = std::string(text); }

  operator const std::string&() const { return text_; }  // NOLINT: reads as its text
  operator std::string_view() const { return text_; }    // NOLINT: reads as its text
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  void clear() { *this = std::string(); }

  friend bool operator==(const PortListText& a, const PortListText& b) {
    return a.uuid_ && b.uuid_ ? a.hi_ == b.hi_ && a.lo_ == b.lo_ : a.text_ == b.text_;
  }
  friend bool operator==(const PortListText& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const PortListText& a, const char* b) { return a.text_ == b; }
  friend bool operator<(const PortListText& a, const PortListText& b) {
    if (a.uuid_ && b.uuid_) return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_;
    return a.text_ < b.text_;
  }
  friend std::ostream& operator<<(std::ostream& os, const PortListText& t) { return os << t.text_; }

 private:
  void Derive() {
    uuid_ = ParseUuidText(text_, hi_, lo_) &&
            std::none_of(text_.begin(), text_.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    if (!uuid_) hi_ = lo_ = 0;
  }
  std::string text_;
  uint64_t hi_ = 0;
  uint64_t lo_ = 0;
  bool uuid_ = false;
};

struct LogSwitchPortInfo {
  std::string vifID;
  PortListText lswitchID;
  std::string hostSwitchID;
  std::string portID;
  std::string lspID;
  // The resync flag is no key of the list: it is set in place, without a re-index.
  mutable uint8_t outOfSync = 0;
  uint8_t vifType = 0;
  // No keys, kept in place. During one restated batch: the attachment names this VIF and port,
  // and a switch ID is set. During one full resync: the config cache holds the attachment.
  mutable PassAnswer attachedWithSwitch{};
  mutable PassAnswer hasAttachment{};
};

// One VIF record of a datapath VIF Update.
struct VifInfo {
  std::string vifId;
  std::string portId;
  std::string switchId;  // the host switch the VIF is on
  std::string parentVifId;
  uint8_t vifType = 0;
};

// One uplink record of a datapath Uplink Update.
struct UplinkRecord {
  std::string portId;
  std::string switchId;
  std::string clientName;
  std::string alias;
  bool operator==(const UplinkRecord&) const = default;
};

namespace portlist {
// BySwitch (the list's own order) and ByVif are ordered: the datapath messages of a resync, the
// end of a full sync and the dumps walk them in that order. The lookups on the update path go
// to the hashed indexes (ByVifKey is the VIF's, the ordered ByVif is for walks).
struct BySwitch {};
struct ByLsp {};
struct ByPort {};
struct ByVif {};
struct ByVifKey {};
namespace mi = boost::multi_index;
template <std::string LogSwitchPortInfo::*Field>
using Key = mi::member<LogSwitchPortInfo, std::string, Field>;
using PortList = mi::multi_index_container<
    LogSwitchPortInfo,
    mi::indexed_by<mi::ordered_non_unique<mi::tag<BySwitch>,
                                          mi::member<LogSwitchPortInfo, PortListText, &LogSwitchPortInfo::lswitchID>>,
                   mi::hashed_non_unique<mi::tag<ByLsp>, Key<&LogSwitchPortInfo::lspID>>,
                   mi::hashed_non_unique<mi::tag<ByPort>, Key<&LogSwitchPortInfo::portID>>,
                   mi::ordered_non_unique<mi::tag<ByVif>, Key<&LogSwitchPortInfo::vifID>>,
                   mi::hashed_non_unique<mi::tag<ByVifKey>, Key<&LogSwitchPortInfo::vifID>>>>;
}  // namespace portlist

using PortList = portlist::PortList;

}  // namespace Havlo
