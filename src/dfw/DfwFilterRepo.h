// What the firewall model asks of the filter repository of the firewall realisation.
//
// Contract: implemented by the realisation; any thread (the repository takes its own shared
// lock).
#pragma once

#include <string>

#include "dfw/DfwComponentType.h"

namespace Havlo {

class DfwFilterRepo {
 public:
  virtual ~DfwFilterRepo() = default;
  // The filter of the vif for the component (0 dfw, 1 si, another value the dfw filter): true
  // and its LSP id text in *lspIdOut; false leaves *lspIdOut unchanged.
  virtual bool GetFilterOfVif(const std::string& vifId, RuleComponentType type, std::string* lspIdOut) = 0;
};

}  // namespace Havlo
