#include "unixctl/Unixctl.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>

extern "C" {
#include "jsonrpc.h"
#include "openvswitch/json.h"
#include "openvswitch/poll-loop.h"
#include "openvswitch/vlog.h"
#include "unixctl.h"

// From the library's clock and stream headers, which are not C++-clean. The clock's first read
// initialises it.
long long int time_msec(void);
struct pstream;
struct stream;
int pstream_open(const char* name, struct pstream** pstreamp, uint8_t dscp);
void pstream_close(struct pstream* pstream);
int pstream_accept(struct pstream* pstream, struct stream** streamp);
void pstream_wait(struct pstream* pstream);
}

namespace Havlo::Unixctl {

struct Connection {
  explicit Connection(jsonrpc* r) : rpc(r) {}
  ~Connection() {
    jsonrpc_close(rpc);
    json_destroy(requestId);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  jsonrpc* rpc;
  json* requestId = nullptr;  // the request in progress; null between requests
};

namespace {

// The library registers its own commands lazily, into its process-wide table, on whichever
// thread first reads its clock or logs its first line; two such threads at once would corrupt
// the table. Done once here, on the thread that creates the first server.
void PrepareLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    time_msec();
    vlog_init();
  });
}

// SIGPIPE blocked on this thread for a scope; one raised meanwhile is taken away. The library
// writes to its sockets without MSG_NOSIGNAL, so a peer that has just gone would otherwise end a
// process that does not ignore the signal.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlocked() {
    const timespec none{0, 0};
    while (sigtimedwait(&set_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
};

void Answer(Connection* conn, bool success, const char* body) {
  if (conn == nullptr || conn->requestId == nullptr) return;
  std::string text = body != nullptr ? body : "";
  if (!text.empty() && text.back() != '\n') text += '\n';
  json* result = json_string_create(text.c_str());
  jsonrpc_msg* reply =
      success ? jsonrpc_create_reply(result, conn->requestId) : jsonrpc_create_error(result, conn->requestId);
  // A failed send shows in the connection's status; the next pass closes it.
  jsonrpc_send(conn->rpc, reply);
  json_destroy(conn->requestId);
  conn->requestId = nullptr;
}

struct MessageDeleter {
  void operator()(jsonrpc_msg* m) const { jsonrpc_msg_destroy(m); }
};
using Message = std::unique_ptr<jsonrpc_msg, MessageDeleter>;

constexpr const char* kListCommands = "list-commands";

std::string Printed(const char* format, const std::string& a, long b = 0) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a.c_str(), b);
  return buf;
}

}  // namespace

void Reply(Connection* conn, const char* text) { Answer(conn, true, text); }
void ReplyError(Connection* conn, const char* text) { Answer(conn, false, text); }

std::string CommandList(const std::vector<Command>& commands) {
  std::map<std::string, const Command*> sorted;
  for (const Command& c : commands) sorted.emplace(c.name, &c);
  std::string out = "The available commands are:\n";
  for (const auto& [name, command] : sorted) {
    std::string line = "  " + name;
    if (name.size() < 23) line.append(23 - name.size(), ' ');
    out += line + " " + command->usage + "\n";
  }
  return out;
}

struct Server::State {
  std::string path;
  std::string privateDir;
  std::string bound;  // the socket's path inside privateDir
  dev_t dev = 0;      // the socket file created, to tell it from one put at the path later
  ino_t ino = 0;
  pstream* listener = nullptr;
  std::list<std::unique_ptr<Connection>> conns;
  std::map<std::string, Command> commands;
  std::string listing;  // the answer of "list-commands"

  ~State() {
    conns.clear();
    if (listener == nullptr) return;
    // Moved back to where it was bound, so that the library's close removes it; a file that has
    // taken the path since is left alone, and an empty stand-in is removed in the socket's place
    // (the library warns when it finds nothing to remove).
    struct stat st {};
    const bool ours = ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    const bool staged = ::mkdir(privateDir.c_str(), 0700) == 0 && ours && ::rename(path.c_str(), bound.c_str()) == 0;
    if (ours && !staged) ::unlink(path.c_str());
    if (!staged) {
      const int fd = ::open(bound.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    pstream_close(listener);
    ::rmdir(privateDir.c_str());
  }

  void Process(Connection& conn, const jsonrpc_msg& request);
  int RunConnection(Connection& conn);
};

void Server::State::Process(Connection& conn, const jsonrpc_msg& request) {
  conn.requestId = json_clone(request.id);
  const std::string method = request.method != nullptr ? request.method : "";
  const size_t n = request.params != nullptr && request.params->type == JSON_ARRAY ? request.params->array.n : 0;
  const auto found = commands.find(method);
  if (found == commands.end()) {
    const std::string error = Printed(
        "\"%s\" is not a valid command (use \"list-commands\" to see a list of valid commands)", method);
    ReplyError(&conn, error.c_str());
    return;
  }
  const Command& command = found->second;
  if (n < static_cast<size_t>(command.minArgs)) {
    ReplyError(&conn, Printed("\"%s\" command requires at least %ld arguments", method, command.minArgs).c_str());
    return;
  }
  if (n > static_cast<size_t>(command.maxArgs)) {
    ReplyError(&conn, Printed("\"%s\" command takes at most %ld arguments", method, command.maxArgs).c_str());
    return;
  }
  std::vector<const char*> argv{command.name.c_str()};
  for (size_t i = 0; i < n; ++i) {
    const json* arg = request.params->array.elems[i];
    if (arg->type != JSON_STRING) {
      ReplyError(&conn, Printed("\"%s\" command has non-string argument", method).c_str());
      return;
    }
    argv.push_back(json_string(arg));
  }
  argv.push_back(nullptr);
  if (method == kListCommands && command.handler == nullptr) {
    Reply(&conn, listing.c_str());
    return;
  }
  command.handler(&conn, static_cast<int>(n + 1), argv.data(), command.aux);
}

// 0 or EAGAIN while the connection lives; another errno value when it is to be closed.
int Server::State::RunConnection(Connection& conn) {
  jsonrpc_run(conn.rpc);
  int error = jsonrpc_get_status(conn.rpc);
  if (error != 0 || jsonrpc_get_backlog(conn.rpc) != 0) return error;
  for (int i = 0; i < 10 && error == 0 && conn.requestId == nullptr; ++i) {
    jsonrpc_msg* raw = nullptr;
    jsonrpc_recv(conn.rpc, &raw);
    const Message msg(raw);
    if (msg) {
      if (msg->type == JSONRPC_REQUEST)
        Process(conn, *msg);
      else
        error = EINVAL;
    }
    if (error == 0) error = jsonrpc_get_status(conn.rpc);
  }
  return error;
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}
Server::~Server() = default;

const std::string& Server::Path() const { return state_->path; }

int Server::Create(const std::string& path, std::vector<Command> commands, std::unique_ptr<Server>* out) {
  out->reset();
  PrepareLibrary();
  auto state = std::make_unique<State>();
  state->path = path;
  state->listing = CommandList(commands);
  for (Command& c : commands) state->commands.emplace(c.name, std::move(c));
  state->commands.emplace(kListCommands, Command{kListCommands, "", 0, 0, nullptr, nullptr});

  const auto slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = parent + "/." + name + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return errno;
  if (::chmod(dir.c_str(), 0700) != 0) {
    const int error = errno;
    ::rmdir(dir.c_str());
    return error;
  }
  state->privateDir = dir;
  state->bound = dir + "/" + name;
  const std::string listenerName = "punix:" + state->bound;
  int error = pstream_open(listenerName.c_str(), &state->listener, 0);
  if (error != 0) {
    state->listener = nullptr;
    ::rmdir(dir.c_str());
    return error;
  }
  struct stat st {};
  if (::chmod(state->bound.c_str(), 0600) != 0 || ::lstat(state->bound.c_str(), &st) != 0) error = errno;
  if (error == 0 && ::rename(state->bound.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    // Still at its bound path: the library's close removes it.
    pstream_close(state->listener);
    state->listener = nullptr;
    ::rmdir(dir.c_str());
    return error;
  }
  state->dev = st.st_dev;
  state->ino = st.st_ino;
  ::rmdir(dir.c_str());
  out->reset(new Server(std::move(state)));
  return 0;
}

void Server::Run() {
  State& s = *state_;
  for (int i = 0; i < 10; ++i) {
    stream* accepted = nullptr;
    // EAGAIN: nobody waiting; any other failure is tried again on the next pass.
    if (pstream_accept(s.listener, &accepted) != 0) break;
    s.conns.push_back(std::make_unique<Connection>(jsonrpc_open(accepted)));
  }
  for (auto it = s.conns.begin(); it != s.conns.end();) {
    const int error = s.RunConnection(**it);
    if (error != 0 && error != EAGAIN)
      it = s.conns.erase(it);
    else
      ++it;
  }
}

void Server::Wait() {
  State& s = *state_;
  pstream_wait(s.listener);
  for (const auto& conn : s.conns) {
    jsonrpc_wait(conn->rpc);
    if (jsonrpc_get_backlog(conn->rpc) == 0 && conn->requestId == nullptr) jsonrpc_recv_wait(conn->rpc);
  }
}

ServerThread::~ServerThread() {
  RequestStop();
  Join();
}

void ServerThread::Start(std::unique_ptr<Server> server, std::function<void()> onFailure) {
  server_ = std::move(server);
  onFailure_ = std::move(onFailure);
  running_.store(true);
  thread_ = std::thread([this] { Loop(); });
}

bool ServerThread::RequestStop() {
  running_.store(false);
  if (!server_) return true;
  SigpipeBlocked quiet;
  jsonrpc* client = nullptr;
  if (unixctl_client_create(server_->Path().c_str(), &client) != 0) return false;
  jsonrpc_close(client);
  return true;
}

void ServerThread::Join() {
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void ServerThread::Loop() {
  SigpipeBlocked quiet;
  for (;;) {
    try {
      server_->Run();
    } catch (...) {
      if (onFailure_) onFailure_();
    }
    if (!running_.load(std::memory_order_acquire)) break;
    server_->Wait();
    poll_timer_wait(kStopCheck.count());
    poll_block();
  }
}

}  // namespace Havlo::Unixctl
