// Havlo::IDSEngine: the agent's client of the node's intrusion-detection engine, a separate
// process behind one Unix stream socket (the command socket).
//
// Two connections to that path, each opened with the JSON version exchange: the command
// connection carries every type-length-value exchange of the commands below; the monitor
// connection carries nothing and is only watched: its end of stream means the engine went
// away. The connect loop opens whatever connection is missing (one attempt a second) and tells
// the owner after every successful connection of both; the monitor loop drops both connections
// when the engine closes the monitor connection and wakes the connect loop.
//
// Bounds: a connection's set-up (its connect and its version exchange) and every command
// exchange must finish within `exchangeTimeout`; a version reply may hold at most
// `maxVersionReply` bytes and a command reply value at most `maxReplyValue` bytes. An exchange
// that runs out of time or would take more fails like an end of stream.
//
// Failures: any failure of either connection (an exchange that ends short, times out or meets a
// write error; an end of stream or an error on the monitor connection; the engine closing the
// command connection while no exchange is in progress) drops both connections, and the connect
// loop reopens them at once and tells the owner again. `stop()` ends a connect, a version
// exchange or a command exchange in progress. Failed connects and failed version exchanges are
// logged at the first and then every 300th of each.
//
// Contract: intrusively counted; the owner holds one reference, each loop's work item holds one
// from `initialize` until the loop ends. Commands may be called from any thread at any time; the
// exchange lock (`_xchgMutex`) serialises every exchange and every close or store of a
// descriptor; the connection lock (`_connMutex`) guards `_connected` and the loops' sleeps. The
// two are never held together, and neither is held while the owner is called. The owner must
// outlive both loops.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/RefCount.h"

namespace ostrad::xal::lcp::idps {
class ProfileInfoMsg;
class RuleUpdateMsg;
}  // namespace ostrad::xal::lcp::idps

namespace Havlo {

// Told after every successful connection of both sockets (the IDS app).
class IDSEngineOwner {
 public:
  virtual ~IDSEngineOwner() = default;
  virtual void setIdsConnected() = 0;
};

struct IDSEngineLimits {
  std::chrono::milliseconds exchangeTimeout{5000};
  size_t maxVersionReply = 64 * 1024;
  uint32_t maxReplyValue = 16u * 1024 * 1024;
  std::chrono::milliseconds reconnectInterval{1000};
  std::chrono::milliseconds monitorPoll{200};
  std::chrono::milliseconds monitorIdle{5000};  // the wait while the monitor socket is missing
};

using IdsProfileList = std::list<std::unique_ptr<ostrad::xal::lcp::idps::ProfileInfoMsg>>;

// TLV types of the command socket.
enum : uint32_t {
  kTlvGenericResponse = 1,
  kTlvDumpCounters = 2,
  kTlvGetUptime = 3,
  kTlvListTenants = 4,
  kTlvGetLogLevel = 5,
  kTlvSetLogLevel = 6,
  kTlvGetAlertLog = 7,
  kTlvSetAlertLog = 8,
  kTlvUpdateRuleMap = 11,
  kTlvUpdateProfileMap = 12,
  kTlvReloadSignatures = 13,
  kTlvGetSignAction = 14,
  kTlvGetRules = 15,
  kTlvGetProfileStatus = 16,
};

// The version request of every connection: 19 bytes.
inline constexpr const char kIdsVersionRequest[] = "{\"version\": \"0.3\"}\n";

class IDSEngine : public xal::RefCounted<IDSEngine, xal::IRefCountable> {
 public:
  explicit IDSEngine(IDSEngineOwner* app, IDSEngineLimits limits = {});
  ~IDSEngine() override;
  IDSEngine(const IDSEngine&) = delete;
  IDSEngine& operator=(const IDSEngine&) = delete;

  void initialize(const std::string& sockPath);
  void stop() XAL_EXCLUDES(_xchgMutex);
  // The owner is going: waits for a call into it in progress; no loop calls it afterwards.
  void DetachOwner() XAL_EXCLUDES(_ownerMutex);
  bool isConnected() const { return _cmdFd.load() != -1 && _monitorFd.load() != -1; }

  // The two loops (run by their work items).
  void connectProcess();
  void monitorProcess();

  bool setupUnixSockets();
  int setupSocket();
  bool SendRecvMsg(const std::string& request, std::string* response, int descriptor);
  static bool ResponseComplete(const std::string& response);
  static bool ParseResponse(const std::string& response);

  // Exchange layer.
  bool SendRecvTlv(uint32_t type, const std::string& request, std::string* response);

  // Commands; outputs are written only on success.
  bool dumpCounters(std::string* out, const std::string& name);
  bool getUptime(uint64_t* uptime);
  bool listProfiles(std::set<std::string>* profileIds);
  bool getLogLevel(uint32_t* level);
  bool setLogLevel(uint32_t level);
  bool getAlertLog(bool* enabled);
  bool setAlertLog(bool enable);
  bool UpdateRuleMap(const ostrad::xal::lcp::idps::RuleUpdateMsg& rules);
  bool UpdateProfileMap(const IdsProfileList& profiles);
  bool ReloadSignatures();
  bool getSignAction(uint32_t first, const std::string& text, uint32_t second, std::string* action);
  bool listRules(std::map<uint32_t, uint8_t>* rules);
  bool getProfileStatus(std::string* out, const std::string& profileId);

 private:
  friend class IDSEngineTestPeer;
  using Clock = std::chrono::steady_clock;
  enum class Io { kOk, kEof, kError, kTimeout, kStopped };

  // Waits for fd until the deadline; kOk when ready, kStopped once stop() was called.
  Io WaitFor(int fd, short events, Clock::time_point deadline) const;
  // Connects fd to the engine's path before the deadline; 0, or the error number.
  int ConnectUntil(int fd, Clock::time_point deadline) const;
  // SendRecvMsg until the deadline; its error records only when report is set.
  bool SendRecvMsgUntil(const std::string& request, std::string* response, int descriptor, Clock::time_point deadline,
                        bool report);
  // Who sends, as its error records name it: the command layer's doSend, or the version
  // exchange's SendRecvMsg with its own wording of a failed send.
  struct Sender {
    const char* op;
    const char* sendFailed;  // %1 op, %2 the system's error text
  };
  static constexpr Sender kCommandSender{"doSend", "ids: IDSEngine::%1: Error sending request toIDS Engine %2\n"};
  static constexpr Sender kVersionSender{"SendRecvMsg", "ids: IDSEngine::%1: Error sending request with IDS Engine %2\n"};
  // The parts of an exchange.
  Io doSend(int fd, const void* buffer, uint32_t length, Clock::time_point deadline, bool report = true,
            const Sender& sender = kCommandSender) XAL_REQUIRES(_xchgMutex);
  Io doReceive(int fd, uint8_t* buffer, uint32_t length, Clock::time_point deadline) XAL_REQUIRES(_xchgMutex);
  Io doReceive(int fd, std::string* out, uint32_t length, Clock::time_point deadline) XAL_REQUIRES(_xchgMutex);
  // Closes both connections after a failure of one; the connect loop must be woken afterwards
  // (WakeConnectLoop).
  void DropConnectionsLocked() XAL_REQUIRES(_xchgMutex);
  void WakeConnectLoop() XAL_EXCLUDES(_xchgMutex);
  // Tells the monitor loop, asleep without a connection to watch, that one was stored.
  void NotifyStored() XAL_EXCLUDES(_xchgMutex);
  // Sleeps up to d unless stop() is called meanwhile.
  void IdleFor(std::chrono::milliseconds d) XAL_EXCLUDES(_xchgMutex);

  // The owner is called only under _ownerMutex; DetachOwner clears it, so a loop still running
  // after its owner went never calls into it.
  xal::Mutex _ownerMutex;
  IDSEngineOwner* _app XAL_GUARDED_BY(_ownerMutex);
  IDSEngineLimits _limits;
  std::string _sockPath;
  std::atomic<int> _cmdFd{-1};
  std::atomic<int> _monitorFd{-1};
  std::atomic<int32_t> _connectFailures{0};
  std::atomic<int32_t> _versionFailures{0};
  // Counts the drops of both connections, so that the monitor loop never acts on a descriptor
  // number that was closed (and perhaps reused) while it waited.
  std::atomic<uint64_t> _generation{0};
  // Readable once stop() was called: every wait on the engine's sockets ends with it.
  int _stopFd = -1;
  xal::Mutex _xchgMutex;
  xal::Mutex _connMutex;
  std::condition_variable _connCond;
  std::atomic<bool> _running{false};
  std::atomic<bool> _connected{false};
};

}  // namespace Havlo
