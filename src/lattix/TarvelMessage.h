// The pod-agent adapter: serves the node's pod agent on "/var/run/ostrad/xal-havlo/tarvel.sock".
// A request (ostrad.xal.lcp.container.CifConfigRequestMsg, protocol version "1.0.0") names a
// container by AppID; the answer carries its address, gateway, MAC, CIF id and switch id (200)
// once the cache has them, 201 after kRequestTimeoutSeconds, or 412 with the supported versions.
//
// At most kMaxPendingRequests requests wait; one past the bound gets the 201 answer at once.
// Pending requests are indexed by AppID (duplicates), connection (ClearConnection) and arrival
// time (time-outs). The request thread looks at a request when it arrives and again only after
// the cache has changed (CheckTimeouts notices that, from the cache's change count), so that the
// cost of a request does not grow with the number waiting.
//
// Contract: see MessageAdapter.h. Threads: the link's (OnMessage, ClearConnection), the request
// and reply threads, the provider's loop (CheckTimeouts every 2 s). Locks: requestMutex_ before
// replyMutex_, both before LattixGlobalLock (the cache's queries take it inside requestMutex_).
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/MessageAdapter.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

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

// Requests that may wait at once.
constexpr size_t kMaxPendingRequests = 4096;

namespace tarvelindex {
namespace bmi = boost::multi_index;
struct ByApp {};
struct ByConn {};
struct ByTime {};
using Pending = bmi::multi_index_container<
    TarvelRequest,
    bmi::indexed_by<bmi::sequenced<>,
                    bmi::hashed_unique<bmi::tag<ByApp>, bmi::member<TarvelRequest, std::string, &TarvelRequest::appId>>,
                    bmi::hashed_non_unique<bmi::tag<ByConn>, bmi::member<TarvelRequest, uint64_t, &TarvelRequest::connId>>,
                    bmi::ordered_non_unique<bmi::tag<ByTime>, bmi::member<TarvelRequest, int64_t, &TarvelRequest::receivedAt>>>>;
}  // namespace tarvelindex

class TarvelMessage : public QueuedMessageAdapter {
 public:
  TarvelMessage(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache, xal::AsioXalProvider* provider);
  ~TarvelMessage() override;

  void Start(uint32_t flowCheckInterval) override;
  void Stop() override;
  int OnMessage(const uint64_t& connId, const char* payload, uint64_t length) override;
  void ClearConnection(const uint64_t& connId) override;
  void SetCommandRunner(const CommandRunner&) override {}
  void SetFlowChecker(const FlowChecker&) override {}
  bool GetCifConfig(const std::string& appId, CIFConfigEntry* out) override;
  void CheckTimeouts() override;
  void BuildVersionFailReply(std::string* out) override;
  bool IsVersionSupported(const std::string& version) override;

  void BuildConfigInexistenceReply(std::string* out);
  void BuildReply(const std::string& version, const CIFConfigEntry& entry, std::string* out);

  // One round of the request thread (it runs one after every wake): answers the requests that
  // arrived since the last round, or every waiting one after a change of the cache, when complete.
  void RequestRound() override;

 private:
  friend class TarvelMessageTestPeer;

  void ReplyRound() override;
  void QueueReply(TarvelReply reply);
  // Answers the request when its container is complete; true when it was answered.
  bool Serve(const TarvelRequest& request);

  xal::RecursiveMutex requestMutex_ XAL_ACQUIRED_BEFORE(replyMutex_, lattixMutex);
  xal::RecursiveMutex replyMutex_ XAL_ACQUIRED_BEFORE(lattixMutex);
  tarvelindex::Pending pending_ XAL_GUARDED_BY(requestMutex_);  // in arrival order
  std::vector<std::string> fresh_ XAL_GUARDED_BY(requestMutex_);  // AppIDs accepted since the last round
  // The cache has changed since the last look at every request.
  bool rescan_ XAL_GUARDED_BY(requestMutex_) = false;
  uint64_t seenChanges_ XAL_GUARDED_BY(requestMutex_) = 0;  // the cache's change count at that look
  size_t maxPending_ = kMaxPendingRequests;  // set before Start (tests and benchmarks)
  std::list<TarvelReply> replies_ XAL_GUARDED_BY(replyMutex_);
  std::vector<std::string> supportedVersions_{"1.0.0"};
};

}  // namespace xal::Lattix
