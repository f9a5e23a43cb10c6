// Firewall rule, section and container messages as the firewall keeps them, for the tests of
// rule conversion and assembly.
//
// Contract: header-only pure functions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ostrad/xal/firewall.pb.h"

namespace Havlo::test {

namespace fwm = ostrad::xal::firewall;

// The high half defaults to 0, so ids built here from the same low number are equal across rules,
// sections and containers.
inline void SetId(ostrad::xal::UuidMsg* id, uint64_t lo, uint64_t hi = 0) {
  id->set_hi(hi);
  id->set_lo(lo);
}

// A layer-3 allow rule (direction in) of a section.
inline fwm::LcpFirewallMsg FwRule(uint32_t ruleId, uint64_t sectionLo = 3, uint64_t priority = 0) {
  // The rule's own uuid is offset from its number: FwRule(7) gets uuid low half 107, rule id 7,
  // section 3 and priority 7.
  fwm::LcpFirewallMsg m;
  fwm::LcpRuleMsg* r = m.mutable_rule();
  SetId(r->mutable_uuid(), 100 + ruleId);
  r->set_id(ruleId);
  SetId(r->mutable_section_id(), sectionLo);
  r->set_direction(0);
  r->set_action(0);
  r->set_type(1);
  // Priority 0 stands for "use the rule id", so an explicit 0 can't be asked for unless the rule
  // id is 0 too.
  r->set_priority(priority == 0 ? ruleId : priority);
  return m;
}

// The returned pointer belongs to m, for the caller to fill in further; it must not outlive m.
inline fwm::ProtocolSpecMsg* AddService(fwm::LcpFirewallMsg& m, uint32_t protocol) {
  fwm::ProtocolSpecMsg* s = m.mutable_rule()->add_services();
  s->set_protocol(protocol);
  return s;
}

// A negative end leaves the field unset instead of copying start: (80) sets only start, (80, 90)
// sets both.
inline void AddRange(fwm::PortListMsg* list, uint32_t start, int end = -1) {
  fwm::PortRangeMsg* r = list->add_ranges();
  r->set_start(start);
  if (end >= 0) r->set_end(static_cast<uint32_t>(end));
}

// Prefix 0 is written as a real value; only a negative one leaves the length unset.
inline fwm::IpAddrMsg* AddV4(fwm::AddressGroupMsg* g, uint32_t address, int prefix = -1) {
  fwm::IpAddrMsg* a = g->add_ip_addresses();
  a->set_ipv4(address);
  if (prefix >= 0) a->set_prefix_length(static_cast<uint32_t>(prefix));
  return a;
}

inline void AddContainers(fwm::AddressGroupMsg* g, std::initializer_list<uint64_t> ids) {
  for (uint64_t id : ids) SetId(g->add_containers(), id);
}

// FwRule's default section 3 refers to FwSection(3, ...).
inline fwm::LcpFirewallMsg FwSection(uint64_t id, uint64_t priority, int32_t type = 0) {
  fwm::LcpFirewallMsg m;
  SetId(m.mutable_section()->mutable_id(), id);
  m.mutable_section()->set_priority(priority);
  m.mutable_section()->set_type(type);
  m.mutable_section()->set_version(1);
  return m;
}

inline fwm::LcpFirewallMsg FwContainer(uint64_t id, std::initializer_list<uint32_t> ipv4 = {}) {
  fwm::LcpFirewallMsg m;
  SetId(m.mutable_container()->mutable_id(), id);
  for (uint32_t a : ipv4) m.mutable_container()->add_ip_addresses()->set_ipv4(a);
  return m;
}

// A context profile as a container with one layer-7 attribute.
inline fwm::LcpFirewallMsg FwProfile(uint64_t id, const char* app) {
  // The container is made without addresses, so the attribute is all it holds besides its id.
  fwm::LcpFirewallMsg m = FwContainer(id);
  auto* kv = m.mutable_container()->add_key_values();
  kv->set_key("APP_ID");
  kv->mutable_value()->set_text(app);
  return m;
}

}  // namespace Havlo::test
