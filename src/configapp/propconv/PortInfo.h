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
#include <cstdint>
#include <string>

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

struct LogSwitchPortInfo {
  std::string vifID;
  std::string lswitchID;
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
    mi::indexed_by<mi::ordered_non_unique<mi::tag<BySwitch>, Key<&LogSwitchPortInfo::lswitchID>>,
                   mi::hashed_non_unique<mi::tag<ByLsp>, Key<&LogSwitchPortInfo::lspID>>,
                   mi::hashed_non_unique<mi::tag<ByPort>, Key<&LogSwitchPortInfo::portID>>,
                   mi::ordered_non_unique<mi::tag<ByVif>, Key<&LogSwitchPortInfo::vifID>>,
                   mi::hashed_non_unique<mi::tag<ByVifKey>, Key<&LogSwitchPortInfo::vifID>>>>;
}  // namespace portlist

using PortList = portlist::PortList;

}  // namespace Havlo
