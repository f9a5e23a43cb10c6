/*
 * Turns one firewall rule message and one of its service entries into calls on the library rule
 * builder that DfwRuleBuilder derives from. Both constructors run SetRuleFields first, because the
 * rule id and the layer it sets are used by the address steps. The full constructor then
 * classifies the rule's containers and decides which named set each side uses; the quick one is
 * given those names and converts a side itself only when it has no name for it. A side the library
 * cannot express is recorded through Refuse rather than thrown. Afterwards the Take methods move
 * the collected container ids and address objects to the caller and return the set names.
 */
#include "dfw/DfwRuleBuilder.h"

#include <arpa/inet.h>

#include <cstring>

#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "link/MessageLogText.h"
#include "platform/convert/Convert.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;
using PelqFirewall::CPelqFWAddress;
using PelqFirewall::CPelqFWContainerID;

// One side of the rule, so that the same code can serve source and destination. The reference
// members alias the builder's own fields, so a Side must not outlive its builder. In contrast,
// ipReputation is a value read when the Side is made, so the side's reputation set has to be
// filled before SourceSide or DestinationSide is called.
struct DfwRuleBuilder::Side {
  uint32_t field;
  const char* prefix;
  const char* excludePrefix;
  IdSet& containers;
  AddressSet& addresses;
  std::string& containerName;
  std::string& excludeName;
  bool& isReference;
  bool& excludeIsReference;
  bool ipReputation;  // the side's IP-reputation set is not empty
  const char* code;   // the error code of a side the rule cannot use
};

namespace {

unsigned int Ipv4Wire(uint32_t hostOrder) { return htonl(hostOrder); }

// The MAC number in transmission order in the first six bytes of the value.
unsigned long MacWire(uint64_t mac) { return static_cast<unsigned long>(htonll(mac) >> 16); }

// Also true for an address with neither family set, since ipv6() is then empty. An IPv4 address
// passes whatever its ipv6 field holds.
bool ShortIpv6(const fw::IpAddrMsg& a) { return !a.has_ipv4() && a.ipv6().size() < 16; }

// One short address is enough to turn down the whole group; the other addresses are not converted
// without it.
bool ShortIpv6In(const fw::AddressGroupMsg& group) {
  for (const fw::IpAddrMsg& a : group.ip_addresses())
    if (ShortIpv6(a)) return true;
  return false;
}

}  // namespace

// The full constructor. It keeps a pointer to the composite store inside containerCache, so the
// cache must stay alive while the address steps use it.
DfwRuleBuilder::DfwRuleBuilder(const fw::LcpFirewallMsg& msg, DfwContainerCache& containerCache, uint32_t serviceIndex,
                               const std::string& attributeProfileName, const std::string& timeProfileName,
                               uint8_t categoryId, uint8_t bucketId, uint8_t oversubscription)
    : compositeStore_(&containerCache.composites()) {
  // An exception that leaves a constructor body means the destructor of this class does not run,
  // so the address objects collected so far have to be deleted here before the same exception is
  // passed on.
  try {
    SetRuleFields(msg, serviceIndex, attributeProfileName, timeProfileName, categoryId, bucketId, oversubscription);
    FullAddressSteps(msg.rule(), containerCache);
  } catch (...) {
    for (CPelqFWAddress* a : sourceAddresses_) delete a;
    for (CPelqFWAddress* a : destinationAddresses_) delete a;
    throw;
  }
}

// The quick constructor, for set names that are already known. An empty name is meaningful:
// PrepareAddress leaves the container name empty for a side with a single literal address, with no
// entries, or with only IP-reputation groups, and such a side is converted again from the message.
DfwRuleBuilder::DfwRuleBuilder(const fw::LcpFirewallMsg& msg, uint32_t serviceIndex, const std::string& sourceName,
                               const std::string& destinationName, const std::string& sourceExcludeName,
                               const std::string& destinationExcludeName, const std::string& extSrcName,
                               const std::string& extSrcIpName, bool skipExtSrcIp, const IdSet& sourceIpReputation,
                               const IdSet& destinationIpReputation, const std::string& attributeProfileName,
                               const std::string& timeProfileName, uint8_t categoryId, uint8_t bucketId,
                               uint8_t oversubscription) {
  // The same cleanup as in the full constructor: a side without a name goes through PrepareSource
  // or PrepareDestination and may already have allocated addresses when something throws.
  try {
    SetRuleFields(msg, serviceIndex, attributeProfileName, timeProfileName, categoryId, bucketId, oversubscription);
    QuickAddressSteps(msg.rule(), sourceName, destinationName, sourceExcludeName, destinationExcludeName, extSrcName,
                      extSrcIpName, skipExtSrcIp, sourceIpReputation, destinationIpReputation);
  } catch (...) {
    for (CPelqFWAddress* a : sourceAddresses_) delete a;
    for (CPelqFWAddress* a : destinationAddresses_) delete a;
    throw;
  }
}

// Frees only what was not taken. The Take methods clear these sets after handing the pointers
// over, so an address taken by the caller is not deleted here.
DfwRuleBuilder::~DfwRuleBuilder() {
  for (CPelqFWAddress* a : sourceAddresses_) delete a;
  for (CPelqFWAddress* a : destinationAddresses_) delete a;
}

// Keeps the first reason and its code and ignores later ones. It does not stop the conversion, so
// the remaining steps still run and whoever uses the builder has to look at the recorded reason.
// The text must not be empty, because emptiness is how "nothing refused yet" is recognised.
void DfwRuleBuilder::Refuse(const std::string& why, const char* code) {
  if (!unsupported_.empty()) return;
  unsupported_ = why;
  unsupportedCode_ = code;
}

// Joins prefix and decimal rule id: "rsrc" for rule 1005 gives "rsrc1005". It reads ruleId_, so
// SetRuleFields must have run. The longest prefix used here has 11 characters, which with 10
// digits and the terminator makes 22 of the 37 bytes; a much longer prefix would be cut by
// snprintf and could make names collide.
std::string DfwRuleBuilder::CompositeName(const char* prefix) const {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%s%u", prefix, ruleId_);
  return buf;
}

// ---- identity, action, layer, service, flags, profiles ----

void DfwRuleBuilder::SetAction(int32_t action, const std::string& target) {
  // Pairs an action number of the message with the library's number for it; the last column tells
  // whether the target text is passed on or replaced by an empty one.
  struct Row {
    int32_t action;
    PelqFirewall::FWRuleAction_t library;
    bool target;
  };
  // The two numberings differ, so a cast would not do: message action 2 becomes library action 3,
  // and 7 becomes 11 with the target. An action without a row ends the loop with no setAction
  // call.
  static constexpr Row kTable[] = {{0, 2, false},  {1, 1, true},   {2, 3, false},  {7, 11, true}, {8, 12, false},
                                   {11, 13, true}, {20, 15, false}, {22, 17, false}, {23, 16, false}};
  for (const Row& r : kTable) {
    if (r.action == action) {
      setAction(r.library, r.target ? target.c_str() : "");
      return;
    }
  }
}

// Copies everything but the addresses. The order matters in two places: ruleId_ is set before any
// composite name is formed, and setType comes before SetService, which asks isLayer3() to choose
// between the layer 2 and layer 3 fields.
void DfwRuleBuilder::SetRuleFields(const fw::LcpFirewallMsg& msg, uint32_t serviceIndex,
                                   const std::string& attributeProfileName, const std::string& timeProfileName,
                                   uint8_t categoryId, uint8_t bucketId, uint8_t oversubscription) {
  const fw::LcpRuleMsg& rule = msg.rule();
  // Cleared for both constructors. The Prepare methods set their flag again, but the QuickSet
  // methods do not touch it, so this is the value a quickly set side keeps.
  sourceIsReference_ = destinationIsReference_ = extSrcIsReference_ = extSrcIpIsReference_ =
      sourceExcludeIsReference_ = destinationExcludeIsReference_ = false;
  DFW_LOG(kLogTrace, "dfw:   set rule id %1\n", rule.id());
  ruleId_ = rule.id();
  setId(rule.id());

  DFW_LOG(kLogTrace, "dfw:   set rule direction: %1\n", rule.direction());
  // The message and the library number directions differently: 0, 1, 2 become 1, 2, 0. Any other
  // value is logged as an error and leaves the direction as the base class has it; the conversion
  // goes on.
  switch (rule.direction()) {
    case 0: setDirection(1); break;
    case 1: setDirection(2); break;
    case 2: setDirection(0); break;
    default:
      DFW_LOG(kLogError, "dfw: invalid rule direction %1\n", rule.direction()).AddTag("errorCode:LCP01101");
  }

  DFW_LOG(kLogTrace, "dfw:   set rule action: %1\n", rule.action());
  // Action parameters take precedence: the service-insertion id and the action table are looked at
  // only when the message has none. Action 9 with a nat spec uses the numeric overload of
  // setAction, whose three numbers are cut to 16 bits; an absent text is passed as a null pointer,
  // which keeps it distinct from an empty one.
  if (rule.has_action_params()) {
    if (rule.action() == 9 && rule.action_params().has_nat()) {
      const fw::NATSpecMsg& nat = rule.action_params().nat();
      setAction(static_cast<uint16_t>(nat.nat_kind()), static_cast<uint16_t>(nat.nat_value1()),
                static_cast<uint16_t>(nat.nat_value2()), nat.has_nat_text() ? nat.nat_text().c_str() : nullptr);
    }
  } else if (rule.has_service_insertion() && rule.service_insertion().has_id() &&
             (rule.service_insertion().id().hi() != 0 || rule.service_insertion().id().lo() != 0)) {
    // Reached only when at least one half of the id is nonzero. An all-zero id counts as no id, so
    // that rule gets an empty target instead of the text of a zero id.
    SetAction(rule.action(), DfwIdText(rule.service_insertion().id()));
  } else {
    SetAction(rule.action(), std::string());
  }

  DFW_LOG(kLogTrace, "dfw:   set rule type: %1\n", rule.type());
  // Any nonzero type means layer 3. This has to stay above the SetService call below.
  setType(rule.type() != 0);
  DFW_LOG(kLogTrace, "dfw:   rule %1 has %2:%3 protocols\n", rule.id(), rule.services_size(), serviceIndex);
  // A library rule carries one service entry, so a rule with three entries needs three builders,
  // with indexes 0, 1 and 2. A rule without entries gets no protocol at all, and an index past the
  // end is treated the same way.
  if (rule.services_size() > 0 && serviceIndex < static_cast<uint32_t>(rule.services_size())) {
    SetService(rule.services(static_cast<int>(serviceIndex)));
  }
  if (rule.has_ether_type()) {
    DFW_LOG(kLogTrace, "dfw:   rule %1 has ethertype %2\n", rule.id(), rule.ether_type());
    // 0x0800 is the EtherType of IPv4 and 0x86DD that of IPv6, so the flag says whether the rule
    // is for IPv6. Other EtherTypes are traced but do not set an address family.
    if (rule.ether_type() == 0x0800) setInetAF(false);
    if (rule.ether_type() == 0x86DD) setInetAF(true);
  }
  // Only the first profile of the list is used.
  if (rule.ids_profiles_size() > 0) {
    const ostrad::xal::UuidMsg& profile = rule.ids_profiles(0);
    DFW_LOG(kLogTrace, "dfw: processing IDS rule with profile (%1, %2)\n",
            static_cast<unsigned long long>(profile.hi()), static_cast<unsigned long long>(profile.lo()));
    const DfwContainerId bytes = DfwContainerIdOf(profile);
    setIDSProfile(bytes.data());
  }
  if (rule.has_log() && rule.log()) {
    DFW_LOG(kLogTrace, "dfw:   enable rule log\n");
    setEnableLog();
  }
  if (rule.has_lb_rule() && rule.lb_rule()) {
    DFW_LOG(kLogTrace, "dfw:   enable rule lb\n");
    setEnableLBRule();
  }
  if (rule.has_no_flow_record() && rule.no_flow_record()) {
    DFW_LOG(kLogTrace, "dfw:   enable rule noflow\n");
    setDisableFlowRecord();
  }
  // The opposite sense of the flags above: those need an explicit true, while this one needs an
  // explicit false. A message without the field must not turn the rule stateless.
  if (rule.has_stateful() && !rule.stateful()) {
    DFW_LOG(kLogTrace, "dfw:   enable rule stateless\n");
    setStateless();
  }
  attributeProfileName_ = attributeProfileName;
  if (!attributeProfileName_.empty()) {
    DFW_LOG(kLogTrace, "dfw:   set rule %1 attribute profile %2\n", rule.id(), attributeProfileName_);
    // The container id object is handed to the base class and no pointer to it is kept here,
    // unlike the literal addresses, which this class holds and deletes. The same goes for the time
    // profile below.
    setAttributeProfile(new CPelqFWContainerID(attributeProfileName_.c_str()));
  }
  timeProfileName_ = timeProfileName;
  if (!timeProfileName_.empty()) {
    DFW_LOG(kLogTrace, "dfw:   set rule %1 scheduler profile %2\n", rule.id(), timeProfileName_);
    setTimeAttributeProfile(new CPelqFWContainerID(timeProfileName_.c_str()));
  }
  DFW_LOG(kLogTrace, "dfw:   set the category id for rule %1 to %2\n", rule.id(), categoryId);
  setCategoryId(categoryId);
  DFW_LOG(kLogTrace, "dfw:   set the bucket id for rule %1 to %2\n", rule.id(), bucketId);
  setBucketId(bucketId);
  setOversubscription(oversubscription);
  DFW_LOG(kLogDebug, "dfw: created rule builder for %1 rule %2\n", rule.type() != 0 ? "layer3" : "layer2", rule.id());
  if (rule.has_tag()) setTag(rule.tag());
}

// Fills in protocol, ports, ICMP, TCP flags and ALG from one service entry. An entry with neither
// a protocol nor a layer 2 protocol is skipped as a whole, including its ALG.
void DfwRuleBuilder::SetService(const fw::ProtocolSpecMsg& entry) {
  if (!entry.has_protocol() && !entry.has_l2_protocol()) return;
  // A layer 2 rule takes only the layer 2 protocol value and its negation; ports, flags and ALG do
  // not apply, so it leaves here.
  if (!isLayer3()) {
    setProtocol(static_cast<uint16_t>(entry.l2_protocol().value()), entry.l2_protocol_negate());
    return;
  }
  if (entry.has_protocol()) {
    setProtocol(static_cast<uint16_t>(entry.protocol()), entry.protocol_negate());
    const uint32_t p = entry.protocol();
    // 1 is ICMP and 58 is ICMPv6; both are matched by type and code through the same calls.
    if (p == 1 || p == 58) {
      if (entry.has_icmp()) {
        const auto& icmp = entry.icmp();
        // Presence is tested because code 0 is a real ICMP code: reading an unset field would
        // narrow a type-only match to the field's default value.
        if (icmp.has_code()) {
          addICMPTypeCode(static_cast<uint8_t>(icmp.type()), static_cast<uint8_t>(icmp.code()), false);
        } else {
          addICMPType(static_cast<uint8_t>(icmp.type()), false);
        }
        DFW_LOG(kLogTrace, "dfw: set icmp spec\n");
      }
    } else if (p == 6 || p == 17) {
      // 6 is TCP and 17 is UDP. Both have ports, but flags exist only in TCP.
      if (p == 6 && entry.has_tcp_flags()) {
        addTCPFlags(static_cast<uint8_t>(entry.tcp_flags().flags()), entry.tcp_flags().option());
        DFW_LOG(kLogTrace, "dfw: set tcp flags\n");
      }
      using Set1 = void (CPelqFWRuleBuilder::*)(uint16_t, bool);
      using Set2 = void (CPelqFWRuleBuilder::*)(uint16_t, uint16_t, bool);
      using Add1 = void (CPelqFWRuleBuilder::*)(uint16_t);
      using Add2 = void (CPelqFWRuleBuilder::*)(uint16_t, uint16_t);
      using Negate = void (CPelqFWRuleBuilder::*)();
      // Shared by source and destination ports; the member pointers say which calls to make. The
      // set calls take the negation as an argument but hold one range, and the add calls take no
      // negation, so a list of several ranges is added first and negated once at the end. For
      // example, 80 to 90 negated becomes set2(80, 90, true), while 80 and 443 to 445 negated
      // becomes add1(80), add2(443, 445), negate().
      auto ports = [this](const fw::PortListMsg& list, Set1 set1, Set2 set2, Add1 add1, Add2 add2, Negate negate,
                          const char* trace) {
        const bool negated = list.has_negate() && list.negate();
        if (list.ranges_size() == 1) {
          const fw::PortRangeMsg& r = list.ranges(0);
          // Both ends present make a range; a lone start is a single port and uses the
          // one-argument form.
          if (r.has_start() && r.has_end()) {
            (this->*set2)(static_cast<uint16_t>(r.start()), static_cast<uint16_t>(r.end()), negated);
          } else {
            (this->*set1)(static_cast<uint16_t>(r.start()), negated);
          }
        } else {
          for (const fw::PortRangeMsg& r : list.ranges()) {
            if (r.has_start() && r.has_end()) {
              (this->*add2)(static_cast<uint16_t>(r.start()), static_cast<uint16_t>(r.end()));
            } else {
              (this->*add1)(static_cast<uint16_t>(r.start()));
            }
          }
          if (negated) (this->*negate)();
        }
        // The trace text is itself the format, and its placeholder receives "!" for a negated
        // list, as in "set !source ports".
        DFW_LOG(kLogTrace, trace, negated ? "!" : "");
      };
      if (entry.has_source_ports()) {
        // Each overloaded name appears twice on purpose: the parameter types Set1 and Set2, and
        // Add1 and Add2, pick the single-port and the range overload.
        ports(entry.source_ports(), &CPelqFWRuleBuilder::setSourcePort, &CPelqFWRuleBuilder::setSourcePort,
              &CPelqFWRuleBuilder::addSourcePort, &CPelqFWRuleBuilder::addSourcePort,
              &CPelqFWRuleBuilder::negateSourcePort, "dfw: set %1source ports\n");
      }
      if (entry.has_destination_ports()) {
        ports(entry.destination_ports(), &CPelqFWRuleBuilder::setDestinationPort,
              &CPelqFWRuleBuilder::setDestinationPort, &CPelqFWRuleBuilder::addDestinationPort,
              &CPelqFWRuleBuilder::addDestinationPort, &CPelqFWRuleBuilder::negateDestinationPort,
              "dfw: set %1dest ports\n");
      }
    }
  }
  if (entry.has_alg()) {
    struct Row {
      int32_t alg;
      PelqFirewall::FWDynamicApp_t app;
      bool tcp;
    };
    // Two message values can share one library application and differ only in the transport flag:
    // 3 and 4 both give application 4, with tcp true and false, and 5 and 6 do the same for
    // application 3. A value without a row is logged and the rule is kept without an ALG.
    static constexpr Row kAlgs[] = {{1, 2, true}, {2, 1, true}, {3, 4, true}, {4, 4, false},
                                    {5, 3, true}, {6, 3, false}, {9, 5, false}};
    for (const Row& r : kAlgs) {
      if (r.alg == entry.alg()) {
        setALG(r.app, r.tcp);
        return;
      }
    }
    DFW_LOG(kLogInfo, "dfw: unsupported ALG: %1\n", entry.alg());
  }
}

// ---- addresses ----

DfwRuleBuilder::Side DfwRuleBuilder::SourceSide() {
  // Initialised by position, so the entries must follow the field order of Side. The two names and
  // the two flags are neighbours of the same type; swapping them would compile and store an
  // exclude name as an include name.
  return Side{PelqFirewall::kFwFieldSource,  "rsrc",          "rexcludesrc",
              sourceContainers_,             sourceAddresses_, sourceContainerName_,
              sourceExcludeContainerName_,   sourceIsReference_, sourceExcludeIsReference_,
              !sourceIpReputation_.empty(),  "errorCode:LCP01131"};
}

DfwRuleBuilder::Side DfwRuleBuilder::DestinationSide() {
  return Side{PelqFirewall::kFwFieldDestination, "rdst",               "rexcludedst",
              destinationContainers_,           destinationAddresses_, destinationContainerName_,
              destinationExcludeContainerName_,   destinationIsReference_, destinationExcludeIsReference_,
              !destinationIpReputation_.empty(),   "errorCode:LCP01132"};
}

void DfwRuleBuilder::PrepareSource(const fw::AddressGroupMsg& group) { PrepareAddress(SourceSide(), group); }
void DfwRuleBuilder::PrepareDestination(const fw::AddressGroupMsg& group) {
  PrepareAddress(DestinationSide(), group);
}

// Each path through PrepareAddress that does not refuse the side gets here exactly once, either
// directly or through Tail. A new branch there must keep to that, or a negated side loses its
// negation or has it applied twice.
void DfwRuleBuilder::NegateStep(const Side& side, const fw::AddressGroupMsg& group) {
  if (group.has_negate() && group.negate()) {
    DFW_LOG(kLogTrace, "dfw:     negate rule %1\n", side.prefix);
    negateRuleAddress(side.field);
  }
}

// Finishes a side that may have literal addresses besides its containers: negates the field if
// asked, then makes a library object for each literal. The objects are not given to the rule
// itself; they wait in side.addresses until a Take method hands them out together with the set
// name.
void DfwRuleBuilder::Tail(const Side& side, const fw::AddressGroupMsg& group) {
  NegateStep(side, group);
  for (const fw::IpAddrMsg& a : group.ip_addresses()) {
    // The unique_ptr owns the address until the set holds it. If insert throws, the address is
    // still freed; releasing before the insert would leak it.
    std::unique_ptr<CPelqFWAddress> address(DfwMakeLibraryAddress(a));  // lengths checked first
    side.addresses.insert(address.get());
    address.release();
    DFW_LOG(kLogTrace, a.has_ipv4() ? "dfw:   added ipv4 address to rule %1\n" : "dfw:   added ipv6 address to rule %1\n",
            side.prefix);
  }
  for (const fw::MacAddrMsg& m : group.mac_addresses()) {
    // With a 64-bit little-endian layout, MAC 0x001122334455 becomes memory bytes 00 00 00 11 22
    // 33 44 55 after htonll, and the shift by 16 drops the first two, leaving 00 11 22 33 44 55 at
    // the front, where memcpy takes the octets from.
    const unsigned long wire = MacWire(m.mac());
    PelqFirewall::fw_ether_ e;
    std::memcpy(e.octet, &wire, sizeof e.octet);
    std::unique_ptr<CPelqFWAddress> address(new PelqFirewall::CPelqFWAddressEther(e, false));
    side.addresses.insert(address.get());
    address.release();
    DFW_LOG(kLogTrace, "dfw:   added mac address to rule %1\n", side.prefix);
  }
}

// Puts the one literal of a side straight into the rule, so no named set is needed. The caller
// guarantees exactly one address across both lists; if it is not an IP address, mac_addresses(0)
// must exist. A missing prefix length means a single host, 32 for IPv4 and 128 for IPv6.
void DfwRuleBuilder::SetSingleAddress(const Side& side, const fw::AddressGroupMsg& group) {
  if (group.ip_addresses_size() == 1) {
    const fw::IpAddrMsg& a = group.ip_addresses(0);
    if (a.has_ipv4()) {
      setRuleAddress(side.field, Ipv4Wire(a.ipv4()),
                     static_cast<unsigned char>(a.has_prefix_length() ? a.prefix_length() : 32));
    } else {
      unsigned int v6[4];
      // Reads 16 bytes without a check of its own and relies on the ShortIpv6In test in
      // PrepareAddress. The bytes are copied as they stand, with no swap as for the IPv4 number.
      std::memcpy(v6, a.ipv6().data(), 16);
      setRuleAddress(side.field, v6, static_cast<unsigned char>(a.has_prefix_length() ? a.prefix_length() : 128));
    }
  } else {
    setRuleAddress(side.field, MacWire(group.mac_addresses(0).mac()));
  }
}

// Picks the simplest form that can express the side: a direct address, the container's own id, or
// a composite set named after the rule. Side is passed by value, but its references still write to
// the builder's members. It expects the side's exclude and IP-reputation sets to be filled
// already, and its container and address sets to be empty.
void DfwRuleBuilder::PrepareAddress(Side side, const fw::AddressGroupMsg& group) {
  side.isReference = false;
  side.excludeIsReference = false;
  // Tested before anything is set, so a refused side leaves no address in the rule and no address
  // objects behind.
  if (ShortIpv6In(group)) {
    Refuse(std::string(side.prefix) + " has an IPv6 address shorter than 16 bytes", side.code);
    return;
  }
  const int addressCount = group.ip_addresses_size() + group.mac_addresses_size();
  if (group.containers_size() == 0) {
    if (addressCount == 1) {
      SetSingleAddress(side, group);
      NegateStep(side, group);
    } else if (addressCount == 0) {
      // A side without entries puts no address in the rule; only a requested negation is passed
      // on.
      NegateStep(side, group);
    } else {
      DFW_LOG(kLogTrace, "dfw: creating container for multiple addresses\n");
      // Several literals need a set, and with no containers it always belongs to this rule: the
      // composite store is not asked and isReference stays false. Tail collects the addresses that
      // go into it.
      const std::string name = CompositeName(side.prefix);
      setRuleAddress(side.field, name.c_str());
      side.containerName = name;
      DFW_LOG(kLogTrace, "dfw: %1 uses container %2\n", side.prefix, name);
      Tail(side, group);
    }
    return;
  }
  // Looks in the sets of both sides. While the source is prepared the destination's sets are still
  // empty, because the sides are handled one after the other; the destination sees both.
  auto isExclude = [this](const DfwContainerId& id) {
    return sourceExcludeGroups_.count(id) != 0 || destinationExcludeGroups_.count(id) != 0;
  };
  auto isIpReputation = [this](const DfwContainerId& id) {
    return sourceIpReputation_.count(id) != 0 || destinationIpReputation_.count(id) != 0;
  };
  // A lone container needs no composite set, as the rule can name it by its own id text.
  if (group.containers_size() == 1 && addressCount == 0) {
    const DfwContainerId id = DfwContainerIdOf(group.containers(0));
    const std::string name = DfwContainerIdText(id);
    if (isExclude(id)) {
      side.excludeName = name;
      // The null first name means there is no set to include, only one to exclude. The id is not
      // added to side.containers, since the exclude groups are handed out by their own Take
      // method.
      setRuleAddress(side.field, nullptr, name.c_str(), side.ipReputation);
      DFW_LOG(kLogTrace, "dfw: %1 uses exclude container %2\n", side.prefix, name);
    } else if (isIpReputation(id)) {
      // Only the reputation flag goes into the rule and containerName stays empty, though the id
      // is still recorded among the side's containers.
      setRuleAddress(side.field, side.ipReputation);
      side.containers.insert(id);
      DFW_LOG(kLogTrace, "dfw: %1 uses malicious container %2\n", side.prefix, name);
    } else {
      setRuleAddress(side.field, name.c_str());
      side.containers.insert(id);
      side.containerName = name;
      DFW_LOG(kLogTrace, "dfw: %1 uses container %2\n", side.prefix, name);
    }
    NegateStep(side, group);
    return;
  }
  IdSet excludes;
  int malicious = 0;
  for (const ostrad::xal::UuidMsg& c : group.containers()) {
    const DfwContainerId id = DfwContainerIdOf(c);
    if (isExclude(id)) {
      excludes.insert(id);
      DFW_LOG(kLogTrace, "dfw: malicious with exclude group %1 %2\n", static_cast<unsigned long long>(c.hi()),
              static_cast<unsigned long long>(c.lo()));
    } else if (isIpReputation(id)) {
      // Counted but not added to side.containers, because any entry there makes the check below
      // treat the side as mixed.
      ++malicious;
      DFW_LOG(kLogTrace, "dfw: malicious group %1 %2\n", static_cast<unsigned long long>(c.hi()),
              static_cast<unsigned long long>(c.lo()));
    } else {
      side.containers.insert(id);
    }
  }
  // Reputation and exclude groups are expressed by a flag or an exclude name, which cannot be
  // combined here with ordinary groups. Ordinary group A with reputation group B leaves one
  // container and a count of 1 and is refused; two reputation groups alone pass.
  if ((malicious > 0 || !excludes.empty()) && !side.containers.empty()) {
    DFW_LOG(kLogWarn, "dfw: Src/Dst has both malicious and non-malicious groups, unsupported\n");
    Refuse(std::string(side.prefix) + " has both malicious and non-malicious groups", side.code);
    return;
  }
  std::string own;
  // Ordinary groups, with or without literals, or one reputation group together with literals: the
  // entries need a named set, and the reputation flag is passed along with it.
  if (excludes.empty() && malicious <= 1) {
    own = CompositeName(side.prefix);
    std::string existing;
    // When the store accepts the proposed name, the set is this rule's own. Otherwise the rule
    // must use the name returned in existing: if rule 1009 offers "rsrc1009" and gets "rsrc1005"
    // back, it refers to "rsrc1005" and isReference records that the set is shared.
    if (compositeStore_ != nullptr && compositeStore_->FindOrCreate(own, group, &existing)) {
      setRuleAddress(side.field, own.c_str(), side.ipReputation);
      side.containerName = own;
    } else {
      setRuleAddress(side.field, existing.c_str(), side.ipReputation);
      side.containerName = existing;
      side.isReference = true;
    }
  } else if (excludes.empty()) {
    // Two or more reputation groups need no set name; the flag alone stands for them.
    setRuleAddress(side.field, side.ipReputation);
  } else if (excludes.size() == 1) {
    // A single excluded group is named by its own id, as a lone container is. Since excludes is a
    // set, the same group listed twice also ends up here.
    side.excludeName = DfwContainerIdText(*excludes.begin());
    setRuleAddress(side.field, nullptr, side.excludeName.c_str(), side.ipReputation);
  } else {
    // Several excluded groups need a composite of their own, such as "rexcludesrc1005". As above,
    // the store decides between this name and an existing one.
    const std::string excludeName = CompositeName(side.excludePrefix);
    std::string existing, existingExclude;
    if (compositeStore_ != nullptr && compositeStore_->FindOrCreateWithExclude(
                                          "", excludeName, group, &existing, &existingExclude, excludes, true)) {
      setRuleAddress(side.field, nullptr, excludeName.c_str(), side.ipReputation);
      side.excludeName = excludeName;
    } else {
      setRuleAddress(side.field, nullptr, existingExclude.c_str(), side.ipReputation);
      side.excludeName = existingExclude;
      side.excludeIsReference = true;
    }
  }
  DFW_LOG(kLogTrace, "dfw: %1 uses container %2\n", side.prefix, own);
  Tail(side, group);
}

// One container is used under its own id, several under a composite such as "rsid1005", and an
// empty list sets nothing. The ids are recorded in both cases so that the caller can resolve them.
void DfwRuleBuilder::PrepareExtSrc(const fw::ExtendedSourceMsg& list) {
  extSrcIsReference_ = false;
  if (list.containers_size() == 1) {
    const DfwContainerId id = DfwContainerIdOf(list.containers(0));
    const std::string name = DfwContainerIdText(id);
    setExtendedSource(new CPelqFWContainerID(name.c_str()));
    extSrcContainers_.insert(id);
    extSrcContainerName_ = name;
    DFW_LOG(kLogTrace, "dfw: extSrc uses container %1\n", name);
  } else if (list.containers_size() > 1) {
    DFW_LOG(kLogTrace, "dfw: prepare composite container for extsrc, ruleID: %1\n", ruleId_);
    const std::string name = CompositeName("rsid");
    std::string existing;
    if (compositeStore_ != nullptr && compositeStore_->FindOrCreateExtSrc(name, list, &existing, false)) {
      setExtendedSource(new CPelqFWContainerID(name.c_str()));
      extSrcContainerName_ = name;
    } else {
      setExtendedSource(new CPelqFWContainerID(existing.c_str()));
      extSrcContainerName_ = existing;
      extSrcIsReference_ = true;
    }
    for (const ostrad::xal::UuidMsg& c : list.containers()) extSrcContainers_.insert(DfwContainerIdOf(c));
    DFW_LOG(kLogTrace, "dfw: extSrc uses container %2\n", "rsid", extSrcContainerName_);
  }
  if (list.has_negate() && list.negate()) {
    DFW_LOG(kLogTrace, "dfw:     negate rule extSrc\n");
    // Ignoring the negation would make the rule match exactly the sources it is meant to leave
    // out, so the rule is refused instead.
    Refuse("a negated extended source", "errorCode:LCP01132");
  }
}

// The address form of the extended source, built from the same container list. It goes through the
// store even for a single container, under a name such as "rextip1005", and the last argument
// tells the store which of the two forms is wanted. Unlike the extended source itself, this field
// can be negated.
void DfwRuleBuilder::PrepareExtSrcIp(const fw::ExtendedSourceMsg& list) {
  extSrcIpIsReference_ = false;
  if (list.containers_size() > 0) {
    DFW_LOG(kLogTrace, "dfw: prepare composite container\n");
    const std::string name = CompositeName("rextip");
    std::string existing;
    if (compositeStore_ != nullptr && compositeStore_->FindOrCreateExtSrc(name, list, &existing, true)) {
      setRuleAddress(PelqFirewall::kFwFieldExtSrcIp, name.c_str());
      extSrcIpContainerName_ = name;
    } else {
      setRuleAddress(PelqFirewall::kFwFieldExtSrcIp, existing.c_str());
      extSrcIpContainerName_ = existing;
      extSrcIpIsReference_ = true;
    }
    for (const ostrad::xal::UuidMsg& c : list.containers()) extSrcIpContainers_.insert(DfwContainerIdOf(c));
    DFW_LOG(kLogTrace, "dfw: %1 uses container %2\n", "rextip", extSrcIpContainerName_);
  }
  if (list.has_negate() && list.negate()) {
    DFW_LOG(kLogTrace, "dfw:     negate rule %1\n", "rextip");
    negateRuleAddress(PelqFirewall::kFwFieldExtSrcIp);
  }
}

// The counterpart of NegateStep for sides set by name, with the trace text chosen by the caller.
void DfwRuleBuilder::QuickNegate(uint32_t field, const char* trace, const fw::AddressGroupMsg& group) {
  if (group.has_negate() && group.negate()) {
    DFW_LOG(kLogTrace, trace);
    negateRuleAddress(field);
  }
}

// Only the name, the reputation flag and the negation are set. No containers or addresses are
// collected, so TakeSourceContainer then returns the name and adds nothing to the caller's sets.
void DfwRuleBuilder::QuickSetSource(const std::string& name, const fw::AddressGroupMsg& group) {
  DFW_LOG(kLogTrace, "dfw:     quick set rule src to %1\n", name);
  setRuleAddress(PelqFirewall::kFwFieldSource, name.c_str(), !sourceIpReputation_.empty());
  sourceContainerName_ = name;
  QuickNegate(PelqFirewall::kFwFieldSource, "dfw:     negate rule src\n", group);
}

// As for the source, destinationIpReputation_ must be filled before this call, because the flag is
// read from it here.
void DfwRuleBuilder::QuickSetDestination(const std::string& name, const fw::AddressGroupMsg& group) {
  DFW_LOG(kLogTrace, "dfw:     quick set rule dst to %1\n", name);
  setRuleAddress(PelqFirewall::kFwFieldDestination, name.c_str(), !destinationIpReputation_.empty());
  destinationContainerName_ = name;
  QuickNegate(PelqFirewall::kFwFieldDestination, "dfw:     negate rule dst\n", group);
}

// The exclusion form of a negated side is negated in every variant, as the first builder
// negated it.
void DfwRuleBuilder::QuickSetExcludeSource(const std::string& name, const fw::AddressGroupMsg& group) {
  DFW_LOG(kLogTrace, "dfw:     quick set rule exclude src to %1\n", name);
  setRuleAddress(PelqFirewall::kFwFieldSource, nullptr, name.c_str(), !sourceIpReputation_.empty());
  sourceExcludeContainerName_ = name;
  QuickNegate(PelqFirewall::kFwFieldSource, "dfw:     negate rule src\n", group);
}

void DfwRuleBuilder::QuickSetExcludeDestination(const std::string& name, const fw::AddressGroupMsg& group) {
  DFW_LOG(kLogTrace, "dfw:     quick set rule exclude dst to %1\n", name);
  setRuleAddress(PelqFirewall::kFwFieldDestination, nullptr, name.c_str(), !destinationIpReputation_.empty());
  destinationExcludeContainerName_ = name;
  QuickNegate(PelqFirewall::kFwFieldDestination, "dfw:     negate rule dst\n", group);
}

// The negation is refused here as well, because each builder records its own refusal and knows
// nothing of an earlier one.
void DfwRuleBuilder::QuickSetExtSrc(const std::string& name, const fw::ExtendedSourceMsg& list) {
  DFW_LOG(kLogTrace, "dfw:     quick set rule ext src to %1\n", name);
  setExtendedSource(new CPelqFWContainerID(name.c_str()));
  extSrcContainerName_ = name;
  if (list.has_negate() && list.negate()) {
    DFW_LOG(kLogTrace, "dfw:     negate rule ext src\n");
    Refuse("a negated extended source", "errorCode:LCP01132");
  }
}

void DfwRuleBuilder::QuickSetExtSrcIp(const std::string& name, const fw::ExtendedSourceMsg& list) {
  DFW_LOG(kLogTrace, "dfw:     quick set rule extSrcIp to %1\n", name);
  setRuleAddress(PelqFirewall::kFwFieldExtSrcIp, name.c_str());
  extSrcIpContainerName_ = name;
  if (list.has_negate() && list.negate()) {
    DFW_LOG(kLogTrace, "dfw:     negate rule extSrcIp\n");
    negateRuleAddress(PelqFirewall::kFwFieldExtSrcIp);
  }
}

// Flags the containers of a layer 2 rule in the shared cache, where the mark outlives this
// builder. It changes cache records, so it depends on the exclusive lock under which rules are
// built. A container that is not in the cache is traced and skipped, and the others are still
// marked.
void DfwRuleBuilder::MarkLayer2Containers(const IdSet& ids, DfwContainerCache& containerCache) {
  if (isLayer3()) return;
  for (const DfwContainerId& id : ids) {
    DfwContainer* record = nullptr;
    if (!containerCache.Lookup(DfwContainerIdHigh(id), DfwContainerIdLow(id), &record)) {
      DFW_LOG(kLogTrace, "dfw:   L2 rule %1 container not found\n", ruleId_, DfwContainerIdText(id));
      continue;
    }
    record->SetUsedByLayer2Rule(true);
    DFW_LOG(kLogTrace, "dfw:   L2 rule %1 container %2 marked\n", ruleId_, DfwContainerIdText(id));
  }
}

// Handles source, destination and extended source in that order, each only if the message has it.
// This is the path that asks the cache what kind each container is.
void DfwRuleBuilder::FullAddressSteps(const fw::LcpRuleMsg& rule, DfwContainerCache& containerCache) {
  auto sideStep = [&](const fw::AddressGroupMsg& group, IdSet& excludeGroups, IdSet& ipReputation,
                      const char* classifyTrace, const char* setTrace, bool source) {
    IdSet ids;
    for (const ostrad::xal::UuidMsg& c : group.containers()) ids.insert(DfwContainerIdOf(c));
    IdSet excludes, reputation;
    // Classification comes before the Prepare call, which sorts containers by these sets and reads
    // the reputation flag from them. If the call returns false the sets stay empty and every
    // container of the side counts as ordinary.
    if (containerCache.ClassifyExcludeContainers(ids, excludes, reputation)) {
      excludeGroups = excludes;
      ipReputation = reputation;
    }
    DFW_LOG(kLogTrace, classifyTrace, rule.id(), static_cast<unsigned long>(reputation.size()),
            static_cast<unsigned long>(excludes.size()));
    DFW_LOG(kLogTrace, setTrace, rule.id());
    source ? PrepareSource(group) : PrepareDestination(group);
    // Passes all ids of the side, including excluded and reputation groups, not just those left in
    // the side's container set.
    MarkLayer2Containers(ids, containerCache);
  };
  if (rule.has_source()) {
    sideStep(rule.source(), sourceExcludeGroups_, sourceIpReputation_,
             "dfw:  rule %1 src has ip reputation cont %2 exclude cont %3\n", "dfw:   set rule %1 src\n", true);
  }
  if (rule.has_destination()) {
    sideStep(rule.destination(), destinationExcludeGroups_, destinationIpReputation_,
             "dfw:  rule %1 rule.id() dst has ip reputation cont %2 exclude container %3\n",
             "dfw:   set rule %1 dst\n", false);
  }
  if (rule.has_extended_source()) {
    DFW_LOG(kLogTrace, "dfw:   set rule %1 ext src\n", rule.id());
    PrepareExtSrc(rule.extended_source());
    IdSet ids;
    for (const ostrad::xal::UuidMsg& c : rule.extended_source().containers()) ids.insert(DfwContainerIdOf(c));
    AddressSet addresses;
    // The addresses are fetched only to learn whether there are any. Without one, the extended
    // source still applies but the rule gets no address form of it.
    if (!containerCache.GetRuleAddresses(ids, addresses) || addresses.empty()) {
      DFW_LOG(kLogTrace, "dfw:  extSrcCont has no ip address, do not build extSrcIp\n");
    } else {
      DFW_LOG(kLogTrace, "dfw:   set rule %1 ext src ip\n", rule.id());
      PrepareExtSrcIp(rule.extended_source());
    }
  }
}

// For each side the include name wins, then the exclude name, and with neither the side is
// converted from the message. No containers are classified or marked here, so the exclude groups
// stay empty and the reputation ids come from the arguments.
void DfwRuleBuilder::QuickAddressSteps(const fw::LcpRuleMsg& rule, const std::string& sourceName,
                                       const std::string& destinationName, const std::string& sourceExcludeName,
                                       const std::string& destinationExcludeName, const std::string& extSrcName,
                                       const std::string& extSrcIpName, bool skipExtSrcIp,
                                       const IdSet& sourceIpReputation, const IdSet& destinationIpReputation) {
  if (rule.has_source()) {
    // Has to precede the three branches below, all of which turn this set into the reputation flag
    // of the library call.
    if (!sourceIpReputation.empty()) sourceIpReputation_ = sourceIpReputation;
    DFW_LOG(kLogTrace, "dfw:   set rule src to %1\n", sourceName);
    if (!sourceName.empty()) {
      QuickSetSource(sourceName, rule.source());
    } else if (sourceExcludeName.empty()) {
      PrepareSource(rule.source());
    } else {
      QuickSetExcludeSource(sourceExcludeName, rule.source());
    }
  }
  if (rule.has_destination()) {
    if (!destinationIpReputation.empty()) destinationIpReputation_ = destinationIpReputation;
    DFW_LOG(kLogTrace, "dfw:   set rule dst to %1\n", destinationName);
    if (!destinationName.empty()) {
      QuickSetDestination(destinationName, rule.destination());
    } else if (destinationExcludeName.empty()) {
      PrepareDestination(rule.destination());
    } else {
      QuickSetExcludeDestination(destinationExcludeName, rule.destination());
    }
  }
  if (rule.has_extended_source()) {
    DFW_LOG(kLogTrace, "dfw:   set rule ext src to %1\n", extSrcName);
    if (extSrcName.empty()) {
      PrepareExtSrc(rule.extended_source());
    } else {
      QuickSetExtSrc(extSrcName, rule.extended_source());
    }
    // There is no fallback to PrepareExtSrcIp: an empty name is what the full builder leaves when
    // the extended source has no addresses, and the field is then left out here too.
    if (!skipExtSrcIp && !extSrcIpName.empty()) QuickSetExtSrcIp(extSrcIpName, rule.extended_source());
  }
}

// ---- take ----

std::size_t DfwRuleBuilder::TakeSourceIpReputation(IdSet& ids) {
  const std::size_t n = sourceIpReputation_.size();
  ids.insert(sourceIpReputation_.begin(), sourceIpReputation_.end());
  sourceIpReputation_.clear();
  return n;
}

std::size_t DfwRuleBuilder::TakeDestinationIpReputation(IdSet& ids) {
  const std::size_t n = destinationIpReputation_.size();
  ids.insert(destinationIpReputation_.begin(), destinationIpReputation_.end());
  destinationIpReputation_.clear();
  return n;
}

namespace {

// Fills the gap in "is%2 a reference", giving "is a reference" or "is not a reference".
const char* NotText(bool reference) { return reference ? "" : " not"; }

}  // namespace

// Moves the side's containers and literal addresses to the caller. The address pointers are
// cleared without being deleted, so the caller owns them from here on. The name stays in the
// builder, so a second call returns the same name and adds nothing.
std::string DfwRuleBuilder::TakeSourceContainer(IdSet& ids, AddressSet& addresses) {
  // Counted before the sets are cleared, for the last log line. The trace in between prints the
  // size of the caller's set, which may already hold addresses from elsewhere.
  const std::size_t idCount = sourceContainers_.size(), addressCount = sourceAddresses_.size();
  for (const DfwContainerId& id : sourceContainers_) {
    DFW_LOG(kLogTrace, "dfw:   src includes container %1\n", DfwContainerIdText(id));
    ids.insert(id);
  }
  sourceContainers_.clear();
  addresses.insert(sourceAddresses_.begin(), sourceAddresses_.end());
  sourceAddresses_.clear();
  DFW_LOG(kLogTrace, "dfw:   src includes %1 addresses\n", static_cast<unsigned long>(addresses.size()));
  DFW_LOG(kLogTrace, "dfw:   src container is %1\n", sourceContainerName_);
  DFW_LOG(kLogDebug, "dfw:   src container %1 is%2 a reference, including %3 containers and %4 direct addresses\n",
          sourceContainerName_, NotText(sourceIsReference_), static_cast<unsigned long>(idCount),
          static_cast<unsigned long>(addressCount));
  return sourceContainerName_;
}

// Ownership passes as in TakeSourceContainer: whoever receives the addresses must delete them.
std::string DfwRuleBuilder::TakeDestinationContainer(IdSet& ids, AddressSet& addresses) {
  const std::size_t idCount = destinationContainers_.size(), addressCount = destinationAddresses_.size();
  for (const DfwContainerId& id : destinationContainers_) {
    DFW_LOG(kLogTrace, "dfw:   dst includes container %1\n", DfwContainerIdText(id));
    ids.insert(id);
  }
  destinationContainers_.clear();
  addresses.insert(destinationAddresses_.begin(), destinationAddresses_.end());
  destinationAddresses_.clear();
  DFW_LOG(kLogTrace, "dfw:   dst includes %1 addresses\n", static_cast<unsigned long>(addresses.size()));
  DFW_LOG(kLogTrace, "dfw:   dst container is %1\n", destinationContainerName_);
  DFW_LOG(kLogDebug, "dfw:   dst container %1 is%2 a reference, including %3 containers and %4 direct addresses\n",
          destinationContainerName_, NotText(destinationIsReference_), static_cast<unsigned long>(idCount),
          static_cast<unsigned long>(addressCount));
  return destinationContainerName_;
}

// Hands out the exclude groups found by classification. They are not among the ids of
// TakeSourceContainer, so a caller that needs every group of the side has to call both.
std::string DfwRuleBuilder::TakeExcludeSourceContainer(IdSet& ids) {
  const std::size_t n = sourceExcludeGroups_.size();
  ids.insert(sourceExcludeGroups_.begin(), sourceExcludeGroups_.end());
  sourceExcludeGroups_.clear();
  DFW_LOG(kLogDebug, "dfw:   exclude src container %1 is %2 a reference,including %3 containers\n",
          sourceExcludeContainerName_, NotText(sourceExcludeIsReference_), static_cast<unsigned long>(n));
  return sourceExcludeContainerName_;
}

std::string DfwRuleBuilder::TakeExcludeDestinationContainer(IdSet& ids) {
  const std::size_t n = destinationExcludeGroups_.size();
  ids.insert(destinationExcludeGroups_.begin(), destinationExcludeGroups_.end());
  destinationExcludeGroups_.clear();
  DFW_LOG(kLogDebug, "dfw:   exclude dst container %1 is %2 a reference,including %3 containers\n",
          destinationExcludeContainerName_, NotText(destinationExcludeIsReference_), static_cast<unsigned long>(n));
  return destinationExcludeContainerName_;
}

// The set is empty if the extended source was set by name, and the caller then gets just that
// name.
std::string DfwRuleBuilder::TakeExtSrcContainer(IdSet& ids) {
  const std::size_t n = extSrcContainers_.size();
  for (const DfwContainerId& id : extSrcContainers_) {
    DFW_LOG(kLogTrace, "dfw:   ext src includes container %1\n", DfwContainerIdText(id));
    ids.insert(id);
  }
  extSrcContainers_.clear();
  DFW_LOG(kLogTrace, "dfw:   ext src container is %1\n", extSrcContainerName_);
  DFW_LOG(kLogDebug, "dfw:   ext src container %1 is %2 a reference,including %3 containers\n", extSrcContainerName_,
          NotText(extSrcIsReference_), static_cast<unsigned long>(n));
  return extSrcContainerName_;
}

// The ids come from the same list as those of the extended source but are held in a set of their
// own, so the two Take calls can be made in either order.
std::string DfwRuleBuilder::TakeExtSrcIpContainer(IdSet& ids) {
  const std::size_t n = extSrcIpContainers_.size();
  for (const DfwContainerId& id : extSrcIpContainers_) {
    DFW_LOG(kLogTrace, "dfw:   extSrcIp includes container %1\n", DfwContainerIdText(id));
    ids.insert(id);
  }
  extSrcIpContainers_.clear();
  DFW_LOG(kLogTrace, "dfw:   extSrcIp container is %1\n", extSrcIpContainerName_);
  DFW_LOG(kLogDebug, "dfw:   extSrcIp container %1 is%2 a reference, including %3 containers\n",
          extSrcIpContainerName_, NotText(extSrcIpIsReference_), static_cast<unsigned long>(n));
  return extSrcIpContainerName_;
}

}  // namespace Havlo
