#include "unixctl/Unixctl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

extern "C" {
#include "jsonrpc.h"
#include "openvswitch/json.h"
#include "openvswitch/poll-loop.h"
#include "openvswitch/vlog.h"
#include "unixctl.h"

// From the library's clock, socket and stream headers, which are not C++-clean. The clock's
// first read initialises it.
long long int time_msec(void);
struct stream;
int make_unix_socket(int style, bool nonblock, const char* bind_path, const char* connect_path);
void fatal_signal_remove_file_to_unlink(const char* file);
int new_fd_stream(char* name, int fd, int connect_status, int fd_type, struct stream** streamp);
int stream_recv(struct stream* stream, void* buffer, size_t n);
void stream_recv_wait(struct stream* stream);
}

namespace Havlo::Unixctl {

namespace {

constexpr size_t kReadChunk = 4096;
// Chunks read per call of ReadRequest, as many as the library's reader takes.
constexpr int kChunksPerRead = 50;
// Connections accepted or refused per pass, so that a flood of them leaves time for the others.
constexpr int kAcceptsPerPass = 1024;
// Between two lines of one kind of notice; the events in between are counted in the next line.
constexpr auto kNoticeInterval = std::chrono::seconds(10);

}  // namespace

struct Connection {
  Connection(jsonrpc* r, stream* s) : rpc(r), input(s) {}
  ~Connection() {
    if (parser != nullptr) json_parser_abort(parser);
    jsonrpc_close(rpc);
    json_destroy(requestId);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  jsonrpc* rpc;        // sends the replies
  stream* input;       // the rpc's stream, whose requests are read here within the bound
  json_parser* parser = nullptr;
  size_t requestBytes = 0;  // fed to the parser since the last complete request
  char buffer[kReadChunk];
  size_t head = 0;  // buffer[tail, head) is read and not yet parsed
  size_t tail = 0;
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

std::string Quoted(const std::string& method) { return "\"" + method + "\""; }

// Reads what has arrived of the connection's next request: 0 with *out holding the request;
// EAGAIN while it is incomplete; EMSGSIZE when it is longer than bound bytes; another errno
// value (EOF at the connection's end) when the connection is to close.
int ReadRequest(Connection& c, size_t bound, Message* out) {
  out->reset();
  for (int i = 0; i < kChunksPerRead; ++i) {
    if (c.tail == c.head) {
      const int n = stream_recv(c.input, c.buffer, sizeof c.buffer);
      if (n == 0) return EOF;
      if (n < 0) return -n;
      c.tail = 0;
      c.head = static_cast<size_t>(n);
    }
    if (c.parser == nullptr) c.parser = json_parser_create(0);
    // The parser holds at most one byte past the bound.
    const size_t room = bound + 1 - c.requestBytes;
    const size_t used = json_parser_feed(c.parser, c.buffer + c.tail, std::min(c.head - c.tail, room));
    c.tail += used;
    c.requestBytes += used;
    if (c.requestBytes > bound) return EMSGSIZE;
    if (json_parser_is_done(c.parser)) {
      json* value = json_parser_finish(c.parser);
      c.parser = nullptr;
      c.requestBytes = 0;
      if (value->type == JSON_STRING) {  // the parser's error text
        json_destroy(value);
        return EPROTO;
      }
      jsonrpc_msg* msg = nullptr;
      char* error = jsonrpc_msg_from_json(value, &msg);  // takes value
      if (error != nullptr) {
        free(error);
        return EPROTO;
      }
      out->reset(msg);
      return 0;
    }
  }
  return EAGAIN;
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
  // One kind of notice: its first event is told at once, later ones at most once an interval.
  struct NoticeKind {
    std::chrono::steady_clock::time_point last{};
    bool told = false;
    unsigned long unsaid = 0;  // events since the last line
  };

  std::string path;
  dev_t dev = 0;  // the socket file created, to tell it from one put at the path later
  ino_t ino = 0;
  int listener = -1;
  int reserve = -1;  // spent to accept and close a connection when the process has no descriptor left
  bool listenerPaused = false;  // not watched until the next periodic wake (no descriptor at all)
  unsigned long accepted = 0;   // names the connections
  Limits limits;
  NoticeLog notice;
  NoticeKind refusals, overLong;
  std::list<std::unique_ptr<Connection>> conns;
  std::map<std::string, Command> commands;
  std::string listing;  // the answer of "list-commands"

  ~State() {
    conns.clear();
    if (reserve >= 0) ::close(reserve);
    if (listener < 0) return;
    // A file that has taken the path since is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
    ::close(listener);
  }

  void Tell(NoticeKind& kind, const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    if (kind.told && now - kind.last < kNoticeInterval) {
      ++kind.unsaid;
      return;
    }
    std::string text = "control socket " + path + ": " + line;
    if (kind.unsaid != 0) text += " (" + std::to_string(kind.unsaid) + " more since the last such line)";
    kind = NoticeKind{now, true, 0};
    if (notice) notice(text);
  }

  void Process(Connection& conn, const jsonrpc_msg& request);
  int RunConnection(Connection& conn);
  void RunConnections();
  // Room for one more connection; closed ones are reaped first while reaping frees some.
  bool Room(bool* reapUseful);
  void Accept();
  // No descriptor is left: the reserve's is spent to accept and close one waiting connection.
  bool Shed();
  void Refuse(int fd, const char* why);
};

void Server::State::Process(Connection& conn, const jsonrpc_msg& request) {
  conn.requestId = json_clone(request.id);
  const std::string method = request.method != nullptr ? request.method : "";
  const size_t n = request.params != nullptr && request.params->type == JSON_ARRAY ? request.params->array.n : 0;
  const auto found = commands.find(method);
  if (found == commands.end()) {
    const std::string error =
        Quoted(method) + " is not a valid command (use \"list-commands\" to see a list of valid commands)";
    ReplyError(&conn, error.c_str());
    return;
  }
  const Command& command = found->second;
  if (n < static_cast<size_t>(command.minArgs)) {
    ReplyError(&conn, (Quoted(method) + " command requires at least " + std::to_string(command.minArgs) + " arguments")
                          .c_str());
    return;
  }
  if (n > static_cast<size_t>(command.maxArgs)) {
    ReplyError(&conn,
               (Quoted(method) + " command takes at most " + std::to_string(command.maxArgs) + " arguments").c_str());
    return;
  }
  std::vector<const char*> argv{command.name.c_str()};
  for (size_t i = 0; i < n; ++i) {
    const json* arg = request.params->array.elems[i];
    if (arg->type != JSON_STRING) {
      ReplyError(&conn, (Quoted(method) + " command has non-string argument").c_str());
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
    Message msg;
    error = ReadRequest(conn, limits.maxRequestBytes, &msg);
    if (error == EMSGSIZE) {
      Tell(overLong, "a request passed " + std::to_string(limits.maxRequestBytes) + " bytes, its connection " +
                         jsonrpc_get_name(conn.rpc) + " is closed");
      return error;
    }
    if (msg) {
      if (msg->type != JSONRPC_REQUEST) return EINVAL;
      Process(conn, *msg);
    }
    if (error == 0) error = jsonrpc_get_status(conn.rpc);
  }
  return error;
}

void Server::State::RunConnections() {
  for (auto it = conns.begin(); it != conns.end();) {
    const int error = RunConnection(**it);
    if (error != 0 && error != EAGAIN)
      it = conns.erase(it);
    else
      ++it;
  }
}

bool Server::State::Room(bool* reapUseful) {
  if (conns.size() < limits.maxConnections) return true;
  if (!*reapUseful) return false;
  const size_t before = conns.size();
  RunConnections();
  *reapUseful = conns.size() < before;
  return conns.size() < limits.maxConnections;
}

void Server::State::Refuse(int fd, const char* why) {
  ::close(fd);
  Tell(refusals, std::string("a connection is refused: ") + why);
}

bool Server::State::Shed() {
  if (reserve < 0) return false;
  ::close(reserve);
  reserve = -1;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int error = errno;
  // The connection goes before the reserve is taken again: with no descriptor left, its
  // number is the one the reserve gets back.
  if (fd >= 0) Refuse(fd, "the process has no descriptor left");
  reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error == EAGAIN || error == EINTR;
  return reserve >= 0;
}

void Server::State::Accept() {
  bool reapUseful = true;
  rlim_t limit = 0;  // the descriptor limit, read at the first connection of the pass
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error == EINTR || error == ECONNABORTED) continue;
      if ((error == EMFILE || error == ENFILE) && Shed()) continue;
      // Nothing can be accepted now: the listener waits for the next periodic wake, so that a
      // listener that stays readable does not keep the loop awake.
      Tell(refusals, std::string("connections wait: ") + std::strerror(error));
      listenerPaused = true;
      return;
    }
    // A peer that has already gone (closed, nothing sent) is closed at once, without a place:
    // connect-and-close floods are drained at the cost of three calls each.
    char peek;
    if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      ::close(fd);
      continue;
    }
    if (limit == 0) {
      struct rlimit rl {};
      limit = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? rl.rlim_cur : 1u << 20;
    }
    // The top eighth of the descriptor table is kept for the rest of the process (its kernel
    // channels and devices), whatever the clients of the sockets do.
    if (static_cast<rlim_t>(fd) >= limit - limit / 8) {
      Refuse(fd, "the descriptors left are kept for the process");
      continue;
    }
    if (!Room(&reapUseful)) {
      Refuse(fd, (std::to_string(limits.maxConnections) + " connections are open").c_str());
      continue;
    }
    const std::string name = "unix#" + std::to_string(++accepted);
    stream* s = nullptr;
    new_fd_stream(::strdup(name.c_str()), fd, 0, AF_UNIX, &s);  // takes the name and fd
    conns.push_back(std::make_unique<Connection>(jsonrpc_open(s), s));
  }
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}
Server::~Server() = default;

const std::string& Server::Path() const { return state_->path; }

int Server::Create(const std::string& path, std::vector<Command> commands, std::unique_ptr<Server>* out,
                   Limits limits, NoticeLog notice) {
  out->reset();
  PrepareLibrary();
  auto state = std::make_unique<State>();
  state->path = path;
  state->limits = limits;
  state->notice = std::move(notice);
  state->listing = CommandList(commands);
  for (Command& c : commands) state->commands.emplace(c.name, std::move(c));
  state->commands.emplace(kListCommands, Command{kListCommands, "", 0, 0, nullptr, nullptr});

  const auto slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = parent + "/." + name + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return errno;
  const std::string bound = dir + "/" + name;
  int error = ::chmod(dir.c_str(), 0700) != 0 ? errno : 0;
  int fd = -1;
  if (error == 0) {
    fd = make_unix_socket(SOCK_STREAM, true, bound.c_str(), nullptr);
    if (fd < 0) error = -fd;
    fatal_signal_remove_file_to_unlink(bound.c_str());  // it moves; its removal is ours
  }
  if (error == 0 && ::listen(fd, SOMAXCONN) != 0) error = errno;
  struct stat st {};
  if (error == 0 && (::chmod(bound.c_str(), 0600) != 0 || ::lstat(bound.c_str(), &st) != 0)) error = errno;
  if (error == 0 && ::rename(bound.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) {
    state->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (state->reserve < 0) error = errno;
  }
  if (error != 0) {
    if (fd >= 0) ::close(fd);
    ::unlink(bound.c_str());
    ::rmdir(dir.c_str());
    return error;
  }
  ::rmdir(dir.c_str());
  state->listener = fd;
  state->dev = st.st_dev;
  state->ino = st.st_ino;
  out->reset(new Server(std::move(state)));
  return 0;
}

void Server::Run() {
  State& s = *state_;
  s.listenerPaused = false;
  if (s.reserve < 0) s.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  s.Accept();
  s.RunConnections();
}

void Server::Wait() {
  State& s = *state_;
  if (!s.listenerPaused) poll_fd_wait(s.listener, POLLIN);
  for (const auto& conn : s.conns) {
    jsonrpc_wait(conn->rpc);
    if (jsonrpc_get_backlog(conn->rpc) != 0 || conn->requestId != nullptr) continue;
    if (conn->tail < conn->head)
      poll_immediate_wake();
    else
      stream_recv_wait(conn->input);
  }
}

size_t Server::Connections() const { return state_->conns.size(); }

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
  // Named after its socket (the kernel keeps 15 characters), for the process's thread list.
  const std::string& path = server_->Path();
  pthread_setname_np(pthread_self(), path.substr(path.rfind('/') + 1).substr(0, 15).c_str());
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
