// Havlo::MsgDispatcher: the component registry and the loop that hands every closed
// transaction to the registered components.
//
// Contract:
// - One component per ComponentType; the registry holds one counted reference to each.
//   Register and Unregister may be called from any thread at any time, also while the loop
//   runs: the loop looks a component up under the registry's lock and holds its own counted
//   reference across the call, so an unregistered component finishes its call and is released
//   afterwards. The registry lock is a leaf lock, never held while a component runs.
// - The loop (DispatchLoop, run once by Start as a work item) pops one item at a time, calls the
//   components of the item's map in ascending component type, each UpdateDesiredState finishing
//   before the next begins, and frees the item before it pops the next. Each delivery runs
//   inside a SendCork (runtime/SendCork.h): the kernel channels' send loops are woken in
//   batches and at its end. A type without a
//   component is skipped silently. An exception that escapes a component is logged; the loop
//   goes on with the next component and the next transaction.
// - The loop returns once the queue is stopped (shutdown); items still queued then are freed
//   with the queue.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>

#include "cairndb/decoder/DispatchQueue.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/RefCount.h"
#include "statecache/Component.h"
#include "cairndb/decoder/ComponentType.h"

namespace Havlo {

class MsgDispatcher : public xal::RefCounted<MsgDispatcher, xal::IRefCountable> {
 public:
  explicit MsgDispatcher(const boost::shared_ptr<DispatchQueue>& queue);
  ~MsgDispatcher() override;
  MsgDispatcher(const MsgDispatcher&) = delete;
  MsgDispatcher& operator=(const MsgDispatcher&) = delete;

  // Posts DispatchLoop on the work group, holding a reference to the dispatcher. Once.
  void Start();
  // Registers component under type; a type already registered keeps its first component.
  void RegisterComponent(ComponentType type, const boost::intrusive_ptr<Component>& component);
  // Removes the entry that holds this component (by identity); false when there is none.
  bool UnregisterComponent(const boost::intrusive_ptr<Component>& component);

  // The loop: returns when the queue has been stopped.
  void DispatchLoop();
  // Delivers one transaction to its components (the loop's body).
  void Dispatch(DispatchQueueItem& item);

  const boost::shared_ptr<DispatchQueue>& Queue() const { return queue_; }

 private:
  boost::intrusive_ptr<Component> Lookup(ComponentType type) const;

  boost::shared_ptr<DispatchQueue> queue_;
  mutable xal::BasicMutex<boost::mutex, boost::unique_lock> registryMutex_;
  boost::unordered_map<ComponentType, boost::intrusive_ptr<Component>> registry_ XAL_GUARDED_BY(registryMutex_);
};

}  // namespace Havlo
