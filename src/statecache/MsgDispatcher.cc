#include "statecache/MsgDispatcher.h"


#include <exception>
#include <memory>

#include "cairndb/decoder/RecordTracing.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/AllocatorPad.h"
#include "runtime/Logger.h"
#include "runtime/SendCork.h"
#include "runtime/WorkGroup.h"
#include "runtime/WorkItem.h"

namespace Havlo {

namespace {

constexpr const char* kComponentFailed = "errorCode:LCP00009";

void LogComponentFailure(ComponentType type, uint64_t transactionId, const char* what) {
  HAVLO_LOG(kLogError, "MsgDispatcher: component %1 failed on transaction ID %2: %3", CompTypeToString(type),
            transactionId, what)
      .AddTag(kComponentFailed);
}

}  // namespace

MsgDispatcher::MsgDispatcher(const boost::shared_ptr<DispatchQueue>& queue) : queue_(queue) {}

MsgDispatcher::~MsgDispatcher() = default;

void MsgDispatcher::Start() {
  WorkGroup* group = WorkGroup::Instance();
  if (group == nullptr) {
    HAVLO_LOG(kLogError, "MsgDispatcher: no work group to run the dispatch loop");
    return;
  }
  boost::shared_ptr<WorkItem> item(
      new WorkItemImpl<MsgDispatcher>(&MsgDispatcher::DispatchLoop, boost::intrusive_ptr<MsgDispatcher>(this)));
  if (!group->EnqueueLongLived(item)) {
    HAVLO_LOG(kLogError, "MsgDispatcher: work group refused the dispatch loop");
  }
}

void MsgDispatcher::RegisterComponent(ComponentType type, const boost::intrusive_ptr<Component>& component) {
  {
    xal::UniqueLock lock(registryMutex_);
    if (registry_.find(type) == registry_.end()) {
      registry_.emplace(type, component);
      lock.unlock();
      HAVLO_LOG(kLogInfo, "MsgDispatcher: registered component %1", CompTypeToString(type));
      return;
    }
  }
  HAVLO_LOG(kLogError, "MsgDispatcher: register existing component %1", CompTypeToString(type));
}

bool MsgDispatcher::UnregisterComponent(const boost::intrusive_ptr<Component>& component) {
  boost::intrusive_ptr<Component> released;  // dropped after the lock
  ComponentType type = COMPONENT_NONE;
  {
    xal::UniqueLock lock(registryMutex_);
    for (auto it = registry_.begin(); it != registry_.end(); ++it) {
      if (it->second.get() == component.get()) {
        type = it->first;
        released.swap(it->second);
        registry_.erase(it);
        break;
      }
    }
  }
  if (!released) {
    HAVLO_LOG(kLogError, "MsgDispatcher: unregister nonexistent component");
    return false;
  }
  HAVLO_LOG(kLogInfo, "MsgDispatcher: unregistered component: %1", CompTypeToString(type));
  return true;
}

boost::intrusive_ptr<Component> MsgDispatcher::Lookup(ComponentType type) const {
  xal::UniqueLock lock(registryMutex_);
  auto it = registry_.find(type);
  return it == registry_.end() ? nullptr : it->second;
}

void MsgDispatcher::Dispatch(DispatchQueueItem& item) {
  const bool isFullSync = item.second.first;
  const uint64_t transactionId = item.second.second;
  // What the components send to the kernel channels goes out in batches, woken at the end.
  const SendCork cork;
  for (auto& [type, updates] : item.first) {
    boost::intrusive_ptr<Component> component = Lookup(type);
    if (!component) continue;
    HAVLO_LOG(kLogInfo, "MsgDispatcher: dispatching object to component %1 (%2) ID %3", CompTypeToString(type),
              isFullSync ? "FullSync" : "delta update", transactionId);
    std::list<xal::wft::TraceInfo> parents;
    CollectTraceInfos(updates, parents);
    xal::wft::WorkflowUtil span(parents, "MsgDispatcher", true);
    try {
      component->UpdateDesiredState(updates, isFullSync);
    } catch (const std::exception& e) {
      LogComponentFailure(type, transactionId, e.what());
    } catch (...) {
      LogComponentFailure(type, transactionId, "unknown exception");
    }
  }
}

void MsgDispatcher::DispatchLoop() {
  HAVLO_LOG(kLogInfo, "MsgDispatcher: start");
  for (;;) {
    std::unique_ptr<DispatchQueueItem> item(queue_->Pop());
    if (!item) {
      if (queue_->Stopped()) break;
      continue;
    }
    const bool fullSync = item->second.first;
    // The records of a full sync build the caches and the datapath's state: this thread's heap
    // grows by hundreds of megabytes, each new heap usable whole while the pad is held.
    // The staged records it hands back on the way go back to the system as they come free.
    if (fullSync) {
      HoldMallocTopPad(kFullSyncTopPad);
      HoldFreedMemoryDecommit(true);
    }
    Dispatch(*item);
    item.reset();
    // A full sync leaves the memory of its staged records with the allocator: give it back.
    if (fullSync) {
      HoldFreedMemoryDecommit(false);
      HoldMallocTopPad(kDefaultTopPad);
      ReturnFreeMemory();
    }
  }
  HAVLO_LOG(kLogInfo, "MsgDispatcher: stop");
}

}  // namespace Havlo
