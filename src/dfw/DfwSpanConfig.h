// What the firewall model asks of the span configuration of the firewall realisation: switch a
// component on or off on the node and set the vifs its kernel exclusion table holds.
//
// Contract: implemented by the realisation; called on the dispatcher thread without the
// firewall app's mutex. Enable and Disable do nothing when the component is already so.
#pragma once

#include <set>
#include <string>

#include "dfw/DfwComponentType.h"

namespace Havlo {

class DfwSpanConfig {
 public:
  virtual ~DfwSpanConfig() = default;
  virtual void EnableDfw() = 0;
  virtual void DisableDfw() = 0;
  virtual void EnableSi() = 0;
  virtual void DisableSi() = 0;
  // The exclusion table of the component (0 dfw, 1 si) holds exactly vifIds afterwards.
  virtual void UpdateExcludedVifs(const std::set<std::string>& vifIds, RuleComponentType type) = 0;
};

}  // namespace Havlo
