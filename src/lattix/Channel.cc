/*
 * Starts, swaps and stops the implementations that go with a node type, and passes link-IP events
 * on to the registered observers. SetNodeType builds with the cache kept by Start and the callback
 * kept by SetCallback, so a change to type 1 must come after Start. SetNodeType and Stop both move
 * the implementations out of the members under the global lock, then stop them from a local list
 * once it is released.
 */
#include "lattix/Channel.h"

#include <algorithm>

#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"

namespace xal::Lattix {

Channel::~Channel() {
  observers_.clear();
  ipManager_.reset();
  udsChannel_.reset();
}

void Channel::Start(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, Channel* /*owner*/,
                    uint32_t flowCheckInterval) {
  cache_ = cache;
  flowCheckInterval_ = flowCheckInterval;
}

void Channel::Stop() {
  std::list<Ref> detached;
  {
    LattixLock lock(LattixGlobalLock());
    // Moving out leaves both members null, so from here on GetIPManager returns null and
    // SetCallback has no manager to pass a callback to.
    detached.push_back(std::move(ipManager_));
    detached.push_back(std::move(udsChannel_));
  }
  StopImplementations(detached);
  cache_.reset();
}

void Channel::SetCallback(const LipCallback& callback) {
  LattixLock lock(LattixGlobalLock());
  lipCallback_ = callback;
  // A running link-IP manager takes it too: the agent clears its callback when it stops.
  if (ipManager_) ipManager_->SetCallback(callback);
}

// Entries may be null, since callers push both members whether or not they were built.
void Channel::StopImplementations(std::list<Ref>& detached) {
  for (Ref& impl : detached) {
    if (impl) impl->Stop();
    impl.reset();
  }
}

std::string Channel::NodeTypeToString(uint32_t type) {
  switch (type) {
    case kNodeTypeHypervisor: return "Hypervisor";
    case kNodeTypePublicCloudGateway: return "PublicCloudGateway";
    case kNodeTypeBmc: return "Bmc";
    default: return "Invalid";
  }
}

void Channel::SetNodeType(uint32_t type) {
  std::list<Ref> detached;
  {
    LattixLock lock(LattixGlobalLock());
    const uint32_t current = GetNodeType();
    if (type == current) return;
    // Type 0 has nothing to detach, because implementations are built only for type 1. Going from
    // 1 to 2 stops both and builds none; going from 2 to 3 pushes two null references, which are
    // skipped.
    if (current != kNodeTypeInvalid) {
      LX_LOG(kLxInfo, "Stop old channel implementation for node type %s", NodeTypeToString(current).c_str());
      detached.push_back(std::move(ipManager_));
      detached.push_back(std::move(udsChannel_));
    }
  }
  // The old implementations are stopped without the lock: their threads take it.
  StopImplementations(detached);
  LattixLock lock(LattixGlobalLock());
  if (type == kNodeTypeHypervisor) {
    LX_LOG(kLxInfo, "Create new channel implementation for node type %s", NodeTypeToString(type).c_str());
    ipManager_ = new IPManager();
    // Set before Start, so the manager has the callback by the time it runs.
    ipManager_->SetCallback(lipCallback_);
    ipManager_->Start(cache_, this, 0);
    if (localFactory_) {
      udsChannel_ = localFactory_(*this);
      if (udsChannel_) udsChannel_->Start(cache_, this, 0);
    }
  }
  // Stored last with release order, paired with the acquire load in GetNodeType: a thread that
  // reads 1 without the lock also sees the setup above.
  nodeType_.store(type, std::memory_order_release);
}

bool Channel::RegisterObserver(ChannelObserver* observer) {
  if (observer == nullptr) return false;
  LattixLock lock(LattixGlobalLock());
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
    LX_LOG(kLxDebug, "Channel observer already exists!");
    return false;
  }
  LX_LOG(kLxInfo, "Register channel observers obs %p", static_cast<void*>(observer));
  // The pointer is not owned: an observer must unregister before it is destroyed.
  observers_.push_back(observer);
  return true;
}

bool Channel::UnregisterObserver(ChannelObserver* observer) {
  if (observer == nullptr) return false;
  LattixLock lock(LattixGlobalLock());
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    LX_LOG(kLxDebug, "Channel observer doesn't exist!");
    return false;
  }
  LX_LOG(kLxInfo, "Unregister channel observers obs %p", static_cast<void*>(observer));
  observers_.remove(observer);
  return true;
}

void Channel::NotifyObservers(const LipEvent& event) {
  LattixLock lock(LattixGlobalLock());
  // A copy: an observer may unregister itself while it is called.
  const std::list<ChannelObserver*> observers = observers_;
  for (ChannelObserver* o : observers) o->OnChannelEvent(event);
}

// The cast holds because ipManager_ is only ever assigned a new IPManager. The result carries no
// reference of its own, so use it only while the lock is held.
IPManager* Channel::GetIPManager() const { return static_cast<IPManager*>(ipManager_.get()); }

}  // namespace xal::Lattix
