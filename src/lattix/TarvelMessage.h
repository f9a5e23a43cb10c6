// The pod-agent adapter: serves the node's pod agent on "/var/run/ostrad/xal-havlo/tarvel.sock".
// A request (ostrad.xal.lcp.container.CifConfigRequestMsg, protocol version "1.0.0") names a
// container by AppID; the answer carries its address, gateway, MAC, CIF id and switch id (200)
// once the cache has them, 201 after kRequestTimeoutSeconds, or 412 with the supported versions.
//
// Contract: see MessageAdapter.h. Threads: the link's (OnMessage, ClearConnection), the request
// and reply threads, the provider's loop (CheckTimeouts every 2 s). Locks: requestMutex before
// replyMutex; the cache's queries take LattixGlobalLock inside requestMutex, and nothing takes
// either mutex with LattixGlobalLock held.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/MessageAdapter.h"

namespace xal {
class AsioXalProvider;
class RepeatedTimer;
}  // namespace xal

namespace xal::Lattix {

class UDSLink;

struct TarvelRequest {
  std::string version;
  std::string appId;
  uint64_t connId = 0;
  int64_t receivedAt = 0;
};

struct TarvelReply {
  std::string text;  // empty: close without answer
  uint64_t connId = 0;
};

class TarvelMessage : public MessageAdapter {
 public:
  TarvelMessage(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache, xal::AsioXalProvider* provider);
  ~TarvelMessage() override;

  void Start(uint32_t flowCheckInterval) override;
  void Stop() override;
  int OnMessage(const uint64_t& connId, const char* payload, uint64_t length) override;
  void ClearConnection(const uint64_t& connId) override;
  void SetCommandRunner(const CommandRunner&) override {}
  void SetFlowChecker(const FlowChecker&) override {}
  void ProcessRequests() override;
  void ProcessReplies() override;
  bool GetCifConfig(const std::string& appId, CIFConfigEntry* out) override;
  void CheckTimeouts() override;
  void BuildVersionFailReply(std::string* out) override;
  bool IsVersionSupported(const std::string& version) override;

  void BuildConfigInexistenceReply(std::string* out);
  void BuildReply(const std::string& version, const CIFConfigEntry& entry, std::string* out);

  size_t PendingCount();

 private:
  void RequestRound();
  void ReplyRound();
  void QueueReply(TarvelReply reply);

  std::list<TarvelRequest> pending_;
  std::list<TarvelReply> replies_;
  AdapterWorker requests_;
  AdapterWorker replyWorker_;
  UDSLink* link_;
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  std::recursive_mutex requestMutex_;
  std::recursive_mutex replyMutex_;
  xal::AsioXalProvider* provider_;
  std::unique_ptr<GuardedTimer> timeoutTimer_;
  std::vector<std::string> supportedVersions_{"1.0.0"};
};

}  // namespace xal::Lattix
