// The service's channel: records the node type the agent reports and, on a hypervisor node
// (type 1), runs the channel implementations (the link-IP manager and the local-socket channel);
// keeps the agent's link-IP callback and the channel observers that hear of link-IP changes.
//
// Contract: intrusively counted; the service root holds the root channel. SetNodeType,
// RegisterObserver and UnregisterObserver take LattixGlobalLock themselves; SetNodeType and Stop
// detach the implementations under it and stop them (joining their threads) after releasing
// it, so neither may be called with LattixGlobalLock held. Observers are called with
// LattixGlobalLock held, on the thread that changed a link IP; they may call back into the
// service but must not wait for a thread that needs the lock. GetNodeType reads without a lock.
#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/LattixGlobalLock.h"
#include "platform/xallog/RefCounted.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal {
class AsioXalProvider;
}

namespace xal::Lattix {

class IPManager;

// A link IP assigned (lip != 0) or released (lip 0) for a VIF.
struct LipEvent {
  std::string vifId;
  uint32_t lip = 0;
};

// The agent's callback: (VIF id, link IP, add).
using LipCallback = boost::function<void(const std::string& vifId, unsigned lip, bool add)>;

class ChannelObserver {
 public:
  virtual void OnChannelEvent(const LipEvent& event) XAL_REQUIRES(lattixMutex) = 0;
  virtual ~ChannelObserver() = default;
};

constexpr uint32_t kNodeTypeInvalid = 0;
constexpr uint32_t kNodeTypeHypervisor = 1;
constexpr uint32_t kNodeTypePublicCloudGateway = 2;
constexpr uint32_t kNodeTypeBmc = 3;

class Channel : public xal::RefCounted<Channel, xal::IRefCountable> {
 public:
  using Ref = boost::intrusive_ptr<Channel>;
  // Builds the local-socket implementation of a hypervisor node; empty: none is built.
  using LocalChannelFactory = std::function<Ref(Channel& root)>;

  Channel() = default;
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The root channel keeps the cache and the interval; implementations get the root as owner.
  virtual void Start(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, Channel* owner,
                     uint32_t flowCheckInterval);
  // The root channel stops and releases its implementations and drops the cache.
  virtual void Stop();
  virtual void SetCallback(const LipCallback& callback);

  void SetNodeType(uint32_t type);
  uint32_t GetNodeType() const { return nodeType_.load(std::memory_order_acquire); }
  static std::string NodeTypeToString(uint32_t type);

  bool RegisterObserver(ChannelObserver* observer);
  bool UnregisterObserver(ChannelObserver* observer);
  // Calls every observer in registration order, with LattixGlobalLock held (the caller may
  // hold it already).
  void NotifyObservers(const LipEvent& event);

  void SetProvider(xal::AsioXalProvider* provider) { provider_ = provider; }
  xal::AsioXalProvider* Provider() const { return provider_; }
  void SetLocalChannelFactory(LocalChannelFactory factory) { localFactory_ = std::move(factory); }

  // The link-IP manager while the node type is 1, else null.
  IPManager* GetIPManager() const XAL_REQUIRES(lattixMutex);
  const boost::intrusive_ptr<CacheCIFConfigTable>& Cache() const { return cache_; }
  uint32_t FlowCheckInterval() const { return flowCheckInterval_; }

  // What a local-client adapter is handed; nothing in the service sets them.
  boost::function<int(const std::string& command, std::string& output)> commandRunner;
  boost::function<void(bool& ready)> flowChecker;

 private:
  friend class ChannelTestPeer;

  void StopImplementations(std::list<Ref>& detached);

  std::atomic<uint32_t> nodeType_{kNodeTypeInvalid};
  Ref ipManager_ XAL_GUARDED_BY(lattixMutex);
  Ref udsChannel_ XAL_GUARDED_BY(lattixMutex);
  // cache_, provider_, flowCheckInterval_ and localFactory_ are set before the service's threads
  // run (Start, SetProvider, SetLocalChannelFactory); Stop drops the cache on the same thread.
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  LipCallback lipCallback_ XAL_GUARDED_BY(lattixMutex);
  std::list<ChannelObserver*> observers_ XAL_GUARDED_BY(lattixMutex);
  xal::AsioXalProvider* provider_ = nullptr;
  uint32_t flowCheckInterval_ = 0;
  LocalChannelFactory localFactory_;
};

}  // namespace xal::Lattix
