// The intrusion-detection engine simulator: plays the engine behind its command socket for the
// agent's tests, its demo and its end-to-end runs (the one core of the in-process simulator and
// of the xal-idps-sim program).
//
// It listens on one Unix stream socket path; every connection it accepts begins with the
// version exchange (it reads one line and answers with the version reply) and then serves
// type-length-value records (type, length u32 in host byte order, value) for the thirteen
// commands: it keeps every request it was sent, applies rule and profile maps, signature
// reloads, log level and alert-log settings to its own state and answers from that state. A
// reply mode per command type makes it refuse (a generic response, or an error status), answer
// with a record of another type, stall (never answer) or close the connection. A listen mode
// makes the whole engine refuse connections, stall (listen and never accept, its backlog full;
// or accept and never answer) and serve again. Restart closes every connection and the listener
// and listens again, as an engine restart does. `Control` runs the same settings from a text
// command line (the program's control socket).
//
// Contract: Start/Stop/Restart, the setters and Control may be called from any thread but the
// simulator's own; one accepting thread and one thread per connection serve; everything the
// simulator keeps is under one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/xallog/ThreadAnnotations.h"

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

enum class ListenMode {
  kServe,        // accepts and serves every connection
  kRefuse,       // the socket file is there but nothing listens: a connect is refused
  kStallAccept,  // listens and never accepts; its backlog is full, so a connect waits
  kStallAnswer,  // accepts and never answers (no version reply, no record answered)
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

  // Listens in the current listen mode.
  bool Start();
  void Stop();
  bool Restart();

  // The reply mode of one command type for the next `count` requests (-1: until changed).
  void SetReply(uint32_t type, ReplyMode mode, int count = -1);
  // One mode per request of that type, in order; accepting again afterwards.
  void SetReplySequence(uint32_t type, const std::vector<ReplyMode>& modes);
  // The answer to every version request (default {"return": "OK"}).
  void SetVersionReply(const std::string& reply);
  // Connections waiting in a stalled mode are answered once it is left; connections queued
  // while accepts were stalled are then accepted. False when the socket cannot be listened on.
  bool SetListenMode(ListenMode mode);
  ListenMode GetListenMode() const;
  // Closes the connection that was accepted as the index-th (0 the first) when it is open.
  bool CloseConnection(size_t index);
  // Serves again as after construction: listen mode serve, every reply mode accept, the
  // version reply {"return": "OK"}. What it keeps stays.
  bool Recover();

  // One command line of the control socket (kControlCommands); its answer: "ok", a state line
  // or "error: ...".
  std::string Control(const std::string& line);
  // The commands Control takes, one a line with what each does (the program's --help).
  static constexpr const char* kControlCommands =
      "  listen serve|refuse|stall-accept|stall-answer\n"
      "                 how the engine takes connections: serves them, refuses them (nothing\n"
      "                 listens), listens and never accepts, or accepts and never answers\n"
      "  reply <type> accept|error|generic|third|stall|close [count]\n"
      "                 how it answers a command type (the next count times; default always):\n"
      "                 as asked, an error status, a generic response, a record of a third type,\n"
      "                 never, or by closing the connection\n"
      "  version <reply text>\n"
      "                 its answer to the version exchange (default {\"return\": \"OK\"})\n"
      "  close <index>|all\n"
      "                 closes a connection by its order of acceptance (0 the agent's command\n"
      "                 connection, 1 its monitor connection), or every one\n"
      "  restart        closes every connection and the socket and listens again (as SIGHUP)\n"
      "  recover        serves again: listen serve, every reply accept, the version reply OK;\n"
      "                 what it holds stays\n"
      "  state          what it holds, one JSON line: listen mode, connections accepted and\n"
      "                 open, version requests, records, reloads, rules, profiles, log level,\n"
      "                 alert log\n";
  // The state line: listen mode, connections accepted and open, records, reloads, rules,
  // profiles, log level and alert-log state, as one JSON object.
  std::string StateLine() const;

  // What it was sent: the bytes of each connection's version request, in order of acceptance,
  // and every record.
  std::vector<std::string> VersionRequests() const;
  std::vector<ReceivedRecord> Records() const;
  std::vector<ReceivedRecord> RecordsOfType(uint32_t type) const;
  size_t Accepted() const;
  size_t OpenConnections() const;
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
  void AcceptLoop() XAL_EXCLUDES(mu_);
  void Serve(int fd) XAL_EXCLUDES(mu_);
  // Waits while answers are stalled; false when the connection or the simulator ends meanwhile.
  bool WaitToAnswer(int fd) XAL_EXCLUDES(mu_);
  // The answer to one record; false when no answer is due (stall).
  bool Answer(const ReceivedRecord& in, uint32_t* type, std::string* value, bool* close) XAL_EXCLUDES(mu_);
  // Makes listener_ a socket of the mode (bound only to refuse; listening, with its backlog
  // filled by a connection of its own to stall accepts).
  bool ApplyListenModeLocked() XAL_REQUIRES(mu_);
  bool BindLocked() XAL_REQUIRES(mu_);
  void WakeAcceptor();

  const std::string path_;
  mutable xal::Mutex mu_;
  std::condition_variable cv_;
  int listener_ XAL_GUARDED_BY(mu_) = -1;
  bool listening_ XAL_GUARDED_BY(mu_) = false;  // listener_ listens (it is only bound while refusing)
  int filler_ XAL_GUARDED_BY(mu_) = -1;         // the connection that fills the backlog while accepts stall
  int wake_[2] = {-1, -1};  // wakes the accepting thread; made and closed with the object
  bool stopping_ XAL_GUARDED_BY(mu_) = false;
  ListenMode listenMode_ XAL_GUARDED_BY(mu_) = ListenMode::kServe;
  std::thread acceptThread_ XAL_GUARDED_BY(mu_);
  std::vector<std::thread> connThreads_ XAL_GUARDED_BY(mu_);
  std::map<size_t, int> conns_ XAL_GUARDED_BY(mu_);  // open connections by index of acceptance
  std::set<int> closing_ XAL_GUARDED_BY(mu_);        // connections told to end
  std::string versionReply_ XAL_GUARDED_BY(mu_) = "{\"return\": \"OK\"}";
  std::map<uint32_t, std::deque<std::pair<ReplyMode, int>>> modes_ XAL_GUARDED_BY(mu_);
  std::vector<std::string> versionRequests_ XAL_GUARDED_BY(mu_);
  std::vector<ReceivedRecord> records_ XAL_GUARDED_BY(mu_);
  size_t accepted_ XAL_GUARDED_BY(mu_) = 0;
  std::map<uint32_t, uint32_t> rules_ XAL_GUARDED_BY(mu_);
  std::map<std::string, ostrad::xal::lcp::idps::ProfileInfoMsg> profiles_ XAL_GUARDED_BY(mu_);
  uint32_t reloads_ XAL_GUARDED_BY(mu_) = 0;
  uint32_t logLevel_ XAL_GUARDED_BY(mu_) = 3;
  int32_t alertLog_ XAL_GUARDED_BY(mu_) = 1;
  uint64_t uptime_ XAL_GUARDED_BY(mu_) = 42;
};

// Values bigger than this end the connection (the simulator's own bound on what it reads).
inline constexpr uint32_t kSimMaxValue = 16u * 1024 * 1024;

}  // namespace xal::idpssim
