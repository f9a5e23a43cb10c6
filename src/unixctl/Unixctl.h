// Control sockets that speak Open vSwitch's unixctl protocol (JSON-RPC over a Unix stream socket,
// as ovs-appctl speaks it), each serving its own table of commands. The library's own server
// dispatches every socket of the process from one process-wide table, which also holds the
// library's "vlog/", "coverage/" and "version" commands; a Server here answers exactly the
// commands it was created with, and its "list-commands" lists exactly those.
//
// Contract:
// - Server::Create binds the socket owner-only: inside a fresh directory of mode 0700 beside the
//   path, made mode 0600 there and renamed into place, so that no other user can connect at any
//   moment, whatever the umask. A stale file at the path is replaced; the parent directory must
//   exist. The result is 0 or an errno value.
// - A handler runs inside Run as (connection, argument count, argument texts, aux), argv[0] being
//   the command name, once the argument count has been checked against the command's bounds.
//   It answers with Reply or ReplyError; only the first answer of a request is sent. A connection
//   reads its next request only after the answer. Handlers may throw: Run lets the exception
//   pass and the request stays unanswered.
// - Bounds: a connection whose pending request passes Limits::maxRequestBytes is closed; a
//   server holds at most Limits::maxConnections connections, and refuses more by accepting and
//   closing them (closed peers are reaped first), as it refuses one whose descriptor falls in
//   the top eighth of the process's descriptor limit (kept for the rest of the process). When
//   the process has no descriptor left, a reserved one is spent to accept and close a waiting
//   connection; when not even that can be done, the listener waits for the next pass. A
//   connection whose peer has gone before it was accepted is closed at once. Each
//   close or refusal is told to the server's NoticeLog (the first of a kind at once, then at
//   most one line per kind every 10 s, counting the others).
// - One thread at a time uses a server; distinct servers may run on distinct threads.
// - Destroying a server closes its connections and removes its socket (not a file that has
//   taken the socket's path since).
// - ServerThread runs one server on a thread of its own (named after the socket), waking at
//   least every kStopCheck so that a stop whose wake-up connection failed still ends the loop;
//   the socket stays until Join, so that the wake-up finds it also when the loop has ended on
//   its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Havlo::Unixctl {

// One client connection of a server.
struct Connection;

using Handler = void (*)(Connection* conn, int argc, const char* argv[], void* aux);

struct Command {
  std::string name;
  std::string usage;  // the argument synopsis that "list-commands" shows
  int minArgs = 0;
  int maxArgs = 0;
  Handler handler = nullptr;
  void* aux = nullptr;
};

// The answer of the request in progress on conn: success with text, or an error with text.
void Reply(Connection* conn, const char* text);
void ReplyError(Connection* conn, const char* text);

// The reply of "list-commands" for a table: a heading, then one line per command in name order.
std::string CommandList(const std::vector<Command>& commands);

struct Limits {
  // Far above any request of a command table (a few names and texts).
  static constexpr size_t kMaxRequestBytes = 1u << 20;
  static constexpr size_t kMaxConnections = 64;
  size_t maxRequestBytes = kMaxRequestBytes;
  size_t maxConnections = kMaxConnections;
};

// Where a server tells what it closed or refused, one line of text each (no outside text in it);
// empty: nowhere.
using NoticeLog = std::function<void(const std::string& line)>;

class Server {
 public:
  static int Create(const std::string& path, std::vector<Command> commands, std::unique_ptr<Server>* out,
                    Limits limits = {}, NoticeLog notice = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts new connections, reads what has arrived and runs the handlers of complete requests.
  void Run();
  // Registers with the thread's poll loop what makes the next Run worth doing.
  void Wait();
  const std::string& Path() const;
  // The connections it holds.
  size_t Connections() const;

 private:
  struct State;
  explicit Server(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

class ServerThread {
 public:
  static constexpr std::chrono::milliseconds kStopCheck{500};

  ServerThread() = default;
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Runs the server until stopped; onFailure (may be empty) is called on the thread when a pass
  // of the server throws.
  void Start(std::unique_ptr<Server> server, std::function<void()> onFailure = {});
  // Clears the running flag and connects once to the socket so that the loop wakes at once.
  // False when that connection could not be made (the loop then ends at its next periodic wake).
  bool RequestStop();
  // Waits for the loop to end, then destroys the server. Never on the server's own thread.
  void Join();
  bool Started() const { return thread_.joinable(); }

 private:
  void Loop();

  std::unique_ptr<Server> server_;
  std::function<void()> onFailure_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace Havlo::Unixctl
