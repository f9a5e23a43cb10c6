// Control sockets with a command table each: what each answers (its own commands, its own
// listing, none of the library's), the argument checks, one answer per request, the socket's
// owner-only creation under any umask and its removal, the server thread's stop when its
// wake-up connection fails or a handler throws, and the bounds: of a request, of the
// connections, of the descriptors they may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app/TempRoot.h"
#include "tests/unixctl/SocketProbe.h"
#include "unixctl/Unixctl.h"

extern "C" {
#include "jsonrpc.h"
#include "openvswitch/json.h"
#include "openvswitch/shash.h"
#include "openvswitch/vlog.h"
#include "unixctl.h"

long long int time_msec(void);
}

VLOG_DEFINE_THIS_MODULE(unixctl_test);

namespace Havlo {
namespace {

using namespace std::chrono_literals;

struct Answer {
  int error = -1;  // 0: the server answered (result or error text)
  std::string result;
  std::string errorText;
};

Answer Call(jsonrpc* client, const std::string& method, std::vector<std::string> args = {}) {
  Answer a;
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  char* result = nullptr;
  char* error = nullptr;
  a.error = unixctl_client_transact(client, const_cast<char*>(method.c_str()), static_cast<int>(argv.size()),
                                    argv.data(), &result, &error);
  if (result != nullptr) a.result = result;
  if (error != nullptr) a.errorText = error;
  free(result);
  free(error);
  return a;
}

Answer Call(const std::string& socket, const std::string& method, std::vector<std::string> args = {}) {
  jsonrpc* client = nullptr;
  if (unixctl_client_create(socket.c_str(), &client) != 0) return {};
  Answer a = Call(client, method, std::move(args));
  jsonrpc_close(client);
  return a;
}

std::set<std::string> Listed(const std::string& socket) {
  return test::CommandNames(Call(socket, "list-commands").result);
}

// Counts the runs of each handler and answers with the command's name.
struct Counter {
  std::atomic<int> runs{0};
};
void Named(Unixctl::Connection* conn, int, const char* argv[], void* aux) {
  ++static_cast<Counter*>(aux)->runs;
  Unixctl::Reply(conn, argv[0]);
}
void Twice(Unixctl::Connection* conn, int, const char*[], void*) {
  Unixctl::Reply(conn, "first");
  Unixctl::Reply(conn, "second");
  Unixctl::ReplyError(conn, "third");
}
void Throws(Unixctl::Connection*, int, const char*[], void*) { throw std::runtime_error("boom"); }

class UnixctlTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Under("/" + name); }
  std::unique_ptr<Unixctl::Server> Create(const std::string& path, std::vector<Unixctl::Command> commands) {
    std::unique_ptr<Unixctl::Server> server;
    EXPECT_EQ(Unixctl::Server::Create(path, std::move(commands), &server), 0);
    return server;
  }
  static bool JoinsWithin(Unixctl::ServerThread& thread, std::chrono::seconds guard) {
    test::EndsWithin([&thread] { thread.Join(); }, guard, "the server thread");
    return true;
  }

  test::TempRoot root_;
  Counter alpha_, beta_;
};

TEST_F(UnixctlTest, EachServerAnswersItsOwnCommandsAndNoneOfTheLibrarys) {
  const std::string a = Path("alpha-cli");
  const std::string b = Path("beta-cli");
  Unixctl::ServerThread first, second;
  // Both are created and served while other threads make the library's first clock read and
  // first log lines (which register the library's own commands in its table).
  std::vector<std::thread> lazy;
  for (int t = 0; t < 4; ++t)
    lazy.emplace_back([t] {
      time_msec();
      VLOG_INFO("first line of thread %d", t);
    });
  first.Start(Create(a, {{"alpha/one", "", 0, 0, Named, &alpha_}, {"alpha/two", "X", 1, 1, Named, &alpha_}}));
  second.Start(Create(b, {{"beta/one", "", 0, 0, Named, &beta_}}));
  for (auto& t : lazy) t.join();

  EXPECT_EQ(Listed(a), (std::set<std::string>{"alpha/one", "alpha/two"}));
  EXPECT_EQ(Listed(b), (std::set<std::string>{"beta/one"}));
  EXPECT_EQ(Call(a, "list-commands").result,
            "The available commands are:\n  alpha/one               \n  alpha/two               X\n");
  EXPECT_EQ(Call(a, "alpha/two", {"x"}).result, "alpha/two\n");
  EXPECT_EQ(Call(b, "beta/one").result, "beta/one\n");

  // The other table's commands and the library's are unknown here.
  for (const auto& [socket, command] : std::vector<std::pair<std::string, std::string>>{
           {a, "beta/one"}, {b, "alpha/one"}, {a, "vlog/set"}, {b, "vlog/list"}, {a, "coverage/show"},
           {b, "version"}, {a, "memory/show"}, {a, "alpha/" + std::string(5000, 'x')}}) {
    const Answer r = Call(socket, command);
    EXPECT_EQ(r.error, 0) << command;
    EXPECT_EQ(r.errorText, "\"" + command + "\" is not a valid command (use \"list-commands\" to see a list of valid "
                                            "commands)\n")
        << command;
  }
  EXPECT_EQ(alpha_.runs.load(), 1);
  EXPECT_EQ(beta_.runs.load(), 1);
  EXPECT_TRUE(first.RequestStop());
  first.Join();
  EXPECT_TRUE(second.RequestStop());
  second.Join();
}

TEST_F(UnixctlTest, ArgumentsAreCheckedBeforeTheHandler) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/two", "X [Y]", 1, 2, Named, &alpha_}}));
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{}, "\"alpha/two\" command requires at least 1 arguments\n"},
      {{"x", "y", "z"}, "\"alpha/two\" command takes at most 2 arguments\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(socket, "alpha/two", c.args).errorText, c.error) << c.args.size();
  EXPECT_EQ(Call(socket, "list-commands", {"x"}).errorText, "\"list-commands\" command takes at most 0 arguments\n");

  // A parameter that is not a string.
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  jsonrpc_msg* reply = nullptr;
  ASSERT_EQ(jsonrpc_transact_block(
                client, jsonrpc_create_request("alpha/two", json_array_create_1(json_integer_create(1)), nullptr), &reply),
            0);
  ASSERT_NE(reply->error, nullptr);
  EXPECT_STREQ(json_string(reply->error), "\"alpha/two\" command has non-string argument\n");
  jsonrpc_msg_destroy(reply);
  jsonrpc_close(client);

  EXPECT_EQ(alpha_.runs.load(), 0);
  EXPECT_EQ(Call(socket, "alpha/two", {"x", "y"}).result, "alpha/two\n");
  EXPECT_EQ(alpha_.runs.load(), 1);
}

TEST_F(UnixctlTest, OnlyTheFirstAnswerOfARequestIsSent) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/twice", "", 0, 0, Twice, nullptr}, {"alpha/one", "", 0, 0, Named, &alpha_}}));
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  // The later answers of the first request must not pass for the answers of the next ones.
  EXPECT_EQ(Call(client, "alpha/twice").result, "first\n");
  EXPECT_EQ(Call(client, "alpha/one").result, "alpha/one\n");
  EXPECT_EQ(Call(client, "alpha/twice").result, "first\n");
  jsonrpc_close(client);
}

TEST_F(UnixctlTest, TheSocketIsOwnerOnlyWhateverTheUmaskAndGoesWithTheServer) {
  const std::string dir = root_.Under("/run");
  std::filesystem::create_directories(dir);
  test::MakeReachable(dir + "/x");
  const std::string socket = dir + "/alpha-cli";
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    // A stale file at the path is replaced.
    root_.WriteFile("/run/alpha-cli", "stale");
    std::unique_ptr<Unixctl::Server> server;
    {
      test::ScopedUmask scoped(mask);
      server = Create(socket, {{"alpha/one", "", 0, 0, Named, &alpha_}});
    }
    ASSERT_TRUE(server);
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << mask;
    // Nothing else was left in the directory (the private one it was bound in is gone).
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"alpha-cli"});
    if (::geteuid() == 0) {
      const test::Probe probe = test::ConnectAsUser(socket);
      EXPECT_EQ(probe, test::Probe::kRefused) << test::ProbeText(probe) << ", umask " << std::oct << mask;
    }
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

TEST_F(UnixctlTest, AFileThatTookThePathIsLeftAlone) {
  const std::string socket = Path("alpha-cli");
  auto server = Create(socket, {});
  const std::string other = root_.WriteFile("/other", "another program's");
  ASSERT_EQ(::rename(other.c_str(), socket.c_str()), 0);
  server.reset();
  EXPECT_EQ(test::TempRoot::ReadFile(socket), "another program's");
}

TEST_F(UnixctlTest, AMissingDirectoryIsTheCreationsError) {
  std::unique_ptr<Unixctl::Server> server;
  EXPECT_EQ(Unixctl::Server::Create(root_.Under("/missing/alpha-cli"), {}, &server), ENOENT);
  EXPECT_FALSE(server);
}

TEST_F(UnixctlTest, AStopWhoseWakeUpFailsStillEnds) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/one", "", 0, 0, Named, &alpha_}}));
  // An idle connection stays open, so that nothing but a timer can wake the loop once it sleeps.
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  ASSERT_EQ(Call(client, "alpha/one").result, "alpha/one\n");
  std::this_thread::sleep_for(50ms);  // lets the loop reach its poll (the test holds either way)
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  EXPECT_FALSE(thread.RequestStop());
  EXPECT_TRUE(JoinsWithin(thread, 20s)) << "the loop did not end without its wake-up";
  jsonrpc_close(client);
}

// A loop that has ended on its own (it saw the flag at a periodic wake) leaves the socket to Join,
// so that a wake-up made after that still connects and reports no failure.
TEST_F(UnixctlTest, TheSocketOutlivesTheLoopUntilJoin) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {}));
  EXPECT_TRUE(thread.RequestStop());
  std::this_thread::sleep_for(Unixctl::ServerThread::kStopCheck + 200ms);  // the loop has ended by now
  EXPECT_TRUE(std::filesystem::exists(socket));
  EXPECT_TRUE(thread.RequestStop());
  EXPECT_TRUE(JoinsWithin(thread, 20s));
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(UnixctlTest, AHandlerThatThrowsLeavesItsRequestUnansweredAndTheServerServing) {
  const std::string socket = Path("alpha-cli");
  std::atomic<int> failures{0};
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/boom", "", 0, 0, Throws, nullptr}, {"alpha/one", "", 0, 0, Named, &alpha_}}),
               [&] { ++failures; });
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  ASSERT_EQ(jsonrpc_send_block(client, jsonrpc_create_request("alpha/boom", json_array_create_empty(), nullptr)), 0);
  for (int i = 0; i < 2000 && failures.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(Call(socket, "alpha/one").result, "alpha/one\n");
  jsonrpc_close(client);
  EXPECT_TRUE(thread.RequestStop());
  EXPECT_TRUE(JoinsWithin(thread, 20s));
}

// ---- Bounds ----

// A client of a socket at the byte level (a blocking stream socket).
class RawClient {
 public:
  explicit RawClient(const std::string& path) : fd_(test::ConnectStream(path)) {}
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Writes the bytes; false once the server has closed the connection.
  bool Send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // What arrives until the server closes the connection; nullopt when it stays open for 10 s.
  std::optional<std::string> UntilClosed() {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
      char b[4096];
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return got;
      got.append(b, static_cast<size_t>(n));
    }
  }
  // The text of the next answer (result or error), when it arrives within 10 s.
  std::string Answer() {
    std::string got;
    json_parser* parser = json_parser_create(0);
    for (;;) {
      unread_.erase(0, json_parser_feed(parser, unread_.data(), unread_.size()));
      if (json_parser_is_done(parser)) break;
      pollfd p{fd_, POLLIN, 0};
      char b[4096];
      const ssize_t n = ::poll(&p, 1, 10000) > 0 ? ::recv(fd_, b, sizeof b, 0) : 0;
      if (n <= 0) break;
      unread_.append(b, static_cast<size_t>(n));
    }
    json* reply = json_parser_finish(parser);
    for (const char* member : {"result", "error"}) {
      const auto* text = reply->type == JSON_OBJECT ? static_cast<const json*>(shash_find_data(json_object(reply), member)) : nullptr;
      if (text != nullptr && text->type == JSON_STRING) got = json_string(text);
    }
    json_destroy(reply);
    return got;
  }

 private:
  int fd_;
  std::string unread_;  // received, not yet parsed
};

// A request as ovs-appctl writes it.
std::string RequestText(const std::string& method, const std::string& arg) {
  return "{\"method\":\"" + method + "\",\"params\":[\"" + arg + "\"],\"id\":0}";
}

// What a server tells its owner.
struct Notices {
  Unixctl::NoticeLog Log() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class BoundsTest : public UnixctlTest {
 protected:
  std::unique_ptr<Unixctl::Server> CreateBounded(Unixctl::Limits limits) {
    std::unique_ptr<Unixctl::Server> server;
    EXPECT_EQ(Unixctl::Server::Create(Path("alpha-cli"), {{"alpha/two", "X", 1, 1, Named, &alpha_}}, &server, limits,
                                      notices_.Log()),
              0);
    return server;
  }
  Notices notices_;
};

constexpr size_t kBound = 4096;
const std::string kOpening = "{\"method\":\"alpha/two\",\"params\":[\"";

struct RequestCase {
  const char* name;
  std::string opening;  // what is sent first
  std::string more;     // then sent again and again, to 64 times the bound
  int answers;          // 0: the connection is closed
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestBoundTest : public BoundsTest, public ::testing::WithParamInterface<RequestCase> {};

// A request of the bound is answered; one byte more, or one that never ends, closes its
// connection with a notice, and the socket serves the next client.
TEST_P(RequestBoundTest, ClosesTheConnectionPastTheBound) {
  Unixctl::ServerThread thread;
  thread.Start(CreateBounded({kBound, Unixctl::Limits::kMaxConnections}));
  const RequestCase& c = GetParam();
  RawClient client(Path("alpha-cli"));
  ASSERT_TRUE(client.Connected());
  bool sent = client.Send(c.opening);
  for (size_t total = c.opening.size(); sent && !c.more.empty() && total < 64 * kBound; total += c.more.size())
    sent = client.Send(c.more);
  if (c.answers > 0) {
    for (int i = 0; i < c.answers; ++i) EXPECT_EQ(client.Answer(), "alpha/two\n") << i;
    EXPECT_FALSE(notices_.Has("a request passed"));
  } else {
    EXPECT_TRUE(client.UntilClosed().has_value()) << "the connection stayed open";
    EXPECT_TRUE(notices_.Has("control socket " + Path("alpha-cli") + ": a request passed 4096 bytes, its connection"))
        << (notices_.lines.empty() ? "" : notices_.lines.front());
    EXPECT_EQ(alpha_.runs.load(), 0);
  }
  EXPECT_EQ(Call(Path("alpha-cli"), "alpha/two", {"x"}).result, "alpha/two\n");
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The argument that makes a request exactly n bytes long.
std::string Filling(size_t n) { return std::string(n - RequestText("alpha/two", "").size(), 'a'); }

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestBoundTest,
    ::testing::Values(RequestCase{"AtTheBound", RequestText("alpha/two", Filling(kBound)), "", 1},
                      RequestCase{"OneBytePast", RequestText("alpha/two", Filling(kBound + 1)), "", 0},
                      RequestCase{"NeverEndingString", kOpening, std::string(1000, 'a'), 0},
                      RequestCase{"NeverEndingArray", "{\"method\":\"alpha/two\",\"params\":[", Repeated("1,", 500), 0},
                      RequestCase{"NeverEndingSpace", " ", std::string(1000, ' '), 0},
                      // The bound is per request: two back to back, each of the bound.
                      RequestCase{"TwoOfTheBound",
                                  RequestText("alpha/two", Filling(kBound)) + RequestText("alpha/two", Filling(kBound)),
                                  "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Passes of a server run on the test's thread, so that each step is seen in order.
TEST_F(BoundsTest, PastTheCapAConnectionIsRefusedAndClosedOnesAreReapedFirst) {
  auto server = CreateBounded({kBound, 3});
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(Path("alpha-cli")));
  server->Run();
  EXPECT_EQ(server->Connections(), 3u);
  RawClient refused(Path("alpha-cli"));
  server->Run();
  EXPECT_EQ(refused.UntilClosed(), std::string());
  EXPECT_TRUE(notices_.Has("a connection is refused: 3 connections are open"));
  EXPECT_EQ(server->Connections(), 3u);
  // The three go; the next one takes a place they leave, though the server has not run since.
  held.clear();
  RawClient next(Path("alpha-cli"));
  server->Run();
  EXPECT_EQ(server->Connections(), 1u);
  ASSERT_TRUE(next.Send(RequestText("alpha/two", "x")));
  server->Run();
  EXPECT_EQ(next.Answer(), "alpha/two\n");
}

// The process's descriptor limit lowered (the soft one) for a scope, and descriptors taken up
// to a given number.
class DescriptorsTaken {
 public:
  // Every descriptor from the lowest free one up to below `upTo` is taken; the soft limit is limit.
  DescriptorsTaken(rlim_t limit, int upTo) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      if (fd >= upTo) {
        ::close(fd);
        break;
      }
      taken_.push_back(fd);
    }
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit old_{};
  std::vector<int> taken_;
};

int LowestFree() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

struct DescriptorCase {
  const char* name;
  int free;  // descriptors left free below the limit of 64 above the lowest free one
  const char* notice;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class DescriptorBoundTest : public BoundsTest, public ::testing::WithParamInterface<DescriptorCase> {};

// A connection that would take one of the top eighth of the descriptor table is refused, and so
// is one that arrives when no descriptor is left: accepted and closed, so that the listener does
// not stay readable; once descriptors are back, the next is served.
TEST_P(DescriptorBoundTest, AConnectionIsAcceptedAndClosed) {
  auto server = CreateBounded({kBound, Unixctl::Limits::kMaxConnections});
  RawClient client(Path("alpha-cli"));
  RawClient second(Path("alpha-cli"));
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(second.Connected());
  {
    const int base = LowestFree();
    const rlim_t limit = static_cast<rlim_t>(base) + 64;
    DescriptorsTaken taken(limit, static_cast<int>(limit) - GetParam().free);
    server->Run();
    EXPECT_EQ(server->Connections(), 0u);
  }
  // Every waiting connection goes in the one pass, and the listener is never left out.
  EXPECT_EQ(client.UntilClosed(), std::string());
  EXPECT_EQ(second.UntilClosed(), std::string());
  EXPECT_TRUE(notices_.Has(GetParam().notice)) << (notices_.lines.empty() ? "" : notices_.lines.front());
  EXPECT_FALSE(notices_.Has("connections wait"));
  RawClient next(Path("alpha-cli"));
  server->Run();
  ASSERT_TRUE(next.Send(RequestText("alpha/two", "x")));
  server->Run();
  EXPECT_EQ(next.Answer(), "alpha/two\n");
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, DescriptorBoundTest,
    ::testing::Values(DescriptorCase{"InTheTopEighth", 8, "the descriptors left are kept for the process"},
                      DescriptorCase{"NoneLeft", 0, "the process has no descriptor left"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Havlo
