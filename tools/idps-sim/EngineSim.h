// The intrusion-detection engine simulator: plays the engine behind its command socket for the
// agent's tests and demo.
//
// It listens on one Unix stream socket path; every connection it accepts begins with the
// version exchange (it reads one line and answers with the version reply) and then serves
// type-length-value records (type, length u32 in host byte order, value) for the thirteen
// commands: it keeps every request it was sent, applies rule and profile maps, signature
// reloads, log level and alert-log settings to its own state and answers from that state. A
// reply mode per command type makes it refuse (a generic response, or an error status), answer
// with a record of another type, stall (never answer) or close the connection. Restart closes
// every connection and the listener and listens again, as an engine restart does.
//
// Contract: Start/Stop/Restart and the setters may be called from any thread; one server
// thread accepts and one thread per connection serves; everything the simulator keeps is under
// one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ostrad/xal/lcp/idps.pb.h"

namespace xal::idpssim {

enum class ReplyMode {
  kAccept,      // a record of the request's type, status 1
  kErrorStatus, // a record of the request's type, status 2
  kGeneric,     // a generic response (type 1) with status 7
  kThirdType,   // a record of type 99 with a 3-byte value
  kStall,       // no answer
  kClose,       // close the connection without an answer
};

struct ReceivedRecord {
  uint32_t type = 0;
  std::string value;
};

class EngineSim {
 public:
  explicit EngineSim(std::string socketPath);
  ~EngineSim();
  EngineSim(const EngineSim&) = delete;
  EngineSim& operator=(const EngineSim&) = delete;

  bool Start();
  void Stop();
  bool Restart();

  // The reply mode of one command type for the next `count` requests (-1: until changed).
  void SetReply(uint32_t type, ReplyMode mode, int count = -1);
  // One mode per request of that type, in order; accepting again afterwards.
  void SetReplySequence(uint32_t type, const std::vector<ReplyMode>& modes);
  // The answer to every version request (default {"return": "OK"}).
  void SetVersionReply(const std::string& reply);

  // What it was sent: the bytes of each connection's version request, in order of acceptance,
  // and every record.
  std::vector<std::string> VersionRequests() const;
  std::vector<ReceivedRecord> Records() const;
  std::vector<ReceivedRecord> RecordsOfType(uint32_t type) const;
  size_t Accepted() const;
  void ClearRecords();

  // Its state.
  std::map<uint32_t, uint32_t> Rules() const;  // rule id -> action
  std::map<std::string, ostrad::xal::lcp::idps::ProfileInfoMsg> Profiles() const;
  uint32_t Reloads() const;
  uint32_t LogLevel() const;
  int32_t AlertLogState() const;
  void SetUptime(uint64_t uptime);

  // Waits until cond() holds or the deadline passes; cond runs without the simulator's lock and
  // may call its accessors.
  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(10));

  const std::string& Path() const { return path_; }

 private:
  void AcceptLoop(int listener);
  void Serve(int fd);
  // The answer to one record; empty type 0 when no answer is due (stall) and -1 to close.
  bool Answer(const ReceivedRecord& in, uint32_t* type, std::string* value, bool* close);

  std::string path_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int listener_ = -1;
  std::thread acceptThread_;
  std::vector<std::thread> connThreads_;
  std::set<int> conns_;
  std::string versionReply_ = "{\"return\": \"OK\"}";
  std::map<uint32_t, std::deque<std::pair<ReplyMode, int>>> modes_;
  std::vector<std::string> versionRequests_;
  std::vector<ReceivedRecord> records_;
  size_t accepted_ = 0;
  std::map<uint32_t, uint32_t> rules_;
  std::map<std::string, ostrad::xal::lcp::idps::ProfileInfoMsg> profiles_;
  uint32_t reloads_ = 0;
  uint32_t logLevel_ = 3;
  int32_t alertLog_ = 1;
  uint64_t uptime_ = 42;
};

// Values bigger than this end the connection (the simulator's own bound on what it reads).
inline constexpr uint32_t kSimMaxValue = 16u * 1024 * 1024;

}  // namespace xal::idpssim
