// Havlo::Component: what the dispatcher delivers a transaction's update records to.
//
// Contract: a component is intrusively counted (a concrete component derives
// xal::RefCounted<T, Havlo::Component>). The dispatcher calls UpdateDesiredState on its own
// thread, one transaction and one component at a time, in transaction order; the list is the
// transaction's own and the component may change it during the call. A component takes the
// locks it needs itself (the caches take the process-wide recursive mutex).
#pragma once

#include <list>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "runtime/RefCount.h"

namespace Havlo {

class Component : public xal::RefCounted<Component, xal::IRefCountable> {
 public:
  ~Component() override = default;
  virtual void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) = 0;
};

}  // namespace Havlo
