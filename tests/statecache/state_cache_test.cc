#include "statecache/StateCache.h"

#include <gtest/gtest.h>

#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {
namespace {

// A table a holder of its own keeps outlives the state cache; the others go with it.
TEST(StateCacheTest, TablesLiveWhileTheCacheOrAnOwnReferenceHoldsThem) {
  boost::intrusive_ptr<StateCache> cache(new StateCache());
  ASSERT_NE(cache->GetConfigTable(), nullptr);
  ASSERT_NE(cache->GetL2Table(), nullptr);
  ASSERT_NE(cache->GetL3Table(), nullptr);
  // The getters hand out the same tables each time and take no reference.
  EXPECT_EQ(cache->GetConfigTable(), cache->GetConfigTable());
  EXPECT_EQ(cache->GetL3Table()->RefCount(), 1);

  boost::intrusive_ptr<StateCacheL2Table> kept(cache->GetL2Table());
  EXPECT_EQ(kept->RefCount(), 2);
  cache.reset();
  EXPECT_EQ(kept->RefCount(), 1);  // ASan reports a use after free if the cache released it twice
}

}  // namespace
}  // namespace Havlo
