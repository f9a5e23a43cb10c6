#include "statecache/StateCache.h"

#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

StateCache::StateCache()
    : configTable_(new StateCacheConfigTable()), l2Table_(new StateCacheL2Table()), l3Table_(new StateCacheL3Table()) {}

StateCache::~StateCache() {
  configTable_.reset();
  l2Table_.reset();
  l3Table_.reset();
}

}  // namespace Havlo
