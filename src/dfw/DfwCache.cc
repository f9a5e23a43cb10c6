#include "dfw/DfwCache.h"

namespace Havlo {

DfwCache::DfwCache(DfwMain* owner) : dfwMain(owner) {
  containerCache = std::make_unique<DfwContainerCache>();
  ruleSetBuilder = std::make_unique<DfwRuleSetBuilder>(containerCache.get(), owner);
  lspContainerMap = std::make_unique<DfwLspContainerMap>();
}

DfwCache::~DfwCache() {
  ruleSetBuilder.reset();
  containerCache.reset();
  lspContainerMap.reset();
}

}  // namespace Havlo
