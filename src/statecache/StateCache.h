// The owner of the three state caches: the config cache, the L2 cache and the L3 cache.
//
// Contract: intrusively counted; start-up creates one and keeps it until shutdown. The
// constructor creates the three tables in that order and holds one reference to each; the
// destructor releases the config table, then the L2 table, then the L3 table. The getters
// return the plain pointer (never null) without taking a reference: a caller that keeps a
// table takes its own. Thread safety is that of the tables themselves.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "platform/xallog/RefCounted.h"

namespace Havlo {

class StateCacheConfigTable;
class StateCacheL2Table;
class StateCacheL3Table;

class StateCache : public xal::RefCounted<StateCache, xal::IRefCountable> {
 public:
  StateCache();
  ~StateCache() override;
  StateCache(const StateCache&) = delete;
  StateCache& operator=(const StateCache&) = delete;

  StateCacheConfigTable* GetConfigTable() const { return configTable_.get(); }
  StateCacheL2Table* GetL2Table() const { return l2Table_.get(); }
  StateCacheL3Table* GetL3Table() const { return l3Table_.get(); }

 private:
  boost::intrusive_ptr<StateCacheConfigTable> configTable_;
  boost::intrusive_ptr<StateCacheL2Table> l2Table_;
  boost::intrusive_ptr<StateCacheL3Table> l3Table_;
};

}  // namespace Havlo
