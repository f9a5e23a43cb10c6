// The CNI adapter: serves a container network interface plug-in with JSON requests (protocol
// version "2.0.0"). An "ADD" waits until the container's configuration is complete in the
// cache, plumbs the interface through the command runner (a veth pair into the container's
// namespace, its name, MTU, address, MAC and default route, and an integration-bridge port) and
// answers with address, gateway, MAC and VLAN; any other operation removes the namespace link
// and the bridge port. On a Bmc node an "ADD" answer waits for the flow check as well.
//
// Contract: see MessageAdapter.h. Every text that reaches a command (the request's four fields,
// the cache's CIF id and bridge name) is a plain word of letters, digits, '.', '-' and '_' (the
// path also '/', beginning with it); "." and ".." are refused as ids and as path components.
// Commands are '#'-separated; CommandWords splits them into argument vectors and
// RunHostCommands runs them without a shell. Locks: mutex_ (held while the runner works) before
// LattixGlobalLock; ProcessCacheUpdateMsg runs with LattixGlobalLock held and takes no mutex.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/MessageAdapter.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::Lattix {

struct CniRequest {
  std::string op;
  std::string version;
  std::string containerKey;
  std::string netnsPath;
  std::string containerId;
  std::string dev;
  uint64_t connId = 0;
  int64_t receivedAt = 0;
};

struct CniReply {
  std::string text;  // empty: close without answer
  uint64_t connId = 0;
  std::string appId;
  bool ready = false;
};

// The argument vectors of a '#'-separated command text: words split at spaces, a '...'-quoted
// piece of a word kept as one piece without its quotes.
std::vector<std::vector<std::string>> CommandWords(const std::string& text);
// Runs each command of the text as its argument vector, stopping at the first that cannot be
// run or does not succeed: 0 when every command ran and exited with 0, otherwise -1 (could not be
// run) or the failed command's status (RunCommandArgvStatus). Their output is appended to output.
int RunHostCommands(const std::string& text, std::string& output);

class CNIMessage : public QueuedMessageAdapter, public CacheCIFConfigTableObserver {
 public:
  static constexpr const char* kVersion = "2.0.0";
  static constexpr int kMtu = 1442;

  CNIMessage(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache, xal::AsioXalProvider* provider,
             bool bmc);
  ~CNIMessage() override;

  void Start(uint32_t flowCheckInterval) override;
  void Stop() override;
  int OnMessage(const uint64_t& connId, const char* payload, uint64_t length) override;
  void ClearConnection(const uint64_t& connId) override;
  void SetCommandRunner(const CommandRunner& runner) override;
  void SetFlowChecker(const FlowChecker& checker) override;
  bool GetCifConfig(const std::string& appId, CIFConfigEntry* out) override;
  void CheckTimeouts() override;
  void BuildVersionFailReply(std::string* out) override;
  bool IsVersionSupported(const std::string& version) override;
  void ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) override XAL_REQUIRES(lattixMutex);

  // The command text of a request; empty when a value from the cache is not a plain word.
  std::string BuildCifCommand(const CniRequest& request, const CIFConfigEntry& entry);
  std::string BuildReply(const CIFConfigEntry& entry);
  // The flow check's round: when the checker reports ready, marks the waiting answers ready.
  void CheckFlows();

 private:
  friend class CniMessageTestPeer;

  void RequestRound() override;
  void ReplyRound() override;
  void QueueReply(CniReply reply) XAL_REQUIRES(mutex_);
  void MarkReady(const std::string& vifId) XAL_REQUIRES(mutex_);

  xal::RecursiveMutex mutex_ XAL_ACQUIRED_BEFORE(lattixMutex);
  std::list<CniRequest> pending_ XAL_GUARDED_BY(mutex_);
  std::list<CniReply> replies_ XAL_GUARDED_BY(mutex_);
  CommandRunner commandRunner_;  // set before Start, like flowChecker_
  bool bmc_;
  std::unique_ptr<GuardedTimer> flowTimer_ XAL_GUARDED_BY(lattixMutex);
  std::map<std::string, bool> readyVifs_ XAL_GUARDED_BY(lattixMutex);
  FlowChecker flowChecker_;
  uint32_t flowCheckInterval_ = 0;
  bool observing_ = false;
};

}  // namespace xal::Lattix
