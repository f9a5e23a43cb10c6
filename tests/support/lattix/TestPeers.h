// Test and benchmark access to the container interface service's state that neither the service
// nor its control socket reads: the service root's parts, the root channel's implementations,
// the RPC server's connection keepers, the CIF service's endpoint table, the cache's
// generation and size, the adapters' clock, waiting requests and bound, and a socket link's
// connections.
//
// Contract: each read takes the lock the service's own code takes for that state, so a test may
// call it from any thread (also with LattixGlobalLock held: it is recursive); the service root's
// parts are read between its Init and Stop, on the thread that runs them. A peer holds a
// reference, the object outlives it. SetClock and SetPendingBound only before the adapter's Start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/Channel.h"
#include "lattix/CifConfigService.h"
#include "lattix/CniMessage.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixService.h"
#include "lattix/MessageAdapter.h"
#include "lattix/RpcServer.h"
#include "lattix/TarvelMessage.h"
#include "lattix/UdsLink.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

class LattixServiceTestPeer {
 public:
  explicit LattixServiceTestPeer(LattixService& service) : service_(service) {}

  CacheCIFConfigTable* Cache() const { return service_.cache_.get(); }
  Channel* RootChannel() const { return service_.channel_.get(); }
  ProtocolVersion* Versions() const { return service_.protocolVersion_.get(); }
  CifConfigService* CifConfig() const { return service_.cifConfigService_.get(); }
  ConnectionMgmtService* ConnectionMgmt() const { return service_.connectionMgmtService_.get(); }
  RpcServer* Rpc() const { return service_.rpcServer_.get(); }

 private:
  LattixService& service_;
};

class ChannelTestPeer {
 public:
  explicit ChannelTestPeer(Channel& channel) : channel_(channel) {}

  // The link-IP manager (GetIPManager, under the lock) and the local-socket implementation
  // while the node type is 1, else null.
  IPManager* Manager() {
    LattixLock lock(LattixGlobalLock());
    return channel_.GetIPManager();
  }
  Channel* LocalChannel() {
    LattixLock lock(LattixGlobalLock());
    return channel_.udsChannel_.get();
  }

 private:
  Channel& channel_;
};

class RpcServerTestPeer {
 public:
  explicit RpcServerTestPeer(RpcServer& server) : server_(server) {}

  // The keeper of a VIF, or null without one.
  std::shared_ptr<xal::rpc::ConnectionKeeper> Keeper(const std::string& vifId) {
    LattixLock lock(LattixGlobalLock());
    auto it = server_.keepers_.find(vifId);
    return it == server_.keepers_.end() ? nullptr : it->second;
  }

 private:
  RpcServer& server_;
};

class CifConfigServiceTestPeer {
 public:
  explicit CifConfigServiceTestPeer(CifConfigService& service) : service_(service) {}

  // The LSP ids of an endpoint's CIFs.
  std::list<std::string> EndpointCifs(const std::string& endpoint) {
    LattixLock lock(LattixGlobalLock());
    auto it = service_.endpointCifs_.find(endpoint);
    return it == service_.endpointCifs_.end() ? std::list<std::string>() : it->second;
  }

 private:
  CifConfigService& service_;
};

class CacheCIFConfigTableTestPeer {
 public:
  explicit CacheCIFConfigTableTestPeer(CacheCIFConfigTable& cache) : cache_(cache) {}

  // Raised by every full sync.
  uint32_t Generation() {
    LattixLock lock(LattixGlobalLock());
    return cache_.generation_;
  }
  size_t EntryCount() {
    LattixLock lock(LattixGlobalLock());
    return cache_.entries_.size();
  }

 private:
  CacheCIFConfigTable& cache_;
};

class MessageAdapterTestPeer {
 public:
  explicit MessageAdapterTestPeer(MessageAdapter& adapter) : adapter_(adapter) {}

  // Before Start: the seconds the adapter stamps requests with and times them out by.
  void SetClock(SecondsClock clock) { adapter_.clock_ = std::move(clock); }

 private:
  MessageAdapter& adapter_;
};

class CniMessageTestPeer {
 public:
  explicit CniMessageTestPeer(CNIMessage& adapter) : adapter_(adapter) {}

  size_t PendingCount() {
    xal::LockGuard lock(adapter_.mutex_);
    return adapter_.pending_.size();
  }

 private:
  CNIMessage& adapter_;
};

class TarvelMessageTestPeer {
 public:
  explicit TarvelMessageTestPeer(TarvelMessage& adapter) : adapter_(adapter) {}

  size_t PendingCount() {
    xal::LockGuard lock(adapter_.requestMutex_);
    return adapter_.pending_.size();
  }
  // Before Start: another bound of waiting requests than kMaxPendingRequests.
  void SetPendingBound(size_t bound) { adapter_.maxPending_ = bound; }

 private:
  TarvelMessage& adapter_;
};

class UdsLinkTestPeer {
 public:
  explicit UdsLinkTestPeer(UDSLink& link) : link_(link) {}

  // The connections that have sent a frame and are not closed.
  std::vector<uint64_t> KnownConnections() {
    xal::LockGuard lock(link_.mutex_);
    return link_.connIds_;
  }

 private:
  UDSLink& link_;
};

}  // namespace xal::Lattix
