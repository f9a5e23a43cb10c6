// The firewall component a kernel filter serves.
#pragma once

#include <cstdint>

namespace Havlo {

enum RuleComponentType : uint32_t {
  RULE_COMPONENT_DFW = 0,  // the distributed firewall
  RULE_COMPONENT_SI = 1,   // service insertion
  RULE_COMPONENT_ALL = 2,  // every component (rule-set queries over all sections)
  RULE_COMPONENT_OTHER = 3,  // a filter of any other agent
};

}  // namespace Havlo
